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
std::string title(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) continue;
    if (c == '"' || c == '\\' || c == '`') out += '\\';
    if (c == '_' || c == '^' || c == '@' || c == '&' || c == '{' || c == '}') out += "\\\\";
    out += c;
  }
  return out + "\"";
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
};

plotted_campaign plotted(const campaign_settings& settings) {
  std::vector<std::string> names;
  for (const decoder_entry* entry : settings.decoders) names.emplace_back(entry->name);
  return {settings.decoding.code, settings.decoding.info_bits, std::move(names), settings.decoding.channel,
          settings.shape().rate()};
}

// "larsen-k7 (171,133)" for a named code, its generators (or tap rows) alone otherwise.
std::string code_name(const convolutional_code& code) {
  const named_code* entry = named_code_of(code);
  return entry != nullptr ? fmt::format("{} ({})", entry->name, code.octal()) : code.description();
}

// "larsen-k7" or the generators, for key entries, where the title has given the rest.
std::string short_code_name(const convolutional_code& code) {
  const named_code* entry = named_code_of(code);
  return entry != nullptr ? std::string(entry->name) : code.description();
}

// The plots' title: the code, the frame length and what the decoders see of the channel.
std::string campaign_title(const plotted_campaign& campaign) {
  return fmt::format("{}, K = {}, rate 1/{}: {} information bits per frame, {} receiver", code_name(campaign.code),
                     campaign.code.constraint_length(), campaign.code.n(), campaign.info_bits,
                     receiver_label(campaign.receiver));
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

std::string errors_plot(const campaign_settings& settings, const campaign_description& description,
                        const campaign_summary& summary, std::span<const compared_curve> compared,
                        const plot_files& files) {
  const plotted_campaign campaign = plotted(settings);
  std::string script = terminal(files.format, 1100, 680) + fmt::format("set output {}\n", quoted(files.errors));
  // Centred on the page rather than over the plot, which the key narrows: a long title stays whole.
  script += fmt::format("set tmargin 3\nset label 1 {} at screen 0.5, screen 0.965 center font ',11'\n",
                        title(campaign_title(campaign)));
  if (summary.points.empty()) {
    script += "set label 'no point was simulated' at graph 0.5, 0.5 center\n";
    return script + "set xrange [0:1]\nset yrange [0.1:1]\nplot NaN notitle\n";
  }
  double lowest = 1.0;
  double first_db = std::numeric_limits<double>::max();
  double last_db = std::numeric_limits<double>::lowest();
  for (const point_summary& point : summary.points) {
    first_db = std::min(first_db, point.ebn0_db);
    last_db = std::max(last_db, point.ebn0_db);
  }
  // Filled markers first, then the other campaigns', then the hollow ones over them; the key
  // entries after them all.
  std::vector<std::string> filled;
  std::vector<std::string> hollow;
  std::vector<std::string> keys;
  bool errorless = false;
  bool any_cut_short = false;
  // With curves of other campaigns beside them, this campaign's decoders are named with their code.
  const std::string code_label =
      compared.empty() ? ""
                       : fmt::format(" on {} (K = {})", short_code_name(campaign.code), campaign.code.constraint_length());
  for (std::size_t d = 0; d < campaign.decoders.size(); ++d) {
    std::vector<rate_row> rows;
    for (const point_summary& point : summary.points) {
      const decoder_summary& s = point.decoders[d];
      const bool cut_short = point.timed_out && point.complete;
      any_cut_short = any_cut_short || cut_short;
      rows.push_back({point.ebn0_db, s.ber, s.ber_interval, s.fer, s.fer_interval, cut_short});
    }
    const std::string name = fmt::format("decoder{}", d);
    script += rate_block(name, rows, lowest, errorless);
    const decoder_style& style = style_of(campaign.decoders[d]);
    for (std::string& plot : rate_plots(name, style)) (style.hollow ? hollow : filled).push_back(std::move(plot));
    keys.push_back(key_entry("linespoints " + style.line(), campaign.decoders[d] + code_label));
  }
  for (std::size_t c = 0; c < compared.size(); ++c) {
    std::vector<rate_row> rows;
    for (const compared_curve::point& p : compared[c].points) {
      rows.push_back({p.ebn0_db, p.ber, p.ber_interval, p.fer, p.fer_interval});
      first_db = std::min(first_db, p.ebn0_db);
      last_db = std::max(last_db, p.ebn0_db);
    }
    const std::string name = fmt::format("compared{}", c);
    script += rate_block(name, rows, lowest, errorless);
    const decoder_style& style = compared_styles[c % compared_styles.size()];
    for (std::string& plot : rate_plots(name, style)) filled.push_back(std::move(plot));
    keys.push_back(key_entry("linespoints " + style.line(), compared[c].label));
  }
  std::vector<std::string> plots = std::move(filled);
  plots.insert(plots.end(), hollow.begin(), hollow.end());
  keys.push_back(key_entry("lines lc rgb '#333333' lw 1", "BER"));
  keys.push_back(key_entry("lines lc rgb '#333333' lw 1 dt 2", "FER"));
  if (description.spectrum) {
    script += "$bound << EOD\n";
    const int steps = static_cast<int>(std::lround((last_db - first_db) / bound_step_db));
    for (int i = 0; i <= steps; ++i) {
      const double ebn0 = first_db + i * bound_step_db;
      const union_bounds bounds = *union_bounds_at(settings, description, ebn0);
      script += fmt::format("{} {} {}\n", ebn0, bounds.ber, bounds.fer);
    }
    script += "EOD\n";
    plots.push_back("$bound using 1:2 with lines lc rgb 'black' lw 2 notitle");
    plots.push_back("$bound using 1:3 with lines lc rgb 'black' lw 2 dt 2 notitle");
    keys.push_back(key_entry("lines lc rgb 'black' lw 2", "union bound of ML decoding" + code_label));
  }
  double left = first_db - 0.25;
  // Against Eb/N0 only when Eb/N0 sets the channel: a given crossover does not follow it.
  if (!campaign.receiver.crossover) {
    plots.push_back("0.5 * erfc(sqrt(10**(x / 10))) with lines lc rgb '#9A9A9A' lw 2 notitle");
    keys.push_back("NaN with lines lc rgb '#9A9A9A' lw 2 title 'uncoded BPSK, BER'");
    const double limit = shannon_limit_db(campaign.rate);
    left = std::min(left, limit - 0.25);
    script += fmt::format("set arrow from {0}, graph 0 to {0}, graph 1 nohead lc rgb 'black' lw 1.5 dt 4\n", limit);
    script += fmt::format("set label {} at {}, graph 0.03 left rotate by 90 offset 1.6, 0\n",
                          title(fmt::format("C = R = {:.3f} at {:.2f} dB", campaign.rate, limit)), limit);
    keys.push_back(key_entry("lines lc rgb 'black' lw 1.5 dt 4", "Shannon limit, binary-input AWGN"));
  }
  if (errorless)
    keys.push_back(fmt::format("NaN with points lc rgb '#333333' pt {} ps 1.5 title {}", upper_end_mark,
                               title("no error seen: the 95% interval's upper end")));
  if (any_cut_short)
    keys.push_back(fmt::format("NaN with points {} title {}", cut_short_mark,
                               title("--max-time ended it short of its stop rule")));
  plots.insert(plots.end(), keys.begin(), keys.end());
  script += "set logscale y\nset format y '10^{%L}'\nset grid\nset key outside right top Left reverse\n";
  script += "set samples 400\nset bars small\n";
  script += fmt::format(
      "set xlabel 'E_b/N_0 (dB)'\nset ylabel {}\n",
      title(fmt::format("error rate (95% intervals: BER {}, FER {})", clustered_interval_name, wilson_interval_name)));
  // Below the lowest value drawn, and never an empty range.
  script += fmt::format("set xrange [{}:{}]\nset yrange [{}:1]\n", left, last_db + 0.25,
                        std::pow(10.0, std::floor(std::log10(std::clamp(lowest / 2, 1e-12, 0.5)))));
  script += "plot " + fmt::format("{}", fmt::join(plots, ", \\\n     ")) + "\n";
  return script;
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

// One panel per searching decoder, side by side in rows of up to three with the shared key of
// Eb/N0 in the next place: the tail of computations per frame at each point in the point's colour,
// with the Pareto law of the point's rho. All panels share their axes. Below: mean computations
// per information bit against Eb/N0, with the computational cutoff marked.
std::string effort_plot(const campaign_settings& settings, const campaign_description& description,
                        const campaign_summary& summary, const plot_files& files) {
  const plotted_campaign campaign = plotted(settings);
  const std::string channel = receiver_label(campaign.receiver);
  const std::size_t points = summary.points.size();
  std::string script;
  struct panel {
    std::size_t decoder;
    std::vector<std::string> plots;
  };
  std::vector<panel> panels;
  double lowest = 1.0;
  std::uint64_t most = 1;
  std::uint64_t least = std::numeric_limits<std::uint64_t>::max();
  for (std::size_t d = 0; d < campaign.decoders.size(); ++d) {
    if (!searches(campaign.decoders[d])) continue;
    panel current{d, {}};
    for (std::size_t p = 0; p < points; ++p) {
      const point_summary& point = summary.points[p];
      const std::vector<tail_point>& tail = point.decoders[d].computations.tail;
      if (tail.empty()) continue;
      script += fmt::format("$tail{}_{} << EOD\n", d, p);
      for (const tail_point& t : tail) script += fmt::format("{} {}\n", t.nodes, t.probability);
      script += "EOD\n";
      lowest = std::min(lowest, tail.back().probability);
      most = std::max(most, tail.back().nodes);
      least = std::min(least, tail.front().nodes);
      const std::string colour = ebn0_colour(p, points);
      current.plots.push_back(
          fmt::format("$tail{}_{} using 1:2 with linespoints lc rgb '{}' pt 7 ps 0.5 lw 1.5 notitle", d, p, colour));
      // The Pareto law through the point where the tail leaves 1: P = (n / anchor)^-rho.
      const std::uint64_t anchor = tail.front().nodes;
      const std::uint64_t far = tail.back().nodes;
      if (far <= anchor) continue;
      script += fmt::format("$pareto{}_{} << EOD\n{} 1\n{} {}\nEOD\n", d, p, anchor, far,
                            std::pow(static_cast<double>(far) / static_cast<double>(anchor),
                                     -point.theory.pareto_exponent));
      current.plots.push_back(
          fmt::format("$pareto{}_{} using 1:2 with lines lc rgb '{}' lw 1 dt 2 notitle", d, p, colour));
    }
    if (!current.plots.empty()) panels.push_back(std::move(current));
  }

  // The grid: the panels, then the key, in rows of up to three; the mean effort below it.
  const std::size_t places = panels.size() + 1;
  const std::size_t columns = std::min<std::size_t>(places, 3);
  const std::size_t rows = (places + columns - 1) / columns;
  constexpr int width = 1100;
  constexpr int title_height = 40;
  constexpr int row_height = 330;
  constexpr int mean_height = 420;
  const int height = title_height + static_cast<int>(rows) * row_height + mean_height;
  const auto screen = [height](int pixels) { return static_cast<double>(pixels) / height; };
  script += terminal(files.format, width, height) + fmt::format("set output {}\n", quoted(*files.effort));
  script += fmt::format("set multiplot title {} font ',12'\n", title(campaign_title(campaign)));
  script += "set logscale xy\nset format x '10^{%L}'\nset format y '10^{%L}'\nset grid\nunset key\n";
  script += fmt::format("set xrange [{}:{}]\nset yrange [{}:1.5]\n", static_cast<double>(least) / 1.5,
                        static_cast<double>(most) * 1.5, std::pow(10.0, std::floor(std::log10(lowest))));
  const double panel_width = 1.0 / static_cast<double>(columns);
  const auto place = [&](std::size_t i) {
    const std::size_t row = i / columns;
    return fmt::format("set origin {}, {}\nset size {}, {}\n", panel_width * static_cast<double>(i % columns),
                       screen(height - title_height - static_cast<int>(row + 1) * row_height), panel_width,
                       screen(row_height));
  };
  for (std::size_t i = 0; i < panels.size(); ++i) {
    const std::string& name = campaign.decoders[panels[i].decoder];
    script += place(i);
    script += fmt::format("set title {} tc rgb '{}' font ',11'\n", title(name), style_of(name).colour);
    script += "set xlabel 'n, computations per frame'\n";
    script += i % columns == 0 ? "set ylabel 'P(C >= n)'\n" : "unset ylabel\n";
    script += "plot " + fmt::format("{}", fmt::join(panels[i].plots, ", \\\n     ")) + "\n";
  }
  // The key of every panel: a point's colour and its rho, and what the lines are.
  std::vector<std::string> keys;
  for (std::size_t p = 0; p < points; ++p)
    keys.push_back(fmt::format("NaN with linespoints lc rgb '{}' pt 7 ps 0.5 lw 1.5 title {}", ebn0_colour(p, points),
                               title(fmt::format("{:.2f} dB, rho = {:.2f}", summary.points[p].ebn0_db,
                                                 summary.points[p].theory.pareto_exponent))));
  keys.push_back("NaN with lines lc rgb '#333333' lw 1.5 title 'measured tail'");
  keys.push_back(
      key_entry("lines lc rgb '#333333' lw 1 dt 2", fmt::format("Pareto law, slope -rho ({} receiver)", channel)));
  script += place(panels.size());
  script += "unset title\nunset xlabel\nunset ylabel\nunset border\nunset tics\nunset grid\n";
  script += "set key center center Left reverse title 'E_b/N_0 and the Pareto exponent rho'\n";
  script += "plot " + fmt::format("{}", fmt::join(keys, ", \\\n     ")) + "\n";

  // Mean computations per information bit of each searching decoder, with its interval.
  std::vector<std::string> means;
  double first_db = std::numeric_limits<double>::max();
  double last_db = std::numeric_limits<double>::lowest();
  double fewest = std::numeric_limits<double>::max();
  double most_per_bit = 0.0;
  for (const panel& shown : panels) {
    const std::size_t d = shown.decoder;
    std::string rows_text;
    for (const point_summary& point : summary.points) {
      const decoder_summary& s = point.decoders[d];
      if (s.tally.frames == 0) continue;
      const effort_figures& c = s.computations;
      rows_text += fmt::format("{} {} {} {}\n", point.ebn0_db, c.per_info_bit, c.per_info_bit_interval.lower,
                               c.per_info_bit_interval.upper);
      first_db = std::min(first_db, point.ebn0_db);
      last_db = std::max(last_db, point.ebn0_db);
      fewest = std::min(fewest, std::max(c.per_info_bit_interval.lower, c.per_info_bit / 2));
      most_per_bit = std::max(most_per_bit, c.per_info_bit_interval.upper);
    }
    script += fmt::format("$mean{} << EOD\n{}EOD\n", d, rows_text);
    const decoder_style& style = style_of(campaign.decoders[d]);
    means.push_back(fmt::format("$mean{} using 1:2:3:4 with yerrorlines {} title {}", d, style.line(),
                                title(campaign.decoders[d])));
  }
  script += fmt::format("set origin 0, 0\nset size 1, {}\n", screen(mean_height));
  script += "set border\nset tics\nset grid\nunset logscale\nset logscale y\nset format x '%g'\nset format y '%g'\n";
  script += "set key outside right top Left reverse title ''\nset xlabel 'E_b/N_0 (dB)'\n";
  script += "set ylabel 'mean computations per information bit (95% intervals)'\n";
  script += "set title 'mean effort' tc default font ',11'\n";
  double left = first_db - 0.25;
  double right = last_db + 0.25;
  if (description.cutoff_ebn0_db) {
    const double cutoff = *description.cutoff_ebn0_db;
    left = std::min(left, cutoff - 0.25);
    right = std::max(right, cutoff + 0.25);
    script += fmt::format("set arrow from {0}, graph 0 to {0}, graph 1 nohead lc rgb 'black' lw 2 dt 2\n", cutoff);
    script += fmt::format("set label {} at {}, graph 0.95 left offset 0.5, 0\n",
                          title(fmt::format("cutoff R0 = R at {:.2f} dB", cutoff)), cutoff);
  }
  script += fmt::format("set xrange [{}:{}]\nset yrange [{}:{}]\n", left, right, fewest / 1.5, most_per_bit * 1.5);
  script += "plot " + fmt::format("{}", fmt::join(means, ", \\\n     ")) + "\n";
  script += "unset multiplot\n";
  return script;
}

}  // namespace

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
