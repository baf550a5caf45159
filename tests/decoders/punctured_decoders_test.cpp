// Every decoder of the catalogue on the standards' frames: a noiseless punctured frame decodes to the
// bits sent for every pattern and channel, whatever values sit at the positions not sent (here the
// opposite of the code bit, five times as loud, so that a decoder that reads one goes wrong); and
// the CCSDS code's inverted output changes nothing on a symmetric channel.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "code/puncturing/puncture_pattern.h"
#include "decoders/decoder_factory.h"
#include "support.h"

namespace convsim {
namespace {

struct punctured_case {
  const char* generators;
  const char* pattern;
};

const punctured_case cases[] = {
    {"171,133", "10,11"},          {"171,133", "101,110"},         {"171,133", "10101,11010"},
    {"171,133", "1000101,1111010"}, {"133,145,175", "10,01,11"},    {"23,33", "1101,1011"},
};

TEST(PuncturedDecoders, NoiselessFramesDecodeExactlyWhateverTheUnsentPositionsHold) {
  const double ebn0 = 6.0;
  std::mt19937 random(7);
  for (const punctured_case& c : cases) {
    decoder_setting setting{{convolutional_code::from_octal(c.generators)}, ebn0};
    setting.puncture = puncture_pattern::parse(c.pattern);
    setting.info_bits = 37;  // not a multiple of any period: the period runs on into the tail
    const frame_shape shape = setting.shape();
    const std::vector<std::uint8_t> sent = sent_mask(setting.puncture, shape.n, shape.steps());
    std::vector<std::uint8_t> info(shape.info_bits);
    for (auto& bit : info) bit = static_cast<std::uint8_t>(random() & 1U);
    std::vector<float> received(shape.values());
    std::uint64_t state = 0;
    for (std::size_t t = 0; t < shape.steps(); ++t) {
      const int input = t < shape.info_bits ? info[t] : 0;
      const unsigned out = setting.code.branch_output(state, input);
      state = setting.code.next_state(state, input);
      for (int j = 0; j < shape.n; ++j) {
        const std::size_t i = t * static_cast<std::size_t>(shape.n) + static_cast<std::size_t>(j);
        const float x = ((out >> j) & 1U) ? -1.0f : 1.0f;
        received[i] = sent[i] ? x : -5.0f * x;
      }
    }
    for (const channel_setting& channel :
         {channel_setting{}, channel_setting{channel_kind::hard, 0, {}, {}}, channel_setting{channel_kind::quantized, 8, {}, {}}}) {
      setting.channel = channel;
      for (const decoder_entry& entry : decoder_catalogue()) {
        if (entry.family == decoder_family::tail_biting) continue;  // these frames are zero-tailed
        const std::string label = std::string(c.generators) + " " + c.pattern + " " + std::string(entry.name) +
                                  " channel " + std::to_string(static_cast<int>(channel.kind));
        const auto decoder = make_decoder(entry, setting);
        std::vector<std::uint8_t> bits(shape.info_bits, 2);
        decode_outcome outcome;
        const stop_request stop{false};
        ASSERT_EQ(decoder->decode(received, bits, {&outcome, 1}, stop), 1U) << label;
        EXPECT_EQ(bits, info) << label;
        // The classic Fano metric (w=1) charges even a right code bit K - R < 0 bits, so its correct path
        // falls while the few code bits a high-rate pattern sends hardly push wrong paths below it:
        // stack2 may meet its node limit on a noiseless frame (as it does unpunctured on noisy frames
        // below about 5 dB) and then delivers its furthest path, which must still be the right one.
        if (entry.name != "stack2") {
          EXPECT_FALSE(outcome.reached_limit) << label;
        }
      }
    }
  }
}

TEST(PuncturedDecoders, TheReferenceTierAndUnusablePatternsAreRefused) {
  decoder_setting setting{{convolutional_code::from_octal("171,133")}, 5.0};
  setting.tier = decoder_tier::reference;
  setting.puncture = testing::dvb_s_rate("3/4");
  EXPECT_NE(unsupported_decoder(decoder_named("viterbi"), setting), std::nullopt);
  setting.tier = decoder_tier::fast;
  setting.puncture = puncture_pattern::parse("10,01");
  EXPECT_NE(unsupported_decoder(decoder_named("viterbi"), setting), std::nullopt);
}

// The inverted output of "171,~133" sends the complement of 133's code bit. Negating the received
// values of that output maps a frame of the inverted code onto one of the plain code with the noise
// mirrored, which a symmetric channel draws as often: if every decoder answers the mapped frame
// exactly as the original (bits and effort), the inversion cannot change any error rate.
TEST(PuncturedDecoders, TheInvertedOutputOfTheCcsdsCodeChangesNoDecodersAnswer) {
  std::mt19937 random(11);
  std::normal_distribution<float> noise(0.0f, 0.8f);
  decoder_setting inverted{{convolutional_code::from_octal("171,~133")}, 3.0};
  decoder_setting plain{{convolutional_code::from_octal("171,133")}, 3.0};
  inverted.info_bits = plain.info_bits = 60;
  const frame_shape shape = plain.shape();
  for (int frame = 0; frame < 4; ++frame) {
    std::vector<float> received(shape.values());
    std::uint64_t state = 0;
    for (std::size_t t = 0; t < shape.steps(); ++t) {
      const int input = t < shape.info_bits ? static_cast<int>(random() & 1U) : 0;
      const unsigned out = inverted.code.branch_output(state, input);
      state = inverted.code.next_state(state, input);
      for (std::size_t j = 0; j < 2; ++j) received[2 * t + j] = (((out >> j) & 1U) ? -1.0f : 1.0f) + noise(random);
    }
    std::vector<float> mirrored = received;
    for (std::size_t i = 1; i < mirrored.size(); i += 2) mirrored[i] = -mirrored[i];
    for (const channel_setting& channel :
         {channel_setting{}, channel_setting{channel_kind::hard, 0, {}, {}}, channel_setting{channel_kind::quantized, 8, {}, {}}}) {
      inverted.channel = plain.channel = channel;
      for (const decoder_entry& entry : decoder_catalogue()) {
        if (entry.family == decoder_family::tail_biting) continue;  // these frames are zero-tailed
        const std::string label = std::string(entry.name) + " channel " + std::to_string(static_cast<int>(channel.kind));
        std::vector<std::uint8_t> bits(shape.info_bits);
        std::vector<std::uint8_t> plain_bits(shape.info_bits);
        decode_outcome outcome;
        decode_outcome plain_outcome;
        const stop_request stop{false};
        make_decoder(entry, inverted)->decode(received, bits, {&outcome, 1}, stop);
        make_decoder(entry, plain)->decode(mirrored, plain_bits, {&plain_outcome, 1}, stop);
        EXPECT_EQ(bits, plain_bits) << label;
        EXPECT_EQ(outcome.nodes, plain_outcome.nodes) << label;
        EXPECT_EQ(outcome.computations, plain_outcome.computations) << label;
      }
    }
  }
}

}  // namespace
}  // namespace convsim
