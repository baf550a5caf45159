// Plots of a campaign through gnuplot, found on the PATH at run time, as PNG, SVG or PDF:
// PREFIX-errors (BER and FER against Eb/N0 with their 95% intervals, points --max-time ended short
// of their stop rule marked, the union bounds, uncoded BPSK and the Shannon limit of the code's
// rate) and PREFIX-effort (one panel per searching decoder with its empirical tail P(C >= n) of
// the computations per frame on log-log axes, coloured by Eb/N0 with a line of slope -rho per
// point, and the mean computations per information bit against Eb/N0). Both carry a title naming
// the code, the frame length and the receiver. A decoder is drawn in the same colour and marker on
// every plot of every campaign; decoders that return the same paths stay visible over each other.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "sim/summary.h"

namespace convsim {

// The formats the plots are written in (--plot-format); the name is also the files' suffix.
inline constexpr std::array<std::string_view, 3> plot_formats{"png", "svg", "pdf"};

// The two files a prefix names in a format of plot_formats.
std::string errors_plot_path(const std::string& prefix, std::string_view format);
std::string effort_plot_path(const std::string& prefix, std::string_view format);
// PREFIX-calibration: per decoder that gives LLRs, the BER they predict beside the BER measured.
std::string calibration_plot_path(const std::string& prefix, std::string_view format);

// The absolute path of an executable gnuplot on the PATH.
std::optional<std::string> find_gnuplot();

// A control character in a plot prefix, which no gnuplot string may hold; empty when there is none.
std::optional<std::string> unsafe_plot_prefix(const std::string& prefix);

// Why the effort plot would hold nothing (no decoder of the campaign searches, or none decoded a
// frame), so that it is not written; empty when it has something to draw.
std::optional<std::string> effort_plot_omitted(const campaign_settings& settings, const campaign_summary& summary);

// The files gnuplot writes the plots to, in a format of plot_formats; no effort plot when
// effort_plot_omitted gives a reason.
struct plot_files {
  std::string errors;
  std::optional<std::string> effort;
  std::string_view format = "png";
  std::optional<std::string> calibration;
};

// Why the calibration plot would hold nothing; empty when some decoder gave LLRs.
std::optional<std::string> calibration_plot_omitted(const campaign_summary& summary);

// The gnuplot script that draws the plots, with the data inline; the file names are quoted gnuplot
// strings and must hold no control character. The error-rate plot also draws the `compared`
// curves of other campaigns.
std::string plot_script(const campaign_settings& settings, const campaign_description& description,
                        const campaign_summary& summary, const plot_files& files,
                        std::span<const compared_curve> compared = {});

// Runs `gnuplot` on the script; empty on success, otherwise what went wrong.
std::string run_gnuplot(const std::string& gnuplot, const std::string& script);

}  // namespace convsim
