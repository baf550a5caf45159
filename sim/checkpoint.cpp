#include "sim/checkpoint.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include "sim/settings_json.h"
#include "sim/staged_file.h"

namespace convsim {
namespace {

constexpr const char* checkpoint_format = "convsim checkpoint";
constexpr int oldest_checkpoint_version = 2;

// FNV-1a, 64 bits: enough to notice a checkpoint edited by hand or damaged on the disk.
std::string checksum(const std::string& text) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ull;
  }
  return fmt::format("{:016x}", hash);
}


nlohmann::json histogram_json(const effort_histogram& histogram) {
  nlohmann::json buckets = nlohmann::json::array();
  for (const effort_histogram::bucket_count& b : histogram.occupied()) buckets.push_back({b.floor, b.frames});
  return {{"total", histogram.total()}, {"max", histogram.max()}, {"buckets", buckets}};
}

// A field that must be a whole number from 0, named in the error where it is missing or is not.
std::uint64_t count_field(const nlohmann::json& j, const char* key, const std::string& where) {
  const auto it = j.find(key);
  if (it == j.end() || !it->is_number_unsigned())
    throw checkpoint_error(fmt::format("{}\"{}\" is missing or not a whole number", where, key));
  return it->get<std::uint64_t>();
}

// A field that must be a finite number, at least `least`.
double number_field(const nlohmann::json& j, const char* key, const std::string& where, double least) {
  const auto it = j.find(key);
  if (it == j.end() || !it->is_number() || !std::isfinite(it->get<double>()) || it->get<double>() < least)
    throw checkpoint_error(fmt::format("{}\"{}\" is missing or not a number from {}", where, key, least));
  return it->get<double>();
}

effort_histogram histogram_from(const nlohmann::json& j, const char* name) {
  const std::string where = fmt::format("{} histogram: ", name);
  const auto whole = [](const nlohmann::json& v) { return v.is_number_unsigned(); };
  std::vector<effort_histogram::bucket_count> buckets;
  if (!j.contains("buckets") || !j["buckets"].is_array()) throw checkpoint_error(where + "no list of buckets");
  for (const nlohmann::json& b : j["buckets"]) {
    if (!b.is_array() || b.size() != 2 || !whole(b[0]) || !whole(b[1]))
      throw checkpoint_error(where + "a bucket is not two whole numbers");
    buckets.push_back({b[0].get<std::uint64_t>(), b[1].get<std::uint64_t>()});
  }
  try {
    return effort_histogram::restore(buckets, count_field(j, "total", where), count_field(j, "max", where));
  } catch (const std::invalid_argument& e) {
    throw checkpoint_error(where + e.what());
  }
}

nlohmann::json tally_json(const std::string& name, const decoder_tally& tally, double seconds) {
  nlohmann::json j = {{"decoder", name},
          {"frames", tally.frames},
          {"bit_errors", tally.bit_errors},
          {"bit_error_squares", tally.bit_error_squares},
          {"frame_errors", tally.frame_errors},
          {"erasures", tally.erasures},
          {"undetected_errors", tally.undetected_errors},
          {"nodes", histogram_json(tally.nodes)},
          {"computations", histogram_json(tally.computations)},
          {"decoding_seconds", seconds}};
  // Only for decoders that give LLRs, so that the other tallies read as before.
  if (tally.llr_bits > 0)
    j.update({{"llr_bits", tally.llr_bits},
              {"predicted_errors", tally.predicted_errors},
              {"llr_uncertainty", tally.llr_uncertainty}});
  return j;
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

// One decoder's tally over `frames` frames of `info_bits` bits each; a version 2 tally has no
// squared bit errors.
decoder_tally tally_from(const nlohmann::json& j, std::uint64_t frames, bool has_squares, std::uint64_t info_bits,
                         const std::string& where) {
  __extension__ typedef unsigned __int128 wide;
  decoder_tally t;
  t.frames = count_field(j, "frames", where);
  t.bit_errors = count_field(j, "bit_errors", where);
  t.frame_errors = count_field(j, "frame_errors", where);
  t.erasures = count_field(j, "erasures", where);
  t.undetected_errors = count_field(j, "undetected_errors", where);
  for (const char* key : {"nodes", "computations"})
    if (!j.contains(key) || !j[key].is_object()) throw checkpoint_error(fmt::format("{}\"{}\" is missing", where, key));
  t.nodes = histogram_from(j.at("nodes"), "node");
  t.computations = histogram_from(j.at("computations"), "computation");
  // Each frame counts once in the histogram; a wrong frame has a wrong bit and is either erased or
  // an undetected error, and a frame has no more wrong bits than bits.
  const auto check = [&](bool holds, const char* what) {
    if (!holds) throw checkpoint_error(where + what);
  };
  check(t.frames == frames, "\"frames\" is not the point's batches times \"batch_frames\"");
  check(t.nodes.frames() == frames && t.computations.frames() == frames, "a histogram does not hold every frame");
  check(t.frame_errors <= frames, "\"frame_errors\" is above \"frames\"");
  check(t.bit_errors >= t.frame_errors, "\"bit_errors\" is below \"frame_errors\"");
  check(wide{t.bit_errors} <= wide{t.frame_errors} * info_bits, "\"bit_errors\" is above the bits of the wrong frames");
  check(t.erasures <= frames, "\"erasures\" is above \"frames\"");
  check(t.undetected_errors <= t.frame_errors && t.frame_errors <= t.undetected_errors + t.erasures,
        "\"frame_errors\" is not the undetected errors and the wrong erased frames");
  if (j.contains("llr_bits")) {
    t.llr_bits = count_field(j, "llr_bits", where);
    check(wide{t.llr_bits} == wide{frames} * info_bits, "\"llr_bits\" is not the frames' bits");
    // Each bit predicts at most 1/2 an error; what it leaves unknown is any finite amount.
    const auto figure = [&](const char* key, double most) {
      const bool fits = j.contains(key) && j[key].is_number() && j[key].get<double>() >= 0.0 &&
                        j[key].get<double>() <= most;
      check(fits, "an LLR figure is missing or does not fit its bits");
      return j[key].get<double>();
    };
    t.predicted_errors = figure("predicted_errors", 0.5 * static_cast<double>(t.llr_bits));
    t.llr_uncertainty = figure("llr_uncertainty", std::numeric_limits<double>::max());
  }
  t.bit_error_squares = has_squares ? count_field(j, "bit_error_squares", where)
                                    : most_bit_error_squares(t.bit_errors, t.frame_errors, info_bits);
  // The errors e of a wrong frame satisfy e <= e^2 <= info_bits e; over the wrong frames,
  // Cauchy-Schwarz gives (sum e)^2 <= frame_errors sum e^2.
  check(t.bit_error_squares >= t.bit_errors && wide{t.bit_error_squares} <= wide{t.bit_errors} * info_bits &&
            wide{t.bit_errors} * t.bit_errors <= wide{t.frame_errors} * t.bit_error_squares,
        "\"bit_error_squares\" do not fit the bit and frame errors");
  return t;
}

}  // namespace

std::string checkpoint_text(const campaign_settings& settings, std::span<const point_result> points) {
  nlohmann::json saved = nlohmann::json::array();
  for (const point_result& point : points) {
    // A last batch cut short by max_frames is left out: taken up again, it is run whole or short
    // as the stop rule then says.
    const bool short_batch = point.tally_before_short_batch.has_value();
    const point_tally& tally = short_batch ? *point.tally_before_short_batch : point.tally;
    nlohmann::json decoders = nlohmann::json::array();
    for (std::size_t d = 0; d < settings.decoders.size(); ++d)
      decoders.push_back(tally_json(std::string(settings.decoders[d]->name), tally.decoders[d], point.decoder_seconds[d]));
    saved.push_back({{"ebn0_db", point.ebn0_db},
                     {"batches", point.batches - (short_batch ? 1 : 0)},
                     {"elapsed_seconds", point.elapsed_seconds},
                     {"decoders", decoders}});
  }
  nlohmann::json document = {{"format", checkpoint_format},
                             {"version", checkpoint_version},
                             {"settings", settings_json(settings)},
                             {"batch_frames", settings.batch_size()},
                             {"points", saved}};
  document["checksum"] = checksum(document.dump());
  return document.dump() + "\n";
}

namespace {

// The document without its checksum, once the checksum is found to match; throws checkpoint_error.
nlohmann::json checked_document(std::string_view text) {
  nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  if (document.is_discarded())
    throw checkpoint_error("not a complete JSON document (cut short or damaged), so not a checkpoint");
  if (!document.is_object() || document.value("format", "") != checkpoint_format)
    throw checkpoint_error("not a convsim checkpoint");
  const nlohmann::json& version = document.at("version");
  if (version != checkpoint_version && version != oldest_checkpoint_version)
    throw checkpoint_error(fmt::format("checkpoint version {}, this program reads versions {} and {}", version.dump(),
                                       oldest_checkpoint_version, checkpoint_version));
  if (!document.contains("checksum") || !document["checksum"].is_string())
    throw checkpoint_error("\"checksum\" is missing");
  const std::string stated = document["checksum"].get<std::string>();
  document.erase("checksum");
  if (checksum(document.dump()) != stated)
    throw checkpoint_error("its checksum does not match its content: it was edited or damaged");
  return document;
}

// Point p of a checkpoint of `settings`, checked against them and against itself.
point_result point_from(const nlohmann::json& j, std::size_t p, const campaign_settings& settings,
                        std::uint64_t batch_frames, bool has_squares) {
  const std::string where = fmt::format("point {}: ", p);
  if (!j.is_object()) throw checkpoint_error(where + "not an object");
  point_result point;
  point.ebn0_db = number_field(j, "ebn0_db", where, -std::numeric_limits<double>::max());
  if (point.ebn0_db != settings.ebn0_db[p]) throw checkpoint_error(where + "\"ebn0_db\" differs from the settings'");
  point.batches = count_field(j, "batches", where);
  // Whole batches only, never beyond the stop rule's frames (so never beyond 2^62 bits).
  if (point.batches > settings.stop.max_frames / batch_frames)
    throw checkpoint_error(where + "\"batches\" hold more frames than \"max-frames\"");
  point.elapsed_seconds = number_field(j, "elapsed_seconds", where, 0.0);
  point.complete = false;
  const nlohmann::json& tallies = j.contains("decoders") ? j["decoders"] : nlohmann::json();
  if (!tallies.is_array() || tallies.size() != settings.decoders.size())
    throw checkpoint_error(fmt::format("{}not one tally for each of the {} decoders", where, settings.decoders.size()));
  point.tally = point_tally(0);
  for (std::size_t d = 0; d < tallies.size(); ++d) {
    const nlohmann::json& tally = tallies[d];
    const std::string in = fmt::format("{}decoder {}: ", where, d);
    const std::string_view name = settings.decoders[d]->name;
    if (!tally.is_object() || !tally.contains("decoder") || tally["decoder"] != name)
      throw checkpoint_error(fmt::format("{}\"decoder\" is not \"{}\"", in, name));
    point.tally.decoders.push_back(
        tally_from(tally, point.batches * batch_frames, has_squares, settings.decoding.info_bits, in));
    point.decoder_seconds.push_back(number_field(tally, "decoding_seconds", in, 0.0));
  }
  return point;
}

}  // namespace

saved_campaign read_checkpoint(std::string_view text) {
  try {
    const nlohmann::json document = checked_document(text);
    // Past the checksum, a hand-made file can still say anything: every field is checked against
    // the others before any is trusted.
    saved_campaign saved;
    saved.settings = document.contains("settings") ? document["settings"] : nlohmann::json();
    const campaign_settings settings = settings_from_json(saved.settings);
    saved.batch_frames = count_field(document, "batch_frames", "");
    if (saved.batch_frames < 1 || saved.batch_frames > frames_per_batch)
      throw checkpoint_error(fmt::format("\"batch_frames\" is outside 1 to {}", frames_per_batch));
    const nlohmann::json& points = document.contains("points") ? document["points"] : nlohmann::json();
    if (!points.is_array()) throw checkpoint_error("\"points\" is missing or not a list");
    if (points.size() > settings.ebn0_db.size()) throw checkpoint_error("more points than Eb/N0 values");
    const bool has_squares = document["version"] == checkpoint_version;
    for (std::size_t p = 0; p < points.size(); ++p)
      saved.points.push_back(point_from(points[p], p, settings, saved.batch_frames, has_squares));
    return saved;
  } catch (const settings_error& e) {
    throw checkpoint_error(e.what());
  } catch (const nlohmann::json::exception& e) {
    throw checkpoint_error(std::string("not a valid checkpoint: ") + e.what());
  }
}

checkpoint_lock::checkpoint_lock(const std::string& path) : lock_path_(path + ".lock") {
  for (;;) {
    fd_ = ::open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd_ < 0) throw output_error(fmt::format("{}: cannot create: {}", lock_path_, std::strerror(errno)));
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      ::close(fd_);
      if (error == EWOULDBLOCK)
        throw checkpoint_error(fmt::format("another campaign is writing this checkpoint (it holds {})", lock_path_));
      throw output_error(fmt::format("{}: cannot lock: {}", lock_path_, std::strerror(error)));
    }
    // A holder that released the lock may have removed the file between our open and our lock:
    // the lock counts only on the file that the name still names.
    struct stat held {};
    struct stat named {};
    if (::fstat(fd_, &held) == 0 && ::stat(lock_path_.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
        held.st_dev == named.st_dev)
      break;
    ::close(fd_);
  }
  remove_stale_temporaries(path);
}

checkpoint_lock::~checkpoint_lock() {
  // Only the empty file this lock made: a file of that name with something in it is not ours.
  struct stat held {};
  if (::fstat(fd_, &held) == 0 && held.st_size == 0) ::unlink(lock_path_.c_str());
  ::close(fd_);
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
  } catch (const output_error& e) {
    if (!error_) error_ = e.what();
  }
}

void checkpoint_keeper::save() {
  last_ = std::chrono::steady_clock::now();
  replace_file(path_, checkpoint_text(settings_, points_));
}

}  // namespace convsim
