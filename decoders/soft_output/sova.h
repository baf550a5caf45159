// The soft-output Viterbi algorithm with Hagenauer and Hoeher's update rule (J. Hagenauer and
// P. Hoeher, "A Viterbi algorithm with soft-decision outputs and its applications", Proc. IEEE
// GLOBECOM 1989): the Viterbi pass picks the most likely path; at every depth d of that path the
// discarded competitor into the same state lost by Delta_d, the log-likelihood ratio of the two
// paths; each bit's reliability is the smallest Delta_d over the competitors that decide that bit
// the other way. Here the competitor is followed back over the whole frame until it merges with the
// best path (no window), so every competitor counts.
//
// The Viterbi pass is survivor_trellis's, whose decisions are array_viterbi's, so the hard
// decisions are exactly the Viterbi decoder's, ties included. The LLR is +reliability for a decided
// 0 and -reliability for a decided 1, the MLD metric's difference scaled to the channel's LLR as in
// forward_backward.h. Memory: survivor_trellis's, a float per state and depth and a decision bit per
// state and step. Not thread-safe.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "code/convolutional_code.h"
#include "decoders/frame_decoder.h"
#include "decoders/metrics/frame_metrics.h"
#include "decoders/metrics/path_metrics.h"
#include "decoders/trellis/survivor_trellis.h"

namespace convsim {

class sova_decoder final : public frame_decoder {
 public:
  // `channel_es_n0` is the Es/N0 (a ratio) of the channel the values come from, `constants` the MLD
  // metric's, whose differences it scales to LLRs. Throws code_error when K exceeds
  // convolutional_code::max_tabulated_constraint_length.
  sova_decoder(const convolutional_code& code, std::size_t info_bits, const metric_constants& constants,
               double channel_es_n0, termination term = termination::zero_tail, const puncture_pattern& puncture = {});

  bool gives_llrs() const override { return true; }

 protected:
  std::optional<decode_outcome> decode_frame(std::span<const float> received, std::span<std::uint8_t> bits,
                                             const stop_request& stop) override;
  std::optional<decode_outcome> decode_frame_with_llrs(std::span<const float> received, std::span<std::uint8_t> bits,
                                                       std::span<float> llrs, const stop_request& stop) override;

 private:
  metric_constants constants_;
  double llr_per_metric_;  // a path metric difference in units of the channel's LLR
  frame_metrics metrics_;
  survivor_trellis trellis_;
  std::vector<std::size_t> path_;
  std::vector<float> llrs_;  // when the caller wants bits only
};

}  // namespace convsim
