// The receiver channels: transition probabilities against values worked from the Gaussian tail,
// their symmetry and normalisation, what each channel delivers, and the quantiser's step rule.
#include "code/receiver_channel.h"

#include <gtest/gtest.h>
#include <rapidcheck/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace convsim {
namespace {

std::vector<receiver_channel> channels() {
  return {receiver_channel::hard(1.0),          receiver_channel::bsc(0.02),
          receiver_channel::quantized(4, 0.5),  receiver_channel::quantized(8, 1.2),
          receiver_channel::quantized(16, 2.0), receiver_channel::quantized(8, 0.8, 0.3)};
}

TEST(ReceiverChannel, TransitionsAreDistributionsMirroredBetweenTheBits) {
  for (const receiver_channel& channel : channels()) {
    double sum0 = 0.0;
    double sum1 = 0.0;
    for (int j = 0; j < channel.levels(); ++j) {
      sum0 += channel.transition(j, 0);
      sum1 += channel.transition(j, 1);
      EXPECT_NEAR(channel.transition(j, 1), channel.transition(channel.levels() - 1 - j, 0), 1e-15);
    }
    EXPECT_NEAR(sum0, 1.0, 1e-12);
    EXPECT_NEAR(sum1, 1.0, 1e-12);
  }
}

TEST(ReceiverChannel, HardDecisionsHaveTheGaussianCrossover) {
  // Es/N0 = 1: p = Q(sqrt 2) = 0.0786496035 (tables of the normal distribution).
  const receiver_channel hard = receiver_channel::hard(1.0);
  EXPECT_NEAR(hard.crossover(), 0.0786496035, 1e-9);
  EXPECT_NEAR(hard.transition(1, 0), 1.0 - 0.0786496035, 1e-9);
  // A given crossover comes back, and its Bhattacharyya parameter is 2 sqrt(p (1 - p)).
  const receiver_channel bsc = receiver_channel::bsc(0.045);
  EXPECT_NEAR(bsc.crossover(), 0.045, 1e-12);
  EXPECT_NEAR(bsc.bhattacharyya(), 2.0 * std::sqrt(0.045 * 0.955), 1e-12);
}

TEST(ReceiverChannel, QuantiserCellsHoldTheGaussianMass) {
  // sigma = 1 (Es/N0 = 1/2), step 1/2, four levels: cells (-inf, -1/2), [-1/2, 0), [0, 1/2),
  // [1/2, inf) around the mean +1: Phi(-3/2), Phi(-1) - Phi(-3/2), Phi(-1/2) - Phi(-1), Phi(1/2).
  const receiver_channel q = receiver_channel::quantized(4, 0.5, 0.5);
  const double expected[] = {0.0668072013, 0.0918480527, 0.1498822848, 0.6914624613};
  for (int j = 0; j < 4; ++j) EXPECT_NEAR(q.transition(j, 0), expected[j], 1e-9) << "level " << j;
}

TEST(ReceiverChannel, DeliversDecisionsAndReconstructionValues) {
  const receiver_channel hard = receiver_channel::hard(1.0);
  const receiver_channel q = receiver_channel::quantized(4, 0.5, 0.5);
  const receiver_channel soft = receiver_channel::soft(1.0);
  constexpr float inf = std::numeric_limits<float>::infinity();
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  struct case_ {
    const receiver_channel* channel;
    float y;
    float delivered;
    int level;
  };
  const case_ cases[] = {{&hard, 0.3f, 1.0f, 1}, {&hard, -1e-4f, -1.0f, 0}, {&hard, 0.0f, 1.0f, 1},
                         {&q, 0.7f, 0.75f, 3},   {&q, 0.2f, 0.25f, 2},      {&q, -0.2f, -0.25f, 1},
                         {&q, -9.0f, -0.75f, 0}, {&q, 1e30f, 0.75f, 3},     {&q, -1e30f, -0.75f, 0},
                         {&q, 0.5f, 0.75f, 3},   {&q, -0.5f, -0.25f, 1},
                         // The outer edges, -0, and values beyond every level: NaN takes the lowest.
                         {&q, 1.0f, 0.75f, 3},   {&q, 0.99f, 0.75f, 3},     {&q, -1.0f, -0.75f, 0},
                         {&q, -0.0f, 0.25f, 2},  {&q, inf, 0.75f, 3},       {&q, -inf, -0.75f, 0},
                         {&q, nan, -0.75f, 0}};
  for (const case_& c : cases) {
    EXPECT_EQ(c.channel->deliver(c.y), c.delivered) << c.y;
    EXPECT_EQ(c.channel->level(c.y), c.level) << c.y;
    // A frame delivered at once, in place, gives each value's.
    std::vector<float> frame{c.y, c.y};
    c.channel->deliver(frame, frame);
    EXPECT_EQ(frame, (std::vector<float>{c.delivered, c.delivered})) << c.y;
  }
  EXPECT_EQ(soft.deliver(-0.37f), -0.37f);
}

RC_GTEST_PROP(ReceiverChannel, DeliveringTwiceChangesNothing, ()) {
  const int levels = *rc::gen::element(4, 8, 16);
  const double step = *rc::gen::inRange(1, 200) / 100.0;
  const float y = static_cast<float>(*rc::gen::inRange(-4000, 4000)) / 997.0f;
  const receiver_channel q = receiver_channel::quantized(levels, 0.7, step);
  RC_ASSERT(q.deliver(q.deliver(y)) == q.deliver(y));
  RC_ASSERT(q.level(q.deliver(y)) == q.level(y));
}

TEST(ReceiverChannel, DefaultStepMaximisesTheCutoffRate) {
  for (const int levels : {4, 8, 16})
    for (const double es_n0 : {0.3, 1.0, 2.5}) {
      const receiver_channel best = receiver_channel::quantized(levels, es_n0);
      for (const double factor : {0.8, 0.95, 1.05, 1.25}) {
        const receiver_channel other = receiver_channel::quantized(levels, es_n0, best.step() * factor);
        EXPECT_LE(best.bhattacharyya(), other.bhattacharyya()) << levels << " levels at " << es_n0;
      }
      // Quantising loses information: Z lies between the soft channel's and the hard decisions'.
      EXPECT_GT(best.bhattacharyya(), receiver_channel::soft(es_n0).bhattacharyya());
      EXPECT_LT(best.bhattacharyya(), receiver_channel::hard(es_n0).bhattacharyya());
    }
  // Heller and Jacobs's spacing for 8 levels is about half the noise deviation.
  const receiver_channel eight = receiver_channel::quantized(8, 1.0);
  EXPECT_GT(eight.step() / eight.sigma(), 0.5);
  EXPECT_LT(eight.step() / eight.sigma(), 0.65);
}

TEST(ReceiverChannel, RejectsWhatNoChannelCanBe) {
  EXPECT_THROW(receiver_channel::quantized(6, 1.0), std::invalid_argument);
  EXPECT_THROW(receiver_channel::quantized(8, 1.0, -0.1), std::invalid_argument);
  EXPECT_THROW(receiver_channel::bsc(0.5), std::invalid_argument);
  EXPECT_THROW(receiver_channel::soft(0.0), std::invalid_argument);
}

}  // namespace
}  // namespace convsim
