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

template <max_star Combine>
HWY_INLINE float_vec combine(float_tag d, float_vec a, float_vec b) {
  const float_vec larger = hn::Max(a, b);
  if constexpr (Combine == max_star::exact) {
    const float_vec distance = hn::Abs(hn::Sub(a, b));
    const float_vec correction = hn::Log1p(d, hn::Exp(d, hn::Neg(distance)));
    return hn::Add(larger, hn::IfThenElseZero(hn::Lt(distance, hn::Set(d, negligible_distance)), correction));
  } else {
    return larger;
  }
}

// Subtracts from each of the row's `count` vectors the lane-wise largest, `top`.
HWY_INLINE void shift_row(float_tag d, float* HWY_RESTRICT row, std::size_t count, float_vec top) {
  const std::size_t lanes = hn::Lanes(d);
  for (std::size_t s = 0; s < count; ++s) hn::Store(hn::Sub(hn::Load(d, row + s * lanes), top), d, row + s * lanes);
}

// The 2^n branch values of a step from its n half LLRs: word w's is the sum over its code bits of
// +h (bit 0) or -h (bit 1), added in bit order from the first code bit's term.
HWY_INLINE void branch_values(float_tag d, std::size_t n, const float* HWY_RESTRICT halves, float* HWY_RESTRICT gamma) {
  const std::size_t lanes = hn::Lanes(d);
  for (std::size_t w = 0; w < (std::size_t{1} << n); ++w) {
    const auto term = [&](std::size_t bit) {
      const float_vec h = hn::Load(d, halves + bit * lanes);
      return ((w >> bit) & 1U) != 0 ? hn::Neg(h) : h;
    };
    float_vec g = term(0);
    for (std::size_t bit = 1; bit < n; ++bit) g = hn::Add(g, term(bit));
    hn::Store(g, d, gamma + w * lanes);
  }
}

// One side of an LLR: the combination of alpha + beta over the children of input `input`.
template <max_star Combine>
HWY_INLINE float_vec llr_side(float_tag d, std::size_t half, const float* HWY_RESTRICT alpha,
                              const float* HWY_RESTRICT beta, std::size_t input, float* HWY_RESTRICT terms) {
  const std::size_t lanes = hn::Lanes(d);
  float_vec top0 = hn::Set(d, unreached);
  float_vec top1 = top0;
  for (std::size_t j = 0; j < half; j += 2) {
    const std::size_t c0 = (2 * j + input) * lanes;
    const float_vec x0 = hn::Add(hn::Load(d, alpha + c0), hn::Load(d, beta + c0));
    top0 = hn::Max(top0, x0);
    if constexpr (Combine == max_star::exact) hn::Store(x0, d, terms + j * lanes);
    if (j + 1 < half) {
      const std::size_t c1 = c0 + 2 * lanes;
      const float_vec x1 = hn::Add(hn::Load(d, alpha + c1), hn::Load(d, beta + c1));
      top1 = hn::Max(top1, x1);
      if constexpr (Combine == max_star::exact) hn::Store(x1, d, terms + (j + 1) * lanes);
    }
  }
  const float_vec top = hn::Max(top0, top1);
  if constexpr (Combine == max_star::max_log) {
    return top;
  } else {
    // ln sum e^x = top + ln sum e^(x - top): the sum is at least 1 (the top term's) and at most half.
    float_vec sum = hn::Zero(d);
    for (std::size_t j = 0; j < half; ++j) sum = hn::Add(sum, hn::Exp(d, hn::Sub(hn::Load(d, terms + j * lanes), top)));
    return hn::Add(top, hn::Log(d, sum));
  }
}

template <max_star Combine>
HWY_NOINLINE void decode_batch(const trellis_plan& plan, const float* HWY_RESTRICT received, std::size_t frames,
                               float* HWY_RESTRICT work, float* HWY_RESTRICT llrs) {
  const float_tag d;
  const std::size_t lanes = hn::Lanes(d);
  const std::size_t n = plan.n;
  const std::size_t states = plan.states;
  const std::size_t half = states / 2;
  const std::size_t steps = plan.steps;
  const std::size_t k = plan.info_bits;
  const std::size_t values = plan.values();
  const std::size_t row = states * lanes;
  float* HWY_RESTRICT halves = work;
  float* HWY_RESTRICT alpha = halves + values * lanes;
  float* HWY_RESTRICT beta = alpha + (steps + 1) * row;
  float* HWY_RESTRICT gamma = beta + 2 * row;
  float* HWY_RESTRICT terms = gamma + (std::size_t{1} << n) * lanes;
  float* HWY_RESTRICT llr_rows = terms + row;
  const std::uint8_t* HWY_RESTRICT lower0 = plan.pattern[0].data();
  const std::uint8_t* HWY_RESTRICT lower1 = plan.pattern[1].data();
  const std::uint8_t* HWY_RESTRICT upper0 = plan.pattern[2].data();
  const std::uint8_t* HWY_RESTRICT upper1 = plan.pattern[3].data();
  const auto branch = [&](const std::uint8_t* pattern, std::size_t j) {
    return hn::Load(d, gamma + std::size_t{pattern[j]} * lanes);
  };
  const float_vec none = hn::Set(d, unreached);

  // The frames' half LLRs into lanes; lanes past the last frame hold zeros and decode harmlessly.
  std::fill_n(halves, values * lanes, 0.0f);
  for (std::size_t f = 0; f < frames; ++f)
    for (std::size_t i = 0; i < values; ++i)
      if (plan.sent == nullptr || plan.sent[i] != 0)
        halves[i * lanes + f] = plan.half_llr_scale * received[f * values + i];

  // alpha: depth t + 1 from depth t, in the tail only input 0.
  for (std::size_t s = 0; s < states; ++s) hn::Store(s == 0 ? hn::Zero(d) : none, d, alpha + s * lanes);
  for (std::size_t t = 0; t < steps; ++t) {
    branch_values(d, n, halves + t * n * lanes, gamma);
    const float* HWY_RESTRICT a = alpha + t * row;
    float* HWY_RESTRICT next = alpha + (t + 1) * row;
    float_vec top0 = none;
    float_vec top1 = none;
    if (t < k) {
      for (std::size_t j = 0; j < half; ++j) {
        const float_vec lower = hn::Load(d, a + j * lanes);
        const float_vec upper = hn::Load(d, a + (j + half) * lanes);
        const float_vec even =
            combine<Combine>(d, hn::Add(lower, branch(lower0, j)), hn::Add(upper, branch(upper0, j)));
        const float_vec odd =
            combine<Combine>(d, hn::Add(lower, branch(lower1, j)), hn::Add(upper, branch(upper1, j)));
        hn::Store(even, d, next + 2 * j * lanes);
        hn::Store(odd, d, next + (2 * j + 1) * lanes);
        top0 = hn::Max(top0, even);
        top1 = hn::Max(top1, odd);
      }
    } else {
      for (std::size_t j = 0; j < half; ++j) {
        const float_vec even = combine<Combine>(d, hn::Add(hn::Load(d, a + j * lanes), branch(lower0, j)),
                                                hn::Add(hn::Load(d, a + (j + half) * lanes), branch(upper0, j)));
        hn::Store(even, d, next + 2 * j * lanes);
        hn::Store(none, d, next + (2 * j + 1) * lanes);
        top0 = hn::Max(top0, even);
      }
    }
    shift_row(d, next, states, hn::Max(top0, top1));
  }

  // beta from the end, and each bit's LLR from alpha and beta one depth deeper.
  float* HWY_RESTRICT later = beta;
  float* HWY_RESTRICT earlier = beta + row;
  for (std::size_t s = 0; s < states; ++s) hn::Store(s == 0 ? hn::Zero(d) : none, d, later + s * lanes);
  for (std::size_t t = steps; t-- > 0;) {
    branch_values(d, n, halves + t * n * lanes, gamma);
    float_vec top0 = none;
    float_vec top1 = none;
    if (t < k) {
      const float* HWY_RESTRICT a = alpha + (t + 1) * row;
      hn::Store(hn::Sub(llr_side<Combine>(d, half, a, later, 0, terms), llr_side<Combine>(d, half, a, later, 1, terms)),
                d, llr_rows + t * lanes);
      for (std::size_t j = 0; j < half; ++j) {
        const float_vec even = hn::Load(d, later + 2 * j * lanes);
        const float_vec odd = hn::Load(d, later + (2 * j + 1) * lanes);
        const float_vec lower =
            combine<Combine>(d, hn::Add(even, branch(lower0, j)), hn::Add(odd, branch(lower1, j)));
        const float_vec upper =
            combine<Combine>(d, hn::Add(even, branch(upper0, j)), hn::Add(odd, branch(upper1, j)));
        hn::Store(lower, d, earlier + j * lanes);
        hn::Store(upper, d, earlier + (j + half) * lanes);
        top0 = hn::Max(top0, lower);
        top1 = hn::Max(top1, upper);
      }
    } else {
      for (std::size_t j = 0; j < half; ++j) {
        const float_vec even = hn::Load(d, later + 2 * j * lanes);
        const float_vec lower = hn::Add(even, branch(lower0, j));
        const float_vec upper = hn::Add(even, branch(upper0, j));
        hn::Store(lower, d, earlier + j * lanes);
        hn::Store(upper, d, earlier + (j + half) * lanes);
        top0 = hn::Max(top0, lower);
        top1 = hn::Max(top1, upper);
      }
    }
    shift_row(d, earlier, states, hn::Max(top0, top1));
    std::swap(later, earlier);
  }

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
