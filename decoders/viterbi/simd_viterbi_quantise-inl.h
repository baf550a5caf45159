// Quantisation and transposition of the quantised Viterbi decoder, for one Highway target: the
// received values become levels q = clamp(floor(y scale + 1/2), -limit, limit), the level 0 (no
// information) at the positions a punctured frame does not send (depuncturing in the same pass), then the
// inter-frame layout transposes a batch of frames to one frame per lane and the single-frame layout
// pairs each level's costs. Part of simd_viterbi_kernels-inl.h; compile without floating-point
// contraction, so that every target rounds the same way.
#if defined(CONVSIM_DECODERS_VITERBI_SIMD_VITERBI_QUANTISE_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef CONVSIM_DECODERS_VITERBI_SIMD_VITERBI_QUANTISE_INL_H_
#undef CONVSIM_DECODERS_VITERBI_SIMD_VITERBI_QUANTISE_INL_H_
#else
#define CONVSIM_DECODERS_VITERBI_SIMD_VITERBI_QUANTISE_INL_H_
#endif

#include <hwy/highway.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "decoders/viterbi/simd_viterbi_kernels.h"

HWY_BEFORE_NAMESPACE();
namespace convsim::simd_kernels::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

inline constexpr std::size_t transpose_size = 16;

// q = clamp(floor(y scale + 1/2), -limit, limit) for a vector of values.
struct level_rule {
  hn::ScalableTag<float> df;
  hn::RebindToSigned<decltype(df)> di32;
  hn::Rebind<std::int8_t, decltype(df)> di8;
  hn::Vec<decltype(df)> scale, half, high, low, magic;
  hn::Vec<decltype(di32)> magic_bits;

  // Adding 1.5 * 2^23 to a small whole number leaves it, in two's complement, in the low bits of
  // the float's mantissa, and subtracting the magic's own bits as integers recovers it: cheaper
  // than a checked conversion, for values already clamped. (The narrowing is a saturating demotion:
  // Highway 1.0.3's TruncateTo from 32 to 8 bits picks the wrong bytes on AVX3_DL.)
  explicit level_rule(const trellis_plan& plan)
      : scale(hn::Set(df, plan.scale)),
        half(hn::Set(df, 0.5f)),
        high(hn::Set(df, static_cast<float>(plan.limit))),
        low(hn::Neg(high)),
        magic(hn::Set(df, 12582912.0f)),
        magic_bits(hn::BitCast(di32, magic)) {}

  hn::Vec<decltype(di8)> operator()(hn::Vec<decltype(df)> value) const {
    const auto rounded = hn::Floor(hn::Add(hn::Mul(value, scale), half));
    const auto clamped = hn::Min(hn::Max(rounded, low), high);
    return hn::DemoteTo(di8, hn::Sub(hn::BitCast(di32, hn::Add(clamped, magic)), magic_bits));
  }
};

// q = clamp(floor(y scale + 1/2), -limit, limit) for `count` values, whole vectors at a time:
// the caller's buffers hold `count` rounded up to a multiple of 16. With `sent` (all ones for a sent
// position, 0 for an unsent one, aligned with y) an unsent value is taken as +0, whatever it holds.
template <bool Punctured>
void quantise_padded(const trellis_plan& plan, const float* HWY_RESTRICT y, const std::uint32_t* HWY_RESTRICT sent,
                     std::size_t count, std::int8_t* HWY_RESTRICT q) {
  const level_rule rule(plan);
  const auto df = rule.df;
  const hn::RebindToUnsigned<decltype(df)> du32;
  const std::size_t lanes = hn::Lanes(df);
  std::size_t i = 0;
#if HWY_TARGET <= HWY_AVX3
  // Four vectors at a time, rounded down by the conversion itself (floor and the magic number take
  // three instructions) and narrowed together, a vector of levels a store. Only the upper clamp
  // comes first: a value far below converts to INT_MIN, which the saturating packs and the lower
  // clamp of the levels take to -limit.
  const __m512i order = _mm512_set_epi32(15, 11, 7, 3, 14, 10, 6, 2, 13, 9, 5, 1, 12, 8, 4, 0);
  const __m512i lowest = _mm512_set1_epi8(static_cast<char>(-plan.limit));
  for (; i + 4 * lanes <= count; i += 4 * lanes) {
    std::array<__m512i, 4> whole;
    for (std::size_t k = 0; k < 4; ++k) {
      auto value = hn::LoadU(df, y + i + k * lanes);
      if constexpr (Punctured) value = hn::And(value, hn::BitCast(df, hn::LoadU(du32, sent + i + k * lanes)));
      const auto below = hn::Min(hn::Add(hn::Mul(value, rule.scale), rule.half), rule.high);
      whole[k] = _mm512_cvt_roundps_epi32(below.raw, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    }
    // Each 128-bit block of the packs holds four values of each vector in turn; the permutation puts
    // every vector's values back together.
    const __m512i packed =
        _mm512_packs_epi16(_mm512_packs_epi32(whole[0], whole[1]), _mm512_packs_epi32(whole[2], whole[3]));
    _mm512_storeu_si512(q + i, _mm512_max_epi8(_mm512_permutexvar_epi32(order, packed), lowest));
  }
#endif
  for (; i < count; i += lanes) {
    auto value = hn::LoadU(df, y + i);
    if constexpr (Punctured) value = hn::And(value, hn::BitCast(df, hn::LoadU(du32, sent + i)));
    hn::StoreU(rule(value), rule.di8, q + i);
  }
}

template <bool Punctured>
void quantise_whole(const trellis_plan& plan, const float* HWY_RESTRICT y, std::size_t count,
                    std::int8_t* HWY_RESTRICT q) {
  const std::size_t whole = count / transpose_size * transpose_size;
  quantise_padded<Punctured>(plan, y, plan.sent, whole, q);
  if (whole == count) return;
  alignas(64) std::array<float, transpose_size> tail{};
  std::copy(y + whole, y + count, tail.begin());
  // An unpunctured plan has no mask (null), which must not be offset.
  quantise_padded<Punctured>(plan, tail.data(), Punctured ? plan.sent + whole : nullptr, transpose_size, q + whole);
}

// Quantises the `count` values of one frame into q[0, count), with zeros up to the next multiple of
// 16; a punctured frame's unsent positions (plan.sent) become 0.
inline void quantise_row(const trellis_plan& plan, const float* HWY_RESTRICT y, std::size_t count,
                         std::int8_t* HWY_RESTRICT q) {
  if (plan.sent != nullptr) return quantise_whole<true>(plan, y, count, q);
  quantise_whole<false>(plan, y, count, q);
}

// The single-frame layout needs, per received value, the cost of sending a 0 (max(-q, 0)) and
// of sending a 1 (max(q, 0)), side by side: pair_costs holds 2 padded_count(count) + 8 bytes.
inline void quantise_frame(const trellis_plan& plan, const float* HWY_RESTRICT y, std::size_t count,
                           std::uint8_t* HWY_RESTRICT pair_costs) {
  const level_rule rule(plan);
  const auto df = rule.df;
  const hn::RebindToUnsigned<decltype(df)> du32;
  const std::size_t lanes = hn::Lanes(df);
  // the vector of values at `at` (a multiple of the lanes), zeros past the frame's end, which is
  // not read
  const auto values_at = [&](std::size_t at) {
    if (at >= count) return hn::Zero(df);
    hn::Vec<decltype(df)> value;
    if (at + lanes <= count) {
      value = hn::LoadU(df, y + at);
    } else {
#if HWY_TARGET <= HWY_AVX2
      value = hn::MaskedLoad(hn::FirstN(df, count - at), df, y + at);
#else
      alignas(64) std::array<float, hn::MaxLanes(df)> tail{};
      std::copy(y + at, y + count, tail.begin());
      value = hn::Load(df, tail.data());
#endif
    }
    // plan.sent is padded to a multiple of 16, which the lanes divide
    if (plan.sent != nullptr) value = hn::And(value, hn::BitCast(df, hn::LoadU(du32, plan.sent + at)));
    return value;
  };
#if HWY_TARGET == HWY_SCALAR
  for (std::size_t i = 0; i < count; ++i) {
    const int level = hn::GetLane(rule(values_at(i)));
    pair_costs[2 * i] = static_cast<std::uint8_t>(std::max(-level, 0));
    pair_costs[2 * i + 1] = static_cast<std::uint8_t>(std::max(level, 0));
  }
#else
  // four vectors of values make a whole vector of levels
  const hn::Twice<decltype(rule.di8)> half;
  const hn::Twice<decltype(half)> d8;
  const hn::RebindToUnsigned<decltype(d8)> du8;
  const auto zero = hn::Zero(d8);
  for (std::size_t i = 0; i < count; i += 4 * lanes) {
    const auto lower = hn::Combine(half, rule(values_at(i + lanes)), rule(values_at(i)));
    const auto upper = hn::Combine(half, rule(values_at(i + 3 * lanes)), rule(values_at(i + 2 * lanes)));
    const auto level = hn::Combine(d8, upper, lower);
    const auto one = hn::BitCast(du8, hn::Max(level, zero));
    const auto nought = hn::BitCast(du8, hn::Max(hn::Neg(level), zero));
    hn::StoreInterleaved2(nought, one, du8, pair_costs + 2 * i);
  }
#endif
}

// Rows of 16 bytes become columns: four perfect shuffles (interleave row i with row i + 8) each
// rotate the 8-bit (row, column) address left by one bit, so four of them swap row and column.
// The shuffles stay within 128-bit blocks, so a vector of d transposes Lanes(d) / 16 blocks of 16
// columns side by side: column 16 k + j of the 16 rows at in (stride in_stride) goes to
// out + (16 k + j) out_stride.
#if HWY_TARGET != HWY_SCALAR
template <class D>
HWY_INLINE void store_blocks(D d, hn::Vec<D> v, std::int8_t* HWY_RESTRICT out, std::size_t block_stride) {
  if constexpr (hn::MaxLanes(d) <= 16) {
    hn::StoreU(v, d, out);
  } else {
    const hn::Half<D> half;
    store_blocks(half, hn::LowerHalf(half, v), out, block_stride);
    store_blocks(half, hn::UpperHalf(half, v), out + hn::MaxLanes(half) / 16 * block_stride, block_stride);
  }
}

template <class D>
HWY_INLINE void transpose_16_rows(D d, const std::int8_t* HWY_RESTRICT in, std::size_t in_stride,
                                  std::int8_t* HWY_RESTRICT out, std::size_t out_stride) {
  using V = hn::Vec<D>;
  std::array<V, transpose_size> row;
  for (std::size_t i = 0; i < transpose_size; ++i) row[i] = hn::LoadU(d, in + i * in_stride);
  for (int round = 0; round < 4; ++round) {
    std::array<V, transpose_size> next;
    for (std::size_t i = 0; i < transpose_size / 2; ++i) {
      next[2 * i] = hn::InterleaveLower(d, row[i], row[i + 8]);
      next[2 * i + 1] = hn::InterleaveUpper(d, row[i], row[i + 8]);
    }
    row = next;
  }
  for (std::size_t i = 0; i < transpose_size; ++i) store_blocks(d, row[i], out + i * out_stride, 16 * out_stride);
}

// A matrix of 16 rows and `columns` (a multiple of 16) columns, transposed whole vectors at a time.
HWY_INLINE void transpose_16xn(const std::int8_t* HWY_RESTRICT in, std::size_t in_stride, std::size_t columns,
                               std::int8_t* HWY_RESTRICT out, std::size_t out_stride) {
  const hn::ScalableTag<std::int8_t> d;
  std::size_t c = 0;
  for (; c + hn::Lanes(d) <= columns; c += hn::Lanes(d))
    transpose_16_rows(d, in + c, in_stride, out + c * out_stride, out_stride);
  for (; c < columns; c += transpose_size)
    transpose_16_rows(hn::Full128<std::int8_t>(), in + c, in_stride, out + c * out_stride, out_stride);
}
#endif

inline void quantise_batch(const trellis_plan& plan, const float* HWY_RESTRICT received, std::size_t frames,
                           std::size_t symbols_per_frame, std::int8_t* HWY_RESTRICT rows,
                           std::int8_t* HWY_RESTRICT symbols) {
#if HWY_TARGET == HWY_SCALAR
  // One lane: the batch is a single frame and needs no transposition.
  (void)frames;
  (void)rows;
  quantise_row(plan, received, symbols_per_frame, symbols);
#else
  const std::size_t lanes = hn::Lanes(hn::ScalableTag<std::int8_t>());
  const std::size_t symbol_rows = round_up_16(symbols_per_frame);
  // A frame followed by enough of the next one is quantised in whole vectors, reading on into the
  // next frame (finite values too): the rows past a frame's values are never read by the
  // recursion, and a punctured plan's mask is 0 there. Copying a frame's last values apart instead
  // costs a stalled store-to-load forwarding per frame.
  const std::size_t end = frames * symbols_per_frame;
  for (std::size_t f = 0; f < frames; ++f) {
    const std::size_t count = f * symbols_per_frame + symbol_rows <= end ? symbol_rows : symbols_per_frame;
    quantise_row(plan, received + f * symbols_per_frame, count, rows + f * symbol_rows);
  }
  std::memset(rows + frames * symbol_rows, 0, (lanes - frames) * symbol_rows);
  for (std::size_t g = 0; g < lanes; g += transpose_size)
    transpose_16xn(rows + g * symbol_rows, symbol_rows, symbol_rows, symbols + g, lanes);
#endif
}

}  // namespace convsim::simd_kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif  // CONVSIM_DECODERS_VITERBI_SIMD_VITERBI_QUANTISE_INL_H_
