// The quantised SIMD Viterbi decoder of every instruction set against the scalar target's, both
// layouts, and its quantiser at the half-steps and the clamp: this file is compiled once per
// Highway target and each pass tests its own target's kernels (Highway's per-target tests: one
// test per target the processor runs).
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "tests/decoders/viterbi/simd_viterbi_targets_test.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>
#include <hwy/tests/hwy_gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "code/gauss_channel.h"
#include "decoders/viterbi/simd_viterbi.h"
#include "decoders/viterbi/simd_viterbi_kernels-inl.h"
#include "simd/simd_target.h"

#ifndef CONVSIM_TESTS_SIMD_VITERBI_TARGETS_TEST_ONCE_
#define CONVSIM_TESTS_SIMD_VITERBI_TARGETS_TEST_ONCE_
namespace convsim::simd_viterbi_targets {

simd_kernels::kernel_set scalar_kernels();  // the portable version, defined at the end

// Viterbi decoding of one frame of quantised levels with 64-bit path metrics, written apart from
// the kernels: a code bit costs |q| when it disagrees with the sign of q, unreachable states have
// no metric, ties keep the lower parent, and the traceback starts from state 0. `widest` grows to
// the largest difference between two reachable candidates for one state.
std::vector<std::uint8_t> integer_viterbi(const convolutional_code& code, std::size_t info_bits,
                                          std::span<const int> levels, std::int64_t& widest);

struct frames {
  std::vector<std::uint8_t> bits;
  std::vector<float> received;
};

inline frames transmit(const convolutional_code& code, std::size_t info_bits, std::size_t count, double ebn0_db,
                       std::uint32_t point, bool noiseless = false) {
  const std::size_t values = static_cast<std::size_t>(code.n()) * (info_bits + static_cast<std::size_t>(code.memory()));
  const auto sigma =
      static_cast<float>(noise_sigma(ebn0_db, static_cast<double>(info_bits) / static_cast<double>(values)));
  frames out{std::vector<std::uint8_t>(count * info_bits), std::vector<float>(count * values)};
  for (std::size_t f = 0; f < count; ++f)
    transmit_frame(code, {0xdec0de'5eedULL, point, f}, noiseless ? 0.0f : sigma,
                   std::span(out.bits).subspan(f * info_bits, info_bits),
                   std::span(out.received).subspan(f * values, values));
  return out;
}

inline std::vector<std::uint8_t> decode_all(frame_decoder& decoder, std::span<const float> received) {
  const std::size_t count = received.size() / decoder.shape().values();
  std::vector<std::uint8_t> decoded(count * decoder.shape().info_bits);
  std::vector<decode_outcome> outcomes(count);
  const stop_request never{false};
  EXPECT_EQ(decoder.decode(received, decoded, outcomes, never), count);
  return decoded;
}

struct code_case {
  const char* generators;
  std::size_t info_bits;
};

// 62,57 and 13,15,16 have generators that skip the oldest input, which rules out the symmetric
// butterfly of the other codes; 777,775,773 has too many taps for modular metrics.
inline constexpr code_case code_cases[] = {{"5,7", 100},       {"15,17", 37},    {"23,35", 100},   {"53,75", 1},
                                           {"62,57", 100},     {"171,133", 100}, {"171,133", 19},  {"247,371", 100},
                                           {"561,753", 64},    {"7,7,5", 100},   {"13,15,16", 40}, {"171,133,165", 100},
                                           {"557,663,711", 50},   {"777,775,773", 30}};

// y scale and its level floor(y scale + 1/2) clamped to +-limit: the half-steps round up (towards
// plus infinity), never to even nor away from zero.
struct quantiser_case {
  float scaled;
  int level;
};
inline constexpr int quantiser_limit = 15;
inline constexpr quantiser_case quantiser_cases[] = {
    {0.5f, 1},     {2.5f, 3},     {-1.5f, -1},  {-0.5f, 0},    {1.5f, 2},     {-2.5f, -2},   {3.5f, 4},
    {-3.5f, -3},   {0.0f, 0},     {-0.0f, 0},   {0.25f, 0},    {-0.25f, 0},   {0.75f, 1},    {-0.75f, -1},
    {14.5f, 15},   {-14.5f, -14}, {15.0f, 15},  {-15.0f, -15}, {15.5f, 15},   {-15.5f, -15}, {16.0f, 15},
    {-16.0f, -15}, {1e6f, 15},    {-1e6f, -15}, {1e37f, 15},   {-1e37f, -15}, {7.49f, 7},    {-7.51f, -8}};

// Frames as far from the channel's sign as the quantiser lets them be: every value at +-100 (beyond
// the clamp, so every level is +-limit), as sent (a codeword: the best path costs nothing while the
// others spread), with bursts of flipped signs, or with random signs.
inline std::vector<float> worst_case_frames(const convolutional_code& code, std::size_t info_bits, std::size_t count) {
  const frames sent = transmit(code, info_bits, count, 3.0, 5, true);
  std::vector<float> received = sent.received;
  const std::size_t values = received.size() / count;
  std::mt19937_64 random(0x5eed);
  for (std::size_t f = 0; f < count; ++f)
    for (std::size_t i = 0; i < values; ++i) {
      float& y = received[f * values + i];
      if (f % 3 == 1 && (i / 7) % 3 == 0) y = -y;
      if (f % 3 == 2) y = (random() & 1U) ? 1.0f : -1.0f;
      y *= 100.0f;
    }
  return received;
}

}  // namespace convsim::simd_viterbi_targets
#endif  // CONVSIM_TESTS_SIMD_VITERBI_TARGETS_TEST_ONCE_

HWY_BEFORE_NAMESPACE();
namespace convsim::HWY_NAMESPACE {
namespace targets = simd_viterbi_targets;

// 100 frames: one and a half batches of 64 lanes, three and an eighth of 32, six and a quarter of
// 16; noisy enough at 2 dB that the decisions, not only the signs, decide the outcome. The
// single-frame layout keeps the states in place exactly where modular metrics hold them in one
// vector of 16 lanes or more (K = 5 to 7 with AVX-512), so the codes here run both of its kernels.
void TestEveryLayoutGivesTheScalarTargetsBits() {
  const simd_kernels::kernel_set kernels = simd_kernels::HWY_NAMESPACE::kernel_table();
  ASSERT_EQ(kernels.target, HWY_TARGET);
  for (const targets::code_case& c : targets::code_cases) {
    const convolutional_code code = convolutional_code::from_octal(c.generators);
    const targets::frames sent = targets::transmit(code, c.info_bits, 100, 2.0, 1);
    simd_viterbi scalar(code, c.info_bits, 2.0, simd_layout::single_frame, targets::scalar_kernels());
    const std::vector<std::uint8_t> expected = targets::decode_all(scalar, sent.received);
    for (const simd_layout layout : {simd_layout::inter_frame, simd_layout::single_frame}) {
      simd_viterbi decoder(code, c.info_bits, 2.0, layout, kernels);
      EXPECT_EQ(targets::decode_all(decoder, sent.received), expected) << c.generators << ": " << decoder.kernel();
      EXPECT_NE(decoder.kernel().find(simd_target_name(HWY_TARGET)), std::string::npos) << decoder.kernel();
      if (layout == simd_layout::single_frame) {
        const std::size_t states = std::size_t{1} << code.memory();
        const bool fits = states >= 16 && states <= kernels.lanes && decoder.quantiser().modular;
        EXPECT_EQ(decoder.kernel().find("in place") != std::string::npos, fits) << decoder.kernel();
      }
    }
  }
}

void TestNoiselessFramesDecodeExactly() {
  const simd_kernels::kernel_set kernels = simd_kernels::HWY_NAMESPACE::kernel_table();
  for (const targets::code_case& c : targets::code_cases) {
    const convolutional_code code = convolutional_code::from_octal(c.generators);
    const targets::frames sent = targets::transmit(code, c.info_bits, 70, 3.0, 2, true);
    for (const simd_layout layout : {simd_layout::inter_frame, simd_layout::single_frame}) {
      simd_viterbi decoder(code, c.info_bits, 3.0, layout, kernels);
      EXPECT_EQ(targets::decode_all(decoder, sent.received), sent.bits) << c.generators << ": " << decoder.kernel();
    }
  }
}

// Punctured frames whose unsent positions hold values of 100 with random signs decode, in both
// layouts, as the scalar target decodes the same frames with 0 there: the quantiser's depuncturing
// takes nothing from an unsent value, in whole vectors and in a frame's last partial one alike.
void TestPuncturedFramesIgnoreTheUnsentValues() {
  const simd_kernels::kernel_set kernels = simd_kernels::HWY_NAMESPACE::kernel_table();
  std::mt19937_64 random(0x9a77e12);
  for (const targets::code_case& c : targets::code_cases) {
    const convolutional_code code = convolutional_code::from_octal(c.generators);
    const puncture_pattern puncture = puncture_pattern::parse(code.n() == 2 ? "101,110" : "10,01,11");
    const targets::frames sent = targets::transmit(code, c.info_bits, 100, 3.0, 3);
    const std::size_t values = sent.received.size() / 100;
    const std::vector<std::uint8_t> mask = sent_mask(puncture, code.n(), values / static_cast<std::size_t>(code.n()));
    std::vector<float> zeroed = sent.received;
    std::vector<float> loud = sent.received;
    for (std::size_t i = 0; i < zeroed.size(); ++i)
      if (!mask[i % values]) {
        zeroed[i] = 0.0f;
        loud[i] = (random() & 1U) ? 100.0f : -100.0f;
      }
    simd_viterbi scalar(code, c.info_bits, 3.0, simd_layout::single_frame, targets::scalar_kernels(), termination::zero_tail, puncture);
    const std::vector<std::uint8_t> expected = targets::decode_all(scalar, zeroed);
    for (const simd_layout layout : {simd_layout::inter_frame, simd_layout::single_frame}) {
      simd_viterbi decoder(code, c.info_bits, 3.0, layout, kernels, termination::zero_tail, puncture);
      EXPECT_EQ(targets::decode_all(decoder, loud), expected) << c.generators << ": " << decoder.kernel();
    }
  }
}

// The rule for modular metrics against worst-case frames: wherever it picks them, both layouts
// decide as unbounded integer metrics do on the same levels, the candidates of those frames never
// differ by more than the 127 the rule allows and come within a third of it; where it does not,
// the same frames at its quantiser's levels would overflow it.
void TestModularMetricsDecideAsUnboundedOnesWhereverTheRulePicksThem() {
  const simd_kernels::kernel_set kernels = simd_kernels::HWY_NAMESPACE::kernel_table();
  std::size_t modular_codes = 0;
  for (const targets::code_case& c : targets::code_cases) {
    const convolutional_code code = convolutional_code::from_octal(c.generators);
    const std::vector<float> received = targets::worst_case_frames(code, c.info_bits, 45);
    const std::size_t values = received.size() / 45;
    simd_viterbi probe(code, c.info_bits, 3.0, simd_layout::single_frame, kernels);
    const viterbi_quantiser quantiser = probe.quantiser();
    const int level = quantiser.limit;
    std::int64_t widest = 0;
    std::vector<std::uint8_t> expected;
    for (std::size_t f = 0; f < 45; ++f) {
      std::vector<int> levels(values);
      for (std::size_t i = 0; i < values; ++i) levels[i] = received[f * values + i] > 0 ? level : -level;
      const std::vector<std::uint8_t> bits = targets::integer_viterbi(code, c.info_bits, levels, widest);
      expected.insert(expected.end(), bits.begin(), bits.end());
    }
    if (!quantiser.modular) {
      EXPECT_GT(widest, 127) << c.generators << " at " << level << " levels a side";
      continue;
    }
    ++modular_codes;
    EXPECT_LE(widest, 127) << c.generators;
    EXPECT_GE(3 * widest, 127) << c.generators << ": the frames do not stretch the metrics";
    for (const simd_layout layout : {simd_layout::inter_frame, simd_layout::single_frame}) {
      simd_viterbi decoder(code, c.info_bits, 3.0, layout, kernels);
      EXPECT_EQ(targets::decode_all(decoder, received), expected) << c.generators << ": " << decoder.kernel();
    }
  }
  EXPECT_EQ(modular_codes, std::size(targets::code_cases) - 1);
}

// The table of quantiser_cases, three times over (so that whole groups of four vectors of values
// take their own path), through both quantisers of this target (the single-frame one with its cost
// pairs, the inter-frame one with its transposition to one frame per lane), at scale 1 and at
// scale 1/4 (received values four times the scaled ones: every product is exact).
void TestQuantiserRoundsHalfStepsUpAndClamps() {
  const simd_kernels::kernel_set kernels = simd_kernels::HWY_NAMESPACE::kernel_table();
  constexpr std::size_t cases = std::size(targets::quantiser_cases);
  constexpr std::size_t count = 3 * cases;
  const auto level_of = [](std::size_t i) { return targets::quantiser_cases[i % cases].level; };
  const auto scaled_of = [](std::size_t i) { return targets::quantiser_cases[i % cases].scaled; };
  for (const float scale : {1.0f, 0.25f}) {
    simd_kernels::trellis_plan plan;
    plan.scale = scale;
    plan.limit = targets::quantiser_limit;
    std::vector<float> received(count);
    for (std::size_t i = 0; i < count; ++i) received[i] = scaled_of(i) / scale;

    auto pairs = hwy::AllocateAligned<std::uint8_t>(2 * simd_kernels::padded_count(count) + 8);
    kernels.quantise_frame(plan, received.data(), count, pairs.get());
    for (std::size_t i = 0; i < count; ++i) {
      const int level = level_of(i);
      EXPECT_EQ(pairs[2 * i], std::max(-level, 0)) << scaled_of(i) << " at scale " << scale << ", value " << i;
      EXPECT_EQ(pairs[2 * i + 1], std::max(level, 0)) << scaled_of(i);
    }

    // A batch one short of the lanes (the scalar target's single lane excepted), frame f holding
    // the values rotated by f.
    const std::size_t lanes = kernels.lanes;
    const std::size_t batch = lanes == 1 ? 1 : lanes - 1;
    std::vector<float> frames(batch * count);
    for (std::size_t f = 0; f < batch; ++f)
      for (std::size_t i = 0; i < count; ++i) frames[f * count + i] = received[(i + f) % count];
    const std::size_t rows = simd_kernels::round_up_16(count);
    auto work = hwy::AllocateAligned<std::int8_t>(lanes * rows);
    auto transposed = hwy::AllocateAligned<std::int8_t>(lanes * rows);
    kernels.quantise_batch(plan, frames.data(), batch, count, work.get(), transposed.get());
    for (std::size_t f = 0; f < batch; ++f)
      for (std::size_t i = 0; i < count; ++i)
        EXPECT_EQ(transposed[i * lanes + f], level_of((i + f) % count))
            << "frame " << f << ", value " << scaled_of((i + f) % count);
  }
}

}  // namespace convsim::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace convsim {

simd_kernels::kernel_set simd_viterbi_targets::scalar_kernels() {
#if HWY_TARGETS & HWY_SCALAR
  return simd_kernels::N_SCALAR::kernel_table();
#else
  return simd_kernels::N_EMU128::kernel_table();
#endif
}

std::vector<std::uint8_t> simd_viterbi_targets::integer_viterbi(const convolutional_code& code, std::size_t info_bits,
                                                                std::span<const int> levels, std::int64_t& widest) {
  const auto n = static_cast<std::size_t>(code.n());
  const std::size_t steps = levels.size() / n;
  const std::size_t states = std::size_t{1} << code.memory();
  const std::size_t half = states / 2;
  constexpr std::int64_t none = -1;
  std::vector<std::int64_t> metric(states, none);
  metric[0] = 0;
  std::vector<std::vector<bool>> kept_lower(steps, std::vector<bool>(states));
  for (std::size_t t = 0; t < steps; ++t) {
    std::vector<std::int64_t> next(states, none);
    for (std::size_t child = 0; child < states; ++child) {
      const int input = static_cast<int>(child & 1U);
      std::int64_t candidate[2];
      for (std::size_t side = 0; side < 2; ++side) {
        const std::size_t parent = (child >> 1) + side * half;
        candidate[side] = none;
        if (metric[parent] == none) continue;
        const unsigned output = code.branch_output(parent, input);
        std::int64_t cost = 0;
        for (std::size_t i = 0; i < n; ++i) {
          const int q = levels[t * n + i];
          cost += ((output >> i) & 1U) ? std::max(q, 0) : std::max(-q, 0);
        }
        candidate[side] = metric[parent] + cost;
      }
      if (candidate[0] != none && candidate[1] != none)
        widest = std::max(widest, std::abs(candidate[0] - candidate[1]));
      kept_lower[t][child] = candidate[1] == none || (candidate[0] != none && candidate[0] <= candidate[1]);
      next[child] = kept_lower[t][child] ? candidate[0] : candidate[1];
    }
    metric = next;
  }
  std::vector<std::uint8_t> bits(info_bits);
  std::size_t state = 0;
  for (std::size_t t = steps; t-- > 0;) {
    if (t < info_bits) bits[t] = static_cast<std::uint8_t>(state & 1U);
    state = (state >> 1) + (kept_lower[t][state] ? 0 : half);
  }
  return bits;
}

HWY_BEFORE_TEST(SimdViterbiTargets);
HWY_EXPORT_AND_TEST_P(SimdViterbiTargets, TestEveryLayoutGivesTheScalarTargetsBits);
HWY_EXPORT_AND_TEST_P(SimdViterbiTargets, TestNoiselessFramesDecodeExactly);
HWY_EXPORT_AND_TEST_P(SimdViterbiTargets, TestPuncturedFramesIgnoreTheUnsentValues);
HWY_EXPORT_AND_TEST_P(SimdViterbiTargets, TestQuantiserRoundsHalfStepsUpAndClamps);
HWY_EXPORT_AND_TEST_P(SimdViterbiTargets, TestModularMetricsDecideAsUnboundedOnesWhereverTheRulePicksThem);

}  // namespace convsim
#endif  // HWY_ONCE
