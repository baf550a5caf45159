// Plots of a campaign through gnuplot, found on the PATH at run time: PREFIX-errors.png (BER and
// FER against Eb/N0 with their 95% intervals, named in the key, points --max-time ended short of
// their stop rule marked, and the union bounds) and PREFIX-effort.png (the stack decoders'
// empirical tail P(C >= n) of the node count per frame on log-log axes, with a line of slope -rho
// per point; the Viterbi decoders' effort is the same for every frame).
#pragma once

#include <optional>
#include <span>
#include <string>

#include "sim/summary.h"

namespace convsim {

// The two files a prefix names.
std::string errors_plot_path(const std::string& prefix);
std::string effort_plot_path(const std::string& prefix);

// The absolute path of an executable gnuplot on the PATH.
std::optional<std::string> find_gnuplot();

// A control character in a plot prefix, which no gnuplot string may hold; empty when there is none.
std::optional<std::string> unsafe_plot_prefix(const std::string& prefix);

// The files gnuplot writes the two plots to.
struct plot_files {
  std::string errors;
  std::string effort;
};

// The gnuplot script that draws both plots, with the data inline; the file names are quoted
// gnuplot strings and must hold no control character. The error-rate plot also draws the
// `compared` curves of other campaigns.
std::string plot_script(const campaign_settings& settings, const campaign_description& description,
                        const campaign_summary& summary, const plot_files& files,
                        std::span<const compared_curve> compared = {});

// Runs `gnuplot` on the script; empty on success, otherwise what went wrong.
std::string run_gnuplot(const std::string& gnuplot, const std::string& script);

}  // namespace convsim
