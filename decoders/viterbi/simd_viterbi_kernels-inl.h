// The kernels of the quantised Viterbi decoder for one Highway target, gathered into the table
// of simd_viterbi_kernels.h: quantisation and transposition, the inter-frame recursion and
// traceback, the single-frame recursion. Included once per target by simd_viterbi_kernels.cpp
// (foreach_target) and by the per-target tests; compile without floating-point contraction.
#if defined(CONVSIM_DECODERS_VITERBI_SIMD_VITERBI_KERNELS_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef CONVSIM_DECODERS_VITERBI_SIMD_VITERBI_KERNELS_INL_H_
#undef CONVSIM_DECODERS_VITERBI_SIMD_VITERBI_KERNELS_INL_H_
#else
#define CONVSIM_DECODERS_VITERBI_SIMD_VITERBI_KERNELS_INL_H_
#endif

#include <hwy/highway.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "decoders/viterbi/simd_viterbi_inter_frame-inl.h"
#include "decoders/viterbi/simd_viterbi_kernels.h"
#include "decoders/viterbi/simd_viterbi_quantise-inl.h"
#include "decoders/viterbi/simd_viterbi_single_frame-inl.h"
#include "decoders/viterbi/simd_viterbi_traceback-inl.h"

HWY_BEFORE_NAMESPACE();
namespace convsim::simd_kernels::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// A traced-back batch's bits[step][lane] to decoded[frame][info_bits] for its first `frames`
// lanes, through scratch (round_up_16(info_bits) * lanes bytes).
inline void frames_of(const std::uint8_t* HWY_RESTRICT bits, std::size_t frames, std::size_t info_bits,
                      std::uint8_t* HWY_RESTRICT scratch, std::uint8_t* HWY_RESTRICT decoded) {
#if HWY_TARGET == HWY_SCALAR
  (void)frames;
  (void)scratch;
  std::copy_n(bits, info_bits, decoded);
#else
  const std::size_t lanes = hn::Lanes(hn::ScalableTag<std::uint8_t>());
  const std::size_t bit_rows = round_up_16(info_bits);
  const auto* const in = reinterpret_cast<const std::int8_t*>(bits);
  auto* const out = reinterpret_cast<std::int8_t*>(scratch);
  for (std::size_t c = 0; c < bit_rows; c += transpose_size)
    transpose_16xn(in + c * lanes, lanes, lanes, out + c, bit_rows);
  for (std::size_t f = 0; f < frames; ++f) std::copy_n(scratch + f * bit_rows, info_bits, decoded + f * info_bits);
#endif
}

// This target's table.
inline kernel_set kernel_table() {
  const hn::ScalableTag<std::uint8_t> d;
  return {HWY_TARGET, hn::Lanes(d),    &quantise_batch, &acs_batch, &traceback_batch,
          &frames_of, &quantise_frame, &vector_lanes,   &in_place,  &acs_frame};
}

}  // namespace convsim::simd_kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif  // CONVSIM_DECODERS_VITERBI_SIMD_VITERBI_KERNELS_INL_H_
