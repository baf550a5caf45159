#include "decoders/viterbi/array_viterbi.h"

#include <algorithm>
#include <bit>
#include <stdexcept>
#include <string>

namespace convsim {
namespace {

// The states reachable at depth `depth` of a frame of `info_bits` inputs from state 0: state bit i is
// the input of step depth - 1 - i, which can be 1 only for steps 0 to info_bits - 1, so exactly the
// states whose set bits lie in [low, high] (none when high < low: state 0 alone).
struct reachable_bits {
  int low;
  int high;
};

reachable_bits reachable(std::size_t depth, std::size_t info_bits, int memory) {
  const int d = static_cast<int>(depth);
  const int k = static_cast<int>(info_bits);
  return {std::max(0, d - k), std::min(d - 1, memory - 1)};
}

}  // namespace

decode_outcome viterbi_effort(const convolutional_code& code, std::size_t info_bits, termination term) {
  const int memory = code.memory();
  decode_outcome effort;
  for (std::size_t t = 0; t < frame_shape{code.n(), memory, info_bits, term}.steps(); ++t) {
    const reachable_bits parents = reachable(t, info_bits, memory);
    const std::int64_t states = std::int64_t{1} << std::max(0, parents.high - parents.low + 1);
    effort.computations += states;
    effort.nodes += t < info_bits ? 2 * states : states;
  }
  return effort;
}

array_viterbi::array_viterbi(const convolutional_code& code, std::size_t info_bits, const metric_constants& constants,
                             termination term, const puncture_pattern& puncture)
    : array_viterbi(code, info_bits, constants, best_acs_kernels(), term, puncture) {}

array_viterbi::array_viterbi(const convolutional_code& code, std::size_t info_bits, const metric_constants& constants,
                             const acs_kernels& kernels, termination term, const puncture_pattern& puncture)
    : frame_decoder({code.n(), code.memory(), info_bits, term, 0, puncture}),
      code_(code),
      constants_(constants),
      states_(std::size_t{1} << code.memory()),
      words_per_step_(std::max<std::size_t>(1, states_ / 64)),
      kernels_(kernels) {
  if (code.constraint_length() > convolutional_code::max_tabulated_constraint_length)
    throw code_error("the array Viterbi decoder takes K up to " +
                     std::to_string(convolutional_code::max_tabulated_constraint_length) + ", not " +
                     std::to_string(code.constraint_length()));
  if (term == termination::tail_biting)
    throw std::invalid_argument("the array Viterbi decoder takes zero-tailed or truncated frames, not tail-biting ones");
  if (kernels.acs == nullptr)
    throw std::invalid_argument("the array Viterbi decoder needs an add-compare-select kernel");
  sign_ = acs_signs(code.output_table(), code.n());
  metric_.resize(states_);
  next_metric_.resize(states_);
}

std::optional<decode_outcome> array_viterbi::decode_frame(std::span<const float> received, std::span<std::uint8_t> bits,
                                                          const stop_request&) {
  const int memory = code_.memory();
  const std::size_t info_bits = shape().info_bits;
  const std::size_t steps = shape().steps();
  metrics_.prepare(metric_kind::mld, constants_, received, sent());
  if (decisions_.size() < steps * words_per_step_) decisions_.resize(steps * words_per_step_);

  decode_outcome effort;
  metric_[0] = 0.0f;
  for (std::size_t t = 0; t < steps; ++t) {
    if (t >= static_cast<std::size_t>(memory) && t < info_bits) {
      full_step(t);
      effort.nodes += static_cast<std::int64_t>(2 * states_);
      effort.computations += static_cast<std::int64_t>(states_);
    } else {
      const reachable_bits parents = reachable(t, info_bits, memory);
      effort.nodes += edge_step(t, info_bits);
      effort.computations += std::int64_t{1} << std::max(0, parents.high - parents.low + 1);
    }
    metric_.swap(next_metric_);
  }

  // Traceback from state 0, where the tail leaves every path, or from the best end state of a
  // truncated frame among those reachable (the other entries hold stale metrics).
  const std::uint64_t top_bit = std::uint64_t{1} << (memory - 1);
  std::uint64_t state = 0;
  if (shape().termination == termination::truncated) {
    const reachable_bits ends = reachable(steps, info_bits, memory);
    const std::size_t count = std::size_t{1} << std::max(0, ends.high - ends.low + 1);
    for (std::size_t v = 1; v < count; ++v)
      if (const std::size_t c = v << ends.low; metric_[c] > metric_[state]) state = c;
  }
  for (std::size_t t = steps; t-- > 0;) {
    const std::uint64_t word = decisions_[t * words_per_step_ + state / 64];
    const std::uint64_t upper = (word >> (state % 64)) & 1U;
    if (t < info_bits) bits[t] = static_cast<std::uint8_t>(state & 1U);
    state = (state >> 1) | (upper != 0 ? top_bit : 0);
  }
  return effort;
}

void array_viterbi::full_step(std::size_t step) {
  const std::size_t n = static_cast<std::size_t>(code_.n());
  kernels_.acs({metric_.data(), next_metric_.data(), &decisions_[step * words_per_step_], states_, code_.n(),
                metrics_.added_terms(0).data() + step * n, sign_.data()});
}

std::int64_t array_viterbi::edge_step(std::size_t step, std::size_t info_bits) {
  const int n = code_.n();
  const int memory = code_.memory();
  const reachable_bits parents = reachable(step, info_bits, memory);
  const reachable_bits children = reachable(step + 1, info_bits, memory);
  const bool upper_reachable = parents.low <= memory - 1 && parents.high == memory - 1;
  const std::size_t half = states_ / 2;
  const double* term = metrics_.added_terms(0).data() + step * static_cast<std::size_t>(n);
  // The arithmetic of acs_portable, on the reachable children only.
  const auto add_branch = [&](float s, std::size_t reg) {
    for (int j = 0; j < n; ++j) {
      const std::uint64_t sign = sign_[static_cast<std::size_t>(j) * 2 * states_ + reg];
      s = static_cast<float>(static_cast<double>(s) +
                             std::bit_cast<double>(std::bit_cast<std::uint64_t>(term[j]) ^ sign));
    }
    return s;
  };
  std::uint64_t* decisions = &decisions_[step * words_per_step_];
  std::fill_n(decisions, words_per_step_, 0);

  std::int64_t branches = 0;
  const std::size_t count = std::size_t{1} << std::max(0, children.high - children.low + 1);
  for (std::size_t v = 0; v < count; ++v) {
    const std::size_t c = v << children.low;
    const float lower = add_branch(metric_[c >> 1], c);
    float best = lower;
    ++branches;
    if (upper_reachable) {
      const float upper = add_branch(metric_[(c >> 1) + half], c + states_);
      ++branches;
      if (upper > lower) {
        best = upper;
        decisions[c / 64] |= std::uint64_t{1} << (c % 64);
      }
    }
    next_metric_[c] = best;
  }
  return branches;
}

}  // namespace convsim
