#include "sim/theory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace convsim {
namespace {

std::vector<std::uint64_t> events_of(const distance_spectrum& s) {
  std::vector<std::uint64_t> v;
  for (const spectrum_term& t : s.terms) v.push_back(t.events);
  return v;
}
std::vector<std::uint64_t> info_weights_of(const distance_spectrum& s) {
  std::vector<std::uint64_t> v;
  for (const spectrum_term& t : s.terms) v.push_back(t.info_weight);
  return v;
}

// The K = 7 code of the classic experiment: free distance 10, and the weight distribution found in
// the standard tables of this code (Odenwalder), A_d and B_d for d = 10 to 16.
TEST(DistanceSpectrum, ClassicCodeMatchesItsPublishedSpectrum) {
  const distance_spectrum s = compute_distance_spectrum(convolutional_code::from_octal("171,133"), 7);
  EXPECT_EQ(s.free_distance, 10);
  ASSERT_EQ(s.terms.size(), 7u);
  EXPECT_EQ(s.terms.front().distance, 10);
  EXPECT_EQ(events_of(s), (std::vector<std::uint64_t>{11, 0, 38, 0, 193, 0, 1331}));
  EXPECT_EQ(info_weights_of(s), (std::vector<std::uint64_t>{36, 0, 211, 0, 1404, 0, 11633}));
}

// The K = 3 code (7,5): its transfer function D^5 N / (1 - 2 D N) gives A_d = 2^(d-5) and
// B_d = (d - 4) 2^(d-5).
TEST(DistanceSpectrum, SmallCodeMatchesItsTransferFunction) {
  const distance_spectrum s = compute_distance_spectrum(convolutional_code::from_octal("7,5"), 8);
  EXPECT_EQ(s.free_distance, 5);
  for (const spectrum_term& t : s.terms) {
    EXPECT_EQ(t.events, std::uint64_t{1} << (t.distance - 5)) << t.distance;
    EXPECT_EQ(t.info_weight, static_cast<std::uint64_t>(t.distance - 4) << (t.distance - 5)) << t.distance;
  }
}

// The rows of the classic 216.txt, read as taps.
TEST(DistanceSpectrum, ClassicTapsGiveTheSameSpectrum) {
  const tap_matrix gen{{{1, 1, 1, 1, 0, 0, 1}, {1, 0, 1, 1, 0, 1, 1}}};
  const distance_spectrum s = compute_distance_spectrum(convolutional_code::from_taps(gen), 3);
  EXPECT_EQ(s.free_distance, 10);
  EXPECT_EQ(info_weights_of(s), (std::vector<std::uint64_t>{36, 0, 211}));
}

TEST(DistanceSpectrum, RefusesCatastrophicAndOversizedCodes) {
  // 1 + D divides 1 + D^2: all-ones input gives a codeword of weight 3.
  EXPECT_THROW(compute_distance_spectrum(convolutional_code::from_octal("6,5"), 4), code_error);
  EXPECT_THROW(compute_distance_spectrum(convolutional_code::from_octal("200001,300003"), 4), code_error);
}

// At high Es/N0 the first term dominates: 36 Q(sqrt(2 * 10 * Es/N0)) for the classic code; at
// Es/N0 = 4 the next term (d = 12) adds about 1e-3 of it.
TEST(UnionBound, FirstTermOfTheClassicCodeDominatesAtHighSnr) {
  const distance_spectrum s = compute_distance_spectrum(convolutional_code::from_octal("171,133"), 10);
  const double es_n0 = 4.0;
  const double first_ber = 36.0 * 0.5 * std::erfc(std::sqrt(20.0 * es_n0) / std::sqrt(2.0));
  EXPECT_NEAR(union_bound_ber(s, es_n0) / first_ber, 1.0, 2e-3);
  const double first_fer = 100.0 * 11.0 * 0.5 * std::erfc(std::sqrt(20.0 * es_n0) / std::sqrt(2.0));
  EXPECT_NEAR(union_bound_fer(s, es_n0, 100) / first_fer, 1.0, 2e-3);
  EXPECT_GT(union_bound_ber(s, 1.0), union_bound_ber(s, 2.0));
}

TEST(GaussianTail, KnownQuantiles) {
  EXPECT_DOUBLE_EQ(gaussian_tail(0.0), 0.5);
  EXPECT_NEAR(gaussian_tail(1.959963984540054), 0.025, 1e-12);
  EXPECT_NEAR(gaussian_tail(3.0), 1.3498980316301e-3, 1e-15);
}

// 1 - log2(1 + e^-1) and 1 - log2(1 + e^-0.5), worked out with a calculator.
TEST(CutoffRate, ClosedFormValues) {
  EXPECT_NEAR(cutoff_rate(1.0), 0.5480589169169519, 1e-15);
  EXPECT_NEAR(cutoff_rate(0.5), 0.31605148592376453, 1e-15);
}

// E0(1) is R0 exactly, so the numerical integral must reproduce the closed form, and the Pareto
// exponent is 1 at R = R0.
TEST(ParetoExponent, IsOneAtTheCutoffRate) {
  for (const double es_n0 : {0.3, 0.75, 1.5, 4.0, 20.0}) {
    EXPECT_NEAR(gallager_e0(1.0, es_n0), cutoff_rate(es_n0), 1e-10) << es_n0;
    EXPECT_NEAR(pareto_exponent(cutoff_rate(es_n0), es_n0), 1.0, 1e-6) << es_n0;
  }
}

TEST(ParetoExponent, FallsWithRateAndVanishesAboveCapacity) {
  const double es_n0 = std::pow(10.0, 0.4) * 100.0 / 212.0;  // 4 dB, classic frame
  const double below = pareto_exponent(0.4, es_n0);
  const double above = pareto_exponent(0.6, es_n0);
  EXPECT_GT(below, above);
  EXPECT_GT(above, 0.0);
  EXPECT_NEAR(gallager_e0(below, es_n0) / below, 0.4, 1e-9);
  EXPECT_EQ(pareto_exponent(0.99, 0.5), 0.0);  // capacity at Es/N0 = -3 dB is well below 0.99
  // E0 grows with rho while E0(rho)/rho falls.
  EXPECT_LT(gallager_e0(0.5, es_n0), gallager_e0(2.0, es_n0));
  EXPECT_GT(gallager_e0(0.5, es_n0) / 0.5, gallager_e0(2.0, es_n0) / 2.0);
}


// The information density's mean and variance against a Monte-Carlo estimate from 400,000 draws
// (fixed seed; the tolerance is over 6 of the estimate's standard errors), and its mean against
// channel_capacity.
TEST(ShortBlockLimit, CapacityAndDispersionMatchSampling) {
  for (const double es_n0_db : {-3.0, 0.0, 3.0}) {
    const double es_n0 = std::pow(10.0, es_n0_db / 10.0);
    const capacity_dispersion cv = biawgn_capacity_dispersion(es_n0);
    EXPECT_NEAR(cv.capacity, channel_capacity(receiver_channel::soft(es_n0)), 1e-6);
    std::mt19937_64 random(5);
    std::normal_distribution<double> noise(0.0, 1.0 / std::sqrt(2.0 * es_n0));
    const int draws = 400000;
    double sum = 0.0, squares = 0.0;
    for (int i = 0; i < draws; ++i) {
      const double y = 1.0 + noise(random);
      const double density = 1.0 - std::log2(1.0 + std::exp(-4.0 * y * es_n0));
      sum += density;
      squares += density * density;
    }
    const double mean = sum / draws;
    const double variance = squares / draws - mean * mean;
    EXPECT_NEAR(cv.capacity, mean, 6.0 * std::sqrt(variance / draws)) << es_n0_db;
    EXPECT_NEAR(cv.dispersion, variance, 0.02 * variance) << es_n0_db;
  }
}

// The normal approximation falls with Eb/N0 and with the block length at a rate below capacity,
// sits at 1/2 where n C - k + log2(n)/2 = 0, and a CRC's bits (fewer data bits in as many channel
// uses) lower it.
TEST(ShortBlockLimit, NormalApproximationBehavesAsTheTheorySays) {
  const auto fer = [](double ebn0_db, std::size_t n, std::size_t k) {
    return normal_approximation_fer(std::pow(10.0, ebn0_db / 10.0) * static_cast<double>(k) / n, n, k);
  };
  double previous = 1.0;
  for (double ebn0 = 0.0; ebn0 <= 5.0; ebn0 += 0.5) {
    const double now = fer(ebn0, 140, 64);
    EXPECT_LT(now, previous);
    previous = now;
  }
  EXPECT_LT(fer(2.0, 2000, 1000), fer(2.0, 200, 100));
  const double es_n0 = 0.5;
  const std::size_t n = 256;
  const double c = biawgn_capacity_dispersion(es_n0).capacity;
  const auto k = static_cast<std::size_t>(std::lround(n * c + 0.5 * std::log2(n)));
  EXPECT_NEAR(normal_approximation_fer(es_n0, n, k), 0.5, 0.05);
  EXPECT_LT(normal_approximation_fer(es_n0, n, k - 16), normal_approximation_fer(es_n0, n, k));
}

}  // namespace
}  // namespace convsim
