// The fast engines against the reference tier, frame by frame, and against exhaustive search.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "code/channel.h"
#include "code/convolutional_code.h"
#include "decoders/classic/search.h"
#include "decoders/decoder_factory.h"
#include "decoders/viterbi/array_viterbi.h"
#include "kernels_per_target.h"
#include "support.h"

namespace convsim {
namespace {

using testing::captured_output;
using bits = std::vector<std::uint8_t>;

struct decoded_frame {
  bits decoded;
  decode_outcome outcome;
};

decoded_frame run(frame_decoder& decoder, std::span<const float> received) {
  decoded_frame result{bits(decoder.shape().info_bits, 7), {}};
  const stop_request never{false};
  EXPECT_EQ(decoder.decode(received, result.decoded, {&result.outcome, 1}, never), 1U);
  return result;
}

const tap_matrix classic_taps{{{1, 1, 1, 1, 0, 0, 1}, {1, 0, 1, 1, 0, 1, 1}}};

// A classic frame (the 5 dB channel of the classic run) with its noise rescaled to `ebn0_db`;
// `three_levels` then maps each value to -1, 0 or +1, which makes exactly equal metrics common,
// so that the tie rules decide many frames.
struct classic_frame {
  info_vector info{};
  received_vector received{};
};

classic_frame make_classic_frame(std::uint32_t seed, double ebn0_db, bool three_levels, std::FILE* out) {
  classic_frame frame;
  code_vector coded{};
  platform_random rng(seed);
  get_word(coded, frame.received, classic_taps, frame.info, rng, out);
  const double scale = std::pow(10.0, (5.0 - ebn0_db) / 20.0);
  for (int i = 0; i < code_bits_per_frame; ++i) {
    const double sent = coded[i] == 1 ? -1.0 : 1.0;
    frame.received[i] = static_cast<float>(sent + (frame.received[i] - sent) * scale);
    if (three_levels) frame.received[i] = frame.received[i] > 0.5f ? 1.0f : frame.received[i] < -0.5f ? -1.0f : 0.0f;
  }
  return frame;
}

// One exact array Viterbi decoder per instruction set this processor runs, each with the
// add-compare-select kernel of its target (without the per-target tests, the best target's alone).
std::vector<std::unique_ptr<frame_decoder>> viterbi_per_kernel(const convolutional_code& code, std::size_t info_bits,
                                                               const metric_constants& constants) {
  std::vector<std::unique_ptr<frame_decoder>> decoders;
#if CONVSIM_TARGET_TESTS
  for (const testing::target_kernels& target : testing::kernels_of_every_target())
    decoders.push_back(std::make_unique<array_viterbi>(code, info_bits, constants, target.acs));
#else
  decoders.push_back(std::make_unique<array_viterbi>(code, info_bits, constants));
#endif
  return decoders;
}

struct cross_check_case {
  std::string decoder;  // built in both tiers
  double ebn0_db;
  int node_limit;  // stack decoders only
  int frames;
  bool three_levels = false;
};

std::string case_name(const ::testing::TestParamInfo<cross_check_case>& info) {
  const cross_check_case& c = info.param;
  return c.decoder + "_" + std::to_string(static_cast<int>(c.ebn0_db)) + "dB_limit" + std::to_string(c.node_limit) +
         (c.three_levels ? "_three_levels" : "");
}

class CrossCheck : public ::testing::TestWithParam<cross_check_case> {};

// The classic receiver (metric constants of 5 dB) on channels from 1 to 7 dB: the fast tier must
// deliver the reference tier's bits, node count, expansions and bound flag on every frame.
TEST_P(CrossCheck, FastTierGivesTheReferenceAnswerOnEveryFrame) {
  const cross_check_case& c = GetParam();
  const decoder_setting setting{{convolutional_code::from_taps(classic_taps), info_bits_per_frame, c.node_limit}, 5.0};
  const auto reference = testing::decoder_for(c.decoder, decoder_tier::reference, setting);
  std::vector<std::unique_ptr<frame_decoder>> fast;
  if (c.decoder == "viterbi")
    fast = viterbi_per_kernel(setting.code, info_bits_per_frame, classic_metric_constants());
  else
    fast.push_back(testing::decoder_for(c.decoder, decoder_tier::fast, setting));
  captured_output channel_messages;
  int limit_reached = 0;
  for (int f = 0; f < c.frames; ++f) {
    const auto seed = static_cast<std::uint32_t>(100000 * c.ebn0_db + f);
    const classic_frame frame = make_classic_frame(seed, c.ebn0_db, c.three_levels, channel_messages.file());
    const decoded_frame expected = run(*reference, frame.received);
    for (std::size_t k = 0; k < fast.size(); ++k) {
      const decoded_frame got = run(*fast[k], frame.received);
      ASSERT_EQ(got.decoded, expected.decoded) << "engine " << k << ", frame seed " << seed;
      ASSERT_EQ(got.outcome.nodes, expected.outcome.nodes) << "frame seed " << seed;
      ASSERT_EQ(got.outcome.computations, expected.outcome.computations) << "frame seed " << seed;
      ASSERT_EQ(got.outcome.reached_limit, expected.outcome.reached_limit) << "frame seed " << seed;
    }
    limit_reached += expected.outcome.reached_limit ? 1 : 0;
  }
  if (c.decoder == "stack2") {
    EXPECT_EQ(limit_reached, c.frames);  // its metric falls with every code bit
  } else if (c.decoder != "viterbi") {
    EXPECT_GT(limit_reached, 0) << "the bound was never exercised";
    EXPECT_LT(limit_reached, c.frames) << "no search completed";
  }
}

// Bounds near the 90th percentile of each row's node counts, so that a row's frames both finish
// and stop at the bound; the Fano metric (w=1) stops at it on every frame, and with it the
// reference's sorted list makes large bounds slow, so only a few frames use the classic bound.
std::vector<cross_check_case> cross_check_cases() {
  constexpr std::array<int, 7> fano05_bound{3000, 1000, 400, 256, 218, 210, 208};
  std::vector<cross_check_case> cases;
  for (int db = 1; db <= 7; ++db) {
    const double e = db;
    cases.push_back({"viterbi", e, 0, testing::frames_for_build(500)});
    cases.push_back({"stack1", e, fano05_bound[db - 1], testing::frames_for_build(db == 1 ? 1500 : 3000)});
    cases.push_back({"stack3", e, db <= 5 ? 212 : 208, testing::frames_for_build(3000)});
    cases.push_back({"stack2", e, 1000, 300});
  }
  for (const double e : {2.0, 4.0}) {
    cases.push_back({"viterbi", e, 0, testing::frames_for_build(300), true});
    cases.push_back({"stack1", e, e < 3 ? 1000 : 256, testing::frames_for_build(2000), true});
    cases.push_back({"stack3", e, 212, testing::frames_for_build(2000), true});
    cases.push_back({"stack2", e, 1000, 200, true});
  }
  cases.push_back({"stack1", 1.0, stack_node_limit, 200});
  cases.push_back({"stack2", 5.0, stack_node_limit, 10});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(ClassicChannel, CrossCheck, ::testing::ValuesIn(cross_check_cases()), case_name);

// A code with random generators of constraint length K, n outputs; the first generator taps the
// current input, so that K is exact and distinct messages give distinct codewords.
convolutional_code random_code(int constraint_length, int n, std::mt19937_64& rng) {
  std::string text;
  for (int j = 0; j < n; ++j) {
    std::uint64_t g = rng() >> (64 - constraint_length);
    if (j == 0) g |= std::uint64_t{1} << (constraint_length - 1);
    if (g == 0) g = 1;
    char digits[32];
    std::snprintf(digits, sizeof digits, "%s%llo", j == 0 ? "" : ",", static_cast<unsigned long long>(g));
    text += digits;
  }
  return convolutional_code::from_octal(text);
}

// The transmitted values (+1 for code bit 0, -1 for 1) of a terminated frame.
std::vector<float> modulate(const convolutional_code& code, const bits& message) {
  std::vector<float> sent;
  std::uint64_t state = 0;
  for (std::size_t t = 0; t < message.size() + static_cast<std::size_t>(code.memory()); ++t) {
    const int u = t < message.size() ? message[t] : 0;
    const unsigned output = code.branch_output(state, u);
    for (int j = 0; j < code.n(); ++j) sent.push_back((output >> j) & 1U ? -1.0f : 1.0f);
    state = code.next_state(state, u);
  }
  return sent;
}

bits message_of(unsigned value, std::size_t length) {
  bits message(length);
  for (std::size_t i = 0; i < length; ++i) message[i] = static_cast<std::uint8_t>((value >> i) & 1U);
  return message;
}

// Branches a full Viterbi pass extends on a frame of k >= K - 1 information bits: depth t holds
// 2^min(t, m) states while information enters (two branches each), and the tail halves them.
std::int64_t viterbi_branches(int memory, std::size_t info_bits) {
  std::int64_t branches = 0;
  for (std::size_t t = 0; t < info_bits; ++t) branches += 2 * (std::int64_t{1} << std::min<std::size_t>(t, memory));
  for (int t = 0; t < memory; ++t) branches += std::int64_t{1} << (memory - t);
  return branches;
}

// Children the list-based Viterbi search generates: every reachable state at depth t is extended
// by each allowed input, found here by walking the reachable sets themselves.
std::int64_t list_search_branches(const convolutional_code& code, std::size_t info_bits) {
  std::vector<bool> reachable(std::size_t{1} << code.memory(), false);
  reachable[0] = true;
  std::int64_t branches = 0;
  for (std::size_t t = 0; t < info_bits + static_cast<std::size_t>(code.memory()); ++t) {
    std::vector<bool> next(reachable.size(), false);
    const int inputs = t < info_bits ? 2 : 1;
    for (std::uint64_t s = 0; s < reachable.size(); ++s) {
      if (!reachable[s]) continue;
      for (int u = 0; u < inputs; ++u) next[code.next_state(s, u)] = true;
      branches += inputs;
    }
    reachable = next;
  }
  return branches;
}

// Short frames (k < K - 1) never fill the trellis; the effort formula must still count the walk.
TEST(ArrayViterbi, EffortCountsTheReachableBranches) {
  for (const char* generators : {"7,5", "171,133", "15,17,13"})
    for (const std::size_t k : {1u, 2u, 5u, 40u}) {
      const convolutional_code code = convolutional_code::from_octal(generators);
      const std::int64_t expected = list_search_branches(code, k);
      EXPECT_EQ(viterbi_effort(code, k).nodes, expected) << generators << " k=" << k;
      const metric_constants constants =
          make_metric_constants(5.0, static_cast<int>(k), code.n() * (k + code.memory()));
      array_viterbi decoder(code, k, constants);
      EXPECT_EQ(run(decoder, std::vector<float>((k + code.memory()) * code.n(), 1.0f)).outcome.nodes, expected);
    }
  EXPECT_EQ(viterbi_effort(convolutional_code::from_octal("171,133"), info_bits_per_frame).nodes, 12284);
}

// The message whose codeword scores highest and its lead over the runner-up, by trying all of them.
struct best_message {
  unsigned message = 0;
  double lead = 0.0;
};
template <typename Score>
best_message best_of(const std::vector<std::vector<float>>& codewords, const Score& score) {
  double best = -1e300;
  double second = -1e300;
  unsigned message = 0;
  for (unsigned m = 0; m < codewords.size(); ++m) {
    const double value = score(codewords[m]);
    if (value > best) {
      second = best;
      best = value;
      message = m;
    } else if (value > second) {
      second = value;
    }
  }
  return {message, best - second};
}

struct exhaustive_case {
  int constraint_length;
  int n;
  std::size_t info_bits;
};

class ArrayViterbiExhaustive : public ::testing::TestWithParam<exhaustive_case> {};

// Maximum likelihood on the AWGN channel is maximum correlation. Frames whose best and second-best
// correlations lie closer than `margin` are redrawn: float rounding may then decide, not the code.
TEST_P(ArrayViterbiExhaustive, EqualsTheBestCorrelationOverAllMessages) {
  const exhaustive_case& c = GetParam();
  std::mt19937_64 rng(static_cast<std::uint64_t>(c.constraint_length * 100 + c.n));
  const convolutional_code code = random_code(c.constraint_length, c.n, rng);
  const metric_constants constants =
      make_metric_constants(2.0, static_cast<int>(c.info_bits), c.n * static_cast<int>(c.info_bits + code.memory()));
  const auto viterbi = viterbi_per_kernel(code, c.info_bits, constants);
  const decode_outcome effort = viterbi_effort(code, c.info_bits);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  std::vector<std::vector<float>> codewords;
  for (unsigned m = 0; m < (1U << c.info_bits); ++m) codewords.push_back(modulate(code, message_of(m, c.info_bits)));

  constexpr double margin = 0.01;
  for (int frame = 0; frame < 20;) {
    const std::size_t sent = rng() % codewords.size();
    std::vector<float> received = codewords[sent];
    for (float& y : received) y += noise(rng);
    const best_message best = best_of(codewords, [&](const std::vector<float>& codeword) {
      double correlation = 0.0;
      for (std::size_t i = 0; i < received.size(); ++i) correlation += static_cast<double>(received[i]) * codeword[i];
      return correlation;
    });
    if (best.lead < margin) continue;
    for (const auto& decoder : viterbi) {
      const decoded_frame got = run(*decoder, received);
      ASSERT_EQ(got.decoded, message_of(best.message, c.info_bits)) << "frame " << frame;
      ASSERT_EQ(got.outcome.nodes, effort.nodes);
      ASSERT_EQ(got.outcome.computations, effort.computations);
    }
    ++frame;
  }
}

// Short frames (k < K - 1) never reach the full trellis; the others do.
INSTANTIATE_TEST_SUITE_P(Codes, ArrayViterbiExhaustive,
                         ::testing::Values(exhaustive_case{2, 2, 10}, exhaustive_case{3, 3, 9},
                                           exhaustive_case{4, 4, 10}, exhaustive_case{5, 2, 10},
                                           exhaustive_case{7, 2, 10}, exhaustive_case{7, 3, 4},
                                           exhaustive_case{9, 4, 8}, exhaustive_case{16, 2, 6}));

// On a discrete channel the Viterbi decoder decodes by the levels' likelihoods: it returns the
// message whose codeword is most likely given the levels received, found here by trying all 2^10
// messages with the channel's transition probabilities. Frames whose two most likely messages lie
// within 1e-6 in log-likelihood (equal level patterns) are redrawn.
TEST(LevelLikelihoods, ViterbiOnLevelsReturnsTheMostLikelyMessage) {
  const convolutional_code code = convolutional_code::from_octal("35,23");
  const std::size_t k = 10;
  std::vector<std::vector<float>> codewords;
  for (unsigned m = 0; m < (1U << k); ++m) codewords.push_back(modulate(code, message_of(m, k)));
  std::mt19937_64 rng(2026);
  for (const channel_setting& receiver : {channel_setting{channel_kind::quantized, 8, std::nullopt, std::nullopt},
                                          channel_setting{channel_kind::quantized, 4, 0.3, std::nullopt},
                                          channel_setting{channel_kind::hard, 0, std::nullopt, std::nullopt}}) {
    const decoder_setting setting{{code, k, 0, receiver}, 1.0};
    const receiver_channel channel = setting.receiver();
    const auto decoder = testing::decoder_for("viterbi", decoder_tier::fast, setting);
    std::normal_distribution<float> noise(0.0f, static_cast<float>(channel.sigma()));
    for (int frame = 0; frame < 40;) {
      std::vector<float> received = codewords[rng() % codewords.size()];
      for (float& y : received) y += noise(rng);
      const best_message best = best_of(codewords, [&](const std::vector<float>& codeword) {
        double likelihood = 0.0;
        for (std::size_t i = 0; i < received.size(); ++i)
          likelihood += std::log(channel.transition(channel.level(received[i]), codeword[i] < 0.0f ? 1 : 0));
        return likelihood;
      });
      if (best.lead < 1e-6) continue;
      ASSERT_EQ(run(*decoder, received).decoded, message_of(best.message, k))
          << channel.levels() << " levels, frame " << frame;
      ++frame;
    }
  }
}

// Every decoder of the catalogue in every tier it has, through the one interface, on a noiseless
// frame: the sent bits, the node count by its formula, and the bound flag. Along the sent path the
// classic Fano (w=0.5) and MLD metrics rise and every wrong branch falls below, so those searches
// never back up (2 children per information step, 1 per tail step) unless the bound is smaller;
// the Fano metric (w=1) falls with every code bit and always meets the bound (then the count is the
// bound, or one more when the last extension crossed it from one below).
struct interface_case {
  std::string decoder;
  decoder_tier tier;
  std::string code;
  std::size_t info_bits;
  std::int64_t node_limit;
};

std::string interface_case_name(const ::testing::TestParamInfo<interface_case>& info) {
  const interface_case& c = info.param;
  std::string name = c.decoder + (c.tier == decoder_tier::fast ? "_fast_" : "_reference_") + c.code + "_k" +
                     std::to_string(c.info_bits) + "_limit" + std::to_string(c.node_limit);
  for (char& ch : name)
    if (ch == ',' || ch == '-') ch = '_';
  return name;
}

class OneInterface : public ::testing::TestWithParam<interface_case> {};

TEST_P(OneInterface, NoiselessFrameGivesTheSentBitsAndTheFormulaCount) {
  const interface_case& c = GetParam();
  const decoder_setting setting{{convolutional_code::from_octal(c.code), c.info_bits, c.node_limit}, 5.0};
  const auto decoder = testing::decoder_for(c.decoder, c.tier, setting);
  std::mt19937_64 rng(c.info_bits);
  bits message(c.info_bits);
  for (std::uint8_t& bit : message) bit = static_cast<std::uint8_t>(rng() & 1U);
  const decoded_frame got = run(*decoder, modulate(setting.code, message));
  EXPECT_EQ(got.decoded, message);
  const int memory = setting.code.memory();
  const auto least = static_cast<std::int64_t>(2 * c.info_bits) + memory;
  if (c.decoder == "viterbi" || c.decoder == "viterbi-simd") {
    EXPECT_EQ(got.outcome.nodes, viterbi_branches(memory, c.info_bits));
    EXPECT_FALSE(got.outcome.reached_limit);
  } else if (c.decoder == "stack2" || c.node_limit < least) {
    EXPECT_TRUE(got.outcome.reached_limit);
    EXPECT_GE(got.outcome.nodes, c.node_limit);
    EXPECT_LE(got.outcome.nodes, c.node_limit + 1);
  } else {
    EXPECT_EQ(got.outcome.nodes, least);
    EXPECT_EQ(got.outcome.computations, static_cast<std::int64_t>(c.info_bits) + memory);  // the root and one per depth
    EXPECT_FALSE(got.outcome.reached_limit);
  }
}

std::vector<interface_case> interface_cases() {
  std::vector<interface_case> cases;
  for (const std::string decoder : {"viterbi", "stack1", "stack2", "stack3"})
    for (const std::int64_t limit : {10000, 150}) {
      cases.push_back({decoder, decoder_tier::reference, "171,133", 100, limit});
      cases.push_back({decoder, decoder_tier::fast, "171,133", 100, limit});
    }
  for (const std::string code : {"5,7", "133,171,165", "1117,1365,1633,1731"})
    for (const std::string decoder : {"viterbi", "viterbi-simd", "stack1", "stack3"})
      cases.push_back({decoder, decoder_tier::fast, code, 61, 100000});
  // Long codes: the stack decoders only.
  for (const std::string code : {"172350171,123456713", "1234567012345670123,1765432107654321075"})
    for (const std::string decoder : {"stack1", "stack3"})
      cases.push_back({decoder, decoder_tier::fast, code, 40, 100000});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Catalogue, OneInterface, ::testing::ValuesIn(interface_cases()), interface_case_name);

// The all-zero codeword received with values far beyond the channel's: every value +1000, and
// values from 1 up to 1e6 (the Fano metric's (w=0.5) log-sum term overflowed from about 600, and
// stack1 then decoded such frames as all ones). The decoders of the classic frame whose search
// ends on them return zeros in both tiers. (The Fano metric (w=1) falls along every path and
// charges y^2 to every path through a value: its search meets the bound, as on any frame.)
TEST(FastEngines, HugeReceivedValuesStillGiveTheSentFrame) {
  const decoder_setting setting{{convolutional_code::from_octal("171,133"), 100, 10000}, 5.0};
  std::vector<float> thousands(212, 1000.0f);
  std::vector<float> up_to_a_million(212);
  for (std::size_t i = 0; i < up_to_a_million.size(); ++i)
    up_to_a_million[i] = static_cast<float>(std::pow(10.0, static_cast<double>(i % 7)));
  const stop_request never{false};
  for (const decoder_tier tier : {decoder_tier::reference, decoder_tier::fast})
    for (const std::string decoder : {"viterbi", "stack1", "stack3"})
      for (const std::vector<float>* received : {&thousands, &up_to_a_million}) {
        SCOPED_TRACE(decoder + (tier == decoder_tier::fast ? " fast" : " reference") +
                     (received == &thousands ? ", all 1000" : ", up to 1e6"));
        bits decoded(100, 1);
        decode_outcome outcome;
        testing::decoder_for(decoder, tier, setting)->decode(*received, decoded, {&outcome, 1}, never);
        EXPECT_EQ(decoded, bits(100, 0));
        EXPECT_FALSE(outcome.reached_limit);
      }
}

TEST(FastEngines, RejectFramesThatDoNotFitTheCode) {
  const decoder_setting setting{{convolutional_code::from_octal("171,133"), 10, 1000}, 5.0};
  const std::vector<float> received(2 * (10 + 6) - 1, 1.0f);
  bits decoded(10);
  decode_outcome outcome;
  const stop_request never{false};
  for (const std::string decoder : {"viterbi", "viterbi-simd", "stack1"})
    EXPECT_THROW(testing::decoder_for(decoder, decoder_tier::fast, setting)->decode(received, decoded, {&outcome, 1}, never),
                 std::invalid_argument);
  const decoder_setting k17{{convolutional_code::from_octal("400000,1"), 10, 1000}, 5.0};
  EXPECT_TRUE(testing::unsupported_for("viterbi", decoder_tier::fast, k17));
  EXPECT_FALSE(testing::unsupported_for("stack1", decoder_tier::fast, k17));
  EXPECT_TRUE(testing::unsupported_for("viterbi-simd", decoder_tier::reference,
                                       {{convolutional_code::from_octal("171,133"), 100, 1000}, 5.0}));
}

// A stop request set while a search runs ends that search, not just the next frame: the Fano
// metric (w=1) runs every frame to its bound, here one the search would take minutes (reference)
// or seconds (fast) to reach, and the request comes from another thread 50 ms in. The frame is then
// not finished: decode returns 0 of its 1 frame.
TEST(FastEngines, StopRequestEndsARunningSearch) {
  const received_vector received = testing::noiseless(classic_taps, info_vector{});
  for (const auto& [tier, node_limit] : {std::pair{decoder_tier::fast, std::int64_t{30'000'000}},
                                         std::pair{decoder_tier::reference, std::int64_t{1'000'000}}}) {
    const auto decoder =
        testing::decoder_for("stack2", tier, {{convolutional_code::from_taps(classic_taps), 100, node_limit}, 5.0});
    bits decoded(100);
    decode_outcome outcome;
    stop_request stop{false};
    std::jthread requester([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      stop = true;
    });
    EXPECT_EQ(decoder->decode(received, decoded, {&outcome, 1}, stop), 0u) << static_cast<int>(tier);
  }
}

}  // namespace
}  // namespace convsim
