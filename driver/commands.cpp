#include "driver/commands.h"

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
#include "code/taps.h"
#include "code/text.h"
#include "driver/file_handle.h"

namespace convsim {
namespace {

constexpr std::size_t max_info_bits = 1'000'000;
constexpr std::size_t max_points = 1000;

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

chosen_code choose_code(const code_options& options) {
  std::optional<convolutional_code> code;
  if (!options.taps_path.empty()) {
    const file_handle file(std::fopen(options.taps_path.c_str(), "r"));
    if (!file) throw command_failure(exit_no_input, options.taps_path + ": cannot open: " + std::strerror(errno));
    // A directory opens, and then fails to read as a stream does: it is no input file.
    struct stat status {};
    if (::fstat(::fileno(file.get()), &status) == 0 && S_ISDIR(status.st_mode))
      throw command_failure(exit_no_input, options.taps_path + ": cannot open: " + std::strerror(EISDIR));
    // The reader echoes the taps; a campaign does not print them.
    char* echo = nullptr;
    std::size_t echo_size = 0;
    std::FILE* sink = open_memstream(&echo, &echo_size);
    tap_matrix gen{};
    const std::string problem = sink != nullptr ? input_data(gen, file.get(), sink) : std::string("out of memory");
    if (sink != nullptr) std::fclose(sink);  // sets `echo` to its final buffer, which is then ours to free
    std::free(echo);
    if (!problem.empty()) throw command_failure(exit_data, options.taps_path + ": " + problem);
    code = convolutional_code::from_taps(gen);
    // A row of taps whose code bit is 0 whatever the register holds, as an all-zero generator.
    const std::span<const std::uint8_t> outputs = code->output_table();
    for (unsigned row = 0; row < static_cast<unsigned>(tap_rows); ++row)
      if (std::none_of(outputs.begin(), outputs.end(), [&](std::uint8_t out) { return (out >> row) & 1U; }))
        throw command_failure(exit_data, fmt::format("{}: generator {} is all zeros (its code bit is always 0)",
                                                     options.taps_path, row + 1));
  } else {
    code = code_from_text(options.generators, "--code");
  }

  const std::size_t info_bits = parse_info_bits(options.info_bits);

  std::vector<std::string> decoders;
  for (const std::string_view name : split(options.decoders, ',')) {
    if (find_decoder(name) == nullptr) {
      std::vector<std::string_view> names;
      for (const decoder_entry& entry : decoder_catalogue()) names.push_back(entry.name);
      const std::string_view closest = closest_name(name, names);
      throw command_failure(exit_usage,
                            fmt::format("--decoders: unknown decoder \"{}\"; {} from {}", printable(name),
                                        closest.empty() ? "choose" : fmt::format("did you mean {}? Choose", closest),
                                        decoder_name_list()));
    }
    if (std::find(decoders.begin(), decoders.end(), name) != decoders.end())
      throw command_failure(exit_usage, fmt::format("--decoders: \"{}\" is named twice", name));
    decoders.emplace_back(name);
  }

  const std::uint64_t node_limit = parse_count(options.node_limit, "--node-limit");
  if (node_limit < 1 || node_limit > (std::uint64_t{1} << 32) - 2)
    throw command_failure(exit_usage, fmt::format("--node-limit: {} is outside 1 to 2^32 - 2", node_limit));

  check_setting(options.quant_step, quant_step_range, "quant-step", "D");
  check_setting(options.bias, bias_range, "bias", "B");
  check_setting(options.fano_delta, fano_delta_range, "fano-delta", "D");
  channel_setting receiver;
  if (options.quantize) {
    if (*options.quantize != 2 && *options.quantize != 4 && *options.quantize != 8 && *options.quantize != 16)
      throw command_failure(exit_usage, fmt::format("--quantize: {} is not 2, 4, 8 or 16", *options.quantize));
    receiver.kind = channel_kind::quantized;
    receiver.levels = *options.quantize;
    receiver.step = options.quant_step;
  } else if (options.quant_step) {
    throw command_failure(exit_usage, "--quant-step: goes with --quantize");
  }
  return {std::move(*code),
          info_bits,
          std::move(decoders),
          options.engine == "reference" ? decoder_tier::reference : decoder_tier::fast,
          static_cast<std::int64_t>(node_limit),
          receiver,
          options.bias,
          options.fano_delta};
}

campaign_settings sweep_settings(const sweep_options& options) {
  chosen_code chosen = choose_code(options.code);
  campaign_settings settings(std::move(chosen.code));
  settings.info_bits = chosen.info_bits;
  settings.decoders = std::move(chosen.decoders);
  settings.tier = chosen.tier;
  settings.node_limit = chosen.node_limit;
  settings.ebn0_db = parse_ebn0_points(options.ebn0);
  // Bit counts (frames times information bits) and frame indices stay well inside 64 bits.
  const std::uint64_t most_frames = max_counted_bits / settings.info_bits;
  settings.stop.min_frame_errors = parse_count(options.min_frame_errors, "--min-frame-errors", most_frames);
  settings.stop.max_frames = parse_count(options.max_frames, "--max-frames", most_frames);
  if (settings.stop.max_frames < 1) throw command_failure(exit_usage, "--max-frames: at least 1 frame");
  settings.stop.max_seconds = options.max_seconds;
  settings.channel = options.channel == "classic" ? channel_model::classic : channel_model::gauss;
  settings.receiver = chosen.receiver;
  settings.bias = chosen.bias;
  settings.fano_delta = chosen.fano_delta;
  check_setting(options.crossover, crossover_range, "crossover", "P");
  if (options.channel == "bsc" || options.crossover) {
    if (options.channel == "classic") throw command_failure(exit_usage, "--crossover: goes with the gauss channel");
    if (settings.receiver.kind == channel_kind::quantized)
      throw command_failure(exit_usage, "--quantize: a binary symmetric channel delivers hard decisions already");
    settings.receiver = {channel_kind::hard, 0, std::nullopt, options.crossover};
  }
  settings.threads = options.threads;
  settings.seed = parse_count(options.seed, "--seed");
  if (const auto problem = unsupported_campaign(settings)) throw command_failure(exit_usage, *problem);
  return settings;
}

void take_saved_settings(sweep_options& options, const nlohmann::json& saved) {
  const auto given = [&](const char* option) {
    return std::find(options.given.begin(), options.given.end(), option) != options.given.end();
  };
  const auto count = [&](const char* key) { return std::to_string(saved.at(key).get<std::uint64_t>()); };
  if (!given("--code") && !given("--taps")) {
    const std::string code = saved.at("code").get<std::string>();
    if (code.starts_with("taps"))
      throw command_failure(exit_usage, "the saved code (" + code + ") is read from a tap file: give its --taps again");
    options.code.generators = code;
  }
  if (!given("--info-bits")) options.code.info_bits = count("info-bits");
  if (!given("--decoders")) options.code.decoders = saved.at("decoders").get<std::string>();
  if (!given("--engine")) options.code.engine = saved.at("engine").get<std::string>();
  if (!given("--node-limit")) options.code.node_limit = count("node-limit");
  if (!given("--channel")) options.channel = saved.at("channel").get<std::string>();
  if (!given("--seed")) options.seed = count("seed");
  if (!given("--ebn0")) {
    std::string points;
    for (const auto& point : saved.at("ebn0"))
      points += fmt::format("{}{}", points.empty() ? "" : ",", point.get<double>());
    options.ebn0 = points;
  }
  const auto number = [&](const char* key) {
    const nlohmann::json& value = saved.at(key);
    return value.is_null() ? std::nullopt : std::optional<double>(value.get<double>());
  };
  if (const std::uint64_t levels = saved.at("quantize").get<std::uint64_t>(); !given("--quantize") && levels > 0)
    options.code.quantize = static_cast<int>(std::min<std::uint64_t>(levels, 1'000'000));
  if (!given("--quant-step")) options.code.quant_step = number("quant-step");
  if (!given("--crossover")) options.crossover = number("crossover");
  if (!given("--bias")) options.code.bias = number("bias");
  if (!given("--fano-delta")) options.code.fano_delta = number("fano-delta");
  if (!given("--min-frame-errors")) options.min_frame_errors = count("min-frame-errors");
  if (!given("--max-frames")) options.max_frames = count("max-frames");
}

}  // namespace convsim
