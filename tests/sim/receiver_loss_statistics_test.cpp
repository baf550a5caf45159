// What the receiver's quantisation costs the Viterbi decoder of the K = 7 code at FER 1e-3: about
// 2 dB for hard decisions and a few tenths of a dB for eight levels (Heller and Jacobs, IEEE Trans.
// Commun. Technol. COM-19, 1971, give 2 dB and 0.25 dB; the cutoff rates of these channels differ
// by 2.13 dB and 0.17 dB with the R0-maximising step used here). Each channel's Eb/N0 at FER 1e-3 is
// interpolated in log FER between the two points of a 0.25 dB grid that enclose it, each point run
// to 800 frame errors: a FER's relative spread is then 3.5%, about 0.012 dB at these slopes (1.3
// decades per dB), 0.017 dB on a difference. Measured with this seed: 3.96 dB soft, losses of 0.13 dB
// (eight levels) and 2.28 dB (hard); every bound stands more than four standard deviations away.
// Release builds only: the sanitizer build leaves out suites named *Statistics, whose code paths
// other tests cover.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include "sim/campaign.h"

namespace convsim {
namespace {

constexpr double target_fer = 1e-3;

// The Eb/N0 at which the Viterbi decoder's FER falls through 1e-3, scanning up from `start`.
double ebn0_at_target(const channel_setting& receiver, double start) {
  campaign_settings s(convolutional_code::from_octal("171,133"));
  s.decoding.info_bits = 100;
  s.decoders = decoders_named({"viterbi-simd"});
  s.decoding.channel = receiver;
  s.stop.min_frame_errors = 800;
  s.stop.max_frames = 5'000'000;
  s.threads = 2;
  s.seed = 2026;
  campaign_observer quiet;
  const std::atomic<bool> never{false};
  double previous_db = start;
  double previous_fer = 1.0;
  for (double ebn0 = start; ebn0 < start + 4.0; ebn0 += 0.25) {
    s.ebn0_db = {ebn0};
    const campaign_result result = run_campaign(s, quiet, never);
    const decoder_tally& t = result.points.at(0).tally.decoders.at(0);
    const double fer = static_cast<double>(t.frame_errors) / static_cast<double>(t.frames);
    if (fer < target_fer) {
      EXPECT_GT(previous_fer, target_fer) << "the scan must start above the target";
      const double share = std::log10(previous_fer / target_fer) / std::log10(previous_fer / fer);
      return previous_db + share * (ebn0 - previous_db);
    }
    previous_db = ebn0;
    previous_fer = fer;
  }
  ADD_FAILURE() << "FER never fell below the target";
  return 0.0;
}

TEST(ReceiverLossStatistics, HardDecisionsCostAboutTwoDecibelsAndEightLevelsAFewTenths) {
  const double soft = ebn0_at_target({}, 3.5);
  const double eight = ebn0_at_target({channel_kind::quantized, 8, std::nullopt, std::nullopt}, 3.5);
  const double hard = ebn0_at_target({channel_kind::hard, 0, std::nullopt, std::nullopt}, 5.25);
  EXPECT_NEAR(soft, 4.0, 0.3);  // the union bound's FER reaches 1e-3 at 3.97 dB
  EXPECT_GT(hard - soft, 1.8);
  EXPECT_LT(hard - soft, 2.6);
  EXPECT_GT(eight - soft, 0.05);
  EXPECT_LT(eight - soft, 0.35);
  RecordProperty("soft_db", std::to_string(soft));
  RecordProperty("eight_level_loss_db", std::to_string(eight - soft));
  RecordProperty("hard_loss_db", std::to_string(hard - soft));
}

}  // namespace
}  // namespace convsim
