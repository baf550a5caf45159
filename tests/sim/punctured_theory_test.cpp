// Theory of punctured codes: the free distances of the standard punctured 171,133 codes as
// published, the spectrum search of the punctured trellis against brute-force enumeration of error
// events, and the Viterbi decoder's bit error rate under its union bound.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "code/puncturing/puncture_pattern.h"
#include "decoders/decoder_factory.h"
#include "sim/frame_source.h"
#include "sim/theory.h"
#include "support.h"

namespace convsim {
namespace {

// Yasuda, Kashiki and Hirata 1984 (Table I, the K = 7 code): free distances 6, 5, 4 and 3 of the
// patterns the broadcast and wireless standards took over.
TEST(PuncturedSpectrum, StandardRatesHaveTheirPublishedFreeDistances) {
  const convolutional_code code = convolutional_code::from_octal("171,133");
  for (const auto& [rate, distance] : std::map<std::string, int>{{"2/3", 6}, {"3/4", 5}, {"5/6", 4}, {"7/8", 3}}) {
    const distance_spectrum s = compute_distance_spectrum(code, 3, testing::dvb_s_rate(rate));
    EXPECT_EQ(s.free_distance, distance) << rate;
    EXPECT_EQ(s.phases, testing::dvb_s_rate(rate).period()) << rate;
    EXPECT_GT(s.terms.front().events, 0U) << rate;
  }
}

// The leading terms of the published spectra of the punctured 171,133 codes (Yasuda, Kashiki and
// Hirata 1984, Table I; the same in Haccoun and Begin 1989, Table I for M = 6): events a_d and
// information weights c_d summed over the P phases, d = d_free .. d_free + 4.
TEST(PuncturedSpectrum, LeadingTermsEqualThePublishedTables) {
  const convolutional_code code = convolutional_code::from_octal("171,133");
  const distance_spectrum two_thirds = compute_distance_spectrum(code, 5, testing::dvb_s_rate("2/3"));
  std::vector<std::uint64_t> events;
  std::vector<std::uint64_t> weights;
  for (const spectrum_term& t : two_thirds.terms) {
    events.push_back(t.events);
    weights.push_back(t.info_weight);
  }
  EXPECT_EQ(events, (std::vector<std::uint64_t>{1, 16, 48, 158, 642}));
  EXPECT_EQ(weights, (std::vector<std::uint64_t>{3, 70, 285, 1276, 6160}));
  const distance_spectrum three_quarters = compute_distance_spectrum(code, 5, testing::dvb_s_rate("3/4"));
  events.clear();
  weights.clear();
  for (const spectrum_term& t : three_quarters.terms) {
    events.push_back(t.events);
    weights.push_back(t.info_weight);
  }
  EXPECT_EQ(events, (std::vector<std::uint64_t>{8, 31, 160, 892, 4512}));
  EXPECT_EQ(weights, (std::vector<std::uint64_t>{42, 201, 1492, 10469, 62935}));
}

// Brute force: from every phase, every input sequence that leaves the zero state with a 1 and runs
// until it first returns there, followed depth first with no bound but the weight, which a
// non-catastrophic code's events must pass within a few periods.
std::map<int, std::pair<std::uint64_t, std::uint64_t>> enumerate_events(const convolutional_code& code,
                                                                       const puncture_pattern& p, int largest) {
  std::map<int, std::pair<std::uint64_t, std::uint64_t>> found;
  const auto weight = [&](std::uint64_t state, int input, std::size_t step) {
    return std::popcount(code.branch_output(state, input) & p.sent_outputs(step, code.n()));
  };
  const std::function<void(std::uint64_t, std::size_t, int, int, int)> walk = [&](std::uint64_t state,
                                                                                  std::size_t step, int w, int ones,
                                                                                  int depth) {
    ASSERT_LT(depth, 200) << "an event of weight at most " << largest << " longer than 200 steps";
    for (int u = 0; u <= 1; ++u) {
      const int reached = w + weight(state, u, step);
      if (reached > largest) continue;
      const std::uint64_t next = code.next_state(state, u);
      if (next == 0) {
        ++found[reached].first;
        found[reached].second += static_cast<std::uint64_t>(ones + u);
      } else {
        walk(next, step + 1, reached, ones + u, depth + 1);
      }
    }
  };
  for (int phase = 0; phase < p.period(); ++phase) {
    const auto first = static_cast<std::size_t>(phase);
    if (weight(0, 1, first) <= largest) walk(code.next_state(0, 1), first + 1, weight(0, 1, first), 1, 0);
  }
  return found;
}

TEST(PuncturedSpectrum, SearchEqualsBruteForceEnumerationOfShortEvents) {
  for (const auto& [generators, pattern] : std::vector<std::pair<const char*, const char*>>{
           {"7,5", "11,10"}, {"7,5", "101,110"}, {"17,15", "1011,1101"}, {"171,133", "101,110"}, {"7,5", ""}}) {
    const convolutional_code code = convolutional_code::from_octal(generators);
    const puncture_pattern p = *pattern ? puncture_pattern::parse(pattern) : puncture_pattern{};
    const distance_spectrum s = compute_distance_spectrum(code, 4, p);
    const auto found = enumerate_events(code, p, s.terms.back().distance);
    ASSERT_EQ(found.begin()->first, s.free_distance) << generators << " " << pattern;
    for (const spectrum_term& term : s.terms) {
      const auto at = found.find(term.distance);
      const std::pair<std::uint64_t, std::uint64_t> brute = at == found.end() ? std::pair<std::uint64_t, std::uint64_t>{}
                                                                              : at->second;
      EXPECT_EQ(term.events, brute.first) << generators << " " << pattern << " d = " << term.distance;
      EXPECT_EQ(term.info_weight, brute.second) << generators << " " << pattern << " d = " << term.distance;
    }
  }
}

// The Viterbi decoder of the rate-3/4 code at 4 dB, where the bound (1.9e-3) is within a factor of
// ten of the truth: 3000 frames of 100 bits (seed 1) see about 13 frame errors of about 7 bit errors
// each (a bit error rate near 3e-4). To pass the bound the frames would need over 560 bit errors,
// 80 erroneous frames at that size where 13 are expected: for a Poisson count the chance is below
// 1e-30, and the fixed seed makes the run the same every time.
TEST(PuncturedSpectrum, ViterbiLiesUnderTheUnionBoundOfThePuncturedCode) {
  campaign_settings settings(convolutional_code::from_octal("171,133"));
  settings.decoding.puncture = testing::dvb_s_rate("3/4");
  settings.ebn0_db = {4.0};
  const decoder_setting setting = settings.decoders_at(4.0);
  const frame_source source(settings, 0);
  const auto decoder = make_decoder(decoder_named("viterbi"), setting);
  const frame_shape shape = settings.shape();
  std::vector<std::uint8_t> info(shape.info_bits);
  std::vector<std::uint8_t> bits(shape.info_bits);
  std::vector<float> received(shape.values());
  const stop_request stop{false};
  std::uint64_t errors = 0;
  constexpr std::uint64_t frames = 3000;
  for (std::uint64_t f = 0; f < frames; ++f) {
    source.frame(f, info, received);
    decode_outcome outcome;
    decoder->decode(received, bits, {&outcome, 1}, stop);
    for (std::size_t i = 0; i < info.size(); ++i) errors += info[i] != bits[i];
  }
  const double bound =
      union_bound_ber(compute_distance_spectrum(settings.decoding.code, 10, settings.decoding.puncture), setting.es_n0());
  const double ber = static_cast<double>(errors) / static_cast<double>(frames * shape.info_bits);
  EXPECT_GT(errors, 0U);
  EXPECT_LT(ber, bound);
}

}  // namespace
}  // namespace convsim
