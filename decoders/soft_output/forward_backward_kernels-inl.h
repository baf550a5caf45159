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

// ln(1 + e^-d) for d in [0, 16.6) without an exponential or a logarithm: a degree-6 polynomial in
// u = d - i on each unit interval [i, i + 1) (the last, i = 15, reaching to 16.6), its coefficients
// picked lane by lane from 16-entry tables. Each polynomial interpolates the function at the 7
// Chebyshev nodes of its interval; evaluated in float with fused multiply-adds the whole is within
// 5.7e-8 of ln(1 + e^-d) (the C library's log1p(exp(-d)) in float: 5.6e-8).
alignas(64) inline constexpr float correction_table[7][16] = {
    {0.693147182f, 0.313261688f, 0.126928017f, 0.048587352f, 0.0181499273f, 0.00671534846f, 0.00247568521f,
     0.000911466428f, 0.000335406367f, 0.000123402191f, 4.53988978e-05f, 1.67015605e-05f, 6.14419332e-06f,
     2.26032671e-06f, 8.31528382e-07f, 3.05902176e-07f},
    {-0.499999166f, -0.268941313f, -0.119203135f, -0.0474259071f, -0.0179862007f, -0.00669284351f, -0.00247261976f,
     -0.000911049836f, -0.000335349614f, -0.000123394391f, -4.53977991e-05f, -1.67013968e-05f, -6.14416513e-06f,
     -2.2603208e-06f, -8.31526734e-07f, -3.05896037e-07f},
    {0.124986865f, 0.0983043239f, 0.0525002405f, 0.0225888826f, 0.00883120671f, 0.00332390633f, 0.00123319926f,
     0.000455088739f, 0.000167610604f, 6.16866164e-05f, 2.2696775e-05f, 8.35015544e-06f, 3.07191544e-06f,
     1.13010333e-06f, 4.1574296e-07f, 1.5288856e-07f},
    {7.71541891e-05f, -0.0151315881f, -0.013347988f, -0.00681872293f, -0.00283701997f, -0.00109243952f,
     -0.000408715947f, -0.000151294371f, -5.57853855e-05f, -2.05395536e-05f, -7.55841666e-06f, -2.78090238e-06f,
     -1.02307968e-06f, -3.76375766e-07f, -1.38461687e-07f, -5.07439815e-08f},
    {-0.00541989645f, -0.00151207263f, 0.00167958147f, 0.00138274347f, 0.000655532931f, 0.000263812661f,
     0.000100269943f, 3.73307266e-05f, 1.37936231e-05f, 5.08258654e-06f, 1.87088938e-06f, 6.88412058e-07f,
     2.53272987e-07f, 9.31766735e-08f, 3.42781554e-08f, 1.23007489e-08f},
    {0.000284376205f, 0.00110915455f, 8.15990934e-05f, -0.000173629378f, -0.000108461791f, -4.70783343e-05f,
     -1.83542634e-05f, -6.89555372e-06f, -2.55630653e-06f, -9.4307012e-07f, -3.47296179e-07f, -1.27811873e-07f,
     -4.702596e-08f, -1.73007759e-08f, -6.36472075e-09f, -2.11113105e-09f},
    {0.00018519639f, -0.000162164724f, -5.09607089e-05f, 9.20830371e-06f, 1.03640477e-05f, 4.9790151e-06f,
     2.00205955e-06f, 7.60229568e-07f, 2.82915181e-07f, 1.04519145e-07f, 3.85101373e-08f, 1.41751704e-08f,
     5.21584775e-09f, 1.91895122e-09f, 7.05962788e-10f, 1.94755143e-10f}};

using int_tag = hn::RebindToSigned<float_tag>;

// Adding 1.5 x 2^23 to a float of magnitude below 2^22 rounds it to an integer (to nearest, ties to
// even), which the sum's low mantissa bits then hold: a conversion without the overflow fix-ups of
// hn::ConvertTo, which the clamped values here never need.
inline constexpr float round_magic = 12582912.0f;

// Entry `index` (0 to 15) of a 16-float table in each lane: a permute when a vector holds the
// table, two and a blend when it holds half, else a gather.
HWY_INLINE float_vec lookup(float_tag d, const float* HWY_RESTRICT table, hn::Vec<int_tag> index) {
  const int_tag di;
  if constexpr (HWY_MAX_BYTES >= 64 && hn::MaxLanes(d) >= 16) {
    return hn::TableLookupLanes(hn::Load(d, table), hn::IndicesFromVec(d, index));
  } else if constexpr (HWY_MAX_BYTES >= 32 && hn::MaxLanes(d) == 8) {
    const auto low = hn::TableLookupLanes(hn::Load(d, table), hn::IndicesFromVec(d, hn::And(index, hn::Set(di, 7))));
    const auto high =
        hn::TableLookupLanes(hn::Load(d, table + 8), hn::IndicesFromVec(d, hn::And(index, hn::Set(di, 7))));
    return hn::IfThenElse(hn::RebindMask(d, hn::Lt(index, hn::Set(di, 8))), low, high);
  } else {
    return hn::GatherIndex(d, table, index);
  }
}

// ln(1 + e^-d) for d >= 0; from negligible_distance on its value there, 6.2e-8, where the
// reference adds nothing: within float rounding of any metric it corrects.
HWY_INLINE float_vec correction(float_tag d, float_vec distance) {
  const int_tag di;
  const float_vec clamped = hn::Min(distance, hn::Set(d, negligible_distance));
  // the interval of d, or at an integer d possibly the one before, whose polynomial ends there
  const float_vec rounded = hn::Add(hn::Sub(clamped, hn::Set(d, 0.5f)), hn::Set(d, round_magic));
  const auto index =
      hn::Min(hn::Sub(hn::BitCast(di, rounded), hn::BitCast(di, hn::Set(d, round_magic))), hn::Set(di, 15));
  const float_vec u = hn::Sub(clamped, hn::ConvertTo(d, index));
  float_vec sum = lookup(d, correction_table[6], index);
  for (std::size_t i = 6; i-- > 0;) sum = hn::MulAdd(sum, u, lookup(d, correction_table[i], index));
  return sum;
}

template <max_star Combine>
HWY_INLINE float_vec combine(float_tag d, float_vec a, float_vec b) {
  const float_vec larger = hn::Max(a, b);
  if constexpr (Combine == max_star::exact) {
    return hn::Add(larger, correction(d, hn::Abs(hn::Sub(a, b))));
  } else {
    return larger;
  }
}

// e^x for x <= 0 as 2^n 2^f, n = round(x log2 e) and f = x log2 e - n in about [-1/2, 1/2], 2^f a
// degree-6 polynomial interpolating at the Chebyshev nodes of that interval: within 1.2e-7
// relative of e^x for x in [-1, 0], 3.5e-7 on [-20, 0]; x clamped at -86, where e^x (4e-38) is
// still a normal float, and no term that small counts beside a sum of at least 1.
HWY_INLINE float_vec exp_nonpositive(float_tag d, float_vec x) {
  const int_tag di;
  constexpr float p[] = {1.0f, 0.693147182f, 0.240226507f, 0.0555032715f, 0.00961805694f, 0.0013400428f,
                         0.000154614449f};
  const float_vec clamped = hn::Max(x, hn::Set(d, -86.0f));
  const float_vec rounded = hn::MulAdd(clamped, hn::Set(d, 1.44269504f), hn::Set(d, round_magic));
  const float_vec n = hn::Sub(rounded, hn::Set(d, round_magic));
  // n in the exponent field: the low 9 bits of `rounded` hold n modulo 512, those of round_magic 0
  const auto exponent = hn::ShiftLeft<23>(hn::BitCast(di, rounded));
  const float_vec f = hn::MulAdd(clamped, hn::Set(d, 1.44269504f), hn::Neg(n));
  float_vec sum = hn::Set(d, p[6]);
  for (std::size_t i = 6; i-- > 0;) sum = hn::MulAdd(sum, f, hn::Set(d, p[i]));
  return hn::BitCast(d, hn::Add(hn::BitCast(di, sum), exponent));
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
  for (std::size_t j = 0; j < count; ++j)
    sum = hn::Add(sum, exp_nonpositive(d, hn::Sub(hn::Load(d, terms + j * lanes), top)));
  return hn::Add(top, hn::Log(d, sum));
}

// The buffers of work_layout in a batch's work space.
struct work_space {
  float *halves, *alpha, *beta, *gamma, *terms, *llr_rows;

  work_space(const work_layout& l, float* base)
      : halves(base + l.halves),
        alpha(base + l.alpha),
        beta(base + l.beta),
        gamma(base + l.gamma),
        terms(base + l.terms),
        llr_rows(base + l.llr_rows) {}
};

// The trellis of a batch as the recursions read it: butterfly j's branch b takes the value at
// offset[b][j] of the step's branch values (its output word's vector), counted in floats.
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

// alpha of depth t + 1 (`next`) from depth t (`a`) with step t's branch values; returns the
// largest entry of `next`.
template <max_star Combine, bool Symmetric>
HWY_INLINE float_vec forward_step(float_tag d, const butterflies& b, const float* HWY_RESTRICT gamma,
                                  const float* HWY_RESTRICT a, float* HWY_RESTRICT next) {
  const std::size_t lanes = b.lanes;
  float_vec top0 = hn::Set(d, unreached);
  float_vec top1 = top0;
  // unrolled: counting and addressing are a fair share of a butterfly's instructions
#pragma GCC unroll 4
  for (std::size_t j = 0; j < b.half; ++j) {
    const float_vec lower = hn::Load(d, a + j * lanes);
    const float_vec upper = hn::Load(d, a + (j + b.half) * lanes);
    const branch_sums x = add_branches<Symmetric>(d, b, gamma, j, {lower, lower, upper, upper});
    const float_vec even = combine<Combine>(d, x.lower0, x.upper0);
    const float_vec odd = combine<Combine>(d, x.lower1, x.upper1);
    hn::Store(even, d, next + 2 * j * lanes);
    hn::Store(odd, d, next + (2 * j + 1) * lanes);
    top0 = hn::Max(top0, even);
    top1 = hn::Max(top1, odd);
  }
  return hn::Max(top0, top1);
}

// One pass of the recursion over the batch; Symmetric when every generator taps both the newest
// and the oldest input (trellis_plan::symmetric).
template <max_star Combine, bool Symmetric>
HWY_INLINE void recursion(const trellis_plan& plan, const work_space& w) {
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

  // alpha: depth t + 1 from depth t, each step's branch values less the largest alpha of depth t;
  // the tail's alphas serve no LLR.
  for (std::size_t s = 0; s < states; ++s) hn::Store(s == 0 ? hn::Zero(d) : none, d, w.alpha + s * lanes);
  float_vec top = hn::Zero(d);
  for (std::size_t t = 0; t < k; ++t) {
    branch_values(d, n, w.halves + t * n * lanes, top, w.gamma);
    top = forward_step<Combine, Symmetric>(d, b, w.gamma, w.alpha + t * row, w.alpha + (t + 1) * row);
  }

  // beta from the end, normalised as alpha is, and each bit's LLR from alpha and beta one depth
  // deeper.
  float* HWY_RESTRICT later = w.beta;
  float* HWY_RESTRICT earlier = w.beta + row;
  for (std::size_t s = 0; s < states; ++s)
    hn::Store(s == 0 || plan.open_end ? hn::Zero(d) : none, d, later + s * lanes);
  top = hn::Zero(d);
  for (std::size_t t = steps; t-- > 0;) {
    branch_values(d, n, w.halves + t * n * lanes, top, w.gamma);
    float_vec top0 = none;
    float_vec top1 = none;
    if (t < k) {
      const float* HWY_RESTRICT a = w.alpha + (t + 1) * row;
      float_vec side0 = none;
      float_vec side1 = none;
#pragma GCC unroll 4
      for (std::size_t j = 0; j < half; ++j) {
        const float_vec even = hn::Load(d, later + 2 * j * lanes);
        const float_vec odd = hn::Load(d, later + (2 * j + 1) * lanes);
        const float_vec x0 = hn::Add(hn::Load(d, a + 2 * j * lanes), even);
        const float_vec x1 = hn::Add(hn::Load(d, a + (2 * j + 1) * lanes), odd);
        side0 = hn::Max(side0, x0);
        side1 = hn::Max(side1, x1);
        if constexpr (Combine == max_star::exact) {
          hn::Store(x0, d, w.terms + j * lanes);
          hn::Store(x1, d, w.terms + (half + j) * lanes);
        }
        const branch_sums x = add_branches<Symmetric>(d, b, w.gamma, j, {even, odd, even, odd});
        const float_vec lower = combine<Combine>(d, x.lower0, x.lower1);
        const float_vec upper = combine<Combine>(d, x.upper0, x.upper1);
        hn::Store(lower, d, earlier + j * lanes);
        hn::Store(upper, d, earlier + (j + half) * lanes);
        top0 = hn::Max(top0, lower);
        top1 = hn::Max(top1, upper);
      }
      if constexpr (Combine == max_star::exact) {
        side0 = log_sum(d, half, w.terms, side0);
        side1 = log_sum(d, half, w.terms + half * lanes, side1);
      }
      hn::Store(hn::Sub(side0, side1), d, w.llr_rows + t * lanes);
    } else {
      // in the tail only input 0
      for (std::size_t j = 0; j < half; ++j) {
        const float_vec even = hn::Load(d, later + 2 * j * lanes);
        const branch_sums x = add_branches<Symmetric>(d, b, w.gamma, j, {even, even, even, even});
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
  const std::size_t k = plan.info_bits;
  const std::size_t values = plan.values();
  const work_space w(work_layout(plan.n, plan.states, plan.steps, k, lanes), work);

  // The frames' half LLRs into lanes, gathered a value at a time; lanes past the last frame hold
  // zeros and decode harmlessly.
  const float_tag d;
  const int_tag di;
  const auto lane = hn::Iota(di, 0);
  const auto live = hn::RebindMask(d, hn::Lt(lane, hn::Set(di, static_cast<std::int32_t>(frames))));
  alignas(64) std::int32_t frame_starts[max_lanes];
  for (std::size_t f = 0; f < lanes; ++f) frame_starts[f] = static_cast<std::int32_t>(std::min(f, frames - 1) * values);
  const auto gather_index = hn::Load(di, frame_starts);
  const float_vec scale = hn::Set(d, plan.half_llr_scale);
  for (std::size_t i = 0; i < values; ++i) {
    const bool sent = plan.sent == nullptr || plan.sent[i] != 0;
    const float_vec y = hn::GatherIndex(d, received + i, gather_index);
    hn::Store(sent ? hn::IfThenElseZero(live, hn::Mul(scale, y)) : hn::Zero(d), d, w.halves + i * lanes);
  }

  if (plan.symmetric)
    recursion<Combine, true>(plan, w);
  else
    recursion<Combine, false>(plan, w);

  for (std::size_t f = 0; f < frames; ++f)
    for (std::size_t t = 0; t < k; ++t) llrs[f * k + t] = w.llr_rows[t * lanes + f];
}

inline void corrections(const float* HWY_RESTRICT distances, std::size_t count, float* HWY_RESTRICT out) {
  const float_tag d;
  const std::size_t lanes = hn::Lanes(d);
  for (std::size_t i = 0; i < count; i += lanes) {
    alignas(64) float in[max_lanes] = {};
    alignas(64) float result[max_lanes];
    const std::size_t live = std::min(lanes, count - i);
    std::copy_n(distances + i, live, in);
    hn::Store(correction(d, hn::Load(d, in)), d, result);
    std::copy_n(result, live, out + i);
  }
}

// This target's table.
inline kernel_set kernel_table() {
  return {HWY_TARGET, hn::Lanes(float_tag()), &decode_batch<max_star::max_log>, &decode_batch<max_star::exact>,
          &corrections};
}

}  // namespace convsim::fb_kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif  // CONVSIM_DECODERS_SOFT_OUTPUT_FORWARD_BACKWARD_KERNELS_INL_H_
