// R0, capacity and the Pareto exponent of the channel a decoder sees: against closed forms for the
// BSC, the textbook operating points of rate 1/2 (the cutoff rate at 2.46 dB soft and about 4.6 dB
// hard, the binary-input Shannon limit at 0.187 dB), and the orderings quantisation must respect.
#include <gtest/gtest.h>

#include <cmath>

#include "code/receiver_channel.h"
#include "sim/summary.h"
#include "sim/theory.h"

namespace convsim {
namespace {

// Es/N0 (a ratio) of a rate-1/2 code at `ebn0_db`.
double half_rate_es_n0(double ebn0_db) { return 0.5 * std::pow(10.0, ebn0_db / 10.0); }

TEST(ChannelTheory, BscHasItsClosedForms) {
  // p = 0.1: R0 = 1 - log2(1 + 2 sqrt(0.09)) = 1 - log2 1.6; C = 1 - h(0.1).
  const receiver_channel bsc = receiver_channel::bsc(0.1);
  EXPECT_NEAR(channel_cutoff_rate(bsc), 0.3219280949, 1e-9);
  EXPECT_NEAR(channel_capacity(bsc), 0.5310044065, 1e-9);
  EXPECT_NEAR(channel_e0(bsc, 1.0), channel_cutoff_rate(bsc), 1e-12);
  EXPECT_NEAR(channel_pareto_exponent(bsc, channel_cutoff_rate(bsc)), 1.0, 1e-6);
}

TEST(ChannelTheory, RateOneHalfMeetsItsTextbookLimits) {
  EXPECT_NEAR(channel_cutoff_rate(receiver_channel::soft(half_rate_es_n0(2.46))), 0.5, 2e-3);
  EXPECT_NEAR(channel_cutoff_rate(receiver_channel::hard(half_rate_es_n0(4.6))), 0.5, 5e-3);
  EXPECT_NEAR(channel_capacity(receiver_channel::soft(half_rate_es_n0(0.187))), 0.5, 2e-3);
  // The soft channel's functions are the binary-input AWGN ones.
  const receiver_channel soft = receiver_channel::soft(0.8);
  EXPECT_DOUBLE_EQ(channel_cutoff_rate(soft), cutoff_rate(0.8));
  EXPECT_DOUBLE_EQ(channel_pareto_exponent(soft, 0.4), pareto_exponent(0.4, 0.8));
}

TEST(ChannelTheory, QuantisingNeverGainsAndEightLevelsComeClose) {
  for (const double es_n0 : {0.4, 1.0, 2.0}) {
    const receiver_channel soft = receiver_channel::soft(es_n0);
    const receiver_channel eight = receiver_channel::quantized(8, es_n0);
    const receiver_channel hard = receiver_channel::hard(es_n0);
    EXPECT_LT(channel_capacity(hard), channel_capacity(eight));
    EXPECT_LT(channel_capacity(eight), channel_capacity(soft));
    EXPECT_LT(channel_cutoff_rate(hard), channel_cutoff_rate(eight));
    EXPECT_LT(channel_cutoff_rate(eight), channel_cutoff_rate(soft));
    // R0 <= C, and rho = 1 exactly at R0 on every channel.
    EXPECT_LT(channel_cutoff_rate(eight), channel_capacity(eight));
    EXPECT_NEAR(channel_pareto_exponent(eight, channel_cutoff_rate(eight)), 1.0, 1e-6);
    // Eight levels keep all but a few percent of the soft channel's R0 (about 0.2 dB).
    EXPECT_GT(channel_cutoff_rate(eight), 0.95 * channel_cutoff_rate(soft));
  }
}

// The campaign's computational cutoff is where R0 of the channel its decoders see reaches 1/2: the
// textbook 2.46 dB soft and 4.58 dB hard when the tail is negligible, and a frame of k = 100 with a
// tail of 6 moves it by 10 log10(106 / 100) dB, the tail's share of the energy per information bit.
TEST(ChannelTheory, CampaignCutoffIsWhereTheReceiversR0MeetsTheRate) {
  const auto cutoff = [](std::size_t info_bits, channel_setting receiver) {
    campaign_settings s(convolutional_code::from_octal("171,133"));
    s.decoding.info_bits = info_bits;
    s.decoding.channel = receiver;
    return describe_campaign(s, "test", {}).cutoff_ebn0_db;
  };
  const auto soft = cutoff(1'000'000, {});
  ASSERT_TRUE(soft.has_value());
  EXPECT_NEAR(*soft, 2.46, 0.01);
  EXPECT_NEAR(*cutoff(100, {}), *soft + 10.0 * std::log10(1.06), 1e-3);
  EXPECT_NEAR(*cutoff(1'000'000, {channel_kind::hard, 0, std::nullopt, std::nullopt}), 4.58, 0.02);
  const double eight = *cutoff(1'000'000, {channel_kind::quantized, 8, std::nullopt, std::nullopt});
  EXPECT_GT(eight, *soft);
  EXPECT_LT(eight, *soft + 0.3);
  EXPECT_FALSE(cutoff(100, {channel_kind::hard, 0, std::nullopt, 0.05}).has_value());
}

}  // namespace
}  // namespace convsim
