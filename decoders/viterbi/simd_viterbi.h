// The quantised Viterbi decoder for campaigns: the add-compare-select recursion runs in SIMD
// lanes (Google Highway: the kernels of one instruction set, AVX-512, AVX2, SSE4, SSSE3 or scalar,
// by default the best one the processor runs), on small integers instead of floats.
//
// Quantiser: q = clamp(floor(y scale + 1/2), -limit, limit) with scale = limit / (1 + 2 sigma),
// sigma the channel's noise standard deviation: the levels span the signal (+-1) and two standard
// deviations of noise; values beyond saturate.
// Branch metric: a code bit costs |q| when it disagrees with the sign of q, 0 otherwise, so the
// best branch of every step costs 0 and the decoder minimises the cost (the correlation metric
// up to a constant). A step's branch costs at most lambda = n limit.
// Path metrics, 8-bit, chosen per code and quantiser:
//  - modular (A. P. Hekstra, "An alternative to metric rescaling in Viterbi decoders", IEEE Trans.
//    Commun. 37(11), 1989): metrics wrap around and two candidates are compared by the sign of
//    their 8-bit difference, which is exact while the true difference stays within +-127. Bound:
//    let W be the most code bits that flipping one input changes over the K steps it stays in the
//    register (for generators, their number of taps; 10 for 171, 133). The candidates of a state
//    at step t >= K - 1 come from parents p and q that differ in the oldest input only; flipping
//    that input on the survivor of p reaches q at a cost of at most limit per changed code bit,
//    and the two last branches differ in the code bits that tap it, so the candidates differ by at
//    most W limit. Rule: limit = min(15, floor(127 / W)), and modular metrics are used when that
//    leaves at least 7 levels a side (every code of rate 1/2 with K <= 9, and of rate 1/3 with at
//    most 18 taps); decisions are then those of unbounded integer metrics. For the first K - 1
//    steps only the lower parent (the one reached from state 0) is reachable, and every child keeps
//    it.
//  - otherwise saturating at 255 with limit = min(15, floor(240 / (n (K + 1)))), renormalised every
//    8 steps by subtracting the smallest metric of 4 steps before (metrics never decrease, and
//    finding the smallest then stays off the critical path); unreachable states start at the
//    ceiling. The limit keeps the spread between live paths plus twelve steps of growth of the best
//    one below the ceiling in measurements at 1 and 3 dB, without a proof: a path that reaches the
//    ceiling is far behind the best and does not survive.
// Ties keep the parent with the smaller state, as the exact decoders do.
//
// Two layouts behind one interface:
//  - inter-frame: one frame per 8-bit lane, a batch of 64 (AVX-512), 32 (AVX2) or 16 (SSE)
//    frames decoded side by side; the layout for campaigns;
//  - single-frame: the states of one frame across the lanes; the layout for one stream.
// The SIMD kernels serve rate 1/2 and 1/3 codes with K = 3 to 9; any other code is decoded by the
// exact array Viterbi (array_viterbi.h) behind the same interface. A truncated frame is decoded as
// a zero-tailed one whose tail values are erased (0): the tail then costs nothing from any state,
// so the survivor ending in state 0 passes through the frame's best end state (among end states of
// equal metric, the one the erased steps' tie rule keeps). The erased steps change no bound of the
// modular metrics: a flipped input costs nothing in them. Every target computes exactly
// the same decisions as the scalar target; the quantised decisions agree with the exact decoder on
// all but a small fraction of noisy frames.
//
// Received values must be finite (the quantiser's clamp does not order NaN).
#pragma once

#include <hwy/aligned_allocator.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "code/convolutional_code.h"
#include "decoders/frame_decoder.h"
#include "decoders/metrics/path_metrics.h"
#include "decoders/viterbi/array_viterbi.h"
#include "decoders/viterbi/simd_viterbi_kernels.h"

namespace convsim {

enum class simd_layout { inter_frame, single_frame };

struct viterbi_quantiser {
  int limit = 0;
  float scale = 0.0f;
  bool modular = false;  // modular path metrics (see above), else saturating ones

  // For a code with a SIMD kernel (simd_viterbi::has_kernel).
  static viterbi_quantiser for_channel(const convolutional_code& code, double sigma);
};

// Owns its tables and buffers; decoding allocates nothing. Not thread-safe: one per thread.
// Every frame's outcome is the full trellis pass's effort (viterbi_effort); it never stops early.
class simd_viterbi final : public frame_decoder {
 public:
  // True when a SIMD kernel serves `code` (n = 2 or 3, K = 3 to 9).
  static bool has_kernel(const convolutional_code& code);

  // Frames of `info_bits` >= 1 information bits sent at `ebn0_db` (the rate counting the tail sets
  // the noise level the quantiser is scaled to). The kernels are those of the best instruction set
  // this processor runs, or the given table of one Highway target (simd_viterbi_kernels-inl.h),
  // which must run here; codes without a SIMD kernel ignore it. A punctured frame's rate sets the
  // noise level; its unsent positions are quantised to 0 whatever they hold.
  // Throws std::invalid_argument for tail-biting frames.
  simd_viterbi(const convolutional_code& code, std::size_t info_bits, double ebn0_db, simd_layout layout,
               termination term = termination::zero_tail, const puncture_pattern& puncture = {});
  simd_viterbi(const convolutional_code& code, std::size_t info_bits, double ebn0_db, simd_layout layout,
               const simd_kernels::kernel_set& kernels, termination term = termination::zero_tail,
               const puncture_pattern& puncture = {});

  // Frames decoded side by side (1 in the single-frame layout and for the exact fallback).
  std::size_t batch_frames() const override;
  // What runs: "SIMD Viterbi, inter-frame, AVX3_DL, 64 frames per vector, ..." or the fallback.
  std::string kernel() const;
  const viterbi_quantiser& quantiser() const { return quantiser_; }

 protected:
  std::optional<decode_outcome> decode_frame(std::span<const float> received, std::span<std::uint8_t> bits,
                                             const stop_request& stop) override;
  std::size_t decode_frames(std::span<const float> received, std::span<std::uint8_t> bits,
                            std::span<decode_outcome> outcomes, const stop_request& stop) override;

 private:
  void decode_single(std::uint8_t* decoded, const float* received);
  simd_kernels::in_place_trace trace_of(std::size_t f, std::span<std::uint8_t> bits, std::size_t words);
  const float* with_erased_tail(const float* received, std::size_t frames);

  std::size_t info_bits_;
  std::size_t frame_values_;
  std::size_t kernel_values_ = 0;  // a zero-tailed frame's values, which the kernels decode
  std::vector<float> erased_tail_;  // truncated frames: a batch of them, each followed by its erased tail
  decode_outcome effort_;
  simd_layout layout_;
  int memory_;
  viterbi_quantiser quantiser_;
  simd_kernels::trellis_plan plan_;
  simd_kernels::kernel_set kernels_{};
  std::size_t frame_lanes_ = 0;  // single-frame: states per vector
  bool in_place_ = false;        // single-frame: the kernel keeps the states in place
  hwy::AlignedFreeUniquePtr<std::uint32_t[]> sent_;  // plan_.sent
  hwy::AlignedFreeUniquePtr<std::int8_t[]> rows_;
  hwy::AlignedFreeUniquePtr<std::int8_t[]> symbols_;  // inter-frame: the levels, one frame per lane
  hwy::AlignedFreeUniquePtr<std::uint8_t[]> work_;  // inter-frame: the metrics; single-frame: the cost pairs
  hwy::AlignedFreeUniquePtr<std::uint8_t[]> batch_bits_;
  hwy::AlignedFreeUniquePtr<std::uint8_t[]> batch_decisions_;
  std::vector<std::uint64_t> frame_decisions_;

  std::optional<array_viterbi> exact_;
};

}  // namespace convsim
