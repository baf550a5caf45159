// Compiled once per SIMD target by Highway's foreach_target, exporting the table of
// received_check-inl.h.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "decoders/received_check.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include "decoders/received_check-inl.h"

#if HWY_ONCE
#include <cmath>

namespace convsim {

std::size_t first_outside_portable(const float* values, std::size_t count, float bound) {
  for (std::size_t i = 0; i < count; ++i)
    if (!(std::abs(values[i]) <= bound)) return i;
  return count;
}

HWY_EXPORT(received_check_table);

received_check_kernels best_received_check_kernels() { return HWY_DYNAMIC_DISPATCH(received_check_table)(); }

}  // namespace convsim
#endif  // HWY_ONCE
