// The Fano metric per channel against values worked from its formula (to ten digits, by hand
// calculation outside this code), its behaviour for huge received values, and the per-frame
// branch tables.
#include "decoders/metrics/fano_metric.h"

#include <gtest/gtest.h>

#include <cmath>
#include <span>
#include <vector>

#include "decoders/metrics/ml_cost.h"

namespace convsim {
namespace {

TEST(FanoMetric, SoftValuesFollowTheFormula) {
  // Es/N0 = 1/2, B = 1/2: 1 - log2(1 + exp(-4 x y Es/N0)) - B.
  const fano_metric metric(receiver_channel::soft(0.5), 0.5);
  struct case_ {
    float y;
    int bit;
    double value;
  };
  const case_ cases[] = {{1.0f, 0, 0.3168815879},    {1.0f, 1, -2.5685084939}, {-0.25f, 0, -0.9052960345},
                         {-0.25f, 1, -0.1839485141}, {0.0f, 0, -0.5},          {0.0f, 1, -0.5}};
  for (const case_& c : cases) EXPECT_NEAR(metric.bit_metric(c.y, c.bit), c.value, 1e-9) << c.y << " " << c.bit;
}

TEST(FanoMetric, SoftValuesNeverOverflow) {
  const fano_metric metric(receiver_channel::soft(2.0), 0.5);
  for (const float y : {1e30f, -1e30f, 3e38f, -3e38f}) {
    const int agreeing = y > 0 ? 0 : 1;
    EXPECT_EQ(metric.bit_metric(y, agreeing), 0.5);  // 1 - B: the log term vanishes
    const double against = metric.bit_metric(y, 1 - agreeing);
    EXPECT_TRUE(std::isfinite(against));
    // The disagreeing bit loses 4 |y| Es/N0 / ln 2 bits.
    EXPECT_NEAR(against / (8.0 * std::abs(static_cast<double>(y)) / std::log(2.0)), -1.0, 1e-12);
  }
}

TEST(FanoMetric, HardDecisionsFollowTheBscFormula) {
  // p = 0.1, B = 1/2: log2(1.8) - 1/2 and log2(0.2) - 1/2; integers round(16 m) = 6 and -45.
  const fano_metric metric(receiver_channel::bsc(0.1), 0.5);
  EXPECT_NEAR(metric.bit_metric(0.8f, 0), 0.3479969066, 1e-9);
  EXPECT_NEAR(metric.bit_metric(0.8f, 1), -2.8219280949, 1e-9);
  EXPECT_NEAR(metric.bit_metric(-0.1f, 1), 0.3479969066, 1e-9);
  EXPECT_EQ(metric.integer_level_metric(1, 0), 6);
  EXPECT_EQ(metric.integer_level_metric(1, 1), -45);
}

TEST(FanoMetric, QuantisedLevelsFollowTheirTransitionProbabilities) {
  // sigma = 1, step 1/2, four levels (the cells of the channel test), B = 1/2:
  // log2(P(j|x) / P(j)) - B and round(16 m).
  const fano_metric metric(receiver_channel::quantized(4, 0.5, 0.5), 0.5);
  const double bit0[] = {-3.0046354767, -0.8960775053, -0.1895686692, 0.3669399276};
  const int integer0[] = {-48, -14, -3, 6};
  for (int j = 0; j < 4; ++j) {
    EXPECT_NEAR(metric.level_metric(j, 0), bit0[j], 1e-9) << j;
    EXPECT_NEAR(metric.level_metric(3 - j, 1), bit0[j], 1e-9) << j;
    EXPECT_EQ(metric.integer_level_metric(j, 0), integer0[j]) << j;
    EXPECT_EQ(metric.integer_level_metric(3 - j, 1), integer0[j]) << j;
  }
}

// Rate 1/3 and rate 1/2, whose integer soft table has its own kernel.
TEST(FanoMetric, BranchTablesSumTheBitMetrics) {
  const std::vector<float> all = {0.9f, -0.3f, 1.7f, 0.05f, -1.2f, -0.6f, 0.4f, 2.2f, -0.01f};
  for (const int n : {3, 2})
    for (const receiver_channel& channel :
         {receiver_channel::soft(0.8), receiver_channel::hard(0.8), receiver_channel::quantized(8, 0.8)}) {
      const std::span<const float> received(all.data(), all.size() / n * n);
      const fano_metric metric(channel, 1.0 / 3.0);
      const unsigned patterns = 1U << n;
      branch_metric_table<float> table;
      table.fill(metric, received, n);
      for (std::size_t t = 0; t < received.size() / n; ++t)
        for (unsigned o = 0; o < patterns; ++o) {
          double sum = 0.0;
          for (int j = 0; j < n; ++j) sum += metric.bit_metric(received[n * t + j], (o >> j) & 1U);
          EXPECT_NEAR(table.at(t, o), sum, 1e-4) << n << " " << t << " " << o;  // n interpolated terms of 2.2e-5
        }
      branch_metric_table<std::int32_t> integer;
      integer.fill(metric, received, n);
      for (std::size_t t = 0; t < received.size() / n; ++t)
        for (unsigned o = 0; o < patterns; ++o) {
          if (!metric.has_integer_table()) {
            // Soft values in 1/1024 bit: n roundings of half a unit and the interpolation.
            double sum = 0.0;
            for (int j = 0; j < n; ++j) sum += metric.bit_metric(received[n * t + j], (o >> j) & 1U);
            EXPECT_NEAR(integer.at(t, o), 1024.0 * sum, 1.6) << n << " " << t << " " << o;
            continue;
          }
          std::int32_t sum = 0;
          for (int j = 0; j < n; ++j)
            sum += metric.integer_level_metric(channel.level(received[n * t + j]), (o >> j) & 1U);
          EXPECT_EQ(integer.at(t, o), sum) << n << " " << t << " " << o;
        }
    }
}

TEST(FanoMetric, IntegerSoftTablesStayBoundedForHugeValues) {
  // -256 bits per code bit at most, so no path of a frame leaves the 32-bit range.
  const fano_metric metric(receiver_channel::soft(2.0), 0.5);
  const std::vector<float> received = {1e30f, -1e30f, -3e38f, 0.5f};
  branch_metric_table<std::int32_t> integer;
  integer.fill(metric, received, 2);
  // Entry o holds code bit j in bit j of o. Step 0: both bits agree with their values (1 - B = 1/2
  // each), or both are against them, each at the floor of -256 bits.
  EXPECT_EQ(integer.at(0, 0b10), 1024);
  EXPECT_EQ(integer.at(0, 0b01), -2 * 256 * 1024);
  // Step 1: code bit 0 against -3e38 at the floor; code bit 1 = 0 agrees with 0.5:
  // 1024 (1/2 - log2(1 + exp(-4 * 0.5 * 2))) = 485.19.
  EXPECT_EQ(integer.at(1, 0b00), 485 - 256 * 1024);
}

TEST(MlCost, CostsAreLikelihoodRatiosOfTheUnlikelierBit) {
  // Soft: |y| against the hard decision, nothing with it.
  EXPECT_EQ(ml_cost::soft_cost(-0.75f, 0), 0.75);
  EXPECT_EQ(ml_cost::soft_cost(-0.75f, 1), 0.0);
  EXPECT_EQ(ml_cost::soft_cost(0.5f, 1), 0.5);
  // BSC p = 0.1: round(2^20 log2(9)) = round(3323907.28) per disagreement.
  const ml_cost hard(receiver_channel::bsc(0.1));
  EXPECT_EQ(hard.level_cost(1, 1), 3323907);
  EXPECT_EQ(hard.level_cost(1, 0), 0);
  EXPECT_EQ(hard.level_cost(0, 0), 3323907);
  // The four-level channel above: level 2 has P(2|0) / P(2|1) = 0.14988 / 0.09185 (to five
  // places), so log2 1.6318 = 0.7065 bit.
  const ml_cost q(receiver_channel::quantized(4, 0.5, 0.5));
  EXPECT_NEAR(q.level_cost(2, 1) / 1048576.0, 0.7065, 2e-4);
  EXPECT_EQ(q.level_cost(2, 0), 0);
}

}  // namespace
}  // namespace convsim
