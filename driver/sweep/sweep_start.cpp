#include "driver/sweep/sweep_start.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include "driver/command_files.h"
#include "driver/sweep/sweep_outputs.h"
#include "sim/plot.h"
#include "sim/settings_json.h"
#include "sim/staged_file.h"

namespace convsim {
namespace {

bool same_file(const std::string& a, const std::string& b) {
  try {
    return a == b || place_of(a).same_as(place_of(b));
  } catch (const output_error&) {
    return false;
  }
}

// Whether `path` holds something to continue: a regular file with content.
bool holds_checkpoint(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0;
}

saved_campaign read_saved(const std::string& path, const std::string& hint) {
  try {
    return read_checkpoint(read_input(path));
  } catch (const checkpoint_error& e) {
    throw command_failure(exit_data, path + ": " + e.what() + hint);
  }
}

}  // namespace

campaign_settings starting_state(const sweep_options& options, const std::string& checkpoint_path,
                                 saved_campaign& saved, std::FILE* err) {
  const bool resume = !options.resume_path.empty();
  const bool continued = !resume && !options.replace_checkpoint && holds_checkpoint(checkpoint_path);
  if (resume && !options.replace_checkpoint && checkpoint_path != options.resume_path &&
      holds_checkpoint(checkpoint_path) && !same_file(checkpoint_path, options.resume_path))
    throw command_failure(exit_usage, fmt::format("--checkpoint: {} holds a campaign already; name another file, or "
                                                  "give --replace-checkpoint to replace it",
                                                  checkpoint_path));
  if (!resume && !continued) return sweep_settings(options);
  const std::string hint = continued ? " (--replace-checkpoint starts the campaign over in its place)" : "";
  saved = read_saved(resume ? options.resume_path : checkpoint_path, hint);
  campaign_settings settings = resume ? sweep_settings_over(settings_from_json(saved.settings), options)
                                      : sweep_settings(options);
  if (saved.batch_frames != settings.batch_size())
    throw command_failure(exit_data, fmt::format("{}: \"batch_frames\" is {}, where this campaign's batches hold {}",
                                                 resume ? options.resume_path : checkpoint_path, saved.batch_frames,
                                                 settings.batch_size()));
  if (const auto changed = changed_setting(saved.settings, settings))
    throw command_failure(
        exit_usage,
        continued ? fmt::format("--checkpoint: {} holds a campaign whose {} differs; give its settings to continue it, "
                                "or --replace-checkpoint to start over",
                                checkpoint_path, *changed)
                  : fmt::format("--resume: {} differs from the checkpoint's and would change its results (only a "
                                "larger --min-frame-errors or --max-frames and more --ebn0 points can be asked for)",
                                *changed));
  if (continued) {
    std::uint64_t frames = 0;
    for (const point_result& point : saved.points) frames += point.tally.frames();
    std::fputs(fmt::format("convsim: --checkpoint {}: continuing the campaign saved there ({} frames so far, {} points begun)\n",
                           checkpoint_path, frames, saved.points.size())
                   .c_str(),
               err);
  }
  return settings;
}

void check_sweep_files(const sweep_options& options, const std::string& checkpoint_path) {
  std::vector<named_path> written;
  for (const named_path& p : {named_path{"--json", options.json_path}, {"--csv", options.csv_path},
                              {"--plot", output_files::plot_path(options, errors_plot_path)},
                              {"--plot", output_files::plot_path(options, effort_plot_path)},
                              {"--plot", output_files::plot_path(options, calibration_plot_path)},
                              {"--checkpoint", checkpoint_path}, {"--dump-frames", options.dump_frames_path}})
    if (!p.path.empty()) written.push_back(p);
  std::vector<named_path> read;
  for (const std::string& path : options.compare_paths) read.push_back({"--compare", path});
  if (!options.code.taps_path.empty()) read.push_back({"--taps", options.code.taps_path});
  if (!options.resume_path.empty() && !same_file(checkpoint_path, options.resume_path))
    read.push_back({"--resume", options.resume_path});
  check_distinct_files(written, read);
}

}  // namespace convsim
