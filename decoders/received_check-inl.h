// The received-value check of received_check.h for one Highway target. Included once per target by
// received_check.cpp (foreach_target) and by the per-target tests. The include guard toggles per
// target, as Highway's -inl.h headers do.
#if defined(CONVSIM_DECODERS_RECEIVED_CHECK_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef CONVSIM_DECODERS_RECEIVED_CHECK_INL_H_
#undef CONVSIM_DECODERS_RECEIVED_CHECK_INL_H_
#else
#define CONVSIM_DECODERS_RECEIVED_CHECK_INL_H_
#endif

#include <hwy/highway.h>

#include <bit>
#include <cmath>

#include "decoders/received_check.h"

HWY_BEFORE_NAMESPACE();
namespace convsim::HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

// A value's magnitude is its bits without the sign; as integers, the magnitudes of floats order as
// the floats do, and NaN's lie above every finite one. Four vectors are tested per branch; the
// vector that holds an outside value, and the values after the last whole vector, are scanned one
// by one.
inline std::size_t first_outside(const float* HWY_RESTRICT values, std::size_t count, float bound) {
  const hn::ScalableTag<float> df;
  const hn::RebindToSigned<decltype(df)> di;
  const std::size_t lanes = hn::Lanes(df);
  const auto magnitude = hn::Set(di, 0x7fffffff);
  const auto limit = hn::Set(di, std::bit_cast<std::int32_t>(bound));
  const auto outside = [&](std::size_t i) {
    return hn::Gt(hn::And(hn::BitCast(di, hn::LoadU(df, values + i)), magnitude), limit);
  };
  std::size_t i = 0;
  for (; i + 4 * lanes <= count; i += 4 * lanes) {
    const auto any = hn::Or(hn::Or(outside(i), outside(i + lanes)), hn::Or(outside(i + 2 * lanes), outside(i + 3 * lanes)));
    if (!hn::AllFalse(di, any)) break;
  }
  for (; i < count; ++i)
    if (!(std::abs(values[i]) <= bound)) return i;
  return count;
}

inline received_check_kernels received_check_table() { return {HWY_TARGET, &first_outside}; }

}  // namespace convsim::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif  // include guard
