#include "decoders/soft_output/sova.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace convsim {

sova_decoder::sova_decoder(const convolutional_code& code, std::size_t info_bits, const metric_constants& constants,
                           double channel_es_n0, termination term, const puncture_pattern& puncture)
    : frame_decoder({code.n(), code.memory(), info_bits, term, 0, puncture}),
      constants_(constants),
      // The MLD metric sums x * 4 A y, twice the path's log-likelihood at the metric's Es/N0 A.
      llr_per_metric_(0.5 * channel_es_n0 / constants.A),
      trellis_(code) {}

std::optional<decode_outcome> sova_decoder::decode_frame_with_llrs(std::span<const float> received,
                                                                   std::span<std::uint8_t> bits, std::span<float> llrs,
                                                                   const stop_request&) {
  const std::size_t k = shape().info_bits;
  const std::size_t half = trellis_.states() / 2;
  metrics_.prepare(metric_kind::mld, constants_, received, sent());
  trellis_.run(metrics_.added_terms(0), k, shape().termination);
  const std::size_t steps = trellis_.steps();
  path_.resize(steps + 1);
  trellis_.trace_back(path_);

  std::fill(llrs.begin(), llrs.end(), std::numeric_limits<float>::infinity());
  decode_outcome effort{0, static_cast<std::int64_t>(steps * trellis_.states()), false};
  for (std::size_t d = 1; d <= steps; ++d) {
    const std::size_t state = path_[d];
    const float lower = trellis_.candidate(d - 1, state, false);
    const float upper = trellis_.candidate(d - 1, state, true);
    if (!survivor_trellis::reached(lower) || !survivor_trellis::reached(upper)) continue;
    const auto delta = static_cast<float>(llr_per_metric_ * std::abs(static_cast<double>(upper) - lower));
    // Back along the competitor until it meets the best path; both start in state 0.
    std::size_t other = (state >> 1) + (trellis_.took_upper(d - 1, state) ? 0 : half);
    for (std::size_t j = d - 1; other != path_[j]; --j) {
      ++effort.nodes;
      if (((other ^ path_[j]) & 1U) != 0 && j - 1 < k) llrs[j - 1] = std::min(llrs[j - 1], delta);
      other = trellis_.parent(j - 1, other);
    }
  }
  // Bit t is the newest input of the state at depth t + 1.
  for (std::size_t t = 0; t < k; ++t) {
    bits[t] = static_cast<std::uint8_t>(path_[t + 1] & 1U);
    if (bits[t] != 0) llrs[t] = -llrs[t];
  }
  return effort;
}

std::optional<decode_outcome> sova_decoder::decode_frame(std::span<const float> received, std::span<std::uint8_t> bits,
                                                         const stop_request& stop) {
  llrs_.resize(bits.size());
  return decode_frame_with_llrs(received, bits, llrs_, stop);
}

}  // namespace convsim
