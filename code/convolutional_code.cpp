#include "code/convolutional_code.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

#include "code/encoder.h"
#include "code/text.h"

namespace convsim {
namespace {

std::uint64_t parse_generator(std::string_view text, int index) {
  const std::string which = "generator " + std::to_string(index + 1);
  if (text.empty()) throw code_error(which + " is empty");
  const std::string quoted = " (\"" + std::string(text) + "\")";
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '7') throw code_error(which + quoted + " has the non-octal digit '" + c + "'");
    if (value >> 61 != 0) throw code_error(which + quoted + " is longer than 64 bits, the largest K");
    value = (value << 3) | static_cast<std::uint64_t>(c - '0');
  }
  if (value == 0) throw code_error(which + " is all zeros");
  return value;
}

// Bit j of the result is bit K-1-j of `generator`.
std::uint64_t reverse_bits(std::uint64_t generator, int constraint_length) {
  std::uint64_t reversed = 0;
  for (int j = 0; j < constraint_length; ++j) reversed |= ((generator >> (constraint_length - 1 - j)) & 1U) << j;
  return reversed;
}

std::uint64_t low_mask(int bits) { return bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1; }

}  // namespace

convolutional_code::convolutional_code(int n, int constraint_length,
                                       const std::array<std::uint64_t, max_outputs>& generators, unsigned inverted)
    : n_(n),
      constraint_length_(constraint_length),
      state_mask_(low_mask(constraint_length - 1)),
      register_mask_(low_mask(constraint_length)),
      generators_(generators),
      inverted_(inverted) {
  for (int j = 0; j < n; ++j) register_taps_[j] = reverse_bits(generators[j], constraint_length);
  if (constraint_length <= max_tabulated_constraint_length) {
    output_table_.resize(std::size_t{1} << constraint_length);
    for (std::uint64_t reg = 0; reg < output_table_.size(); ++reg)
      output_table_[reg] = static_cast<std::uint8_t>(parity_output(reg) ^ inverted);
  }
}

unsigned convolutional_code::parity_output(std::uint64_t reg) const {
  unsigned output = 0;
  for (int j = 0; j < n_; ++j) output |= static_cast<unsigned>(std::popcount(reg & register_taps_[j]) & 1) << j;
  return output;
}

convolutional_code convolutional_code::from_octal(std::string_view generators) {
  std::array<std::uint64_t, max_outputs> values{};
  int count = 0;
  int longest = 0;
  unsigned inverted = 0;
  for (std::string_view rest = generators;;) {
    const std::size_t comma = rest.find(',');
    std::string_view field = trim(rest.substr(0, comma));
    if (field.starts_with('~')) {
      if (count < max_outputs) inverted |= 1U << count;
      field = trim(field.substr(1));
    }
    if (count == max_outputs)
      throw code_error("more than " + std::to_string(max_outputs) + " generators in \"" + std::string(generators) +
                       "\"; the rate is 1/2 to 1/4");
    values[count] = parse_generator(field, count);
    longest = std::max(longest, static_cast<int>(std::bit_width(values[count])));
    ++count;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (count < min_outputs)
    throw code_error("one generator in \"" + std::string(generators) + "\"; the rate is 1/2 to 1/4");
  if (longest < min_constraint_length)
    throw code_error("the longest generator in \"" + std::string(generators) + "\" has one bit; K must be at least 2");
  return convolutional_code(count, longest, values, inverted);
}

convolutional_code convolutional_code::from_taps(const tap_matrix& gen) {
  std::array<std::uint64_t, max_outputs> values{};
  bool literal = false;
  for (int k = 0; k < tap_rows; ++k)
    for (int j = 0; j < tap_columns; ++j) {
      literal = literal || (gen[k][j] != 0 && gen[k][j] != 1);
      values[k] |= static_cast<std::uint64_t>(gen[k][j] != 0) << (tap_columns - 1 - j);
    }
  convolutional_code code(tap_rows, tap_columns, values);
  code.literal_taps_ = literal;
  code.taps_ = gen;
  if (literal) {
    // The encoder's rule, applied to every register, is the definition of such a code.
    for (std::uint64_t reg = 0; reg < code.output_table_.size(); ++reg) {
      encoder_register cells{};
      for (int j = 1; j < tap_columns; ++j) cells[j - 1] = static_cast<int>((reg >> j) & 1U);
      const int input = static_cast<int>(reg & 1U);
      code.output_table_[reg] =
          static_cast<std::uint8_t>(code_bit(gen[0], input, cells) | (code_bit(gen[1], input, cells) << 1));
    }
  }
  return code;
}

std::optional<tap_matrix> convolutional_code::classic_taps() const {
  if (n_ != tap_rows || constraint_length_ != tap_columns || inverted_ != 0) return std::nullopt;
  if (literal_taps_) return taps_;
  // Row k, column j: code bit k of the branch whose register holds a single 1, j steps back.
  tap_matrix gen{};
  for (int j = 0; j < tap_columns; ++j) {
    const unsigned output = parity_output(std::uint64_t{1} << j);
    for (int k = 0; k < tap_rows; ++k) gen[k][j] = static_cast<int>((output >> k) & 1U);
  }
  return gen;
}

std::array<std::uint64_t, convolutional_code::max_outputs> convolutional_code::block_outputs(
    std::uint64_t earlier, std::uint64_t inputs) const {
  std::array<std::uint64_t, max_outputs> outputs{};
  if (literal_taps_) {
    // No generators to shift by: step through the encoder's table (K = 7).
    std::uint64_t state = 0;
    for (int i = 0; i < memory(); ++i) state |= ((earlier >> (63 - i)) & 1U) << i;
    for (unsigned t = 0; t < 64; ++t) {
      const int input = static_cast<int>((inputs >> t) & 1U);
      const unsigned output = branch_output(state, input);
      for (int j = 0; j < n_; ++j) outputs[j] |= static_cast<std::uint64_t>((output >> j) & 1U) << t;
      state = next_state(state, input);
    }
    return outputs;
  }
  for (int j = 0; j < n_; ++j) {
    // Register bit i taps the input i steps back: the inputs shifted up by i, the earlier ones below.
    std::uint64_t word = 0;
    for (std::uint64_t taps = register_taps_[j]; taps != 0; taps &= taps - 1) {
      const int i = std::countr_zero(taps);
      word ^= i == 0 ? inputs : (inputs << i) | (earlier >> (64 - i));
    }
    outputs[j] = (inverted_ >> j) & 1U ? ~word : word;
  }
  return outputs;
}

std::uint64_t convolutional_code::start_state(std::span<const std::uint8_t> info_bits, termination term) const {
  if (term != termination::tail_biting) return 0;
  const auto m = static_cast<std::size_t>(memory());
  if (info_bits.size() < m)
    throw code_error("a tail-biting frame needs at least K - 1 = " + std::to_string(m) + " information bits");
  std::uint64_t state = 0;
  for (std::size_t i = 0; i < m; ++i) state |= static_cast<std::uint64_t>(info_bits[info_bits.size() - 1 - i] & 1U) << i;
  return state;
}

void convolutional_code::encode(std::span<const std::uint8_t> info, std::span<std::uint8_t> code_bits,
                                termination term) const {
  const frame_shape shape{n_, memory(), info.size(), term};
  if (code_bits.size() != shape.values())
    throw std::invalid_argument("encode: " + std::to_string(code_bits.size()) + " code bits for a frame of " +
                                std::to_string(shape.values()));
  std::uint64_t state = start_state(info, term);
  for (std::size_t t = 0; t < shape.steps(); ++t) {
    const int input = t < info.size() ? info[t] : 0;
    const unsigned output = branch_output(state, input);
    for (int j = 0; j < n_; ++j) code_bits[static_cast<std::size_t>(n_) * t + j] = (output >> j) & 1U;
    state = next_state(state, input);
  }
}

std::string convolutional_code::octal() const {
  if (literal_taps_) throw code_error("a code with taps other than 0 and 1 has no octal generators");
  const int digits = (constraint_length_ + 2) / 3;
  std::string text;
  for (int j = 0; j < n_; ++j) {
    if (j > 0) text += ',';
    if ((inverted_ >> j) & 1U) text += '~';
    for (int d = digits - 1; d >= 0; --d) text += static_cast<char>('0' + ((generators_[j] >> (3 * d)) & 7U));
  }
  return text;
}

std::string convolutional_code::description() const {
  if (has_octal_form()) return octal();
  std::string text = "taps";
  for (int k = 0; k < tap_rows; ++k) {
    text += k == 0 ? " " : "; ";
    for (int j = 0; j < tap_columns; ++j) {
      if (j > 0) text += ' ';
      text += std::to_string(taps_[k][j]);
    }
  }
  return text;
}

}  // namespace convsim
