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

#include <hwy/contrib/math/math-inl.h>
#include <hwy/highway.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "decoders/soft_output/forward_backward_kernels.h"

HWY_BEFORE_NAMESPACE();
namespace convsim::fb_kernels::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using float_tag = hn::ScalableTag<float>;
using float_vec = hn::Vec<float_tag>;

// ln(1 + x) for x in [0, 1] as x q(x), q the degree-8 Chebyshev interpolant of ln(1 + x) / x: within
// 1.1e-7 of ln(1 + x) in float (C library's log1p: 6e-8), without Highway's Log1p, whose
// division and logarithm cost twice as much.
HWY_INLINE float_vec log1p_unit(float_tag d, float_vec x) {
  constexpr float q[] = {1.0f,         -0.49999502f, 0.33319271f,  -0.24844369f, 0.19111431f,
                         -0.13674770f, 0.07836167f,  -0.02958851f, 0.00525346f};
  float_vec sum = hn::Set(d, q[8]);
  for (std::size_t i = 8; i-- > 0;) sum = hn::MulAdd(sum, x, hn::Set(d, q[i]));
  return hn::Mul(sum, x);
}

template <max_star Combine>
HWY_INLINE float_vec combine(float_tag d, float_vec a, float_vec b) {
  const float_vec larger = hn::Max(a, b);
  if constexpr (Combine == max_star::exact) {
    const float_vec distance = hn::Abs(hn::Sub(a, b));
    const float_vec correction = log1p_unit(d, hn::Exp(d, hn::Neg(distance)));
    return hn::Add(larger, hn::IfThenElseZero(hn::Lt(distance, hn::Set(d, negligible_distance)), correction));
  } else {
    return larger;
  }
}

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

// ln sum e^x over `count` terms whose largest is `top`: top + ln sum e^(x - top), the sum at least 1
// (the top term's) and at most count.
HWY_INLINE float_vec log_sum(float_tag d, std::size_t count, const float* HWY_RESTRICT terms, float_vec top) {
  const std::size_t lanes = hn::Lanes(d);
  float_vec sum = hn::Zero(d);
  for (std::size_t j = 0; j < count; ++j) sum = hn::Add(sum, hn::Exp(d, hn::Sub(hn::Load(d, terms + j * lanes), top)));
  return hn::Add(top, hn::Log(d, sum));
}

// One pass of the recursion over the batch; Symmetric when every generator taps both the newest
// and the oldest input (trellis_plan::symmetric).
template <max_star Combine, bool Symmetric>
HWY_INLINE void recursion(const trellis_plan& plan, float* HWY_RESTRICT halves, float* HWY_RESTRICT alpha,
                          float* HWY_RESTRICT beta, float* HWY_RESTRICT gamma, float* HWY_RESTRICT terms,
                          float* HWY_RESTRICT llr_rows) {
  const float_tag d;
  const std::size_t lanes = hn::Lanes(d);
  const std::size_t n = plan.n;
  const std::size_t states = plan.states;
  const std::size_t half = states / 2;
  const std::size_t steps = plan.steps;
  const std::size_t k = plan.info_bits;
  const std::size_t row = states * lanes;
  const std::uint8_t* HWY_RESTRICT lower0 = plan.pattern[0].data();
  const std::uint8_t* HWY_RESTRICT lower1 = plan.pattern[1].data();
  const std::uint8_t* HWY_RESTRICT upper0 = plan.pattern[2].data();
  const std::uint8_t* HWY_RESTRICT upper1 = plan.pattern[3].data();
  const auto value = [&](const std::uint8_t* pattern, std::size_t j) {
    return hn::Load(d, gamma + std::size_t{pattern[j]} * lanes);
  };
  // Butterfly j's branches, each added to its operand: x.lower0 + gamma(pattern[0][j]), ...; with
  // symmetric butterflies two values, of a word and of its complement.
  const std::size_t complement = (std::size_t{1} << n) - 1;
  struct sums {
    float_vec lower0, lower1, upper0, upper1;
  };
  const auto branch_sums = [&](std::size_t j, const sums& x) -> sums {
    if constexpr (Symmetric) {
      const std::size_t word = lower0[j];
      const float_vec g = hn::Load(d, gamma + word * lanes);
      const float_vec other = hn::Load(d, gamma + (complement - word) * lanes);
      return {hn::Add(x.lower0, g), hn::Add(x.lower1, other), hn::Add(x.upper0, other), hn::Add(x.upper1, g)};
    } else {
      return {hn::Add(x.lower0, value(lower0, j)), hn::Add(x.lower1, value(lower1, j)),
              hn::Add(x.upper0, value(upper0, j)), hn::Add(x.upper1, value(upper1, j))};
    }
  };
  const float_vec none = hn::Set(d, unreached);

  // alpha: depth t + 1 from depth t, in the tail only input 0, each step's branch values less the
  // largest alpha of depth t.
  for (std::size_t s = 0; s < states; ++s) hn::Store(s == 0 ? hn::Zero(d) : none, d, alpha + s * lanes);
  float_vec top = hn::Zero(d);
  for (std::size_t t = 0; t < steps; ++t) {
    branch_values(d, n, halves + t * n * lanes, top, gamma);
    const float* HWY_RESTRICT a = alpha + t * row;
    float* HWY_RESTRICT next = alpha + (t + 1) * row;
    float_vec top0 = none;
    float_vec top1 = none;
    const bool tail = t >= k;
    for (std::size_t j = 0; j < half; ++j) {
      const float_vec lower = hn::Load(d, a + j * lanes);
      const float_vec upper = hn::Load(d, a + (j + half) * lanes);
      const sums x = branch_sums(j, {lower, lower, upper, upper});
      const float_vec even = combine<Combine>(d, x.lower0, x.upper0);
      const float_vec odd = tail ? none : combine<Combine>(d, x.lower1, x.upper1);
      hn::Store(even, d, next + 2 * j * lanes);
      hn::Store(odd, d, next + (2 * j + 1) * lanes);
      top0 = hn::Max(top0, even);
      top1 = hn::Max(top1, odd);
    }
    top = hn::Max(top0, top1);
  }

  // beta from the end, normalised as alpha is, and each bit's LLR from alpha and beta one depth
  // deeper.
  float* HWY_RESTRICT later = beta;
  float* HWY_RESTRICT earlier = beta + row;
  for (std::size_t s = 0; s < states; ++s)
    hn::Store(s == 0 || plan.open_end ? hn::Zero(d) : none, d, later + s * lanes);
  top = hn::Zero(d);
  for (std::size_t t = steps; t-- > 0;) {
    branch_values(d, n, halves + t * n * lanes, top, gamma);
    float_vec top0 = none;
    float_vec top1 = none;
    if (t < k) {
      const float* HWY_RESTRICT a = alpha + (t + 1) * row;
      float_vec side0 = none;
      float_vec side1 = none;
      for (std::size_t j = 0; j < half; ++j) {
        const float_vec even = hn::Load(d, later + 2 * j * lanes);
        const float_vec odd = hn::Load(d, later + (2 * j + 1) * lanes);
        const float_vec x0 = hn::Add(hn::Load(d, a + 2 * j * lanes), even);
        const float_vec x1 = hn::Add(hn::Load(d, a + (2 * j + 1) * lanes), odd);
        side0 = hn::Max(side0, x0);
        side1 = hn::Max(side1, x1);
        if constexpr (Combine == max_star::exact) {
          hn::Store(x0, d, terms + j * lanes);
          hn::Store(x1, d, terms + (half + j) * lanes);
        }
        const sums x = branch_sums(j, {even, odd, even, odd});
        const float_vec lower = combine<Combine>(d, x.lower0, x.lower1);
        const float_vec upper = combine<Combine>(d, x.upper0, x.upper1);
        hn::Store(lower, d, earlier + j * lanes);
        hn::Store(upper, d, earlier + (j + half) * lanes);
        top0 = hn::Max(top0, lower);
        top1 = hn::Max(top1, upper);
      }
      if constexpr (Combine == max_star::exact) {
        side0 = log_sum(d, half, terms, side0);
        side1 = log_sum(d, half, terms + half * lanes, side1);
      }
      hn::Store(hn::Sub(side0, side1), d, llr_rows + t * lanes);
    } else {
      for (std::size_t j = 0; j < half; ++j) {
        const float_vec even = hn::Load(d, later + 2 * j * lanes);
        const sums x = branch_sums(j, {even, even, even, even});
        hn::Store(x.lower0, d, earlier + j * lanes);
        hn::Store(x.upper0, d, earlier + (j + half) * lanes);
        top0 = hn::Max(top0, x.lower0);
        top1 = hn::Max(top1, x.upper0);
      }
    }
    top = hn::Max(top0, top1);
    std::swap(later, earlier);
  }
}

template <max_star Combine>
HWY_NOINLINE void decode_batch(const trellis_plan& plan, const float* HWY_RESTRICT received, std::size_t frames,
                               float* HWY_RESTRICT work, float* HWY_RESTRICT llrs) {
  const std::size_t lanes = hn::Lanes(float_tag());
  static_assert(hn::MaxLanes(float_tag()) <= max_lanes);
  const std::size_t states = plan.states;
  const std::size_t k = plan.info_bits;
  const std::size_t values = plan.values();
  float* HWY_RESTRICT halves = work;
  float* HWY_RESTRICT alpha = halves + values * lanes;
  float* HWY_RESTRICT beta = alpha + (plan.steps + 1) * states * lanes;
  float* HWY_RESTRICT gamma = beta + 2 * states * lanes;
  float* HWY_RESTRICT terms = gamma + (std::size_t{1} << plan.n) * lanes;
  float* HWY_RESTRICT llr_rows = terms + states * lanes;

  // The frames' half LLRs into lanes, gathered a value at a time; lanes past the last frame hold
  // zeros and decode harmlessly.
  const float_tag d;
  const hn::RebindToSigned<float_tag> di;
  const auto lane = hn::Iota(di, 0);
  const auto live = hn::RebindMask(d, hn::Lt(lane, hn::Set(di, static_cast<std::int32_t>(frames))));
  alignas(64) std::int32_t frame_starts[max_lanes];
  for (std::size_t f = 0; f < lanes; ++f) frame_starts[f] = static_cast<std::int32_t>(std::min(f, frames - 1) * values);
  const auto gather_index = hn::Load(di, frame_starts);
  const float_vec scale = hn::Set(d, plan.half_llr_scale);
  for (std::size_t i = 0; i < values; ++i) {
    const bool sent = plan.sent == nullptr || plan.sent[i] != 0;
    const float_vec y = hn::GatherIndex(d, received + i, gather_index);
    hn::Store(sent ? hn::IfThenElseZero(live, hn::Mul(scale, y)) : hn::Zero(d), d, halves + i * lanes);
  }

  if (plan.symmetric)
    recursion<Combine, true>(plan, halves, alpha, beta, gamma, terms, llr_rows);
  else
    recursion<Combine, false>(plan, halves, alpha, beta, gamma, terms, llr_rows);

  for (std::size_t f = 0; f < frames; ++f)
    for (std::size_t t = 0; t < k; ++t) llrs[f * k + t] = llr_rows[t * lanes + f];
}

// This target's table.
inline kernel_set kernel_table() {
  return {HWY_TARGET, hn::Lanes(float_tag()), &decode_batch<max_star::max_log>, &decode_batch<max_star::exact>};
}

}  // namespace convsim::fb_kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif  // CONVSIM_DECODERS_SOFT_OUTPUT_FORWARD_BACKWARD_KERNELS_INL_H_
