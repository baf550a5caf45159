// The fast engines against the reference tier, frame by frame, and against exhaustive search.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "code/channel.h"
#include "code/convolutional_code.h"
#include "decoders/array_viterbi.h"
#include "decoders/heap_stack.h"
#include "decoders/search.h"
#include "support.h"

namespace convsim {
namespace {

using testing::captured_output;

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

enum class engine { array_viterbi, heap_stack };

// One array Viterbi decoder per add-compare-select kernel this processor runs.
std::vector<array_viterbi> viterbi_per_kernel(const convolutional_code& code) {
  std::vector<array_viterbi> decoders;
  for (const acs_kernel kernel : {acs_kernel::generic, acs_kernel::avx2, acs_kernel::avx512})
    if (acs_kernel_supported(kernel, std::size_t{1} << code.memory())) decoders.emplace_back(code, kernel);
  return decoders;
}

struct cross_check_case {
  engine fast;
  metric_kind metric;
  double ebn0_db;
  int node_limit;  // stack decoders only
  int frames;
  bool three_levels = false;
};

std::string case_name(const ::testing::TestParamInfo<cross_check_case>& info) {
  const cross_check_case& c = info.param;
  const char* metric = c.metric == metric_kind::mld ? "mld" : c.metric == metric_kind::fano05 ? "fano05" : "fano1";
  return std::string(c.fast == engine::array_viterbi ? "ArrayViterbi" : "HeapStack") + "_" + metric + "_" +
         std::to_string(static_cast<int>(c.ebn0_db)) + "dB_limit" + std::to_string(c.node_limit) +
         (c.three_levels ? "_three_levels" : "");
}

class CrossCheck : public ::testing::TestWithParam<cross_check_case> {};

// The classic receiver (metric constants of 5 dB) on channels from 1 to 7 dB: the fast engine must
// deliver the reference's bits, node count and messages on every frame.
TEST_P(CrossCheck, FastEngineGivesTheReferenceAnswerOnEveryFrame) {
  const cross_check_case& c = GetParam();
  const convolutional_code code = convolutional_code::from_taps(classic_taps);
  std::vector<array_viterbi> viterbi = viterbi_per_kernel(code);
  heap_stack_decoder stack(code);
  captured_output channel_messages;
  int limit_reached = 0;
  for (int f = 0; f < c.frames; ++f) {
    const auto seed = static_cast<std::uint32_t>(100000 * c.ebn0_db + f);
    const classic_frame frame = make_classic_frame(seed, c.ebn0_db, c.three_levels, channel_messages.file());
    info_vector expected{};
    info_vector decoded{};
    int expected_count = 0;
    std::int64_t count = 0;
    captured_output expected_text;
    captured_output text;
    if (c.fast == engine::array_viterbi) {
      viterbi_decode(frame.received, classic_taps, expected, expected_count, expected_text.file());
      for (std::size_t k = 1; k < viterbi.size(); ++k) {
        ASSERT_EQ(viterbi[k].decode(frame.received, classic_metric_constants(), decoded), expected_count);
        ASSERT_EQ(decoded, expected) << "kernel " << k << ", frame seed " << seed;
      }
      count = viterbi[0].decode(frame.received, classic_metric_constants(), decoded);
    } else {
      search_decode({insertion_policy::sorted, c.metric, c.node_limit}, frame.received, classic_taps, expected,
                    expected_count, expected_text.file());
      const stack_outcome outcome =
          stack.decode({c.metric, c.node_limit}, frame.received, classic_metric_constants(), decoded, text.file());
      count = outcome.node_count;
      limit_reached += outcome.reached_limit ? 1 : 0;
    }
    ASSERT_EQ(decoded, expected) << "frame seed " << seed;
    ASSERT_EQ(count, expected_count) << "frame seed " << seed;
    ASSERT_EQ(text.text(), expected_text.text()) << "frame seed " << seed;
  }
  if (c.fast == engine::heap_stack && c.metric == metric_kind::fano1) {
    EXPECT_EQ(limit_reached, c.frames);  // its metric falls with every code bit
  } else if (c.fast == engine::heap_stack) {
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
    cases.push_back({engine::array_viterbi, metric_kind::mld, e, 0, 500});
    cases.push_back({engine::heap_stack, metric_kind::fano05, e, fano05_bound[db - 1], db == 1 ? 1500 : 3000});
    cases.push_back({engine::heap_stack, metric_kind::mld, e, db <= 5 ? 212 : 208, 3000});
    cases.push_back({engine::heap_stack, metric_kind::fano1, e, 1000, 300});
  }
  for (const double e : {2.0, 4.0}) {
    cases.push_back({engine::array_viterbi, metric_kind::mld, e, 0, 300, true});
    cases.push_back({engine::heap_stack, metric_kind::fano05, e, e < 3 ? 1000 : 256, 2000, true});
    cases.push_back({engine::heap_stack, metric_kind::mld, e, 212, 2000, true});
    cases.push_back({engine::heap_stack, metric_kind::fano1, e, 1000, 200, true});
  }
  cases.push_back({engine::heap_stack, metric_kind::fano05, 1.0, stack_node_limit, 200});
  cases.push_back({engine::heap_stack, metric_kind::fano1, 5.0, stack_node_limit, 10});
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
std::vector<float> modulate(const convolutional_code& code, const std::vector<int>& message) {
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

std::vector<int> message_of(unsigned bits, std::size_t length) {
  std::vector<int> message(length);
  for (std::size_t i = 0; i < length; ++i) message[i] = static_cast<int>((bits >> i) & 1U);
  return message;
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
  std::vector<array_viterbi> viterbi = viterbi_per_kernel(code);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  std::vector<std::vector<float>> codewords;
  for (unsigned m = 0; m < (1U << c.info_bits); ++m) codewords.push_back(modulate(code, message_of(m, c.info_bits)));

  constexpr double margin = 0.01;
  for (int frame = 0; frame < 20;) {
    const std::size_t sent = rng() % codewords.size();
    std::vector<float> received = codewords[sent];
    for (float& y : received) y += noise(rng);
    double best = -1e300;
    double second = -1e300;
    unsigned best_message = 0;
    for (unsigned m = 0; m < codewords.size(); ++m) {
      double correlation = 0.0;
      for (std::size_t i = 0; i < received.size(); ++i)
        correlation += static_cast<double>(received[i]) * codewords[m][i];
      if (correlation > best) {
        second = best;
        best = correlation;
        best_message = m;
      } else if (correlation > second) {
        second = correlation;
      }
    }
    if (best - second < margin) continue;
    for (array_viterbi& decoder : viterbi) {
      std::vector<int> decoded(c.info_bits);
      const std::int64_t branches = decoder.decode(received, constants, decoded);
      ASSERT_EQ(decoded, message_of(best_message, c.info_bits)) << "frame " << frame;
      ASSERT_EQ(branches, list_search_branches(code, c.info_bits));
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

TEST(ArrayViterbi, ClassicFrameCountsTheReferenceNodes) {
  EXPECT_EQ(list_search_branches(convolutional_code::from_octal("171,133"), info_bits_per_frame), 12284);
}

// A noiseless frame must come back exactly for every K; k = 40 random bits.
TEST(FastEngines, NoiselessFramesDecodeExactly) {
  std::mt19937_64 rng(7);
  constexpr std::size_t info_bits = 40;
  const auto noiseless_frame = [&](const convolutional_code& code, std::vector<int>& message) {
    message.resize(info_bits);
    for (int& bit : message) bit = static_cast<int>(rng() & 1U);
    return modulate(code, message);
  };
  for (int constraint_length = 2; constraint_length <= 16; ++constraint_length) {
    const convolutional_code code = random_code(constraint_length, 2 + constraint_length % 3, rng);
    std::vector<int> message;
    const std::vector<float> received = noiseless_frame(code, message);
    const metric_constants constants = make_metric_constants(3.0, info_bits, static_cast<int>(received.size()));
    for (array_viterbi& viterbi : viterbi_per_kernel(code)) {
      std::vector<int> decoded(info_bits);
      viterbi.decode(received, constants, decoded);
      EXPECT_EQ(decoded, message) << "Viterbi, K = " << constraint_length;
    }
  }
  // Along the sent path the Fano metric (w=0.5) rises with every code bit and every other branch
  // falls below it, so the search never backs up: 2 children per information step, 1 per tail step.
  for (const int constraint_length : {24, 32, 48}) {
    const convolutional_code code = random_code(constraint_length, 2, rng);
    std::vector<int> message;
    const std::vector<float> received = noiseless_frame(code, message);
    std::vector<int> decoded(info_bits);
    heap_stack_decoder stack(code);
    const stack_outcome outcome =
        stack.decode({metric_kind::fano05, 0}, received,
                     make_metric_constants(3.0, info_bits, static_cast<int>(received.size())), decoded, stdout);
    EXPECT_EQ(decoded, message) << "stack, K = " << constraint_length;
    EXPECT_EQ(outcome.node_count, static_cast<std::int64_t>(2 * info_bits + code.memory()));
    EXPECT_FALSE(outcome.reached_limit);
  }
}

TEST(FastEngines, RejectFramesThatDoNotFitTheCode) {
  const convolutional_code code = convolutional_code::from_octal("171,133");
  const std::vector<float> received(2 * (10 + 6) - 1, 1.0f);
  std::vector<int> decoded(10);
  EXPECT_THROW(array_viterbi(code).decode(received, classic_metric_constants(), decoded), std::invalid_argument);
  EXPECT_THROW(
      heap_stack_decoder(code).decode({metric_kind::mld, 0}, received, classic_metric_constants(), decoded, stdout),
      std::invalid_argument);
  EXPECT_THROW(array_viterbi(convolutional_code::from_octal("400000,1")), code_error);  // K = 17
}

}  // namespace
}  // namespace convsim
