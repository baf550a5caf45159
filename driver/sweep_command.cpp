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
#include <filesystem>
#include <fstream>
#include <limits>
#include <new>
#include <sstream>
#include <stdexcept>

#include "driver/sweep_command.h"
#include "sim/checkpoint.h"
#include "sim/plot.h"
#include "sim/replay.h"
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
// frame as batches merge, flushed at once so that a killed run leaves whole lines behind.
class frame_log {
 public:
  frame_log(const campaign_settings& settings, const std::string& path, const std::string& kept)
      : settings_(settings), path_(path), file_(std::fopen(path.c_str(), "w")) {
    if (file_ == nullptr) throw command_failure(exit_cannot_create, path + ": cannot create: " + std::strerror(errno));
    put(frame_log_header(settings) + kept);
  }
  frame_log(const frame_log&) = delete;
  frame_log& operator=(const frame_log&) = delete;
  ~frame_log() { std::fclose(file_); }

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
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() || std::fflush(file_) != 0) failed_ = true;
  }

  const campaign_settings& settings_;
  std::string path_;
  std::FILE* file_;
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
      line += fmt::format(", {} {}/{} FE", settings_.decoders[d], point.tally.decoders[d].frame_errors,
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

// The output files. Each is written under a temporary name in its own directory, created before
// the campaign so that a directory that cannot be written is known before any frame is spent, and
// all are renamed into place only when every one is complete: a reader never sees half a file, and
// a run that fails leaves every existing file as it was.
class output_files {
 public:
  explicit output_files(const sweep_options& options) {
    const std::pair<std::string, std::string> named[] = {
        {"--json", options.json_path},
        {"--csv", options.csv_path},
        {"--plot", options.plot_prefix.empty() ? "" : errors_plot_path(options.plot_prefix)},
        {"--plot", options.plot_prefix.empty() ? "" : effort_plot_path(options.plot_prefix)}};
    std::vector<place> places;
    for (const auto& [option, path] : named) {
      if (path.empty()) continue;
      places.push_back(place_of(path));
      for (std::size_t i = 0; i + 1 < places.size(); ++i)
        if (places[i].same_as(places.back()))
          throw command_failure(exit_usage, fmt::format("{}: \"{}\" is the same file as \"{}\" ({})", option, path,
                                                        files_[i].path, files_[i].option));
      files_.push_back({option, path, {}, false});
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    for (staged& file : files_) {
      const std::filesystem::path parent = std::filesystem::path(file.path).parent_path();
      // "./" keeps a relative name from reading as a pipe to gnuplot ("|command").
      std::string pattern = (parent.is_absolute() ? parent.string() : "./" + parent.string()) + "/.convsim-XXXXXX";
      const int fd = ::mkstemp(pattern.data());
      if (fd < 0) {
        const std::string reason = std::strerror(errno);
        remove_temporaries();
        throw command_failure(exit_cannot_create, file.path + ": cannot create: " + reason);
      }
      ::fchmod(fd, 0666 & ~mask);
      ::close(fd);
      file.temporary = pattern;
    }
  }
  output_files(const output_files&) = delete;
  output_files& operator=(const output_files&) = delete;
  ~output_files() { remove_temporaries(); }

  // Where the file for `path` is written until commit().
  const std::string& temporary(const std::string& path) const { return find(path).temporary; }

  void write(const std::string& path, const std::string& text) {
    const staged& file = find(path);
    std::FILE* out = std::fopen(file.temporary.c_str(), "wb");
    if (out == nullptr) throw command_failure(exit_cannot_create, path + ": cannot write: " + std::strerror(errno));
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size() && std::fflush(out) == 0;
    const int error = errno;
    const bool closed = std::fclose(out) == 0;
    if (!written || !closed)
      throw command_failure(exit_cannot_create, path + ": cannot write: " + std::strerror(written ? errno : error));
  }

  // Renames every file into place.
  void commit() {
    for (staged& file : files_) {
      if (std::rename(file.temporary.c_str(), file.path.c_str()) != 0)
        throw command_failure(exit_cannot_create, file.path + ": cannot create: " + std::strerror(errno));
      file.committed = true;
    }
  }

 private:
  struct staged {
    std::string option;
    std::string path;
    std::string temporary;
    bool committed;
  };

  // A file's identity: its directory's device and inode and its name there, and the file's own
  // when it exists (a second hard link or a symbolic link to it).
  struct place {
    dev_t dir_device;
    ino_t dir_inode;
    std::string name;
    std::optional<std::pair<dev_t, ino_t>> file;

    bool same_as(const place& other) const {
      return (dir_device == other.dir_device && dir_inode == other.dir_inode && name == other.name) ||
             (file && file == other.file);
    }
  };

  static place place_of(const std::string& path) {
    const std::filesystem::path p(path);
    const std::string name = p.filename().string();
    const std::string dir = p.parent_path().empty() ? "." : p.parent_path().string();
    struct stat status {};
    if (::stat(dir.c_str(), &status) != 0)
      throw command_failure(exit_cannot_create, path + ": cannot create: " + std::strerror(errno));
    place result{status.st_dev, status.st_ino, name, std::nullopt};
    if (::stat(path.c_str(), &status) == 0) {
      if (S_ISDIR(status.st_mode) || name.empty() || name == "." || name == "..")
        throw command_failure(exit_cannot_create, path + ": cannot create: " + std::strerror(EISDIR));
      result.file = std::pair{status.st_dev, status.st_ino};
    }
    return result;
  }

  void remove_temporaries() {
    for (staged& file : files_)
      if (!file.temporary.empty() && !file.committed) std::remove(file.temporary.c_str());
  }

  const staged& find(const std::string& path) const {
    return *std::find_if(files_.begin(), files_.end(), [&](const staged& f) { return f.path == path; });
  }

  std::vector<staged> files_;
};

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw command_failure(exit_no_input, path + ": cannot open: " + std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The settings of a campaign taken up again from the checkpoint --resume names: those saved, with
// the options given on the command line in their place; refuses (64, naming the option) settings
// that would change the saved results. `saved` receives the checkpoint.
campaign_settings resumed_settings(const sweep_options& options, saved_campaign& saved) {
  try {
    saved = read_checkpoint(read_text(options.resume_path));
  } catch (const checkpoint_error& e) {
    throw command_failure(exit_data, options.resume_path + ": " + e.what());
  }
  sweep_options merged = options;
  take_saved_settings(merged, saved.settings);
  campaign_settings settings = sweep_settings(merged);
  if (const auto changed = changed_setting(saved.settings, settings))
    throw command_failure(exit_usage, fmt::format("--resume: {} differs from the checkpoint's and would change its "
                                                  "results (only a larger --min-frame-errors or --max-frames and "
                                                  "more --ebn0 points can be asked for)",
                                                  *changed));
  return settings;
}

// The lines of an earlier frame log to keep when a campaign is taken up again: those of the saved
// batches. A file that is not a frame log keeps nothing.
std::string kept_frames(const sweep_options& options, const saved_campaign& saved, std::size_t batch_frames) {
  if (options.resume_path.empty() || !std::filesystem::exists(options.dump_frames_path)) return "";
  const std::string log = read_text(options.dump_frames_path);
  try {
    frame_log_settings(log);
  } catch (const frame_log_error&) {
    return "";
  }
  return frame_log_kept(log, saved.points, batch_frames);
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

}  // namespace

int run_sweep(const sweep_options& options, const std::vector<std::string>& command_line, std::FILE* out,
              std::FILE* err, batch_helpers* helpers) {
  saved_campaign saved;
  const campaign_settings settings =
      options.resume_path.empty() ? sweep_settings(options) : resumed_settings(options, saved);
  if (const auto problem = memory_refusal(settings, machine_memory())) throw command_failure(exit_usage, *problem);

  if (const auto problem = unsafe_plot_prefix(options.plot_prefix))
    throw command_failure(exit_usage, "--plot: " + *problem);
  if (!options.compare_paths.empty() && options.plot_prefix.empty())
    throw command_failure(exit_usage, "--compare: draws on the plot of --plot, which is not given");
  std::vector<compared_curve> compared;
  for (const std::string& path : options.compare_paths) {
    const nlohmann::json document = nlohmann::json::parse(read_text(path), nullptr, false);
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
  // A checkpoint goes on in the file it was taken from unless another is named. It is written once
  // before the first frame, which proves the path writable.
  const std::string checkpoint_path = options.checkpoint_path.empty() ? options.resume_path : options.checkpoint_path;
  std::optional<checkpoint_keeper> keeper;
  if (!checkpoint_path.empty()) {
    keeper.emplace(settings, checkpoint_path, std::chrono::duration<double>(options.checkpoint_every), saved.points);
    try {
      keeper->save();
    } catch (const std::runtime_error& e) {
      throw command_failure(exit_cannot_create, std::string("--checkpoint: ") + e.what());
    }
  }
  std::optional<frame_log> log;
  if (!options.dump_frames_path.empty())
    log.emplace(settings, options.dump_frames_path, kept_frames(options, saved, settings.batch_size()));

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
  if (keeper) {
    for (std::size_t p = 0; p < result.points.size(); ++p) keeper->note(p, result.points[p]);
    try {
      keeper->save();
    } catch (const std::runtime_error& e) {
      throw command_failure(exit_cannot_create, std::string("--checkpoint: ") + e.what());
    }
    if (keeper->error()) throw command_failure(exit_cannot_create, "--checkpoint: " + *keeper->error());
  }
  if (log) log->finish();

  const campaign_summary summary = summarise_campaign(settings, description, result);
  if (!options.json_path.empty())
    files.write(options.json_path, campaign_json(settings, description, summary).dump(2) + "\n");
  if (!options.csv_path.empty()) files.write(options.csv_path, campaign_csv(summary));
  if (gnuplot) {
    const struct sigaction ignore_pipe = [] {
      struct sigaction action {};
      action.sa_handler = SIG_IGN;
      return action;
    }();
    struct sigaction previous {};
    sigaction(SIGPIPE, &ignore_pipe, &previous);
    const std::string problem =
        run_gnuplot(*gnuplot, plot_script(settings, description, summary,
                                          {files.temporary(errors_plot_path(options.plot_prefix)),
                                           files.temporary(effort_plot_path(options.plot_prefix))},
                                          compared));
    sigaction(SIGPIPE, &previous, nullptr);
    if (!problem.empty()) throw command_failure(exit_cannot_create, "--plot: " + problem);
  }
  files.commit();
  const int signal = caught_signal.load();
  return signal != 0 ? 128 + signal : exit_ok;
}

}  // namespace convsim
