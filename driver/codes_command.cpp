#include "driver/command_options.h"
#include "driver/codes_command.h"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

#include "code/named_codes.h"
#include "sim/campaign_options.h"
#include "sim/distance.h"
#include "sim/summary.h"
#include "sim/theory.h"

namespace convsim {
namespace {

// The free distance as published, or else as far as the search finds it: ">= 17" when its budget
// runs out first.
std::string free_distance_text(const named_code& entry) {
  if (entry.free_distance > 0) return std::to_string(entry.free_distance);
  const free_distance_result found = free_distance(convolutional_code::from_octal(entry.generators));
  return fmt::format("{}{}", found.exact ? "" : ">= ", found.distance);
}

void list_codes(std::FILE* out) {
  std::size_t name_width = 4;
  std::size_t generators_width = 10;
  for (const named_code& entry : named_codes()) {
    name_width = std::max(name_width, entry.name.size());
    generators_width = std::max(generators_width, entry.generators.size());
  }
  fmt::print(out, "{:<{}} {:<{}} {:>2} {:>4} {:>5}  {}\n", "name", name_width, "generators", generators_width, "K",
             "rate", "dfree", "source");
  for (const named_code& entry : named_codes()) {
    const convolutional_code code = convolutional_code::from_octal(entry.generators);
    fmt::print(out, "{:<{}} {:<{}} {:>2} {:>4} {:>5}  {}\n", entry.name, name_width, entry.generators, generators_width,
               code.constraint_length(), fmt::format("1/{}", code.n()), free_distance_text(entry),
               entry.rates.empty() ? std::string(entry.source)
                                   : fmt::format("{}; --rate {}", entry.source, rate_list(entry)));
  }
  fmt::print(out, "Theory of one code, without simulating it: convsim codes NAME (or generators such as 171,133)\n");
}

// Up to `per_line` numbers a line, each line indented by two blanks.
std::string number_lines(const std::vector<int>& numbers, std::size_t per_line) {
  std::string text;
  for (std::size_t i = 0; i < numbers.size(); ++i)
    text += fmt::format("{}{:>3}{}", i % per_line == 0 ? " " : "", numbers[i],
                        i + 1 == numbers.size() || i % per_line == per_line - 1 ? "\n" : "");
  return text;
}

void print_distances(const convolutional_code& code, const campaign_description& description, std::FILE* out) {
  if (description.spectrum) {
    fmt::print(out, "free distance {}\n", description.spectrum->free_distance);
    if (description.spectrum->phases > 1)
      fmt::print(out,
                 "distance spectrum of the punctured trellis: A_d error events of weight d leaving the zero state\n"
                 "at one step of each of the {} phases of the period, summed, B_d their information bits equal to 1\n",
                 description.spectrum->phases);
    else
      fmt::print(out,
                 "distance spectrum: A_d error events of weight d leaving the zero state at one step, B_d their\n"
                 "information bits equal to 1\n");
    fmt::print(out, "  {:>4} {:>14} {:>16}\n", "d", "A_d", "B_d");
    for (const spectrum_term& term : description.spectrum->terms)
      fmt::print(out, "  {:>4} {:>14} {:>16}\n", term.distance, term.events, term.info_weight);
  } else {
    const free_distance_result found = free_distance(code);
    if (found.exact)
      fmt::print(out, "free distance {}\n", found.distance);
    else
      fmt::print(out, "free distance >= {} (the search's budget ran out after {} expansions)\n", found.distance,
                 found.expansions);
    fmt::print(out, "no distance spectrum: {}\n", description.spectrum_note);
  }
  const column_distance_profile profile = column_distances(code, code.constraint_length());
  fmt::print(out, "column distances d_1 to d_{} (the least weight over the first j branches, first input bit 1){}{}:\n",
             code.constraint_length(), description.spectrum && description.spectrum->phases > 1 ? ", unpunctured" : "",
             profile.exact < profile.distances.size()
                 ? fmt::format(" (from j = {} on lower bounds: the search's budget ran out)", profile.exact + 1)
                 : "");
  fmt::print(out, "{}", number_lines(profile.distances, 24));
}

// The cutoff per receiver, then the union bounds at `points` (soft values).
void print_bounds(campaign_settings settings, const campaign_description& description,
                  const std::vector<double>& points, std::FILE* out) {
  fmt::print(out, "computational cutoff (R0 = R = {:.4g}){}:\n", settings.decoding.puncture.rate(settings.decoding.code.n()),
             settings.decoding.termination == termination::zero_tail ? ", the tail counted" : "");
  for (const channel_setting& receiver : {channel_setting{channel_kind::soft, 0, std::nullopt, std::nullopt},
                                          channel_setting{channel_kind::quantized, 8, std::nullopt, std::nullopt},
                                          channel_setting{channel_kind::hard, 0, std::nullopt, std::nullopt}}) {
    settings.decoding.channel = receiver;
    const std::optional<double> cutoff = cutoff_ebn0(settings);
    fmt::print(out, "  {:<8} {}\n", receiver_label(receiver),
               cutoff ? fmt::format("Eb/N0 {:.2f} dB", *cutoff) : "outside " + ebn0_range_text());
  }
  if (points.empty()) return;
  settings.decoding.channel = {};
  if (!description.spectrum) {
    fmt::print(out, "no union bound: {}\n", description.spectrum_note);
    return;
  }
  if (const std::optional<std::string> reason = no_union_bound(settings)) {
    fmt::print(out, "no union bound: {}\n", *reason);
    return;
  }
  fmt::print(out, "union bounds of maximum-likelihood decoding, soft values, {} terms of the spectrum:\n",
             description.spectrum->terms.size());
  for (const double ebn0 : points) {
    const union_bounds bounds = *union_bounds_at(settings, description, ebn0);
    fmt::print(out, "  Eb/N0 {:6.2f} dB: BER <= {:.3e}, FER <= {:.3e}\n", ebn0, bounds.ber, bounds.fer);
  }
}

void describe_code(const codes_options& options, std::FILE* out) {
  campaign_settings settings(code_from_text(options.code, "codes"));
  settings.decoding.info_bits = parse_info_bits(options.info_bits);
  settings.decoding.termination = named_termination(options.code);
  settings.decoding.puncture = parse_puncturing(settings.decoding.code, options.puncture, options.rate);
  const std::vector<double> points = options.ebn0.empty() ? std::vector<double>{} : parse_ebn0_points(options.ebn0);
  const convolutional_code& code = settings.decoding.code;
  const puncture_pattern& puncture = settings.decoding.puncture;
  const std::string rate = puncture.punctures()
                               ? fmt::format("{:.4g}, punctured {}", puncture.rate(code.n()), puncture.text())
                               : fmt::format("1/{}", code.n());
  if (settings.decoding.termination == termination::zero_tail)
    fmt::print(out, "code {}: n = {}, K = {}, rate {} ({:.4f} with the tail of {} information bits)\n",
               code.description(), code.n(), code.constraint_length(), rate, settings.shape().rate(),
               settings.decoding.info_bits);
  else
    fmt::print(out, "code {}: n = {}, K = {}, rate {}, {} frames of {} information bits (no tail)\n",
               code.description(), code.n(), code.constraint_length(), rate,
               termination_name(settings.decoding.termination), settings.decoding.info_bits);
  if (const named_code* named = named_code_of(code, puncture.punctures() ? puncture.text() : std::string()))
    fmt::print(out, "named {}: {}{}\n", named->name, named->source,
               named->free_distance > 0 && !puncture.punctures()
                   ? fmt::format(", free distance {}", named->free_distance)
                   : "");
  const campaign_description description = describe_campaign(settings, "", {});
  print_distances(code, description, out);
  print_bounds(settings, description, points, out);
}

}  // namespace

int run_codes(const codes_options& options, std::FILE* out) {
  if (options.code.empty()) {
    if (!options.ebn0.empty())
      throw command_failure(exit_usage, "--ebn0: goes with a code, as in codes larsen-k7 --ebn0 3:1:5");
    list_codes(out);
  } else {
    describe_code(options, out);
  }
  return exit_ok;
}

command_runner add_codes_command(CLI::App& app, const command_io& io) {
  const auto options = std::make_shared<codes_options>();
  codes_options& codes = *options;
  CLI::App* codes_command =
      app.add_subcommand("codes", "the named codes, and the theory of one code without simulating it");
  auto* codes_code =
      codes_command->add_option("code", codes.code, "a name from the list, or octal generators")->type_name("CODE");
  codes_command->add_option("--ebn0", codes.ebn0, "points of the union bounds, start:step:stop or a comma list")
      ->type_name("POINTS")
      ->needs(codes_code);
  codes_command->add_option("--info-bits", codes.info_bits, "information bits per frame, 1 to 10^6")
      ->type_name("K")
      ->capture_default_str()
      ->needs(codes_code);
  auto* puncture = codes_command->add_option("--puncture", codes.puncture, "bits sent: a 0/1 row per generator")
                       ->type_name("ROWS")
                       ->needs(codes_code);
  codes_command->add_option("--rate", codes.rate, "a standard's punctured rate of the code, e.g. 3/4")
      ->type_name("R")
      ->excludes(puncture)
      ->needs(codes_code);
  codes_command->footer(
      "Without CODE: the named codes (their generators, K, rate, free distance and source).\n"
      "With CODE: its distance spectrum, column distances, free distance, the Eb/N0 of the computational\n"
      "cutoff (R0 = R) for soft values, 8 levels and hard decisions, and the union bounds at --ebn0.\n"
      "Frames of K information bits end in a tail, whose energy the cutoff and the bounds count.\n\n"
      "Examples:\n"
      "  convsim codes\n"
      "  convsim codes larsen-k7 --ebn0 3:1:5\n"
      "  convsim codes dvb-s --rate 3/4 --ebn0 4:0.5:6   the punctured code, over its period's phases\n"
      "  convsim codes layland-lushbaugh-k32        a lower bound on its free distance\n");

  return [=, &io] {
    return run_codes(*options, io.out);
  };
}

}  // namespace convsim
