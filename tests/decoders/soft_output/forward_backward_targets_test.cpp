// The inter-frame BCJR kernels of every instruction set this processor runs against the decoder's
// scalar reference, frame by frame: max-log-MAP bit for bit, log-MAP within float rounding, on
// noisy frames at several Eb/N0, punctured frames and partial batches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "code/gauss_channel.h"
#include "decoders/decoder_factory.h"
#include "decoders/soft_output/forward_backward.h"
#include "simd/simd_target.h"
#include "tests/kernels_per_target.h"

namespace convsim {
namespace {

struct decoded {
  std::vector<std::uint8_t> bits;
  std::vector<float> llrs;
};

decoded decode_all(frame_decoder& decoder, std::span<const float> received) {
  const std::size_t count = received.size() / decoder.shape().values();
  decoded d{std::vector<std::uint8_t>(count * decoder.shape().info_bits),
            std::vector<float>(count * decoder.shape().info_bits)};
  std::vector<decode_outcome> outcomes(count);
  const stop_request never{false};
  EXPECT_EQ(decoder.decode(received, d.bits, outcomes, never, d.llrs), count);
  return d;
}

struct kernel_case {
  const char* generators;
  std::size_t info_bits;
  const char* puncture;  // empty: not punctured
  termination term = termination::zero_tail;
};

// Rate 1/2 at K = 3, 7 and 9 (the largest trellis with a kernel), rate 1/3, punctured frames of 2/3
// and 3/4 whose unsent positions hold loud values of random sign; 62,57 and 13,15,16 have
// generators that skip the oldest input, which rules out the symmetric butterflies of the others;
// truncated frames, whose beta starts in every state.
constexpr kernel_case kernel_cases[] = {{"7,5", 12, ""},
                                        {"171,133", 200, ""},
                                        {"561,753", 60, ""},
                                        {"13,15,17", 50, ""},
                                        {"171,133", 120, "11,10"},
                                        {"171,133", 90, "110,101"},
                                        {"62,57", 100, ""},
                                        {"13,15,16", 40, ""},
                                        {"171,133", 70, "", termination::truncated},
                                        {"13,15,16", 30, "110,101,100", termination::truncated}};

// 37 frames: two full batches and a partial one of 16 lanes, nine and one of 4, 37 of 1.
constexpr std::size_t frame_count = 37;

// Frames of `c` sent at `ebn0_db`, with the Es/N0 the decoders are built for.
struct noisy_frames {
  std::vector<float> received;
  double es_n0;
};

noisy_frames transmit(const kernel_case& c, const puncture_pattern& puncture, double ebn0_db) {
  decoder_settings settings{convolutional_code::from_octal(c.generators)};
  settings.info_bits = c.info_bits;
  settings.puncture = puncture;
  settings.termination = c.term;
  const decoder_setting setting = at_ebn0(settings, ebn0_db);
  const frame_shape shape = setting.shape();
  const std::vector<std::uint8_t> sent = sent_mask(puncture, shape.n, shape.steps());
  noisy_frames out{std::vector<float>(frame_count * shape.values()), setting.receiver().es_n0()};
  std::vector<std::uint8_t> info(shape.info_bits);
  std::mt19937_64 random(0xbc1e);
  for (std::size_t f = 0; f < frame_count; ++f) {
    const std::span<float> frame(out.received.data() + f * shape.values(), shape.values());
    transmit_frame(setting.code, {0xfb, static_cast<std::uint32_t>(ebn0_db + 10), f},
                   static_cast<float>(noise_sigma(ebn0_db, shape.rate())), info, frame, c.term);
    for (std::size_t i = 0; i < frame.size(); ++i)
      if (!sent.empty() && !sent[i]) frame[i] = (random() & 1U) ? 100.0f : -100.0f;
  }
  return out;
}

// Log-MAP: the kernels compute in double, the reference in float, whose rounding of the metrics
// makes the cases here differ by at most 1.95e-6 (1 + |L|).
constexpr float exact_tolerance = 2e-5f;

TEST(forward_backward_kernels, every_target_gives_the_scalar_reference_llrs) {
  const std::vector<testing::target_kernels> targets = testing::kernels_of_every_target();
  ASSERT_FALSE(targets.empty());
  for (const kernel_case& c : kernel_cases) {
    const convolutional_code code = convolutional_code::from_octal(c.generators);
    const puncture_pattern puncture = *c.puncture ? puncture_pattern::parse(c.puncture) : puncture_pattern{};
    for (const double ebn0 : {-1.0, 1.5, 4.0, 8.0}) {
      const noisy_frames frames = transmit(c, puncture, ebn0);
      for (const max_star combine : {max_star::max_log, max_star::exact}) {
        forward_backward_decoder reference(code, c.info_bits, frames.es_n0, combine, std::nullopt, c.term, puncture);
        ASSERT_EQ(reference.batch_frames(), 1U);
        const decoded expected = decode_all(reference, frames.received);
        for (const testing::target_kernels& target : targets) {
          forward_backward_decoder decoder(code, c.info_bits, frames.es_n0, combine, target.forward_backward, c.term,
                                           puncture);
          ASSERT_EQ(decoder.batch_frames(), target.forward_backward.lanes);
          const decoded got = decode_all(decoder, frames.received);
          const std::string where = std::string(c.generators) + " " + c.puncture + " " +
                                    std::string(termination_name(c.term)) + " at " + std::to_string(ebn0) + " dB, " +
                                    simd_target_name(target.target) +
                                    (combine == max_star::exact ? ", log-MAP" : ", max-log-MAP");
          if (combine == max_star::max_log) {
            ASSERT_EQ(got.llrs, expected.llrs) << where;
            ASSERT_EQ(got.bits, expected.bits) << where;
            continue;
          }
          for (std::size_t i = 0; i < expected.llrs.size(); ++i) {
            const float bound = exact_tolerance * (1.0f + std::abs(expected.llrs[i]));
            ASSERT_NEAR(got.llrs[i], expected.llrs[i], bound) << where << ", bit " << i;
            if (std::abs(expected.llrs[i]) > bound) {
              ASSERT_EQ(got.bits[i], expected.bits[i]) << where << ", bit " << i;
            }
          }
        }
      }
    }
  }
}

// log-MAP's kernels leave to the reference the frames whose numbers would leave double's range:
// values at the edge of what a decoder takes (1e10 in magnitude, a few of the wrong sign), and
// values of high Eb/N0 whose LLRs pass 700 in magnitude, in a batch with ordinary frames that the
// kernels keep. The flagged frames' LLRs are the reference's bit for bit; the others agree to
// rounding.
TEST(forward_backward_kernels, frames_beyond_double_range_take_the_reference) {
  const convolutional_code code = convolutional_code::from_octal("171,133");
  constexpr std::size_t k = 40;
  constexpr std::size_t values = 2 * (k + 6);
  constexpr std::size_t frames = 5;
  std::vector<std::uint8_t> info(k);
  std::vector<float> received(frames * values);
  for (std::size_t f = 0; f < frames; ++f) {
    const std::span<float> frame(received.data() + f * values, values);
    transmit_frame(code, {0x10ad, 0, f}, f == 2 ? 0.0f : 0.6f, info, frame);
    if (f == 2) {
      for (float& y : frame) y *= 1e10f;
      for (const std::size_t wrong : {3U, 17U, 40U, 61U}) frame[wrong] = -frame[wrong];
    }
    if (f == 4)
      for (float& y : frame) y *= 30.0f;
  }
  constexpr double es_n0 = 2.0;
  forward_backward_decoder reference(code, k, es_n0, max_star::exact, std::nullopt);
  const decoded expected = decode_all(reference, received);
  ASSERT_GT(std::abs(*std::max_element(expected.llrs.begin() + 4 * k, expected.llrs.end(),
                                       [](float a, float b) { return std::abs(a) < std::abs(b); })),
            700.0f);
  for (const testing::target_kernels& target : testing::kernels_of_every_target()) {
    forward_backward_decoder decoder(code, k, es_n0, max_star::exact, target.forward_backward);
    const decoded got = decode_all(decoder, received);
    for (std::size_t f = 0; f < frames; ++f)
      for (std::size_t t = 0; t < k; ++t) {
        const std::size_t i = f * k + t;
        const std::string where = std::string(simd_target_name(target.target)) + ", frame " + std::to_string(f) +
                                  ", bit " + std::to_string(t);
        if (f == 2 || f == 4)
          ASSERT_EQ(got.llrs[i], expected.llrs[i]) << where;
        else
          ASSERT_NEAR(got.llrs[i], expected.llrs[i], exact_tolerance * (1.0f + std::abs(expected.llrs[i]))) << where;
      }
    EXPECT_EQ(got.bits, expected.bits) << simd_target_name(target.target);
  }
}

// Codes beyond the kernels' trellises decode frame by frame with the reference.
TEST(forward_backward_kernels, larger_trellises_take_the_reference) {
  const convolutional_code code = convolutional_code::from_octal("1167,1375");
  ASSERT_FALSE(forward_backward_decoder::has_kernel(code));
  forward_backward_decoder decoder(code, 20, 1.0, max_star::max_log);
  EXPECT_EQ(decoder.batch_frames(), 1U);
  EXPECT_TRUE(forward_backward_decoder::has_kernel(convolutional_code::from_octal("561,753")));
}

}  // namespace
}  // namespace convsim
