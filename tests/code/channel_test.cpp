#include "code/channel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "support.h"

namespace convsim {
namespace {

using testing::capture_file;
using testing::classic_taps;
using testing::contents;

// Hands out scripted draws and counts them; fails the test if the script runs out.
class scripted_random final : public random_source {
 public:
  explicit scripted_random(std::vector<int> draws) : draws_(std::move(draws)) {}
  int draw() override {
    if (used_ >= draws_.size()) {
      ADD_FAILURE() << "draw " << used_ + 1 << " was not scripted";
      return 1;
    }
    return draws_[used_++];
  }
  std::size_t used() const { return used_; }

 private:
  std::vector<int> draws_;
  std::size_t used_ = 0;
};

// 100 information-bit draws alternating around the threshold, then the given noise pairs.
std::vector<int> script(const std::vector<std::pair<int, int>>& pairs) {
  std::vector<int> draws;
  for (int i = 0; i < info_bits_per_frame; ++i) draws.push_back(i % 3 == 0 ? 16384 : 16383);
  for (auto [r1, r2] : pairs) {
    draws.push_back(r1);
    draws.push_back(r2);
  }
  return draws;
}

struct frame {
  info_vector info{};
  code_vector coded{};
  received_vector received{};
  std::string messages;
};

frame run(random_source& rng) {
  frame f;
  auto out = capture_file();
  get_word(f.coded, f.received, classic_taps, f.info, rng, out.get());
  f.messages = contents(out.get());
  return f;
}

TEST(Channel, RadiusZeroSendsTheExactValuesAndUses312Draws) {
  scripted_random rng(script(std::vector<std::pair<int, int>>(code_bits_per_frame / 2, {32767, 12345})));
  const frame f = run(rng);
  EXPECT_EQ(rng.used(), 312u);
  for (int i = 0; i < info_bits_per_frame; ++i) EXPECT_EQ(f.info[i], i % 3 == 0 ? 1 : 0) << i;
  for (int i = 0; i < code_bits_per_frame; ++i) EXPECT_EQ(f.received[i], f.coded[i] == 1 ? -1.0f : 1.0f) << i;
  EXPECT_EQ(f.messages, "");
}

// A u1 draw of 0 makes the radius infinite; each member is clamped by its own sign, whatever was
// sent. The angle of 30000 / 32767 of a turn has a positive cosine and a negative sine.
TEST(Channel, InfiniteRadiusIsClampedBySignWithMessagesInPositionOrder) {
  std::vector<std::pair<int, int>> pairs(code_bits_per_frame / 2, {32767, 1});
  pairs[5] = {0, 30000};
  scripted_random rng(script(pairs));
  const frame f = run(rng);
  EXPECT_EQ(f.messages, "infinite max value\ninfinite min value\n");
  EXPECT_EQ(f.received[10], 1.0f);
  EXPECT_EQ(f.received[11], -1.0f);
  EXPECT_EQ(rng.used(), 312u);
}

TEST(Channel, BothDrawsZeroIsRedrawnInsteadOfMakingANan) {
  std::vector<std::pair<int, int>> pairs(code_bits_per_frame / 2, {32767, 1});
  pairs.insert(pairs.begin() + 3, {0, 0});
  pairs.insert(pairs.begin() + 3, {0, 0});
  scripted_random rng(script(pairs));
  const frame f = run(rng);
  EXPECT_EQ(rng.used(), 316u);
  EXPECT_EQ(f.messages, "");
  for (int i = 0; i < code_bits_per_frame; ++i) EXPECT_EQ(f.received[i], f.coded[i] == 1 ? -1.0f : 1.0f) << i;
}

TEST(Channel, PlatformSourceDrawsFifteenBitsReproducibly) {
  platform_random a(7), b(7);
  std::mt19937 reference(7);
  for (int i = 0; i < 1000; ++i) {
    const int draw = a.draw();
    EXPECT_EQ(draw, static_cast<int>(reference() >> 17));
    EXPECT_GE(draw, 0);
    EXPECT_LE(draw, 32767);
    EXPECT_EQ(b.draw(), draw);
  }
}

TEST(HardDecision, OnlyValuesBelowZeroAreOnes) {
  received_vector received{};
  received.fill(1.0f);
  const float values[] = {0.0f, -0.0f, 65536.0f, -65536.0f, std::numeric_limits<float>::quiet_NaN(), -1e-30f};
  const int bits[] = {0, 0, 0, 1, 0, 1};
  for (int i = 0; i < 6; ++i) received[i] = values[i];
  code_vector hard{};
  hard_decision(hard, received);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(hard[i], bits[i]) << values[i];
  for (int i = 6; i < code_bits_per_frame; ++i) EXPECT_EQ(hard[i], 0);
}

// The raw error rate at 5 dB, the rate counting the tail, is Q(sqrt(2 * 100/212 * 10^0.5)) = 0.04206.
// 2000 frames give 424000 decisions: the standard deviation of the rate is 3.1e-4, so a bound of
// 0.0016 (5 sigma) fails by chance with probability below 1e-6. The seed is fixed.
TEST(Channel, HardDecisionErrorRateMatchesTheory) {
  long errors = 0;
  long bits = 0;
  auto out = capture_file();
  for (std::uint32_t seed = 1; seed <= 2000; ++seed) {
    platform_random rng(seed);
    frame f;
    get_word(f.coded, f.received, classic_taps, f.info, rng, out.get());
    code_vector hard{};
    hard_decision(hard, f.received);
    for (int i = 0; i < code_bits_per_frame; ++i) errors += hard[i] != f.coded[i];
    bits += code_bits_per_frame;
  }
  const double expected = 0.5 * std::erfc(std::sqrt(2 * (100.0 / 212) * std::sqrt(10.0)) / std::sqrt(2.0));
  EXPECT_NEAR(expected, 0.04206, 1e-5);
  EXPECT_NEAR(static_cast<double>(errors) / bits, expected, 0.0016);
}

}  // namespace
}  // namespace convsim
