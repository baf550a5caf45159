#include "sim/checkpoint.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace convsim {
namespace {

constexpr const char* checkpoint_format = "convsim checkpoint";
constexpr int oldest_checkpoint_version = 2;

// The settings that must be equal for the saved tallies to stay valid, in the order they are named.
constexpr const char* fixed_settings[] = {"code", "info-bits", "decoders",   "engine",    "node-limit", "channel",
                                          "seed", "quantize",  "quant-step", "crossover", "bias",       "fano-delta"};
// Settings that may only grow: the stop rule's figures.
constexpr const char* growing_settings[] = {"min-frame-errors", "max-frames"};

// FNV-1a, 64 bits: enough to notice a checkpoint edited by hand or damaged on the disk.
std::string checksum(const std::string& text) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ull;
  }
  return fmt::format("{:016x}", hash);
}

std::string joined(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names) list += (list.empty() ? "" : ",") + name;
  return list;
}

nlohmann::json histogram_json(const effort_histogram& histogram) {
  nlohmann::json buckets = nlohmann::json::array();
  for (const effort_histogram::bucket_count& b : histogram.occupied()) buckets.push_back({b.floor, b.frames});
  return {{"total", histogram.total()}, {"max", histogram.max()}, {"buckets", buckets}};
}

effort_histogram histogram_from(const nlohmann::json& j, const char* name) {
  std::vector<effort_histogram::bucket_count> buckets;
  for (const nlohmann::json& b : j.at("buckets"))
    buckets.push_back({b.at(0).get<std::uint64_t>(), b.at(1).get<std::uint64_t>()});
  try {
    return effort_histogram::restore(buckets, j.at("total").get<std::uint64_t>(), j.at("max").get<std::uint64_t>());
  } catch (const std::invalid_argument& e) {
    throw checkpoint_error(fmt::format("{} histogram: {}", name, e.what()));
  }
}

nlohmann::json tally_json(const std::string& name, const decoder_tally& tally, double seconds) {
  return {{"decoder", name},
          {"frames", tally.frames},
          {"bit_errors", tally.bit_errors},
          {"bit_error_squares", tally.bit_error_squares},
          {"frame_errors", tally.frame_errors},
          {"erasures", tally.erasures},
          {"undetected_errors", tally.undetected_errors},
          {"nodes", histogram_json(tally.nodes)},
          {"computations", histogram_json(tally.computations)},
          {"decoding_seconds", seconds}};
}

// The largest sum of squared bit errors per frame that `bit_errors` spread over `frame_errors`
// frames of `info_bits` bits can have. The square is convex, so the sum is largest when the errors
// are as unequal as they can be: as many wrong frames as the errors allow hold info_bits, one holds
// what is left over, and the others one each.
std::uint64_t most_bit_error_squares(std::uint64_t bit_errors, std::uint64_t frame_errors, std::uint64_t info_bits) {
  if (frame_errors == 0 || info_bits == 1) return bit_errors;
  const std::uint64_t extra = bit_errors - frame_errors;  // beyond one per wrong frame
  const std::uint64_t full = extra / (info_bits - 1);
  if (full >= frame_errors) return frame_errors * info_bits * info_bits;
  const std::uint64_t rest = 1 + extra % (info_bits - 1);
  return full * info_bits * info_bits + rest * rest + (frame_errors - full - 1);
}

decoder_tally tally_from(const nlohmann::json& j, std::uint64_t frames, bool has_squares, std::uint64_t info_bits) {
  __extension__ typedef unsigned __int128 wide;
  decoder_tally t;
  t.frames = j.at("frames").get<std::uint64_t>();
  t.bit_errors = j.at("bit_errors").get<std::uint64_t>();
  t.frame_errors = j.at("frame_errors").get<std::uint64_t>();
  t.erasures = j.at("erasures").get<std::uint64_t>();
  t.undetected_errors = j.at("undetected_errors").get<std::uint64_t>();
  t.nodes = histogram_from(j.at("nodes"), "node");
  t.computations = histogram_from(j.at("computations"), "computation");
  // Each frame counts once in the histogram; a wrong frame has a wrong bit and is either erased or
  // an undetected error, and at most info_bits wrong bits.
  if (t.frames != frames || t.nodes.frames() != frames || t.computations.frames() != frames ||
      t.frame_errors > frames || t.bit_errors < t.frame_errors ||
      wide{t.bit_errors} > wide{t.frame_errors} * info_bits || t.erasures > frames ||
      t.undetected_errors > t.frame_errors || t.frame_errors > t.undetected_errors + t.erasures)
    throw checkpoint_error("the counts of a tally do not fit together");
  t.bit_error_squares = has_squares ? j.at("bit_error_squares").get<std::uint64_t>()
                                    : most_bit_error_squares(t.bit_errors, t.frame_errors, info_bits);
  // The errors e of a wrong frame satisfy e <= e^2 <= info_bits e; over the wrong frames,
  // Cauchy-Schwarz gives (sum e)^2 <= frame_errors sum e^2.
  if (t.bit_error_squares < t.bit_errors || wide{t.bit_error_squares} > wide{t.bit_errors} * info_bits ||
      wide{t.bit_errors} * t.bit_errors > wide{t.frame_errors} * t.bit_error_squares)
    throw checkpoint_error("the squared bit errors of a tally do not fit its counts");
  return t;
}

}  // namespace

nlohmann::json optional_setting(const std::optional<double>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

nlohmann::json result_settings(const campaign_settings& settings) {
  return {{"code", settings.code.description()},
          {"info-bits", settings.info_bits},
          {"decoders", joined(settings.decoders)},
          {"engine", settings.tier == decoder_tier::fast ? "fast" : "reference"},
          {"node-limit", settings.node_limit},
          {"channel", settings.channel == channel_model::classic     ? "classic"
                      : settings.receiver.kind == channel_kind::hard ? "bsc"
                                                                     : "gauss"},
          {"quantize", settings.receiver.kind == channel_kind::quantized ? settings.receiver.levels : 0},
          {"quant-step", optional_setting(settings.receiver.step)},
          {"crossover", optional_setting(settings.receiver.crossover)},
          {"bias", optional_setting(settings.bias)},
          {"fano-delta", optional_setting(settings.fano_delta)},
          {"seed", settings.seed},
          {"ebn0", settings.ebn0_db},
          {"min-frame-errors", settings.stop.min_frame_errors},
          {"max-frames", settings.stop.max_frames}};
}

std::optional<std::string> changed_setting(const nlohmann::json& saved, const campaign_settings& now) {
  const nlohmann::json asked = result_settings(now);
  for (const char* key : fixed_settings)
    if (saved.at(key) != asked.at(key)) return std::string("--") + key;
  const auto& saved_points = saved.at("ebn0");
  const auto& asked_points = asked.at("ebn0");
  if (asked_points.size() < saved_points.size() ||
      !std::equal(saved_points.begin(), saved_points.end(), asked_points.begin()))
    return std::string("--ebn0");
  for (const char* key : growing_settings)
    if (asked.at(key).get<std::uint64_t>() < saved.at(key).get<std::uint64_t>()) return std::string("--") + key;
  return std::nullopt;
}

std::string checkpoint_text(const campaign_settings& settings, std::span<const point_result> points) {
  nlohmann::json saved = nlohmann::json::array();
  for (const point_result& point : points) {
    // A last batch cut short by max_frames is left out: taken up again, it is run whole or short
    // as the stop rule then says.
    const bool short_batch = point.tally_before_short_batch.has_value();
    const point_tally& tally = short_batch ? *point.tally_before_short_batch : point.tally;
    nlohmann::json decoders = nlohmann::json::array();
    for (std::size_t d = 0; d < settings.decoders.size(); ++d)
      decoders.push_back(tally_json(settings.decoders[d], tally.decoders[d], point.decoder_seconds[d]));
    saved.push_back({{"ebn0_db", point.ebn0_db},
                     {"batches", point.batches - (short_batch ? 1 : 0)},
                     {"elapsed_seconds", point.elapsed_seconds},
                     {"decoders", decoders}});
  }
  nlohmann::json document = {{"format", checkpoint_format},
                             {"version", checkpoint_version},
                             {"settings", result_settings(settings)},
                             {"batch_frames", settings.batch_size()},
                             {"points", saved}};
  document["checksum"] = checksum(document.dump());
  return document.dump() + "\n";
}

saved_campaign read_checkpoint(std::string_view text) {
  nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  if (document.is_discarded())
    throw checkpoint_error("not a complete JSON document (cut short or damaged), so not a checkpoint");
  try {
    if (!document.is_object() || document.value("format", "") != checkpoint_format)
      throw checkpoint_error("not a convsim checkpoint");
    const nlohmann::json& version = document.at("version");
    if (version != checkpoint_version && version != oldest_checkpoint_version)
      throw checkpoint_error(fmt::format("checkpoint version {}, this program reads versions {} and {}", version.dump(),
                                         oldest_checkpoint_version, checkpoint_version));
    const std::string stated = document.at("checksum").get<std::string>();
    document.erase("checksum");
    if (checksum(document.dump()) != stated)
      throw checkpoint_error("its checksum does not match its content: it was edited or damaged");

    saved_campaign saved;
    saved.settings = document.at("settings");
    const std::string decoders = saved.settings.at("decoders").get<std::string>();
    const auto decoder_count = static_cast<std::size_t>(std::count(decoders.begin(), decoders.end(), ',')) + 1;
    const auto info_bits = saved.settings.at("info-bits").get<std::uint64_t>();
    const nlohmann::json& points = document.at("points");
    const auto batch_frames = document.at("batch_frames").get<std::uint64_t>();
    const nlohmann::json& ebn0 = saved.settings.at("ebn0");
    if (points.size() > ebn0.size()) throw checkpoint_error("more points than Eb/N0 values");
    for (std::size_t p = 0; p < points.size(); ++p) {
      const nlohmann::json& j = points[p];
      point_result point;
      point.ebn0_db = j.at("ebn0_db").get<double>();
      if (point.ebn0_db != ebn0[p].get<double>()) throw checkpoint_error(fmt::format("point {}: Eb/N0 differs", p));
      point.batches = j.at("batches").get<std::uint64_t>();
      point.elapsed_seconds = j.at("elapsed_seconds").get<double>();
      point.complete = false;
      if (j.at("decoders").size() != decoder_count)
        throw checkpoint_error(
            fmt::format("point {}: {} tallies for {} decoders", p, j.at("decoders").size(), decoder_count));
      point.tally = point_tally(0);
      for (const nlohmann::json& d : j.at("decoders")) {
        point.tally.decoders.push_back(
            tally_from(d, point.batches * batch_frames, version == checkpoint_version, info_bits));
        point.decoder_seconds.push_back(d.at("decoding_seconds").get<double>());
      }
      saved.points.push_back(std::move(point));
    }
    return saved;
  } catch (const nlohmann::json::exception& e) {
    throw checkpoint_error(std::string("not a valid checkpoint: ") + e.what());
  }
}

void replace_file(const std::string& path, const std::string& text) {
  const std::filesystem::path target(path);
  std::string temporary = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  const auto fail = [&](const std::string& what) {
    const std::string reason = std::strerror(errno);
    std::filesystem::remove(temporary);
    throw std::runtime_error(fmt::format("{}: cannot {}: {}", path, what, reason));
  };
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) {
    const std::string reason = std::strerror(errno);
    throw std::runtime_error(fmt::format("{}: cannot create a file beside it: {}", path, reason));
  }
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      fail("write");
    }
    done += static_cast<std::size_t>(wrote);
  }
  if (::fsync(fd) != 0) {
    ::close(fd);
    fail("flush");
  }
  if (::close(fd) != 0) fail("close");
  if (::rename(temporary.c_str(), path.c_str()) != 0) fail("replace");
  // The rename itself lives in the folder: flush it too, so a crash cannot undo it.
  const std::string folder = target.parent_path().empty() ? "." : target.parent_path().string();
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

checkpoint_keeper::checkpoint_keeper(const campaign_settings& settings, std::string path,
                                     std::chrono::duration<double> every, std::vector<point_result> begun)
    : settings_(settings),
      path_(std::move(path)),
      every_(every),
      last_(std::chrono::steady_clock::now()),
      points_(std::move(begun)) {}

void checkpoint_keeper::note(std::size_t p, const point_result& point) {
  if (p >= points_.size()) points_.resize(p + 1);
  points_[p] = point;
}

void checkpoint_keeper::save_if_due() {
  if (std::chrono::steady_clock::now() - last_ < every_) return;
  try {
    save();
  } catch (const std::runtime_error& e) {
    if (!error_) error_ = e.what();
  }
}

void checkpoint_keeper::save() {
  last_ = std::chrono::steady_clock::now();
  replace_file(path_, checkpoint_text(settings_, points_));
}

}  // namespace convsim
