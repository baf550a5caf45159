#include "decoders/tail_biting/tail_biting_trellis.h"

#include <stdexcept>
#include <string>

namespace convsim {

tail_biting_trellis::tail_biting_trellis(const convolutional_code& code, std::size_t info_bits)
    : n_(code.n()),
      memory_(code.memory()),
      states_(std::size_t{1} << code.memory()),
      steps_(info_bits),
      output_(2 * states_),
      gain_(info_bits << code.n()),
      next_(states_),
      origin_(states_),
      next_origin_(states_),
      decisions_(info_bits * ((states_ + 63) / 64)) {
  if (code.constraint_length() > convolutional_code::max_tabulated_constraint_length)
    throw code_error("the tail-biting decoders take K up to " +
                     std::to_string(convolutional_code::max_tabulated_constraint_length) + ", not " +
                     std::to_string(code.constraint_length()));
  if (info_bits < static_cast<std::size_t>(code.memory()))
    throw code_error("a tail-biting frame needs at least K - 1 = " + std::to_string(code.memory()) +
                     " information bits");
  const std::uint64_t half = states_ / 2;
  for (std::uint64_t c = 0; c < states_; ++c) {
    const int input = static_cast<int>(c & 1U);
    output_[2 * c] = static_cast<std::uint8_t>(code.branch_output(c >> 1, input));
    output_[2 * c + 1] = static_cast<std::uint8_t>(code.branch_output((c >> 1) | half, input));
  }
}

void tail_biting_trellis::prepare(std::span<const float> received) {
  const auto n = static_cast<std::size_t>(n_);
  if (received.size() != n * steps_)
    throw std::invalid_argument("tail-biting frame of " + std::to_string(received.size()) + " values, expected " +
                                std::to_string(n * steps_));
  const std::size_t patterns = std::size_t{1} << n_;
  for (std::size_t t = 0; t < steps_; ++t)
    for (std::size_t bits = 0; bits < patterns; ++bits) {
      double g = 0.0;
      for (std::size_t j = 0; j < n; ++j) {
        const double y = received[n * t + j];
        g += (bits >> j) & 1U ? -y : y;
      }
      gain_[t * patterns + bits] = g;
    }
}

void tail_biting_trellis::pass(std::vector<double>& metric, bool track_origins) {
  if (metric.size() != states_)
    throw std::invalid_argument("tail-biting pass: " + std::to_string(metric.size()) + " start metrics for " +
                                std::to_string(states_) + " states");
  if (track_origins)
    pass_of<true>(metric);
  else
    pass_of<false>(metric);
}

template <bool TrackOrigins>
void tail_biting_trellis::pass_of(std::vector<double>& metric) {
  const std::size_t half = states_ / 2;
  const std::size_t patterns = std::size_t{1} << n_;
  const std::size_t words = (states_ + 63) / 64;
  if (TrackOrigins)
    for (std::size_t s = 0; s < states_; ++s) origin_[s] = s;
  for (std::size_t t = 0; t < steps_; ++t) {
    const double* gain = &gain_[t * patterns];
    std::uint64_t* decision = &decisions_[t * words];
    for (std::size_t w = 0; w < words; ++w) decision[w] = 0;
    // add, compare and select: child c from parents c / 2 and c / 2 + half
    for (std::size_t c = 0; c < states_; ++c) {
      const std::size_t lower = c >> 1;
      const std::size_t upper = lower + half;
      const double from_lower = metric[lower] + gain[output_[2 * c]];
      const double from_upper = metric[upper] + gain[output_[2 * c + 1]];
      const bool take_upper = from_upper > from_lower;
      next_[c] = take_upper ? from_upper : from_lower;
      decision[c / 64] |= static_cast<std::uint64_t>(take_upper) << (c % 64);
      if constexpr (TrackOrigins) next_origin_[c] = origin_[take_upper ? upper : lower];
    }
    metric.swap(next_);
    if constexpr (TrackOrigins) origin_.swap(next_origin_);
  }
}

void tail_biting_trellis::trace(std::uint64_t end_state, std::span<std::uint8_t> bits) const {
  const std::size_t words = (states_ + 63) / 64;
  const std::uint64_t top = std::uint64_t{1} << (memory_ - 1);
  std::uint64_t state = end_state;
  for (std::size_t t = steps_; t-- > 0;) {
    bits[t] = static_cast<std::uint8_t>(state & 1U);
    const bool upper = (decisions_[t * words + state / 64] >> (state % 64)) & 1U;
    state = (state >> 1) | (upper ? top : 0);
  }
}

}  // namespace convsim
