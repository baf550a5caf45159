// The puncturing pattern: its text form, its counts, and which patterns it refuses, the last
// against brute force over every short message.
#include "code/puncturing/puncture_pattern.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "code/convolutional_code.h"
#include "code/named_codes.h"
#include "support.h"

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
  EXPECT_THROW(testing::dvb_s_rate("4/5"), code_error);
  EXPECT_FALSE(testing::dvb_s_rate("1/2").punctures());
}

// Hand counts: columns 0,1,2,0,1,2,0 of "101,110" send 2,1,1,2,1,1,2 bits.
TEST(PuncturePattern, CountsTheBitsSentOverAnyNumberOfSteps) {
  const puncture_pattern p = puncture_pattern::parse("101,110");
  EXPECT_EQ(p.sent_bits(7, 2), 10U);
  EXPECT_EQ(p.sent_bits(3, 2), 4U);
  EXPECT_EQ(p.sent_bits(0, 2), 0U);
  EXPECT_DOUBLE_EQ(p.rate(2), 0.75);
  EXPECT_EQ(puncture_pattern{}.sent_bits(7, 3), 21U);
  const frame_shape shape{2, 6, 100, termination::zero_tail, 0, p};
  EXPECT_EQ(shape.values(), 212U);
  EXPECT_EQ(shape.sent_values(), 106U / 3 * 4 + 2);  // 35 periods and one column of 2 bits
}

TEST(PuncturePattern, StandardRatesPunctureTheK7CodeToTheirRates) {
  const convolutional_code code = convolutional_code::from_octal("171,133");
  for (const auto& [rate, value] : std::vector<std::pair<std::string, double>>{
           {"2/3", 2.0 / 3}, {"3/4", 3.0 / 4}, {"5/6", 5.0 / 6}, {"7/8", 7.0 / 8}}) {
    const puncture_pattern p = testing::dvb_s_rate(rate);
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

// The standards' codes by name: 802.11 sends its outputs in the order 133, 171, so its rows are
// DVB-S's swapped; a code no standard punctures takes no --rate.
TEST(NamedCodes, StandardsCarryTheirRatesInTheirOwnOrderOfOutputs) {
  const convolutional_code wifi = convolutional_code::from_octal(find_named_code("wifi").generators);
  EXPECT_EQ(standard_puncturing(wifi, "3/4").text(), "110,101");
  EXPECT_EQ(standard_puncturing(wifi, "5/6").text(), "11010,10101");
  EXPECT_THROW(standard_puncturing(wifi, "7/8"), code_error);
  EXPECT_EQ(testing::dvb_s_rate("7/8").text(), "1000101,1111010");
  const convolutional_code ccsds = convolutional_code::from_octal(find_named_code("ccsds").generators);
  EXPECT_EQ(ccsds.octal(), "171,~133");
  EXPECT_EQ(ccsds.inverted_outputs(), 2U);
  EXPECT_EQ(standard_puncturing(ccsds, "3/4"), testing::dvb_s_rate("3/4"));
  EXPECT_THROW(standard_puncturing(convolutional_code::from_octal(find_named_code("gsm").generators), "3/4"),
               code_error);
  EXPECT_EQ(find_named_code("gsm").generators, "23,33");  // 1 + D^3 + D^4 and 1 + D + D^3 + D^4
}

// The inversion complements one output on every branch and nothing else.
TEST(NamedCodes, AnInvertedOutputComplementsItsCodeBitOnEveryBranch) {
  const convolutional_code plain = convolutional_code::from_octal("171,133");
  const convolutional_code inverted = convolutional_code::from_octal("171, ~133");
  EXPECT_EQ(inverted.octal(), "171,~133");
  EXPECT_FALSE(inverted.classic_taps().has_value());  // the reference tier's taps cannot say it
  for (std::uint64_t state = 0; state < 64; ++state)
    for (int input = 0; input <= 1; ++input) {
      EXPECT_EQ(inverted.branch_output(state, input), plain.branch_output(state, input) ^ 2U);
      EXPECT_EQ(inverted.linear_output(state, input), plain.branch_output(state, input));
    }
}

}  // namespace
}  // namespace convsim
