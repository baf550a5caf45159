#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>

#include "decoders/classic/classic_decoders.h"
#include "decoders/classic/trellis.h"
#include "decoders/metrics/path_metrics.h"
#include "support.h"

namespace convsim {
namespace {

using testing::classic_taps;
using testing::noiseless;

const tap_matrix uncoded{{{1, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0}}};
using testing::tap_sets;
const auto pattern = testing::bit_pattern;

TEST(Viterbi, NoiselessFramesDecodeExactlyWithAFixedNodeCount) {
  for (const tap_matrix& gen : {tap_sets[0], tap_sets[1], tap_sets[2], uncoded})
    for (int seed = 0; seed < 3; ++seed) {
      const info_vector info = pattern(seed);
      info_vector decoded{};
      int node_count = -1;
      viterbi_decode(noiseless(gen, info), gen, decoded, node_count);
      EXPECT_EQ(decoded, info);
      EXPECT_EQ(node_count, 2 + 2 * (2 + 4 + 8 + 16 + 32) + 94 * 128 + (64 + 32 + 16 + 8 + 4 + 2));
    }
  // The count does not depend on the noise either.
  for (std::uint32_t seed = 1; seed <= 5; ++seed) {
    info_vector decoded{};
    int node_count = -1;
    viterbi_decode(testing::classic_frame(seed).received, classic_taps, decoded, node_count);
    EXPECT_EQ(node_count, 12284);
  }
}

// With every received value 0 every metric ties; the path from the smaller parent survives each
// merge, which leads back through state 0 all the way: all zeros. Keeping the later arrival would
// end in a path through state 32.
TEST(Viterbi, EarlierParentSurvivesATie) {
  received_vector received{};
  info_vector decoded{};
  decoded.fill(7);
  int node_count = 0;
  viterbi_decode(received, classic_taps, decoded, node_count);
  EXPECT_EQ(decoded, info_vector{});
  EXPECT_EQ(node_count, 12284);
}

// An independent Viterbi over 64 metrics per step, with the same float arithmetic and tie rule
// (a survivor is replaced only by a strictly greater metric, parents visited in state order).
info_vector array_viterbi(const received_vector& received, const tap_matrix& gen) {
  const metric_constants& k = classic_metric_constants();
  std::array<float, state_count> metric{};
  std::array<bool, state_count> reachable{};
  std::array<std::array<int, trellis_depth>, state_count> path{};
  reachable[0] = true;
  for (int d = 0; d < trellis_depth; ++d) {
    std::array<float, state_count> next_metric{};
    std::array<bool, state_count> next_reachable{};
    std::array<std::array<int, trellis_depth>, state_count> next_path{};
    for (int s = 0; s < state_count; ++s) {
      if (!reachable[s]) continue;
      for (int u = 0; u <= (d < info_bits_per_frame ? 1 : 0); ++u) {
        const int to = (2 * s + u) & 63;
        const float m = step_metric(k, metric_kind::mld, d == 0, metric[s], received[2 * d], received[2 * d + 1],
                                    branch_bits(gen, s, u));
        if (!next_reachable[to] || m > next_metric[to]) {
          next_reachable[to] = true;
          next_metric[to] = m;
          next_path[to] = path[s];
          next_path[to][d] = u;
        }
      }
    }
    metric = next_metric;
    reachable = next_reachable;
    path = next_path;
  }
  info_vector decoded{};
  std::copy_n(path[0].begin(), info_bits_per_frame, decoded.begin());
  return decoded;
}

// The channel runs at 5 dB; scaling each frame's noise by 10^((5 - Eb/N0) / 20) gives frames at
// 2 to 6 dB, decoded with the classic metric.
TEST(Viterbi, AgreesWithAnArrayViterbiOnNoisyFrames) {
  int frames_with_errors = 0;
  const int frames = testing::frames_for_build(2000);
  for (std::uint32_t seed = 1; seed <= static_cast<std::uint32_t>(frames); ++seed) {
    auto [info, coded, received] = testing::classic_frame(seed);
    const double ebn0_db = 2.0 + seed % 5;
    const float noise_scale = static_cast<float>(std::pow(10.0, (5.0 - ebn0_db) / 20.0));
    for (int i = 0; i < code_bits_per_frame; ++i) {
      const float sent = coded[i] == 1 ? -1.0f : 1.0f;
      received[i] = sent + (received[i] - sent) * noise_scale;
    }
    info_vector decoded{};
    int node_count = 0;
    viterbi_decode(received, classic_taps, decoded, node_count);
    ASSERT_EQ(decoded, array_viterbi(received, classic_taps)) << "seed " << seed;
    ASSERT_EQ(node_count, 12284);
    frames_with_errors += decoded != info;
  }
  // The comparison means something only if some frames were decoded wrongly.
  EXPECT_GT(frames_with_errors, frames / 100);
}

}  // namespace
}  // namespace convsim
