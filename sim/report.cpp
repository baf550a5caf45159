#include "sim/report.h"

#include "code/named_codes.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace convsim {
namespace {

std::string_view channel_name(channel_model channel) { return channel == channel_model::gauss ? "gauss" : "classic"; }
std::string_view tier_name(decoder_tier tier) { return tier == decoder_tier::fast ? "fast" : "reference"; }

nlohmann::json optional_number(const std::optional<double>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

std::string optional_text(const std::optional<double>& value) { return value ? fmt::format("{}", *value) : ""; }

nlohmann::json tail_json(const std::vector<tail_point>& tail, const char* count_name) {
  nlohmann::json points = nlohmann::json::array();
  for (const tail_point& p : tail)
    points.push_back({{count_name, p.nodes}, {"frames", p.frames}, {"probability", p.probability}});
  return points;
}

// The tail goes inside when asked; the node counts' tail stands beside them, where it stood first.
nlohmann::json effort_json(const effort_figures& e, bool with_tail) {
  nlohmann::json j = {{"mean", e.mean},
                      {"median", e.median},
                      {"p90", e.p90},
                      {"p99", e.p99},
                      {"max", e.max},
                      {"per_info_bit", e.per_info_bit},
                      {"per_info_bit_interval", {e.per_info_bit_interval.lower, e.per_info_bit_interval.upper}}};
  if (with_tail) {
    j["tail"] = tail_json(e.tail, "computations");
    j["tail_slope"] = optional_number(e.tail_slope);
  }
  return j;
}

nlohmann::json receiver_json(const channel_setting& receiver) {
  const char* kind = receiver.kind == channel_kind::soft   ? "soft"
                     : receiver.kind == channel_kind::hard ? "hard"
                                                           : "quantized";
  return {{"kind", kind},
          {"label", receiver_label(receiver)},
          {"levels", receiver.levels},
          {"step", optional_number(receiver.step)},
          {"crossover", optional_number(receiver.crossover)}};
}

// "larsen-k7: 171,133" for a named code, its generators (or tap rows) alone otherwise.
std::string code_name(const convolutional_code& code, const puncture_pattern& puncture) {
  const named_code* named = named_code_of(code, puncture.punctures() ? puncture.text() : std::string());
  return named != nullptr ? fmt::format("{}: {}", named->name, code.description()) : code.description();
}

}  // namespace

std::string table_heading(const campaign_settings& settings, const campaign_description& description) {
  std::string text =
      fmt::format("# code {} (n = {}, K = {}), {} information bits per frame, {}rate {:.4f} {}, {}{}\n",
                  code_name(settings.decoding.code, settings.decoding.puncture), settings.decoding.code.n(),
                  settings.decoding.code.constraint_length(), settings.decoding.info_bits,
                  settings.decoding.puncture.punctures()
                      ? fmt::format("punctured {}, ", settings.decoding.puncture.text())
                      : std::string(),
                  settings.shape().rate(),
                  settings.decoding.termination == termination::zero_tail
                      ? std::string("with the tail")
                      : fmt::format("{}, no tail", termination_name(settings.decoding.termination)),
                  description.spectrum ? fmt::format("free distance {}", description.spectrum->free_distance)
                                       : "no union bound: " + description.spectrum_note,
                  description.spectrum && no_union_bound(settings)
                      ? "; no union bound: " + *no_union_bound(settings)
                      : std::string());
  text +=
      fmt::format("# channel {} ({}), seed {}, {} engines; a point stops at {} frame errors per decoder or {} frames",
                  channel_name(settings.channel), receiver_label(settings.decoding.channel), settings.seed,
                  tier_name(settings.decoding.tier), settings.stop.min_frame_errors, settings.stop.max_frames);
  if (settings.stop.max_seconds) text += fmt::format(" or {} s", *settings.stop.max_seconds);
  text += "\n";
  text += fmt::format("# 95% intervals (JSON, CSV, plot): BER {} (bit errors come in bursts), FER {}\n",
                      clustered_interval_name, wilson_interval_name);
  if (description.cutoff_ebn0_db)
    text += fmt::format("# computational cutoff (R0 = R) at Eb/N0 {:.2f} dB\n", *description.cutoff_ebn0_db);
  text += fmt::format("{:>6}  {:<12} {:>10} {:>11} {:>9} {:>10} {:>10} {:>11} {:>18} {:>8} {:>8} {:>8}\n", "Eb/N0",
                      "decoder", "frames", "BE", "FE", "BER", "FER", "mean nodes", "comp/bit (95%)", "erased", "Mbit/s",
                      "elapsed");
  return text;
}

std::string progress_line(const campaign_settings& settings, const point_result& point, int ebn0_decimals) {
  std::string line = fmt::format("{:.{}f} dB: {} frames", point.ebn0_db, ebn0_decimals, point.tally.frames());
  for (std::size_t d = 0; d < settings.decoders.size(); ++d)
    line += fmt::format(", {} {}/{} FE", settings.decoders[d]->name, point.tally.decoders[d].frame_errors,
                        settings.stop.min_frame_errors);
  return line + fmt::format(", {:.1f}s", point.elapsed_seconds);
}

int ebn0_decimals(std::span<const double> points) {
  const auto distinct_labels = [&](int decimals) {
    std::vector<std::string> labels;
    for (const double point : points) labels.push_back(fmt::format("{:.{}f}", point, decimals));
    std::sort(labels.begin(), labels.end());
    return static_cast<std::size_t>(std::unique(labels.begin(), labels.end()) - labels.begin());
  };
  const std::size_t wanted = distinct_labels(9);
  int decimals = 2;
  while (decimals < 9 && distinct_labels(decimals) < wanted) ++decimals;
  return decimals;
}

std::string table_rows(const point_summary& point, int ebn0_decimals) {
  // A point --max-time ended with frames is marked, and a footnote under it says how far it got.
  const bool cut_short = point.complete && point.timed_out && point.frames > 0;
  const std::string note = !point.complete                        ? "  (interrupted)"
                           : point.timed_out && point.frames == 0 ? "  (--max-time ran out before a whole batch)"
                           : cut_short                            ? "  *"
                                                                  : "";
  std::string text;
  for (const decoder_summary& s : point.decoders) {
    const effort_figures& c = s.computations;
    const std::string per_bit = fmt::format("{:.3f}+-{:.3f}", c.per_info_bit,
                                            (c.per_info_bit_interval.upper - c.per_info_bit_interval.lower) / 2.0);
    text += fmt::format(
        "{:6.{}f}  {:<12} {:>10} {:>11} {:>9} {:>10.3e} {:>10.3e} {:>11.1f} {:>18} {:>8} {:>8.3g} {:>7.1f}s{}\n",
        point.ebn0_db, ebn0_decimals, s.name, s.tally.frames, s.tally.bit_errors, s.tally.frame_errors, s.ber, s.fer,
        s.nodes.mean, per_bit, s.tally.erasures, s.throughput_mbps, point.elapsed_seconds, note);
  }
  for (const decoder_summary& s : point.decoders)
    if (s.predicted_ber)
      text += fmt::format("        {}: LLRs predict BER {:.3e} (measured {:.3e}), mutual information {:.4f} bit\n",
                          s.name, *s.predicted_ber, s.ber, *s.llr_information);
  const point_theory& t = point.theory;
  text +=
      fmt::format("        theory: Es/N0 {:.2f} dB, R0 {:.3f} {} R {:.3f}, rho {:.2f}, capacity {:.3f}", t.es_n0_db,
                  t.cutoff_rate, t.tree_rate > t.cutoff_rate ? "<" : ">=", t.tree_rate, t.pareto_exponent, t.capacity);
  if (t.union_bound_ber)
    text += fmt::format(", union bound BER {:.2e} FER {:.2e}", *t.union_bound_ber, *t.union_bound_fer);
  text += "\n";
  if (cut_short) {
    std::uint64_t fewest = point.decoders.front().tally.frame_errors;
    for (const decoder_summary& s : point.decoders) fewest = std::min(fewest, s.tally.frame_errors);
    text += fmt::format(
        "        * --max-time ended this point at {} frame errors (its fewest), short of its stop rule: not complete\n",
        fewest);
  }
  return text;
}

namespace {

// The code: a named code by its name too, its generators beside it.
nlohmann::json code_json(const campaign_settings& settings, const campaign_description& description) {
  using nlohmann::json;
  const convolutional_code& c = settings.decoding.code;
  json code = {{"description", c.description()},
               {"n", c.n()},
               {"constraint_length", c.constraint_length()},
               {"info_bits", settings.decoding.info_bits},
               {"rate", settings.shape().rate()},
               {"termination", termination_name(settings.decoding.termination)}};
  if (settings.decoding.puncture.punctures()) code["puncture"] = settings.decoding.puncture.text();
  if (const named_code* named = named_code_of(
          c, settings.decoding.puncture.punctures() ? settings.decoding.puncture.text() : std::string()))
    code["name"] = named->name;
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
  return code;
}

nlohmann::json decoder_json(const decoder_summary& s) {
  const decoder_tally& tally = s.tally;
  return {{"decoder", s.name},
          {"frames", tally.frames},
          {"bit_errors", tally.bit_errors},
          {"bit_error_squares", tally.bit_error_squares},
          {"frame_errors", tally.frame_errors},
          {"ber", s.ber},
          {"ber_interval", {s.ber_interval.lower, s.ber_interval.upper}},
          {"fer", s.fer},
          {"fer_interval", {s.fer_interval.lower, s.fer_interval.upper}},
          {"erasures", tally.erasures},
          {"undetected_errors", tally.undetected_errors},
          {"nodes", effort_json(s.nodes, false)},
          {"tail", tail_json(s.nodes.tail, "nodes")},
          {"tail_slope", optional_number(s.nodes.tail_slope)},
          {"computations", effort_json(s.computations, true)},
          {"decoding_seconds", s.seconds},
          {"throughput_mbps", s.throughput_mbps},
          {"predicted_ber", optional_number(s.predicted_ber)},
          {"llr_information", optional_number(s.llr_information)}};
}

nlohmann::json point_json(const point_summary& point) {
  const point_theory& t = point.theory;
  nlohmann::json per_decoder = nlohmann::json::array();
  for (const decoder_summary& s : point.decoders) per_decoder.push_back(decoder_json(s));
  return {{"ebn0_db", point.ebn0_db},
          {"complete", point.complete},
          {"timed_out", point.timed_out},
          {"elapsed_seconds", point.elapsed_seconds},
          {"theory",
           {{"es_n0_db", t.es_n0_db},
            {"tree_rate", t.tree_rate},
            {"cutoff_rate", t.cutoff_rate},
            {"rate_above_cutoff", t.tree_rate > t.cutoff_rate},
            {"pareto_exponent", t.pareto_exponent},
            {"capacity", t.capacity},
            {"union_bound_ber", optional_number(t.union_bound_ber)},
            {"union_bound_fer", optional_number(t.union_bound_fer)}}},
          {"decoders", per_decoder}};
}

}  // namespace

nlohmann::json campaign_json(const campaign_settings& settings, const campaign_description& description,
                             const campaign_summary& summary) {
  using nlohmann::json;
  json decoders = json::array();
  for (const decoder_entry* entry : settings.decoders) decoders.push_back(entry->name);
  json points = json::array();
  for (const point_summary& point : summary.points) points.push_back(point_json(point));
  const json stop = {{"min_frame_errors", settings.stop.min_frame_errors},
                     {"max_frames", settings.stop.max_frames},
                     {"max_seconds", optional_number(settings.stop.max_seconds)}};
  return {{"program", "convsim"},
          {"version", description.version},
          {"command_line", description.command_line},
          {"code", code_json(settings, description)},
          {"channel", channel_name(settings.channel)},
          {"receiver", receiver_json(settings.decoding.channel)},
          {"cutoff_ebn0_db", optional_number(description.cutoff_ebn0_db)},
          {"engine", tier_name(settings.decoding.tier)},
          {"seed", settings.seed},
          {"decoders", decoders},
          {"node_limit", settings.decoding.node_limit},
          {"list_size", settings.decoding.list_size},
          {"crc", settings.decoding.crc ? json(settings.decoding.crc->name()) : json(nullptr)},
          {"stop", stop},
          {"frames_per_batch", settings.batch_size()},
          {"interrupted", summary.interrupted},
          {"intervals", {{"ber", clustered_interval_name}, {"fer", wilson_interval_name}, {"level", 0.95}}},
          {"points", points}};
}

std::string campaign_csv(const campaign_summary& summary, const campaign_settings* settings) {
  // Columns are only ever added at the end, so that readers that count them keep working.
  std::string text =
      "ebn0_db,decoder,frames,bit_errors,frame_errors,ber,ber_low,ber_high,fer,fer_low,fer_high,erasures,"
      "undetected_errors,mean_nodes,median_nodes,p90_nodes,p99_nodes,max_nodes,nodes_per_info_bit,tail_slope,"
      "union_bound_ber,union_bound_fer,cutoff_rate,tree_rate,pareto_exponent,throughput_mbps,elapsed_seconds,"
      "complete,mean_computations,median_computations,p90_computations,p99_computations,max_computations,"
      "computations_per_info_bit,computations_per_info_bit_low,computations_per_info_bit_high,"
      "computations_tail_slope,capacity,bit_error_squares,timed_out,ber_interval_method,predicted_ber,"
      "llr_information";
  text += settings != nullptr ? ",puncture,rate\n" : "\n";
  for (const point_summary& point : summary.points) {
    const point_theory& t = point.theory;
    // A point --max-time ended did not meet its stop rule: it is no more complete than an
    // interrupted one.
    const bool complete = point.complete && !point.timed_out;
    for (const decoder_summary& s : point.decoders) {
      const decoder_tally& tally = s.tally;
      const effort_figures& n = s.nodes;
      const effort_figures& c = s.computations;
      text += fmt::format("{},{},{},{},{},{},{},{},{},{},{},{},{},", point.ebn0_db, s.name, tally.frames,
                          tally.bit_errors, tally.frame_errors, s.ber, s.ber_interval.lower, s.ber_interval.upper,
                          s.fer, s.fer_interval.lower, s.fer_interval.upper, tally.erasures, tally.undetected_errors);
      text += fmt::format("{},{},{},{},{},{},{},", n.mean, n.median, n.p90, n.p99, n.max, n.per_info_bit,
                          optional_text(n.tail_slope));
      text += fmt::format("{},{},{},{},{},{},{},{},", optional_text(t.union_bound_ber),
                          optional_text(t.union_bound_fer), t.cutoff_rate, t.tree_rate, t.pareto_exponent,
                          s.throughput_mbps, point.elapsed_seconds, complete ? "true" : "false");
      text += fmt::format("{},{},{},{},{},{},{},{},{},{},", c.mean, c.median, c.p90, c.p99, c.max, c.per_info_bit,
                          c.per_info_bit_interval.lower, c.per_info_bit_interval.upper, optional_text(c.tail_slope),
                          t.capacity);
      text += fmt::format("{},{},{},{},{}", tally.bit_error_squares, point.timed_out ? "true" : "false",
                          clustered_interval_name, optional_text(s.predicted_ber), optional_text(s.llr_information));
      // The pattern's rows are separated by commas: quoted as one field.
      text += settings != nullptr ? fmt::format(",\"{}\",{}\n", settings->decoding.puncture.text(), settings->shape().rate())
                                  : "\n";
    }
  }
  return text;
}

std::vector<compared_curve> compared_curves(const nlohmann::json& document) {
  try {
    if (!document.is_object() || document.value("program", "") != "convsim")
      throw std::invalid_argument("not the JSON of a convsim sweep");
    const nlohmann::json& code = document.at("code");
    const auto code_name = code.at("description").get<std::string>();
    const auto constraint_length = code.at("constraint_length").get<int>();
    const auto decoders = document.at("decoders").get<std::vector<std::string>>();
    std::vector<compared_curve> curves;
    for (std::size_t d = 0; d < decoders.size(); ++d) {
      compared_curve curve;
      // A punctured campaign's curve names its pattern: the codes of a punctured family share generators.
      curve.label = fmt::format("{} on {} (K = {}{})", decoders[d], code_name, constraint_length,
                                code.contains("puncture") && code["puncture"].is_string()
                                    ? ", punctured " + code["puncture"].get<std::string>()
                                    : std::string());
      // list-viterbi's curves of several list sizes are told apart by it.
      if (decoders[d] == "list-viterbi" && document.contains("list_size") && document["list_size"].is_number_unsigned())
        curve.label += fmt::format(", L = {}", document["list_size"].get<std::uint64_t>());
      // The label is drawn by gnuplot: no control character from the file may reach its script.
      for (char& c : curve.label)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
      for (const nlohmann::json& point : document.at("points")) {
        const nlohmann::json& s = point.at("decoders").at(d);
        const auto interval = [&](const char* key) {
          const auto ends = s.at(key).get<std::vector<double>>();
          if (ends.size() != 2) throw std::invalid_argument(std::string(key) + " is not a pair");
          return proportion_interval{ends[0], ends[1]};
        };
        curve.points.push_back({point.at("ebn0_db").get<double>(), s.at("ber").get<double>(), interval("ber_interval"),
                                s.at("fer").get<double>(), interval("fer_interval")});
      }
      curves.push_back(std::move(curve));
    }
    return curves;
  } catch (const nlohmann::json::exception& e) {
    throw std::invalid_argument(e.what());
  }
}

}  // namespace convsim
