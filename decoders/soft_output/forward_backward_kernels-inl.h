// The forward-backward kernels of forward_backward_kernels.h for one Highway target. Included once
// per target by forward_backward_kernels.cpp (foreach_target) and by the per-target tests; compile
// without floating-point contraction. Every buffer holds one vector per state (or value), lane f
// for frame f of the batch.
#if defined(CONVSIM_DECODERS_SOFT_OUTPUT_FORWARD_BACKWARD_KERNELS_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef CONVSIM_DECODERS_SOFT_OUTPUT_FORWARD_BACKWARD_KERNELS_INL_H_
#undef CONVSIM_DECODERS_SOFT_OUTPUT_FORWARD_BACKWARD_KERNELS_INL_H_
#else
#define CONVSIM_DECODERS_SOFT_OUTPUT_FORWARD_BACKWARD_KERNELS_INL_H_
#endif

#include <hwy/cache_control.h>
#include <hwy/contrib/math/math-inl.h>
#include <hwy/highway.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "decoders/soft_output/forward_backward_kernels.h"

HWY_BEFORE_NAMESPACE();
namespace convsim::fb_kernels::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using float_tag = hn::ScalableTag<float>;
using float_vec = hn::Vec<float_tag>;

// The 2^n branch values of a step from its n half LLRs, less `shift`: word w's is the sum over its
// code bits of +h (bit 0) or -h (bit 1), added in bit order from the first code bit's term, then
// `shift` subtracted.
HWY_INLINE void branch_values(float_tag d, std::size_t n, const float* HWY_RESTRICT halves, float_vec shift,
                              float* HWY_RESTRICT gamma) {
  const std::size_t lanes = hn::Lanes(d);
  for (std::size_t w = 0; w < (std::size_t{1} << n); ++w) {
    const auto term = [&](std::size_t bit) {
      const float_vec h = hn::Load(d, halves + bit * lanes);
      return ((w >> bit) & 1U) != 0 ? hn::Neg(h) : h;
    };
    float_vec g = term(0);
    for (std::size_t bit = 1; bit < n; ++bit) g = hn::Add(g, term(bit));
    hn::Store(hn::Sub(g, shift), d, gamma + w * lanes);
  }
}

// Transposes a square block of vectors: lane c of rows[r] goes to lane r of rows[c]. Each round
// splits every pair of rows into their even and their odd lanes, which rotates the bits of a lane's
// row and column number by one; log2(lanes) rounds exchange them.
#if HWY_TARGET != HWY_SCALAR
template <class D>
HWY_INLINE void transpose(D d, hn::Vec<D>* HWY_RESTRICT rows) {
  constexpr std::size_t lanes = hn::MaxLanes(d);
  static_assert(lanes > 1 && (lanes & (lanes - 1)) == 0);
  for (std::size_t round = 1; round < lanes; round *= 2) {
    hn::Vec<D> split[lanes];
#pragma GCC unroll 16
    for (std::size_t r = 0; r < lanes / 2; ++r) {
      split[r] = hn::ConcatEven(d, rows[2 * r + 1], rows[2 * r]);
      split[r + lanes / 2] = hn::ConcatOdd(d, rows[2 * r + 1], rows[2 * r]);
    }
#pragma GCC unroll 16
    for (std::size_t r = 0; r < lanes; ++r) rows[r] = split[r];
  }
}
#endif

// The half LLRs of `frames` frames of plan.values() received values each, back to back, into lanes
// of `halves` (one vector of D per value): the product in float, as the reference has it, widened
// when D holds doubles. Lanes past the last frame hold zeros and decode harmlessly. A block of as
// many values as lanes is loaded frame by frame and transposed, where a gather per value would
// fetch each lane apart; the values past the last block are gathered.
template <class D>
HWY_INLINE void gather_halves(D d, const trellis_plan& plan, const float* HWY_RESTRICT received, std::size_t frames,
                              hn::TFromD<D>* HWY_RESTRICT halves) {
  const hn::Rebind<float, D> df;
  const hn::RebindToSigned<decltype(df)> di;
  constexpr std::size_t lanes = hn::MaxLanes(d);
  const std::size_t values = plan.values();
  const auto scale = hn::Set(df, plan.half_llr_scale);
  const auto store = [&](std::size_t i, hn::Vec<decltype(df)> half) {
    const bool sent = plan.sent == nullptr || plan.sent[i] != 0;
    if constexpr (std::is_same_v<hn::TFromD<D>, float>)
      hn::Store(sent ? half : hn::Zero(d), d, halves + i * lanes);
    else
      hn::Store(sent ? hn::PromoteTo(d, half) : hn::Zero(d), d, halves + i * lanes);
  };
  std::size_t i = 0;
#if HWY_TARGET != HWY_SCALAR
  for (; i + lanes <= values; i += lanes) {
    hn::Vec<decltype(df)> block[lanes];
    for (std::size_t f = 0; f < lanes; ++f)
      block[f] = f < frames ? hn::Mul(scale, hn::LoadU(df, received + f * values + i)) : hn::Zero(df);
    transpose(df, block);
    for (std::size_t c = 0; c < lanes; ++c) store(i + c, block[c]);
  }
#endif
  if (i == values) return;
  const auto live = hn::RebindMask(df, hn::Lt(hn::Iota(di, 0), hn::Set(di, static_cast<std::int32_t>(frames))));
  alignas(64) std::int32_t frame_starts[max_lanes];
  for (std::size_t f = 0; f < lanes; ++f) frame_starts[f] = static_cast<std::int32_t>(std::min(f, frames - 1) * values);
  const auto gather_index = hn::Load(di, frame_starts);
  for (; i < values; ++i)
    store(i, hn::IfThenElseZero(live, hn::Mul(scale, hn::GatherIndex(df, received + i, gather_index))));
}

// The buffers of work_layout in a batch's work space, of floats (max-log-MAP) or doubles (log-MAP).
template <typename T>
struct work_space {
  T *halves, *alpha, *beta, *gamma, *llr_rows;

  work_space(const work_layout& l, T* base)
      : halves(base + l.halves),
        alpha(base + l.alpha),
        beta(base + l.beta),
        gamma(base + l.gamma),
        llr_rows(base + l.llr_rows) {}
};

// The trellis of a batch as the recursions read it: butterfly j's branch b takes the value at
// offset[b][j] of the step's branch values (its output word's vector), counted in elements.
struct butterflies {
  std::size_t lanes, half;
  std::uint32_t offset[4][(std::size_t{1} << max_memory) / 2];

  butterflies(const trellis_plan& plan, std::size_t lanes) : lanes(lanes), half(plan.states / 2) {
    for (std::size_t b = 0; b < 4; ++b)
      for (std::size_t j = 0; j < half; ++j) offset[b][j] = static_cast<std::uint32_t>(plan.pattern[b][j] * lanes);
  }
};

struct branch_sums {
  float_vec lower0, lower1, upper0, upper1;
};

// Butterfly j's branches, each added to its operand: x.lower0 + gamma(pattern[0][j]), ...; with
// symmetric butterflies two values, of a word (branches 0 and 3) and of its complement.
template <bool Symmetric>
HWY_INLINE branch_sums add_branches(float_tag d, const butterflies& b, const float* HWY_RESTRICT gamma, std::size_t j,
                                    const branch_sums& x) {
  const auto value = [&](std::size_t branch) { return hn::Load(d, gamma + b.offset[branch][j]); };
  if constexpr (Symmetric) {
    const float_vec g = value(0);
    const float_vec other = value(1);
    return {hn::Add(x.lower0, g), hn::Add(x.lower1, other), hn::Add(x.upper0, other), hn::Add(x.upper1, g)};
  } else {
    return {hn::Add(x.lower0, value(0)), hn::Add(x.lower1, value(1)), hn::Add(x.upper0, value(2)),
            hn::Add(x.upper1, value(3))};
  }
}

// alpha of depth t + 1 (`next`) from depth t (`a`) with step t's branch values.
template <bool Symmetric>
HWY_INLINE void forward_step(float_tag d, const butterflies& b, const float* HWY_RESTRICT gamma,
                             const float* HWY_RESTRICT a, float* HWY_RESTRICT next) {
  const std::size_t lanes = b.lanes;
  // unrolled: counting and addressing are a fair share of a butterfly's instructions
#pragma GCC unroll 4
  for (std::size_t j = 0; j < b.half; ++j) {
    const float_vec lower = hn::Load(d, a + j * lanes);
    const float_vec upper = hn::Load(d, a + (j + b.half) * lanes);
    const branch_sums x = add_branches<Symmetric>(d, b, gamma, j, {lower, lower, upper, upper});
    hn::Store(hn::Max(x.lower0, x.upper0), d, next + 2 * j * lanes);
    hn::Store(hn::Max(x.lower1, x.upper1), d, next + (2 * j + 1) * lanes);
  }
}

// One pass of the max-log-MAP recursion over the batch; Symmetric when every generator taps both
// the newest and the oldest input (trellis_plan::symmetric).
template <bool Symmetric>
HWY_INLINE void recursion(const trellis_plan& plan, const work_space<float>& w) {
  const float_tag d;
  const std::size_t lanes = hn::Lanes(d);
  const std::size_t n = plan.n;
  const std::size_t states = plan.states;
  const std::size_t half = states / 2;
  const std::size_t steps = plan.steps;
  const std::size_t k = plan.info_bits;
  const std::size_t row = (states + 1) * lanes;
  const butterflies b(plan, lanes);
  const float_vec none = hn::Set(d, unreached);

  // alpha: depth t + 1 from depth t, each step's branch values less state 0's alpha at depth t;
  // the tail's alphas serve no LLR.
  for (std::size_t s = 0; s < states; ++s) hn::Store(s == 0 ? hn::Zero(d) : none, d, w.alpha + s * lanes);
  for (std::size_t t = 0; t < k; ++t) {
    float* HWY_RESTRICT a = w.alpha + t * row;
    branch_values(d, n, w.halves + t * n * lanes, hn::Load(d, a), w.gamma);
    forward_step<Symmetric>(d, b, w.gamma, a, a + row);
  }

  // beta from the end, normalised as alpha is, and each bit's LLR from alpha and beta one depth
  // deeper.
  float* HWY_RESTRICT later = w.beta;
  float* HWY_RESTRICT earlier = w.beta + row;
  for (std::size_t s = 0; s < states; ++s)
    hn::Store(s == 0 || plan.open_end ? hn::Zero(d) : none, d, later + s * lanes);
  for (std::size_t t = steps; t-- > 0;) {
    branch_values(d, n, w.halves + t * n * lanes, hn::Load(d, later), w.gamma);
    if (t < k) {
      const float* HWY_RESTRICT a = w.alpha + (t + 1) * row;
      // alpha is read a depth at a time from the end, against the direction the hardware's
      // prefetcher follows: the next depth's fetch starts while this one is decoded
      const float* next_alpha = t > 0 ? a - row : a;
      float_vec side0 = none;
      float_vec side1 = none;
#pragma GCC unroll 4
      for (std::size_t j = 0; j < half; ++j) {
        hwy::Prefetch(next_alpha + 2 * j * lanes);
        hwy::Prefetch(next_alpha + (2 * j + 1) * lanes);
        const float_vec even = hn::Load(d, later + 2 * j * lanes);
        const float_vec odd = hn::Load(d, later + (2 * j + 1) * lanes);
        const float_vec x0 = hn::Add(hn::Load(d, a + 2 * j * lanes), even);
        const float_vec x1 = hn::Add(hn::Load(d, a + (2 * j + 1) * lanes), odd);
        side0 = hn::Max(side0, x0);
        side1 = hn::Max(side1, x1);
        const branch_sums x = add_branches<Symmetric>(d, b, w.gamma, j, {even, odd, even, odd});
        hn::Store(hn::Max(x.lower0, x.lower1), d, earlier + j * lanes);
        hn::Store(hn::Max(x.upper0, x.upper1), d, earlier + (j + half) * lanes);
      }
      hn::Store(hn::Sub(side0, side1), d, w.llr_rows + t * lanes);
    } else {
      // in the tail only input 0
      for (std::size_t j = 0; j < half; ++j) {
        const float_vec even = hn::Load(d, later + 2 * j * lanes);
        const branch_sums x = add_branches<Symmetric>(d, b, w.gamma, j, {even, even, even, even});
        hn::Store(x.lower0, d, earlier + j * lanes);
        hn::Store(x.upper0, d, earlier + (j + half) * lanes);
      }
    }
    std::swap(later, earlier);
  }
}

// max-log-MAP over a batch of up to a float vector's lanes of frames. Its float log-domain
// metrics never leave their range: no frame is left to the reference.
HWY_NOINLINE inline std::uint32_t decode_batch_max_log(const trellis_plan& plan, const float* HWY_RESTRICT received,
                                                       std::size_t frames, float* HWY_RESTRICT work,
                                                       float* HWY_RESTRICT llrs) {
  const std::size_t lanes = hn::Lanes(float_tag());
  static_assert(hn::MaxLanes(float_tag()) <= max_lanes);
  const std::size_t k = plan.info_bits;
  const work_space<float> w(work_layout(plan.n, plan.states, plan.steps, k, lanes), work);

  gather_halves(float_tag(), plan, received, frames, w.halves);

  if (plan.symmetric)
    recursion<true>(plan, w);
  else
    recursion<false>(plan, w);

  // The LLR rows (a vector per bit, a lane per frame) to each frame's LLRs, a block of as many bits
  // as lanes transposed at a time.
  std::size_t t = 0;
#if HWY_TARGET != HWY_SCALAR
  for (; t + lanes <= k; t += lanes) {
    float_vec block[hn::MaxLanes(float_tag())];
    for (std::size_t r = 0; r < lanes; ++r) block[r] = hn::Load(float_tag(), w.llr_rows + (t + r) * lanes);
    transpose(float_tag(), block);
    for (std::size_t f = 0; f < frames; ++f) hn::StoreU(block[f], float_tag(), llrs + f * k + t);
  }
#endif
  for (std::size_t f = 0; f < frames; ++f)
    for (std::size_t rest = t; rest < k; ++rest) llrs[f * k + rest] = w.llr_rows[rest * lanes + f];
  return 0;
}

// log-MAP in the probability domain, in double: alpha, beta and the branch values are
// probabilities, each depth's scaled by one factor common to its states, which every LLR cancels
// as it divides the two sides' sums. Each step's branch probabilities are e^(v - max v) times the
// reciprocal of the largest entry of the depth they leave, so each depth's largest entry is at
// most 2. A frame whose numbers leave double's range, a depth's largest entry or a side of an LLR
// below `faithful` (LLRs of several hundred in magnitude, or received values far beyond any
// noise), is flagged for the log-domain reference, which has no such limit.
using double_tag = hn::ScalableTag<double>;
using double_vec = hn::Vec<double_tag>;

inline constexpr double faithful = 1e-290;  // above double's denormals, 2.2e-308, by a margin

// The 2^n branch probabilities of a step from its n half LLRs: word w's is e^(v_w - max v) times
// `scale`, v_w the sum over its code bits of +h (bit 0) or -h (bit 1), max v the sum of |h|.
HWY_INLINE void branch_probabilities(double_tag d, std::size_t n, const double* HWY_RESTRICT halves, double_vec scale,
                                     double* HWY_RESTRICT gamma) {
  const std::size_t lanes = hn::Lanes(d);
  double_vec largest = hn::Abs(hn::Load(d, halves));
  for (std::size_t bit = 1; bit < n; ++bit) largest = hn::Add(largest, hn::Abs(hn::Load(d, halves + bit * lanes)));
  for (std::size_t w = 0; w < (std::size_t{1} << n); ++w) {
    double_vec v = hn::Zero(d);
    for (std::size_t bit = 0; bit < n; ++bit) {
      const double_vec h = hn::Load(d, halves + bit * lanes);
      v = ((w >> bit) & 1U) != 0 ? hn::Sub(v, h) : hn::Add(v, h);
    }
    hn::Store(hn::Mul(hn::Exp(d, hn::Sub(v, largest)), scale), d, gamma + w * lanes);
  }
}

// Butterfly j's four branch probabilities, in the order of trellis_plan::pattern.
template <bool Symmetric>
HWY_INLINE std::array<double_vec, 4> branch_set(double_tag d, const butterflies& b, const double* HWY_RESTRICT gamma,
                                                std::size_t j) {
  const auto value = [&](std::size_t branch) { return hn::Load(d, gamma + b.offset[branch][j]); };
  if constexpr (Symmetric) {
    const double_vec g = value(0);
    const double_vec other = value(1);
    return {g, other, other, g};
  } else {
    return {value(0), value(1), value(2), value(3)};
  }
}

// Returns the lanes whose frames left double's range.
template <bool Symmetric>
HWY_INLINE hn::Mask<double_tag> probability_recursion(const trellis_plan& plan, const work_space<double>& w) {
  const double_tag d;
  const std::size_t lanes = hn::Lanes(d);
  const std::size_t n = plan.n;
  const std::size_t states = plan.states;
  const std::size_t half = states / 2;
  const std::size_t steps = plan.steps;
  const std::size_t k = plan.info_bits;
  const std::size_t row = (states + 1) * lanes;
  const butterflies b(plan, lanes);
  const double_vec one = hn::Set(d, 1.0);
  const double_vec least = hn::Set(d, faithful);
  auto lost = hn::Lt(one, least);

  // alpha: depth t + 1 from depth t; the tail's alphas serve no LLR.
  for (std::size_t s = 0; s < states; ++s) hn::Store(s == 0 ? one : hn::Zero(d), d, w.alpha + s * lanes);
  double_vec top = one;
  for (std::size_t t = 0; t < k; ++t) {
    branch_probabilities(d, n, w.halves + t * n * lanes, hn::Div(one, top), w.gamma);
    const double* HWY_RESTRICT a = w.alpha + t * row;
    double* HWY_RESTRICT next = w.alpha + (t + 1) * row;
    double_vec top0 = hn::Zero(d);
    double_vec top1 = top0;
#pragma GCC unroll 4
    for (std::size_t j = 0; j < half; ++j) {
      const double_vec lower = hn::Load(d, a + j * lanes);
      const double_vec upper = hn::Load(d, a + (j + half) * lanes);
      const std::array<double_vec, 4> g = branch_set<Symmetric>(d, b, w.gamma, j);
      const double_vec even = hn::MulAdd(upper, g[2], hn::Mul(lower, g[0]));
      const double_vec odd = hn::MulAdd(upper, g[3], hn::Mul(lower, g[1]));
      hn::Store(even, d, next + 2 * j * lanes);
      hn::Store(odd, d, next + (2 * j + 1) * lanes);
      top0 = hn::Max(top0, even);
      top1 = hn::Max(top1, odd);
    }
    top = hn::Max(top0, top1);
    lost = hn::Or(lost, hn::Lt(top, least));
  }

  // beta from the end, scaled as alpha is, and each bit's LLR from alpha and beta one depth deeper:
  // the sums over the states input 0 leads to (the even ones) and input 1 leads to.
  double* HWY_RESTRICT later = w.beta;
  double* HWY_RESTRICT earlier = w.beta + row;
  for (std::size_t s = 0; s < states; ++s) hn::Store(s == 0 || plan.open_end ? one : hn::Zero(d), d, later + s * lanes);
  top = one;
  for (std::size_t t = steps; t-- > 0;) {
    branch_probabilities(d, n, w.halves + t * n * lanes, hn::Div(one, top), w.gamma);
    double_vec top0 = hn::Zero(d);
    double_vec top1 = top0;
    if (t < k) {
      const double* HWY_RESTRICT a = w.alpha + (t + 1) * row;
      const double* next_alpha = t > 0 ? a - row : a;  // prefetched as in max-log-MAP
      // two sums a side, every other butterfly, so that the additions do not wait on each other
      double_vec side0a = hn::Zero(d), side0b = side0a, side1a = side0a, side1b = side0a;
      const auto butterfly = [&](std::size_t j, double_vec& side0, double_vec& side1) HWY_ATTR {
        hwy::Prefetch(next_alpha + 2 * j * lanes);
        hwy::Prefetch(next_alpha + (2 * j + 1) * lanes);
        const double_vec even = hn::Load(d, later + 2 * j * lanes);
        const double_vec odd = hn::Load(d, later + (2 * j + 1) * lanes);
        side0 = hn::MulAdd(hn::Load(d, a + 2 * j * lanes), even, side0);
        side1 = hn::MulAdd(hn::Load(d, a + (2 * j + 1) * lanes), odd, side1);
        const std::array<double_vec, 4> g = branch_set<Symmetric>(d, b, w.gamma, j);
        const double_vec lower = hn::MulAdd(odd, g[1], hn::Mul(even, g[0]));
        const double_vec upper = hn::MulAdd(odd, g[3], hn::Mul(even, g[2]));
        hn::Store(lower, d, earlier + j * lanes);
        hn::Store(upper, d, earlier + (j + half) * lanes);
        top0 = hn::Max(top0, lower);
        top1 = hn::Max(top1, upper);
      };
      std::size_t j = 0;
#pragma GCC unroll 2
      for (; j + 2 <= half; j += 2) {
        butterfly(j, side0a, side1a);
        butterfly(j + 1, side0b, side1b);
      }
      if (j < half) butterfly(j, side0a, side1a);
      const double_vec zero_side = hn::Add(side0a, side0b);
      const double_vec one_side = hn::Add(side1a, side1b);
      lost = hn::Or(lost, hn::Lt(hn::Min(zero_side, one_side), least));
      hn::Store(hn::Log(d, hn::Div(zero_side, one_side)), d, w.llr_rows + t * lanes);
    } else {
      // in the tail only input 0
      for (std::size_t j = 0; j < half; ++j) {
        const double_vec even = hn::Load(d, later + 2 * j * lanes);
        const std::array<double_vec, 4> g = branch_set<Symmetric>(d, b, w.gamma, j);
        const double_vec lower = hn::Mul(even, g[0]);
        const double_vec upper = hn::Mul(even, g[2]);
        hn::Store(lower, d, earlier + j * lanes);
        hn::Store(upper, d, earlier + (j + half) * lanes);
        top0 = hn::Max(top0, lower);
        top1 = hn::Max(top1, upper);
      }
    }
    top = hn::Max(top0, top1);
    lost = hn::Or(lost, hn::Lt(top, least));
    std::swap(later, earlier);
  }
  return lost;
}

// One pass of log-MAP over up to a double vector's lanes of frames; returns the frames (bit f for
// frame f) that left double's range, whose LLRs are not to be used.
HWY_INLINE std::uint32_t probability_pass(const trellis_plan& plan, const float* HWY_RESTRICT received,
                                          std::size_t frames, double* HWY_RESTRICT work, float* HWY_RESTRICT llrs) {
  const double_tag d;
  const std::size_t lanes = hn::Lanes(d);
  const std::size_t k = plan.info_bits;
  const work_space<double> w(work_layout(plan.n, plan.states, plan.steps, k, lanes), work);

  gather_halves(d, plan, received, frames, w.halves);

  const auto lost = plan.symmetric ? probability_recursion<true>(plan, w) : probability_recursion<false>(plan, w);
  for (std::size_t f = 0; f < frames; ++f)
    for (std::size_t t = 0; t < k; ++t) llrs[f * k + t] = static_cast<float>(w.llr_rows[t * lanes + f]);
  alignas(8) std::uint8_t lost_bits[8] = {};
  hn::StoreMaskBits(d, lost, lost_bits);
  std::uint32_t lost_frames = 0;
  for (std::size_t f = 0; f < frames; ++f)
    lost_frames |= static_cast<std::uint32_t>((lost_bits[f / 8] >> (f % 8)) & 1U) << f;
  return lost_frames;
}

// log-MAP over a batch of up to a float vector's lanes of frames, a double vector's lanes a pass.
HWY_NOINLINE inline std::uint32_t decode_batch_exact(const trellis_plan& plan, const float* HWY_RESTRICT received,
                                                     std::size_t frames, float* HWY_RESTRICT work,
                                                     float* HWY_RESTRICT llrs) {
  static_assert(hn::MaxLanes(double_tag()) == (hn::MaxLanes(float_tag()) + 1) / 2);
  const std::size_t lanes = hn::Lanes(double_tag());
  std::uint32_t lost = 0;
  for (std::size_t first = 0; first < frames; first += lanes)
    lost |= probability_pass(plan, received + first * plan.values(), std::min(lanes, frames - first),
                             reinterpret_cast<double*>(work), llrs + first * plan.info_bits)
            << first;
  return lost;
}

// This target's table.
inline kernel_set kernel_table() {
  return {HWY_TARGET, hn::Lanes(float_tag()), &decode_batch_max_log, &decode_batch_exact};
}

}  // namespace convsim::fb_kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif  // CONVSIM_DECODERS_SOFT_OUTPUT_FORWARD_BACKWARD_KERNELS_INL_H_
