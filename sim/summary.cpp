#include "sim/summary.h"

#include <fmt/format.h>

#include <cmath>

namespace convsim {

effort_figures summarise_effort(const effort_histogram& histogram, std::size_t info_bits) {
  effort_figures e;
  const auto bits = static_cast<double>(info_bits);
  e.mean = histogram.mean();
  e.median = histogram.quantile(0.5);
  e.p90 = histogram.quantile(0.9);
  e.p99 = histogram.quantile(0.99);
  e.max = histogram.max();
  e.per_info_bit = e.mean / bits;
  const value_interval mean = histogram.mean_interval();
  e.per_info_bit_interval = {mean.lower / bits, mean.upper / bits};
  e.tail = effort_tail(histogram);
  e.tail_slope = tail_slope(e.tail);
  return e;
}

decoder_summary summarise(const decoder_entry& entry, const decoder_tally& tally, std::size_t info_bits,
                          double seconds) {
  decoder_summary s;
  s.name = entry.name;
  s.searches = entry.searches;
  s.tally = tally;
  const std::uint64_t bits = tally.frames * info_bits;
  s.ber = bits == 0 ? 0.0 : static_cast<double>(tally.bit_errors) / static_cast<double>(bits);
  s.fer = tally.frames == 0 ? 0.0 : static_cast<double>(tally.frame_errors) / static_cast<double>(tally.frames);
  s.ber_interval =
      clustered_interval(tally.bit_errors, tally.bit_error_squares, tally.frame_errors, tally.frames, info_bits);
  s.fer_interval = wilson_interval(tally.frame_errors, tally.frames);
  s.nodes = summarise_effort(tally.nodes, info_bits);
  s.computations = summarise_effort(tally.computations, info_bits);
  s.seconds = seconds;
  s.throughput_mbps = seconds > 0.0 ? static_cast<double>(bits) / seconds / 1e6 : 0.0;
  if (tally.llr_bits > 0) {
    const auto llr_bits = static_cast<double>(tally.llr_bits);
    s.predicted_ber = tally.predicted_errors / llr_bits;
    s.llr_information = 1.0 - tally.llr_uncertainty / llr_bits;
  }
  return s;
}

std::string receiver_label(const channel_setting& receiver) {
  switch (receiver.kind) {
    case channel_kind::soft:
      return "soft";
    case channel_kind::quantized:
      return fmt::format("{}-level", receiver.levels);
    case channel_kind::hard:
      break;
  }
  return receiver.crossover ? fmt::format("BSC p = {}", *receiver.crossover) : "hard";
}

// R0 rises with Eb/N0 for every receiver, so the cutoff is found by bisection to 1e-4 dB.
std::optional<double> cutoff_ebn0(const campaign_settings& settings) {
  if (settings.decoding.channel.crossover) return std::nullopt;
  const double rate = settings.decoding.puncture.rate(settings.decoding.code.n());
  const auto above = [&](double ebn0) { return channel_cutoff_rate(settings.decoders_at(ebn0).receiver()) >= rate; };
  double low = lowest_ebn0_db;
  double high = highest_ebn0_db;
  if (above(low) || !above(high)) return std::nullopt;
  while (high - low > 1e-4) {
    const double middle = (low + high) / 2.0;
    (above(middle) ? high : low) = middle;
  }
  return (low + high) / 2.0;
}

campaign_description describe_campaign(const campaign_settings& settings, std::string version,
                                       std::vector<std::string> command_line) {
  campaign_description d{std::move(version), std::move(command_line), std::nullopt, {}, cutoff_ebn0(settings)};
  // Taps other than 0 and 1 follow the encoder's literal rule, which is not linear: the distance
  // between two codewords is not the weight of a third, so no spectrum bounds its errors.
  if (!settings.decoding.code.has_octal_form()) {
    d.spectrum_note = "taps other than 0 and 1 define no linear code, so no distance spectrum";
    return d;
  }
  try {
    d.spectrum = compute_distance_spectrum(settings.decoding.code, spectrum_terms, settings.decoding.puncture);
  } catch (const code_error& e) {
    d.spectrum_note = e.what();
  }
  return d;
}

std::optional<std::string> no_union_bound(const campaign_settings& settings) {
  switch (settings.decoding.termination) {
    case termination::zero_tail:
      return std::nullopt;
    case termination::truncated:
      return std::string("truncated frames end in errors the spectrum does not bound");
    case termination::tail_biting:
      return std::string("the tail-biting trellis's spectrum is not computed");
  }
  return std::nullopt;
}

std::optional<union_bounds> union_bounds_at(const campaign_settings& settings, const campaign_description& description,
                                            double ebn0_db) {
  if (!description.spectrum || no_union_bound(settings)) return std::nullopt;
  const std::vector<spectrum_term>& terms = description.spectrum->terms;
  if (settings.decoding.channel.kind == channel_kind::soft) {
    const double es_n0 = std::pow(10.0, ebn0_db / 10.0) * settings.shape().rate();
    return union_bounds{union_bound_ber(*description.spectrum, es_n0),
                        union_bound_fer(*description.spectrum, es_n0, static_cast<int>(settings.decoding.info_bits))};
  }
  // Hard decisions and Q levels: a pairwise error at distance d is at most Z^d, Z the channel's
  // Bhattacharyya parameter.
  const double z = settings.decoders_at(ebn0_db).receiver().bhattacharyya();
  union_bounds bounds{0.0, 0.0};
  for (const spectrum_term& term : terms) {
    const double pairwise = std::pow(z, term.distance);
    bounds.ber += static_cast<double>(term.info_weight) * pairwise;
    bounds.fer += static_cast<double>(term.events) * pairwise;
  }
  bounds.ber /= description.spectrum->phases;
  bounds.fer *= static_cast<double>(settings.decoding.info_bits) / description.spectrum->phases;
  return bounds;
}

point_theory theory_at(const campaign_settings& settings, const campaign_description& description, double ebn0_db) {
  point_theory t;
  const receiver_channel channel = settings.decoders_at(ebn0_db).receiver();
  t.es_n0_db = 10.0 * std::log10(channel.es_n0());
  t.tree_rate = settings.decoding.puncture.rate(settings.decoding.code.n());
  if (channel.kind() == channel_kind::soft) {
    t.cutoff_rate = cutoff_rate(channel.es_n0());
    t.pareto_exponent = pareto_exponent(t.tree_rate, channel.es_n0());
  } else {
    t.cutoff_rate = channel_cutoff_rate(channel);
    t.pareto_exponent = channel_pareto_exponent(channel, t.tree_rate);
  }
  t.capacity = channel_capacity(channel);
  if (const std::optional<union_bounds> bounds = union_bounds_at(settings, description, ebn0_db)) {
    t.union_bound_ber = bounds->ber;
    t.union_bound_fer = bounds->fer;
  }
  return t;
}

point_summary summarise_point(const campaign_settings& settings, const campaign_description& description,
                              const point_result& point) {
  point_summary p;
  p.ebn0_db = point.ebn0_db;
  p.complete = point.complete;
  p.timed_out = point.timed_out;
  p.elapsed_seconds = point.elapsed_seconds;
  p.frames = point.tally.frames();
  p.theory = theory_at(settings, description, point.ebn0_db);
  for (std::size_t d = 0; d < settings.decoders.size(); ++d)
    p.decoders.push_back(
        summarise(*settings.decoders[d], point.tally.decoders[d], settings.decoding.info_bits, point.decoder_seconds[d]));
  return p;
}

campaign_summary summarise_campaign(const campaign_settings& settings, const campaign_description& description,
                                    const campaign_result& result) {
  campaign_summary summary;
  summary.interrupted = result.interrupted;
  for (const point_result& point : result.points)
    summary.points.push_back(summarise_point(settings, description, point));
  return summary;
}

}  // namespace convsim
