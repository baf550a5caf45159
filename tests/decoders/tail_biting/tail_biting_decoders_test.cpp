// The tail-biting decoders against brute-force maximum likelihood over every message of a small
// code, and WAVA against the exact decoder on LTE's code.
#include "decoders/tail_biting/tail_biting_decoders.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "code/gauss_channel.h"
#include "decoders/decoder_factory.h"

namespace convsim {
namespace {

const std::atomic<bool> no_stop{false};

// The correlation of the tail-biting codeword of `message` with `received`, the codeword built
// by its own encoder loop: the register starts holding the message's last K - 1 bits.
double correlation(const convolutional_code& code, std::uint32_t message, std::size_t k,
                   std::span<const float> received) {
  const auto bit = [&](std::size_t i) { return static_cast<int>((message >> i) & 1U); };
  std::uint64_t state = 0;
  for (std::size_t i = k - static_cast<std::size_t>(code.memory()); i < k; ++i) state = code.next_state(state, bit(i));
  double sum = 0.0;
  const auto n = static_cast<std::size_t>(code.n());
  for (std::size_t t = 0; t < k; ++t) {
    const unsigned out = code.branch_output(state, bit(t));
    for (std::size_t j = 0; j < n; ++j) sum += (out >> j) & 1U ? -received[n * t + j] : received[n * t + j];
    state = code.next_state(state, bit(t));
  }
  return sum;
}

std::uint32_t message_of(std::span<const std::uint8_t> bits) {
  std::uint32_t m = 0;
  for (std::size_t i = 0; i < bits.size(); ++i) m |= static_cast<std::uint32_t>(bits[i]) << i;
  return m;
}

// tb-ml returns the message of the greatest correlation among all 2^k on every frame; WAVA never
// a better one, and the same one whenever it stops on a tail-biting best survivor. Noisy frames at
// 1 dB make many errors, where the decoders' choices matter.
TEST(TailBitingDecoders, ExactDecoderIsBruteForceMaximumLikelihood) {
  struct small_case {
    const char* code;
    std::size_t k;
  };
  for (const small_case c : {small_case{"7,5", 10}, small_case{"17,15", 12}, small_case{"13,15,17", 14}}) {
    const convolutional_code code = convolutional_code::from_octal(c.code);
    tail_biting_ml_decoder exact(code, c.k);
    wava_decoder wava(code, c.k, wava_decoder::default_iterations);
    const frame_shape shape = exact.shape();
    const float sigma = static_cast<float>(noise_sigma(1.0, shape.rate()));
    int ml_errors = 0;
    for (std::uint64_t f = 0; f < 60; ++f) {
      std::vector<std::uint8_t> info(c.k), ml(c.k), wava_bits(c.k);
      std::vector<float> received(shape.values());
      transmit_frame(code, {21, 0, f}, sigma, info, received, termination::tail_biting);
      std::uint32_t best = 0;
      double best_metric = correlation(code, 0, c.k, received);
      for (std::uint32_t m = 1; m < (1U << c.k); ++m)
        if (const double metric = correlation(code, m, c.k, received); metric > best_metric) {
          best = m;
          best_metric = metric;
        }
      decode_outcome outcome;
      ASSERT_EQ(exact.decode(received, ml, {&outcome, 1}, no_stop), 1U);
      ASSERT_EQ(message_of(ml), best) << c.code << " frame " << f;
      EXPECT_EQ(outcome.computations, std::int64_t{1} << code.memory());
      ml_errors += message_of(info) != best ? 1 : 0;
      ASSERT_EQ(wava.decode(received, wava_bits, {&outcome, 1}, no_stop), 1U);
      EXPECT_LE(correlation(code, message_of(wava_bits), c.k, received), best_metric + 1e-9);
      EXPECT_GE(outcome.computations, 1);
      EXPECT_LE(outcome.computations, wava_decoder::default_iterations);
    }
    EXPECT_GT(ml_errors, 3) << c.code << ": the frames should test the choice among wrong codewords";
  }
}

// On LTE's code with 40 information bits, WAVA (4 passes) errs on few frames the exact decoder
// gets right: about 0.25 % of them at 1 dB and 0.1 % at 2 dB in a run of 3000 frames a point, none
// seen above. With 400 frames a point the count of such frames over 1 to 4 dB has a mean near 1.5;
// the test allows 10, which a correct WAVA exceeds with probability below 1e-4 even at a mean of 2
// (Poisson tail), while a single pass of the Viterbi algorithm (no wrap-around: FER 0.26 against
// the exact decoder's 0.08 at 1 dB) fails it by far.
TEST(TailBitingDecoders, WavaComesCloseToTheExactDecoderOnLte) {
  decoder_setting setting{{convolutional_code::from_octal("133,171,165"), 40}, 1.0};
  setting.termination = termination::tail_biting;
  const frame_shape shape = setting.shape();
  int wava_only = 0;
  int exact_errors = 0;
  for (const double ebn0 : {1.0, 2.0, 3.0, 4.0}) {
    setting.ebn0_db = ebn0;
    const auto wava = make_decoder(decoder_named("wava"), setting);
    const auto exact = make_decoder(decoder_named("tb-ml"), setting);
    const std::size_t frames = 400;
    std::vector<std::uint8_t> info(frames * 40), by_wava(frames * 40), by_exact(frames * 40);
    std::vector<float> received(frames * shape.values());
    const auto sigma = static_cast<float>(noise_sigma(ebn0, shape.rate()));
    for (std::size_t f = 0; f < frames; ++f)
      transmit_frame(setting.code, {77, static_cast<std::uint32_t>(ebn0), f}, sigma, {info.data() + f * 40, 40},
                     {received.data() + f * shape.values(), shape.values()}, termination::tail_biting);
    std::vector<decode_outcome> outcomes(frames);
    ASSERT_EQ(wava->decode(received, by_wava, outcomes, no_stop), frames);
    ASSERT_EQ(exact->decode(received, by_exact, outcomes, no_stop), frames);
    for (std::size_t f = 0; f < frames; ++f) {
      const auto frame = [&](const std::vector<std::uint8_t>& bits) {
        return std::vector<std::uint8_t>(bits.begin() + static_cast<long>(f * 40),
                                         bits.begin() + static_cast<long>((f + 1) * 40));
      };
      const bool exact_right = frame(by_exact) == frame(info);
      exact_errors += exact_right ? 0 : 1;
      wava_only += exact_right && frame(by_wava) != frame(info) ? 1 : 0;
    }
  }
  EXPECT_LE(wava_only, 10);
  EXPECT_GT(exact_errors, 20) << "the frames at 1 dB should hold errors";
}

TEST(TailBitingDecoders, RefuseWhatTheyCannotDecode) {
  const convolutional_code lte = convolutional_code::from_octal("133,171,165");
  EXPECT_THROW(wava_decoder(lte, 5, 4), code_error);
  EXPECT_THROW(wava_decoder(lte, 40, 0), std::invalid_argument);
  EXPECT_THROW(tail_biting_ml_decoder(convolutional_code::from_octal("2335,3661"), 40), code_error);
  decoder_setting setting{{lte, 40}, 3.0};
  setting.termination = termination::tail_biting;
  setting.wava_iterations = 101;
  EXPECT_TRUE(unsupported_decoder(decoder_named("wava"), setting));
  setting.wava_iterations = 1;
  EXPECT_FALSE(unsupported_decoder(decoder_named("wava"), setting));
}

}  // namespace
}  // namespace convsim
