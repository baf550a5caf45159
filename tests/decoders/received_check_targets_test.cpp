// The received-value check of every instruction set against the portable loop: this file is
// compiled once per Highway target and each pass tests its own target's kernel. Values cover NaN,
// the infinities, the bound itself and the floats either side of it, -0 and tiny values, at any
// place in arrays shorter than a vector and longer than the unrolled block.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "tests/decoders/received_check_targets_test.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>
#include <hwy/tests/hwy_gtest.h>
#include <rapidcheck.h>

#include <cmath>
#include <limits>
#include <vector>

#include "decoders/received_check-inl.h"

HWY_BEFORE_NAMESPACE();
namespace convsim::HWY_NAMESPACE {

void TestFindsTheFirstValueOutsideAsThePortableLoop() {
  const received_check_kernels kernels = received_check_table();
  ASSERT_EQ(kernels.target, HWY_TARGET);
  const float bound = 1e10f;
  // Hand-worked: the bound is inside, the next float above it outside, NaN outside wherever it is.
  const std::vector<float> edge{0.0f, -bound, bound, std::nextafter(bound, 2e10f), 1.0f};
  EXPECT_EQ(kernels.first_outside(edge.data(), edge.size(), bound), 3U);
  const bool passed = rc::check("the first value outside equals the portable loop's", [&] {
    const std::size_t count = *rc::gen::inRange<std::size_t>(0, 300);
    const std::vector<float> special{std::numeric_limits<float>::quiet_NaN(),
                                     -std::numeric_limits<float>::quiet_NaN(),
                                     std::numeric_limits<float>::infinity(),
                                     -std::numeric_limits<float>::infinity(),
                                     bound,
                                     -bound,
                                     std::nextafter(bound, 2e10f),
                                     -std::nextafter(bound, 2e10f),
                                     std::numeric_limits<float>::max(),
                                     -0.0f,
                                     1e-45f};
    std::vector<float> values(count);
    for (float& y : values) y = static_cast<float>(*rc::gen::inRange(-1000, 1000)) / 100.0f;
    // A few special values at random places, often none.
    const int specials = *rc::gen::inRange(0, 3);
    for (int s = 0; s < specials && count > 0; ++s)
      values[*rc::gen::inRange<std::size_t>(0, count)] = *rc::gen::elementOf(special);
    RC_ASSERT(kernels.first_outside(values.data(), count, bound) == first_outside_portable(values.data(), count, bound));
  });
  EXPECT_TRUE(passed) << hwy::TargetName(HWY_TARGET);
}

}  // namespace convsim::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace convsim {

HWY_BEFORE_TEST(ReceivedCheckTargets);
HWY_EXPORT_AND_TEST_P(ReceivedCheckTargets, TestFindsTheFirstValueOutsideAsThePortableLoop);

}  // namespace convsim
#endif  // HWY_ONCE
