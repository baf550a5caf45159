// The messages between processes of a campaign, without MPI: a batch's result comes back whole,
// a message cut short is refused, and the settings reach a helper as they left, a code with no
// octal form included.
#include "sim/batch_wire.h"

#include <gtest/gtest.h>

#include "sim/batch.h"
#include "sim/settings_json.h"

namespace convsim {
namespace {

TEST(BatchWire, ABatchResultComesBackWhole) {
  campaign_settings s(convolutional_code::from_taps({{{1, 1, 1, 1, 0, 0, 2}, {1, 0, 1, 1, 0, 1, 1}}}));
  s.decoders = decoders_named({"viterbi", "stack", "fano", "max-log-map"});
  s.ebn0_db = {2.0};
  s.threads = 3;
  const stop_request never{false};
  const batch_result sent = *batch_runner(s, 0, true).run(0, never);
  ASSERT_FALSE(sent.notable.empty());
  const words packed = pack(sent);
  const batch_result got = unpack(as_words(as_bytes(packed)));
  ASSERT_EQ(got.tally.decoders.size(), 4u);
  EXPECT_GT(sent.tally.decoders[3].llr_bits, 0u);
  for (std::size_t d = 0; d < 4; ++d) {
    const decoder_tally& a = sent.tally.decoders[d];
    const decoder_tally& b = got.tally.decoders[d];
    EXPECT_EQ(std::tie(a.frames, a.bit_errors, a.bit_error_squares, a.frame_errors, a.erasures, a.undetected_errors),
              std::tie(b.frames, b.bit_errors, b.bit_error_squares, b.frame_errors, b.erasures, b.undetected_errors));
    for (const auto effort : {&decoder_tally::nodes, &decoder_tally::computations}) {
      EXPECT_EQ((a.*effort).total(), (b.*effort).total());
      EXPECT_EQ((a.*effort).occupied().size(), (b.*effort).occupied().size());
    }
    EXPECT_EQ(sent.seconds[d], got.seconds[d]);
    EXPECT_EQ(std::tie(a.llr_bits, a.predicted_errors, a.llr_uncertainty),
              std::tie(b.llr_bits, b.predicted_errors, b.llr_uncertainty));
  }
  ASSERT_EQ(got.notable.size(), sent.notable.size());
  EXPECT_EQ(got.notable.back().frame, sent.notable.back().frame);
  EXPECT_EQ(got.notable.back().decoders[1].nodes, sent.notable.back().decoders[1].nodes);
  EXPECT_FALSE(got.notable.back().decoders[1].least_llr);
  ASSERT_TRUE(sent.notable.back().decoders[3].least_llr);
  EXPECT_EQ(got.notable.back().decoders[3].least_llr, sent.notable.back().decoders[3].least_llr);
  for (const std::size_t cut : {std::size_t{0}, std::size_t{1}, packed.size() / 2, packed.size() - 1})
    EXPECT_ANY_THROW(unpack(std::span(packed).first(cut))) << cut;

  bool notable = false;
  const campaign_settings arrived = settings_of_setup(campaign_setup(s, true), notable);
  EXPECT_TRUE(notable);
  EXPECT_EQ(arrived.threads, 3u);
  EXPECT_EQ(settings_json(arrived), settings_json(s));
}

}  // namespace
}  // namespace convsim
