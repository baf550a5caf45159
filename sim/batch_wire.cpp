#include "sim/batch_wire.h"

#include <bit>
#include <cstring>
#include <stdexcept>

#include "sim/settings_json.h"

namespace convsim {

std::string campaign_setup(const campaign_settings& settings, bool collect_notable) {
  return nlohmann::json{
      {"settings", settings_json(settings)}, {"threads", settings.threads}, {"notable", collect_notable}}
      .dump();
}

campaign_settings settings_of_setup(const std::string& setup, bool& collect_notable) {
  const nlohmann::json j = nlohmann::json::parse(setup);
  campaign_settings settings = settings_from_json(j.at("settings"));
  settings.threads = j.at("threads").get<unsigned>();
  collect_notable = j.at("notable").get<bool>();
  return settings;
}

namespace {

void pack_histogram(const effort_histogram& h, words& w) {
  const auto buckets = h.occupied();
  w.insert(w.end(), {h.total(), h.max(), buckets.size()});
  for (const auto& b : buckets) w.insert(w.end(), {b.floor, b.frames});
}

}  // namespace

words pack(const batch_result& outcome) {
  words w{outcome.tally.decoders.size()};
  for (std::size_t d = 0; d < outcome.tally.decoders.size(); ++d) {
    const decoder_tally& t = outcome.tally.decoders[d];
    w.insert(w.end(), {t.frames, t.bit_errors, t.bit_error_squares, t.frame_errors, t.erasures, t.undetected_errors,
                       std::bit_cast<std::uint64_t>(outcome.seconds[d]), t.llr_bits,
                       std::bit_cast<std::uint64_t>(t.predicted_errors), std::bit_cast<std::uint64_t>(t.llr_uncertainty)});
    pack_histogram(t.nodes, w);
    pack_histogram(t.computations, w);
  }
  w.push_back(outcome.notable.size());
  for (const notable_frame& frame : outcome.notable) {
    w.push_back(frame.frame);
    for (const frame_verdict& v : frame.decoders)
      w.insert(w.end(), {v.bit_errors, static_cast<std::uint64_t>(v.nodes), v.reached_limit ? 1u : 0u,
                         v.least_llr ? std::uint64_t{1} << 32 | std::bit_cast<std::uint32_t>(*v.least_llr) : 0u});
  }
  return w;
}

batch_result unpack(std::span<const std::uint64_t> w) {
  std::size_t at = 0;
  const auto next = [&] {
    if (at >= w.size()) throw std::out_of_range("the message ends early");
    return w[at++];
  };
  const std::size_t decoders = next();
  batch_result outcome{point_tally(decoders), std::vector<double>(decoders), {}};
  for (std::size_t d = 0; d < decoders; ++d) {
    decoder_tally& t = outcome.tally.decoders[d];
    t.frames = next();
    t.bit_errors = next();
    t.bit_error_squares = next();
    t.frame_errors = next();
    t.erasures = next();
    t.undetected_errors = next();
    outcome.seconds[d] = std::bit_cast<double>(next());
    t.llr_bits = next();
    t.predicted_errors = std::bit_cast<double>(next());
    t.llr_uncertainty = std::bit_cast<double>(next());
    const auto histogram = [&] {
      const std::uint64_t total = next();
      const std::uint64_t max = next();
      std::vector<effort_histogram::bucket_count> buckets(next());
      for (auto& b : buckets) b = {next(), next()};
      return effort_histogram::restore(buckets, total, max);
    };
    t.nodes = histogram();
    t.computations = histogram();
  }
  outcome.notable.resize(next());
  for (notable_frame& frame : outcome.notable) {
    frame.frame = next();
    frame.decoders.resize(decoders);
    for (frame_verdict& v : frame.decoders) {
      v = {next(), static_cast<std::int64_t>(next()), next() != 0, std::nullopt};
      // Bit 32 says whether the low 32 bits hold the float.
      if (const std::uint64_t least = next(); least >> 32 != 0)
        v.least_llr = std::bit_cast<float>(static_cast<std::uint32_t>(least));
    }
  }
  return outcome;
}


std::string as_bytes(const words& w) { return {reinterpret_cast<const char*>(w.data()), w.size() * sizeof(w[0])}; }

words as_words(const std::string& bytes) {
  words w(bytes.size() / sizeof(std::uint64_t));
  std::memcpy(w.data(), bytes.data(), w.size() * sizeof(w[0]));
  return w;
}

}  // namespace convsim
