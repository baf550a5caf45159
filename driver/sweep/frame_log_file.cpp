#include "driver/sweep/frame_log_file.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "driver/command_files.h"
#include "sim/campaign_options.h"
#include "sim/replay.h"
#include "sim/settings_json.h"
#include "sim/staged_file.h"

namespace convsim {

frame_log::frame_log(const campaign_settings& settings, const std::string& path, const saved_campaign* resumed)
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

void frame_log::frames(std::size_t point, std::span<const notable_frame> frames) {
  std::string lines;
  for (const notable_frame& frame : frames) lines += frame_log_line(settings_, point, frame);
  put(lines);
}

void frame_log::put(const std::string& text) {
  if (std::fwrite(text.data(), 1, text.size(), file_.get()) != text.size() || std::fflush(file_.get()) != 0)
    failed_ = true;
}

void frame_log::keep_earlier_lines(const saved_campaign& resumed) {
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

}  // namespace convsim
