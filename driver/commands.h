// The campaign commands behind the command line: their options, and what they share (choosing
// the code, reporting a failure with its exit code).
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "code/convolutional_code.h"
#include "code/frame_shape.h"
#include "driver/exit_codes.h"
#include "sim/campaign.h"

namespace convsim {

// A failure to report on standard error with the exit code it carries; raised before anything is
// written, except for output files that fail at the end.
class command_failure : public std::runtime_error {
 public:
  command_failure(exit_code code, const std::string& message) : std::runtime_error(message), code_(code) {}
  exit_code code() const { return code_; }

 private:
  exit_code code_;
};

struct code_options {
  std::string generators = "171,133";
  std::string taps_path;  // a classic tap file, in place of the generators
  std::string info_bits = "100";
  std::string decoders;
  std::string engine = "fast";
  std::string node_limit = "1000000";
  std::optional<int> quantize;  // levels of a uniform quantiser of the received values
  std::optional<double> quant_step;
  std::optional<double> bias;
  std::optional<double> fano_delta;
};

struct sweep_options {
  code_options code;
  std::string ebn0 = "5";
  std::string min_frame_errors = "100";
  std::string max_frames = "10000000";
  std::optional<double> max_seconds;
  std::string channel = "gauss";
  std::optional<double> crossover;
  unsigned threads = 1;
  std::string seed = "1";
  std::string json_path;
  std::string csv_path;
  std::string plot_prefix;
  std::string plot_format = "png";  // one of plot_formats (sim/plot.h): the plots' files and their suffix
  std::vector<std::string> compare_paths;  // --json files of other campaigns drawn on the error-rate plot
  std::string checkpoint_path;
  double checkpoint_every = 60.0;
  std::string resume_path;
  bool replace_checkpoint = false;  // an existing --checkpoint file is replaced, not continued
  std::string dump_frames_path;
  std::vector<std::string> given;  // the options given on the command line, such as "--seed"
};

// One frame of a campaign regenerated from its address, with the campaign's settings taken from a
// --dump-frames file's header or from the options.
struct replay_options {
  sweep_options sweep;      // the code, --ebn0, --channel and --seed
  std::string frames_path;  // a --dump-frames file
  std::string point;  // indices as given, parsed with their ranges
  std::string frame;
  std::string received_path;  // also write the received values alone, as `decode` reads them
};

struct decode_options {
  code_options code;
  double ebn0_db = 5.0;
  std::string format = "text";
  bool json = false;
  std::string input = "-";
};

// The code, the frame size, the decoders, the tier and the node limit. Throws command_failure: 66
// for a tap file that cannot be opened, 65 for a bad one, 64 for a bad option value.
struct chosen_code {
  convolutional_code code;
  std::size_t info_bits;
  std::vector<std::string> decoders;
  decoder_tier tier;
  std::int64_t node_limit;
  channel_setting receiver;
  std::optional<double> bias;
  std::optional<double> fano_delta;

  decoder_setting setting(double ebn0_db) const {
    return {code, info_bits, ebn0_db, node_limit, receiver, bias, fano_delta};
  }
};
chosen_code choose_code(const code_options& options);

// The most bits a campaign counts per decoder and point: frames times information bits.
inline constexpr std::uint64_t max_counted_bits = std::uint64_t{1} << 62;

// A count such as 100, 1000000 or 1e6, at most `largest`; throws command_failure (64) naming
// `option` and the range.
std::uint64_t parse_count(const std::string& text, const std::string& option,
                          std::uint64_t largest = std::numeric_limits<std::uint64_t>::max());
// "2:0.5:6" (start:step:stop, inclusive) or "2,3,5.5"; throws command_failure (64).
std::vector<double> parse_ebn0_points(const std::string& text);

// The campaign the sweep options describe; throws command_failure (64, 65 or 66).
campaign_settings sweep_settings(const sweep_options& options);
// Sets every option of `options` not in options.given from settings saved by result_settings.
// Throws command_failure (64) for a code that only its tap file describes, when --taps is not given.
void take_saved_settings(sweep_options& options, const nlohmann::json& saved);

}  // namespace convsim
