// Frames without a tail: the rate, the start state and what the transmitters send, against
// encoders written here as convolutions of the information bits with the generators.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "code/classic_frames.h"
#include "code/convolutional_code.h"
#include "code/gauss_channel.h"

namespace convsim {
namespace {

// Tap i of generator j taps the input i steps back (the octal number's top bit is i = 0).
std::vector<std::vector<int>> taps_of(const std::vector<unsigned>& generators, int k) {
  std::vector<std::vector<int>> taps;
  for (unsigned g : generators) {
    std::vector<int> row(static_cast<std::size_t>(k));
    for (int i = 0; i < k; ++i) row[static_cast<std::size_t>(i)] = static_cast<int>((g >> (k - 1 - i)) & 1U);
    taps.push_back(row);
  }
  return taps;
}

// Code bit j of step t: the modulo-2 sum of taps[j][i] u[t - i] over i, with u[t - i] read
// circularly (tail-biting) or as 0 before the frame (truncated).
std::vector<int> convolve(const std::vector<std::vector<int>>& taps, const std::vector<std::uint8_t>& u, bool circular) {
  const auto k = static_cast<long>(u.size());
  std::vector<int> bits;
  for (long t = 0; t < k; ++t)
    for (const std::vector<int>& row : taps) {
      int v = 0;
      for (long i = 0; i < static_cast<long>(row.size()); ++i) {
        const long at = t - i;
        if (at < 0 && !circular) continue;
        v ^= row[static_cast<std::size_t>(i)] & u[static_cast<std::size_t>((at + 4 * k) % k)];
      }
      bits.push_back(v);
    }
  return bits;
}

TEST(Termination, OnlyTheZeroTailCostsRate) {
  for (const termination t : {termination::zero_tail, termination::truncated, termination::tail_biting}) {
    const frame_shape shape{3, 6, 40, t};
    EXPECT_EQ(shape.steps(), t == termination::zero_tail ? 46U : 40U);
    EXPECT_EQ(shape.values(), 3 * shape.steps());
    EXPECT_DOUBLE_EQ(shape.rate(), t == termination::zero_tail ? 40.0 / 138.0 : 1.0 / 3.0);
    EXPECT_EQ(termination_named(termination_name(t)), t);
  }
  EXPECT_FALSE(termination_named("tailbiting"));
}

TEST(Termination, TailBitingStartsInTheStateOfTheLastBits) {
  const convolutional_code code = convolutional_code::from_octal("171,133");
  const std::vector<std::uint8_t> bits{1, 0, 0, 1, 1, 0, 1, 0, 1, 1};  // last six, newest first: 1 1 0 1 0 1
  EXPECT_EQ(code.start_state(bits, termination::tail_biting), 0b101011U);
  EXPECT_EQ(code.start_state(bits, termination::truncated), 0U);
  EXPECT_THROW(code.start_state(std::vector<std::uint8_t>(5, 1), termination::tail_biting), code_error);
  EXPECT_EQ(code.start_state(std::vector<std::uint8_t>(6, 1), termination::tail_biting), 63U);
}

// The noiseless frames of both transmitters are the antipodal convolutions, for codes of rate 1/2
// and 1/3, frames shorter than and equal to K - 1 included.
TEST(Termination, TransmittersSendTheConvolution) {
  struct code_case {
    std::string octal;
    std::vector<unsigned> generators;
    int k;
  };
  const std::vector<code_case> cases{{"171,133", {0171, 0133}, 7}, {"133,171,165", {0133, 0171, 0165}, 7},
                                     {"7,5", {07, 05}, 3}};
  for (const code_case& c : cases)
    for (const termination t : {termination::truncated, termination::tail_biting})
      for (const std::size_t info_bits : {std::size_t{2}, std::size_t{6}, std::size_t{37}}) {
        const convolutional_code code = convolutional_code::from_octal(c.octal);
        if (t == termination::tail_biting && info_bits < static_cast<std::size_t>(code.memory())) continue;
        const frame_shape shape{code.n(), code.memory(), info_bits, t};
        for (std::uint64_t f = 0; f < 4; ++f) {
          std::vector<std::uint8_t> info(info_bits), classic_info(info_bits);
          std::vector<float> received(shape.values()), classic(shape.values());
          transmit_frame(code, {11, 0, f}, 0.0f, info, received, t);
          // at 200 dB the classic channel's noise is below a float's rounding of +-1
          classic_transmit_frame(code, 200.0, static_cast<std::uint32_t>(f + 1), classic_info, classic, t);
          const std::vector<int> expected = convolve(taps_of(c.generators, c.k), info, t == termination::tail_biting);
          const std::vector<int> classic_expected =
              convolve(taps_of(c.generators, c.k), classic_info, t == termination::tail_biting);
          ASSERT_EQ(expected.size(), received.size());
          for (std::size_t i = 0; i < expected.size(); ++i) {
            ASSERT_EQ(received[i], expected[i] ? -1.0f : 1.0f) << c.octal << " value " << i;
            ASSERT_EQ(classic[i], classic_expected[i] ? -1.0f : 1.0f) << c.octal << " value " << i;
          }
        }
      }
}

}  // namespace
}  // namespace convsim
