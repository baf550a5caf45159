#include "sim/plot.h"

#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <stdexcept>

#include "code/named_codes.h"
#include "sim/theory.h"

namespace convsim {
namespace {

// gnuplot takes a file name in single quotes, where a quote is doubled and nothing else is special
// but the end of the line.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

// A title in double quotes, with gnuplot's enhanced-text specials escaped. A backquote is escaped
// too: inside double quotes gnuplot would otherwise run the text between two of them as a shell
// command. Control characters, which could end the command, are left out.
std::string title(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) continue;
    if (c == '"' || c == '\\' || c == '`') out += '\\';
    if (c == '_' || c == '^' || c == '@' || c == '&' || c == '{' || c == '}') out += "\\\\";
    out += c;
  }
  return out + "\"";
}

// A title whose plain text is escaped as above, followed by our own enhanced-text markup.
std::string title(std::string_view text, std::string_view markup) {
  std::string out = title(text);
  out.insert(out.size() - 1, markup);
  return out;
}

constexpr double bound_step_db = 0.05;

// What the plots read of a campaign's settings, gathered here so that a change of those fields
// touches one place.
struct plotted_campaign {
  const convolutional_code& code;
  std::size_t info_bits;
  std::vector<std::string> decoders;
  const channel_setting& receiver;
  double rate;  // information bits per channel bit, the tail counted, as Eb/N0 counts it
  std::size_t list_size;
  std::string crc;  // the CRC's name, empty for none
  const puncture_pattern& puncture;
};

plotted_campaign plotted(const campaign_settings& settings) {
  std::vector<std::string> names;
  for (const decoder_entry* entry : settings.decoders) names.emplace_back(entry->name);
  return {settings.decoding.code, settings.decoding.info_bits, std::move(names), settings.decoding.channel,
          settings.shape().rate(), settings.decoding.list_size,
          settings.decoding.crc ? settings.decoding.crc->name() : std::string(), settings.decoding.puncture};
}

// "larsen-k7 (171,133)" for a named code, its generators (or tap rows) alone otherwise.
std::string code_name(const convolutional_code& code, const puncture_pattern& puncture) {
  const named_code* entry = named_code_of(code, puncture.punctures() ? puncture.text() : std::string());
  return entry != nullptr ? fmt::format("{} ({})", entry->name, code.octal()) : code.description();
}

// "larsen-k7" or the generators, for key entries, where the title has given the rest.
std::string short_code_name(const convolutional_code& code, const puncture_pattern& puncture) {
  const named_code* entry = named_code_of(code, puncture.punctures() ? puncture.text() : std::string());
  return entry != nullptr ? std::string(entry->name) : code.description();
}

// The plots' title: the code, the frame length and what the decoders see of the channel.
std::string campaign_title(const plotted_campaign& campaign) {
  const std::string rate = campaign.puncture.punctures()
                               ? fmt::format("punctured {} to rate {:.3g}", campaign.puncture.text(),
                                             campaign.puncture.rate(campaign.code.n()))
                               : fmt::format("rate 1/{}", campaign.code.n());
  return fmt::format("{}, K = {}, {}: {} information bits per frame{}, {} receiver", code_name(campaign.code, campaign.puncture),
                     campaign.code.constraint_length(), rate, campaign.info_bits,
                     campaign.crc.empty() ? "" : " + " + campaign.crc, receiver_label(campaign.receiver));
}

// How a decoder is drawn, the same on every plot of every campaign, keyed by its place in the
// catalogue. Decoders that return the same paths (viterbi, viterbi-simd and ml-sequential; stack and
// stack-bucket nearly so) pair a filled marker with a larger hollow one of another colour, drawn
// after the filled ones with a thinner line, so both stay visible where their points coincide.
struct decoder_style {
  std::string_view colour;
  int point_type;
  double point_size;
  bool hollow;

  std::string line() const {
    return fmt::format("lc rgb '{}' pt {} ps {} lw {}", colour, point_type, point_size, hollow ? 1 : 2);
  }
};
// Paul Tol's and Okabe and Ito's colours, which colour-blind readers tell apart.
constexpr std::array decoder_styles{
    decoder_style{"#0072B2", 7, 1.0, false},   // viterbi: filled circle
    decoder_style{"#999933", 5, 1.0, false},   // stack1: filled square
    decoder_style{"#882255", 2, 1.5, false},   // stack2: cross
    decoder_style{"#44AA99", 3, 1.5, false},   // stack3: star
    decoder_style{"#56B4E9", 4, 2.0, true},    // viterbi-simd: hollow square
    decoder_style{"#D55E00", 9, 1.3, false},   // stack: filled triangle
    decoder_style{"#CC79A7", 8, 2.3, true},    // stack-bucket: hollow triangle
    decoder_style{"#E69F00", 15, 1.4, false},  // fano: filled pentagon
    decoder_style{"#009E73", 6, 2.3, true},    // ml-sequential: hollow circle
    decoder_style{"#DDCC77", 1, 1.5, false},   // wava: plus
    decoder_style{"#555555", 14, 1.4, true},   // tb-ml: hollow pentagon
    decoder_style{"#332288", 13, 1.4, false},  // bcjr: filled diamond
    decoder_style{"#AA4499", 12, 2.0, true},   // max-log-map: hollow diamond
    decoder_style{"#117733", 11, 1.4, false},  // sova: filled inverted triangle
    decoder_style{"#661100", 10, 2.0, true},   // list-viterbi: hollow inverted triangle
};

const decoder_style& style_of(std::string_view decoder) {
  const std::span<const decoder_entry> catalogue = decoder_catalogue();
  const auto place = static_cast<std::size_t>(
      std::find_if(catalogue.begin(), catalogue.end(), [&](const decoder_entry& e) { return e.name == decoder; }) -
      catalogue.begin());
  if (place >= decoder_styles.size()) throw std::logic_error(fmt::format("no plot style for decoder {}", decoder));
  return decoder_styles[place];
}

bool searches(std::string_view decoder) {
  const decoder_entry* entry = find_decoder(decoder);
  return entry != nullptr && entry->searches;
}

// Other campaigns' curves: dark neutral colours and markers no decoder of this campaign uses.
constexpr std::array compared_styles{
    decoder_style{"#404040", 14, 1.6, false},
    decoder_style{"#8C564B", 12, 1.6, false},
    decoder_style{"#7F7F7F", 1, 1.6, false},
};

// The mark of a point --max-time ended: a large open diamond around it.
constexpr const char* cut_short_mark = "pt 12 ps 2.8 lc rgb 'black'";
// The mark of a rate with no error seen, at the upper end of its interval: pointing down.
constexpr int upper_end_mark = 10;

// One data block per curve: Eb/N0, BER and its interval, FER and its interval, in columns 8 and 9,
// where no error was seen, the interval's upper end, drawn as a bound, and in columns 10 and 11 the
// rates of a point --max-time ended short of its stop rule, marked.
struct rate_row {
  double ebn0_db;
  double ber;
  proportion_interval ber_interval;
  double fer;
  proportion_interval fer_interval;
  bool cut_short = false;
};

std::string rate_block(const std::string& name, std::span<const rate_row> rows, double& lowest, bool& errorless) {
  // A rate of 0 has no place on a log axis; its interval's upper end still says something.
  const auto value = [](double rate) { return rate > 0.0 ? fmt::format("{}", rate) : std::string("NaN"); };
  const auto bound = [](double rate, double upper) {
    return rate > 0.0 ? std::string("NaN") : fmt::format("{}", upper);
  };
  const auto marked = [](const rate_row& r, double rate, double upper) {
    return r.cut_short ? fmt::format("{}", rate > 0.0 ? rate : upper) : std::string("NaN");
  };
  std::string block = fmt::format("${} << EOD\n", name);
  for (const rate_row& r : rows) {
    block += fmt::format("{} {} {} {} {} {} {} {} {} {} {}\n", r.ebn0_db, value(r.ber), r.ber_interval.lower,
                         r.ber_interval.upper, value(r.fer), r.fer_interval.lower, r.fer_interval.upper,
                         bound(r.ber, r.ber_interval.upper), bound(r.fer, r.fer_interval.upper),
                         marked(r, r.ber, r.ber_interval.upper), marked(r, r.fer, r.fer_interval.upper));
    for (const auto& [rate, interval] : {std::pair{r.ber, r.ber_interval}, std::pair{r.fer, r.fer_interval}})
      lowest = std::min(lowest, rate > 0.0 ? interval.lower : interval.upper);
    errorless = errorless || r.ber == 0.0 || r.fer == 0.0;
  }
  return block + "EOD\n";
}

// BER solid, FER dashed, in the curve's style, untitled: the key names each curve once.
std::vector<std::string> rate_plots(const std::string& name, const decoder_style& style) {
  return {fmt::format("${} using 1:2:3:4 with yerrorlines {} notitle", name, style.line()),
          fmt::format("${} using 1:5:6:7 with yerrorlines {} dt 2 notitle", name, style.line()),
          fmt::format("${} using 1:8 with points lc rgb '{}' pt {} ps 1.5 notitle", name, style.colour, upper_end_mark),
          fmt::format("${} using 1:9 with points lc rgb '{}' pt {} ps 1.5 notitle", name, style.colour, upper_end_mark),
          fmt::format("${} using 1:10 with points {} notitle", name, cut_short_mark),
          fmt::format("${} using 1:11 with points {} notitle", name, cut_short_mark)};
}

// A key entry with nothing drawn.
std::string key_entry(const std::string& style, const std::string& text) {
  return fmt::format("NaN with {} title {}", style, title(text));
}

// The Eb/N0 in dB at which the capacity of the binary-input AWGN channel equals `rate`: below it no
// code of that rate with antipodal signals decodes reliably, whatever the receiver does. Capacity
// rises with Eb/N0, so bisection finds it to 1e-4 dB.
double shannon_limit_db(double rate) {
  const auto reaches = [rate](double ebn0_db) {
    return channel_capacity(receiver_channel::soft(std::pow(10.0, ebn0_db / 10.0) * rate)) >= rate;
  };
  double low = lowest_ebn0_db;
  double high = highest_ebn0_db;
  while (high - low > 1e-4) {
    const double middle = (low + high) / 2.0;
    (reaches(middle) ? high : low) = middle;
  }
  return (low + high) / 2.0;
}

std::string terminal(std::string_view format, int width, int height) {
  if (format == "svg")
    return fmt::format("set terminal svg size {},{} enhanced font 'sans,10' background rgb 'white'\n", width, height);
  // Cairo draws a PDF at 72 points per inch, as it draws a PNG at a pixel per point.
  if (format == "pdf")
    return fmt::format("set terminal pdfcairo size {}in,{}in enhanced font ',10'\n", width / 72.0, height / 72.0);
  if (format == "png") return fmt::format("set terminal pngcairo size {},{} enhanced font ',10'\n", width, height);
  throw std::invalid_argument(fmt::format("no plot format \"{}\"", format));
}

// The error-rate plot as it is built: the script's data blocks and marks, what is drawn, the key
// entries drawn after it all, and the extent of the data, which sets the axes.
struct errors_layers {
  std::string script;
  std::vector<std::string> plots;
  std::vector<std::string> keys;
  double lowest = 1.0;
  double first_db = std::numeric_limits<double>::max();
  double last_db = std::numeric_limits<double>::lowest();
  bool errorless = false;
  bool any_cut_short = false;

  void cover(double ebn0_db) {
    first_db = std::min(first_db, ebn0_db);
    last_db = std::max(last_db, ebn0_db);
  }
};

// The title is centred on the page rather than over the plot, which the key narrows: a long title
// stays whole.
std::string errors_heading(const plotted_campaign& campaign, const plot_files& files) {
  return terminal(files.format, 1100, 680) + fmt::format("set output {}\n", quoted(files.errors)) +
         fmt::format("set tmargin 3\nset label 1 {} at screen 0.5, screen 0.965 center font ',11'\n",
                     title(campaign_title(campaign)));
}

// Decoder d's curve, with the points --max-time ended short of their stop rule marked.
std::vector<rate_row> decoder_rows(const campaign_summary& summary, std::size_t d) {
  std::vector<rate_row> rows;
  for (const point_summary& point : summary.points) {
    const decoder_summary& s = point.decoders[d];
    rows.push_back({point.ebn0_db, s.ber, s.ber_interval, s.fer, s.fer_interval, point.timed_out && point.complete});
  }
  return rows;
}

std::vector<rate_row> compared_rows(const compared_curve& curve) {
  std::vector<rate_row> rows;
  for (const compared_curve::point& p : curve.points)
    rows.push_back({p.ebn0_db, p.ber, p.ber_interval, p.fer, p.fer_interval});
  return rows;
}

// The curves of the decoders and of the other campaigns: filled markers first, then the other
// campaigns', then the hollow ones over them; a key entry for each, then the BER and FER lines'.
void add_rate_curves(errors_layers& plot, const plotted_campaign& campaign, const campaign_summary& summary,
                     std::span<const compared_curve> compared, const std::string& code_label) {
  std::vector<std::string> hollow;
  const auto add = [&](const std::string& name, std::span<const rate_row> rows, const decoder_style& style,
                       const std::string& label) {
    plot.script += rate_block(name, rows, plot.lowest, plot.errorless);
    for (std::string& line : rate_plots(name, style)) (style.hollow ? hollow : plot.plots).push_back(std::move(line));
    plot.keys.push_back(key_entry("linespoints " + style.line(), label));
  };
  for (const point_summary& point : summary.points) plot.cover(point.ebn0_db);
  for (std::size_t d = 0; d < campaign.decoders.size(); ++d) {
    const std::vector<rate_row> rows = decoder_rows(summary, d);
    for (const rate_row& row : rows) plot.any_cut_short = plot.any_cut_short || row.cut_short;
    add(fmt::format("decoder{}", d), rows, style_of(campaign.decoders[d]),
        campaign.decoders[d] + code_label +
            (campaign.decoders[d] == "list-viterbi" && campaign.list_size > 1 ? fmt::format(", L = {}", campaign.list_size)
                                                                               : ""));
  }
  for (std::size_t c = 0; c < compared.size(); ++c) {
    for (const compared_curve::point& p : compared[c].points) plot.cover(p.ebn0_db);
    add(fmt::format("compared{}", c), compared_rows(compared[c]), compared_styles[c % compared_styles.size()],
        compared[c].label);
  }
  plot.plots.insert(plot.plots.end(), hollow.begin(), hollow.end());
  plot.keys.push_back(key_entry("lines lc rgb '#333333' lw 1", "BER"));
  plot.keys.push_back(key_entry("lines lc rgb '#333333' lw 1 dt 2", "FER"));
}

// The union bounds of ML decoding over the Eb/N0 the curves span.
void add_union_bound(errors_layers& plot, const campaign_settings& settings, const campaign_description& description,
                     const std::string& code_label) {
  plot.script += "$bound << EOD\n";
  const int steps = static_cast<int>(std::lround((plot.last_db - plot.first_db) / bound_step_db));
  for (int i = 0; i <= steps; ++i) {
    const double ebn0 = plot.first_db + i * bound_step_db;
    const union_bounds bounds = *union_bounds_at(settings, description, ebn0);
    plot.script += fmt::format("{} {} {}\n", ebn0, bounds.ber, bounds.fer);
  }
  plot.script += "EOD\n";
  plot.plots.push_back("$bound using 1:2 with lines lc rgb 'black' lw 2 notitle");
  plot.plots.push_back("$bound using 1:3 with lines lc rgb 'black' lw 2 dt 2 notitle");
  plot.keys.push_back(key_entry("lines lc rgb 'black' lw 2", "union bound of ML decoding" + code_label));
}

// The lowest FER any code of the frame's data bits and channel uses can reach on the binary-input
// AWGN channel, by the normal approximation (theory.h), over the Eb/N0 the curves span.
void add_short_block_limit(errors_layers& plot, const campaign_settings& settings) {
  const frame_shape shape = settings.shape();
  plot.script += "$limit << EOD\n";
  const int steps = static_cast<int>(std::lround((plot.last_db - plot.first_db) / bound_step_db));
  for (int i = 0; i <= steps; ++i) {
    const double ebn0 = plot.first_db + i * bound_step_db;
    const double es_n0 = std::pow(10.0, ebn0 / 10.0) * shape.rate();
    plot.script += fmt::format("{} {}\n", ebn0, normal_approximation_fer(es_n0, shape.sent_values(), shape.data_bits()));
  }
  plot.script += "EOD\n";
  plot.plots.push_back("$limit using 1:2 with lines lc rgb '#1B7837' lw 2 dt 3 notitle");
  plot.keys.push_back(key_entry(
      "lines lc rgb '#1B7837' lw 2 dt 3",
      fmt::format("best FER of any code, k = {}, n = {} (normal approx.)", shape.data_bits(), shape.sent_values())));
}

// Uncoded BPSK and the Shannon limit of the code's rate; the limit's Eb/N0.
double add_uncoded_and_limit(errors_layers& plot, double rate) {
  plot.plots.push_back("0.5 * erfc(sqrt(10**(x / 10))) with lines lc rgb '#9A9A9A' lw 2 notitle");
  plot.keys.push_back("NaN with lines lc rgb '#9A9A9A' lw 2 title 'uncoded BPSK, BER'");
  const double limit = shannon_limit_db(rate);
  plot.script += fmt::format("set arrow from {0}, graph 0 to {0}, graph 1 nohead lc rgb 'black' lw 1.5 dt 4\n", limit);
  plot.script += fmt::format("set label {} at {}, graph 0.03 left rotate by 90 offset 1.6, 0\n",
                             title(fmt::format("C = R = {:.3f} at {:.2f} dB", rate, limit)), limit);
  plot.keys.push_back(key_entry("lines lc rgb 'black' lw 1.5 dt 4", "Shannon limit, binary-input AWGN"));
  return limit;
}

// The key entries of the marks, when some point carries one.
void add_mark_keys(errors_layers& plot) {
  if (plot.errorless)
    plot.keys.push_back(fmt::format("NaN with points lc rgb '#333333' pt {} ps 1.5 title {}", upper_end_mark,
                                    title("no error seen: the 95% interval's upper end")));
  if (plot.any_cut_short)
    plot.keys.push_back(fmt::format("NaN with points {} title {}", cut_short_mark,
                                    title("--max-time ended it short of its stop rule")));
}

std::string errors_axes(double left, double right, double lowest) {
  std::string axes = "set logscale y\nset format y '10^{%L}'\nset grid\nset key outside right top Left reverse\n";
  axes += "set samples 400\nset bars small\n";
  axes += fmt::format(
      "set xlabel 'E_b/N_0 (dB)'\nset ylabel {}\n",
      title(fmt::format("error rate (95% intervals: BER {}, FER {})", clustered_interval_name, wilson_interval_name)));
  // Below the lowest value drawn, and never an empty range.
  return axes + fmt::format("set xrange [{}:{}]\nset yrange [{}:1]\n", left, right,
                            std::pow(10.0, std::floor(std::log10(std::clamp(lowest / 2, 1e-12, 0.5)))));
}

std::string errors_plot(const campaign_settings& settings, const campaign_description& description,
                        const campaign_summary& summary, std::span<const compared_curve> compared,
                        const plot_files& files) {
  const plotted_campaign campaign = plotted(settings);
  std::string script = errors_heading(campaign, files);
  if (summary.points.empty()) {
    script += "set label 'no point was simulated' at graph 0.5, 0.5 center\n";
    return script + "set xrange [0:1]\nset yrange [0.1:1]\nplot NaN notitle\n";
  }
  // With curves of other campaigns beside them, this campaign's decoders are named with their code.
  const std::string code_label =
      compared.empty() ? ""
                       : fmt::format(" on {} (K = {})", short_code_name(campaign.code, campaign.puncture), campaign.code.constraint_length());
  errors_layers plot;
  add_rate_curves(plot, campaign, summary, compared, code_label);
  if (description.spectrum && !no_union_bound(settings)) add_union_bound(plot, settings, description, code_label);
  double left = plot.first_db - 0.25;
  // Against Eb/N0 only when Eb/N0 sets the channel: a given crossover does not follow it.
  if (!campaign.receiver.crossover) left = std::min(left, add_uncoded_and_limit(plot, campaign.rate) - 0.25);
  if (settings.decoding.channel.kind == channel_kind::soft && settings.channel == channel_model::gauss)
    add_short_block_limit(plot, settings);
  add_mark_keys(plot);
  plot.plots.insert(plot.plots.end(), plot.keys.begin(), plot.keys.end());
  script += plot.script + errors_axes(left, plot.last_db + 0.25, plot.lowest);
  return script + "plot " + fmt::format("{}", fmt::join(plot.plots, ", \\\n     ")) + "\n";
}

// The colour of point p of `count`, from dark blue at the lowest Eb/N0 through purple and red to
// orange at the highest (the "plasma" map short of its yellow, which would vanish on white).
std::string ebn0_colour(std::size_t p, std::size_t count) {
  constexpr std::array<std::array<double, 3>, 4> ramp{{{13, 8, 135}, {126, 3, 168}, {204, 71, 120}, {248, 149, 64}}};
  const double t = count < 2 ? 0.0 : static_cast<double>(p) / static_cast<double>(count - 1) * (ramp.size() - 1);
  const std::size_t i = std::min(static_cast<std::size_t>(t), ramp.size() - 2);
  const double f = t - static_cast<double>(i);
  std::array<int, 3> rgb{};
  for (std::size_t c = 0; c < 3; ++c) rgb[c] = static_cast<int>(std::lround(ramp[i][c] + f * (ramp[i + 1][c] - ramp[i][c])));
  return fmt::format("#{:02X}{:02X}{:02X}", rgb[0], rgb[1], rgb[2]);
}

// The effort plot's panels of tails, one per searching decoder with a tail to draw, their data
// blocks and the extent of the data, which all panels' axes share.
struct effort_panels {
  struct panel {
    std::size_t decoder;
    std::vector<std::string> plots;
  };
  std::string data;
  std::vector<panel> panels;
  double lowest = 1.0;
  std::uint64_t most = 1;
  std::uint64_t least = std::numeric_limits<std::uint64_t>::max();
};

// The tail of decoder d at point p of `count` into its panel, in the point's colour, with the
// Pareto law through the point where the tail leaves 1: P = (n / anchor)^-rho.
void add_tail(effort_panels& tails, effort_panels::panel& panel, std::size_t p, std::size_t count,
              const point_summary& point) {
  const std::size_t d = panel.decoder;
  const std::vector<tail_point>& tail = point.decoders[d].computations.tail;
  if (tail.empty()) return;
  tails.data += fmt::format("$tail{}_{} << EOD\n", d, p);
  for (const tail_point& t : tail) tails.data += fmt::format("{} {}\n", t.nodes, t.probability);
  tails.data += "EOD\n";
  tails.lowest = std::min(tails.lowest, tail.back().probability);
  tails.most = std::max(tails.most, tail.back().nodes);
  tails.least = std::min(tails.least, tail.front().nodes);
  const std::string colour = ebn0_colour(p, count);
  panel.plots.push_back(
      fmt::format("$tail{}_{} using 1:2 with linespoints lc rgb '{}' pt 7 ps 0.5 lw 1.5 notitle", d, p, colour));
  const std::uint64_t anchor = tail.front().nodes;
  const std::uint64_t far = tail.back().nodes;
  if (far <= anchor) return;
  tails.data += fmt::format("$pareto{}_{} << EOD\n{} 1\n{} {}\nEOD\n", d, p, anchor, far,
                            std::pow(static_cast<double>(far) / static_cast<double>(anchor),
                                     -point.theory.pareto_exponent));
  panel.plots.push_back(fmt::format("$pareto{}_{} using 1:2 with lines lc rgb '{}' lw 1 dt 2 notitle", d, p, colour));
}

effort_panels tail_panels(const plotted_campaign& campaign, const campaign_summary& summary) {
  effort_panels tails;
  for (std::size_t d = 0; d < campaign.decoders.size(); ++d) {
    if (!searches(campaign.decoders[d])) continue;
    effort_panels::panel current{d, {}};
    for (std::size_t p = 0; p < summary.points.size(); ++p)
      add_tail(tails, current, p, summary.points.size(), summary.points[p]);
    if (!current.plots.empty()) tails.panels.push_back(std::move(current));
  }
  return tails;
}

// Where the effort plot puts things: the panels, then the key, in rows of up to three; the mean
// effort below them.
struct effort_grid {
  static constexpr int width = 1100;
  static constexpr int title_height = 40;
  static constexpr int row_height = 330;
  static constexpr int mean_height = 420;
  std::size_t columns;
  int height;

  explicit effort_grid(std::size_t places)
      : columns(std::min<std::size_t>(places, 3)),
        height(title_height + static_cast<int>((places + columns - 1) / columns) * row_height + mean_height) {}

  double screen(int pixels) const { return static_cast<double>(pixels) / height; }

  // The origin and size of place i.
  std::string place(std::size_t i) const {
    const double panel_width = 1.0 / static_cast<double>(columns);
    const std::size_t row = i / columns;
    return fmt::format("set origin {}, {}\nset size {}, {}\n", panel_width * static_cast<double>(i % columns),
                       screen(height - title_height - static_cast<int>(row + 1) * row_height), panel_width,
                       screen(row_height));
  }
};

// The panel of place i: the tails of one decoder, titled in its colour.
std::string tail_panel(const effort_grid& grid, std::size_t i, const std::string& decoder,
                       const std::vector<std::string>& plots) {
  std::string script = grid.place(i);
  script += fmt::format("set title {} tc rgb '{}' font ',11'\n", title(decoder), style_of(decoder).colour);
  script += "set xlabel 'n, computations per frame'\n";
  script += i % grid.columns == 0 ? "set ylabel 'P(C >= n)'\n" : "unset ylabel\n";
  return script + "plot " + fmt::format("{}", fmt::join(plots, ", \\\n     ")) + "\n";
}

// The key of every panel, in place i: a point's colour and its rho, and what the lines are.
std::string effort_key(const effort_grid& grid, std::size_t i, const campaign_summary& summary,
                       const std::string& channel) {
  const std::size_t points = summary.points.size();
  std::vector<std::string> keys;
  for (std::size_t p = 0; p < points; ++p)
    keys.push_back(fmt::format("NaN with linespoints lc rgb '{}' pt 7 ps 0.5 lw 1.5 title {}", ebn0_colour(p, points),
                               title(fmt::format("{:.2f} dB, rho = {:.2f}", summary.points[p].ebn0_db,
                                                 summary.points[p].theory.pareto_exponent))));
  keys.push_back("NaN with lines lc rgb '#333333' lw 1.5 title 'measured tail'");
  keys.push_back(
      key_entry("lines lc rgb '#333333' lw 1 dt 2", fmt::format("Pareto law, slope -rho ({} receiver)", channel)));
  std::string script = grid.place(i);
  script += "unset title\nunset xlabel\nunset ylabel\nunset border\nunset tics\nunset grid\n";
  script += "set key center center Left reverse title 'E_b/N_0 and the Pareto exponent rho'\n";
  return script + "plot " + fmt::format("{}", fmt::join(keys, ", \\\n     ")) + "\n";
}

// The mean computations per information bit of each decoder with a panel, with its interval: the
// data blocks, what draws them, and the extent of the data.
struct mean_curves {
  std::string data;
  std::vector<std::string> plots;
  double first_db = std::numeric_limits<double>::max();
  double last_db = std::numeric_limits<double>::lowest();
  double fewest = std::numeric_limits<double>::max();
  double most = 0.0;
};

mean_curves means_of(const plotted_campaign& campaign, const campaign_summary& summary,
                     std::span<const effort_panels::panel> panels) {
  mean_curves means;
  for (const effort_panels::panel& shown : panels) {
    const std::size_t d = shown.decoder;
    std::string rows;
    for (const point_summary& point : summary.points) {
      const decoder_summary& s = point.decoders[d];
      if (s.tally.frames == 0) continue;
      const effort_figures& c = s.computations;
      rows += fmt::format("{} {} {} {}\n", point.ebn0_db, c.per_info_bit, c.per_info_bit_interval.lower,
                          c.per_info_bit_interval.upper);
      means.first_db = std::min(means.first_db, point.ebn0_db);
      means.last_db = std::max(means.last_db, point.ebn0_db);
      means.fewest = std::min(means.fewest, std::max(c.per_info_bit_interval.lower, c.per_info_bit / 2));
      means.most = std::max(means.most, c.per_info_bit_interval.upper);
    }
    means.data += fmt::format("$mean{} << EOD\n{}EOD\n", d, rows);
    const decoder_style& style = style_of(campaign.decoders[d]);
    means.plots.push_back(fmt::format("$mean{} using 1:2:3:4 with yerrorlines {} title {}", d, style.line(),
                                      title(campaign.decoders[d])));
  }
  return means;
}

// The mean effort against Eb/N0 across the foot of the plot, with the computational cutoff marked.
std::string mean_panel(const effort_grid& grid, const mean_curves& means, std::optional<double> cutoff) {
  std::string script = means.data + fmt::format("set origin 0, 0\nset size 1, {}\n", grid.screen(grid.mean_height));
  script += "set border\nset tics\nset grid\nunset logscale\nset logscale y\nset format x '%g'\nset format y '%g'\n";
  script += "set key outside right top Left reverse title ''\nset xlabel 'E_b/N_0 (dB)'\n";
  script += "set ylabel 'mean computations per information bit (95% intervals)'\n";
  script += "set title 'mean effort' tc default font ',11'\n";
  double left = means.first_db - 0.25;
  double right = means.last_db + 0.25;
  if (cutoff) {
    left = std::min(left, *cutoff - 0.25);
    right = std::max(right, *cutoff + 0.25);
    script += fmt::format("set arrow from {0}, graph 0 to {0}, graph 1 nohead lc rgb 'black' lw 2 dt 2\n", *cutoff);
    script += fmt::format("set label {} at {}, graph 0.95 left offset 0.5, 0\n",
                          title(fmt::format("cutoff R0 = R at {:.2f} dB", *cutoff)), *cutoff);
  }
  script += fmt::format("set xrange [{}:{}]\nset yrange [{}:{}]\n", left, right, means.fewest / 1.5, means.most * 1.5);
  return script + "plot " + fmt::format("{}", fmt::join(means.plots, ", \\\n     ")) + "\n";
}

// One panel per searching decoder, side by side in rows of up to three with the shared key of
// Eb/N0 in the next place: the tail of computations per frame at each point in the point's colour,
// with the Pareto law of the point's rho. All panels share their axes. Below: mean computations
// per information bit against Eb/N0, with the computational cutoff marked.
std::string effort_plot(const campaign_settings& settings, const campaign_description& description,
                        const campaign_summary& summary, const plot_files& files) {
  const plotted_campaign campaign = plotted(settings);
  const effort_panels tails = tail_panels(campaign, summary);
  const effort_grid grid(tails.panels.size() + 1);
  std::string script = tails.data + terminal(files.format, grid.width, grid.height) +
                       fmt::format("set output {}\n", quoted(*files.effort));
  script += fmt::format("set multiplot title {} font ',12'\n", title(campaign_title(campaign)));
  script += "set logscale xy\nset format x '10^{%L}'\nset format y '10^{%L}'\nset grid\nunset key\n";
  script += fmt::format("set xrange [{}:{}]\nset yrange [{}:1.5]\n", static_cast<double>(tails.least) / 1.5,
                        static_cast<double>(tails.most) * 1.5, std::pow(10.0, std::floor(std::log10(tails.lowest))));
  for (std::size_t i = 0; i < tails.panels.size(); ++i)
    script += tail_panel(grid, i, campaign.decoders[tails.panels[i].decoder], tails.panels[i].plots);
  script += effort_key(grid, tails.panels.size(), summary, receiver_label(campaign.receiver));
  script += mean_panel(grid, means_of(campaign, summary, tails.panels), description.cutoff_ebn0_db);
  return script + "unset multiplot\n";
}

// The BER each soft-output decoder's LLRs predict (the mean of 1 / (1 + e^|L|), dashed) beside the
// BER it measured (solid) against Eb/N0: a calibrated decoder's two curves coincide.
std::string calibration_plot(const campaign_settings& settings, const campaign_summary& summary,
                             const plot_files& files) {
  const plotted_campaign campaign = plotted(settings);
  std::string script = terminal(files.format, 900, 600) + fmt::format("set output {}\n", quoted(*files.calibration));
  script += fmt::format("set title {} font ',11'\n", title(campaign_title(campaign)));
  std::vector<std::string> plots;
  double lowest = 1.0;
  for (std::size_t d = 0; d < settings.decoders.size(); ++d) {
    std::string rows;
    for (const point_summary& point : summary.points) {
      const decoder_summary& s = point.decoders[d];
      if (!s.predicted_ber || s.tally.frames == 0) continue;
      rows += fmt::format("{} {} {}\n", point.ebn0_db, s.ber > 0.0 ? fmt::format("{}", s.ber) : "NaN", *s.predicted_ber);
      if (s.ber > 0.0) lowest = std::min(lowest, s.ber);
      if (*s.predicted_ber > 0.0) lowest = std::min(lowest, *s.predicted_ber);
    }
    if (rows.empty()) continue;
    const std::string name = fmt::format("calibration{}", d);
    script += fmt::format("${} << EOD\n{}EOD\n", name, rows);
    const decoder_style& style = style_of(settings.decoders[d]->name);
    plots.push_back(fmt::format("${} using 1:2 with linespoints {} title {}", name, style.line(),
                                title(fmt::format("{}: measured BER", settings.decoders[d]->name))));
    plots.push_back(fmt::format("${} using 1:3 with linespoints {} dt 2 title {}", name, style.line(),
                                title(settings.decoders[d]->name, ": mean of 1/(1 + e^{|L|})")));
  }
  script += "set logscale y\nset format y '10^{%L}'\nset grid\nset key outside right top Left reverse\n";
  script += fmt::format("set xlabel 'E_b/N_0 (dB)'\nset ylabel 'bit error rate'\nset yrange [{}:1]\n",
                        std::pow(10.0, std::floor(std::log10(std::clamp(lowest / 2, 1e-12, 0.5)))));
  return script + "plot " + fmt::format("{}", fmt::join(plots, ", \\\n     ")) + "\n";
}

}  // namespace

std::string calibration_plot_path(const std::string& prefix, std::string_view format) {
  return fmt::format("{}-calibration.{}", prefix, format);
}

std::optional<std::string> calibration_plot_omitted(const campaign_summary& summary) {
  for (const point_summary& point : summary.points)
    for (const decoder_summary& s : point.decoders)
      if (s.predicted_ber && s.tally.frames > 0) return std::nullopt;
  return "no decoder of this campaign gave LLRs for a frame";
}

std::string errors_plot_path(const std::string& prefix, std::string_view format) {
  return fmt::format("{}-errors.{}", prefix, format);
}
std::string effort_plot_path(const std::string& prefix, std::string_view format) {
  return fmt::format("{}-effort.{}", prefix, format);
}

std::optional<std::string> find_gnuplot() {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  for (std::string_view rest = path;;) {
    const std::size_t colon = rest.find(':');
    const std::string dir(rest.substr(0, colon));
    const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/gnuplot";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

std::optional<std::string> unsafe_plot_prefix(const std::string& prefix) {
  for (const char c : prefix)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      return fmt::format("the prefix holds the control character 0x{:02x}, which a file name given to gnuplot cannot",
                         static_cast<unsigned char>(c));
  return std::nullopt;
}

std::optional<std::string> effort_plot_omitted(const campaign_settings& settings, const campaign_summary& summary) {
  const plotted_campaign campaign = plotted(settings);
  if (std::none_of(campaign.decoders.begin(), campaign.decoders.end(), searches))
    return "no decoder in this campaign searches (the Viterbi decoders' effort is fixed)";
  for (const point_summary& point : summary.points)
    for (const decoder_summary& s : point.decoders)
      if (searches(s.name) && s.tally.frames > 0) return std::nullopt;
  return "no frame was simulated";
}

std::string plot_script(const campaign_settings& settings, const campaign_description& description,
                        const campaign_summary& summary, const plot_files& files,
                        std::span<const compared_curve> compared) {
  std::string script = "set encoding utf8\n";
  script += errors_plot(settings, description, summary, compared, files);
  if (files.effort) {
    script += "unset output\nreset\n";
    script += effort_plot(settings, description, summary, files);
  }
  if (files.calibration) {
    script += "unset output\nreset\n";
    script += calibration_plot(settings, summary, files);
  }
  script += "unset output\n";
  return script;
}

std::string run_gnuplot(const std::string& gnuplot, const std::string& script) {
  std::string command;
  for (const char c : gnuplot) {
    if (c == '\'')
      command += "'\\''";
    else
      command += c;
  }
  std::FILE* pipe = ::popen(("'" + command + "'").c_str(), "w");
  if (pipe == nullptr) return "cannot start " + gnuplot;
  const bool written = std::fwrite(script.data(), 1, script.size(), pipe) == script.size();
  const int status = ::pclose(pipe);
  if (!written) return gnuplot + " stopped reading its script";
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return gnuplot + " failed (exit status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")";
  return {};
}

}  // namespace convsim
