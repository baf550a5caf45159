// Compiled once per SIMD target by Highway's foreach_target; the build turns off floating-point
// contraction for this file so that every target rounds the same way.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "code/gauss_channel.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include <array>
#include <cstddef>
#include <cstdint>

HWY_BEFORE_NAMESPACE();
namespace convsim {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

constexpr std::size_t blocks_per_group = 16;
constexpr std::size_t samples_per_group = 4 * blocks_per_group;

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

// Ten Philox rounds on the four counter words, one block per lane, for several vectors of blocks
// at once: their rounds interleave, which hides the multiplications' latency.
template <std::size_t Vectors>
HWY_INLINE void philox4x32_10(std::array<std::array<vu32, 4>, Vectors>& x, std::uint32_t key0, std::uint32_t key1) {
  const du32 d;
  const vu32 m0 = hn::Set(d, philox_m0);
  const vu32 m1 = hn::Set(d, philox_m1);
  for (int round = 0; round < philox_rounds; ++round) {
    const vu32 k0 = hn::Set(d, key0);
    const vu32 k1 = hn::Set(d, key1);
    for (auto& w : x) {
      vu32 hi0, lo0, hi1, lo1;
      mul_hi_lo(w[0], m0, hi0, lo0);
      mul_hi_lo(w[2], m1, hi1, lo1);
      w = {hn::Xor(hn::Xor(hi1, w[1]), k0), lo1, hn::Xor(hn::Xor(hi0, w[3]), k1), lo0};
    }
    key0 += philox_w0;
    key1 += philox_w1;
  }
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

struct stream_key {
  std::uint32_t key0;
  std::uint32_t key1;
  std::uint32_t point;
  std::uint64_t frame;
};

// The samples of `Vectors` vectors of consecutive blocks from block `first`, written to `out`,
// which starts at group `first_group`.
template <std::size_t Vectors>
HWY_INLINE void blocks_to_samples(const stream_key& key, std::uint32_t first, std::uint32_t first_group,
                                  float* HWY_RESTRICT out) {
  const du32 d;
  const df32 df;
  const auto lanes = static_cast<std::uint32_t>(hn::Lanes(d));
  std::array<std::array<vu32, 4>, Vectors> x;
  for (std::size_t v = 0; v < Vectors; ++v)
    x[v] = {hn::Iota(d, first + v * lanes), hn::Set(d, key.point), hn::Set(d, static_cast<std::uint32_t>(key.frame)),
            hn::Set(d, static_cast<std::uint32_t>(key.frame >> 32))};
  philox4x32_10(x, key.key0, key.key1);
  for (std::size_t v = 0; v < Vectors; ++v) {
    const std::uint32_t block = first + static_cast<std::uint32_t>(v) * lanes;
    float* HWY_RESTRICT group_out =
        out + (block / blocks_per_group - first_group) * samples_per_group + block % blocks_per_group;
    for (std::size_t pair = 0; pair < 2; ++pair) {
      vf32 cosine, sine;
      box_muller(x[v][2 * pair], x[v][2 * pair + 1], cosine, sine);
      hn::StoreU(cosine, df, group_out + 32 * pair);
      hn::StoreU(sine, df, group_out + 32 * pair + 16);
    }
  }
}

// Writes `groups` whole groups of 64 samples, starting at group `first_group`, to `out`.
void gaussian_groups(std::uint64_t seed, std::uint32_t point, std::uint64_t frame, std::uint32_t first_group,
                     std::size_t groups, float* HWY_RESTRICT out) {
  const stream_key key{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32), point, frame};
  const auto lanes = static_cast<std::uint32_t>(hn::Lanes(du32()));
  const auto first = static_cast<std::uint32_t>(first_group * blocks_per_group);
  const auto end = static_cast<std::uint32_t>((first_group + groups) * blocks_per_group);
  std::uint32_t block = first;
  for (; block + 2 * lanes <= end; block += 2 * lanes) blocks_to_samples<2>(key, block, first_group, out);
  for (; block < end; block += lanes) blocks_to_samples<1>(key, block, first_group, out);
}

}  // namespace HWY_NAMESPACE
}  // namespace convsim
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

#include <Random123/philox.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include "code/gauss_channel.h"

namespace convsim {

HWY_EXPORT(gaussian_groups);

namespace {

constexpr std::uint32_t bit_blocks = 0x80000000U;
constexpr std::size_t bits_per_block = 128;

void generate_bits(const frame_address& address, std::span<std::uint8_t> info_bits) {
  const r123::Philox4x32 philox;
  const r123::Philox4x32::key_type key = {
      {static_cast<std::uint32_t>(address.seed), static_cast<std::uint32_t>(address.seed >> 32)}};
  for (std::size_t first = 0; first < info_bits.size(); first += bits_per_block) {
    const r123::Philox4x32::ctr_type counter = {{bit_blocks + static_cast<std::uint32_t>(first / bits_per_block),
                                                 address.point, static_cast<std::uint32_t>(address.frame),
                                                 static_cast<std::uint32_t>(address.frame >> 32)}};
    const r123::Philox4x32::ctr_type words = philox(counter, key);
    const std::size_t count = std::min(bits_per_block, info_bits.size() - first);
    // Eight bits at a time: the byte copied into every byte of a word, byte i keeping bit i, then
    // each nonzero byte made 1.
    std::array<std::uint8_t, bits_per_block> spread;
    for (std::size_t b = 0; b < bits_per_block / 8; ++b) {
      const std::uint64_t byte = (words[b / 4] >> (8 * (b % 4))) & 0xFFU;
      const std::uint64_t kept = (byte * 0x0101010101010101ULL) & 0x8040201008040201ULL;
      const std::uint64_t ones = ((kept + 0x7F7F7F7F7F7F7F7FULL) >> 7) & 0x0101010101010101ULL;
      std::memcpy(spread.data() + 8 * b, &ones, sizeof ones);
    }
    std::copy_n(spread.begin(), count, info_bits.begin() + static_cast<std::ptrdiff_t>(first));
  }
}

}  // namespace

double noise_sigma(double ebn0_db, double rate) {
  return std::sqrt(1.0 / (2.0 * rate * std::pow(10.0, ebn0_db / 10.0)));
}

// The noise goes through a buffer of whole groups, a chunk at a time, so that a frame's last
// group needs no call of its own.
void generate_frame(const frame_address& address, std::span<std::uint8_t> info_bits, std::span<float> noise) {
  generate_bits(address, info_bits);
  constexpr std::size_t group_size = HWY_NAMESPACE::samples_per_group;
  constexpr std::size_t chunk_groups = 16;
  alignas(64) std::array<float, chunk_groups * group_size> chunk;
  for (std::size_t first = 0; first < noise.size(); first += chunk.size()) {
    const std::size_t count = std::min(chunk.size(), noise.size() - first);
    HWY_DYNAMIC_DISPATCH(gaussian_groups)
    (address.seed, address.point, address.frame, static_cast<std::uint32_t>(first / group_size),
     (count + group_size - 1) / group_size, chunk.data());
    std::copy_n(chunk.begin(), count, noise.begin() + static_cast<std::ptrdiff_t>(first));
  }
}

void transmit_frame(const convolutional_code& code, const frame_address& address, float sigma,
                    std::span<std::uint8_t> info_bits, std::span<float> received) {
  const int n = code.n();
  const std::size_t steps = info_bits.size() + static_cast<std::size_t>(code.memory());
  if (received.size() != steps * static_cast<std::size_t>(n))
    throw std::invalid_argument("transmit_frame: received holds " + std::to_string(received.size()) +
                                " values, the frame has " + std::to_string(steps * static_cast<std::size_t>(n)));
  generate_frame(address, info_bits, received);

  // The antipodal symbols of a run of steps, then one pass over them that the compiler vectorises.
  // A step writes the symbols of all four possible code bits; the next step overwrites the extra.
  constexpr std::size_t run_steps = 64;
  constexpr std::size_t outputs = convolutional_code::max_outputs;
  constexpr auto symbols_of = [] {
    std::array<std::array<float, outputs>, 1U << outputs> table{};
    for (unsigned output = 0; output < table.size(); ++output)
      for (std::size_t j = 0; j < outputs; ++j) table[output][j] = (output >> j) & 1U ? -1.0f : 1.0f;
    return table;
  }();
  std::array<float, run_steps * outputs + outputs> symbol;
  std::uint64_t state = 0;
  for (std::size_t first = 0; first < steps; first += run_steps) {
    const std::size_t run = std::min(run_steps, steps - first);
    for (std::size_t t = 0; t < run; ++t) {
      const int input = first + t < info_bits.size() ? info_bits[first + t] : 0;
      std::memcpy(&symbol[t * static_cast<std::size_t>(n)], symbols_of[code.branch_output(state, input)].data(),
                  sizeof(float) * outputs);
      state = code.next_state(state, input);
    }
    float* HWY_RESTRICT values = received.data() + first * static_cast<std::size_t>(n);
    for (std::size_t i = 0; i < run * static_cast<std::size_t>(n); ++i) values[i] = symbol[i] + sigma * values[i];
  }
}

}  // namespace convsim

#endif  // HWY_ONCE
