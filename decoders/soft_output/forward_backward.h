// The BCJR algorithm (Bahl, Cocke, Jelinek and Raviv, "Optimal decoding of linear codes for
// minimizing symbol error rate", IEEE Trans. Inf. Theory IT-20, 1974) over a terminated frame, in
// the log domain: forward metrics alpha, backward metrics beta and the branch metrics gamma are
// log-likelihoods, combined by
//   log-MAP:     max*(a, b) = max(a, b) + ln(1 + e^-|a - b|), the exact Jacobian logarithm, so the
//                LLRs are the exact a-posteriori ratios (to float rounding; the correction is
//                skipped where it is below 6e-8, |a - b| > 16.6);
//   max-log-MAP: max(a, b), so each LLR is the difference between the best path with the bit 0 and
//                the best with the bit 1, and the hard decisions are those of the most likely path.
// Each depth's alpha (and each beta row) is shifted by its largest entry, so no metric grows with
// the frame; unreached states hold a large negative finite value, so max* never meets inf - inf.
//
// The channel LLR of a received value is the MLD metric's term (frame_metrics) times a fixed
// factor: the term is 4 A y with A the Es/N0 of the metric's constants, the LLR 4 Es/N0 y of the
// channel the receiver sees (the two differ only for a BSC given by its crossover). Behind
// level_likelihood_decoder a discrete level's value gives its own ln(P(j|0) / P(j|1)).
//
// A bit's hard decision is 1 where its LLR is below 0, else 0.
// Memory: one float per state and depth (alpha), two rows of beta. Not thread-safe.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "code/convolutional_code.h"
#include "decoders/frame_decoder.h"
#include "decoders/metrics/frame_metrics.h"
#include "decoders/metrics/path_metrics.h"

namespace convsim {

enum class max_star { exact, max_log };

class forward_backward_decoder final : public frame_decoder {
 public:
  // `channel_es_n0` is the Es/N0 (a ratio) of the channel the values come from. Throws code_error
  // when K exceeds convolutional_code::max_tabulated_constraint_length.
  forward_backward_decoder(const convolutional_code& code, std::size_t info_bits, const metric_constants& constants,
                           double channel_es_n0, max_star combine, const puncture_pattern& puncture = {});

  bool gives_llrs() const override { return true; }

 protected:
  std::optional<decode_outcome> decode_frame(std::span<const float> received, std::span<std::uint8_t> bits,
                                             const stop_request& stop) override;
  std::optional<decode_outcome> decode_frame_with_llrs(std::span<const float> received, std::span<std::uint8_t> bits,
                                                       std::span<float> llrs, const stop_request& stop) override;

 private:
  template <max_star Combine>
  void run(std::span<float> llrs);
  // Fills gamma_ with the branch log-likelihood of each output word at `step`.
  void branch_metrics(std::size_t step);

  convolutional_code code_;
  metric_constants constants_;
  max_star combine_;
  std::size_t states_;
  double half_llr_per_term_;  // gamma per MLD term: half the channel LLR
  frame_metrics metrics_;
  std::vector<float> sign_;   // per code bit, +1 or -1 for each branch in gamma_'s order
  std::vector<float> gamma_;  // the current step's branch log-likelihoods, four blocks of states / 2
  std::vector<float> even_;   // per butterfly: the even child's value, then the odd one's
  std::vector<float> odd_;
  std::vector<float> alpha_;  // (steps + 1) x states
  std::vector<float> beta_;   // depth t + 1, then depth t
  std::vector<float> llrs_;   // when the caller wants bits only
};

}  // namespace convsim
