#include "code/encoder.h"

#include <gtest/gtest.h>
#include <rapidcheck/gtest.h>

#include "support.h"

namespace convsim {
namespace {

using testing::classic_taps;

code_vector encoded(const tap_matrix& gen, const info_vector& info) {
  code_vector coded{};
  encode(coded, gen, info);
  return coded;
}

// The impulse response of a feed-forward code is its tap columns: a single 1 at step s makes
// code bit k of step s + j equal gen[k][j].
TEST(Encoder, ImpulseResponseIsTheTapColumns) {
  for (int s : {0, 42, 99}) {
    info_vector info{};
    info[s] = 1;
    const code_vector coded = encoded(classic_taps, info);
    for (int t = 0; t < trellis_depth; ++t)
      for (int k = 0; k < 2; ++k) {
        const int j = t - s;
        const int expected = j >= 0 && j < tap_columns ? classic_taps[k][j] : 0;
        EXPECT_EQ(coded[2 * t + k], expected) << "impulse at " << s << ", step " << t << ", bit " << k;
      }
  }
}

TEST(Encoder, RowsOfSpecialTaps) {
  info_vector info{};
  for (int i = 0; i < info_bits_per_frame; ++i) info[i] = (i * 7 + i / 3) % 2;
  info[99] = 1;
  const tap_matrix gen{{{0, 0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0, 0}}};
  const code_vector coded = encoded(gen, info);
  for (int t = 0; t < trellis_depth; ++t) {
    EXPECT_EQ(coded[2 * t], 0) << t;
    EXPECT_EQ(coded[2 * t + 1], t < info_bits_per_frame ? info[t] : 0) << t;
  }
}

// Taps other than 0 and 1 follow the comparison rule literally: a product of 2 sets the running
// value to 1 instead of toggling it (mod-2 taps would give 1, 1, 0, 0 here).
TEST(Encoder, NonBinaryTapsFollowTheComparisonRule) {
  const tap_matrix gen{{{1, 2, 0, 0, 0, 0, 0}, {3, 0, 0, 0, 0, 0, 0}}};
  info_vector info{};
  info[0] = 1;
  info[1] = 1;
  const code_vector coded = encoded(gen, info);
  const int row0[] = {1, 1, 1, 0, 0};
  const int row1[] = {1, 1, 0, 0, 0};  // 3 * b then compared with 0: 1 exactly when b is 1
  for (int t = 0; t < 5; ++t) {
    EXPECT_EQ(coded[2 * t], row0[t]) << t;
    EXPECT_EQ(coded[2 * t + 1], row1[t]) << t;
  }
}

// With 0/1 taps the code is linear over GF(2), and the tail brings the register back to zero, so
// the last six steps depend only on the last six information bits.
RC_GTEST_PROP(Encoder, LinearWithBinaryTaps, ()) {
  tap_matrix gen{};
  for (auto& row : gen)
    for (int& tap : row) tap = *rc::gen::inRange(0, 2);
  info_vector a{}, b{}, sum{};
  for (int i = 0; i < info_bits_per_frame; ++i) {
    a[i] = *rc::gen::inRange(0, 2);
    b[i] = *rc::gen::inRange(0, 2);
    sum[i] = a[i] ^ b[i];
  }
  const code_vector ca = encoded(gen, a), cb = encoded(gen, b), cs = encoded(gen, sum);
  for (int i = 0; i < code_bits_per_frame; ++i) RC_ASSERT(cs[i] == (ca[i] ^ cb[i]));
}

}  // namespace
}  // namespace convsim
