// The views of a campaign's summary (table, CSV, plot script) on hand-built campaigns: a point
// --max-time ended short of its stop rule is marked in each, a finished one is not; the plots name
// the code, draw each decoder alike in every campaign, keep coinciding decoders visible, place the
// Shannon limit and leave out an effort plot with nothing on it.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>

#include "sim/plot.h"
#include "sim/report.h"

namespace convsim {
namespace {

std::vector<std::string> fields(const std::string& line, char separator) {
  std::vector<std::string> cells;
  std::istringstream in(line);
  for (std::string cell; std::getline(in, cell, separator);) cells.push_back(cell);
  return cells;
}

// Two points of 1000 frames with 20 wrong ones of 3 bit errors; --max-time ended the second.
TEST(Views, ATimeCappedPointIsMarkedInTheTableTheCsvAndThePlot) {
  campaign_settings settings(convolutional_code::from_octal("171,133"));
  settings.decoding.info_bits = 40;
  settings.ebn0_db = {3.0, 4.0};
  settings.decoders = decoders_named({"viterbi"});
  campaign_result result;
  for (const double ebn0 : settings.ebn0_db) {
    point_result point;
    point.ebn0_db = ebn0;
    point.tally = point_tally(1);
    for (int f = 0; f < 1000; ++f) point.tally.decoders[0].record(f % 50 == 0 ? 3 : 0, 1, 1, false);
    point.decoder_seconds = {0.1};
    point.timed_out = ebn0 == 4.0;
    result.points.push_back(std::move(point));
  }
  const campaign_description description = describe_campaign(settings, "test", {});
  const campaign_summary summary = summarise_campaign(settings, description, result);

  EXPECT_EQ(table_rows(summary.points[0], 2).find('*'), std::string::npos);
  const std::vector<std::string> capped = fields(table_rows(summary.points[1], 2), '\n');
  ASSERT_EQ(capped.size(), 3u);
  EXPECT_TRUE(capped[0].ends_with("s  *")) << capped[0];
  EXPECT_EQ(capped[2].find("* --max-time ended this point at 20 frame errors"), 8u) << capped[2];

  const std::vector<std::string> csv = fields(campaign_csv(summary), '\n');
  ASSERT_EQ(csv.size(), 3u);
  const std::vector<std::string> header = fields(csv[0], ',');
  const auto cell = [&](std::size_t row, const std::string& name) {
    return fields(csv[row], ',')
        .at(static_cast<std::size_t>(std::find(header.begin(), header.end(), name) - header.begin()));
  };
  EXPECT_EQ(cell(1, "complete"), "true");
  EXPECT_EQ(cell(1, "timed_out"), "false");
  EXPECT_EQ(cell(2, "complete"), "false");
  EXPECT_EQ(cell(2, "timed_out"), "true");
  EXPECT_EQ(cell(2, "bit_error_squares"), "180");  // 20 frames of 3^2
  EXPECT_EQ(cell(2, "ber_interval_method"), clustered_interval_name);

  // The curve's data block: columns 10 and 11 hold the marked point's BER and FER, NaN elsewhere.
  const std::string script = plot_script(settings, description, summary, {"e.png", "f.png", "png", std::nullopt});
  const std::size_t block = script.find("$decoder0 << EOD\n");
  ASSERT_NE(block, std::string::npos);
  const std::vector<std::string> rows = fields(script.substr(block), '\n');
  const std::vector<std::string> finished = fields(rows[1], ' ');
  const std::vector<std::string> marked = fields(rows[2], ' ');
  ASSERT_EQ(marked.size(), 11u);
  EXPECT_EQ(finished[9], "NaN");
  EXPECT_EQ(finished[10], "NaN");
  EXPECT_EQ(std::stod(marked[9]), 60.0 / 40000.0);
  EXPECT_EQ(std::stod(marked[10]), 20.0 / 1000.0);
  EXPECT_NE(script.find("using 1:10 with points"), std::string::npos);
  EXPECT_NE(script.find("title \"--max-time ended it short of its stop rule\""), std::string::npos);
  EXPECT_NE(script.find(clustered_interval_name), std::string::npos);

  campaign_summary finished_only = summary;
  finished_only.points[1].timed_out = false;
  EXPECT_EQ(plot_script(settings, description, finished_only, {"e.png", "f.png", "png", std::nullopt}).find("--max-time"),
            std::string::npos);
}

// A campaign of `decoders` on `generators` over two points of 1000 frames, 20 of them wrong, each
// frame's search taking from 100 to 1099 computations.
struct hand_built {
  campaign_settings settings;
  campaign_description description;
  campaign_summary summary;

  hand_built(const std::string& generators, std::vector<std::string> decoders, std::size_t info_bits = 100,
             channel_setting receiver = {})
      : settings(convolutional_code::from_octal(generators)), description(), summary() {
    settings.decoding.info_bits = info_bits;
    settings.ebn0_db = {3.0, 4.0};
    for (const std::string& name : decoders) settings.decoders.push_back(&decoder_named(name));
    settings.decoding.channel = receiver;
    description = describe_campaign(settings, "test", {});
    campaign_result result;
    for (const double ebn0 : settings.ebn0_db) {
      point_result point;
      point.ebn0_db = ebn0;
      point.tally = point_tally(settings.decoders.size());
      for (decoder_tally& tally : point.tally.decoders)
        for (int f = 0; f < 1000; ++f) tally.record(f % 50 == 0 ? 3 : 0, 100 + f, 100 + f, false);
      point.decoder_seconds.assign(settings.decoders.size(), 0.1);
      result.points.push_back(std::move(point));
    }
    summary = summarise_campaign(settings, description, result);
  }

  std::string script() const { return plot_script(settings, description, summary, {"e.png", "f.png", "png", std::nullopt}); }
};

// How the key draws `decoder`: the style of its entry ("lc rgb '#...' pt .. ps .. lw ..").
std::string key_style(const std::string& script, const std::string& decoder) {
  std::smatch found;
  const std::regex entry("NaN with linespoints (lc rgb '#[0-9A-Fa-f]{6}' pt \\d+ ps [0-9.]+ lw [0-9.]+) title \"" +
                         decoder + "\"");
  return std::regex_search(script, found, entry) ? found[1].str() : "";
}

// A decoder's colour and marker come from the catalogue, not from its place in the campaign, so a
// reader finds `stack` alike on every plot; no two decoders of the catalogue share them.
TEST(Plots, ADecoderIsDrawnAlikeInEveryCampaign) {
  const std::string alone = key_style(hand_built("171,133", {"stack"}).script(), "stack");
  ASSERT_NE(alone, "");
  for (const std::vector<std::string>& decoders :
       {std::vector<std::string>{"viterbi", "stack"}, {"fano", "ml-sequential", "stack-bucket", "stack"}}) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(decoders, ",")));
    EXPECT_EQ(key_style(hand_built("171,133", decoders).script(), "stack"), alone);
  }
  std::vector<std::string> every;
  for (const decoder_entry& entry : decoder_catalogue()) every.emplace_back(entry.name);
  const std::string script = hand_built("171,133", every).script();
  std::set<std::string> colours;
  std::set<std::string> markers;
  for (const std::string& name : every) {
    const std::string style = key_style(script, name);
    ASSERT_NE(style, "") << name;
    colours.insert(style.substr(0, style.find(" pt")));
    markers.insert(style.substr(style.find(" pt"), style.find(" ps") - style.find(" pt")));
  }
  EXPECT_EQ(colours.size(), every.size());
  EXPECT_EQ(markers.size(), every.size());
}

// ml-sequential returns viterbi's paths: its curve is drawn after viterbi's, whatever the order of
// the campaign, with a larger marker of another shape, so that viterbi's points show through.
TEST(Plots, ADecoderThatCoincidesWithAnotherLeavesItVisible) {
  const std::string script = hand_built("171,133", {"ml-sequential", "viterbi"}).script();
  const std::size_t ml = script.find("$decoder0 using 1:2:3:4");
  const std::size_t viterbi = script.find("$decoder1 using 1:2:3:4");
  ASSERT_NE(ml, std::string::npos);
  ASSERT_NE(viterbi, std::string::npos);
  EXPECT_LT(viterbi, ml);
  const std::regex marker(" pt (\\d+) ps ([0-9.]+)");
  std::smatch of_ml;
  std::smatch of_viterbi;
  const std::string ml_style = key_style(script, "ml-sequential");
  const std::string viterbi_style = key_style(script, "viterbi");
  ASSERT_TRUE(std::regex_search(ml_style, of_ml, marker));
  ASSERT_TRUE(std::regex_search(viterbi_style, of_viterbi, marker));
  EXPECT_NE(of_ml[1].str(), of_viterbi[1].str());
  EXPECT_GT(std::stod(of_ml[2].str()), std::stod(of_viterbi[2].str()));
}

// Both plots are titled with the code (a named one by its name, its generators beside it), the
// frame's information bits and the receiver.
TEST(Plots, TheTitleNamesTheCodeTheFrameAndTheReceiver) {
  const struct {
    std::string generators;
    std::size_t info_bits;
    channel_setting receiver;
    std::string title;
  } cases[] = {
      {"171,133", 100, {}, "larsen-k7 (171,133), K = 7, rate 1/2: 100 information bits per frame, soft receiver"},
      {"21262405517,34217103047", 1000, {channel_kind::quantized, 8, std::nullopt, std::nullopt},
       "layland-lushbaugh-k32 (21262405517,34217103047), K = 32, rate 1/2: 1000 information bits per frame, 8-level "
       "receiver"},
      {"133,145,175", 40, {channel_kind::hard, 0, std::nullopt, std::nullopt},
       "larsen-k7-r3 (133,145,175), K = 7, rate 1/3: 40 information bits"},
      {"171,135", 100, {}, "171,135, K = 7, rate 1/2: 100 information bits per frame, soft receiver\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.generators);
    const std::string script = hand_built(c.generators, {"stack"}, c.info_bits, c.receiver).script();
    EXPECT_NE(script.find("set label 1 \"" + c.title), std::string::npos) << script.substr(0, 600);
    EXPECT_NE(script.find("set multiplot title \"" + c.title), std::string::npos);
  }
}

// The Shannon limit drawn is where the binary-input AWGN capacity equals the rate: 0.187 dB for
// rate 1/2 and -0.495 dB for rate 1/3, frames so long that the tail does not lower the rate.
TEST(Plots, TheShannonLimitIsThatOfTheBinaryInputChannelAtTheCodesRate) {
  const struct {
    std::string generators;
    double limit_db;
  } cases[] = {{"7,5", 0.187}, {"133,145,175", -0.495}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.generators);
    const std::string script = hand_built(c.generators, {"viterbi"}, 1'000'000).script();
    std::smatch found;
    ASSERT_TRUE(std::regex_search(script, found, std::regex("set arrow from ([-0-9.e]+), graph 0")));
    EXPECT_NEAR(std::stod(found[1].str()), c.limit_db, 0.005);
  }
}

// An effort plot with nothing on it is not drawn, and the reason is given.
TEST(Plots, AnEffortPlotWithNothingToDrawIsLeftOut) {
  const struct {
    std::vector<std::string> decoders;
    bool simulated;
    std::optional<std::string> reason;
  } cases[] = {
      {{"viterbi", "viterbi-simd"}, true, "no decoder in this campaign searches (the Viterbi decoders' effort is fixed)"},
      {{"viterbi", "stack"}, false, "no frame was simulated"},
      {{"viterbi", "stack"}, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{}{}", fmt::join(c.decoders, ","), c.simulated ? "" : ", no point"));
    hand_built campaign("171,133", c.decoders);
    if (!c.simulated) campaign.summary.points.clear();
    EXPECT_EQ(effort_plot_omitted(campaign.settings, campaign.summary), c.reason);
    const plot_files files{"e.png", c.reason ? std::nullopt : std::optional<std::string>("f.png"), "png", std::nullopt};
    const std::string script = plot_script(campaign.settings, campaign.description, campaign.summary, files);
    EXPECT_NE(script.find("set output 'e.png'"), std::string::npos);
    EXPECT_EQ(script.find("set output 'f.png'") != std::string::npos, !c.reason);
  }
}

// Each format sets its gnuplot terminal before either plot's output.
TEST(Plots, TheFormatChoosesTheTerminal) {
  const hand_built campaign("171,133", {"stack"});
  const struct {
    std::string_view format;
    std::string terminal;
  } cases[] = {{"png", "set terminal pngcairo "}, {"svg", "set terminal svg "}, {"pdf", "set terminal pdfcairo "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    const std::string script =
        plot_script(campaign.settings, campaign.description, campaign.summary, {"e", "f", c.format, std::nullopt});
    const std::size_t first = script.find(c.terminal);
    const std::size_t second = script.find(c.terminal, first + 1);
    ASSERT_NE(second, std::string::npos);
    EXPECT_LT(first, script.find("set output 'e'"));
    EXPECT_LT(second, script.find("set output 'f'"));
    EXPECT_GT(script.find("set output 'f'"), script.find("set output 'e'"));
  }
}

// The calibration plot's key sets the prediction in gnuplot's enhanced text (e to the power |L|),
// while a decoder's name stays plain text.
TEST(Plots, TheCalibrationKeyWritesThePowerAsMarkup) {
  hand_built campaign("171,133", {"bcjr"});
  for (point_summary& point : campaign.summary.points) point.decoders[0].predicted_ber = 0.01;
  const std::string script = plot_script(campaign.settings, campaign.description, campaign.summary,
                                         {"e.png", std::nullopt, "png", std::optional<std::string>("c.png")});
  EXPECT_NE(script.find("title \"bcjr: mean of 1/(1 + e^{|L|})\""), std::string::npos);
  EXPECT_EQ(script.find("e\\\\^"), std::string::npos);
}

}  // namespace
}  // namespace convsim
