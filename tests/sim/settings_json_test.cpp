// Settings as JSON and back: every field survives the trip, codes without an octal form included,
// and what earlier versions wrote still reads.
#include "sim/settings_json.h"

#include <gtest/gtest.h>
#include <rapidcheck/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "code/puncturing/puncture_pattern.h"
#include "support.h"

namespace convsim {
namespace {

// Any campaign the program can run: codes with and without an octal form, every decoder, every
// receiver, and the optional settings set or not.
campaign_settings any_settings() {
  const int which = *rc::gen::inRange(0, 3);
  tap_matrix taps{{{1, 1, 1, 1, 0, 0, 2}, {1, 0, 1, 1, 0, 1, 1}}};
  taps[0][*rc::gen::inRange(1, 7)] = *rc::gen::inRange(-3, 4);
  campaign_settings s(which == 0   ? convolutional_code::from_octal("171,133")
                      : which == 1 ? convolutional_code::from_octal("5,7,7")
                                   : convolutional_code::from_taps(taps));
  decoder_settings& d = s.decoding;
  d.info_bits = *rc::gen::inRange<std::size_t>(1, 3000);
  d.termination = *rc::gen::element(termination::zero_tail, termination::truncated, termination::tail_biting);
  // Tail-biting frames go to the tail-biting decoders alone, and those take no other frames.
  for (const decoder_entry& entry : decoder_catalogue())
    if ((entry.family == decoder_family::tail_biting) == (d.termination == termination::tail_biting) &&
        *rc::gen::arbitrary<bool>())
      s.decoders.push_back(&entry);
  RC_PRE(!s.decoders.empty());
  d.node_limit = *rc::gen::inRange<std::int64_t>(1, 1'000'000'000);
  const int receiver = *rc::gen::inRange(0, 3);
  const auto maybe = [](double lowest, double highest) {
    return *rc::gen::arbitrary<bool>() ? std::optional<double>(lowest + (highest - lowest) * *rc::gen::inRange(1, 1000) / 1000.0)
                                       : std::nullopt;
  };
  if (receiver == 1)
    d.channel = {channel_kind::quantized, 1 << *rc::gen::inRange(1, 5), maybe(0.01, 5.0), std::nullopt};
  if (receiver == 2) d.channel = {channel_kind::hard, 0, std::nullopt, maybe(0.0, 0.48)};
  d.bias = maybe(0.0, 0.99);
  d.fano_delta = maybe(0.0625, 50.0);
  if (*rc::gen::arbitrary<bool>()) d.wava_iterations = *rc::gen::inRange(1, 101);
  if (*rc::gen::arbitrary<bool>()) d.list_size = *rc::gen::inRange<std::size_t>(1, max_list_size + 1);
  if (*rc::gen::arbitrary<bool>()) d.crc = crc_code::parse(*rc::gen::element<std::string>("CRC8", "CRC24A", "0x7"));
  s.channel = receiver == 0 && *rc::gen::arbitrary<bool>() ? channel_model::classic : channel_model::gauss;
  if (which == 0 && s.channel == channel_model::gauss)
    d.puncture = testing::dvb_s_rate(*rc::gen::element<std::string>("1/2", "2/3", "3/4", "5/6", "7/8"));
  s.seed = *rc::gen::arbitrary<std::uint64_t>();
  const int points = *rc::gen::inRange(1, 6);
  for (int p = 0; p < points; ++p) s.ebn0_db.push_back(*rc::gen::inRange(-500, 201) / 10.0);
  s.stop.min_frame_errors = *rc::gen::inRange<std::uint64_t>(0, 1'000'000);
  s.stop.max_frames = *rc::gen::inRange<std::uint64_t>(1, max_counted_bits / d.info_bits);
  RC_PRE(!unsupported_campaign(s));
  return s;
}

RC_GTEST_PROP(SettingsJson, EverySettingSurvivesTheTrip, ()) {
  const campaign_settings s = any_settings();
  const nlohmann::json j = settings_json(s);
  // Through text, as files and messages carry it.
  const campaign_settings back = settings_from_json(nlohmann::json::parse(j.dump()));
  RC_ASSERT(settings_json(back) == j);
  RC_ASSERT(back.decoders == s.decoders);
  RC_ASSERT(back.decoding.code.description() == s.decoding.code.description());
  RC_ASSERT(back.decoding.code.output_table().size() == s.decoding.code.output_table().size());
  RC_ASSERT(std::equal(back.decoding.code.output_table().begin(), back.decoding.code.output_table().end(),
                       s.decoding.code.output_table().begin()));
  RC_ASSERT(back.decoding.info_bits == s.decoding.info_bits && back.decoding.node_limit == s.decoding.node_limit);
  RC_ASSERT(back.decoding.channel == s.decoding.channel && back.channel == s.channel);
  RC_ASSERT(back.decoding.list_size == s.decoding.list_size && back.decoding.crc == s.decoding.crc);
  RC_ASSERT(back.decoding.bias == s.decoding.bias && back.decoding.fano_delta == s.decoding.fano_delta);
  RC_ASSERT(back.decoding.puncture == s.decoding.puncture);
  RC_ASSERT(back.seed == s.seed && back.ebn0_db == s.ebn0_db);
  RC_ASSERT(back.decoding.termination == s.decoding.termination);
  RC_ASSERT(back.decoding.wava_iterations == s.decoding.wava_iterations);
  RC_ASSERT(back.stop.min_frame_errors == s.stop.min_frame_errors && back.stop.max_frames == s.stop.max_frames);
  RC_ASSERT(changed_setting(j, back) == std::nullopt);
}

// Frame logs and checkpoints written before the taps had a key of their own name a tap code only
// by its description; they read as the same code.
TEST(SettingsJson, ATapCodeSavedByItsDescriptionReadsBack) {
  campaign_settings s(convolutional_code::from_taps({{{2, 3, 1, 1, 0, 0, 1}, {1, 0, 1, 1, 0, 1, 7}}}));
  s.decoders = decoders_named({"stack"});
  s.ebn0_db = {4.0};
  nlohmann::json j = settings_json(s);
  ASSERT_TRUE(j.contains("taps"));
  j.erase("taps");
  EXPECT_EQ(j["code"], "taps 2 3 1 1 0 0 1; 1 0 1 1 0 1 7");
  EXPECT_EQ(*settings_from_json(j).decoding.code.classic_taps(), *s.decoding.code.classic_taps());
}

// Files written before frames could end otherwise than in a tail hold neither the termination nor
// WAVA's iterations: they read as zero-tailed with the default, and a campaign resumed from them
// changes neither; a termination given now does count as a change.
TEST(SettingsJson, FilesWithoutATerminationAreZeroTailed) {
  campaign_settings s(convolutional_code::from_octal("171,133"));
  s.decoders = decoders_named({"viterbi"});
  s.ebn0_db = {3.0};
  nlohmann::json old = settings_json(s);
  old.erase("termination");
  old.erase("wava-iterations");
  const campaign_settings back = settings_from_json(old);
  EXPECT_EQ(back.decoding.termination, termination::zero_tail);
  EXPECT_FALSE(back.decoding.wava_iterations);
  EXPECT_EQ(changed_setting(old, s), std::nullopt);
  s.decoding.termination = termination::truncated;
  EXPECT_EQ(changed_setting(old, s), "--termination");
}

TEST(SettingsJson, HostileTerminationsAreRefused) {
  campaign_settings s(convolutional_code::from_octal("171,133"));
  s.decoders = decoders_named({"wava"});
  s.decoding.termination = termination::tail_biting;
  s.ebn0_db = {3.0};
  const nlohmann::json good = settings_json(s);
  EXPECT_EQ(settings_from_json(good).decoding.termination, termination::tail_biting);
  for (const auto& [key, value] : std::vector<std::pair<const char*, nlohmann::json>>{
           {"termination", "tailbiting"}, {"termination", 2}, {"wava-iterations", 0},
           {"wava-iterations", 101}, {"wava-iterations", 2.5}, {"wava-iterations", -1}}) {
    nlohmann::json bad = good;
    bad[key] = value;
    EXPECT_THROW(settings_from_json(bad), settings_error) << key << " " << value.dump();
  }
  nlohmann::json short_frames = good;
  short_frames["info-bits"] = 5;  // fewer than K - 1
  EXPECT_THROW(settings_from_json(short_frames), settings_error);
  nlohmann::json zero_tailed = good;
  zero_tailed.erase("termination");  // wava takes no zero-tailed frames
  EXPECT_THROW(settings_from_json(zero_tailed), settings_error);
}

// Settings written before puncturing have no "puncture" key: they read as unpunctured and resume as
// such, while a campaign punctured otherwise is a changed setting; a malformed pattern is refused.
TEST(SettingsJson, PuncturingIsAbsentUnpuncturedAndChecked) {
  campaign_settings s(convolutional_code::from_octal("171,133"));
  s.decoders = decoders_named({"viterbi"});
  s.ebn0_db = {4.0};
  const nlohmann::json plain = settings_json(s);
  EXPECT_FALSE(plain.contains("puncture"));
  EXPECT_FALSE(settings_from_json(plain).decoding.puncture.punctures());
  campaign_settings punctured = s;
  punctured.decoding.puncture = testing::dvb_s_rate("3/4");
  const nlohmann::json j = settings_json(punctured);
  EXPECT_EQ(j["puncture"], "101,110");
  EXPECT_EQ(changed_setting(plain, punctured), std::optional<std::string>("--puncture"));
  EXPECT_EQ(changed_setting(j, s), std::optional<std::string>("--puncture"));
  for (const char* bad : {"101,11", "10,01", "1,1,1", "12,11"}) {
    nlohmann::json wrong = j;
    wrong["puncture"] = bad;
    EXPECT_THROW(settings_from_json(wrong), settings_error) << bad;
  }
  nlohmann::json number = j;
  number["puncture"] = 5;
  EXPECT_THROW(settings_from_json(number), settings_error);
}

}  // namespace
}  // namespace convsim
