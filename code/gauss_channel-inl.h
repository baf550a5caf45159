// The noise kernel of the campaign channel (gauss_channel.h) for one Highway target: Philox4x32-10
// and Box-Muller on whole vectors of blocks. Included once per target by gauss_channel.cpp
// (foreach_target) and by the per-target tests; compile without floating-point contraction, so
// that every target rounds the same way.
#if defined(CONVSIM_CODE_GAUSS_CHANNEL_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef CONVSIM_CODE_GAUSS_CHANNEL_INL_H_
#undef CONVSIM_CODE_GAUSS_CHANNEL_INL_H_
#else
#define CONVSIM_CODE_GAUSS_CHANNEL_INL_H_
#endif

#include <hwy/highway.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "code/gauss_channel.h"

HWY_BEFORE_NAMESPACE();
namespace convsim::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

inline constexpr std::size_t blocks_per_group = 16;
inline constexpr std::size_t samples_per_group = 4 * blocks_per_group;

// Philox4x32 multipliers and Weyl key increments.
constexpr std::uint32_t philox_m0 = 0xD2511F53U;
constexpr std::uint32_t philox_m1 = 0xCD9E8D57U;
constexpr std::uint32_t philox_w0 = 0x9E3779B9U;
constexpr std::uint32_t philox_w1 = 0xBB67AE85U;
constexpr int philox_rounds = 10;

using du32 = hn::CappedTag<std::uint32_t, blocks_per_group>;
using di32 = hn::RebindToSigned<du32>;
using df32 = hn::RebindToFloat<du32>;
using vu32 = hn::Vec<du32>;
using vf32 = hn::Vec<df32>;

struct stream_key {
  std::uint32_t key0;
  std::uint32_t key1;
  std::uint32_t point;
  std::uint64_t frame;
};

// The high and low halves of the 64-bit products a * m, lane by lane.
HWY_INLINE void mul_hi_lo(vu32 a, vu32 m, vu32& hi, vu32& lo) {
  const du32 d;
#if HWY_TARGET == HWY_SCALAR
  const std::uint64_t product = hn::GetLane(hn::MulEven(a, m));
  hi = hn::Set(d, static_cast<std::uint32_t>(product >> 32));
  lo = hn::Set(d, static_cast<std::uint32_t>(product));
#else
  const hn::Repartition<std::uint64_t, du32> d64;
  const vu32 even = hn::BitCast(d, hn::MulEven(a, m));
  const vu32 odd = hn::BitCast(d, hn::MulEven(hn::BitCast(d, hn::ShiftRight<32>(hn::BitCast(d64, a))), m));
  lo = hn::OddEven(hn::BitCast(d, hn::ShiftLeft<32>(hn::BitCast(d64, odd))), even);
  hi = hn::OddEven(odd, hn::BitCast(d, hn::ShiftRight<32>(hn::BitCast(d64, even))));
#endif
}

// The four Philox4x32-10 words of `Vectors` vectors of consecutive blocks from block `first`, one
// block per lane. The vectors' rounds interleave, which hides the multiplications' latency.
template <std::size_t Vectors>
HWY_INLINE std::array<std::array<vu32, 4>, Vectors> philox_blocks(const stream_key& key, std::uint32_t first) {
  const du32 d;
  const auto lanes = static_cast<std::uint32_t>(hn::Lanes(d));
  std::array<std::array<vu32, 4>, Vectors> x;
  for (std::size_t v = 0; v < Vectors; ++v)
    x[v] = {hn::Iota(d, first + static_cast<std::uint32_t>(v) * lanes), hn::Set(d, key.point),
            hn::Set(d, static_cast<std::uint32_t>(key.frame)), hn::Set(d, static_cast<std::uint32_t>(key.frame >> 32))};
  const vu32 m0 = hn::Set(d, philox_m0);
  const vu32 m1 = hn::Set(d, philox_m1);
  std::uint32_t key0 = key.key0;
  std::uint32_t key1 = key.key1;
  for (int round = 0; round < philox_rounds; ++round) {
    const vu32 k0 = hn::Set(d, key0);
    const vu32 k1 = hn::Set(d, key1);
    for (auto& w : x) {
      vu32 hi0, lo0, hi1, lo1;
      mul_hi_lo(w[0], m0, hi0, lo0);
      mul_hi_lo(w[2], m1, hi1, lo1);
      w = {hn::Xor3(hi1, w[1], k0), lo1, hn::Xor3(hi0, w[3], k1), lo0};
    }
    key0 += philox_w0;
    key1 += philox_w1;
  }
  return x;
}

// Polynomial p evaluated at x by Horner's rule, highest coefficient first, without contraction.
template <std::size_t Terms>
HWY_INLINE vf32 horner(vf32 x, const std::array<float, Terms>& p) {
  const df32 df;
  vf32 sum = hn::Set(df, p[0]);
  for (std::size_t i = 1; i < Terms; ++i) sum = hn::Add(hn::Mul(sum, x), hn::Set(df, p[i]));
  return sum;
}

// Natural logarithm of u in (0, 1]: u = 2^e m with m in [sqrt(1/2), sqrt(2)), then the Cephes
// logf polynomial for ln(1 + x), x = m - 1, and e ln 2 added in two parts.
HWY_INLINE vf32 log_unit(vf32 u) {
  const df32 df;
  const di32 di;
  const hn::Vec<di32> bits = hn::BitCast(di, u);
  vf32 e = hn::ConvertTo(df, hn::Sub(hn::ShiftRight<23>(bits), hn::Set(di, 127)));
  vf32 m = hn::BitCast(df, hn::Or(hn::And(bits, hn::Set(di, 0x007FFFFF)), hn::Set(di, 0x3F800000)));
  const auto above = hn::Gt(m, hn::Set(df, 1.41421356f));
  m = hn::IfThenElse(above, hn::Mul(m, hn::Set(df, 0.5f)), m);
  e = hn::IfThenElse(above, hn::Add(e, hn::Set(df, 1.0f)), e);
  const vf32 x = hn::Sub(m, hn::Set(df, 1.0f));
  const vf32 z = hn::Mul(x, x);
  constexpr std::array<float, 9> p = {7.0376836292e-2f,  -1.1514610310e-1f, 1.1676998740e-1f,
                                      -1.2420140846e-1f, 1.4249322787e-1f,  -1.6668057665e-1f,
                                      2.0000714765e-1f,  -2.4999993993e-1f, 3.3333331174e-1f};
  vf32 y = hn::Mul(hn::Mul(x, z), horner(x, p));
  y = hn::Add(y, hn::Mul(e, hn::Set(df, -2.12194440e-4f)));
  y = hn::Sub(y, hn::Mul(z, hn::Set(df, 0.5f)));
  return hn::Add(hn::Add(x, y), hn::Mul(e, hn::Set(df, 0.693359375f)));
}

// sin and cos of phi in [0, pi/4] (Cephes sinf and cosf polynomials).
HWY_INLINE void sin_cos_octant(vf32 phi, vf32& s, vf32& c) {
  const df32 df;
  const vf32 z = hn::Mul(phi, phi);
  constexpr std::array<float, 3> ps = {-1.9515295891e-4f, 8.3321608736e-3f, -1.6666654611e-1f};
  constexpr std::array<float, 3> pc = {2.443315711809948e-5f, -1.388731625493765e-3f, 4.166664568298827e-2f};
  s = hn::Add(phi, hn::Mul(hn::Mul(phi, z), horner(z, ps)));
  c = hn::Add(hn::Sub(hn::Set(df, 1.0f), hn::Mul(z, hn::Set(df, 0.5f))), hn::Mul(hn::Mul(z, z), horner(z, pc)));
}

// One Box-Muller pair per lane from the words (wr, wa): the radius from wr, the angle from wa.
HWY_INLINE void box_muller(vu32 wr, vu32 wa, vf32& first, vf32& second) {
  const du32 du;
  const di32 di;
  const df32 df;
  const vf32 u = hn::Add(hn::Mul(hn::ConvertTo(df, hn::BitCast(di, hn::ShiftRight<1>(wr))), hn::Set(df, 0x1p-31f)),
                         hn::Set(df, 0x1p-32f));
  const vf32 r = hn::Sqrt(hn::Max(hn::Mul(log_unit(u), hn::Set(df, -2.0f)), hn::Zero(df)));

  const vu32 fraction = hn::And(wa, hn::Set(du, 0x1FFFFFFFU));
  const vf32 phi = hn::Mul(hn::ConvertTo(df, hn::BitCast(di, fraction)), hn::Set(df, 0.78539816339744831f * 0x1p-29f));
  vf32 s, c;
  sin_cos_octant(phi, s, c);
  const auto swap = hn::RebindMask(df, hn::TestBit(wa, hn::Set(du, 0x80000000U)));
  const vf32 sign_mask = hn::BitCast(df, hn::Set(du, 0x80000000U));
  const vf32 x = hn::Xor(hn::IfThenElse(swap, s, c), hn::And(hn::BitCast(df, hn::ShiftLeft<1>(wa)), sign_mask));
  const vf32 y = hn::Xor(hn::IfThenElse(swap, c, s), hn::And(hn::BitCast(df, hn::ShiftLeft<2>(wa)), sign_mask));
  first = hn::Mul(r, x);
  second = hn::Mul(r, y);
}

// The samples of `Vectors` vectors of consecutive blocks from block `first` that fall below
// sample `count`, written to `out`, which holds the frame's samples from its first one. A
// Box-Muller pair whose samples all lie past the end is not computed.
template <std::size_t Vectors>
HWY_INLINE void blocks_to_samples(const stream_key& key, std::uint32_t first, std::size_t count,
                                  float* HWY_RESTRICT out) {
  const du32 d;
  const df32 df;
  const auto lanes = static_cast<std::uint32_t>(hn::Lanes(d));
  const std::array<std::array<vu32, 4>, Vectors> x = philox_blocks<Vectors>(key, first);
  const auto store = [&](vf32 samples, std::size_t at) {
    if (at + lanes <= count)
      hn::StoreU(samples, df, out + at);
    else if (at < count)
      hn::BlendedStore(samples, hn::FirstN(df, count - at), df, out + at);
  };
  for (std::size_t v = 0; v < Vectors; ++v) {
    const std::uint32_t block = first + static_cast<std::uint32_t>(v) * lanes;
    const std::size_t group_at = std::size_t{block / blocks_per_group} * samples_per_group + block % blocks_per_group;
    for (std::size_t pair = 0; pair < 2; ++pair) {
      const std::size_t at = group_at + 32 * pair;
      if (at >= count) break;
      vf32 cosine, sine;
      box_muller(x[v][2 * pair], x[v][2 * pair + 1], cosine, sine);
      store(cosine, at);
      store(sine, at + 16);
    }
  }
}

// Writes the frame's first `count` samples to `out`.
inline void gaussian_samples(std::uint64_t seed, std::uint32_t point, std::uint64_t frame, std::size_t count,
                             float* HWY_RESTRICT out) {
  const stream_key key{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32), point, frame};
  const auto lanes = static_cast<std::uint32_t>(hn::Lanes(du32()));
  const auto end = static_cast<std::uint32_t>((count + samples_per_group - 1) / samples_per_group * blocks_per_group);
  std::uint32_t block = 0;
  for (; block + 4 * lanes <= end; block += 4 * lanes) blocks_to_samples<4>(key, block, count, out);
  for (; block + 2 * lanes <= end; block += 2 * lanes) blocks_to_samples<2>(key, block, count, out);
  for (; block < end; block += lanes) blocks_to_samples<1>(key, block, count, out);
}

inline void antipodal_add(const std::uint64_t* HWY_RESTRICT code_bits, float sigma, std::size_t count,
                          float* HWY_RESTRICT values) {
  const hn::ScalableTag<float> df;
  const std::size_t lanes = hn::Lanes(df);
  const auto plus = hn::Set(df, 1.0f);
  const auto minus = hn::Set(df, -1.0f);
  const auto scale = hn::Set(df, sigma);
  std::size_t i = 0;
  if constexpr (hn::MaxLanes(df) >= 8) {
    // A vector's bits start a byte (little-endian words: bit i is bit i % 8 of byte i / 8) and lie
    // in one word, so the last vector's loads stay in the array.
    const auto* const bytes = reinterpret_cast<const std::uint8_t*>(code_bits);
    for (; i < count; i += lanes) {
      const auto symbol = hn::IfThenElse(hn::LoadMaskBits(df, bytes + i / 8), minus, plus);
      if (i + lanes <= count) {
        hn::StoreU(hn::Add(symbol, hn::Mul(scale, hn::LoadU(df, values + i))), df, values + i);
      } else {
        const auto kept = hn::FirstN(df, count - i);
        hn::BlendedStore(hn::Add(symbol, hn::Mul(scale, hn::MaskedLoad(kept, df, values + i))), kept, df, values + i);
      }
    }
  } else {
    const hn::RebindToUnsigned<decltype(df)> du;
    alignas(16) static constexpr std::uint32_t lane_bits[4] = {1U << 0, 1U << 1, 1U << 2, 1U << 3};
    const auto lane_bit = hn::Load(du, lane_bits);
    for (; i + lanes <= count; i += lanes) {
      const auto bits = hn::Set(du, static_cast<std::uint32_t>(code_bits[i / 64] >> (i % 64)));
      const auto symbol = hn::IfThenElse(hn::RebindMask(df, hn::TestBit(bits, lane_bit)), minus, plus);
      hn::StoreU(hn::Add(symbol, hn::Mul(scale, hn::LoadU(df, values + i))), df, values + i);
    }
    for (; i < count; ++i) values[i] = ((code_bits[i / 64] >> (i % 64)) & 1U ? -1.0f : 1.0f) + sigma * values[i];
  }
}

// out[i] = bit i of `words` (bit i % 64 of word i / 64) as 0 or 1, for i < count.
inline void bits_to_bytes(const std::uint64_t* HWY_RESTRICT words, std::size_t count, std::uint8_t* HWY_RESTRICT out) {
  const hn::ScalableTag<std::uint8_t> d;
  const std::size_t lanes = hn::Lanes(d);
  const auto* const bytes = reinterpret_cast<const std::uint8_t*>(words);
  const auto one = hn::Set(d, 1);
  if constexpr (hn::MaxLanes(d) < 8) {
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>((words[i / 64] >> (i % 64)) & 1U);
    return;
  }
  // A vector's bits start a byte and lie in one word (8 to 64 lanes), so the last vector's loads
  // stay in the array.
  for (std::size_t i = 0; i < count; i += lanes) {
    const auto ones = hn::IfThenElseZero(hn::LoadMaskBits(d, bytes + i / 8), one);
    if (i + lanes <= count)
      hn::StoreU(ones, d, out + i);
    else
      hn::BlendedStore(ones, hn::FirstN(d, count - i), d, out + i);
  }
}

// This target's table.
inline noise_kernels noise_kernel_table() { return {HWY_TARGET, &gaussian_samples, &antipodal_add, &bits_to_bytes}; }

}  // namespace convsim::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif  // CONVSIM_CODE_GAUSS_CHANNEL_INL_H_
