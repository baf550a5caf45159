// A campaign's options as the user gives them (the command line, the Python module) and the
// settings they describe: each value checked against its range, a failure reported with its exit
// code and the message the command line prints.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "code/convolutional_code.h"
#include "code/puncturing/puncture_pattern.h"
#include "code/frame_shape.h"
#include "sim/exit_codes.h"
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
  std::string puncture;  // rows of 0/1 per generator, or empty
  std::string rate;      // a standard rate of the 171,133 code, or empty
  std::string decoders;
  std::string engine = "fast";
  std::string node_limit = "1000000";
  std::optional<int> quantize;  // levels of a uniform quantiser of the received values
  std::optional<double> quant_step;
  std::optional<double> bias;
  std::optional<double> fano_delta;
  std::optional<std::string> termination;  // a named code's, or zero-tail, when not given
  std::optional<int> wava_iterations;
  std::string list_size = "1";
  std::string crc;  // a CRC's name or polynomial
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
  bool llr = false;  // print the LLRs of the decoders that give them
  std::string input = "-";
};

// A code given by name (code/named_codes.h) or by its octal generators; throws command_failure (64)
// whose message starts with `label`.
convolutional_code code_from_text(const std::string& text, std::string_view label);
// The termination of the named code `text` names (code_from_text), zero-tail for generators.
termination named_termination(const std::string& text);
// The puncturing --puncture `rows` or --rate `rate` give `code` (`otherwise` when both are empty),
// checked for the code; throws command_failure (64) naming the option.
puncture_pattern parse_puncturing(const convolutional_code& code, const std::string& rows, const std::string& rate,
                                  const puncture_pattern& otherwise = {});

// A count such as 100, 1000000 or 1e6, at most `largest`; throws command_failure (64) naming
// `option` and the range.
std::uint64_t parse_count(const std::string& text, const std::string& option,
                          std::uint64_t largest = std::numeric_limits<std::uint64_t>::max());
// Information bits per frame, 1 to 10^6; throws command_failure (64) naming --info-bits.
std::size_t parse_info_bits(const std::string& text);
// "2:0.5:6" (start:step:stop, inclusive) or "2,3,5.5"; throws command_failure (64).
std::vector<double> parse_ebn0_points(const std::string& text);

// The code and what the decoders are built for, with the decoders, as the code options describe
// them (for `decode`). Throws command_failure: 66 for a tap file that cannot be opened, 65 for a
// bad one, 64 for a bad option value.
campaign_settings code_settings(const code_options& options);
// The campaign the sweep options describe, the defaults of options not given included; throws
// command_failure (64, 65 or 66).
campaign_settings sweep_settings(const sweep_options& options);
// `saved` (a resumed campaign's, a replayed frame log's) with the options given on the command line
// (options.given) in place of its own; throws command_failure as sweep_settings.
campaign_settings sweep_settings_over(campaign_settings saved, const sweep_options& options);

}  // namespace convsim
