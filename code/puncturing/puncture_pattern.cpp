#include "code/puncturing/puncture_pattern.h"


#include "code/convolutional_code.h"
#include "code/text.h"

namespace convsim {

puncture_pattern puncture_pattern::parse(std::string_view text) {
  puncture_pattern pattern;
  std::string_view rest = text;
  for (int row = 0;; ++row) {
    const std::size_t comma = rest.find(',');
    const std::string_view cells = trim(rest.substr(0, comma));
    const std::string which = "puncturing row " + std::to_string(row + 1);
    if (row == max_rows) throw code_error("a puncturing pattern has at most " + std::to_string(max_rows) + " rows");
    if (cells.empty()) throw code_error(which + " is empty");
    if (cells.size() > static_cast<std::size_t>(max_period))
      throw code_error(which + " is longer than " + std::to_string(max_period) + " steps, the longest period");
    if (row > 0 && cells.size() != static_cast<std::size_t>(pattern.period_))
      throw code_error(which + " has " + std::to_string(cells.size()) + " columns, row 1 has " +
                       std::to_string(pattern.period_));
    pattern.period_ = static_cast<int>(cells.size());
    for (std::size_t c = 0; c < cells.size(); ++c) {
      if (cells[c] != '0' && cells[c] != '1')
        throw code_error(which + " (\"" + printable(cells) + "\") holds '" + printable(cells.substr(c, 1)) +
                         "', not 0 or 1");
      if (cells[c] == '1') pattern.bits_[row] |= std::uint32_t{1} << c;
    }
    pattern.rows_ = row + 1;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return pattern;
}

std::string puncture_pattern::text() const {
  std::string out;
  for (int row = 0; row < rows_; ++row) {
    if (row > 0) out += ',';
    for (int c = 0; c < period_; ++c) out += sends(row, c) ? '1' : '0';
  }
  return out;
}

std::optional<std::string> puncture_problem(const convolutional_code& code, const puncture_pattern& pattern) {
  if (!pattern.punctures()) return std::nullopt;
  const int n = code.n();
  if (pattern.rows() != n)
    return "the puncturing pattern has " + std::to_string(pattern.rows()) + " rows; the code has " +
           std::to_string(n) + " generators, one row each";
  const auto period = static_cast<std::size_t>(pattern.period());
  if (pattern.sent_bits(period, n) <= period)
    return "the puncturing pattern \"" + pattern.text() + "\" sends " + std::to_string(pattern.sent_bits(period, n)) +
           " code bits for " + std::to_string(period) + " information bits: the rate must stay below 1";
  if (code.constraint_length() > puncture_pattern::max_constraint_length)
    return "puncturing takes codes of K up to " + std::to_string(puncture_pattern::max_constraint_length) +
           ", whose punctured trellis can be checked; this code has K = " + std::to_string(code.constraint_length());

  // The weight-0 branches of the punctured trellis between nonzero states, node = state * period + phase.
  // A weight-0 branch into the zero state from a node that a weight-0 divergence reaches makes an
  // error event of weight 0; a cycle among the rest is a catastrophic loop (Kahn's algorithm leaves it).
  const std::size_t states = std::size_t{1} << code.memory();
  const std::size_t nodes = states * period;
  const auto free_branch = [&](std::uint64_t state, int input, std::size_t phase) {
    return (code.linear_output(state, input) & pattern.sent_outputs(phase, n)) == 0;
  };
  std::vector<std::uint8_t> reached(nodes, 0);
  std::vector<std::size_t> queue;
  for (std::size_t p = 0; p < period; ++p)
    if (free_branch(0, 1, p)) {
      const std::size_t node = code.next_state(0, 1) * period + (p + 1) % period;
      if (!reached[node]) queue.push_back(node);
      reached[node] = 1;
    }
  for (std::size_t at = 0; at < queue.size(); ++at) {
    const std::uint64_t state = queue[at] / period;
    const std::size_t phase = queue[at] % period;
    for (int input = 0; input <= 1; ++input) {
      if (!free_branch(state, input, phase)) continue;
      const std::uint64_t next = code.next_state(state, input);
      if (next == 0)
        return "the puncturing pattern \"" + pattern.text() +
               "\" leaves two messages whose sent code bits are the same (an error event of weight 0)";
      const std::size_t node = next * period + (phase + 1) % period;
      if (!reached[node]) queue.push_back(node);
      reached[node] = 1;
    }
  }
  std::vector<std::uint32_t> incoming(nodes, 0);
  for (std::size_t node = period; node < nodes; ++node)
    for (int input = 0; input <= 1; ++input)
      if (const std::uint64_t next = code.next_state(node / period, input);
          next != 0 && free_branch(node / period, input, node % period))
        ++incoming[next * period + (node % period + 1) % period];
  queue.clear();
  for (std::size_t node = period; node < nodes; ++node)
    if (incoming[node] == 0) queue.push_back(node);
  for (std::size_t at = 0; at < queue.size(); ++at) {
    const std::size_t node = queue[at];
    for (int input = 0; input <= 1; ++input)
      if (const std::uint64_t next = code.next_state(node / period, input);
          next != 0 && free_branch(node / period, input, node % period))
        if (const std::size_t child = next * period + (node % period + 1) % period; --incoming[child] == 0)
          queue.push_back(child);
  }
  if (queue.size() < nodes - period)
    return "the puncturing pattern \"" + pattern.text() +
           "\" makes the code catastrophic: a loop of unsent code bits lets a few channel errors cause "
           "endless bit errors";
  return std::nullopt;
}

std::vector<std::uint8_t> sent_mask(const puncture_pattern& pattern, int n, std::size_t steps) {
  if (!pattern.punctures()) return {};
  std::vector<std::uint8_t> mask(steps * static_cast<std::size_t>(n));
  for (std::size_t t = 0; t < steps; ++t) {
    const unsigned sent = pattern.sent_outputs(t, n);
    for (int j = 0; j < n; ++j) mask[t * static_cast<std::size_t>(n) + static_cast<std::size_t>(j)] = (sent >> j) & 1U;
  }
  return mask;
}

}  // namespace convsim
