#include "sim/statistics.h"

#include <gtest/gtest.h>
#include <rapidcheck/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>

namespace convsim {
namespace {

// Published Wilson 95% intervals (Newcombe, Statistics in Medicine 17, 1998, table I), to four
// decimals, and two worked by hand: 0/10 gives [0, z^2 / (10 + z^2)] and 5/10 is symmetric.
TEST(WilsonInterval, MatchesPublishedAndHandWorkedValues) {
  struct row {
    std::uint64_t events, trials;
    double lower, upper;
  };
  for (const row& r : {row{81, 263, 0.2553, 0.3662}, row{15, 148, 0.0624, 0.1605}, row{0, 20, 0.0, 0.1611},
                       row{1, 29, 0.0061, 0.1718}, row{0, 10, 0.0, 0.2775}, row{5, 10, 0.2366, 0.7634}}) {
    const proportion_interval ci = wilson_interval(r.events, r.trials);
    EXPECT_NEAR(ci.lower, r.lower, 6e-5) << r.events << "/" << r.trials;
    EXPECT_NEAR(ci.upper, r.upper, 6e-5) << r.events << "/" << r.trials;
  }
}

TEST(WilsonInterval, EndsAreExactAndNoTrialsSayNothing) {
  EXPECT_EQ(wilson_interval(0, 1000).lower, 0.0);
  EXPECT_EQ(wilson_interval(1000, 1000).upper, 1.0);
  const proportion_interval none = wilson_interval(0, 0);
  EXPECT_EQ(none.lower, 0.0);
  EXPECT_EQ(none.upper, 1.0);
}

RC_GTEST_PROP(WilsonInterval, ContainsTheEstimateAndMirrors, (std::uint32_t a, std::uint32_t b)) {
  const std::uint64_t trials = std::uint64_t{a % 100000} + 1;
  const std::uint64_t events = b % (trials + 1);
  const proportion_interval ci = wilson_interval(events, trials);
  const double p = static_cast<double>(events) / static_cast<double>(trials);
  RC_ASSERT(ci.lower <= p + 1e-12);
  RC_ASSERT(p <= ci.upper + 1e-12);
  const proportion_interval mirror = wilson_interval(trials - events, trials);
  RC_ASSERT(std::abs(ci.lower - (1.0 - mirror.upper)) < 1e-12);
}

// Student's t at 95% two-sided, from the published table (e.g. Abramowitz and Stegun, table 26.10),
// to the table's four decimals; with many degrees of freedom it is the normal quantile.
TEST(StudentQuantile, MatchesTheTable) {
  struct row {
    std::uint64_t dof;
    double t;
  };
  for (const row& r : {row{1, 12.7062}, row{2, 4.3027}, row{3, 3.1824}, row{4, 2.7764}, row{5, 2.5706}, row{10, 2.2281},
                       row{30, 2.0423}, row{120, 1.9799}})
    EXPECT_NEAR(student_quantile(r.dof), r.t, r.dof < 3 ? 1e-4 : (r.dof == 3 ? 1.3e-3 : 4e-4) * r.t) << r.dof;
  EXPECT_NEAR(student_quantile(1'000'000), normal_quantile_95, 1e-5);
}

// Frames whose wrong ones all hold a single wrong bit carry no clustering: the interval is
// Wilson's on bits, widened only by t on (frame errors - 1) degrees of freedom. Without a second
// wrong frame the frames are the trials, and with no error the upper end is the frame error rate's
// Wilson bound, which bounds the bit error rate.
TEST(ClusteredInterval, ReducesToWilsonWhereThereIsNoClusteringToLearn) {
  for (const std::uint64_t errors : {2u, 7u, 40u}) {
    const proportion_interval single = clustered_interval(errors, errors, errors, 1000, 64);
    const proportion_interval wilson = wilson_interval(errors, 64000, student_quantile(errors - 1));
    EXPECT_DOUBLE_EQ(single.lower, wilson.lower) << errors;
    EXPECT_DOUBLE_EQ(single.upper, wilson.upper) << errors;
  }
  const proportion_interval none = clustered_interval(0, 0, 0, 1000, 64);
  EXPECT_EQ(none.lower, 0.0);
  EXPECT_DOUBLE_EQ(none.upper, wilson_interval(0, 1000).upper);
  // One wrong frame of a thousand, 9 of its 64 bits wrong: at least the frame error rate's upper
  // end times the wrong frame's share of wrong bits.
  const proportion_interval one_frame = clustered_interval(9, 81, 1, 1000, 64);
  EXPECT_GE(one_frame.upper, wilson_interval(1, 1000).upper * 9.0 / 64.0);
  EXPECT_LT(one_frame.lower, wilson_interval(9, 64000).lower);
  EXPECT_EQ(clustered_interval(0, 0, 0, 0, 64).upper, 1.0);
}

// Whatever the tally, the interval holds the estimate and the Wilson interval of the bits counted
// as independent trials (the design effect is at least 1 and t at least z), and more clustering
// (a larger sum of squares for the same errors) never narrows it.
RC_GTEST_PROP(ClusteredInterval, HoldsTheEstimateAndWilsonOnBitsAndWidensWithClustering,
              (std::vector<std::uint8_t> raw, std::uint16_t extra_frames)) {
  constexpr std::uint64_t bits = 64;
  decoder_tally tally;
  for (const std::uint8_t r : raw) tally.record(r % 3 == 0 ? r % bits : 0, 1, 1, false);
  for (std::uint16_t f = 0; f < extra_frames % 2000; ++f) tally.record(0, 1, 1, false);
  RC_PRE(tally.frames > 0);
  const auto interval = [&](std::uint64_t squares) {
    return clustered_interval(tally.bit_errors, squares, tally.frame_errors, tally.frames, bits);
  };
  const proportion_interval ci = interval(tally.bit_error_squares);
  const proportion_interval on_bits = wilson_interval(tally.bit_errors, tally.frames * bits);
  const double ber = static_cast<double>(tally.bit_errors) / static_cast<double>(tally.frames * bits);
  RC_ASSERT(ci.lower <= on_bits.lower + 1e-15);
  RC_ASSERT(on_bits.upper <= ci.upper + 1e-15);
  RC_ASSERT(ci.lower <= ber && ber <= ci.upper);
  const proportion_interval more = interval(tally.bit_error_squares + tally.bit_errors);
  RC_ASSERT(more.lower <= ci.lower + 1e-15);
  RC_ASSERT(ci.upper <= more.upper + 1e-15);
}

// Campaigns of frames of 100 bits whose wrong frames (1 in 100) hold a burst of 1 + G bit errors, G
// geometric with mean 3.7 (4.7 errors per wrong frame, as a Viterbi decoder at 3.5 dB; bursts
// beyond the frame, cut at 100 bits, have probability 5e-11 and are left out of the true rate
// 0.01 * 4.7 / 100). Over 500 campaigns of a fixed seed, the frame-clustered interval covers the
// true bit error rate at about 95%, and the Wilson interval on bits (design effect about 8) about
// half as often. With 30 frame errors expected, a binomial(500, 0.95) count of coverings falls
// below 460 with probability 0.0016 and above 490 with 0.0002; with 5, where the interval leans
// wide (about 98%), only the lower bound is asked. Wilson on bits covers in about 50% of the
// campaigns; were it 70%, 400 coverings or more would have probability 2e-7.
TEST(ClusteredInterval, CoversBurstyBitErrorsAtItsNominalRateWhereWilsonOnBitsDoesNot) {
  constexpr std::uint64_t bits = 100;
  constexpr double frame_error_rate = 0.01;
  constexpr double burst = 4.7;
  constexpr double true_ber = frame_error_rate * burst / bits;
  constexpr int campaigns = 500;
  struct row {
    std::uint64_t frames;
    int fewest, most;
  };
  std::mt19937_64 random(1919);
  std::bernoulli_distribution wrong(frame_error_rate);
  std::geometric_distribution<std::uint64_t> longer(1.0 / burst);
  for (const row& r : {row{3000, 460, 490}, row{500, 460, campaigns}}) {
    int clustered_covers = 0;
    int wilson_covers = 0;
    for (int c = 0; c < campaigns; ++c) {
      decoder_tally tally;
      for (std::uint64_t f = 0; f < r.frames; ++f)
        tally.record(wrong(random) ? std::min(bits, 1 + longer(random)) : 0, 1, 1, false);
      const proportion_interval clustered =
          clustered_interval(tally.bit_errors, tally.bit_error_squares, tally.frame_errors, tally.frames, bits);
      const proportion_interval on_bits = wilson_interval(tally.bit_errors, tally.frames * bits);
      clustered_covers += clustered.lower <= true_ber && true_ber <= clustered.upper ? 1 : 0;
      wilson_covers += on_bits.lower <= true_ber && true_ber <= on_bits.upper ? 1 : 0;
    }
    SCOPED_TRACE(::testing::Message() << r.frames << " frames: clustered " << clustered_covers << ", Wilson on bits "
                                      << wilson_covers << " of " << campaigns);
    EXPECT_GE(clustered_covers, r.fewest);
    EXPECT_LE(clustered_covers, r.most);
    EXPECT_LT(wilson_covers, 400);
  }
}

TEST(EffortHistogram, SmallCountsAreExact) {
  effort_histogram h;
  for (std::uint64_t v = 100; v >= 1; --v) h.add(v);
  EXPECT_EQ(h.frames(), 100u);
  EXPECT_DOUBLE_EQ(h.mean(), 50.5);
  EXPECT_EQ(h.quantile(0.5), 50u);
  EXPECT_EQ(h.quantile(0.9), 90u);
  EXPECT_EQ(h.quantile(0.99), 99u);
  EXPECT_EQ(h.quantile(1.0), 100u);
  EXPECT_EQ(h.max(), 100u);
  EXPECT_EQ(h.at_least(91), 10u);
}

TEST(EffortHistogram, LargeCountsKeepTheirRelativePrecision) {
  for (const std::uint64_t v : {16383ull, 16384ull, 16385ull, 32767ull, 32768ull, 999999ull, 10000000ull, 1ull << 40}) {
    const std::uint64_t floor = effort_histogram::bucket_floor(v);
    EXPECT_LE(floor, v);
    EXPECT_LE(static_cast<double>(v - floor), std::ldexp(static_cast<double>(v), -effort_histogram::precision_bits));
    EXPECT_EQ(effort_histogram::bucket_floor(floor), floor);
  }
  effort_histogram h;
  h.add(10000000);
  h.add(206);
  EXPECT_EQ(h.max(), 10000000u);
  EXPECT_EQ(h.total(), 10000206u);
}

// Counting at bucket floors is exact, and merging the parts of a split equals adding everything.
RC_GTEST_PROP(EffortHistogram, MergeOfPartsEqualsTheWholeAndFloorsCountExactly,
              (std::vector<std::uint32_t> raw, std::size_t cut)) {
  std::vector<std::uint64_t> values;
  for (const std::uint32_t r : raw) values.push_back(r % 2 == 0 ? r % 300 : r % 5000000);
  const std::size_t split = values.empty() ? 0 : cut % (values.size() + 1);
  effort_histogram whole;
  effort_histogram first;
  effort_histogram second;
  for (std::size_t i = 0; i < values.size(); ++i) {
    whole.add(values[i]);
    (i < split ? first : second).add(values[i]);
  }
  first.merge(second);
  RC_ASSERT(first.frames() == whole.frames());
  RC_ASSERT(first.total() == whole.total());
  RC_ASSERT(first.max() == whole.max());
  for (const double q : {0.5, 0.9, 0.99}) RC_ASSERT(first.quantile(q) == whole.quantile(q));
  for (const std::uint64_t v : values) {
    const std::uint64_t floor = effort_histogram::bucket_floor(v);
    const auto expected = static_cast<std::uint64_t>(
        std::count_if(values.begin(), values.end(), [&](std::uint64_t x) { return x >= floor; }));
    RC_ASSERT(first.at_least(floor) == expected);
  }
}

// A histogram saved by occupied() and restored answers every question as the original did.
RC_GTEST_PROP(EffortHistogram, RestoredFromItsOccupiedBucketsAnswersAlike, (std::vector<std::uint32_t> raw)) {
  effort_histogram h;
  for (const std::uint32_t r : raw) h.add(r % 3 == 0 ? r % 100 : std::uint64_t{r} * 1000);
  const auto buckets = h.occupied();
  const effort_histogram back = effort_histogram::restore(buckets, h.total(), h.max());
  RC_ASSERT(back.frames() == h.frames());
  RC_ASSERT(back.total() == h.total());
  RC_ASSERT(back.max() == h.max());
  RC_ASSERT(back.occupied().size() == buckets.size());
  for (const double q : {0.1, 0.5, 0.9, 0.99, 1.0}) RC_ASSERT(back.quantile(q) == h.quantile(q));
  for (const auto& b : buckets) RC_ASSERT(back.at_least(b.floor) == h.at_least(b.floor));
}

// Parts that no histogram can have are refused. Buckets are exact below 2^14, so 3 frames at 10
// and 1 at 20 must total exactly 50 and have 20 as their maximum; above, the bucket of 2^20 holds
// the counts 2^20 to 2^20 + 2^7 - 1.
TEST(EffortHistogram, RestoreRefusesPartsNoHistogramHas) {
  using bucket = effort_histogram::bucket_count;
  const std::vector<bucket> good{{10, 3}, {20, 1}};
  EXPECT_EQ(effort_histogram::restore(good, 50, 20).frames(), 4u);
  const std::uint64_t big = std::uint64_t{1} << 20;
  EXPECT_EQ(effort_histogram::restore(std::vector<bucket>{{big, 2}}, 2 * big + 254, big + 127).total(), 2 * big + 254);
  struct row {
    std::vector<bucket> buckets;
    std::uint64_t total, max;
  };
  for (const row& r :
       {row{{{10, 3}, {20, 1}}, 51, 20}, row{{{10, 3}, {20, 1}}, 50, 19}, row{{{20, 1}, {10, 3}}, 50, 20},
        row{{{10, 3}, {10, 1}}, 40, 10}, row{{{10, 0}, {20, 1}}, 20, 20}, row{{{big + 1, 1}}, big + 1, big + 1},
        row{{{big, 2}}, 2 * big + 255, big + 127}, row{{}, 0, 5}}) {
    SCOPED_TRACE(r.total);
    EXPECT_THROW(effort_histogram::restore(r.buckets, r.total, r.max), std::invalid_argument);
  }
}

// Counts with P(C >= x) = (1000 / x)^rho exactly at the sample points: the fitted slope is -rho.
TEST(EffortTail, SlopeOfAParetoSampleIsMinusItsExponent) {
  for (const double rho : {0.7, 1.5}) {
    effort_histogram h;
    constexpr int frames = 200000;
    for (int i = 1; i <= frames; ++i)
      h.add(static_cast<std::uint64_t>(1000.0 * std::pow(static_cast<double>(frames) / i, 1.0 / rho)));
    const std::vector<tail_point> tail = effort_tail(h);
    ASSERT_FALSE(tail.empty());
    EXPECT_EQ(tail.front().probability, 1.0);
    EXPECT_LE(tail.front().nodes, 1000u);
    EXPECT_LE(tail.back().nodes, h.max());
    for (std::size_t i = 1; i < tail.size(); ++i) {
      EXPECT_GT(tail[i].nodes, tail[i - 1].nodes);
      EXPECT_LE(tail[i].frames, tail[i - 1].frames);
    }
    const std::optional<double> slope = tail_slope(tail);
    ASSERT_TRUE(slope.has_value());
    EXPECT_NEAR(*slope, -rho, 0.03 * rho);
  }
}

TEST(EffortTail, ConstantEffortHasNoTailToFit) {
  effort_histogram h;
  for (int i = 0; i < 1000; ++i) h.add(12700);
  const std::vector<tail_point> tail = effort_tail(h);
  ASSERT_EQ(tail.size(), 1u);
  EXPECT_EQ(tail.front().probability, 1.0);
  EXPECT_FALSE(tail_slope(tail).has_value());
  EXPECT_TRUE(effort_tail(effort_histogram{}).empty());
}

TEST(DecoderTally, KeepsErasuresApartFromUndetectedErrors) {
  decoder_tally a;
  a.record(3, 500, 250, true);  // erased and wrong
  a.record(2, 100, 50, false);  // wrong, undetected
  decoder_tally b;
  b.record(0, 1000, 500, true);  // erased but right
  b.record(0, 206, 103, false);
  a.merge(b);
  EXPECT_EQ(a.frames, 4u);
  EXPECT_EQ(a.bit_errors, 5u);
  EXPECT_EQ(a.bit_error_squares, 13u);  // 3^2 + 2^2
  EXPECT_EQ(a.frame_errors, 2u);
  EXPECT_EQ(a.erasures, 2u);
  EXPECT_EQ(a.undetected_errors, 1u);
  EXPECT_EQ(a.nodes.max(), 1000u);
  EXPECT_DOUBLE_EQ(a.nodes.mean(), 1806.0 / 4.0);
  EXPECT_EQ(a.computations.max(), 500u);
  EXPECT_DOUBLE_EQ(a.computations.mean(), 903.0 / 4.0);
}

// Counts 1, 2, 3, 4, 5: mean 3, sample variance 2.5, so the interval is 3 -+ 1.96 sqrt(2.5 / 5).
// Counts of 10^6 lie in buckets 2^-13 wide relative to them, which moves s by at most that much.
TEST(EffortHistogram, MeanIntervalIsTheNormalIntervalOfTheSampleMean) {
  effort_histogram small;
  for (std::uint64_t n = 1; n <= 5; ++n) small.add(n);
  const value_interval i = small.mean_interval();
  EXPECT_NEAR(i.lower, 3.0 - normal_quantile_95 * std::sqrt(0.5), 1e-12);
  EXPECT_NEAR(i.upper, 3.0 + normal_quantile_95 * std::sqrt(0.5), 1e-12);

  effort_histogram wide;
  for (int f = 0; f < 50; ++f) wide.add(1'000'000);
  for (int f = 0; f < 50; ++f) wide.add(2'000'000);
  const double mean = 1'500'000.0;
  const double half = normal_quantile_95 * std::sqrt(500'000.0 * 500'000.0 * 100.0 / 99.0 / 100.0);
  const value_interval w = wide.mean_interval();
  EXPECT_DOUBLE_EQ((w.lower + w.upper) / 2.0, mean);
  EXPECT_NEAR(w.upper - mean, half, half * 4e-4);

  effort_histogram one;
  one.add(7);
  EXPECT_EQ(one.mean_interval().lower, 7.0);
  EXPECT_EQ(one.mean_interval().upper, 7.0);
  EXPECT_EQ(effort_histogram{}.mean_interval().upper, 0.0);
}

}  // namespace
}  // namespace convsim
