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
#include <new>
#include <stdexcept>
#include <thread>

#include "driver/command_options.h"
#include "driver/command_files.h"
#include "driver/file_handle.h"
#include "driver/sweep_command.h"
#include "sim/checkpoint.h"
#include "sim/memory_estimate.h"
#include "sim/staged_file.h"
#include "sim/plot.h"
#include "sim/replay.h"
#include "sim/settings_json.h"
#include "sim/report.h"

namespace convsim {
namespace {

// Set by SIGINT, SIGTERM or SIGHUP; the campaign stops at its next batch and the results so far
// are written. A signal handler can only reach flags with static storage.
std::atomic<bool> interrupt_requested{false};
std::atomic<int> caught_signal{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

extern "C" void request_interrupt(int signal) {
  caught_signal.store(signal);
  interrupt_requested.store(true);
}

// Installs the handlers for its lifetime, and restores the previous ones. SIGXFSZ is ignored so
// that a file-size limit fails the write (and the run, with the old files kept) instead of
// killing the process.
class interrupt_scope {
 public:
  interrupt_scope() {
    interrupt_requested.store(false);
    caught_signal.store(0);
    struct sigaction action {};
    action.sa_handler = request_interrupt;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < handled_.size(); ++i) sigaction(handled_[i], &action, &previous_[i]);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous_file_size_);
  }
  interrupt_scope(const interrupt_scope&) = delete;
  interrupt_scope& operator=(const interrupt_scope&) = delete;
  ~interrupt_scope() {
    for (std::size_t i = 0; i < handled_.size(); ++i) sigaction(handled_[i], &previous_[i], nullptr);
    sigaction(SIGXFSZ, &previous_file_size_, nullptr);
  }

 private:
  static constexpr std::array<int, 3> handled_{SIGINT, SIGTERM, SIGHUP};
  std::array<struct sigaction, 3> previous_{};
  struct sigaction previous_file_size_ {};
};

// The --dump-frames file: the header, the lines kept from before a resume, then a line per notable
// frame as batches merge, flushed at once so that a killed run leaves whole lines behind. A file
// that exists is replaced once the header and the kept lines are in place beside it (a device is
// written through, with nothing kept).
class frame_log {
 public:
  frame_log(const campaign_settings& settings, const std::string& path, const saved_campaign* resumed)
      : settings_(settings), path_(path) {
    struct stat status {};
    const bool regular = ::stat(path.c_str(), &status) != 0 || S_ISREG(status.st_mode);
    std::optional<staged_file> staged;
    try {
      if (regular) staged.emplace(path);
    } catch (const output_error& e) {
      throw command_failure(exit_cannot_create, e.what());
    }
    file_.reset(std::fopen(staged ? staged->temporary().c_str() : path.c_str(), staged ? "wb" : "w"));
    if (!file_) throw command_failure(exit_cannot_create, path + ": cannot create: " + std::strerror(errno));
    put(frame_log_header(settings));
    if (resumed != nullptr && S_ISREG(status.st_mode)) keep_earlier_lines(*resumed);
    if (staged) {
      std::fflush(file_.get());
      try {
        staged->commit();
      } catch (const output_error& e) {
        throw command_failure(exit_cannot_create, e.what());
      }
    }
  }

  void frames(std::size_t point, std::span<const notable_frame> frames) {
    std::string lines;
    for (const notable_frame& frame : frames) lines += frame_log_line(settings_, point, frame);
    put(lines);
  }
  // Throws command_failure (73) when a write failed.
  void finish() const {
    if (failed_) throw command_failure(exit_cannot_create, path_ + ": cannot write");
  }

 private:
  void put(const std::string& text) {
    if (std::fwrite(text.data(), 1, text.size(), file_.get()) != text.size() || std::fflush(file_.get()) != 0)
      failed_ = true;
  }

  // Copies the lines of the earlier log at the path that lie in the resumed campaign's batches, line
  // by line; the log must be of this campaign. A file that is no frame log keeps nothing.
  void keep_earlier_lines(const saved_campaign& resumed) {
    const file_handle old(std::fopen(path_.c_str(), "rb"));
    if (!old) return;
    std::string line;
    bool header = true;
    for (int c = 0; (c = std::fgetc(old.get())) != EOF;) {
      if (c != '\n') {
        if (line.size() == max_log_line_bytes)
          throw command_failure(exit_data, fmt::format("--dump-frames {}: a line longer than {} bytes", path_,
                                                       max_log_line_bytes));
        line += static_cast<char>(c);
        continue;
      }
      if (header) {
        header = false;
        try {
          if (const auto changed = changed_setting(frame_log_settings(line), settings_))
            throw command_failure(exit_usage,
                                  fmt::format("--dump-frames: {} holds the frames of a campaign whose {} differs; "
                                              "name another file",
                                              path_, *changed));
        } catch (const frame_log_error&) {
          return;
        }
      } else if (frame_log_line_kept(line, resumed.points, settings_.batch_size())) {
        put(line + "\n");
      }
      line.clear();
    }
  }

  const campaign_settings& settings_;
  std::string path_;
  file_handle file_;
  bool failed_ = false;
};

// The live table on `out`, and a progress line redrawn on `err` when it is a terminal; it hands the
// merged state to the checkpoint and the notable frames to the frame log, when there are such.
class live_table : public campaign_observer {
 public:
  live_table(const campaign_settings& settings, const campaign_description& description, std::FILE* out, std::FILE* err,
             checkpoint_keeper* keeper, frame_log* log)
      : settings_(settings),
        description_(description),
        out_(out),
        err_(err),
        progress_(::isatty(::fileno(err)) == 1),
        decimals_(ebn0_decimals(settings.ebn0_db)),
        keeper_(keeper),
        log_(log) {}
  live_table(const live_table&) = delete;
  live_table& operator=(const live_table&) = delete;
  // A failure's message must not land on a half-drawn progress line.
  ~live_table() { clear_progress(); }

  void progress(std::size_t p, const point_result& point) override {
    if (keeper_ != nullptr) {
      keeper_->note(p, point);
      keeper_->save_if_due();
    }
    if (!progress_) return;
    std::string line = fmt::format("\r\033[K{:.{}f} dB: {} frames", point.ebn0_db, decimals_, point.tally.frames());
    for (std::size_t d = 0; d < settings_.decoders.size(); ++d)
      line += fmt::format(", {} {}/{} FE", settings_.decoders[d]->name, point.tally.decoders[d].frame_errors,
                          settings_.stop.min_frame_errors);
    line += fmt::format(", {:.1f}s", point.elapsed_seconds);
    std::fputs(line.c_str(), err_);
    std::fflush(err_);
    shown_ = true;
  }

  void point_finished(std::size_t p, const point_result& point) override {
    if (keeper_ != nullptr) keeper_->note(p, point);
    clear_progress();
    std::fputs(table_rows(summarise_point(settings_, description_, point), decimals_).c_str(), out_);
    std::fflush(out_);
  }

  bool wants_notable_frames() const override { return log_ != nullptr; }
  void frames_merged(std::size_t p, std::span<const notable_frame> frames) override { log_->frames(p, frames); }

  void clear_progress() {
    if (!shown_) return;
    std::fputs("\r\033[K", err_);
    std::fflush(err_);
    shown_ = false;
  }

 private:
  const campaign_settings& settings_;
  const campaign_description& description_;
  std::FILE* out_;
  std::FILE* err_;
  bool progress_;
  int decimals_;
  checkpoint_keeper* keeper_;
  frame_log* log_;
  bool shown_ = false;
};

// The output files, staged before the campaign so that a folder that cannot be written is known
// before any frame is spent, and all put in place only when every one is complete: a reader never
// sees half a file, and a run that fails leaves every existing file as it was.
class output_files {
 public:
  explicit output_files(const sweep_options& options) {
    try {
      for (const std::string& path : {options.json_path, options.csv_path, plot_path(options, errors_plot_path),
                                      plot_path(options, effort_plot_path)})
        if (!path.empty()) files_.emplace_back(path);
    } catch (const output_error& e) {
      throw command_failure(exit_cannot_create, e.what());
    }
  }

  // Where the file for `path` is written until commit().
  const std::string& temporary(const std::string& path) const { return find(path).temporary(); }

  void write(const std::string& path, const std::string& text) const {
    try {
      find(path).write(text);
    } catch (const output_error& e) {
      throw command_failure(exit_cannot_create, e.what());
    }
  }

  // Leaves the file for `path` unwritten: its temporary goes, and a file of that name stays as it was.
  void drop(const std::string& path) {
    files_.remove_if([&](const staged_file& f) { return f.path() == path; });
  }

  // Puts every file in place.
  void commit() {
    try {
      for (staged_file& file : files_) file.commit();
    } catch (const output_error& e) {
      throw command_failure(exit_cannot_create, e.what());
    }
  }

  static std::string plot_path(const sweep_options& options,
                               std::string (*name)(const std::string&, std::string_view)) {
    return options.plot_prefix.empty() ? "" : name(options.plot_prefix, options.plot_format);
  }

 private:
  const staged_file& find(const std::string& path) const {
    return *std::find_if(files_.begin(), files_.end(), [&](const staged_file& f) { return f.path() == path; });
  }

  std::list<staged_file> files_;  // a list, as a staged file cannot be assigned when one is dropped
};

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

// The campaign a sweep runs and the state it starts from. --resume takes up the campaign saved
// there, with the options given on the command line in place of the saved ones; an existing
// --checkpoint file is continued when the options describe its campaign. Either refuses (64, naming
// the option) settings that would change the saved results; an existing checkpoint of another
// campaign is never replaced without --replace-checkpoint.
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

// Every file the sweep writes, and those it reads, must be distinct (a resumed checkpoint goes on
// in its own file, and a frame log keeps its own lines).
void check_sweep_files(const sweep_options& options, const std::string& checkpoint_path) {
  std::vector<named_path> written;
  for (const named_path& p : {named_path{"--json", options.json_path}, {"--csv", options.csv_path},
                              {"--plot", output_files::plot_path(options, errors_plot_path)},
                              {"--plot", output_files::plot_path(options, effort_plot_path)},
                              {"--checkpoint", checkpoint_path}, {"--dump-frames", options.dump_frames_path}})
    if (!p.path.empty()) written.push_back(p);
  std::vector<named_path> read;
  for (const std::string& path : options.compare_paths) read.push_back({"--compare", path});
  if (!options.code.taps_path.empty()) read.push_back({"--taps", options.code.taps_path});
  if (!options.resume_path.empty() && !same_file(checkpoint_path, options.resume_path))
    read.push_back({"--resume", options.resume_path});
  check_distinct_files(written, read);
}

// A write to standard output that failed (a full disk, a closed pipe) fails the run.
void check_written(std::FILE* out) {
  if (std::fflush(out) != 0 || std::ferror(out))
    throw command_failure(exit_io_error, std::string("standard output: cannot write: ") + std::strerror(errno));
}

// The machine's physical memory, which a campaign's worst case must fit in.
std::uint64_t machine_memory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page_size <= 0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

// Writes JSON, CSV and plots, and puts them in place; an effort plot that would hold nothing is
// not written, and standard error says why.
void write_outputs(const sweep_options& options, const campaign_settings& settings,
                   const campaign_description& description, const campaign_summary& summary,
                   std::span<const compared_curve> compared, const std::optional<std::string>& gnuplot,
                   output_files& files, std::FILE* err) {
  if (!options.json_path.empty())
    files.write(options.json_path, campaign_json(settings, description, summary).dump(2) + "\n");
  if (!options.csv_path.empty()) files.write(options.csv_path, campaign_csv(summary));
  std::optional<std::string> effort_omitted;
  if (gnuplot) {
    const std::string effort = output_files::plot_path(options, effort_plot_path);
    effort_omitted = effort_plot_omitted(settings, summary);
    if (effort_omitted) files.drop(effort);
    const struct sigaction ignore_pipe = [] {
      struct sigaction action {};
      action.sa_handler = SIG_IGN;
      return action;
    }();
    struct sigaction previous {};
    sigaction(SIGPIPE, &ignore_pipe, &previous);
    const plot_files plots{files.temporary(output_files::plot_path(options, errors_plot_path)),
                           effort_omitted ? std::nullopt : std::optional(files.temporary(effort)), options.plot_format};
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

}  // namespace

int run_sweep(const sweep_options& options, const std::vector<std::string>& command_line, std::FILE* out,
              std::FILE* err, batch_helpers* helpers) {
  // A checkpoint goes on in the file it was taken from unless another is named.
  const std::string checkpoint_path = options.checkpoint_path.empty() ? options.resume_path : options.checkpoint_path;
  check_sweep_files(options, checkpoint_path);
  // Held from before the checkpoint is read until the last save.
  std::optional<checkpoint_lock> lock;
  if (!checkpoint_path.empty()) {
    try {
      lock.emplace(checkpoint_path);
    } catch (const checkpoint_error& e) {
      throw command_failure(exit_cannot_create, "--checkpoint: " + checkpoint_path + ": " + e.what());
    } catch (const output_error& e) {
      throw command_failure(exit_cannot_create, std::string("--checkpoint: ") + e.what());
    }
  }
  saved_campaign saved;
  const campaign_settings settings = starting_state(options, checkpoint_path, saved, err);
  if (const auto problem = memory_refusal(settings, machine_memory())) throw command_failure(exit_usage, *problem);

  if (const auto problem = unsafe_plot_prefix(options.plot_prefix))
    throw command_failure(exit_usage, "--plot: " + *problem);
  if (!options.compare_paths.empty() && options.plot_prefix.empty())
    throw command_failure(exit_usage, "--compare: draws on the plot of --plot, which is not given");
  std::vector<compared_curve> compared;
  for (const std::string& path : options.compare_paths) {
    const nlohmann::json document = nlohmann::json::parse(read_input(path), nullptr, false);
    try {
      if (document.is_discarded()) throw std::invalid_argument("not a complete JSON document");
      for (compared_curve& curve : compared_curves(document)) compared.push_back(std::move(curve));
    } catch (const std::invalid_argument& e) {
      throw command_failure(exit_data, fmt::format("--compare {}: {}", path, e.what()));
    }
  }
  std::optional<std::string> gnuplot;
  if (!options.plot_prefix.empty()) {
    gnuplot = find_gnuplot();
    if (!gnuplot)
      throw command_failure(
          exit_unavailable,
          "--plot: gnuplot is not on the PATH (Debian package gnuplot-nox); install it or leave out --plot");
  }
  output_files files(options);
  // The checkpoint is written once before the first frame, which proves the path writable.
  std::optional<checkpoint_keeper> keeper;
  if (!checkpoint_path.empty()) {
    keeper.emplace(settings, checkpoint_path, std::chrono::duration<double>(options.checkpoint_every), saved.points);
    try {
      keeper->save();
    } catch (const output_error& e) {
      throw command_failure(exit_cannot_create, std::string("--checkpoint: ") + e.what());
    }
  }
  std::optional<frame_log> log;
  if (!options.dump_frames_path.empty())
    log.emplace(settings, options.dump_frames_path, options.resume_path.empty() && saved.points.empty() ? nullptr : &saved);

  const campaign_description description = describe_campaign(settings, CONVSIM_VERSION, command_line);
  live_table table(settings, description, out, err, keeper ? &*keeper : nullptr, log ? &*log : nullptr);
  // From here to the renaming of the files a signal only stops the campaign.
  const interrupt_scope interrupt;
  std::fputs(table_heading(settings, description).c_str(), out);
  check_written(out);
  const campaign_result result = run_campaign(settings, table, interrupt_requested, saved.points, helpers);
  table.clear_progress();
  if (result.interrupted) std::fputs("# interrupted: the table and files hold the frames simulated so far\n", out);
  check_written(out);
  // A checkpoint or a frame log that could not be written fails the run, but only after the
  // results have reached the outputs that can still take them.
  std::optional<command_failure> failed;
  if (keeper) {
    for (std::size_t p = 0; p < result.points.size(); ++p) keeper->note(p, result.points[p]);
    try {
      keeper->save();
    } catch (const output_error& e) {
      failed.emplace(exit_cannot_create, std::string("--checkpoint: ") + e.what());
    }
    if (keeper->error()) failed.emplace(exit_cannot_create, "--checkpoint: " + *keeper->error());
  }
  if (log && !failed) {
    try {
      log->finish();
    } catch (const command_failure& e) {
      failed = e;
    }
  }
  write_outputs(options, settings, description, summarise_campaign(settings, description, result), compared, gnuplot,
                files, err);
  if (failed) throw *failed;
  const int signal = caught_signal.load();
  return signal != 0 ? 128 + signal : exit_ok;
}

command_runner add_sweep_command(CLI::App& app, const command_io& io) {
  const auto options = std::make_shared<sweep_options>();
  sweep_options& sweep = *options;
  sweep.threads = std::max(1u, std::thread::hardware_concurrency());
  CLI::App* sweep_command = app.add_subcommand("sweep", "a campaign over a range of Eb/N0");
  add_code_options(*sweep_command, sweep.code);
  sweep_command
      ->add_option("--ebn0", sweep.ebn0, "points in dB, start:step:stop or a comma list, each " + ebn0_range_text())
      ->type_name("POINTS")
      ->capture_default_str()
      ->group(receiver_group);
  sweep_command->add_option("--channel", sweep.channel, "gauss (AWGN), classic (15-bit channel), bsc (hard decisions)")
      ->type_name("MODEL")
      ->check(CLI::IsMember({"gauss", "classic", "bsc"}))
      ->capture_default_str()
      ->group(receiver_group);
  sweep_command
      ->add_option("--crossover", sweep.crossover,
                   "a BSC of crossover " + crossover_range.text("P") + " at every point; implies bsc")
      ->type_name("P")
      ->group(receiver_group);
  add_receiver_options(*sweep_command, sweep.code);
  sweep_command->add_option("--seed", sweep.seed, "seed of the frames, 0 to 2^64 - 1")
      ->type_name("N")
      ->capture_default_str()
      ->group(receiver_group);
  add_decoder_options(*sweep_command, sweep.code, "viterbi,stack1");
  sweep_command->add_option("--min-frame-errors", sweep.min_frame_errors, "frame errors every decoder must reach")
      ->type_name("E")
      ->capture_default_str()
      ->group(stop_group);
  sweep_command->add_option("--max-frames", sweep.max_frames, "frames per point at most, up to 2^62 / K")
      ->type_name("N")
      ->capture_default_str()
      ->group(stop_group);
  sweep_command->add_option("--max-time", sweep.max_seconds, "seconds per point at most, more than 0 and up to 1e7")
      ->type_name("S")
      ->check(CLI::Validator(
          [](const std::string& text) {
            const double seconds = std::strtod(text.c_str(), nullptr);
            return seconds > 0.0 && seconds <= 1e7 ? std::string()
                                                   : "\"" + text + "\" is not a time above 0 and up to 1e7 seconds";
          },
          ""))
      ->group(stop_group);
  sweep_command->add_option("--json", sweep.json_path, "write the results as JSON to FILE")
      ->type_name("FILE")
      ->check(file_name())
      ->group(output_group);
  sweep_command->add_option("--csv", sweep.csv_path, "write one row per point and decoder to FILE")
      ->type_name("FILE")
      ->check(file_name())
      ->group(output_group);
  sweep_command->add_option("--plot", sweep.plot_prefix, "write PREFIX-errors and PREFIX-effort plots (gnuplot)")
      ->type_name("PREFIX")
      ->check(file_name())
      ->group(output_group);
  sweep_command->add_option("--plot-format", sweep.plot_format, "png, svg or pdf: the plots' format and suffix")
      ->type_name("FORMAT")
      ->check(CLI::IsMember(std::vector<std::string>(plot_formats.begin(), plot_formats.end())))
      ->capture_default_str()
      ->group(output_group);
  sweep_command
      ->add_option("--compare", sweep.compare_paths, "draw another sweep's --json FILE on the plot; repeatable")
      ->type_name("FILE")
      ->allow_extra_args(false)
      ->check(file_name())
      ->group(output_group);
  sweep_command->add_option("--checkpoint", sweep.checkpoint_path, "keep the merged state in FILE, to resume from")
      ->type_name("FILE")
      ->check(file_name())
      ->group(long_campaign_group);
  sweep_command->add_option("--checkpoint-every", sweep.checkpoint_every, "seconds between checkpoints")
      ->type_name("S")
      ->check(CLI::PositiveNumber)
      ->capture_default_str()
      ->group(long_campaign_group);
  sweep_command
      ->add_option("--resume", sweep.resume_path, "continue the campaign saved in FILE (more frames or points only)")
      ->type_name("FILE")
      ->group(long_campaign_group);
  sweep_command
      ->add_flag("--replace-checkpoint", sweep.replace_checkpoint, "start over in an existing --checkpoint FILE")
      ->group(long_campaign_group);
  sweep_command->add_option("--dump-frames", sweep.dump_frames_path, "log the frames a decoder got wrong to FILE")
      ->type_name("FILE")
      ->check(file_name())
      ->group(long_campaign_group);
  sweep_command->add_option("--threads", sweep.threads, "worker threads, 1 to 1024; results equal at any count")
      ->type_name("T")
      ->check(CLI::Range(1u, 1024u))
      ->capture_default_str()
      ->group(performance_group);
  sweep_command->footer(
      decoder_table() + "\n" + node_limit_note +
      "--ebn0: from -50 to 20 dB every decoder's metrics stay finite and tell paths apart.\n"
      "--channel bsc: the hard decisions of the gauss channel, crossover Q(sqrt(2 Es/N0)).\n"
      "--quantize: every decoder sees the levels, the sequential ones with the matched Fano metric.\n"
      "--checkpoint: the same command again continues the campaign saved there.\n\n"
      "Examples:\n"
      "  convsim sweep --ebn0 2:0.5:5 --decoders viterbi,stack,fano --min-frame-errors 50 --json run.json\n"
      "  convsim sweep --code larsen-k9 --ebn0 3,4 --channel bsc --decoders viterbi,stack --csv run.csv\n"
      "  convsim sweep --ebn0 4:0.5:6 --checkpoint run.ckpt --json run.json --plot run\n"
      "  convsim sweep --resume run.ckpt --max-frames 1e8 --json run.json\n\n" +
      exit_code_text());

  return [=, &io] {
    options->given = given_options(*sweep_command);
    return run_sweep(*options, io.command_line, io.out, io.err, io.helpers);
  };
}

}  // namespace convsim
