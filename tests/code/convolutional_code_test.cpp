#include "code/convolutional_code.h"

#include <gtest/gtest.h>
#include <rapidcheck/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "code/encoder.h"
#include "code/frame_shape.h"
#include "code/taps.h"
#include "decoders/classic/trellis.h"
#include "decoders/metrics/path_metrics.h"

namespace convsim {
namespace {

struct octal_case {
  const char* text;
  int n;
  int constraint_length;
  const char* octal;
};

// Names a case by its generators in test listings, instead of by its bytes.
void PrintTo(const octal_case& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class OctalParsing : public ::testing::TestWithParam<octal_case> {};

TEST_P(OctalParsing, GivesRateConstraintLengthAndCanonicalForm) {
  const octal_case& c = GetParam();
  const convolutional_code code = convolutional_code::from_octal(c.text);
  EXPECT_EQ(code.n(), c.n);
  EXPECT_EQ(code.constraint_length(), c.constraint_length);
  EXPECT_EQ(code.memory(), c.constraint_length - 1);
  EXPECT_EQ(code.octal(), c.octal);
  EXPECT_EQ(code.description(), c.octal);
  EXPECT_EQ(convolutional_code::from_octal(code.octal()).octal(), c.octal);
}

INSTANTIATE_TEST_SUITE_P(
    Valid, OctalParsing,
    ::testing::Values(octal_case{"171,133", 2, 7, "171,133"}, octal_case{" 171 , 133 ", 2, 7, "171,133"},
                      octal_case{"7,5", 2, 3, "7,5"}, octal_case{"2,3", 2, 2, "2,3"},
                      octal_case{"13,15,17", 3, 4, "13,15,17"}, octal_case{"171,13", 2, 7, "171,013"},
                      octal_case{"0171,133", 2, 7, "171,133"}, octal_case{"1,2,3,5", 4, 3, "1,2,3,5"},
                      octal_case{"1777777777777777777777,1", 2, 64, "1777777777777777777777,0000000000000000000001"}));

struct bad_octal_case {
  const char* text;
  const char* message_part;
};

void PrintTo(const bad_octal_case& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class OctalErrors : public ::testing::TestWithParam<bad_octal_case> {};

TEST_P(OctalErrors, ThrowsWithTheProblemNamed) {
  const bad_octal_case& c = GetParam();
  try {
    convolutional_code::from_octal(c.text);
    FAIL() << "accepted \"" << c.text << "\"";
  } catch (const code_error& e) {
    EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Invalid, OctalErrors,
    ::testing::Values(bad_octal_case{"171,189", "generator 2 (\"189\") has the non-octal digit '8'"},
                      bad_octal_case{"171,13a", "non-octal digit 'a'"},
                      bad_octal_case{"-171,133", "non-octal digit '-'"},
                      bad_octal_case{"171 133", "non-octal digit ' '"},
                      bad_octal_case{"2000000000000000000000,1", "longer than 64 bits"},
                      bad_octal_case{"171,00", "generator 2 is all zeros"},
                      bad_octal_case{"171,,133", "generator 2 is empty"}, bad_octal_case{"", "generator 1 is empty"},
                      bad_octal_case{"171", "one generator"}, bad_octal_case{"7,5,3,1,7", "more than 4 generators"},
                      bad_octal_case{"1,1", "K must be at least 2"}));

// Bit j of the expected output from the field convention directly: generator bit K-1-i taps the
// input i steps back, input 0 steps back being `input` and i >= 1 being state bit i-1.
unsigned expected_output(const std::vector<std::uint64_t>& generators, int constraint_length, std::uint64_t state,
                         int input) {
  unsigned output = 0;
  for (std::size_t j = 0; j < generators.size(); ++j) {
    unsigned bit = 0;
    for (int i = 0; i < constraint_length; ++i) {
      const unsigned past = i == 0 ? static_cast<unsigned>(input) : static_cast<unsigned>((state >> (i - 1)) & 1U);
      bit ^= past & static_cast<unsigned>((generators[j] >> (constraint_length - 1 - i)) & 1U);
    }
    output |= bit << j;
  }
  return output;
}

std::string to_octal(std::uint64_t value) {
  std::string text;
  do {
    text.insert(text.begin(), static_cast<char>('0' + (value & 7U)));
    value >>= 3;
  } while (value != 0);
  return text;
}

RC_GTEST_PROP(ConvolutionalCode, BranchOutputFollowsTheGeneratorConvention, ()) {
  const int constraint_length = *rc::gen::inRange(2, 65);
  const int n = *rc::gen::inRange(2, 5);
  const std::uint64_t mask = constraint_length == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << constraint_length) - 1;
  std::vector<std::uint64_t> generators;
  std::string text;
  for (int j = 0; j < n; ++j) {
    std::uint64_t g = *rc::gen::arbitrary<std::uint64_t>() & mask;
    if (j == 0) g |= std::uint64_t{1} << (constraint_length - 1);  // fixes K
    if (g == 0) g = 1;
    generators.push_back(g);
    if (j > 0) text += ',';
    text += to_octal(g);
  }
  const convolutional_code code = convolutional_code::from_octal(text);
  RC_ASSERT(code.constraint_length() == constraint_length);
  RC_ASSERT(code.state_mask() == mask >> 1);
  const std::uint64_t state = *rc::gen::arbitrary<std::uint64_t>() & code.state_mask();
  const int input = *rc::gen::inRange(0, 2);
  RC_ASSERT(code.branch_output(state, input) == expected_output(generators, constraint_length, state, input));
  RC_ASSERT(code.next_state(state, input) == (((state << 1) | static_cast<std::uint64_t>(input)) & code.state_mask()));
}

// Every (state, input) of the classic trellis against the reference branch computation.
void expect_classic_branches(const convolutional_code& code, const tap_matrix& gen) {
  ASSERT_EQ(code.n(), 2);
  ASSERT_EQ(code.constraint_length(), 7);
  for (int state = 0; state < state_count; ++state)
    for (int input = 0; input <= 1; ++input) {
      const std::array<int, 2> bits = branch_bits(gen, state, input);
      EXPECT_EQ(code.branch_output(static_cast<std::uint64_t>(state), input),
                static_cast<unsigned>(bits[0] | (bits[1] << 1)))
          << "state " << state << " input " << input;
      EXPECT_EQ(code.next_state(static_cast<std::uint64_t>(state), input),
                static_cast<std::uint64_t>(next_state(state, input)));
    }
}

tap_matrix read_tap_file(const char* text) {
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::tmpfile(), &std::fclose);
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> echo(std::tmpfile(), &std::fclose);
  std::fputs(text, in.get());
  std::rewind(in.get());
  tap_matrix gen{};
  EXPECT_EQ(input_data(gen, in.get(), echo.get()), "");
  return gen;
}

TEST(ConvolutionalCode, ClassicCodeFromOctalMatchesTheReferenceBranches) {
  const tap_matrix gen = read_tap_file("1 1 1 1 0 0 1\n1 0 1 1 0 1 1\n");
  expect_classic_branches(convolutional_code::from_octal("171,133"), gen);
  const convolutional_code from_file = convolutional_code::from_taps(gen);
  expect_classic_branches(from_file, gen);
  EXPECT_EQ(from_file.octal(), "171,133");
}

TEST(ConvolutionalCode, TapsOtherThanZeroAndOneFollowTheEncoderRule) {
  const tap_matrix gen = read_tap_file("2 1 -1 0 3 1 1\n1 0 1 1 0 1 1\n");
  const convolutional_code code = convolutional_code::from_taps(gen);
  expect_classic_branches(code, gen);
  EXPECT_FALSE(code.has_octal_form());
  EXPECT_THROW(code.octal(), code_error);
  EXPECT_EQ(code.description(), "taps 2 1 -1 0 3 1 1; 1 0 1 1 0 1 1");
}

TEST(ConvolutionalCode, LongCodesUseParityWithoutATable) {
  EXPECT_EQ(convolutional_code::from_octal("171,133").output_table().size(), 128U);
  const convolutional_code long_code = convolutional_code::from_octal("1000001,1000003");  // K = 19
  EXPECT_TRUE(long_code.output_table().empty());
  // Both generators tap the current input and the input 18 steps back; the second also 17 steps back.
  EXPECT_EQ(long_code.branch_output(0, 1), 3U);
  EXPECT_EQ(long_code.branch_output(1, 0), 0U);
  EXPECT_EQ(long_code.branch_output(std::uint64_t{1} << 16, 0), 2U);
  EXPECT_EQ(long_code.branch_output(std::uint64_t{1} << 17, 0), 3U);
}

// A single 1 followed by zeros spells the generators, step by step (171 = 1111001, 133 = 1011011);
// the classic encoder gives the same frame of the K = 7 code from its taps.
TEST(ConvolutionalCode, EncodeGivesTheImpulseResponseAndTheClassicFrame) {
  const convolutional_code code = convolutional_code::from_octal("171,133");
  std::vector<std::uint8_t> impulse(3, 0);
  impulse[0] = 1;
  std::vector<std::uint8_t> coded(code.n() * (impulse.size() + 6));
  code.encode(impulse, coded);
  const std::vector<std::uint8_t> expected{1, 1, 1, 0, 1, 1, 1, 1, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0};
  EXPECT_EQ(coded, expected);
  EXPECT_THROW(code.encode(impulse, std::span(coded).first(17)), std::invalid_argument);

  const tap_matrix gen = read_tap_file("1 1 1 1 0 0 1\n1 0 1 1 0 1 1\n");
  info_vector info{};
  for (int i = 0; i < info_bits_per_frame; ++i) info[i] = (i * 7 + i / 3) % 5 < 2;
  code_vector classic{};
  encode(classic, gen, info);
  std::vector<std::uint8_t> info_bits(info.begin(), info.end());
  std::vector<std::uint8_t> frame(code_bits_per_frame);
  code.encode(info_bits, frame);
  EXPECT_TRUE(std::equal(frame.begin(), frame.end(), classic.begin()));
}

// The rate of a terminated frame counts its tail: k information bits over n (k + K - 1) code bits.
TEST(FrameShape, RateCountsTheTail) {
  const struct {
    const char* generators;
    std::size_t info_bits;
    double rate;
  } cases[] = {
      {"7,5", 1, 1.0 / 6.0},                       // K = 3: 1 bit, 2 tail steps, 2 code bits each
      {"171,133", 100, 100.0 / 212.0},             // the classic frame
      {"171,133", 6, 6.0 / 24.0},                  // as many tail steps as information bits
      {"557,663,711", 10, 10.0 / 54.0},            // K = 9, n = 3: 3 (10 + 8)
      {"171,133", 1000000, 1e6 / 2000012.0},       // the tail all but vanishes
      {"4000001,7000003", 40, 40.0 / (2 * 60.0)},  // K = 21: 20 tail steps
  };
  for (const auto& c : cases) {
    const convolutional_code code = convolutional_code::from_octal(c.generators);
    const frame_shape shape{code.n(), code.memory(), c.info_bits};
    EXPECT_DOUBLE_EQ(shape.rate(), c.rate) << c.generators << " k=" << c.info_bits;
  }
}

}  // namespace
}  // namespace convsim
