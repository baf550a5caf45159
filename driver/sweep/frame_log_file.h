// The file a sweep logs its notable frames to (--dump-frames).
#pragma once

#include <span>
#include <string>

#include "sim/campaign_options.h"
#include "sim/file_handle.h"
#include "sim/campaign.h"
#include "sim/checkpoint.h"

namespace convsim {

// The --dump-frames file: the header, the lines kept from before a resume, then a line per notable
// frame as batches merge, flushed at once so that a killed run leaves whole lines behind. A file
// that exists is replaced once the header and the kept lines are in place beside it (a device is
// written through, with nothing kept).
class frame_log {
 public:
  // Throws command_failure: 73 when the file cannot be made, 64 for an earlier log of another
  // campaign, 65 for a line of it beyond max_log_line_bytes.
  frame_log(const campaign_settings& settings, const std::string& path, const saved_campaign* resumed);

  void frames(std::size_t point, std::span<const notable_frame> frames);
  // Throws command_failure (73) when a write failed.
  void finish() const {
    if (failed_) throw command_failure(exit_cannot_create, path_ + ": cannot write");
  }

 private:
  void put(const std::string& text);
  // Copies the lines of the earlier log at the path that lie in the resumed campaign's batches, line
  // by line; the log must be of this campaign. A file that is no frame log keeps nothing.
  void keep_earlier_lines(const saved_campaign& resumed);

  const campaign_settings& settings_;
  std::string path_;
  file_handle file_;
  bool failed_ = false;
};

}  // namespace convsim
