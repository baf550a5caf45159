#include "sim/plot.h"

#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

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

// The mark of a point --max-time ended: a large open diamond around it.
constexpr const char* cut_short_mark = "pt 12 ps 2.2 lc rgb 'black'";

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

// BER solid with dots, FER dashed with squares, in `colour`; triangles for the bounds.
std::vector<std::string> rate_plots(const std::string& name, const std::string& label, const std::string& colour,
                                    int point_type) {
  return {fmt::format("${} using 1:2:3:4 with yerrorlines lc {} pt {} title {}", name, colour, point_type,
                      title(label + " BER")),
          fmt::format("${} using 1:5:6:7 with yerrorlines lc {} pt {} dt 2 title {}", name, colour, point_type + 1,
                      title(label + " FER")),
          fmt::format("${} using 1:8 with points lc {} pt 11 notitle", name, colour),
          fmt::format("${} using 1:9 with points lc {} pt 11 notitle", name, colour),
          fmt::format("${} using 1:10 with points {} notitle", name, cut_short_mark),
          fmt::format("${} using 1:11 with points {} notitle", name, cut_short_mark)};
}

std::string errors_plot(const campaign_settings& settings, const campaign_description& description,
                        const campaign_summary& summary, std::span<const compared_curve> compared,
                        const std::string& file) {
  std::string script = fmt::format("set output {}\n", quoted(file));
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
  std::vector<std::string> plots;
  bool errorless = false;
  bool any_cut_short = false;
  // With curves of other campaigns beside them, this campaign's decoders are named with their code.
  const std::string code_label =
      compared.empty() ? ""
                       : fmt::format(" on {} (K = {})", settings.decoding.code.description(), settings.decoding.code.constraint_length());
  for (std::size_t d = 0; d < settings.decoders.size(); ++d) {
    std::vector<rate_row> rows;
    for (const point_summary& point : summary.points) {
      const decoder_summary& s = point.decoders[d];
      const bool cut_short = point.timed_out && point.complete;
      any_cut_short = any_cut_short || cut_short;
      rows.push_back({point.ebn0_db, s.ber, s.ber_interval, s.fer, s.fer_interval, cut_short});
    }
    const std::string name = fmt::format("decoder{}", d);
    script += rate_block(name, rows, lowest, errorless);
    for (std::string& plot : rate_plots(name, std::string(settings.decoders[d]->name) + code_label, std::to_string(d + 1), 7))
      plots.push_back(std::move(plot));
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
    for (std::string& plot : rate_plots(name, compared[c].label, std::to_string(settings.decoders.size() + c + 1), 9))
      plots.push_back(std::move(plot));
  }
  if (description.spectrum && !summary.points.empty()) {
    script += "$bound << EOD\n";
    const int steps = static_cast<int>(std::lround((last_db - first_db) / bound_step_db));
    for (int i = 0; i <= steps; ++i) {
      const double ebn0 = first_db + i * bound_step_db;
      const union_bounds bounds = *union_bounds_at(settings, description, ebn0);
      script += fmt::format("{} {} {}\n", ebn0, bounds.ber, bounds.fer);
    }
    script += "EOD\n";
    plots.push_back(
        fmt::format("$bound using 1:2 with lines lc rgb 'black' lw 2 title {}", title("union bound BER" + code_label)));
    plots.push_back(fmt::format("$bound using 1:3 with lines lc rgb 'black' lw 2 dt 2 title {}",
                                title("union bound FER" + code_label)));
  }
  // Key entries without a curve: what the bars are, and the mark of a time-capped point.
  plots.push_back(
      fmt::format("NaN with lines lc rgb 'white' title {}",
                  title(fmt::format("bars: 95%, BER {}, FER {}", clustered_interval_name, wilson_interval_name))));
  if (any_cut_short)
    plots.push_back(fmt::format("NaN with points {} title {}", cut_short_mark,
                                title("--max-time ended it short of its stop rule")));
  script += "set logscale y\nset format y '10^{%L}'\nset grid\nset key outside right\n";
  script += fmt::format(
      "set xlabel 'E_b/N_0 (dB)'\nset ylabel {}\n",
      title(fmt::format("error rate (95% intervals: BER {}, FER {})", clustered_interval_name, wilson_interval_name)));
  if (errorless)
    script += "set label 'triangles: no error seen, the upper end of the 95% interval' at graph 0.02, 0.04\n";
  // Below the lowest value drawn, and never an empty range.
  script += fmt::format("set xrange [{}:{}]\nset yrange [{}:1]\n", first_db - 0.25, last_db + 0.25,
                        std::pow(10.0, std::floor(std::log10(std::clamp(lowest / 2, 1e-12, 0.5)))));
  script += "plot " + fmt::format("{}", fmt::join(plots, ", \\\n     ")) + "\n";
  return script;
}

// Above: the tail of computations per frame, one colour per point and one symbol per decoder, with
// the Pareto law of the point's rho in its colour. Below: mean computations per information bit
// against Eb/N0, with the computational cutoff marked.
std::string effort_plot(const campaign_settings& settings, const campaign_description& description,
                        const campaign_summary& summary, const std::string& file) {
  std::string script =
      fmt::format("set terminal pngcairo size 1100,1200 enhanced font ',10'\nset output {}\n", quoted(file));
  const std::string channel = receiver_label(settings.decoding.channel);
  std::vector<std::string> tails;
  double lowest = 1.0;
  std::uint64_t most = 1;
  std::uint64_t least = std::numeric_limits<std::uint64_t>::max();
  for (std::size_t p = 0; p < summary.points.size(); ++p) {
    const point_summary& point = summary.points[p];
    std::uint64_t anchor = 0;
    std::uint64_t far = 0;
    for (std::size_t d = 0; d < point.decoders.size(); ++d) {
      const decoder_summary& s = point.decoders[d];
      const std::vector<tail_point>& tail = s.computations.tail;
      if (!s.searches || tail.empty()) continue;
      script += fmt::format("$tail{}_{} << EOD\n", p, d);
      for (const tail_point& t : tail) script += fmt::format("{} {}\n", t.nodes, t.probability);
      script += "EOD\n";
      lowest = std::min(lowest, tail.back().probability);
      most = std::max(most, tail.back().nodes);
      least = std::min(least, tail.front().nodes);
      if (anchor == 0 || tail.front().nodes < anchor) anchor = tail.front().nodes;
      far = std::max(far, tail.back().nodes);
      tails.push_back(fmt::format("$tail{}_{} using 1:2 with linespoints lc {} pt {} title {}", p, d, p + 1, 2 * d + 3,
                                  title(fmt::format("{} {:.2f} dB", s.name, point.ebn0_db))));
    }
    if (anchor == 0 || far <= anchor) continue;
    // The Pareto law through the point where the tail leaves 1: P = (n / anchor)^-rho.
    const double rho = point.theory.pareto_exponent;
    script += fmt::format("$pareto{} << EOD\n{} 1\n{} {}\nEOD\n", p, anchor, far,
                          std::pow(static_cast<double>(far) / static_cast<double>(anchor), -rho));
    tails.push_back(fmt::format("$pareto{} using 1:2 with lines lc {} dt 2 title {}", p, p + 1,
                                title(fmt::format("rho = {:.2f} ({}) at {:.2f} dB", rho, channel, point.ebn0_db))));
  }
  if (tails.empty()) {
    script += summary.points.empty() ? "set label 'no point was simulated' at graph 0.5, 0.5 center\n"
                                     : "set label 'no sequential decoder in this campaign: the Viterbi effort is "
                                       "fixed' at graph 0.5, 0.5 center\n";
    script += "set xrange [1:10]\nset yrange [0.1:1]\nplot NaN notitle\n";
    return script;
  }

  // Mean computations per information bit of each search decoder, with its interval.
  std::vector<std::string> means;
  double first_db = std::numeric_limits<double>::max();
  double last_db = std::numeric_limits<double>::lowest();
  double fewest = std::numeric_limits<double>::max();
  double most_per_bit = 0.0;
  for (std::size_t d = 0; d < settings.decoders.size(); ++d) {
    std::string rows;
    for (const point_summary& point : summary.points) {
      const decoder_summary& s = point.decoders[d];
      if (!s.searches || s.tally.frames == 0) continue;
      const effort_figures& c = s.computations;
      rows += fmt::format("{} {} {} {}\n", point.ebn0_db, c.per_info_bit, c.per_info_bit_interval.lower,
                          c.per_info_bit_interval.upper);
      first_db = std::min(first_db, point.ebn0_db);
      last_db = std::max(last_db, point.ebn0_db);
      fewest = std::min(fewest, std::max(c.per_info_bit_interval.lower, c.per_info_bit / 2));
      most_per_bit = std::max(most_per_bit, c.per_info_bit_interval.upper);
    }
    if (rows.empty()) continue;
    script += fmt::format("$mean{} << EOD\n{}EOD\n", d, rows);
    means.push_back(fmt::format("$mean{} using 1:2:3:4 with yerrorlines lc {} pt {} title {}", d, d + 1, 2 * d + 3,
                                title(std::string(settings.decoders[d]->name))));
  }

  script += "set multiplot layout 2,1\n";
  script += "set logscale xy\nset format y '10^{%L}'\nset grid\nset key outside right\n";
  script += fmt::format("set xlabel 'n, computations per frame'\nset ylabel 'P(C >= n)'\nset title {}\n",
                        title(fmt::format("tail of the effort, {} channel", channel)));
  script += fmt::format("set xrange [{}:{}]\nset yrange [{}:1.5]\n", static_cast<double>(least) / 1.5,
                        static_cast<double>(most) * 1.5, std::pow(10.0, std::floor(std::log10(lowest))));
  script += "plot " + fmt::format("{}", fmt::join(tails, ", \\\n     ")) + "\n";

  script += "unset logscale\nset logscale y\nset format y '%g'\nset xlabel 'E_b/N_0 (dB)'\n";
  script += "set ylabel 'mean computations per information bit (95% intervals)'\n";
  script += fmt::format("set title {}\n", title(fmt::format("mean effort, {} channel", channel)));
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

std::string errors_plot_path(const std::string& prefix) { return prefix + "-errors.png"; }
std::string effort_plot_path(const std::string& prefix) { return prefix + "-effort.png"; }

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

std::string plot_script(const campaign_settings& settings, const campaign_description& description,
                        const campaign_summary& summary, const plot_files& files,
                        std::span<const compared_curve> compared) {
  std::string script = "set terminal pngcairo size 1000,640 enhanced font ',10'\nset encoding utf8\n";
  script += errors_plot(settings, description, summary, compared, files.errors);
  script += "reset\n";
  script += effort_plot(settings, description, summary, files.effort);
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
