// Every decoder of the catalogue against every termination: noiseless frames decode exactly, or
// the decoder is refused with a reason that names the decoders that can take the frames.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "code/gauss_channel.h"
#include "decoders/decoder_factory.h"
#include "decoders/sequential/heap_stack.h"
#include "decoders/sequential/search_tree.h"
#include "decoders/viterbi/array_viterbi.h"
#include "decoders/viterbi/simd_viterbi.h"

namespace convsim {
namespace {

struct frame_case {
  const char* code;
  std::size_t info_bits;
};

// Frames shorter than K - 1, one of K - 1 exactly, and longer ones, on codes of rate 1/2 and 1/3.
const std::vector<frame_case> frame_cases{{"171,133", 3},      {"171,133", 6}, {"171,133", 45},
                                          {"133,171,165", 40}, {"7,5", 2},     {"17,15", 19}};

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
        if (entry.name != "stack2") {
          for (const decode_outcome& o : outcomes) EXPECT_FALSE(o.reached_limit) << label;
        }
      }
}

// The correlation of the truncated codeword of `message` (bit i the input of step i, from state 0)
// with `received`.
double truncated_correlation(const convolutional_code& code, std::uint32_t message, std::size_t k,
                             std::span<const float> received) {
  const auto n = static_cast<std::size_t>(code.n());
  std::uint64_t state = 0;
  double sum = 0.0;
  for (std::size_t t = 0; t < k; ++t) {
    const int input = static_cast<int>((message >> t) & 1U);
    const unsigned out = code.branch_output(state, input);
    for (std::size_t j = 0; j < n; ++j) sum += (out >> j) & 1U ? -received[n * t + j] : received[n * t + j];
    state = code.next_state(state, input);
  }
  return sum;
}

// The maximum-likelihood decoders (viterbi, ml-sequential, sova and list-viterbi) of truncated frames return the
// message of the greatest correlation over all 2^k on every noisy frame, its last bits included, where the best end
// state decides.
TEST(TerminationTable, TruncatedFramesDecodeToTheMostLikelyMessage) {
  const std::atomic<bool> no_stop{false};
  for (const char* generators : {"7,5", "17,15"}) {
    decoder_setting setting{{convolutional_code::from_octal(generators), 12}, 1.0};
    setting.termination = termination::truncated;
    const frame_shape shape = setting.shape();
    const auto sigma = static_cast<float>(noise_sigma(1.0, shape.rate()));
    for (const char* name : {"viterbi", "ml-sequential", "sova", "list-viterbi"}) {
      const auto decoder = make_decoder(decoder_named(name), setting);
      int wrong_frames = 0;
      for (std::uint64_t f = 0; f < 60; ++f) {
        std::vector<std::uint8_t> info(12), decoded(12);
        std::vector<float> received(shape.values());
        transmit_frame(setting.code, {31, 2, f}, sigma, info, received, termination::truncated);
        std::uint32_t best = 0;
        for (std::uint32_t m = 1; m < (1U << 12); ++m)
          if (truncated_correlation(setting.code, m, 12, received) >
              truncated_correlation(setting.code, best, 12, received))
            best = m;
        decode_outcome outcome;
        ASSERT_EQ(decoder->decode(received, decoded, {&outcome, 1}, no_stop), 1U);
        std::uint32_t message = 0;
        for (std::size_t i = 0; i < 12; ++i) message |= static_cast<std::uint32_t>(decoded[i]) << i;
        EXPECT_EQ(message, best) << name << " " << generators << " frame " << f;
        for (std::size_t i = 0; i < 12; ++i) wrong_frames += decoded[i] != info[i] && i == 11 ? 1 : 0;
      }
      EXPECT_GT(wrong_frames, 3) << "the frames should test the last bits' decisions";
    }
  }
}

// The reference tier runs the classic frame only, zero-tailed.
TEST(TerminationTable, TheReferenceTierRefusesFramesWithoutATail) {
  for (const termination t : {termination::truncated, termination::tail_biting}) {
    decoder_setting setting{{convolutional_code::from_octal("171,133")}, 5.0};
    setting.tier = decoder_tier::reference;
    setting.termination = t;
    for (const char* name : {"viterbi", "stack1"})
      EXPECT_TRUE(unsupported_decoder(decoder_named(name), setting)) << name;
  }
}

// Built directly, past the catalogue's checks, the decoders that start in state 0 refuse
// tail-biting frames too.
TEST(TerminationTable, DecodersFromStateZeroRefuseTailBitingFrames) {
  const convolutional_code code = convolutional_code::from_octal("171,133");
  const metric_constants constants = make_metric_constants(3.0, 40, 80);
  EXPECT_THROW(array_viterbi(code, 40, constants, termination::tail_biting), std::invalid_argument);
  EXPECT_THROW(simd_viterbi(code, 40, 3.0, simd_layout::inter_frame, termination::tail_biting), std::invalid_argument);
  EXPECT_THROW(heap_stack_decoder(code, 40, metric_kind::fano05, constants, 1000, termination::tail_biting),
               std::invalid_argument);
  EXPECT_THROW(checked_shape(code, {2, 6, 40, termination::tail_biting}), std::invalid_argument);
}

}  // namespace
}  // namespace convsim
