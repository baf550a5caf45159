#include "sim/report.h"

#include <fmt/format.h>

#include <cmath>

namespace convsim {
namespace {

std::string_view channel_name(channel_model channel) { return channel == channel_model::gauss ? "gauss" : "classic"; }
std::string_view engine_name(engine_tier engine) { return engine == engine_tier::fast ? "fast" : "reference"; }

nlohmann::json optional_number(const std::optional<double>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

std::string optional_text(const std::optional<double>& value) { return value ? fmt::format("{}", *value) : ""; }

}  // namespace

decoder_summary summarise(const decoder_tally& tally, std::size_t info_bits, double seconds) {
  decoder_summary s;
  const std::uint64_t bits = tally.frames * info_bits;
  s.ber = bits == 0 ? 0.0 : static_cast<double>(tally.bit_errors) / static_cast<double>(bits);
  s.fer = tally.frames == 0 ? 0.0 : static_cast<double>(tally.frame_errors) / static_cast<double>(tally.frames);
  s.ber_interval = wilson_interval(tally.bit_errors, bits);
  s.fer_interval = wilson_interval(tally.frame_errors, tally.frames);
  s.mean_nodes = tally.nodes.mean();
  s.median_nodes = tally.nodes.quantile(0.5);
  s.p90_nodes = tally.nodes.quantile(0.9);
  s.p99_nodes = tally.nodes.quantile(0.99);
  s.nodes_per_info_bit = s.mean_nodes / static_cast<double>(info_bits);
  s.tail = effort_tail(tally.nodes);
  s.tail_slope = tail_slope(s.tail);
  s.seconds = seconds;
  s.throughput_mbps = seconds > 0.0 ? static_cast<double>(bits) / seconds / 1e6 : 0.0;
  return s;
}

point_theory theory_at(const campaign_settings& settings, const std::optional<distance_spectrum>& spectrum,
                       double ebn0_db) {
  point_theory t;
  const double es_n0 = std::pow(10.0, ebn0_db / 10.0) * frame_rate(settings.code, settings.info_bits);
  t.es_n0_db = 10.0 * std::log10(es_n0);
  t.tree_rate = 1.0 / settings.code.n();
  t.cutoff_rate = cutoff_rate(es_n0);
  t.pareto_exponent = pareto_exponent(t.tree_rate, es_n0);
  if (spectrum) {
    t.union_bound_ber = union_bound_ber(*spectrum, es_n0);
    t.union_bound_fer = union_bound_fer(*spectrum, es_n0, static_cast<int>(settings.info_bits));
  }
  return t;
}

campaign_description describe_campaign(const campaign_settings& settings, std::string version,
                                       std::vector<std::string> command_line) {
  campaign_description d{std::move(version), std::move(command_line), std::nullopt, {}};
  try {
    d.spectrum = compute_distance_spectrum(settings.code, spectrum_terms);
  } catch (const code_error& e) {
    d.spectrum_note = e.what();
  }
  return d;
}

std::string table_heading(const campaign_settings& settings, const campaign_description& description) {
  std::string text =
      fmt::format("# code {} (n = {}, K = {}), {} information bits per frame, rate {:.4f} with the tail, {}\n",
                  settings.code.description(), settings.code.n(), settings.code.constraint_length(), settings.info_bits,
                  frame_rate(settings.code, settings.info_bits),
                  description.spectrum ? fmt::format("free distance {}", description.spectrum->free_distance)
                                       : "no union bound: " + description.spectrum_note);
  text += fmt::format("# channel {}, seed {}, {} engines; a point stops at {} frame errors per decoder or {} frames",
                      channel_name(settings.channel), settings.seed, engine_name(settings.engine),
                      settings.stop.min_frame_errors, settings.stop.max_frames);
  if (settings.stop.max_seconds) text += fmt::format(" or {} s", *settings.stop.max_seconds);
  text += "\n";
  text += fmt::format("{:>6}  {:<12} {:>10} {:>11} {:>9} {:>10} {:>10} {:>11} {:>8} {:>8} {:>8}\n", "Eb/N0", "decoder",
                      "frames", "BE", "FE", "BER", "FER", "mean nodes", "erased", "Mbit/s", "elapsed");
  return text;
}

std::string table_rows(const campaign_settings& settings, const campaign_description& description,
                       const point_result& point) {
  std::string text;
  for (std::size_t d = 0; d < settings.decoders.size(); ++d) {
    const decoder_tally& tally = point.tally.decoders[d];
    const decoder_summary s = summarise(tally, settings.info_bits, point.decoder_seconds[d]);
    text +=
        fmt::format("{:6.2f}  {:<12} {:>10} {:>11} {:>9} {:>10.3e} {:>10.3e} {:>11.1f} {:>8} {:>8.3g} {:>7.1f}s{}\n",
                    point.ebn0_db, decoder_name(settings.decoders[d]), tally.frames, tally.bit_errors,
                    tally.frame_errors, s.ber, s.fer, s.mean_nodes, tally.erasures, s.throughput_mbps,
                    point.elapsed_seconds, point.complete ? "" : "  (interrupted)");
  }
  const point_theory t = theory_at(settings, description.spectrum, point.ebn0_db);
  text += fmt::format("        theory: Es/N0 {:.2f} dB, R0 {:.3f} {} R {:.3f}, rho {:.2f}", t.es_n0_db, t.cutoff_rate,
                      t.tree_rate > t.cutoff_rate ? "<" : ">=", t.tree_rate, t.pareto_exponent);
  if (t.union_bound_ber)
    text += fmt::format(", union bound BER {:.2e} FER {:.2e}", *t.union_bound_ber, *t.union_bound_fer);
  text += "\n";
  return text;
}

nlohmann::json campaign_json(const campaign_settings& settings, const campaign_description& description,
                             const campaign_result& result) {
  using nlohmann::json;
  json code = {{"description", settings.code.description()},
               {"n", settings.code.n()},
               {"constraint_length", settings.code.constraint_length()},
               {"info_bits", settings.info_bits},
               {"rate", frame_rate(settings.code, settings.info_bits)}};
  if (description.spectrum) {
    code["free_distance"] = description.spectrum->free_distance;
    json terms = json::array();
    for (const spectrum_term& term : description.spectrum->terms)
      terms.push_back({{"distance", term.distance}, {"events", term.events}, {"info_weight", term.info_weight}});
    code["spectrum"] = terms;
  } else {
    code["free_distance"] = nullptr;
    code["spectrum"] = nullptr;
    code["spectrum_note"] = description.spectrum_note;
  }
  json decoders = json::array();
  for (const decoder_kind kind : settings.decoders) decoders.push_back(decoder_name(kind));

  json points = json::array();
  for (const point_result& point : result.points) {
    const point_theory t = theory_at(settings, description.spectrum, point.ebn0_db);
    json per_decoder = json::array();
    for (std::size_t d = 0; d < settings.decoders.size(); ++d) {
      const decoder_tally& tally = point.tally.decoders[d];
      const decoder_summary s = summarise(tally, settings.info_bits, point.decoder_seconds[d]);
      json tail = json::array();
      for (const tail_point& p : s.tail)
        tail.push_back({{"nodes", p.nodes}, {"frames", p.frames}, {"probability", p.probability}});
      per_decoder.push_back({{"decoder", decoder_name(settings.decoders[d])},
                             {"frames", tally.frames},
                             {"bit_errors", tally.bit_errors},
                             {"frame_errors", tally.frame_errors},
                             {"ber", s.ber},
                             {"ber_interval", {s.ber_interval.lower, s.ber_interval.upper}},
                             {"fer", s.fer},
                             {"fer_interval", {s.fer_interval.lower, s.fer_interval.upper}},
                             {"erasures", tally.erasures},
                             {"undetected_errors", tally.undetected_errors},
                             {"nodes",
                              {{"mean", s.mean_nodes},
                               {"median", s.median_nodes},
                               {"p90", s.p90_nodes},
                               {"p99", s.p99_nodes},
                               {"max", tally.nodes.max()},
                               {"per_info_bit", s.nodes_per_info_bit}}},
                             {"tail", tail},
                             {"tail_slope", optional_number(s.tail_slope)},
                             {"decoding_seconds", s.seconds},
                             {"throughput_mbps", s.throughput_mbps}});
    }
    points.push_back({{"ebn0_db", point.ebn0_db},
                      {"complete", point.complete},
                      {"elapsed_seconds", point.elapsed_seconds},
                      {"theory",
                       {{"es_n0_db", t.es_n0_db},
                        {"tree_rate", t.tree_rate},
                        {"cutoff_rate", t.cutoff_rate},
                        {"rate_above_cutoff", t.tree_rate > t.cutoff_rate},
                        {"pareto_exponent", t.pareto_exponent},
                        {"union_bound_ber", optional_number(t.union_bound_ber)},
                        {"union_bound_fer", optional_number(t.union_bound_fer)}}},
                      {"decoders", per_decoder}});
  }

  json stop = {{"min_frame_errors", settings.stop.min_frame_errors},
               {"max_frames", settings.stop.max_frames},
               {"max_seconds", optional_number(settings.stop.max_seconds)}};
  return {{"program", "convsim"},
          {"version", description.version},
          {"command_line", description.command_line},
          {"code", code},
          {"channel", channel_name(settings.channel)},
          {"engine", engine_name(settings.engine)},
          {"seed", settings.seed},
          {"decoders", decoders},
          {"node_limit", settings.node_limit},
          {"stop", stop},
          {"frames_per_batch", frames_per_batch},
          {"interrupted", result.interrupted},
          {"points", points}};
}

std::string campaign_csv(const campaign_settings& settings, const campaign_description& description,
                         const campaign_result& result) {
  std::string text =
      "ebn0_db,decoder,frames,bit_errors,frame_errors,ber,ber_low,ber_high,fer,fer_low,fer_high,erasures,"
      "undetected_errors,mean_nodes,median_nodes,p90_nodes,p99_nodes,max_nodes,nodes_per_info_bit,tail_slope,"
      "union_bound_ber,union_bound_fer,cutoff_rate,tree_rate,pareto_exponent,throughput_mbps,elapsed_seconds,"
      "complete\n";
  for (const point_result& point : result.points) {
    const point_theory t = theory_at(settings, description.spectrum, point.ebn0_db);
    for (std::size_t d = 0; d < settings.decoders.size(); ++d) {
      const decoder_tally& tally = point.tally.decoders[d];
      const decoder_summary s = summarise(tally, settings.info_bits, point.decoder_seconds[d]);
      text += fmt::format("{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{}\n",
                          point.ebn0_db, decoder_name(settings.decoders[d]), tally.frames, tally.bit_errors,
                          tally.frame_errors, s.ber, s.ber_interval.lower, s.ber_interval.upper, s.fer,
                          s.fer_interval.lower, s.fer_interval.upper, tally.erasures, tally.undetected_errors,
                          s.mean_nodes, s.median_nodes, s.p90_nodes, s.p99_nodes, tally.nodes.max(),
                          s.nodes_per_info_bit, optional_text(s.tail_slope), optional_text(t.union_bound_ber),
                          optional_text(t.union_bound_fer), t.cutoff_rate, t.tree_rate, t.pareto_exponent,
                          s.throughput_mbps, point.elapsed_seconds, point.complete ? "true" : "false");
    }
  }
  return text;
}

}  // namespace convsim
