#include "driver/sweep/sweep_outputs.h"

#include <fmt/format.h>
#include <signal.h>

namespace convsim {

// Writes JSON, CSV and plots, and puts them in place; an effort plot that would hold nothing is
// not written, and standard error says why.
void write_outputs(const sweep_options& options, const campaign_settings& settings,
                   const campaign_description& description, const campaign_summary& summary,
                   std::span<const compared_curve> compared, const std::optional<std::string>& gnuplot,
                   output_files& files, std::FILE* err) {
  if (!options.json_path.empty())
    files.write(options.json_path, campaign_json(settings, description, summary).dump(2) + "\n");
  if (!options.csv_path.empty()) files.write(options.csv_path, campaign_csv(summary, &settings));
  std::optional<std::string> effort_omitted;
  if (gnuplot) {
    const std::string effort = output_files::plot_path(options, effort_plot_path);
    effort_omitted = effort_plot_omitted(settings, summary);
    if (effort_omitted) files.drop(effort);
    // Drawn only for campaigns with a decoder that gives LLRs, and then said nothing of otherwise.
    const std::string calibration = output_files::plot_path(options, calibration_plot_path);
    const bool calibrated = !calibration_plot_omitted(summary);
    if (!calibrated) files.drop(calibration);
    const struct sigaction ignore_pipe = [] {
      struct sigaction action {};
      action.sa_handler = SIG_IGN;
      return action;
    }();
    struct sigaction previous {};
    sigaction(SIGPIPE, &ignore_pipe, &previous);
    const plot_files plots{files.temporary(output_files::plot_path(options, errors_plot_path)),
                           effort_omitted ? std::nullopt : std::optional(files.temporary(effort)), options.plot_format,
                           calibrated ? std::optional(files.temporary(calibration)) : std::nullopt};
    const std::string problem = run_gnuplot(*gnuplot, plot_script(settings, description, summary, plots, compared));
    sigaction(SIGPIPE, &previous, nullptr);
    if (!problem.empty()) throw command_failure(exit_cannot_create, "--plot: " + problem);
  }
  files.commit();
  if (effort_omitted)
    std::fputs(fmt::format("convsim: --plot: {} not written: {}\n", output_files::plot_path(options, effort_plot_path),
                           *effort_omitted)
                   .c_str(),
               err);
}

}  // namespace convsim
