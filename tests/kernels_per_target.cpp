// Compiled once per SIMD target by Highway's foreach_target, like the kernels themselves (without
// floating-point contraction): each pass builds the tables of its own target.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "tests/kernels_per_target.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include "code/gauss_channel-inl.h"
#include "decoders/soft_output/forward_backward_kernels-inl.h"
#include "decoders/viterbi/acs_kernel-inl.h"
#include "decoders/viterbi/simd_viterbi_kernels-inl.h"
#include "tests/kernels_per_target.h"

HWY_BEFORE_NAMESPACE();
namespace convsim::HWY_NAMESPACE {

void append_target_kernels(std::vector<testing::target_kernels>* out) {
  out->push_back({HWY_TARGET, acs_kernel_table(), simd_kernels::HWY_NAMESPACE::kernel_table(), noise_kernel_table(),
                  fb_kernels::HWY_NAMESPACE::kernel_table()});
}

}  // namespace convsim::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace convsim::testing {

HWY_EXPORT(append_target_kernels);

// Highway's own per-target test hook picks each target's pass in turn, as its parametrised tests
// do; the tables it returns are plain function pointers, usable after the hook is reset.
std::vector<target_kernels> kernels_of_every_target() {
  std::vector<target_kernels> tables;
  for (const std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    HWY_DYNAMIC_DISPATCH(append_target_kernels)(&tables);
  }
  hwy::SetSupportedTargetsForTest(0);
  return tables;
}

}  // namespace convsim::testing
#endif  // HWY_ONCE
