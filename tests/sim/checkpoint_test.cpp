// Checkpoints: a campaign taken up again from its checkpoint, or asked for more, ends with the
// tallies of one run asked for it from the start; checkpoints that cannot be trusted are refused.
#include "sim/checkpoint.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace convsim {
namespace {

campaign_settings small_campaign() {
  campaign_settings s(convolutional_code::from_octal("171,133"));
  s.info_bits = 40;
  s.ebn0_db = {2.0, 3.0};
  s.decoders = {"viterbi", "stack1"};
  s.node_limit = 1500;
  s.stop = {12, 3000, std::nullopt};
  s.threads = 2;
  s.seed = 5;
  return s;
}

campaign_result run(const campaign_settings& s, std::span<const point_result> resume = {}) {
  campaign_observer quiet;
  const std::atomic<bool> never{false};
  return run_campaign(s, quiet, never, resume);
}

void expect_same(const campaign_result& a, const campaign_result& b) {
  ASSERT_EQ(a.points.size(), b.points.size());
  for (std::size_t p = 0; p < a.points.size(); ++p)
    for (std::size_t d = 0; d < a.points[p].tally.decoders.size(); ++d) {
      SCOPED_TRACE("point " + std::to_string(p) + ", decoder " + std::to_string(d));
      const decoder_tally& x = a.points[p].tally.decoders[d];
      const decoder_tally& y = b.points[p].tally.decoders[d];
      EXPECT_EQ(x.frames, y.frames);
      EXPECT_EQ(x.bit_errors, y.bit_errors);
      EXPECT_EQ(x.frame_errors, y.frame_errors);
      EXPECT_EQ(x.erasures, y.erasures);
      EXPECT_EQ(x.undetected_errors, y.undetected_errors);
      for (const auto effort : {&decoder_tally::nodes, &decoder_tally::computations}) {
        EXPECT_EQ((x.*effort).total(), (y.*effort).total());
        EXPECT_EQ((x.*effort).max(), (y.*effort).max());
        EXPECT_EQ((x.*effort).occupied().size(), (y.*effort).occupied().size());
        EXPECT_EQ((x.*effort).quantile(0.9), (y.*effort).quantile(0.9));
      }
    }
}

// A finished campaign saved, read back and asked for more continues from its saved batches and
// ends as the run asked for the larger figures from the start. The frame cap of 1000 cuts the last
// batch of a point short (1000 = 3 * 256 + 232); asked for 2000 frames, that batch must be run
// whole, not kept short.
TEST(Checkpoint, ExtendingAFinishedCampaignEqualsAskingForMoreFromTheStart) {
  struct row {
    const char* what;
    stop_rule before;
    stop_rule after;
    std::vector<double> more_points;
  };
  const std::vector<row> rows{
      {"more frame errors", {12, 3000, std::nullopt}, {30, 3000, std::nullopt}, {}},
      {"more frames after a short batch", {1000, 1000, std::nullopt}, {1000, 2000, std::nullopt}, {}},
      {"the same figures", {12, 1000, std::nullopt}, {12, 1000, std::nullopt}, {}},
      {"more points", {12, 3000, std::nullopt}, {12, 3000, std::nullopt}, {3.5}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    campaign_settings first = small_campaign();
    first.stop = r.before;
    const campaign_result finished = run(first);
    const saved_campaign saved = read_checkpoint(checkpoint_text(first, finished.points));
    campaign_settings more = first;
    more.stop = r.after;
    more.ebn0_db.insert(more.ebn0_db.end(), r.more_points.begin(), r.more_points.end());
    more.threads = 1;
    EXPECT_EQ(changed_setting(saved.settings, more), std::nullopt);
    expect_same(run(more, saved.points), run(more));
  }
}

// The saved state holds whole batches only, each decoder's tally of them, and the effort histogram
// bucket for bucket.
TEST(Checkpoint, SavesWholeBatchesAndReadsThemBack) {
  campaign_settings s = small_campaign();
  s.stop = {1000, 1000, std::nullopt};
  const campaign_result r = run(s);
  ASSERT_EQ(r.points.size(), 2u);
  ASSERT_EQ(r.points[0].tally.frames(), 1000u);
  const saved_campaign saved = read_checkpoint(checkpoint_text(s, r.points));
  ASSERT_EQ(saved.points.size(), 2u);
  EXPECT_EQ(saved.points[0].batches, 3u);
  EXPECT_EQ(saved.points[0].tally.frames(), 3 * frames_per_batch);
  EXPECT_EQ(saved.settings.at("ebn0"), nlohmann::json({2.0, 3.0}));
  const effort_histogram& kept = saved.points[1].tally.decoders[1].nodes;
  const effort_histogram& before = r.points[1].tally_before_short_batch->decoders[1].nodes;
  ASSERT_EQ(kept.occupied().size(), before.occupied().size());
  for (std::size_t i = 0; i < kept.occupied().size(); ++i) {
    EXPECT_EQ(kept.occupied()[i].floor, before.occupied()[i].floor);
    EXPECT_EQ(kept.occupied()[i].frames, before.occupied()[i].frames);
  }
}

// Every setting that decides the results is named when it changes; the stop rule's figures only
// when they shrink, the points when the saved ones are not kept in front.
TEST(Checkpoint, ChangedSettingsAreNamed) {
  const campaign_settings base = small_campaign();
  const nlohmann::json saved = result_settings(base);
  struct row {
    const char* expected;
    void (*change)(campaign_settings&);
  };
  const std::vector<row> rows{
      {"--seed", [](campaign_settings& s) { s.seed = 6; }},
      {"--decoders",
       [](campaign_settings& s) {
         s.decoders = {"stack1", "viterbi"};
       }},
      {"--node-limit", [](campaign_settings& s) { s.node_limit = 1501; }},
      {"--info-bits", [](campaign_settings& s) { s.info_bits = 41; }},
      {"--code", [](campaign_settings& s) { s.code = convolutional_code::from_octal("133,171"); }},
      {"--channel", [](campaign_settings& s) { s.channel = channel_model::classic; }},
      {"--engine", [](campaign_settings& s) { s.tier = decoder_tier::reference; }},
      {"--ebn0", [](campaign_settings& s) { s.ebn0_db = {2.0}; }},
      {"--ebn0",
       [](campaign_settings& s) {
         s.ebn0_db = {2.0, 3.5};
       }},
      {"--ebn0",
       [](campaign_settings& s) {
         s.ebn0_db = {1.0, 2.0, 3.0};
       }},
      {"--min-frame-errors", [](campaign_settings& s) { s.stop.min_frame_errors = 11; }},
      {"--max-frames", [](campaign_settings& s) { s.stop.max_frames = 2999; }},
      {"", [](campaign_settings& s) { s.threads = 7; }},
      {"", [](campaign_settings& s) { s.stop.max_seconds = 1.0; }},
  };
  for (const row& r : rows) {
    campaign_settings now = base;
    r.change(now);
    EXPECT_EQ(changed_setting(saved, now).value_or(""), r.expected);
  }
}

// A checkpoint cut anywhere, edited by one character, of another version or not one at all is
// refused with the reason.
TEST(Checkpoint, UntrustworthyCheckpointsAreRefused) {
  const campaign_settings s = small_campaign();
  const std::string text = checkpoint_text(s, run(s).points);
  ASSERT_NO_THROW(read_checkpoint(text));
  const auto refusal = [](const std::string& candidate) {
    try {
      read_checkpoint(candidate);
    } catch (const checkpoint_error& e) {
      return std::string(e.what());
    }
    return std::string("accepted");
  };
  for (const std::size_t cut : {std::size_t{0}, std::size_t{1}, text.size() / 3, text.size() - 3})
    EXPECT_NE(refusal(text.substr(0, cut)).find("not a complete JSON document"), std::string::npos) << cut;
  std::string edited = text;
  const std::size_t digit = edited.find("\"bit_errors\":") + 13;
  edited[digit] = edited[digit] == '9' ? '8' : static_cast<char>(edited[digit] + 1);
  EXPECT_NE(refusal(edited).find("checksum"), std::string::npos);
  std::string other_version = text;
  other_version.replace(other_version.find("\"version\":2"), 11, "\"version\":1");
  EXPECT_NE(refusal(other_version).find("version 1"), std::string::npos);
  EXPECT_NE(refusal("{\"points\": []}").find("not a convsim checkpoint"), std::string::npos);
}

// The checkpoint's checksum as its format states it: FNV-1a, 64 bits, over the compact JSON of the
// document without the checksum, in 16 hexadecimal digits. Lets a test edit a checkpoint as a user
// with a text editor and this formula could.
std::string signed_checkpoint(nlohmann::json document) {
  document.erase("checksum");
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (const char c : document.dump()) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ull;
  }
  document["checksum"] = fmt::format("{:016x}", hash);
  return document.dump();
}

// Past a valid checksum every field is still checked against the others: each edit is refused with
// the field it broke named, never trusted and never let through as a JSON library exception.
TEST(Checkpoint, EditedCheckpointsWithAValidChecksumAreRefusedNamingTheField) {
  const campaign_settings s = small_campaign();
  const nlohmann::json good = nlohmann::json::parse(checkpoint_text(s, run(s).points));
  ASSERT_NO_THROW(read_checkpoint(signed_checkpoint(good)));
  using edit = std::function<void(nlohmann::json&)>;
  const auto tally = [](nlohmann::json& j) -> nlohmann::json& { return j["points"][0]["decoders"][0]; };
  const struct {
    edit change;
    std::string named;
  } rows[] = {
      {[&](nlohmann::json& j) { tally(j)["frames"] = "many"; }, "\"frames\""},
      {[&](nlohmann::json& j) { tally(j)["frames"] = -256; }, "\"frames\""},
      {[&](nlohmann::json& j) { tally(j).erase("erasures"); }, "\"erasures\""},
      {[&](nlohmann::json& j) { tally(j)["decoder"] = "fano"; }, "\"decoder\""},
      // More wrong bits than the wrong frames hold (40 bits each).
      {[&](nlohmann::json& j) { tally(j)["bit_errors"] = tally(j)["frame_errors"].get<std::uint64_t>() * 40 + 1; },
       "\"bit_errors\""},
      {[&](nlohmann::json& j) { tally(j)["nodes"]["buckets"][0][1] = "x"; }, "bucket"},
      {[&](nlohmann::json& j) { tally(j)["decoding_seconds"] = -1.0; }, "\"decoding_seconds\""},
      // A batch count whose frames overflow 64 bits, and one beyond the stop rule's frames.
      {[&](nlohmann::json& j) { j["points"][0]["batches"] = std::uint64_t{1} << 60; }, "\"batches\""},
      {[&](nlohmann::json& j) { j["points"][0]["batches"] = 3000 / 256 + 1; }, "\"batches\""},
      {[&](nlohmann::json& j) { j["points"][0]["elapsed_seconds"] = "soon"; }, "\"elapsed_seconds\""},
      {[&](nlohmann::json& j) { j["batch_frames"] = 0; }, "\"batch_frames\""},
      {[&](nlohmann::json& j) { j["points"] = 5; }, "\"points\""},
      {[&](nlohmann::json& j) { j["settings"].erase("seed"); }, "\"seed\""},
      {[&](nlohmann::json& j) { j["settings"]["seed"] = -1; }, "\"seed\""},
      {[&](nlohmann::json& j) { j["settings"]["engine"] = "turbo"; }, "\"engine\""},
      {[&](nlohmann::json& j) { j["settings"]["bias"] = "high"; }, "\"bias\""},
      {[&](nlohmann::json& j) { j["settings"]["ebn0"] = "3"; }, "\"ebn0\""},
      {[&](nlohmann::json& j) { j["settings"]["max-frames"] = std::uint64_t{1} << 61; }, "\"max-frames\""},
      {[&](nlohmann::json& j) { j["settings"] = nlohmann::json::array(); }, "\"settings\""},
  };
  for (const auto& r : rows) {
    nlohmann::json edited = good;
    r.change(edited);
    SCOPED_TRACE(r.named);
    try {
      read_checkpoint(signed_checkpoint(edited));
      ADD_FAILURE() << "accepted";
    } catch (const checkpoint_error& e) {
      EXPECT_NE(std::string(e.what()).find(r.named), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace convsim
