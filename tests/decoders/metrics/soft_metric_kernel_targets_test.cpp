// The soft-metric kernel of every instruction set against the portable loop, integer for integer
// (and float for float, bit for bit):
// this file is compiled once per Highway target and each pass tests its own target's kernel
// (Highway's per-target tests: one test per target the processor runs). Values cover both signs,
// 0 and -0, the table's ends and beyond, frames shorter than a vector and not a multiple of one,
// and the floor on the metric; the rate-1/2 step entries from random bit metrics, any number of
// steps; the discrete channels' level metrics, values on and beyond the levels' edges, infinities
// and NaN.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "tests/decoders/metrics/soft_metric_kernel_targets_test.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>
#include <hwy/tests/hwy_gtest.h>
#include <rapidcheck.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

#include "decoders/metrics/soft_metric_kernel-inl.h"

HWY_BEFORE_NAMESPACE();
namespace convsim::HWY_NAMESPACE {

// Both bits' metrics of `batch` (its outputs pointed here) by `run`, as bit patterns: floats
// compare bit for bit, -0 apart from +0.
template <typename Batch, typename Run>
std::array<std::vector<std::uint32_t>, 2> outputs_of(Batch batch, const Run& run) {
  using metric = std::remove_pointer_t<decltype(batch.bit0)>;
  std::vector<metric> bit0(batch.count), bit1(batch.count);
  batch.bit0 = bit0.data();
  batch.bit1 = bit1.data();
  run(batch);
  const auto patterns = [](const std::vector<metric>& v) {
    std::vector<std::uint32_t> b(v.size());
    std::transform(v.begin(), v.end(), b.begin(), [](metric x) { return std::bit_cast<std::uint32_t>(x); });
    return b;
  };
  return {patterns(bit0), patterns(bit1)};
}

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

void TestEqualsThePortableLoop() {
  const soft_metric_kernels kernels = soft_metric_kernel_table();
  ASSERT_EQ(kernels.target, HWY_TARGET);
  std::vector<float> table(soft_log_entries);
  for (std::size_t i = 0; i < table.size(); ++i)
    table[i] = static_cast<float>(std::log2(1.0 + std::exp2(-static_cast<double>(i) / soft_log_resolution)));
  const bool passed = rc::check("every value's metrics equal the portable loop's", [&] {
    const std::size_t count = *rc::gen::inRange<std::size_t>(0, 100);
    const std::vector<float> special{0.0f, -0.0f, 1.0f, -1.0f, 1e-30f, 3e38f, -3e38f, 0.49999997f};
    std::vector<float> received(count);
    for (float& y : received)
      y = *rc::gen::oneOf(rc::gen::elementOf(special),
                          rc::gen::map(rc::gen::inRange(-400000, 400000), [](int v) { return v / 65536.0f; }));
    // Es/N0 from -10 to 20 dB; the bias anywhere from 0 to 1; a floor that binds or not.
    const auto scale = static_cast<float>(4.0 * std::pow(10.0, *rc::gen::inRange(-100, 200) / 100.0) / std::log(2.0));
    const auto top = static_cast<float>(1.0 - *rc::gen::inRange(0, 1000) / 1000.0);
    const float lowest = *rc::gen::element(-262144.0f, -5000.0f);
    const soft_metric_batch integers{received.data(), count,  table.data(), scale,  top,
                                     1024.0f,         lowest, nullptr,      nullptr};
    RC_ASSERT(outputs_of(integers, kernels.metrics) == outputs_of(integers, soft_metrics_portable));
    // The float metrics of the same values.
    const soft_float_metric_batch floats{received.data(), count, table.data(), scale, top, -256.0f, nullptr, nullptr};
    RC_ASSERT(outputs_of(floats, kernels.float_metrics) == outputs_of(floats, soft_float_metrics_portable));
  });
  EXPECT_TRUE(passed) << hwy::TargetName(HWY_TARGET);
  const bool entries_passed = rc::check("every step's entries equal the portable loop's", [&] {
    const std::size_t steps = *rc::gen::inRange<std::size_t>(0, 70);
    const auto metrics = [&] {
      return *rc::gen::container<std::vector<std::int32_t>>(2 * steps, rc::gen::inRange(-(1 << 24), 1 << 24));
    };
    const std::vector<std::int32_t> bit0 = metrics(), bit1 = metrics();
    std::vector<std::int32_t> expected(4 * steps), got(4 * steps);
    step_entries_portable(bit0.data(), bit1.data(), steps, expected.data());
    kernels.step_entries(bit0.data(), bit1.data(), steps, got.data());
    RC_ASSERT(got == expected);
  });
  EXPECT_TRUE(entries_passed) << hwy::TargetName(HWY_TARGET);
  const bool levels_passed = rc::check("every value's level metrics equal the portable loop's", [&] {
    const int levels = *rc::gen::element(2, 4, 8, 16);
    const double es_n0 = std::pow(10.0, *rc::gen::inRange(-100, 200) / 100.0);
    const receiver_channel channel =
        levels == 2 ? receiver_channel::hard(es_n0) : receiver_channel::quantized(levels, es_n0);
    const std::size_t count = *rc::gen::inRange<std::size_t>(0, 100);
    // The levels' edges exactly, beyond them, both zeros, the infinities and NaN.
    std::vector<float> special{0.0f, -0.0f, inf, -inf, nan};
    for (int j = -1; j <= levels + 1; ++j) special.push_back(static_cast<float>((j - levels / 2) * channel.step()));
    std::vector<float> received(count);
    for (float& y : received)
      y = *rc::gen::oneOf(rc::gen::elementOf(special),
                          rc::gen::map(rc::gen::inRange(-400000, 400000), [](int v) { return v / 65536.0f; }));
    const std::vector<std::int32_t> metrics = *rc::gen::container<std::vector<std::int32_t>>(
        2 * receiver_channel::max_levels, rc::gen::arbitrary<std::int32_t>());
    const level_metric_batch batch{received.data(), count, &channel, metrics.data(), nullptr, nullptr};
    const auto expected = outputs_of(batch, level_metrics_portable);
    RC_ASSERT(outputs_of(batch, kernels.level_metrics) == expected);
    // And the portable loop is the channel's own rule.
    for (std::size_t i = 0; i < count; ++i) {
      const std::int32_t wanted = metrics[2 * static_cast<std::size_t>(channel.level(received[i])) + 1];
      RC_ASSERT(expected[1][i] == std::bit_cast<std::uint32_t>(wanted));
    }
  });
  EXPECT_TRUE(levels_passed) << hwy::TargetName(HWY_TARGET);
}

}  // namespace convsim::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace convsim {

HWY_BEFORE_TEST(SoftMetricKernelTargets);
HWY_EXPORT_AND_TEST_P(SoftMetricKernelTargets, TestEqualsThePortableLoop);

}  // namespace convsim
#endif  // HWY_ONCE
