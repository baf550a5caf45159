// Compiled once per SIMD target by Highway's foreach_target (without floating-point contraction),
// exporting the table of forward_backward_kernels-inl.h.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "decoders/soft_output/forward_backward_kernels.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include "decoders/soft_output/forward_backward_kernels-inl.h"

#if HWY_ONCE
namespace convsim::fb_kernels {

HWY_EXPORT(kernel_table);

kernel_set best_kernels() { return HWY_DYNAMIC_DISPATCH(kernel_table)(); }

}  // namespace convsim::fb_kernels
#endif  // HWY_ONCE
