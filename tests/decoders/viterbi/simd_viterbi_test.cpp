// The quantised SIMD Viterbi decoder with the best kernels of this processor: the statistics of its
// agreement with the exact decoder, the fallback, the quantiser's levels and the sizes it takes.
// Every instruction set against the scalar one: simd_viterbi_targets_test.cpp.
#include "decoders/viterbi/simd_viterbi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "code/gauss_channel.h"
#include "decoders/viterbi/array_viterbi.h"

namespace convsim {
namespace {

constexpr std::uint64_t test_seed = 0xdec0de'5eedULL;

struct frames {
  std::vector<std::uint8_t> bits;
  std::vector<float> received;
};

frames transmit(const convolutional_code& code, std::size_t info_bits, std::size_t count, double ebn0_db,
                std::uint32_t point, bool noiseless = false) {
  const std::size_t values = static_cast<std::size_t>(code.n()) * (info_bits + static_cast<std::size_t>(code.memory()));
  const auto sigma =
      static_cast<float>(noise_sigma(ebn0_db, static_cast<double>(info_bits) / static_cast<double>(values)));
  frames out{std::vector<std::uint8_t>(count * info_bits), std::vector<float>(count * values)};
  for (std::size_t f = 0; f < count; ++f)
    transmit_frame(code, {test_seed, point, f}, noiseless ? 0.0f : sigma,
                   std::span(out.bits).subspan(f * info_bits, info_bits),
                   std::span(out.received).subspan(f * values, values));
  return out;
}

// Decodes every frame of `received` through the decoder interface.
std::vector<std::uint8_t> decode_all(frame_decoder& decoder, std::span<const float> received) {
  const std::size_t frames = received.size() / decoder.shape().values();
  std::vector<std::uint8_t> decoded(frames * decoder.shape().info_bits);
  std::vector<decode_outcome> outcomes(frames);
  const stop_request never{false};
  EXPECT_EQ(decoder.decode(received, decoded, outcomes, never), frames);
  return decoded;
}

// The classic code against the exact array Viterbi decoder on the same frames.
struct agreement_case {
  double ebn0_db;
  std::size_t frames;
};

class SimdViterbiAgreement : public testing::TestWithParam<agreement_case> {};

TEST_P(SimdViterbiAgreement, DecisionsAgreeWithTheExactDecoder) {
  const convolutional_code code = convolutional_code::from_octal("171,133");
  const std::size_t k = 100;
  const auto [ebn0_db, count] = GetParam();
  const frames sent = transmit(code, k, count, ebn0_db, 3);
  simd_viterbi quantised(code, k, ebn0_db, simd_layout::inter_frame);
  const std::vector<std::uint8_t> decoded = decode_all(quantised, sent.received);

  const std::size_t values = quantised.shape().values();
  array_viterbi exact(code, k, make_metric_constants(ebn0_db, static_cast<int>(k), static_cast<int>(values)));
  const std::vector<std::uint8_t> all_exact_bits = decode_all(exact, sent.received);
  std::size_t disagreements = 0;
  double exact_errors = 0.0;
  double quantised_errors = 0.0;
  double squared_differences = 0.0;
  for (std::size_t f = 0; f < count; ++f) {
    const std::span<const std::uint8_t> exact_bits(all_exact_bits.data() + f * k, k);
    double e = 0.0;
    double q = 0.0;
    bool same = true;
    for (std::size_t i = 0; i < k; ++i) {
      const std::uint8_t truth = sent.bits[f * k + i];
      e += exact_bits[i] != truth;
      q += decoded[f * k + i] != truth;
      same = same && exact_bits[i] == decoded[f * k + i];
    }
    disagreements += !same;
    exact_errors += e;
    quantised_errors += q;
    squared_differences += (q - e) * (q - e);
  }
  // About 0.35 % of the frames disagree at 3 dB (fewer above): with 30,000 frames, 0.5 % is more
  // than five standard deviations of the binomial count away, a chance below 1e-7 for a correct
  // decoder.
  EXPECT_LE(static_cast<double>(disagreements), 0.005 * static_cast<double>(count));
  // Quantisation costs a few per cent more bit errors. The paired difference varies only through
  // the disagreeing frames; allow 10 % plus six of its standard deviations, estimated from the
  // frames themselves (a chance near 1e-9 of failing a decoder within 10 %).
  EXPECT_NEAR(quantised_errors, exact_errors, 0.1 * exact_errors + 6.0 * std::sqrt(squared_differences))
      << disagreements << " frames disagree";
}

INSTANTIATE_TEST_SUITE_P(ThreeToFiveDecibels, SimdViterbiAgreement,
                         testing::Values(agreement_case{3.0, 30000}, agreement_case{4.0, 10000},
                                         agreement_case{5.0, 10000}),
                         [](const testing::TestParamInfo<agreement_case>& info) {
                           return std::to_string(static_cast<int>(info.param.ebn0_db)) + "dB";
                         });

// Truncated frames (decoded with an erased tail) against the exact decoder, which traces back from
// the best end state: at 3 dB, 171,133 in frames of 60 bits, both layouts. About 2.1 % of the frames
// disagree (127 of 6000 in both layouts), more than zero-tailed frames do, since quantisation
// decides the weakly protected last bits, where the best end states lie close (the FER is 8 %). A
// bound of 3.5 % lies seven standard deviations of the binomial count above that, while a
// traceback from state 0 without the erased tail gets the last bits of most frames wrong.
TEST(SimdViterbi, TruncatedFramesAgreeWithTheExactDecoder) {
  const convolutional_code code = convolutional_code::from_octal("171,133");
  const std::size_t k = 60;
  const std::size_t count = 6000;
  const frame_shape shape{code.n(), code.memory(), k, termination::truncated};
  const auto sigma = static_cast<float>(noise_sigma(3.0, shape.rate()));
  std::vector<std::uint8_t> bits(count * k);
  std::vector<float> received(count * shape.values());
  for (std::size_t f = 0; f < count; ++f)
    transmit_frame(code, {test_seed, 9, f}, sigma, std::span(bits).subspan(f * k, k),
                   std::span(received).subspan(f * shape.values(), shape.values()), termination::truncated);
  array_viterbi exact(code, k, make_metric_constants(3.0, static_cast<int>(k), static_cast<int>(shape.values())),
                      termination::truncated);
  const std::vector<std::uint8_t> exact_bits = decode_all(exact, received);
  for (const simd_layout layout : {simd_layout::inter_frame, simd_layout::single_frame}) {
    simd_viterbi quantised(code, k, 3.0, layout, termination::truncated);
    EXPECT_EQ(quantised.kernel().find("exact"), std::string::npos) << quantised.kernel();
    const std::vector<std::uint8_t> decoded = decode_all(quantised, received);
    std::size_t disagreements = 0;
    for (std::size_t f = 0; f < count; ++f)
      disagreements += std::equal(decoded.begin() + static_cast<long>(f * k), decoded.begin() + static_cast<long>((f + 1) * k),
                                  exact_bits.begin() + static_cast<long>(f * k))
                           ? 0
                           : 1;
    EXPECT_LE(static_cast<double>(disagreements), 0.035 * static_cast<double>(count));
  }
}

TEST(SimdViterbi, OtherCodesFallBackToTheExactDecoder) {
  for (const char* generators : {"3,1", "1167,1545", "13,15,17,11"}) {
    const convolutional_code code = convolutional_code::from_octal(generators);
    const std::size_t k = 40;
    EXPECT_FALSE(simd_viterbi::has_kernel(code)) << generators;
    const frames sent = transmit(code, k, 30, 2.0, 4);
    simd_viterbi decoder(code, k, 2.0, simd_layout::inter_frame);
    EXPECT_NE(decoder.kernel().find("exact"), std::string::npos) << decoder.kernel();
    const std::size_t values = decoder.shape().values();
    array_viterbi exact(code, k, make_metric_constants(2.0, static_cast<int>(k), static_cast<int>(values)));
    EXPECT_EQ(decode_all(decoder, sent.received), decode_all(exact, sent.received)) << generators;
  }
}

// Modular metrics take limit = min(15, floor(127 / taps)) where that leaves 7 levels a side, the
// others saturating metrics at min(15, floor(240 / (n (K + 1)))).
struct quantiser_case {
  const char* generators;
  int taps;
  int limit;
  bool modular;
};

TEST(SimdViterbi, QuantiserLevelsFollowTheCodesTapsAndScaleWithTheNoise) {
  for (const auto& [generators, taps, limit, modular] :
       {quantiser_case{"5,7", 5, 15, true}, quantiser_case{"171,133", 10, 12, true},
        quantiser_case{"561,753", 12, 10, true}, quantiser_case{"13,15,16", 9, 14, true},
        quantiser_case{"171,133,165", 15, 8, true}, quantiser_case{"557,663,711", 18, 7, true},
        quantiser_case{"777,775,773", 25, 8, false}}) {
    const viterbi_quantiser quantiser = viterbi_quantiser::for_channel(convolutional_code::from_octal(generators), 0.5);
    EXPECT_EQ(quantiser.limit, limit) << generators;
    EXPECT_EQ(quantiser.modular, modular) << generators;
    if (modular) {
      EXPECT_LE(taps * limit, 127) << generators;
    }
    EXPECT_FLOAT_EQ(quantiser.scale, static_cast<float>(limit) / 2.0f) << generators;  // over +-(1 + 2 sigma) = +-2
  }
}

TEST(SimdViterbi, RejectsSizesThatDoNotMakeWholeFrames) {
  const convolutional_code code = convolutional_code::from_octal("171,133");
  simd_viterbi decoder(code, 100, 4.0, simd_layout::inter_frame);
  EXPECT_EQ(decoder.shape().values(), 212U);
  std::vector<std::uint8_t> decoded(200);
  std::vector<decode_outcome> outcomes(2);
  const stop_request never{false};
  EXPECT_THROW(decoder.decode(std::vector<float>(424 + 1), decoded, outcomes, never), std::invalid_argument);
  EXPECT_THROW(decoder.decode(std::vector<float>(424), std::span(decoded).first(199), outcomes, never),
               std::invalid_argument);
  EXPECT_THROW(simd_viterbi(code, 0, 4.0, simd_layout::single_frame), std::invalid_argument);
}

}  // namespace
}  // namespace convsim
