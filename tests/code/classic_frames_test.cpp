#include "code/classic_frames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "code/channel.h"

namespace convsim {
namespace {

const tap_matrix classic_taps{{{1, 1, 1, 1, 0, 0, 1}, {1, 0, 1, 1, 0, 1, 1}}};

// For the classic frame at 5 dB the generalised channel is the classic one, value for value.
TEST(ClassicFrames, ClassicFrameAtFiveDecibelsIsGetWord) {
  const convolutional_code code = convolutional_code::from_octal("171,133");
  std::FILE* sink = std::fopen("/dev/null", "w");
  ASSERT_NE(sink, nullptr);
  for (std::uint32_t seed = 1; seed <= 200; ++seed) {
    info_vector info{};
    code_vector coded{};
    received_vector expected{};
    platform_random rng(seed);
    get_word(coded, expected, classic_taps, info, rng, sink);

    std::vector<std::uint8_t> bits(info_bits_per_frame);
    std::vector<float> received(code_bits_per_frame);
    classic_transmit_frame(code, 5.0, seed, bits, received);
    for (int i = 0; i < info_bits_per_frame; ++i) ASSERT_EQ(bits[i], info[i]) << seed << " bit " << i;
    for (int i = 0; i < code_bits_per_frame; ++i) ASSERT_EQ(received[i], expected[i]) << seed << " value " << i;
  }
  std::fclose(sink);
}

// An odd number of values (rate 1/3, odd step count) and another Eb/N0: the values are the sent
// symbols plus noise of the stated variance (a loose check over many frames; with 30000 samples the
// sample variance is within 5% of the true one except with probability far below 1e-9).
TEST(ClassicFrames, OddFramesAndOtherPointsCarryTheStatedNoise) {
  const convolutional_code code = convolutional_code::from_octal("7,7,5");
  std::vector<std::uint8_t> bits(9);
  std::vector<float> received(3 * (9 + 2));  // 33 values
  double sum_squares = 0.0;
  std::size_t samples = 0;
  for (std::uint32_t seed = 1; seed <= 1000; ++seed) {
    classic_transmit_frame(code, 2.0, seed, bits, received);
    std::uint64_t state = 0;
    for (std::size_t t = 0; t < bits.size() + 2; ++t) {
      const int input = t < bits.size() ? bits[t] : 0;
      const unsigned output = code.branch_output(state, input);
      for (std::size_t j = 0; j < 3; ++j) {
        const double noise = received[3 * t + j] - ((output >> j) & 1U ? -1.0 : 1.0);
        sum_squares += noise * noise;
        ++samples;
      }
      state = code.next_state(state, input);
    }
  }
  const double rate = 9.0 / 33.0;
  const double variance = 1.0 / (2.0 * rate * std::pow(10.0, 0.2));
  EXPECT_NEAR(sum_squares / static_cast<double>(samples) / variance, 1.0, 0.05);
  EXPECT_THROW(classic_transmit_frame(code, 2.0, 1, bits, std::span<float>(received).first(32)), std::invalid_argument);
}

}  // namespace
}  // namespace convsim
