// The per-instruction-set kernels of the BCJR decoders (forward_backward.h) in the inter-frame
// layout: a batch of frames side by side, one per lane (16 floats with AVX-512, 8 with AVX2, 4 with
// SSE, 1 on the scalar target):
//  - max-log-MAP in float, with the same additions in the same order as the decoder's scalar
//    reference, so every target gives the reference's LLRs bit for bit (max is exact in any order);
//  - log-MAP in the probability domain, in double, a double vector's lanes of the batch a pass:
//    sums of products where the log domain needs ln(1 + e^-d) at every combination, each depth
//    scaled by the reciprocal of the previous depth's largest entry. Its LLRs are the exact
//    a-posteriori ratios to double rounding, rounded to float; the reference's float log-domain
//    ones differ from them by its own rounding (at most 1.95e-6 (1 + |L|) in the per-target test,
//    whose tolerance is 2e-5). A frame whose numbers would leave double's range (LLRs of several
//    hundred in magnitude, or received values far beyond any noise) is left to the reference.
// Both keep alpha at every depth up to the last information bit. Highway compiles them once per
// target (forward_backward_kernels-inl.h); the decoder takes the table of one target, by default
// the best one this processor runs, and owns the buffers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace convsim {

enum class max_star { exact, max_log };

namespace fb_kernels {

// The value of a state no path reaches: finite, so that max* never meets inf - inf, and so large
// that no reached metric comes near it.
inline constexpr float unreached = -1e30f;
// Beyond this distance ln(1 + e^-d) < 6e-8, under float's rounding of a metric of magnitude 1 or
// more, and max* is the max.
inline constexpr float negligible_distance = 16.6f;
// Trellises up to this memory have a kernel: a batch keeps lanes x states floats per depth, 16 MB
// for 1000 bits at 256 states with AVX-512 (log-MAP's doubles 32 MB); larger ones are decoded frame
// by frame.
inline constexpr int max_memory = 8;
inline constexpr std::size_t max_lanes = 16;  // AVX-512
inline constexpr int max_outputs = 4;         // 2^n distinct branch values a step

// The trellis as the kernels and the reference see it, built by the decoder object from the code
// object. Butterfly j joins the parents j and j + half to the children 2 j (input 0) and 2 j + 1
// (input 1); pattern[b][j] is the output word (bit i = code bit i) of its branch b: 0 from parent j
// with input 0, 1 from parent j with input 1, 2 from parent j + half with input 0, 3 from parent
// j + half with input 1.
struct trellis_plan {
  std::size_t n = 0;
  std::size_t states = 0;
  std::size_t steps = 0;  // the information bits and the zero tail, if the frame has one
  std::size_t info_bits = 0;
  bool open_end = false;     // a truncated frame: beta starts equal in every state, not in state 0 alone
  float half_llr_scale = 0;  // a received value's half channel LLR is the value times this
  std::array<std::vector<std::uint8_t>, 4> pattern;
  // Every generator taps both the newest and the oldest input: then pattern[1] and pattern[2] are
  // the complement of pattern[0] and pattern[3] equals it, and the kernels read one table.
  bool symmetric = false;
  const std::uint8_t* sent = nullptr;  // per position of a frame, 1 when sent; null when all are

  std::size_t values() const { return n * steps; }
};

// Work space of a batch of `lanes` frames, as offsets in elements (floats for max-log-MAP, doubles
// for log-MAP); each entry one vector (an element per lane): the half LLRs of the received values,
// alpha at every depth up to info_bits (the tail's serve no LLR), two rows of beta, the step's 2^n
// branch values and the LLRs. Rows of states hold one entry more, so that consecutive rows do not
// start a multiple of 4 kB apart.
struct work_layout {
  std::size_t halves = 0, alpha, beta, gamma, llr_rows, total;

  constexpr work_layout(std::size_t n, std::size_t states, std::size_t steps, std::size_t info_bits, std::size_t lanes)
      : alpha(halves + lanes * n * steps),
        beta(alpha + lanes * (info_bits + 1) * (states + 1)),
        gamma(beta + lanes * 2 * (states + 1)),
        llr_rows(gamma + lanes * (std::size_t{1} << n)),
        total(llr_rows + lanes * info_bits) {}
};

// The floats of a batch's work space for the kernel of `combine`: log-MAP's holds the layout in
// doubles for a double vector's lanes, half a float vector's (one on the scalar target).
inline constexpr std::size_t work_floats(std::size_t n, std::size_t states, std::size_t steps, std::size_t info_bits,
                                         std::size_t lanes, max_star combine) {
  return combine == max_star::exact ? 2 * work_layout(n, states, steps, info_bits, (lanes + 1) / 2).total
                                    : work_layout(n, states, steps, info_bits, lanes).total;
}

struct kernel_set {
  std::int64_t target = 0;  // the Highway target (simd/simd_target.h names it)
  std::size_t lanes = 0;    // frames per batch
  // Decode `frames` (<= lanes) frames of plan.values() received values each, back to back, into
  // plan.info_bits LLRs each; work holds work_floats(...) floats, aligned as Highway allocates.
  // Return the frames (bit f for frame f) whose LLRs the kernel could not give faithfully, which
  // the caller decodes with the reference.
  std::uint32_t (*max_log)(const trellis_plan& plan, const float* received, std::size_t frames, float* work,
                           float* llrs) = nullptr;
  std::uint32_t (*exact)(const trellis_plan& plan, const float* received, std::size_t frames, float* work,
                         float* llrs) = nullptr;
};

// The kernels of the best instruction set this processor runs (Highway's dynamic dispatch).
kernel_set best_kernels();

}  // namespace fb_kernels
}  // namespace convsim
