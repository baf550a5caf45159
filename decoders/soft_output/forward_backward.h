// The BCJR algorithm (Bahl, Cocke, Jelinek and Raviv, "Optimal decoding of linear codes for
// minimizing symbol error rate", IEEE Trans. Inf. Theory IT-20, 1974) over a zero-tailed frame
// (beta starts in state 0) or a truncated one (beta starts equal in every state), in the log domain: forward metrics
// alpha, backward metrics beta and the branch metrics gamma are log-likelihoods, combined by
//   log-MAP:     max*(a, b) = max(a, b) + ln(1 + e^-|a - b|), the exact Jacobian logarithm, so the
//                LLRs are the exact a-posteriori ratios (to float rounding; the correction is
//                skipped where it is below 6e-8, |a - b| > 16.6);
//   max-log-MAP: max(a, b), so each LLR is the difference between the best path with the bit 0 and
//                the best with the bit 1, and the hard decisions are those of the most likely path.
// Each step's branch values are shifted by state 0's alpha at the depth it leaves (for beta, state
// 0's beta at the depth it comes from), so no metric grows with the frame: state 0 is reached at
// every depth from either end, and every reached state's metric stays within 2 m branch values of
// it (any state reaches any other in m steps). The largest entry would serve as well, but costs a
// reduction that the next step waits for. Unreached states hold a large negative finite value, so
// max* never meets inf - inf.
// The LLR of the bit of step t combines alpha + beta over the states of depth t + 1 it leads to
// (input 0: the even ones): alpha there already combines every branch into the state, so this is
// the combination over the step's branches of alpha + gamma + beta.
//
// The channel LLR of a received value is 4 Es/N0 y, Es/N0 that of the channel the receiver sees;
// a branch's gamma is half the sum of its code bits' signed LLRs. Behind level_likelihood_decoder a
// discrete level's value gives its own ln(P(j|0) / P(j|1)).
//
// A bit's hard decision is 1 where its LLR is below 0, else 0.
//
// Two paths: frames stored together are decoded in batches by the inter-frame SIMD kernels
// (forward_backward_kernels.h: max-log-MAP bit for bit the reference's, log-MAP in the probability
// domain in double, to float rounding of the reference's) when the code's memory is at most 8, a
// partial last batch padded; otherwise, or when built without kernels, frame by frame by the
// scalar reference here, which also takes the frames whose numbers the log-MAP kernel cannot hold
// in double's range.
// Memory: per frame of a batch (x 16 frames with AVX-512), one float per state and depth up to the
// last information bit (alpha, a row padded by one) and per received value and information bit,
// 4 (k + 1)(states + 1) + 4 (n steps + k) bytes, 272 kB for K = 7, rate 1/2 and 1000 bits; twice
// that for log-MAP, whose kernel works in double; the scalar reference about 270 kB for one frame.
// Not thread-safe.
#pragma once

#include <hwy/aligned_allocator.h>

#include <optional>
#include <span>
#include <vector>

#include "code/convolutional_code.h"
#include "decoders/frame_decoder.h"
#include "decoders/soft_output/forward_backward_kernels.h"

namespace convsim {

class forward_backward_decoder final : public frame_decoder {
 public:
  // True when the inter-frame kernels serve `code` (memory up to fb_kernels::max_memory).
  static bool has_kernel(const convolutional_code& code);

  // `channel_es_n0` is the Es/N0 (a ratio) of the channel the values come from. The kernels are
  // those of the best instruction set this processor runs, or the given table of one Highway target
  // (which must run here); nullopt, or a code without a kernel, decodes every frame with the scalar
  // reference. Throws code_error when K exceeds convolutional_code::max_tabulated_constraint_length,
  // std::invalid_argument for tail-biting frames.
  forward_backward_decoder(const convolutional_code& code, std::size_t info_bits, double channel_es_n0,
                           max_star combine, termination term = termination::zero_tail,
                           const puncture_pattern& puncture = {});
  forward_backward_decoder(const convolutional_code& code, std::size_t info_bits, double channel_es_n0,
                           max_star combine, const std::optional<fb_kernels::kernel_set>& kernels,
                           termination term = termination::zero_tail, const puncture_pattern& puncture = {});

  bool gives_llrs() const override { return true; }
  std::size_t batch_frames() const override { return kernels_ ? kernels_->lanes : 1; }

 protected:
  std::optional<decode_outcome> decode_frame(std::span<const float> received, std::span<std::uint8_t> bits,
                                             const stop_request& stop) override;
  std::optional<decode_outcome> decode_frame_with_llrs(std::span<const float> received, std::span<std::uint8_t> bits,
                                                       std::span<float> llrs, const stop_request& stop) override;
  std::size_t decode_frames(std::span<const float> received, std::span<std::uint8_t> bits,
                            std::span<decode_outcome> outcomes, const stop_request& stop) override;
  std::size_t decode_frames_with_llrs(std::span<const float> received, std::span<std::uint8_t> bits,
                                      std::span<float> llrs, std::span<decode_outcome> outcomes,
                                      const stop_request& stop) override;

 private:
  // The kernels' batches; LLRs into llrs_ when `llrs` is empty.
  std::size_t decode_batches(std::span<const float> received, std::span<std::uint8_t> bits, std::span<float> llrs,
                             std::span<decode_outcome> outcomes, const stop_request& stop);
  // One frame's LLRs by the scalar reference.
  void reference_llrs(std::span<const float> received, std::span<float> llrs);
  template <max_star Combine>
  void run(std::span<float> llrs);
  // Fills gamma_ with the branch value of each output word at `step`, less `shift`.
  void branch_values(std::size_t step, float shift);

  max_star combine_;
  fb_kernels::trellis_plan plan_;
  decode_outcome effort_;
  std::optional<fb_kernels::kernel_set> kernels_;
  hwy::AlignedFreeUniquePtr<float[]> work_;  // the kernels' batch
  std::vector<float> halves_;                // the scalar reference's: per received value, half its channel LLR
  std::vector<float> gamma_;                 // per output word
  std::vector<float> alpha_;                 // (steps + 1) x states
  std::vector<float> beta_;                  // depth t + 1, then depth t
  std::vector<float> llrs_;                  // when the caller wants bits only: a frame's, or a batch's
};

}  // namespace convsim
