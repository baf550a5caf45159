#include "code/gauss_channel.h"

#include <gtest/gtest.h>

#include <Random123/philox.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <thread>
#include <vector>

#include "code/crc/crc.h"
#include "code/encoder.h"

namespace convsim {
namespace {

constexpr std::uint64_t test_seed = 0x5eed'1234'abcd'0042ULL;

std::vector<float> noise_of(const frame_address& address, std::size_t samples) {
  std::vector<std::uint8_t> bits;
  std::vector<float> noise(samples);
  generate_frame(address, bits, noise);
  return noise;
}

// Sample i of a frame recomputed in double from the documented layout and Random123's scalar
// Philox, with std::log, std::sin and std::cos; returns the sample and its Box-Muller radius.
std::array<double, 2> oracle_sample(const frame_address& address, std::size_t i) {
  const std::size_t group = i / 64;
  const std::size_t pair = (i % 64) / 32;
  const bool sine_member = (i % 32) >= 16;
  const std::size_t block = 16 * group + i % 16;
  const r123::Philox4x32 philox;
  const r123::Philox4x32::key_type key = {
      {static_cast<std::uint32_t>(address.seed), static_cast<std::uint32_t>(address.seed >> 32)}};
  const r123::Philox4x32::ctr_type counter = {{static_cast<std::uint32_t>(block), address.point,
                                               static_cast<std::uint32_t>(address.frame),
                                               static_cast<std::uint32_t>(address.frame >> 32)}};
  const auto words = philox(counter, key);
  const std::uint32_t wr = words[2 * pair];
  const std::uint32_t wa = words[2 * pair + 1];
  const double u = (static_cast<double>(wr >> 1) + 0.5) * 0x1p-31;
  const double r = std::sqrt(-2.0 * std::log(u));
  const double phi = static_cast<double>(wa & 0x1FFFFFFFU) * 0x1p-29 * std::numbers::pi / 4.0;
  double first = std::cos(phi);
  double second = std::sin(phi);
  if (wa & 0x80000000U) std::swap(first, second);
  if (wa & 0x40000000U) first = -first;
  if (wa & 0x20000000U) second = -second;
  return {r * (sine_member ? second : first), r};
}

TEST(GaussChannel, NoiseMatchesTheDocumentedPhiloxBoxMullerInDoublePrecision) {
  const frame_address address{test_seed, 3, 0x1'0000'0007ULL};
  const std::size_t samples = 64 * 200 + 37;
  const std::vector<float> noise = noise_of(address, samples);
  for (std::size_t i = 0; i < samples; ++i) {
    const auto [z, r] = oracle_sample(address, i);
    // Float rounding of u costs at most 6e-8 in ln u, hence about 6e-8 / r in the radius; the
    // polynomials and the other roundings stay within 1e-6 relative.
    const double tolerance = 1e-6 * (1.0 + std::abs(z)) + 6e-8 / r;
    ASSERT_NEAR(noise[i], z, tolerance) << "sample " << i;
  }
}

// Every instruction set against the scalar one: gauss_channel_targets_test.cpp.

TEST(GaussChannel, AFrameDependsOnlyOnItsAddress) {
  const frame_address address{test_seed, 2, 12345};
  std::vector<std::uint8_t> alone_bits(100);
  std::vector<float> alone_noise(212);
  generate_frame(address, alone_bits, alone_noise);

  // Other frames first, of other sizes, and the same frame on another thread.
  for (std::uint64_t f = 0; f < 50; ++f) noise_of({test_seed, 2, f}, 1 + f * 7);
  std::vector<std::uint8_t> again_bits(100);
  std::vector<float> again_noise(212);
  std::thread([&] { generate_frame(address, again_bits, again_noise); }).join();
  EXPECT_EQ(again_bits, alone_bits);
  EXPECT_EQ(again_noise, alone_noise);

  // A longer frame at the same address extends it; seed, point and frame each change it.
  const std::vector<float> longer = noise_of(address, 500);
  EXPECT_TRUE(std::equal(alone_noise.begin(), alone_noise.end(), longer.begin()));
  EXPECT_NE(noise_of({test_seed + 1, 2, 12345}, 212), alone_noise);
  EXPECT_NE(noise_of({test_seed, 3, 12345}, 212), alone_noise);
  EXPECT_NE(noise_of({test_seed, 2, 12345 + (1ULL << 32)}, 212), alone_noise);
}

TEST(GaussChannel, InformationBitsAreBalancedAndDifferBetweenFrames) {
  std::size_t ones = 0;
  std::size_t total = 0;
  std::vector<std::uint8_t> bits(1000);
  std::vector<float> noise;
  std::vector<std::uint8_t> previous;
  for (std::uint64_t f = 0; f < 1000; ++f) {
    generate_frame({test_seed, 0, f}, bits, noise);
    for (const std::uint8_t b : bits) {
      ASSERT_LE(b, 1);
      ones += b;
    }
    total += bits.size();
    EXPECT_NE(bits, previous);
    previous = bits;
  }
  // 10^6 fair bits: standard deviation 500 ones; six of them fail with probability 2e-9.
  EXPECT_NEAR(static_cast<double>(ones), total / 2.0, 3000.0);
}

TEST(GaussChannel, MomentsAndTailsAreThoseOfTheStandardNormal) {
  constexpr std::size_t frames = 1 << 9;
  constexpr std::size_t per_frame = 1 << 16;
  constexpr double count = static_cast<double>(frames * per_frame);  // 2^25 samples
  double sum = 0.0;
  double sum_squares = 0.0;
  double beyond_3 = 0.0;
  double beyond_4_5 = 0.0;
  float largest = 0.0f;
  for (std::size_t f = 0; f < frames; ++f) {
    for (const float z : noise_of({test_seed, 7, f}, per_frame)) {
      sum += z;
      sum_squares += static_cast<double>(z) * z;
      beyond_3 += std::abs(z) > 3.0f;
      beyond_4_5 += std::abs(z) > 4.5f;
      largest = std::max(largest, std::abs(z));
    }
  }
  // Every bound is six standard deviations of its estimate (a normal approximation puts the
  // chance that a correct generator fails one at 2e-9), except the largest sample: with
  // P(|z| > 5) = 5.7e-7, no sample beyond 5 among 2^25 has probability exp(-19) = 5e-9.
  const double mean = sum / count;
  const double variance = sum_squares / count - mean * mean;
  EXPECT_NEAR(mean, 0.0, 6.0 * std::sqrt(1.0 / count));
  EXPECT_NEAR(variance, 1.0, 6.0 * std::sqrt(2.0 / count));
  const double p3 = std::erfc(3.0 / std::numbers::sqrt2);
  const double p45 = std::erfc(4.5 / std::numbers::sqrt2);
  EXPECT_NEAR(beyond_3, count * p3, 6.0 * std::sqrt(count * p3));
  EXPECT_NEAR(beyond_4_5, count * p45, 6.0 * std::sqrt(count * p45));
  EXPECT_GT(largest, 5.0f);
}

TEST(GaussChannel, NoiselessTransmissionIsTheClassicEncoderInAntipodalForm) {
  const tap_matrix gen = {{{1, 1, 1, 1, 0, 0, 1}, {1, 0, 1, 1, 0, 1, 1}}};
  const convolutional_code code = convolutional_code::from_octal("171,133");
  for (std::uint64_t f = 0; f < 20; ++f) {
    std::vector<std::uint8_t> bits(info_bits_per_frame);
    std::vector<float> received(code_bits_per_frame);
    transmit_frame(code, {test_seed, 0, f}, 0.0f, bits, received);
    info_vector info;
    std::copy(bits.begin(), bits.end(), info.begin());
    code_vector coded;
    encode(coded, gen, info);
    for (int i = 0; i < code_bits_per_frame; ++i) ASSERT_EQ(received[i], coded[i] ? -1.0f : 1.0f) << i;
  }
}

// The whole transmitter against its parts: the frame's bits and noise from generate_frame, the CRC
// attached, the code bits from the code's own step-by-step encoder, then +-1 plus sigma times the
// noise, value for value. Codes of every rate, short and long registers, an inverted output, taps
// other than 0 and 1, each termination, and frames shorter and longer than one block of 64 steps.
TEST(GaussChannel, TransmittedValuesAreTheEncodedBitsPlusTheFramesNoise) {
  tap_matrix literal = {{{1, 1, 1, 1, 0, 0, 1}, {1, 0, 1, 1, 0, 1, 1}}};
  literal[1][3] = 2;
  const convolutional_code codes[] = {convolutional_code::from_octal("171,133"),
                                      convolutional_code::from_octal("5,7"),
                                      convolutional_code::from_octal("171,~133"),
                                      convolutional_code::from_taps(literal),
                                      convolutional_code::from_octal("557,663,711"),
                                      convolutional_code::from_octal("13,15,15,17"),
                                      convolutional_code::from_octal("21262405517,34217103047"),
                                      convolutional_code::from_octal("1777777777777777777777,1234567012345670123456")};
  const crc_code crc16 = crc_code::parse("CRC16");
  const float sigma = 0.625f;
  std::uint64_t frame = 0;
  for (const convolutional_code& code : codes)
    for (const termination term : {termination::zero_tail, termination::truncated, termination::tail_biting})
      for (const std::size_t k : {std::size_t{63}, std::size_t{64}, std::size_t{100}, std::size_t{225}})
        for (const bool with_crc : {false, true}) {
          const frame_address address{test_seed, 4, ++frame};
          const std::size_t values = frame_shape{code.n(), code.memory(), k, term}.values();
          std::vector<std::uint8_t> bits(k);
          std::vector<float> received(values);
          transmit_frame(code, address, sigma, bits, received, best_noise_kernels(), term, with_crc ? &crc16 : nullptr);

          std::vector<std::uint8_t> expected_bits(k);
          std::vector<float> noise(values);
          generate_frame(address, expected_bits, noise);
          if (with_crc) crc16.attach(expected_bits);
          ASSERT_EQ(bits, expected_bits);
          std::vector<std::uint8_t> coded(values);
          code.encode(expected_bits, coded, term);
          for (std::size_t i = 0; i < values; ++i)
            ASSERT_EQ(received[i], (coded[i] ? -1.0f : 1.0f) + sigma * noise[i])
                << code.description() << ", termination " << static_cast<int>(term) << ", k " << k << ", value " << i;
        }
}

TEST(GaussChannel, HardDecisionErrorRateAtFiveDecibelsIsQOfTwiceEsOverN0) {
  const convolutional_code code = convolutional_code::from_octal("171,133");
  const double rate = 100.0 / 212.0;
  const auto sigma = static_cast<float>(noise_sigma(5.0, rate));
  std::vector<std::uint8_t> bits(100);
  std::vector<float> received(212);
  std::vector<float> clean(212);
  double errors = 0.0;
  constexpr int frames = 5000;
  for (int f = 0; f < frames; ++f) {
    transmit_frame(code, {test_seed, 5, static_cast<std::uint64_t>(f)}, sigma, bits, received);
    transmit_frame(code, {test_seed, 5, static_cast<std::uint64_t>(f)}, 0.0f, bits, clean);
    for (std::size_t i = 0; i < received.size(); ++i) errors += (received[i] < 0.0f) != (clean[i] < 0.0f);
  }
  const double count = frames * 212.0;
  const double es_n0 = rate * std::pow(10.0, 0.5);
  const double p = 0.5 * std::erfc(std::sqrt(2.0 * es_n0) / std::numbers::sqrt2);
  // About 44,600 expected errors; six standard deviations (1.2 % of it) fail with probability 2e-9.
  EXPECT_NEAR(errors, count * p, 6.0 * std::sqrt(count * p * (1.0 - p)));
}

TEST(GaussChannel, NoiseSigmaFollowsTheRateAndEbN0) {
  EXPECT_NEAR(noise_sigma(0.0, 0.5), 1.0, 1e-15);
  EXPECT_NEAR(noise_sigma(10.0, 0.5), std::sqrt(0.1), 1e-15);
  EXPECT_NEAR(noise_sigma(5.0, 100.0 / 212.0), std::sqrt(212.0 / (200.0 * std::pow(10.0, 0.5))), 1e-15);
}

}  // namespace
}  // namespace convsim
