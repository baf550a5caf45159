// `convsim sweep`: checks everything it can before the first frame (so that a usage or data error
// writes nothing), runs the campaign with a live table, and writes JSON, CSV and plots; on request
// it keeps a checkpoint, takes a campaign up again from one, and logs the frames decoded wrongly.
#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <limits>
#include <list>
#include <memory>
#include <new>
#include <stdexcept>
#include <thread>

#include "driver/command_files.h"
#include "driver/command_options.h"
#include "driver/sweep/frame_log_file.h"
#include "driver/sweep/interrupts.h"
#include "driver/sweep/live_table.h"
#include "driver/sweep/sweep_command.h"
#include "driver/sweep/sweep_outputs.h"
#include "driver/sweep/sweep_start.h"
#include "sim/checkpoint.h"
#include "sim/memory_estimate.h"
#include "sim/staged_file.h"
#include "sim/plot.h"
#include "sim/replay.h"
#include "sim/settings_json.h"
#include "sim/report.h"

namespace convsim {
namespace {

// A write to standard output that failed (a full disk, a closed pipe) fails the run.
void check_written(std::FILE* out) {
  if (std::fflush(out) != 0 || std::ferror(out))
    throw command_failure(exit_io_error, std::string("standard output: cannot write: ") + std::strerror(errno));
}

// Held from before the checkpoint is read until the last save.
std::unique_ptr<checkpoint_lock> lock_checkpoint(const std::string& path) {
  if (path.empty()) return nullptr;
  try {
    return std::make_unique<checkpoint_lock>(path);
  } catch (const checkpoint_error& e) {
    throw command_failure(exit_cannot_create, "--checkpoint: " + path + ": " + e.what());
  } catch (const output_error& e) {
    throw command_failure(exit_cannot_create, std::string("--checkpoint: ") + e.what());
  }
}

// What the plots need before the campaign: the other campaigns' curves and gnuplot itself.
struct plot_inputs {
  std::vector<compared_curve> compared;
  std::optional<std::string> gnuplot;
};

plot_inputs prepare_plots(const sweep_options& options) {
  if (const auto problem = unsafe_plot_prefix(options.plot_prefix))
    throw command_failure(exit_usage, "--plot: " + *problem);
  if (!options.compare_paths.empty() && options.plot_prefix.empty())
    throw command_failure(exit_usage, "--compare: draws on the plot of --plot, which is not given");
  plot_inputs inputs;
  for (const std::string& path : options.compare_paths) {
    const nlohmann::json document = nlohmann::json::parse(read_input(path), nullptr, false);
    try {
      if (document.is_discarded()) throw std::invalid_argument("not a complete JSON document");
      for (compared_curve& curve : compared_curves(document)) inputs.compared.push_back(std::move(curve));
    } catch (const std::invalid_argument& e) {
      throw command_failure(exit_data, fmt::format("--compare {}: {}", path, e.what()));
    }
  }
  if (options.plot_prefix.empty()) return inputs;
  inputs.gnuplot = find_gnuplot();
  if (!inputs.gnuplot)
    throw command_failure(exit_unavailable,
                          "--plot: gnuplot is not on the PATH (Debian package gnuplot-nox); install it or leave out --plot");
  return inputs;
}

// The checkpoint keeper, which saves once before the first frame to prove the path writable.
std::optional<checkpoint_keeper> keep_checkpoint(const sweep_options& options, const campaign_settings& settings,
                                                 const std::string& path, const saved_campaign& saved) {
  std::optional<checkpoint_keeper> keeper;
  if (path.empty()) return keeper;
  keeper.emplace(settings, path, std::chrono::duration<double>(options.checkpoint_every), saved.points);
  try {
    keeper->save();
  } catch (const output_error& e) {
    throw command_failure(exit_cannot_create, std::string("--checkpoint: ") + e.what());
  }
  return keeper;
}

// The last save of the checkpoint and the end of the frame log; what failed is returned, to be
// reported once the results have reached the outputs that can still take them.
std::optional<command_failure> finish_saves(std::optional<checkpoint_keeper>& keeper, const std::optional<frame_log>& log,
                                            const campaign_result& result) {
  if (keeper) {
    for (std::size_t p = 0; p < result.points.size(); ++p) keeper->note(p, result.points[p]);
    try {
      keeper->save();
    } catch (const output_error& e) {
      return command_failure(exit_cannot_create, std::string("--checkpoint: ") + e.what());
    }
    if (keeper->error()) return command_failure(exit_cannot_create, "--checkpoint: " + *keeper->error());
  }
  try {
    if (log) log->finish();
  } catch (const command_failure& e) {
    return e;
  }
  return std::nullopt;
}

}  // namespace

int run_sweep(const sweep_options& options, const std::vector<std::string>& command_line, std::FILE* out,
              std::FILE* err, remote_batches* helpers) {
  // A checkpoint goes on in the file it was taken from unless another is named.
  const std::string checkpoint_path = options.checkpoint_path.empty() ? options.resume_path : options.checkpoint_path;
  check_sweep_files(options, checkpoint_path);
  const std::unique_ptr<checkpoint_lock> lock = lock_checkpoint(checkpoint_path);
  saved_campaign saved;
  const campaign_settings settings = starting_state(options, checkpoint_path, saved, err);
  if (const auto problem = memory_refusal(settings, machine_memory())) throw command_failure(exit_usage, *problem);
  const plot_inputs plots = prepare_plots(options);
  output_files files(options);
  std::optional<checkpoint_keeper> keeper = keep_checkpoint(options, settings, checkpoint_path, saved);
  std::optional<frame_log> log;
  if (!options.dump_frames_path.empty())
    log.emplace(settings, options.dump_frames_path, options.resume_path.empty() && saved.points.empty() ? nullptr : &saved);

  const campaign_description description = describe_campaign(settings, CONVSIM_VERSION, command_line);
  live_table table(settings, description, out, err, keeper ? &*keeper : nullptr, log ? &*log : nullptr);
  // From here to the renaming of the files a signal only stops the campaign.
  const interrupt_scope interrupt;
  std::fputs(table_heading(settings, description).c_str(), out);
  check_written(out);
  const campaign_result result = run_campaign(settings, table, interrupt_scope::requested(), saved.points, helpers);
  table.clear_progress();
  if (result.interrupted) std::fputs("# interrupted: the table and files hold the frames simulated so far\n", out);
  // Standard output's reader gone stops the campaign like any signal, and the files still get its
  // results; what stdio holds for it is dropped here, while SIGPIPE is still caught, not at exit,
  // and the exit code tells of the failed writes.
  if (interrupt_scope::caught() == SIGPIPE) {
    std::fflush(out);
    std::clearerr(out);
  } else {
    check_written(out);
  }
  const std::optional<command_failure> failed = finish_saves(keeper, log, result);
  write_outputs(options, settings, description, summarise_campaign(settings, description, result), plots.compared,
                plots.gnuplot, files, err);
  if (failed) throw *failed;
  const int signal = interrupt_scope::caught();
  return signal != 0 ? 128 + signal : exit_ok;
}

namespace {

// The channel and the receiver, and the frames' seed.
void add_sweep_receiver_options(CLI::App& command, sweep_options& options) {
  command
      .add_option("--ebn0", options.ebn0, "points in dB, start:step:stop or a comma list, each " + ebn0_range_text())
      ->type_name("POINTS")
      ->capture_default_str()
      ->group(receiver_group);
  command.add_option("--channel", options.channel, "gauss (AWGN), classic (15-bit channel), bsc (hard decisions)")
      ->type_name("MODEL")
      ->check(CLI::IsMember({"gauss", "classic", "bsc"}))
      ->capture_default_str()
      ->group(receiver_group);
  command
      .add_option("--crossover", options.crossover,
                   "a BSC of crossover " + crossover_range.text("P") + " at every point; implies bsc")
      ->type_name("P")
      ->group(receiver_group);
  add_receiver_options(command, options.code);
  command.add_option("--seed", options.seed, "seed of the frames, 0 to 2^64 - 1")
      ->type_name("N")
      ->capture_default_str()
      ->group(receiver_group);
}

// When a point ends.
void add_stop_options(CLI::App& command, sweep_options& options) {
  command.add_option("--min-frame-errors", options.min_frame_errors, "frame errors every decoder must reach")
      ->type_name("E")
      ->capture_default_str()
      ->group(stop_group);
  command.add_option("--max-frames", options.max_frames, "frames per point at most, up to 2^62 / K")
      ->type_name("N")
      ->capture_default_str()
      ->group(stop_group);
  command.add_option("--max-time", options.max_seconds, "seconds per point at most, more than 0 and up to 1e7")
      ->type_name("S")
      ->check(CLI::Validator(
          [](const std::string& text) {
            const double seconds = std::strtod(text.c_str(), nullptr);
            return seconds > 0.0 && seconds <= 1e7 ? std::string()
                                                   : "\"" + text + "\" is not a time above 0 and up to 1e7 seconds";
          },
          ""))
      ->group(stop_group);
}

// What a sweep writes beside its table.
void add_output_options(CLI::App& command, sweep_options& options) {
  command.add_option("--json", options.json_path, "write the results as JSON to FILE")
      ->type_name("FILE")
      ->check(file_name())
      ->group(output_group);
  command.add_option("--csv", options.csv_path, "write one row per point and decoder to FILE")
      ->type_name("FILE")
      ->check(file_name())
      ->group(output_group);
  command.add_option("--plot", options.plot_prefix, "write PREFIX-errors and PREFIX-effort plots (gnuplot)")
      ->type_name("PREFIX")
      ->check(file_name())
      ->group(output_group);
  command.add_option("--plot-format", options.plot_format, "png, svg or pdf: the plots' format and suffix")
      ->type_name("FORMAT")
      ->check(CLI::IsMember(std::vector<std::string>(plot_formats.begin(), plot_formats.end())))
      ->capture_default_str()
      ->group(output_group);
  command
      .add_option("--compare", options.compare_paths, "draw another sweep's --json FILE on the plot; repeatable")
      ->type_name("FILE")
      ->allow_extra_args(false)
      ->check(file_name())
      ->group(output_group);
}

// Checkpoints, resumes, frame logs and threads.
void add_long_campaign_options(CLI::App& command, sweep_options& options) {
  command.add_option("--checkpoint", options.checkpoint_path, "keep the merged state in FILE, to resume from")
      ->type_name("FILE")
      ->check(file_name())
      ->group(long_campaign_group);
  command.add_option("--checkpoint-every", options.checkpoint_every, "seconds between checkpoints")
      ->type_name("S")
      ->check(CLI::PositiveNumber)
      ->capture_default_str()
      ->group(long_campaign_group);
  command
      .add_option("--resume", options.resume_path, "continue the campaign saved in FILE (more frames or points only)")
      ->type_name("FILE")
      ->group(long_campaign_group);
  command
      .add_flag("--replace-checkpoint", options.replace_checkpoint, "start over in an existing --checkpoint FILE")
      ->group(long_campaign_group);
  command.add_option("--dump-frames", options.dump_frames_path, "log the frames a decoder got wrong to FILE")
      ->type_name("FILE")
      ->check(file_name())
      ->group(long_campaign_group);
  command.add_option("--threads", options.threads, "worker threads, 1 to 1024; results equal at any count")
      ->type_name("T")
      ->check(CLI::Range(1u, max_threads))
      ->capture_default_str()
      ->group(performance_group);
}

std::string sweep_footer() {
  return decoder_table() + "\n" + node_limit_note +
      "--ebn0: from -50 to 20 dB every decoder's metrics stay finite and tell paths apart.\n"
      "--channel bsc: the hard decisions of the gauss channel, crossover Q(sqrt(2 Es/N0)).\n"
      "--quantize: every decoder sees the levels, the sequential ones with the matched Fano metric.\n"
      "--checkpoint: the same command again continues the campaign saved there.\n\n"
      "Examples:\n"
      "  convsim sweep --ebn0 2:0.5:5 --decoders viterbi,stack,fano --min-frame-errors 50 --json run.json\n"
      "  convsim sweep --code larsen-k9 --ebn0 3,4 --channel bsc --decoders viterbi,stack --csv run.csv\n"
      "  convsim sweep --ebn0 4:0.5:6 --checkpoint run.ckpt --json run.json --plot run\n"
      "  convsim sweep --resume run.ckpt --max-frames 1e8 --json run.json\n\n" +
      exit_code_text();
}

}  // namespace

command_runner add_sweep_command(CLI::App& app, const command_io& io) {
  const auto options = std::make_shared<sweep_options>();
  options->threads = std::max(1u, std::thread::hardware_concurrency());
  CLI::App* sweep_command = app.add_subcommand("sweep", "a campaign over a range of Eb/N0");
  add_code_options(*sweep_command, options->code);
  add_sweep_receiver_options(*sweep_command, *options);
  add_decoder_options(*sweep_command, options->code, "viterbi,stack1");
  add_stop_options(*sweep_command, *options);
  add_output_options(*sweep_command, *options);
  add_long_campaign_options(*sweep_command, *options);
  sweep_command->footer(sweep_footer());
  return [=, &io] {
    options->given = given_options(*sweep_command);
    return run_sweep(*options, io.command_line, io.out, io.err, io.helpers);
  };
}

}  // namespace convsim
