// The soft-output decoders against independent oracles: bcjr's LLRs equal the a-posteriori ratios
// found by enumerating every message of a K = 3 code, and max-log-map's the max-log ratios found the
// same way, on the soft and a quantised channel; sova and max-log-map decide as the Viterbi decoder;
// sova's reliabilities are never below max-log-map's; on the same frames bcjr has no more bit
// errors and no fewer frame errors than Viterbi; bcjr's LLRs are calibrated.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "code/convolutional_code.h"
#include "code/gauss_channel.h"
#include "code/receiver_channel.h"
#include "decoders/decoder_factory.h"

namespace convsim {
namespace {

struct frame {
  std::vector<std::uint8_t> info;
  std::vector<float> received;  // as the receiver delivers them
};

decoder_setting setting_of(const std::string& octal, std::size_t info_bits, double ebn0_db,
                           channel_setting channel = {}, termination term = termination::zero_tail) {
  decoder_settings settings{convolutional_code::from_octal(octal)};
  settings.info_bits = info_bits;
  settings.channel = channel;
  settings.termination = term;
  return at_ebn0(settings, ebn0_db);
}

frame make_frame(const decoder_setting& s, std::uint64_t seed, std::uint64_t index) {
  const frame_shape shape = s.shape();
  frame f{std::vector<std::uint8_t>(shape.info_bits), std::vector<float>(shape.values())};
  transmit_frame(s.code, {seed, 0, index}, static_cast<float>(noise_sigma(s.ebn0_db, shape.rate())), f.info, f.received,
                 s.termination);
  if (s.channel.kind != channel_kind::soft) s.receiver().deliver(f.received, f.received);
  return f;
}

struct decoded {
  std::vector<std::uint8_t> bits;
  std::vector<float> llrs;
};

decoded run(frame_decoder& decoder, const std::vector<float>& received) {
  const std::size_t k = decoder.shape().info_bits;
  decoded d{std::vector<std::uint8_t>(k), std::vector<float>(k)};
  decode_outcome outcome;
  const stop_request stop{false};
  if (decoder.gives_llrs())
    EXPECT_EQ(decoder.decode(received, d.bits, std::span(&outcome, 1), stop, d.llrs), 1U);
  else
    EXPECT_EQ(decoder.decode(received, d.bits, std::span(&outcome, 1), stop), 1U);
  return d;
}

std::unique_ptr<frame_decoder> build(const char* name, const decoder_setting& s) {
  return make_decoder(decoder_named(name), s);
}

// Every message's log-likelihood over the frame and its tail, if it has one, from the channel's own
// description: on the soft channel
// sum x y / sigma^2 (x = +1 for code bit 0), on a discrete one sum ln P(level | code bit). Then per
// bit the log-sum (exact) or the largest (max-log) over the messages with that bit 0, minus the same
// with it 1.
std::vector<double> enumerated_llrs(const decoder_setting& s, const std::vector<float>& received, bool max_log) {
  const convolutional_code& code = s.code;
  const std::size_t k = s.info_bits;
  const receiver_channel channel = s.receiver();
  const double sigma2 = channel.sigma() * channel.sigma();
  std::vector<double> best0(k, -std::numeric_limits<double>::infinity());
  std::vector<double> best1 = best0;
  const auto join = [&](double& into, double value) {
    const double hi = std::max(into, value);
    into = max_log || std::isinf(into) ? hi : hi + std::log1p(std::exp(-std::abs(into - value)));
  };
  for (std::uint64_t m = 0; m < (std::uint64_t{1} << k); ++m) {
    double ll = 0.0;
    std::uint64_t state = 0;
    for (std::size_t t = 0; t < s.shape().steps(); ++t) {
      const int u = t < k ? static_cast<int>((m >> t) & 1U) : 0;
      const unsigned out = code.branch_output(state, u);
      state = code.next_state(state, u);
      for (int j = 0; j < code.n(); ++j) {
        const int c = static_cast<int>((out >> j) & 1U);
        const float y = received[t * static_cast<std::size_t>(code.n()) + static_cast<std::size_t>(j)];
        ll += channel.kind() == channel_kind::soft ? (c == 0 ? 1.0 : -1.0) * y / sigma2
                                                   : std::log(channel.transition(channel.level(y), c));
      }
    }
    for (std::size_t t = 0; t < k; ++t) join(((m >> t) & 1U) == 0 ? best0[t] : best1[t], ll);
  }
  std::vector<double> llrs(k);
  for (std::size_t t = 0; t < k; ++t) llrs[t] = best0[t] - best1[t];
  return llrs;
}

struct enumeration_case {
  const char* decoder;
  bool max_log;
  channel_setting channel;
};

class enumeration_test : public ::testing::TestWithParam<enumeration_case> {};

// The decoders against double enumeration, in zero-tailed and truncated frames: agreement to
// 2e-6 (1 + |L|), ten times the largest difference measured (log-MAP in double 1.3e-7, max-log-MAP
// in float 2.8e-7), which float's rounding of the received values and of the LLRs accounts for.
TEST_P(enumeration_test, llrs_equal_the_enumerated_ratios) {
  const enumeration_case& c = GetParam();
  for (const termination term : {termination::zero_tail, termination::truncated})
    for (const std::size_t k : {1U, 5U, 12U}) {
      for (const double ebn0 : {-3.0, 1.0, 4.0, 8.0}) {
        const decoder_setting s = setting_of("7,5", k, ebn0, c.channel, term);
        const auto decoder = build(c.decoder, s);
        for (std::uint64_t f = 0; f < 4; ++f) {
          const frame fr = make_frame(s, 11, f);
          const decoded d = run(*decoder, fr.received);
          const std::vector<double> expected = enumerated_llrs(s, fr.received, c.max_log);
          for (std::size_t t = 0; t < k; ++t)
            EXPECT_NEAR(d.llrs[t], expected[t], 2e-6 * (1.0 + std::abs(expected[t])))
                << c.decoder << " " << termination_name(term) << " k=" << k << " Eb/N0=" << ebn0 << " frame " << f
                << " bit " << t;
        }
      }
    }
}

INSTANTIATE_TEST_SUITE_P(
    channels, enumeration_test,
    ::testing::Values(enumeration_case{"bcjr", false, {}}, enumeration_case{"max-log-map", true, {}},
                      enumeration_case{"bcjr", false, {channel_kind::quantized, 8, std::nullopt, std::nullopt}},
                      enumeration_case{"max-log-map", true, {channel_kind::quantized, 8, std::nullopt, std::nullopt}},
                      enumeration_case{"bcjr", false, {channel_kind::hard, 0, std::nullopt, 0.05}}));

// sova's decisions are the Viterbi decoder's on every frame, ties included (the same trellis pass);
// max-log-map's wherever its LLR is not within float rounding of 0 (a tie between the best path with
// the bit 0 and the best with it 1, which the two break differently). sova's reliability is never
// below max-log-map's magnitude: each competitor it takes is a path with the bit flipped, and
// max-log-map's is the best of those.
TEST(soft_output, decisions_follow_the_viterbi_path) {
  struct point {
    const char* code;
    std::size_t info_bits;
    double ebn0;
    channel_setting channel;
  };
  const point points[] = {{"171,133", 200, 1.0, {}},
                          {"171,133", 200, 3.0, {}},
                          {"171,133", 64, 4.0, {channel_kind::quantized, 8, std::nullopt, std::nullopt}},
                          {"171,133", 64, 5.0, {channel_kind::hard, 0, std::nullopt, std::nullopt}},
                          {"13,15,17", 50, 0.0, {}},
                          {"7,5", 30, 2.0, {}}};
  for (const point& p : points) {
    const decoder_setting s = setting_of(p.code, p.info_bits, p.ebn0, p.channel);
    const auto viterbi = build("viterbi", s);
    const auto sova = build("sova", s);
    const auto max_log = build("max-log-map", s);
    for (std::uint64_t f = 0; f < 60; ++f) {
      const frame fr = make_frame(s, 5, f);
      const decoded v = run(*viterbi, fr.received);
      const decoded so = run(*sova, fr.received);
      const decoded ml = run(*max_log, fr.received);
      ASSERT_EQ(so.bits, v.bits) << p.code << " Eb/N0=" << p.ebn0 << " frame " << f;
      for (std::size_t t = 0; t < p.info_bits; ++t) {
        const float tie = 1e-4f * (1.0f + std::abs(ml.llrs[t]));
        if (std::abs(ml.llrs[t]) > tie) {
          ASSERT_EQ(ml.bits[t], v.bits[t]) << p.code << " frame " << f << " bit " << t;
        }
        ASSERT_GE(std::abs(so.llrs[t]), std::abs(ml.llrs[t]) - tie) << p.code << " frame " << f << " bit " << t;
        ASSERT_EQ(so.llrs[t] < 0, so.bits[t] == 1);
      }
    }
  }
}

// Paired over the same frames: bcjr minimises each bit's error probability, Viterbi the frame's.
// With d_f the per-frame difference of errors (bcjr minus Viterbi), the test asks for mean(d) <=
// 3 sd(d) / sqrt(N) for bits, and the reverse for frames: if the true means have the expected sign it
// fails by chance with probability at most 0.14% each (normal approximation, N = 1500 frames).
TEST(soft_output, bcjr_trades_frame_errors_for_bit_errors) {
  const decoder_setting s = setting_of("171,133", 100, 1.5);
  const auto viterbi = build("viterbi", s);
  const auto bcjr = build("bcjr", s);
  const int frames = 1500;
  double bit_sum = 0, bit_squares = 0, frame_sum = 0, frame_squares = 0;
  for (int f = 0; f < frames; ++f) {
    const frame fr = make_frame(s, 2024, static_cast<std::uint64_t>(f));
    const decoded v = run(*viterbi, fr.received);
    const decoded b = run(*bcjr, fr.received);
    int bv = 0, bb = 0;
    for (std::size_t t = 0; t < s.info_bits; ++t) {
      bv += v.bits[t] != fr.info[t];
      bb += b.bits[t] != fr.info[t];
    }
    const double db = bb - bv;
    const double df = (bb > 0) - (bv > 0);
    bit_sum += db;
    bit_squares += db * db;
    frame_sum += df;
    frame_squares += df * df;
  }
  const auto bound = [&](double sum, double squares) {
    const double mean = sum / frames;
    return 3.0 * std::sqrt(std::max(0.0, squares / frames - mean * mean) / frames);
  };
  EXPECT_LE(bit_sum / frames, bound(bit_sum, bit_squares));
  EXPECT_GE(frame_sum / frames, -bound(frame_sum, frame_squares));
}

// Calibration: among bits whose |L| falls in a bin, the fraction decided wrongly equals the mean of
// 1 / (1 + e^|L|). Errors within a frame are correlated, so the bound uses the frames as the
// independent units: |sum over frames of (errors - predicted)| <= 4 sqrt(sum of its squares per
// frame), which fails by chance with probability about 6e-5 per bin (normal approximation).
TEST(soft_output, bcjr_llrs_are_calibrated) {
  const decoder_setting s = setting_of("171,133", 100, 1.0);
  const auto bcjr = build("bcjr", s);
  const double edges[] = {0.0, 0.5, 1.0, 2.0, 3.0, 5.0};
  constexpr std::size_t bins = std::size(edges) - 1;
  std::array<double, bins> sum{}, squares{}, predicted{}, count{};
  for (std::uint64_t f = 0; f < 1500; ++f) {
    const frame fr = make_frame(s, 77, f);
    const decoded b = run(*bcjr, fr.received);
    std::array<double, bins> excess{};
    for (std::size_t t = 0; t < s.info_bits; ++t) {
      const double magnitude = std::abs(b.llrs[t]);
      for (std::size_t i = 0; i < bins; ++i) {
        if (magnitude < edges[i] || magnitude >= edges[i + 1]) continue;
        const double p = 1.0 / (1.0 + std::exp(magnitude));
        excess[i] += (b.bits[t] != fr.info[t]) - p;
        predicted[i] += p;
        ++count[i];
      }
    }
    for (std::size_t i = 0; i < bins; ++i) {
      sum[i] += excess[i];
      squares[i] += excess[i] * excess[i];
    }
  }
  for (std::size_t i = 0; i < bins; ++i) {
    ASSERT_GT(count[i], 500) << "bin " << i;
    EXPECT_LE(std::abs(sum[i]), 4.0 * std::sqrt(squares[i]))
        << "bin [" << edges[i] << ", " << edges[i + 1] << "): predicted " << predicted[i] / count[i] << ", measured "
        << (sum[i] + predicted[i]) / count[i];
  }
}

TEST(soft_output, decoders_that_give_no_llrs_refuse_to) {
  const decoder_setting s = setting_of("171,133", 10, 3.0);
  const auto viterbi = build("viterbi", s);
  EXPECT_FALSE(viterbi->gives_llrs());
  std::vector<float> received(s.shape().values(), 1.0f), llrs(10);
  std::vector<std::uint8_t> bits(10);
  decode_outcome outcome;
  const stop_request stop{false};
  EXPECT_THROW(viterbi->decode(received, bits, std::span(&outcome, 1), stop, llrs), std::invalid_argument);
  const auto bcjr = build("bcjr", s);
  std::vector<float> short_llrs(9);
  EXPECT_THROW(bcjr->decode(received, bits, std::span(&outcome, 1), stop, short_llrs), std::invalid_argument);
}

}  // namespace
}  // namespace convsim
