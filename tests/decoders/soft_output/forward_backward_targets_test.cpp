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

// Log-MAP: the kernels' correction is within 6.5e-8 of ln(1 + e^-d) (the C library's in float
// 5.6e-8), their exponential within 3.5e-7 relative, and each LLR's terms are summed in one pass;
// the cases here differ by at most 2.8e-6 (1 + |L|).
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

// log-MAP's correction on every target against ln(1 + e^-d) in double, every 1e-5 from 0 to 20 and
// at each interval's ends: within 6.5e-8, float's rounding of ln 2 (the C library's
// log1p(exp(-d)) in float is within 5.6e-8); past 16.6, where the reference adds nothing, at most
// 6.5e-8 too.
TEST(forward_backward_kernels, correction_is_within_float_rounding_of_the_jacobian_logarithm) {
  std::vector<float> distances;
  for (int i = 0; i <= 2'000'000; ++i) distances.push_back(static_cast<float>(i) * 1e-5f);
  for (int i = 0; i <= 17; ++i)
    for (const float end : {std::nextafter(static_cast<float>(i), 0.0f), static_cast<float>(i)}) distances.push_back(end);
  distances.push_back(fb_kernels::negligible_distance);
  distances.push_back(1e30f);
  std::vector<float> got(distances.size());
  for (const testing::target_kernels& target : testing::kernels_of_every_target()) {
    target.forward_backward.correction(distances.data(), distances.size(), got.data());
    double worst = 0;
    float worst_at = 0;
    for (std::size_t i = 0; i < distances.size(); ++i) {
      const double exact = std::log1p(std::exp(-static_cast<double>(distances[i])));
      if (std::abs(got[i] - exact) > worst) {
        worst = std::abs(got[i] - exact);
        worst_at = distances[i];
      }
    }
    EXPECT_LE(worst, 6.5e-8) << simd_target_name(target.target) << " at d = " << worst_at;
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
