#include "code/taps.h"

#include <gtest/gtest.h>

#include "support.h"

namespace convsim {
namespace {

using testing::capture_file;
using testing::classic_taps;
using testing::contents;
using testing::text_file;

TEST(TapFile, LayoutsThatReadTheSame) {
  const char* layouts[] = {
      "1 1 1 1 0 0 1\n1 0 1 1 0 1 1\n",
      "1\n1\n1\n1\n0\n0\n1\n1\n0\n1\n1\n0\n1\n1",
      "1 1 1 1 0 0 1 1 0 1 1 0 1 1",
      "  \n\t 1\t1 1 1 0 0 1\r\n 1 0 1 1 0 1 1 trailing words are never read",
      "+1 +1 +1 +1 -0 +0 +1 +1 0 +1 1 0 1 1\n",
  };
  for (const char* layout : layouts) {
    SCOPED_TRACE(layout);
    auto in = text_file(layout);
    auto out = capture_file();
    tap_matrix gen{};
    EXPECT_EQ(input_data(gen, in.get(), out.get()), "");
    EXPECT_EQ(gen, classic_taps);
    EXPECT_EQ(contents(out.get()), "  1   1   1   1   0   0   1 \n  1   0   1   1   0   1   1 \n");
  }
}

TEST(TapFile, AcceptsAnyIntAndEchoesItRightAligned) {
  auto in = text_file("-2147483648 2147483647 -7 12 0 0 1  1 0 1 1 0 1 1");
  auto out = capture_file();
  tap_matrix gen{};
  ASSERT_EQ(input_data(gen, in.get(), out.get()), "");
  EXPECT_EQ(gen[0][0], -2147483647 - 1);
  EXPECT_EQ(gen[0][1], 2147483647);
  EXPECT_EQ(contents(out.get()), "-2147483648 2147483647  -7  12   0   0   1 \n  1   0   1   1   0   1   1 \n");
}

TEST(TapFile, ProblemsAreNamedAndNothingIsEchoed) {
  const struct {
    const char* text;
    const char* problem;
  } cases[] = {
      {"", "expected 14 integer taps, found 0"},
      {"1 1 1 1 0 0 1\n1 0", "expected 14 integer taps, found 9"},
      {"1 1 1 1 0 0 1\n1 0 1 1 0 1 \n\n", "expected 14 integer taps, found 13"},
      {"1 1 x 1 0 0 1 1 0 1 1 0 1 1", "tap 3 is not a decimal integer"},
      {"1,1,1,1,0,0,1,1,0,1,1,0,1,1", "tap 2 is not a decimal integer"},
      {"1 1 1 1 0 0 1 1 0 1 1 0 1 - 1", "tap 14 is not a decimal integer"},
      {"1 1 1 1 0 0 1 1 0 1 1 0 1.5 1", "tap 14 is not a decimal integer"},
      {"0x1 1 1 1 0 0 1 1 0 1 1 0 1 1", "tap 2 is not a decimal integer"},
      {"2147483648 1 1 1 0 0 1 1 0 1 1 0 1 1", "tap 1 is outside the range of int"},
      {"1 -2147483649 1 1 0 0 1 1 0 1 1 0 1 1", "tap 2 is outside the range of int"},
      {"1 1 1 1 0 0 1 1 0 1 1 0 1 99999999999999999999999999", "tap 14 is outside the range of int"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto in = text_file(c.text);
    auto out = capture_file();
    tap_matrix gen{};
    EXPECT_EQ(input_data(gen, in.get(), out.get()), c.problem);
    EXPECT_EQ(contents(out.get()), "");
  }
}

TEST(TapFile, NothingAfterTheFourteenthNumberIsRead) {
  const std::string taps = "1 1 1 1 0 0 1 1 0 1 1 0 1 1";
  for (const std::string rest : {"x9 9", "   9 9", ""}) {
    SCOPED_TRACE(rest);
    auto in = text_file(taps + rest);
    auto out = capture_file();
    tap_matrix gen{};
    ASSERT_EQ(input_data(gen, in.get(), out.get()), "");
    EXPECT_EQ(gen, classic_taps);
    EXPECT_EQ(std::ftell(in.get()), static_cast<long>(taps.size()));
  }
}

}  // namespace
}  // namespace convsim
