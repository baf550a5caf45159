// Every decoder of the catalogue against every termination: noiseless frames decode exactly, or
// the decoder is refused with a reason that names the decoders that can take the frames.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "code/gauss_channel.h"
#include "decoders/decoder_factory.h"

namespace convsim {
namespace {

struct frame_case {
  const char* code;
  std::size_t info_bits;
};

// Frames shorter than K - 1, one of K - 1 exactly, and longer ones, on codes of rate 1/2 and 1/3.
const std::vector<frame_case> frame_cases{
    {"171,133", 3}, {"171,133", 6}, {"171,133", 45}, {"133,171,165", 40}, {"7,5", 2}, {"17,15", 19}};

TEST(TerminationTable, NoiselessFramesDecodeExactlyOrTheDecoderRefuses) {
  const std::atomic<bool> no_stop{false};
  for (const frame_case& c : frame_cases)
    for (const termination t : {termination::zero_tail, termination::truncated, termination::tail_biting})
      for (const decoder_entry& entry : decoder_catalogue()) {
        decoder_setting setting{{convolutional_code::from_octal(c.code), c.info_bits}, 5.0};
        setting.termination = t;
        setting.node_limit = 100'000;  // a noiseless frame takes a few thousand at most
        const std::string label = std::string(entry.name) + " " + c.code + " k " + std::to_string(c.info_bits) + " " +
                                  std::string(termination_name(t));
        const std::optional<std::string> problem = unsupported_decoder(entry, setting);
        const bool tail_biting_decoder = entry.name == "wava" || entry.name == "tb-ml";
        const bool too_short =
            t == termination::tail_biting && c.info_bits < static_cast<std::size_t>(setting.code.memory());
        if (too_short) {
          ASSERT_TRUE(problem) << label;
          EXPECT_NE(problem->find("at least K - 1"), std::string::npos) << *problem;
          continue;
        }
        if ((t == termination::tail_biting) != tail_biting_decoder) {
          ASSERT_TRUE(problem) << label;
          EXPECT_NE(problem->find(t == termination::tail_biting ? "wava, tb-ml" : "--termination tail-biting"),
                    std::string::npos)
              << *problem;
          continue;
        }
        ASSERT_FALSE(problem) << label << ": " << *problem;
        const std::unique_ptr<frame_decoder> decoder = make_decoder(entry, setting);
        const frame_shape shape = setting.shape();
        const std::size_t frames = 70;  // more than one inter-frame SIMD batch on most targets
        std::vector<std::uint8_t> info(frames * c.info_bits), decoded(frames * c.info_bits, 2);
        std::vector<float> received(frames * shape.values());
        for (std::size_t f = 0; f < frames; ++f)
          transmit_frame(setting.code, {5, 1, f}, 0.0f, {info.data() + f * c.info_bits, c.info_bits},
                         {received.data() + f * shape.values(), shape.values()}, t);
        std::vector<decode_outcome> outcomes(frames);
        ASSERT_EQ(decoder->decode(received, decoded, outcomes, no_stop), frames) << label;
        EXPECT_EQ(decoded, info) << label;
        // stack2 (the classic w=1 metric) meets its limit on the noiseless zero-tailed frames of 45
        // bits, as it did before frames could end otherwise; its furthest path, completed greedily,
        // is still the frame's.
        if (entry.name != "stack2")
          for (const decode_outcome& o : outcomes) EXPECT_FALSE(o.reached_limit) << label;
      }
}

// The reference tier runs the classic frame only, zero-tailed.
TEST(TerminationTable, TheReferenceTierRefusesFramesWithoutATail) {
  for (const termination t : {termination::truncated, termination::tail_biting}) {
    decoder_setting setting{{convolutional_code::from_octal("171,133")}, 5.0};
    setting.tier = decoder_tier::reference;
    setting.termination = t;
    for (const char* name : {"viterbi", "stack1"}) EXPECT_TRUE(unsupported_decoder(decoder_named(name), setting)) << name;
  }
}

}  // namespace
}  // namespace convsim
