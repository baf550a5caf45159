#include "sim/replay.h"

#include <fmt/format.h>

#include "decoders/decoder_bank.h"
#include "sim/settings_json.h"

namespace convsim {
namespace {

constexpr const char* frame_log_format = "convsim frames";
constexpr int frame_log_version = 1;

}  // namespace

std::string frame_log_header(const campaign_settings& settings) {
  const nlohmann::json header = {
      {"format", frame_log_format}, {"version", frame_log_version}, {"settings", settings_json(settings)}};
  return header.dump() + "\n";
}

std::string frame_log_line(const campaign_settings& settings, std::size_t point, const notable_frame& frame) {
  nlohmann::json decoders = nlohmann::json::array();
  for (std::size_t d = 0; d < frame.decoders.size(); ++d)
    decoders.push_back({{"decoder", settings.decoders[d]->name},
                        {"bit_errors", frame.decoders[d].bit_errors},
                        {"nodes", frame.decoders[d].nodes},
                        {"reached_limit", frame.decoders[d].reached_limit}});
  for (std::size_t d = 0; d < frame.decoders.size(); ++d)
    if (frame.decoders[d].least_llr) decoders[d]["least_abs_llr"] = *frame.decoders[d].least_llr;
  const nlohmann::json line = {{"seed", settings.seed},
                               {"point", point},
                               {"ebn0_db", settings.ebn0_db[point]},
                               {"frame", frame.frame},
                               {"decoders", decoders}};
  return line.dump() + "\n";
}

nlohmann::json frame_log_settings(std::string_view log) {
  const nlohmann::json header = nlohmann::json::parse(log.substr(0, log.find('\n')), nullptr, false);
  const auto text = [&](const char* key) {
    return header.contains(key) && header[key].is_string() ? header[key].get<std::string>() : std::string();
  };
  if (header.is_discarded() || !header.is_object() || text("format") != frame_log_format ||
      !header.contains("settings"))
    throw frame_log_error("its first line is not the header of a convsim frame log");
  if (header.value("version", nlohmann::json()) != frame_log_version)
    throw frame_log_error(fmt::format("frame log version {}, this program reads version {}",
                                      header.value("version", nlohmann::json()).dump(), frame_log_version));
  try {
    settings_from_json(header["settings"]);
  } catch (const settings_error& e) {
    throw frame_log_error(std::string("a bad header: ") + e.what());
  }
  return header["settings"];
}

bool frame_log_line_kept(std::string_view line, std::span<const point_result> begun, std::size_t batch_frames) {
  const nlohmann::json frame = nlohmann::json::parse(line, nullptr, false);
  if (!frame.is_object() || !frame.contains("point") || !frame["point"].is_number_unsigned() ||
      !frame.contains("frame") || !frame["frame"].is_number_unsigned())
    return false;
  const auto point = frame["point"].get<std::uint64_t>();
  return point < begun.size() && frame["frame"].get<std::uint64_t>() / batch_frames < begun[point].batches;
}

replayed_frame replay_frame(const campaign_settings& settings, std::size_t point, std::uint64_t frame) {
  const frame_shape shape = settings.shape();
  replayed_frame replayed;
  replayed.sent.resize(shape.info_bits);
  replayed.received.resize(shape.values());
  frame_source(settings, point).frame(frame, replayed.sent, replayed.received);
  const stop_request never{false};
  decoder_bank bank(settings.decoders, settings.decoders_at(settings.ebn0_db[point]));
  for (std::size_t d = 0; d < bank.size(); ++d) {
    std::vector<std::uint8_t> bits(shape.info_bits);
    std::vector<float> llrs(bank[d].gives_llrs() ? shape.info_bits : 0);
    decode_outcome outcome;
    if (llrs.empty())
      bank[d].decode(replayed.received, bits, {&outcome, 1}, never);
    else
      bank[d].decode(replayed.received, bits, {&outcome, 1}, never, llrs);
    replayed.decoded.push_back(std::move(bits));
    replayed.outcomes.push_back(outcome);
    replayed.llrs.push_back(std::move(llrs));
  }
  return replayed;
}

}  // namespace convsim
