#include "sim/campaign_options.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>
#include <span>

#include <sys/stat.h>

#include "code/named_codes.h"
#include "code/puncturing/puncture_pattern.h"
#include "code/taps.h"
#include "code/text.h"
#include "sim/file_handle.h"

namespace convsim {
namespace {


std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> fields;
  for (;;) {
    const std::size_t at = text.find(separator);
    fields.push_back(trim(text.substr(0, at)));
    if (at == std::string_view::npos) return fields;
    text.remove_prefix(at + 1);
  }
}

std::optional<double> parse_number(std::string_view text) {
  if (text.size() > 1 && text.front() == '+') text.remove_prefix(1);
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// A setting outside its range is refused naming the option and the range.
void check_setting(const std::optional<double>& value, const setting_range& range, const char* option,
                   std::string_view symbol) {
  if (value && !range.contains(*value))
    throw command_failure(exit_usage, fmt::format("--{}: {} is outside {}", option, *value, range.text(symbol)));
}

}  // namespace

std::uint64_t parse_count(const std::string& text, const std::string& option, std::uint64_t largest) {
  const std::string_view field = trim(text);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  bool whole = error == std::errc() && end == field.data() + field.size();
  // 1e6 and the like: a whole number written with an exponent, below 2^64.
  if (!whole) {
    const std::optional<double> number = parse_number(field);
    whole = number && *number >= 0.0 && *number < 0x1p64 && std::floor(*number) == *number;
    if (whole) value = static_cast<std::uint64_t>(*number);
  }
  if (!whole || value > largest)
    throw command_failure(exit_usage,
                          fmt::format("{}: \"{}\" is not a whole number from 0 to {}", option, text, largest));
  return value;
}

std::vector<double> parse_ebn0_points(const std::string& text) {
  const auto number = [&](std::string_view field) {
    const std::optional<double> value = parse_number(field);
    if (!value) throw command_failure(exit_usage, fmt::format("--ebn0: \"{}\" is not a number in \"{}\"", field, text));
    return *value;
  };
  std::vector<double> points;
  if (text.find(':') != std::string::npos) {
    const std::vector<std::string_view> fields = split(text, ':');
    if (fields.size() != 3)
      throw command_failure(exit_usage, "--ebn0: a range is start:step:stop, not \"" + text + "\"");
    const double start = number(fields[0]);
    const double step = number(fields[1]);
    const double stop = number(fields[2]);
    if (step <= 0.0 || stop < start)
      throw command_failure(exit_usage,
                            "--ebn0: a range needs a positive step and stop >= start, not \"" + text + "\"");
    const double count = std::floor((stop - start) / step + 1e-9) + 1.0;
    if (count > static_cast<double>(max_points))
      throw command_failure(exit_usage, fmt::format("--ebn0: \"{}\" has more than {} points", text, max_points));
    // Rounded to 1e-9 dB, so that 2:0.1:3 gives 2.3 and not 2.3000000000000003.
    for (int i = 0; i < static_cast<int>(count); ++i) points.push_back(std::round((start + i * step) * 1e9) / 1e9);
  } else {
    for (const std::string_view field : split(text, ',')) points.push_back(number(field));
    if (points.size() > max_points)
      throw command_failure(exit_usage, fmt::format("--ebn0: more than {} points", max_points));
  }
  for (const double point : points)
    if (point < lowest_ebn0_db || point > highest_ebn0_db)
      throw command_failure(
          exit_usage,
          fmt::format("--ebn0: {} dB is outside {}, where every decoder's metrics stay finite and tell paths apart",
                      point, ebn0_range_text()));
  return points;
}

std::size_t parse_info_bits(const std::string& text) {
  const std::uint64_t info_bits = parse_count(text, "--info-bits");
  if (info_bits < 1 || info_bits > max_info_bits)
    throw command_failure(exit_usage, fmt::format("--info-bits: {} is outside 1 to {}", info_bits, max_info_bits));
  return static_cast<std::size_t>(info_bits);
}

puncture_pattern parse_puncturing(const convolutional_code& code, const std::string& rows, const std::string& rate,
                                  const puncture_pattern& otherwise) {
  puncture_pattern puncture = otherwise;
  try {
    if (!rows.empty()) puncture = puncture_pattern::parse(rows);
    if (!rate.empty()) puncture = standard_puncturing(code, rate);
  } catch (const code_error& e) {
    throw command_failure(exit_usage, fmt::format("{}: {}", rate.empty() ? "--puncture" : "--rate", e.what()));
  }
  if (const std::optional<std::string> problem = puncture_problem(code, puncture))
    throw command_failure(exit_usage, "--puncture: " + *problem);
  return puncture;
}

convolutional_code code_from_text(const std::string& text, std::string_view label) {
  try {
    // A name from the table of published codes, or the generators themselves.
    // Generators are digits, commas and blanks; a letter makes it a name.
    const bool named =
        std::any_of(text.begin(), text.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; });
    return convolutional_code::from_octal(named ? find_named_code(text).generators : std::string_view(text));
  } catch (const code_error& e) {
    throw command_failure(exit_usage, fmt::format("{}: {}", label, e.what()));
  }
}

// The termination of the named code `text` names, zero-tail for generators.
termination named_termination(const std::string& text) {
  const bool named =
      std::any_of(text.begin(), text.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; });
  return named ? find_named_code(text).termination : termination::zero_tail;
}

namespace {

// Which options a settings value takes from the command line: all of them for a new campaign (the
// defaults of those not given included), or only those given, over settings saved earlier.
class option_use {
 public:
  explicit option_use(const std::vector<std::string>* given) : given_(given) {}
  bool operator()(const char* option) const {
    return given_ == nullptr || std::find(given_->begin(), given_->end(), option) != given_->end();
  }

 private:
  const std::vector<std::string>* given_;
};

convolutional_code code_from_tap_file(const std::string& path) {
  const file_handle file(std::fopen(path.c_str(), "r"));
  if (!file) throw command_failure(exit_no_input, path + ": cannot open: " + std::strerror(errno));
  // A directory opens, and then fails to read as a stream does: it is no input file.
  struct stat status {};
  if (::fstat(::fileno(file.get()), &status) == 0 && S_ISDIR(status.st_mode))
    throw command_failure(exit_no_input, path + ": cannot open: " + std::strerror(EISDIR));
  // The reader echoes the taps; a campaign does not print them.
  char* echo = nullptr;
  std::size_t echo_size = 0;
  std::FILE* sink = open_memstream(&echo, &echo_size);
  tap_matrix gen{};
  const std::string problem = sink != nullptr ? input_data(gen, file.get(), sink) : std::string("out of memory");
  if (sink != nullptr) std::fclose(sink);  // sets `echo` to its final buffer, which is then ours to free
  std::free(echo);
  if (!problem.empty()) throw command_failure(exit_data, path + ": " + problem);
  convolutional_code code = convolutional_code::from_taps(gen);
  // A row of taps whose code bit is 0 whatever the register holds, as an all-zero generator.
  const std::span<const std::uint8_t> outputs = code.output_table();
  for (unsigned row = 0; row < static_cast<unsigned>(tap_rows); ++row)
    if (std::none_of(outputs.begin(), outputs.end(), [&](std::uint8_t out) { return (out >> row) & 1U; }))
      throw command_failure(exit_data,
                            fmt::format("{}: generator {} is all zeros (its code bit is always 0)", path, row + 1));
  return code;
}


std::vector<const decoder_entry*> parse_decoders(const std::string& list) {
  std::vector<const decoder_entry*> decoders;
  for (const std::string_view name : split(list, ',')) {
    const decoder_entry* entry = find_decoder(name);
    if (entry == nullptr) {
      std::vector<std::string_view> names;
      for (const decoder_entry& e : decoder_catalogue()) names.push_back(e.name);
      const std::string_view closest = closest_name(name, names);
      throw command_failure(exit_usage,
                            fmt::format("--decoders: unknown decoder \"{}\"; {} from {}", printable(name),
                                        closest.empty() ? "choose" : fmt::format("did you mean {}? Choose", closest),
                                        decoder_name_list()));
    }
    if (std::find(decoders.begin(), decoders.end(), entry) != decoders.end())
      throw command_failure(exit_usage, fmt::format("--decoders: \"{}\" is named twice", name));
    decoders.push_back(entry);
  }
  return decoders;
}

// The code and what every decoder is built for, option by option.
void apply_code_options(campaign_settings& s, const code_options& o, const option_use& use) {
  decoder_settings& d = s.decoding;
  if (!o.taps_path.empty() && use("--taps"))
    d.code = code_from_tap_file(o.taps_path);
  else if (use("--code"))
    d.code = code_from_text(o.generators, "--code");
  // A named code brings its termination; --termination overrides it.
  if (use("--code") && o.taps_path.empty()) d.termination = named_termination(o.generators);
  if (use("--termination") && o.termination) {
    const std::optional<termination> named = termination_named(*o.termination);
    if (!named)
      throw command_failure(exit_usage, fmt::format("--termination: {} not in {{zero-tail,truncated,tail-biting}}",
                                                    printable(*o.termination)));
    d.termination = *named;
  }
  if (use("--info-bits")) d.info_bits = parse_info_bits(o.info_bits);
  if (!o.taps_path.empty() && use("--taps")) d.puncture = {};
  if (o.taps_path.empty() && use("--code")) d.puncture = {};
  d.puncture = parse_puncturing(d.code, use("--puncture") ? o.puncture : std::string(),
                                use("--rate") ? o.rate : std::string(), d.puncture);
  if (use("--decoders")) s.decoders = parse_decoders(o.decoders);
  if (use("--engine")) {
    if (o.engine != "fast" && o.engine != "reference")
      throw command_failure(exit_usage, fmt::format("--engine: \"{}\" is not fast or reference", printable(o.engine)));
    d.tier = o.engine == "reference" ? decoder_tier::reference : decoder_tier::fast;
  }
  if (use("--node-limit")) {
    const std::uint64_t node_limit = parse_count(o.node_limit, "--node-limit");
    if (node_limit < 1 || node_limit > max_node_limit)
      throw command_failure(exit_usage, fmt::format("--node-limit: {} is outside 1 to 2^32 - 2", node_limit));
    d.node_limit = static_cast<std::int64_t>(node_limit);
  }
  check_setting(o.quant_step, quant_step_range, "quant-step", "D");
  check_setting(o.bias, bias_range, "bias", "B");
  check_setting(o.fano_delta, fano_delta_range, "fano-delta", "D");
  if (o.wava_iterations && !wava_iterations_range.contains(*o.wava_iterations))
    throw command_failure(exit_usage, fmt::format("--wava-iterations: {} is outside {}", *o.wava_iterations,
                                                  wava_iterations_range.text("I")));
  if (use("--quantize")) {
    if (o.quantize) {
      if (*o.quantize != 2 && *o.quantize != 4 && *o.quantize != 8 && *o.quantize != 16)
        throw command_failure(exit_usage, fmt::format("--quantize: {} is not 2, 4, 8 or 16", *o.quantize));
      d.channel = {channel_kind::quantized, *o.quantize, d.channel.step, std::nullopt};
    } else {
      d.channel = {};
    }
  }
  if (use("--quant-step")) d.channel.step = o.quant_step;
  if (d.channel.step && d.channel.kind != channel_kind::quantized)
    throw command_failure(exit_usage, "--quant-step: goes with --quantize");
  if (use("--bias")) d.bias = o.bias;
  if (use("--fano-delta")) d.fano_delta = o.fano_delta;
  if (use("--wava-iterations")) d.wava_iterations = o.wava_iterations;
  if (use("--list-size")) {
    const std::uint64_t list_size = parse_count(o.list_size, "--list-size");
    if (list_size < 1 || list_size > max_list_size)
      throw command_failure(exit_usage, fmt::format("--list-size: {} is outside 1 to {}", list_size, max_list_size));
    d.list_size = static_cast<std::size_t>(list_size);
  }
  if (use("--crc") && (o.crc.empty() || o.crc == "none")) {
    d.crc.reset();
  } else if (use("--crc")) {
    try {
      d.crc = crc_code::parse(o.crc);
    } catch (const code_error& e) {
      throw command_failure(exit_usage, std::string("--crc: ") + e.what());
    }
    if (d.info_bits + static_cast<std::size_t>(d.crc->degree()) > max_info_bits)
      throw command_failure(exit_usage, fmt::format("--crc: the frame's {} data and {} CRC bits exceed {} bits",
                                                    d.info_bits, d.crc->degree(), max_info_bits));
  }
}

// The whole campaign, option by option, then checked as a whole.
void apply_sweep_options(campaign_settings& s, const sweep_options& o, const option_use& use) {
  const bool was_hard = s.decoding.channel.kind == channel_kind::hard;
  apply_code_options(s, o.code, use);
  if (use("--ebn0")) s.ebn0_db = parse_ebn0_points(o.ebn0);
  // Bit counts (frames times information bits) and frame indices stay well inside 64 bits.
  const std::uint64_t most_frames = max_counted_bits / s.decoding.info_bits;
  if (use("--min-frame-errors"))
    s.stop.min_frame_errors = parse_count(o.min_frame_errors, "--min-frame-errors", most_frames);
  if (use("--max-frames")) s.stop.max_frames = parse_count(o.max_frames, "--max-frames", most_frames);
  if (s.stop.max_frames < 1) throw command_failure(exit_usage, "--max-frames: at least 1 frame");
  if (s.stop.max_frames > most_frames || s.stop.min_frame_errors > most_frames)
    throw command_failure(exit_usage, fmt::format("--info-bits: {} frames of {} bits count beyond 2^62 bits",
                                                  s.stop.max_frames, s.decoding.info_bits));
  if (o.max_seconds && !(*o.max_seconds > 0.0 && *o.max_seconds <= 1e7))
    throw command_failure(exit_usage,
                          fmt::format("--max-time: {} is not a time above 0 and up to 1e7 seconds", *o.max_seconds));
  s.stop.max_seconds = o.max_seconds;
  check_setting(o.crossover, crossover_range, "crossover", "P");
  // --channel bsc and --crossover make the receiver a binary symmetric channel; a saved one stays
  // so unless another channel or a quantiser is asked for.
  bool hard = was_hard && !use("--quantize") && !use("--channel");
  if (use("--channel") && o.channel != "gauss" && o.channel != "classic" && o.channel != "bsc")
    throw command_failure(exit_usage,
                          fmt::format("--channel: \"{}\" is not gauss, classic or bsc", printable(o.channel)));
  if (use("--channel")) {
    s.channel = o.channel == "classic" ? channel_model::classic : channel_model::gauss;
    hard = o.channel == "bsc";
  }
  std::optional<double> crossover = was_hard ? s.decoding.channel.crossover : std::nullopt;
  if (use("--crossover") && o.crossover) {
    hard = true;
    crossover = o.crossover;
  }
  if (hard) {
    if (s.channel == channel_model::classic) throw command_failure(exit_usage, "--crossover: goes with the gauss channel");
    if (s.decoding.channel.kind == channel_kind::quantized && use("--quantize") && o.code.quantize)
      throw command_failure(exit_usage, "--quantize: a binary symmetric channel delivers hard decisions already");
    s.decoding.channel = {channel_kind::hard, 0, std::nullopt, crossover};
  } else if (s.decoding.channel.kind == channel_kind::hard) {
    s.decoding.channel = {};
  }
  if (o.threads < 1 || o.threads > max_threads)
    throw command_failure(exit_usage, fmt::format("--threads: {} is outside 1 to {}", o.threads, max_threads));
  s.threads = o.threads;
  if (use("--seed")) s.seed = parse_count(o.seed, "--seed");
  if (const auto problem = unsupported_campaign(s)) throw command_failure(exit_usage, *problem);
}

}  // namespace

campaign_settings code_settings(const code_options& options) {
  campaign_settings settings(convolutional_code::from_octal("171,133"));
  apply_code_options(settings, options, option_use(nullptr));
  return settings;
}

campaign_settings sweep_settings(const sweep_options& options) {
  campaign_settings settings(convolutional_code::from_octal("171,133"));
  apply_sweep_options(settings, options, option_use(nullptr));
  return settings;
}

campaign_settings sweep_settings_over(campaign_settings saved, const sweep_options& options) {
  apply_sweep_options(saved, options, option_use(&options.given));
  return saved;
}

}  // namespace convsim
