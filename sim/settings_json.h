// A campaign's settings as JSON and back: the one form that checkpoints, frame logs, MPI messages
// and replays carry, so that no rank or resumed run rebuilds them from option text. The keys are
// the sweep options that set them ("code", "info-bits", "decoders", "engine", "node-limit",
// "channel", "quantize", "quant-step", "crossover", "bias", "fano-delta", "seed", "ebn0",
// "min-frame-errors", "max-frames"); a code without an octal form (taps other than 0 and 1) is
// also given as its rows of taps under "taps". The thread count and --max-time are not among them:
// they do not change the results.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <string>

#include "sim/campaign.h"

namespace convsim {

// Settings that cannot be read back: what() names the key and says why.
class settings_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

nlohmann::json settings_json(const campaign_settings& settings);

// The settings `j` describes (as settings_json writes them, or as earlier versions wrote them:
// a tap code then only in its "taps ..." description). Throws settings_error for a missing key, a
// value of the wrong type or outside its range, or settings no decoder can run.
campaign_settings settings_from_json(const nlohmann::json& j);

// The option (such as "--seed") whose value in `now` would change the results saved under `saved`;
// empty when `now` only asks for the same or more: a larger --min-frame-errors or --max-frames, or
// more points after the saved ones.
std::optional<std::string> changed_setting(const nlohmann::json& saved, const campaign_settings& now);

}  // namespace convsim
