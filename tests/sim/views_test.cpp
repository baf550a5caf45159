// The views of a campaign's summary (table, CSV, plot script) on a hand-built campaign: a point
// --max-time ended short of its stop rule is marked in each, a finished one is not.
#include <gtest/gtest.h>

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
  const std::string script = plot_script(settings, description, summary, {"e.png", "f.png"});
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
  EXPECT_EQ(plot_script(settings, description, finished_only, {"e.png", "f.png"}).find("--max-time"),
            std::string::npos);
}

}  // namespace
}  // namespace convsim
