#include "sim/settings_json.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include "code/puncturing/puncture_pattern.h"
#include "code/taps.h"

namespace convsim {
namespace {

// The settings that must be equal for the saved tallies to stay valid, in the order they are named.
constexpr const char* fixed_settings[] = {"code", "info-bits", "decoders",   "engine",    "node-limit", "channel",
                                          "seed", "quantize",  "quant-step", "crossover", "bias",       "fano-delta",
                                          "list-size", "crc"};
// Settings added later, with the value a file written before them stands for.
const std::pair<const char*, nlohmann::json> defaulted_settings[] = {{"termination", "zero-tail"},
                                                                     {"wava-iterations", nullptr}};
// Settings that may only grow: the stop rule's figures.
constexpr const char* growing_settings[] = {"min-frame-errors", "max-frames"};

nlohmann::json optional_number(const std::optional<double>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

[[noreturn]] void refuse(const char* key, const std::string& why) {
  throw settings_error(fmt::format("settings: \"{}\" {}", key, why));
}

const nlohmann::json& field(const nlohmann::json& j, const char* key) {
  if (!j.contains(key)) refuse(key, "is missing");
  return j[key];
}

std::string text_field(const nlohmann::json& j, const char* key) {
  const nlohmann::json& v = field(j, key);
  if (!v.is_string()) refuse(key, "is not a text");
  return v.get<std::string>();
}

std::uint64_t count_field(const nlohmann::json& j, const char* key, std::uint64_t least, std::uint64_t most) {
  const nlohmann::json& v = field(j, key);
  // A whole number from 0, parsed from text (unsigned) or set from a signed field.
  const bool whole = v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
  if (!whole || v.get<std::uint64_t>() < least || v.get<std::uint64_t>() > most)
    refuse(key, fmt::format("is not a whole number from {} to {}", least, most));
  return v.get<std::uint64_t>();
}

std::optional<double> optional_field(const nlohmann::json& j, const char* key) {
  const nlohmann::json& v = field(j, key);
  if (v.is_null()) return std::nullopt;
  if (!v.is_number() || !std::isfinite(v.get<double>())) refuse(key, "is neither a number nor null");
  return v.get<double>();
}

// "taps 2 3 1 1 0 0 1; 1 0 1 1 0 1 7", as convolutional_code::description() gives a tap code.
tap_matrix taps_from_description(const std::string& text) {
  tap_matrix gen{};
  std::string_view rest = std::string_view(text).substr(4);
  for (int k = 0; k < tap_rows; ++k)
    for (int j = 0; j < tap_columns; ++j) {
      while (!rest.empty() && (rest.front() == ' ' || rest.front() == ';')) rest.remove_prefix(1);
      const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), gen[k][j]);
      if (error != std::errc()) refuse("code", "holds taps that are not whole numbers");
      rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
    }
  if (!rest.empty()) refuse("code", "holds more taps than a tap file");
  return gen;
}

convolutional_code code_from(const nlohmann::json& j) {
  try {
    if (j.contains("taps")) {
      const nlohmann::json& rows = j["taps"];
      tap_matrix gen{};
      if (!rows.is_array() || rows.size() != tap_rows) refuse("taps", fmt::format("is not {} rows", tap_rows));
      for (int k = 0; k < tap_rows; ++k) {
        if (!rows[k].is_array() || rows[k].size() != tap_columns)
          refuse("taps", fmt::format("has a row that is not {} taps", tap_columns));
        for (int c = 0; c < tap_columns; ++c) {
          const nlohmann::json& tap = rows[k][c];
          if (!tap.is_number_integer() || tap.get<std::int64_t>() < std::numeric_limits<int>::min() ||
              tap.get<std::int64_t>() > std::numeric_limits<int>::max())
            refuse("taps", "holds a tap that is not an int");
          gen[k][c] = tap.get<int>();
        }
      }
      return convolutional_code::from_taps(gen);
    }
    const std::string code = text_field(j, "code");
    if (code.starts_with("taps")) return convolutional_code::from_taps(taps_from_description(code));
    return convolutional_code::from_octal(code);
  } catch (const code_error& e) {
    throw settings_error(std::string("settings: \"code\": ") + e.what());
  }
}

}  // namespace

nlohmann::json settings_json(const campaign_settings& settings) {
  const decoder_settings& d = settings.decoding;
  std::string decoders;
  for (const decoder_entry* entry : settings.decoders) decoders += (decoders.empty() ? "" : ",") + std::string(entry->name);
  nlohmann::json j = {
      {"code", d.code.description()},
      {"info-bits", d.info_bits},
      {"decoders", decoders},
      {"engine", d.tier == decoder_tier::fast ? "fast" : "reference"},
      {"node-limit", d.node_limit},
      {"channel", settings.channel == channel_model::classic ? "classic"
                  : d.channel.kind == channel_kind::hard     ? "bsc"
                                                             : "gauss"},
      {"quantize", d.channel.kind == channel_kind::quantized ? d.channel.levels : 0},
      {"quant-step", optional_number(d.channel.step)},
      {"crossover", optional_number(d.channel.crossover)},
      {"bias", optional_number(d.bias)},
      {"fano-delta", optional_number(d.fano_delta)},
      {"termination", std::string(termination_name(d.termination))},
      {"wava-iterations", d.wava_iterations ? nlohmann::json(*d.wava_iterations) : nlohmann::json(nullptr)},
      {"seed", settings.seed},
      {"ebn0", settings.ebn0_db},
      {"min-frame-errors", settings.stop.min_frame_errors},
      {"max-frames", settings.stop.max_frames}};
  if (const std::optional<tap_matrix> taps = d.code.classic_taps(); taps && !d.code.has_octal_form())
    j["taps"] = *taps;
  // Written only when set, so that settings without them read as before.
  if (d.list_size != 1) j["list-size"] = d.list_size;
  if (d.crc) j["crc"] = d.crc->name();
  if (d.puncture.punctures()) j["puncture"] = d.puncture.text();
  return j;
}

campaign_settings settings_from_json(const nlohmann::json& j) {
  if (!j.is_object()) throw settings_error("\"settings\" is not an object");
  campaign_settings s(code_from(j));
  decoder_settings& d = s.decoding;
  d.info_bits = count_field(j, "info-bits", 1, max_info_bits);
  const std::string names = text_field(j, "decoders");
  for (std::size_t at = 0;;) {
    const std::size_t comma = names.find(',', at);
    const std::string name = names.substr(at, comma - at);
    const decoder_entry* entry = find_decoder(name);
    if (entry == nullptr || std::count(s.decoders.begin(), s.decoders.end(), entry) > 0)
      refuse("decoders", fmt::format("names \"{}\", unknown or twice", name));
    s.decoders.push_back(entry);
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  const std::string engine = text_field(j, "engine");
  if (engine != "fast" && engine != "reference") refuse("engine", "is neither fast nor reference");
  d.tier = engine == "fast" ? decoder_tier::fast : decoder_tier::reference;
  d.node_limit = static_cast<std::int64_t>(count_field(j, "node-limit", 1, max_node_limit));
  const std::string channel = text_field(j, "channel");
  if (channel != "gauss" && channel != "classic" && channel != "bsc") refuse("channel", "is not gauss, classic or bsc");
  s.channel = channel == "classic" ? channel_model::classic : channel_model::gauss;
  const auto levels = static_cast<int>(count_field(j, "quantize", 0, 16));
  const std::optional<double> step = optional_field(j, "quant-step");
  const std::optional<double> crossover = optional_field(j, "crossover");
  if (channel == "bsc") {
    if (levels != 0 || step) refuse("quantize", "goes with no binary symmetric channel");
    d.channel = {channel_kind::hard, 0, std::nullopt, crossover};
  } else if (crossover) {
    refuse("crossover", "goes with the binary symmetric channel only");
  } else if (levels != 0) {
    d.channel = {channel_kind::quantized, levels, step, std::nullopt};
  } else if (step) {
    refuse("quant-step", "goes with \"quantize\"");
  }
  if (j.contains("puncture")) {
    try {
      d.puncture = puncture_pattern::parse(text_field(j, "puncture"));
    } catch (const code_error& e) {
      refuse("puncture", e.what());
    }
  }
  d.bias = optional_field(j, "bias");
  d.fano_delta = optional_field(j, "fano-delta");
  if (j.contains("termination")) {
    const std::optional<termination> term = termination_named(text_field(j, "termination"));
    if (!term) refuse("termination", "is not zero-tail, truncated or tail-biting");
    d.termination = *term;
  }
  if (j.contains("wava-iterations") && !j["wava-iterations"].is_null())
    d.wava_iterations = static_cast<int>(count_field(j, "wava-iterations", static_cast<std::uint64_t>(wava_iterations_range.lowest),
                                                    static_cast<std::uint64_t>(wava_iterations_range.highest)));
  if (j.contains("list-size")) d.list_size = count_field(j, "list-size", 1, max_list_size);
  if (j.contains("crc")) {
    try {
      d.crc = crc_code::parse(text_field(j, "crc"));
    } catch (const code_error& e) {
      throw settings_error(std::string("settings: \"crc\": ") + e.what());
    }
    if (d.info_bits + static_cast<std::size_t>(d.crc->degree()) > max_info_bits)
      refuse("crc", "makes the frame longer than " + std::to_string(max_info_bits) + " bits");
  }
  s.seed = count_field(j, "seed", 0, std::numeric_limits<std::uint64_t>::max());
  const nlohmann::json& points = field(j, "ebn0");
  if (!points.is_array() || points.empty() || points.size() > max_points)
    refuse("ebn0", fmt::format("is not a list of 1 to {} numbers", max_points));
  for (const nlohmann::json& point : points) {
    if (!point.is_number() || !(point.get<double>() >= lowest_ebn0_db && point.get<double>() <= highest_ebn0_db))
      refuse("ebn0", "holds a value that is not an Eb/N0 from " + ebn0_range_text());
    s.ebn0_db.push_back(point.get<double>());
  }
  const std::uint64_t most_frames = max_counted_bits / d.info_bits;
  s.stop.min_frame_errors = count_field(j, "min-frame-errors", 0, most_frames);
  s.stop.max_frames = count_field(j, "max-frames", 1, most_frames);
  if (const auto problem = unsupported_campaign(s)) throw settings_error("settings: " + *problem);
  return s;
}

std::optional<std::string> changed_setting(const nlohmann::json& saved, const campaign_settings& now) {
  const nlohmann::json asked = settings_json(now);
  for (const char* key : fixed_settings)
    if (saved.contains(key) != asked.contains(key) || (asked.contains(key) && saved[key] != asked[key]))
      return std::string("--") + key;
  for (const auto& [key, absent] : defaulted_settings)
    if ((saved.contains(key) ? saved[key] : absent) != asked[key]) return std::string("--") + key;
  // Absent in settings of unpunctured campaigns, older ones included.
  if (saved.value("puncture", nlohmann::json()) != asked.value("puncture", nlohmann::json()))
    return std::string("--puncture");
  const nlohmann::json& saved_points = saved.contains("ebn0") ? saved["ebn0"] : nlohmann::json();
  const nlohmann::json& asked_points = asked["ebn0"];
  if (!saved_points.is_array() || asked_points.size() < saved_points.size() ||
      !std::equal(saved_points.begin(), saved_points.end(), asked_points.begin()))
    return std::string("--ebn0");
  for (const char* key : growing_settings)
    if (!saved.contains(key) || !saved[key].is_number_unsigned() ||
        asked[key].get<std::uint64_t>() < saved[key].get<std::uint64_t>())
      return std::string("--") + key;
  return std::nullopt;
}

}  // namespace convsim
