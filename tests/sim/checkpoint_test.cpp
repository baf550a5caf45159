// Checkpoints: a campaign taken up again from its checkpoint, or asked for more, ends with the
// tallies of one run asked for it from the start; checkpoints that cannot be trusted are refused.
#include "sim/checkpoint.h"
#include "sim/settings_json.h"

#include <fmt/format.h>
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
  s.decoding.info_bits = 40;
  s.ebn0_db = {2.0, 3.0};
  s.decoders = decoders_named({"viterbi", "stack1"});
  s.decoding.node_limit = 1500;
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
      EXPECT_EQ(x.bit_error_squares, y.bit_error_squares);
      EXPECT_EQ(x.frame_errors, y.frame_errors);
      EXPECT_EQ(x.erasures, y.erasures);
      EXPECT_EQ(x.undetected_errors, y.undetected_errors);
      EXPECT_EQ(x.llr_bits, y.llr_bits);
      EXPECT_EQ(x.predicted_errors, y.predicted_errors);
      EXPECT_EQ(x.llr_uncertainty, y.llr_uncertainty);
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
    first.decoders = decoders_named({"viterbi", "stack1", "sova"});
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
  const nlohmann::json saved = settings_json(base);
  struct row {
    const char* expected;
    void (*change)(campaign_settings&);
  };
  const std::vector<row> rows{
      {"--seed", [](campaign_settings& s) { s.seed = 6; }},
      {"--decoders",
       [](campaign_settings& s) {
         s.decoders = decoders_named({"stack1", "viterbi"});
       }},
      {"--node-limit", [](campaign_settings& s) { s.decoding.node_limit = 1501; }},
      {"--info-bits", [](campaign_settings& s) { s.decoding.info_bits = 41; }},
      {"--code", [](campaign_settings& s) { s.decoding.code = convolutional_code::from_octal("133,171"); }},
      {"--channel", [](campaign_settings& s) { s.channel = channel_model::classic; }},
      {"--engine", [](campaign_settings& s) { s.decoding.tier = decoder_tier::reference; }},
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
  const std::string version = fmt::format("\"version\":{}", checkpoint_version);
  other_version.replace(other_version.find(version), version.size(), "\"version\":1");
  EXPECT_NE(refusal(other_version).find("version 1"), std::string::npos);
  EXPECT_NE(refusal("{\"points\": []}").find("not a convsim checkpoint"), std::string::npos);
}

// A checkpoint document edited and sealed again with its checksum as its format states it: FNV-1a,
// 64 bits, over the compact JSON of the document without the checksum, in 16 hexadecimal digits.
// Lets a test edit a checkpoint as a user with a text editor and this formula could.
std::string sealed(nlohmann::json document) {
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
  ASSERT_NO_THROW(read_checkpoint(sealed(good)));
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
      read_checkpoint(sealed(edited));
      ADD_FAILURE() << "accepted";
    } catch (const checkpoint_error& e) {
      EXPECT_NE(std::string(e.what()).find(r.named), std::string::npos) << e.what();
    }
  }
}

// A version 2 checkpoint has no squared bit errors: they are taken as the largest its counts allow
// (frames of 40 bits here), worked by hand: 83 errors in 3 wrong frames at most 40 + 40 + 3, so
// 1600 + 1600 + 9; 120 in 3 fill them; 3 in 3 are one each. Resumed, its squares stay at least
// those of the run never stopped, so its BER intervals are no narrower.
TEST(Checkpoint, VersionTwoTakesTheLargestSquaredErrorsItsCountsAllow) {
  campaign_settings s = small_campaign();
  const campaign_result finished = run(s);
  nlohmann::json document = nlohmann::json::parse(checkpoint_text(s, finished.points));
  document["version"] = 2;
  for (auto& point : document["points"])
    for (auto& decoder : point["decoders"]) decoder.erase("bit_error_squares");
  const saved_campaign saved = read_checkpoint(sealed(document));
  for (std::size_t p = 0; p < saved.points.size(); ++p)
    for (std::size_t d = 0; d < s.decoders.size(); ++d)
      EXPECT_GE(saved.points[p].tally.decoders[d].bit_error_squares,
                finished.points[p].tally.decoders[d].bit_error_squares);
  campaign_settings more = s;
  more.stop.min_frame_errors = 20;
  const campaign_result resumed = run(more, saved.points);
  const campaign_result whole = run(more);
  for (std::size_t d = 0; d < s.decoders.size(); ++d)
    EXPECT_GE(resumed.points[0].tally.decoders[d].bit_error_squares,
              whole.points[0].tally.decoders[d].bit_error_squares);

  struct row {
    std::uint64_t bit_errors;
    std::uint64_t squares;
  };
  for (const row& r : {row{83, 3209}, row{120, 4800}, row{3, 3}}) {
    nlohmann::json edited = document;
    nlohmann::json& tally = edited["points"][0]["decoders"][0];
    tally["bit_errors"] = r.bit_errors;
    tally["frame_errors"] = 3;
    tally["undetected_errors"] = 3;
    tally["erasures"] = 0;
    EXPECT_EQ(read_checkpoint(sealed(edited)).points[0].tally.decoders[0].bit_error_squares, r.squares) << r.bit_errors;
  }
}

// Squared bit errors that no frames can have are refused: fewer than the errors (each wrong frame
// has e <= e^2), more than 40 times them (e^2 <= 40 e), or fewer than (sum e)^2 / frame errors.
TEST(Checkpoint, SquaredErrorsThatNoFramesHaveAreRefused) {
  const campaign_settings s = small_campaign();
  nlohmann::json document = nlohmann::json::parse(checkpoint_text(s, run(s).points));
  nlohmann::json& tally = document["points"][0]["decoders"][0];
  tally["bit_errors"] = 20;
  tally["frame_errors"] = 4;
  tally["undetected_errors"] = 4;
  tally["erasures"] = 0;
  for (const std::uint64_t squares : {100u, 800u}) {
    tally["bit_error_squares"] = squares;
    EXPECT_NO_THROW(read_checkpoint(sealed(document))) << squares;
  }
  for (const std::uint64_t squares : {19u, 99u, 801u}) {
    tally["bit_error_squares"] = squares;
    EXPECT_THROW(read_checkpoint(sealed(document)), checkpoint_error) << squares;
  }
}

}  // namespace
}  // namespace convsim
