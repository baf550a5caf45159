// The noise kernel of every instruction set against the scalar target's, bit for bit: this file is
// compiled once per Highway target and each pass tests its own target's kernel (Highway's
// per-target tests: one test per target the processor runs).
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "tests/code/gauss_channel_targets_test.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>
#include <hwy/tests/hwy_gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "code/convolutional_code.h"
#include "code/gauss_channel-inl.h"

namespace convsim {
noise_kernels scalar_noise_kernels();  // the portable version, defined below
}  // namespace convsim

HWY_BEFORE_NAMESPACE();
namespace convsim::HWY_NAMESPACE {

// Frame lengths that are not multiples of any vector or group: the chunked last group matters.
void TestEveryFrameEqualsTheScalarTargets() {
  const noise_kernels kernels = noise_kernel_table();
  const noise_kernels scalar = scalar_noise_kernels();
  ASSERT_EQ(kernels.target, HWY_TARGET);
  constexpr std::uint64_t seed = 0x5eed'1234'abcd'0042ULL;
  for (const std::size_t samples :
       {std::size_t{1}, std::size_t{37}, std::size_t{212}, std::size_t{1000}, std::size_t{64 * 16 * 3 + 5}})
    for (const std::uint64_t frame : {std::uint64_t{0}, std::uint64_t{99}, std::uint64_t{0x1'0000'0007}}) {
      const frame_address address{seed, 1, frame};
      const std::size_t bit_count = 1 + samples % 300;
      // One vector and more past each end, which neither writer may touch.
      constexpr std::size_t guard = 80;
      std::vector<std::uint8_t> bits(bit_count + guard, 0xAA), expected_bits(bit_count);
      std::vector<float> noise(samples + guard, -99.0f), expected_noise(samples);
      generate_frame(address, std::span(bits).first(bit_count), std::span(noise).first(samples), kernels);
      generate_frame(address, expected_bits, expected_noise, scalar);
      EXPECT_EQ(std::vector<std::uint8_t>(bits.begin(), bits.begin() + bit_count), expected_bits)
          << samples << " samples";
      EXPECT_EQ(std::vector<float>(noise.begin(), noise.begin() + samples), expected_noise) << samples << " samples";
      EXPECT_EQ(std::count(bits.begin() + bit_count, bits.end(), 0xAA), guard) << bit_count << " bits";
      EXPECT_EQ(std::count(noise.begin() + samples, noise.end(), -99.0f), guard) << samples << " samples";
    }
  // The whole transmitter, with a rate-1/3 code: 3 (41 + 8) values.
  const convolutional_code code = convolutional_code::from_octal("557,663,711");
  std::vector<std::uint8_t> bits(41), expected_bits(41);
  std::vector<float> received(147), expected_received(147);
  transmit_frame(code, {seed, 2, 5}, 0.75f, bits, received, kernels);
  transmit_frame(code, {seed, 2, 5}, 0.75f, expected_bits, expected_received, scalar);
  EXPECT_EQ(bits, expected_bits);
  EXPECT_EQ(received, expected_received);
}

}  // namespace convsim::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace convsim {

noise_kernels scalar_noise_kernels() {
#if HWY_TARGETS & HWY_SCALAR
  return N_SCALAR::noise_kernel_table();
#else
  return N_EMU128::noise_kernel_table();
#endif
}

HWY_BEFORE_TEST(GaussChannelTargets);
HWY_EXPORT_AND_TEST_P(GaussChannelTargets, TestEveryFrameEqualsTheScalarTargets);

}  // namespace convsim
#endif  // HWY_ONCE
