#include "sim/campaign.h"
#include "sim/memory_estimate.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <thread>

#include "code/channel.h"
#include "decoders/classic/search.h"

namespace convsim {
namespace {

const tap_matrix classic_taps{{{1, 1, 1, 1, 0, 0, 1}, {1, 0, 1, 1, 0, 1, 1}}};

campaign_settings classic_settings() {
  campaign_settings s(convolutional_code::from_taps(classic_taps));
  s.decoding.info_bits = 100;
  return s;
}

campaign_result run(const campaign_settings& s) {
  campaign_observer quiet;
  const std::atomic<bool> never{false};
  return run_campaign(s, quiet, never);
}

void expect_same_tallies(const campaign_result& a, const campaign_result& b) {
  ASSERT_EQ(a.points.size(), b.points.size());
  for (std::size_t p = 0; p < a.points.size(); ++p) {
    const auto& x = a.points[p].tally.decoders;
    const auto& y = b.points[p].tally.decoders;
    ASSERT_EQ(x.size(), y.size());
    for (std::size_t d = 0; d < x.size(); ++d) {
      SCOPED_TRACE("point " + std::to_string(p) + " decoder " + std::to_string(d));
      EXPECT_EQ(x[d].frames, y[d].frames);
      EXPECT_EQ(x[d].bit_errors, y[d].bit_errors);
      EXPECT_EQ(x[d].frame_errors, y[d].frame_errors);
      EXPECT_EQ(x[d].erasures, y[d].erasures);
      EXPECT_EQ(x[d].undetected_errors, y[d].undetected_errors);
      EXPECT_EQ(x[d].nodes.total(), y[d].nodes.total());
      EXPECT_EQ(x[d].nodes.max(), y[d].nodes.max());
      EXPECT_EQ(x[d].nodes.quantile(0.5), y[d].nodes.quantile(0.5));
      EXPECT_EQ(x[d].nodes.quantile(0.99), y[d].nodes.quantile(0.99));
    }
  }
}

// The stop rule is decided on the ordered prefix of batches, so the merged tallies cannot depend
// on how many workers ran ahead. At 2.5 and 3.5 dB stack1 reaches its small node limit now and
// then, so erasures and a spread of node counts are part of what must match.
TEST(Campaign, TalliesAreTheSameForOneTwoAndThreeThreads) {
  campaign_settings s = classic_settings();
  s.ebn0_db = {2.5, 3.5};
  s.decoders = decoders_named({"viterbi", "stack1", "viterbi-simd"});
  s.stop = {30, 20 * frames_per_batch, std::nullopt};
  s.decoding.node_limit = 3000;
  s.threads = 1;
  const campaign_result one = run(s);
  ASSERT_EQ(one.points.size(), 2u);
  EXPECT_GE(one.points[0].tally.decoders[0].frame_errors, 30u);
  EXPECT_GT(one.points[0].tally.decoders[1].erasures, 0u);
  EXPECT_EQ(one.points[0].tally.frames() % frames_per_batch, 0u);
  for (const unsigned threads : {2u, 3u}) {
    s.threads = threads;
    SCOPED_TRACE(threads);
    expect_same_tallies(one, run(s));
  }
}

// Every decoder sees the same frames: at 20 dB (noise sigma 0.08, so no value crosses zero) none
// makes an error, the MLD stack decoder takes the least possible number of nodes (2 per
// information step, 1 per tail step) and both Viterbi decoders count the whole trellis. (The Fano
// metrics are left out: their constants divide the received value by Es/N0, so at high Eb/N0 every
// branch loses about as much as its sibling and the search runs into its node limit.)
TEST(Campaign, NoiselessPointGivesNoErrorsToAnyDecoder) {
  for (const channel_model channel : {channel_model::gauss, channel_model::classic}) {
    campaign_settings s = classic_settings();
    s.ebn0_db = {20.0};
    s.decoders = decoders_named({"viterbi", "stack3", "viterbi-simd"});
    s.stop = {1, 300, std::nullopt};
    s.channel = channel;
    const campaign_result r = run(s);
    ASSERT_EQ(r.points.size(), 1u);
    for (const decoder_tally& d : r.points[0].tally.decoders) {
      EXPECT_EQ(d.frames, 300u);
      EXPECT_EQ(d.bit_errors, 0u);
      EXPECT_EQ(d.erasures, 0u);
    }
    const auto& decoders = r.points[0].tally.decoders;
    EXPECT_EQ(decoders[0].nodes.max(), 12284u);  // 2 + 2 (2 + 4 + 8 + 16 + 32) + 94 * 128 + 126
    EXPECT_EQ(decoders[0].nodes.total(), 300u * 12284u);
    EXPECT_EQ(decoders[2].nodes.total(), decoders[0].nodes.total());
    EXPECT_EQ(decoders[1].nodes.max(), 206u);
  }
}

// The classic run's engine on the classic run's frames: frame i seeded with seed + i, decoded by
// the reference decoders (the stack decoders bounded at the classic 10000 nodes). A campaign on
// the classic channel gives the same counts in either tier.
TEST(Campaign, ClassicChannelAgreesWithTheClassicDecodersFrameByFrame) {
  constexpr std::uint64_t seed = 1700000000;
  constexpr int frames = 10;
  const std::array<decoder_fn, 3> classic{viterbi_decode, stack1_decode, stack2_decode};
  std::array<std::uint64_t, 3> errors{};
  std::array<std::uint64_t, 3> nodes{};
  std::array<std::uint64_t, 3> most{};
  std::FILE* sink = std::fopen("/dev/null", "w");
  ASSERT_NE(sink, nullptr);
  for (int f = 1; f <= frames; ++f) {
    info_vector info{};
    code_vector coded{};
    received_vector received{};
    platform_random rng(static_cast<std::uint32_t>(seed + f));
    get_word(coded, received, classic_taps, info, rng, sink);
    for (std::size_t m = 0; m < classic.size(); ++m) {
      info_vector decoded{};
      int count = 0;
      classic[m](received, classic_taps, decoded, count);
      for (int i = 0; i < info_bits_per_frame; ++i) errors[m] += decoded[i] != info[i] ? 1 : 0;
      nodes[m] += static_cast<std::uint64_t>(count);
      most[m] = std::max(most[m], static_cast<std::uint64_t>(count));
    }
  }
  std::fclose(sink);
  EXPECT_EQ(most[2], static_cast<std::uint64_t>(stack_node_limit));  // the bound is exercised

  campaign_settings s = classic_settings();
  s.ebn0_db = {5.0};
  s.decoders = decoders_named({"viterbi", "stack1", "stack2"});
  s.stop = {1000, frames, std::nullopt};
  s.decoding.node_limit = stack_node_limit;
  s.channel = channel_model::classic;
  s.seed = seed;
  for (const decoder_tier tier : {decoder_tier::reference, decoder_tier::fast}) {
    s.decoding.tier = tier;
    const campaign_result r = run(s);
    ASSERT_EQ(r.points.size(), 1u);
    for (std::size_t m = 0; m < classic.size(); ++m) {
      const decoder_tally& d = r.points[0].tally.decoders[m];
      EXPECT_EQ(d.frames, static_cast<std::uint64_t>(frames));
      EXPECT_EQ(d.bit_errors, errors[m]) << m;
      EXPECT_EQ(d.nodes.total(), nodes[m]) << m;
      EXPECT_EQ(d.nodes.max(), most[m]) << m;
    }
    EXPECT_EQ(r.points[0].tally.decoders[2].erasures, static_cast<std::uint64_t>(frames));
  }
}

TEST(Campaign, StopsOnFrameErrorsAtABatchBoundaryAndOnTheFrameCap) {
  campaign_settings s = classic_settings();
  s.ebn0_db = {1.0, 3.0};
  s.decoders = decoders_named({"viterbi"});
  s.stop = {5, 1000, std::nullopt};
  const campaign_result r = run(s);
  ASSERT_EQ(r.points.size(), 2u);
  // At 1 dB five frame errors come within the first batch.
  EXPECT_EQ(r.points[0].tally.frames(), frames_per_batch);
  EXPECT_GE(r.points[0].tally.decoders[0].frame_errors, 5u);
  // At 3 dB they take longer than the cap; the last batch is cut to it.
  EXPECT_LE(r.points[1].tally.frames(), 1000u);
  EXPECT_TRUE(r.points[1].tally.frames() == 1000u || r.points[1].tally.decoders[0].frame_errors >= 5u);
}

class interrupt_after_first_progress : public campaign_observer {
 public:
  explicit interrupt_after_first_progress(std::atomic<bool>& flag) : flag_(flag) {}
  void progress(std::size_t, const point_result&) override { flag_ = true; }
  void point_finished(std::size_t, const point_result& r) override { finished.push_back(r.complete); }
  std::vector<bool> finished;

 private:
  std::atomic<bool>& flag_;
};

TEST(Campaign, InterruptionKeepsTheMergedBatchesAndMarksThePoint) {
  campaign_settings s = classic_settings();
  s.ebn0_db = {6.0, 7.0};
  s.decoders = decoders_named({"viterbi", "stack1"});
  s.stop = {1000000, 100000000, std::nullopt};
  s.threads = 2;
  std::atomic<bool> interrupt{false};
  interrupt_after_first_progress observer(interrupt);
  const campaign_result r = run_campaign(s, observer, interrupt);
  EXPECT_TRUE(r.interrupted);
  ASSERT_LE(r.points.size(), 1u);
  if (!r.points.empty()) {
    EXPECT_FALSE(r.points[0].complete);
    EXPECT_EQ(r.points[0].tally.frames() % frames_per_batch, 0u);
    EXPECT_EQ(observer.finished, std::vector<bool>{false});
  }
}

// A batch of `frames` frames of one decoder, `errors` of them wrong by one bit.
batch_result batch_with(std::uint64_t frames, std::uint64_t errors) {
  batch_result b{point_tally(1), {0.5}, {}};
  for (std::uint64_t f = 0; f < frames; ++f) b.tally.decoders[0].record(f < errors ? 1 : 0, 10, 5, false);
  return b;
}

// Six batches whose frame errors are 1, 1, 2, 5, 0, 0: with the rule at 3 frame errors the prefix
// first meets it after batch 2 (1 + 1 + 2 = 4), so the point is batches 0 to 2 whatever order the
// batches finish in, every one of the 720 orders; batch 3, with its 5 errors, is never merged.
TEST(Campaign, PrefixStopsAtTheFirstBatchThatMeetsTheRuleInAnyFinishingOrder) {
  const std::array<std::uint64_t, 6> errors{1, 1, 2, 5, 0, 0};
  const stop_rule rule{3, 6 * 10, std::nullopt};
  std::array<std::uint64_t, 6> order{};
  std::iota(order.begin(), order.end(), 0);
  int orders = 0;
  do {
    batch_prefix prefix(rule, 6, 1);
    std::array<bool, 6> added{};
    for (const std::uint64_t batch : order) {
      prefix.add(batch, batch_with(10, errors[batch]));
      added[batch] = true;
      // What can be merged: the batches from 0 that are all in, up to the stopping batch 2.
      std::uint64_t contiguous = 0;
      while (contiguous < 3 && added[contiguous]) ++contiguous;
      EXPECT_EQ(prefix.merged_batches(), contiguous);
      EXPECT_EQ(prefix.rule_met(), contiguous == 3);
    }
    ASSERT_EQ(prefix.merged_batches(), 3u);
    EXPECT_EQ(prefix.tally().decoders[0].frames, 30u);
    EXPECT_EQ(prefix.tally().decoders[0].frame_errors, 4u);
    EXPECT_EQ(prefix.tally().decoders[0].bit_errors, 4u);
    EXPECT_DOUBLE_EQ(prefix.decoder_seconds()[0], 1.5);
    ++orders;
  } while (std::next_permutation(order.begin(), order.end()));
  EXPECT_EQ(orders, 720);
}

// A rule never met ends at the last batch, and nothing is merged past a missing batch.
TEST(Campaign, PrefixWaitsForTheMissingBatchAndEndsAtTheLast) {
  batch_prefix prefix({100, 25, std::nullopt}, 3, 1);
  prefix.add(2, batch_with(5, 5));
  prefix.add(1, batch_with(10, 10));
  EXPECT_EQ(prefix.merged_batches(), 0u);
  EXPECT_FALSE(prefix.rule_met());
  EXPECT_EQ(prefix.tally().frames(), 0u);
  prefix.add(0, batch_with(10, 0));
  EXPECT_EQ(prefix.merged_batches(), 3u);
  EXPECT_TRUE(prefix.rule_met());
  EXPECT_EQ(prefix.tally().frames(), 25u);
  EXPECT_EQ(prefix.tally().decoders[0].frame_errors, 15u);
}

// Settings whose every batch takes minutes: stack2 at 0 dB, where nearly every frame runs to a
// node limit of ten million.
campaign_settings endless_batches(unsigned threads) {
  campaign_settings s = classic_settings();
  s.ebn0_db = {0.0, 0.5};
  s.decoders = decoders_named({"viterbi", "stack2"});
  s.decoding.node_limit = 10'000'000;
  s.stop = {1000000, 100000000, std::nullopt};
  s.threads = threads;
  return s;
}

// An interruption during the first batch stops the searches themselves (they poll the stop
// request): the run returns, the batch cut short is dropped, and nothing is left to report.
TEST(Campaign, InterruptionDuringABatchDropsItAndReturns) {
  for (const unsigned threads : {1u, 2u}) {
    SCOPED_TRACE(threads);
    std::atomic<bool> interrupt{false};
    campaign_observer quiet;
    std::jthread ctrl_c([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      interrupt = true;
    });
    const campaign_result r = run_campaign(endless_batches(threads), quiet, interrupt);
    EXPECT_TRUE(r.interrupted);
    EXPECT_TRUE(r.points.empty());
  }
}

// --max-time stops the workers even in the first batch; every point then says that it ran out of
// time with no frames, and the campaign goes on to the next point.
TEST(Campaign, MaxTimeEndsAPointBeforeItsFirstBatch) {
  campaign_settings s = endless_batches(2);
  s.stop.max_seconds = 0.1;
  const campaign_result r = run(s);
  EXPECT_FALSE(r.interrupted);
  ASSERT_EQ(r.points.size(), 2u);
  for (const point_result& p : r.points) {
    EXPECT_TRUE(p.timed_out);
    EXPECT_TRUE(p.complete);
    EXPECT_EQ(p.tally.frames(), 0u);
  }
}

// A batch holds 256 frames up to 2^20 received values (4096 values a frame), fewer beyond.
TEST(Campaign, BatchesOfLongFramesHoldFewerFrames) {
  const struct {
    frame_shape shape;
    std::size_t frames;
  } cases[] = {
      {{2, 6, 100}, 256},     // 212 values
      {{2, 6, 2042}, 256},    // 4096 values: exactly the budget
      {{2, 6, 2043}, 255},    // 4098 values
      {{3, 8, 100000}, 3},    // 300024 values
      {{2, 15, 1000000}, 1},  // 2000030 values: one frame, beyond the budget alone
  };
  for (const auto& c : cases) EXPECT_EQ(batch_frames(c.shape), c.frames) << c.shape.info_bits;
}

// Worst-case memory against an 8 GB machine: the stack decoders reserve 32 bytes per node of their
// limit in every worker thread; the Viterbi decoder of a K = 16 code keeps 4 KB of decisions per
// trellis step.
TEST(Campaign, MemoryBeyondTheMachineIsRefusedNamingTheOptionToLower) {
  constexpr std::uint64_t machine = 8'000'000'000;
  const struct {
    const char* code;
    std::size_t info_bits;
    std::vector<const decoder_entry*> decoders;
    std::int64_t node_limit;
    unsigned threads;
    const char* lower;  // nullptr: accepted
  } cases[] = {
      {"171,133", 100, decoders_named({"viterbi", "stack1"}), 1'000'000, 2, nullptr},          // 64 MB
      {"171,133", 100, decoders_named({"stack2"}), 1'000'000'000, 2, "--node-limit"},          // 64 GB
      {"171,133", 100, decoders_named({"stack2"}), 200'000'000, 1, nullptr},                   // 6.4 GB
      {"171,133", 100, decoders_named({"stack1", "stack2"}), 200'000'000, 1, "--node-limit"},  // 12.8 GB
      {"171,133", 100, decoders_named({"stack1"}), 1'000'000, 1024, "--threads"},              // 33 GB
      {"171,133", 1'000'000, decoders_named({"viterbi"}), 1'000'000, 1, nullptr},              // 8 MB decisions, 10 MB batch
      {"100001,100003", 1'000'000, decoders_named({"viterbi"}), 1'000'000, 1, nullptr},        // 4.1 GB
      {"100001,100003", 1'000'000, decoders_named({"viterbi"}), 1'000'000, 2, "--info-bits"},  // 8.2 GB
      {"100001,100003", 1'000'000, decoders_named({"stack3"}), 1'000'000, 2, nullptr},         // 0.2 GB: no trellis
  };
  for (const auto& c : cases) {
    campaign_settings s(convolutional_code::from_octal(c.code));
    s.decoding.info_bits = c.info_bits;
    s.ebn0_db = {3.0};
    s.decoders = c.decoders;
    s.decoding.node_limit = c.node_limit;
    s.threads = c.threads;
    const std::optional<std::string> refusal = memory_refusal(s, machine);
    SCOPED_TRACE(fmt::format("{} k={} limit={} threads={}", c.code, c.info_bits, c.node_limit, c.threads));
    if (c.lower == nullptr) {
      EXPECT_FALSE(refusal) << *refusal;
      continue;
    }
    ASSERT_TRUE(refusal);
    EXPECT_NE(refusal->find(c.lower), std::string::npos) << *refusal;
    EXPECT_NE(refusal->find("8.0 GB"), std::string::npos) << *refusal;
  }
}

// The campaign's channel against theory: a code bit is flipped by the noise with probability
// Q(sqrt(2 R Eb/N0)), R = k / (n (k + K - 1)) counting the tail (100 / 212 here). At 2 dB that is
// 0.11071; without the tail (R = 1/2) it would be 0.10403. Over 424,000 code bits the standard
// deviation of the measured rate is 0.00048: the bound of 5 of them fails a correct channel with
// probability below 1e-6 and a channel scaled without the tail at 14 of them.
TEST(Campaign, HardDecisionErrorsOfTheCampaignChannelFollowTheRateWithTheTail) {
  campaign_settings s = classic_settings();
  s.ebn0_db = {2.0};
  s.seed = 2024;
  const convolutional_code& code = s.decoding.code;
  const std::size_t k = s.decoding.info_bits;
  constexpr std::size_t frames = 2000;
  std::vector<std::uint8_t> info(k);
  std::vector<float> received(212);
  std::uint64_t flipped = 0;
  const frame_source source(s, 0);
  for (std::size_t f = 0; f < frames; ++f) {
    source.frame(f, info, received);
    std::uint64_t state = 0;
    for (std::size_t t = 0; t < 106; ++t) {
      const int u = t < k ? info[t] : 0;
      const unsigned out = code.branch_output(state, u);
      state = code.next_state(state, u);
      for (int j = 0; j < 2; ++j) {
        const bool sent_one = ((out >> j) & 1U) != 0;
        flipped += (received[2 * t + j] < 0.0f) != sent_one ? 1 : 0;
      }
    }
  }
  const double bits = frames * 212.0;
  const double rate = 100.0 / 212.0;
  const double expected = 0.5 * std::erfc(std::sqrt(2.0 * rate * std::pow(10.0, 0.2)) / std::sqrt(2.0));
  const double sd = std::sqrt(expected * (1.0 - expected) / bits);
  EXPECT_NEAR(static_cast<double>(flipped) / bits, expected, 5.0 * sd);
}

TEST(Campaign, SettingsATierCannotTakeAreNamed) {
  const auto problem = [](const char* generators, std::size_t k, const char* decoder, decoder_tier tier, double ebn0,
                          std::int64_t node_limit) {
    campaign_settings s(convolutional_code::from_octal(generators));
    s.decoding.info_bits = k;
    s.decoders = {&decoder_named(decoder)};
    s.decoding.tier = tier;
    s.ebn0_db = {ebn0};
    s.decoding.node_limit = node_limit;
    return unsupported_campaign(s).has_value();
  };
  EXPECT_FALSE(problem("171,133", 100, "viterbi", decoder_tier::reference, 5.0, 10000));
  EXPECT_FALSE(problem("4000001,7000003", 100, "stack1", decoder_tier::fast, 5.0, 10000));
  EXPECT_TRUE(problem("4000001,7000003", 100, "viterbi", decoder_tier::fast, 5.0, 10000));
  EXPECT_TRUE(problem("171,133", 64, "viterbi", decoder_tier::reference, 5.0, 10000));
  EXPECT_TRUE(problem("171,133", 100, "viterbi", decoder_tier::reference, 4.0, 10000));
  EXPECT_TRUE(problem("171,133", 100, "viterbi-simd", decoder_tier::reference, 5.0, 10000));
  EXPECT_TRUE(problem("171,133", 100, "stack1", decoder_tier::fast, 5.0, 0));
  EXPECT_TRUE(problem("171,133", 0, "stack1", decoder_tier::fast, 5.0, 10));
}

}  // namespace
}  // namespace convsim
