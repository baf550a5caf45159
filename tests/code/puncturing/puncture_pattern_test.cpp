// The puncturing pattern: its text form, its counts, and which patterns it refuses, the last
// against brute force over every short message.
#include "code/puncturing/puncture_pattern.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "code/convolutional_code.h"

namespace convsim {
namespace {

TEST(PuncturePattern, ReadsRowsAndRefusesMalformedText) {
  const puncture_pattern p = puncture_pattern::parse(" 101 ,110");
  EXPECT_EQ(p.rows(), 2);
  EXPECT_EQ(p.period(), 3);
  EXPECT_EQ(p.text(), "101,110");
  EXPECT_TRUE(p.sends(0, 0));
  EXPECT_FALSE(p.sends(0, 1));
  EXPECT_FALSE(p.sends(1, 2));
  for (const char* bad : {"", "101,", "101,11", "1a1,110", "1,1,1,1,1", "111111111111111111111111111111111,1"})
    EXPECT_THROW(puncture_pattern::parse(bad), code_error) << bad;
  EXPECT_THROW(puncture_pattern::for_rate("4/5"), code_error);
  EXPECT_FALSE(puncture_pattern::for_rate("1/2").punctures());
}

// Hand counts: columns 0,1,2,0,1,2,0 of "101,110" send 2,1,1,2,1,1,2 bits.
TEST(PuncturePattern, CountsTheBitsSentOverAnyNumberOfSteps) {
  const puncture_pattern p = puncture_pattern::parse("101,110");
  EXPECT_EQ(p.sent_bits(7, 2), 10U);
  EXPECT_EQ(p.sent_bits(3, 2), 4U);
  EXPECT_EQ(p.sent_bits(0, 2), 0U);
  EXPECT_DOUBLE_EQ(p.rate(2), 0.75);
  EXPECT_EQ(puncture_pattern{}.sent_bits(7, 3), 21U);
  const frame_shape shape{2, 6, 100, p};
  EXPECT_EQ(shape.values(), 212U);
  EXPECT_EQ(shape.sent_values(), 106U / 3 * 4 + 2);  // 35 periods and one column of 2 bits
}

TEST(PuncturePattern, StandardRatesPunctureTheK7CodeToTheirRates) {
  const convolutional_code code = convolutional_code::from_octal("171,133");
  for (const auto& [rate, value] : std::vector<std::pair<std::string, double>>{
           {"2/3", 2.0 / 3}, {"3/4", 3.0 / 4}, {"5/6", 5.0 / 6}, {"7/8", 7.0 / 8}}) {
    const puncture_pattern p = puncture_pattern::for_rate(rate);
    EXPECT_DOUBLE_EQ(p.rate(2), value) << rate;
    EXPECT_EQ(puncture_problem(code, p), std::nullopt) << rate;
  }
  EXPECT_NE(puncture_problem(code, puncture_pattern::parse("1,1,1")), std::nullopt);  // 3 rows for n = 2
  EXPECT_NE(puncture_problem(code, puncture_pattern::parse("10,01")), std::nullopt);  // rate 1
}

// Brute force: a nonzero message of up to 12 bits, zero-tailed, whose sent code bits are all 0 (by
// linearity, two messages the channel cannot tell apart). Every pattern of period 1 to 4 on three
// small codes: puncture_problem names an error event of weight 0 exactly when one exists.
bool has_silent_message(const convolutional_code& code, const puncture_pattern& p) {
  constexpr int length = 12;
  for (unsigned message = 1; message < (1U << length); ++message) {
    std::uint64_t state = 0;
    bool silent = true;
    for (int t = 0; t < length + code.memory() && silent; ++t) {
      const int input = t < length ? static_cast<int>((message >> t) & 1U) : 0;
      silent = (code.branch_output(state, input) & p.sent_outputs(static_cast<std::size_t>(t), code.n())) == 0;
      state = code.next_state(state, input);
    }
    if (silent) return true;
  }
  return false;
}

TEST(PuncturePattern, NamesAWeightZeroEventExactlyWhenBruteForceFindsOne) {
  int refused = 0;
  for (const char* generators : {"7,5", "3,2", "17,15"}) {
    const convolutional_code code = convolutional_code::from_octal(generators);
    for (int period = 1; period <= 4; ++period)
      for (unsigned bits = 0; bits < (1U << (2 * period)); ++bits) {
        std::string text;
        for (int row = 0; row < 2; ++row) {
          text += row ? "," : "";
          for (int c = 0; c < period; ++c) text += ((bits >> (row * period + c)) & 1U) ? '1' : '0';
        }
        const puncture_pattern p = puncture_pattern::parse(text);
        if (p.sent_bits(static_cast<std::size_t>(period), 2) <= static_cast<std::size_t>(period)) continue;
        const std::optional<std::string> problem = puncture_problem(code, p);
        const bool silent = problem && problem->find("the same") != std::string::npos;
        EXPECT_EQ(silent, has_silent_message(code, p)) << generators << " " << text;
        refused += silent;
      }
  }
  EXPECT_GT(refused, 0);  // the cases include patterns to refuse
}

}  // namespace
}  // namespace convsim
