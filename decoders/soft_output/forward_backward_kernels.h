// The per-instruction-set kernels of the BCJR decoders (forward_backward.h) in the inter-frame
// layout: a batch of frames side by side, one per float lane (16 with AVX-512, 8 with AVX2, 4 with
// SSE, 1 on the scalar target), through the same recursion as the decoder's scalar reference:
//  - max-log-MAP with the same additions in the same order, so every target gives the reference's
//    LLRs bit for bit (max is exact in any order);
//  - log-MAP with Highway's vector exponential and logarithm (hwy/contrib/math, within a few ulps
//    of the C library's), ln(1 + e^-d) as a polynomial in e^-d (within 2 ulps of ln 2), and each
//    LLR's two sides summed in one pass as M + ln sum e^(x - M) with M their largest term, where the
//    reference combines term after term: the LLRs agree with the reference's to float rounding of
//    the metrics (2e-6 relative in the per-target test), not bit for bit.
// Highway compiles them once per target (forward_backward_kernels-inl.h); the decoder takes the
// table of one target, by default the best one this processor runs, and owns the buffers.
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
// for 1000 bits at 256 states with AVX-512; larger ones are decoded frame by frame.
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

// The kernels keep alpha at every this many depths (the marks) and recompute it between marks into
// a window of this many depths less one, just before the backward pass needs it. max-log-MAP keeps
// every 8th depth: its window (28 kB for K = 7 with AVX-512) stays in the first-level cache, and a
// batch of 1000-bit frames holds 0.5 MB of alpha instead of 4 MB, at the cost of a third forward
// pass of cheap additions and maxima. log-MAP keeps every depth: its recursion is bound by the
// arithmetic of max*, which a recomputation would repeat.
inline constexpr std::size_t checkpoint_interval(max_star combine) { return combine == max_star::max_log ? 8 : 1; }

// Work space of a batch of `lanes` frames, as offsets in floats; each entry one vector (a float per
// lane): the half LLRs of the received values, alpha at every mark up to depth info_bits, the
// window, the largest alpha of each depth up to info_bits, two rows of beta, the 2^n branch values
// of the backward and of the forward step, one row of LLR terms and the LLRs. Rows of states hold
// one entry more, so that consecutive rows do not start a multiple of 4 kB apart.
struct work_layout {
  std::size_t halves = 0, marks, window, tops, beta, gamma, forward_gamma, terms, llr_rows, total;

  constexpr work_layout(std::size_t n, std::size_t states, std::size_t steps, std::size_t info_bits,
                        std::size_t lanes, std::size_t interval)
      : marks(halves + lanes * n * steps),
        window(marks + lanes * (info_bits / interval + 1) * (states + 1)),
        tops(window + lanes * (interval - 1) * (states + 1)),
        beta(tops + lanes * (info_bits + 1)),
        gamma(beta + lanes * 2 * (states + 1)),
        forward_gamma(gamma + lanes * (std::size_t{1} << n)),
        terms(forward_gamma + lanes * (std::size_t{1} << n)),
        llr_rows(terms + lanes * states),
        total(llr_rows + lanes * info_bits) {}
};

inline constexpr std::size_t work_floats(std::size_t n, std::size_t states, std::size_t steps, std::size_t info_bits,
                                         std::size_t lanes, std::size_t interval) {
  return work_layout(n, states, steps, info_bits, lanes, interval).total;
}

struct kernel_set {
  std::int64_t target = 0;  // the Highway target (simd/simd_target.h names it)
  std::size_t lanes = 0;    // frames per batch
  // Decode `frames` (<= lanes) frames of plan.values() received values each, back to back, into
  // plan.info_bits LLRs each; work holds work_floats(...) floats, aligned as Highway allocates.
  void (*max_log)(const trellis_plan& plan, const float* received, std::size_t frames, float* work,
                  float* llrs) = nullptr;
  void (*exact)(const trellis_plan& plan, const float* received, std::size_t frames, float* work,
                float* llrs) = nullptr;
};

// The kernels of the best instruction set this processor runs (Highway's dynamic dispatch).
kernel_set best_kernels();

}  // namespace fb_kernels
}  // namespace convsim
