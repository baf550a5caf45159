// Checkpoints of a campaign: the settings that decide its results and, per point begun, the merged
// tallies of its whole batches and the next batch, saved as versioned JSON with a checksum, so that
// a campaign stopped at any moment continues where it was and ends as if never stopped, and a
// finished one can be asked for more (more frame errors, more frames, more points).
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "sim/campaign.h"

namespace convsim {

// Version 3 adds each tally's sum of squared bit errors per frame. Version 2 checkpoints, which
// lack it, still load: their sum is taken as the largest the other counts allow (every wrong frame
// but a few holding as many errors as a frame has bits), so their BER intervals are never narrower
// than the frames would have given, only wider; what is merged onto them keeps that bound.
inline constexpr int checkpoint_version = 3;

// A checkpoint that cannot be used: what() says why (truncated, edited, another version...).
class checkpoint_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A checkpoint's content: the settings as settings_json gave them (settings_from_json accepts
// them), the frames per batch they were saved with, and the points begun with their whole batches
// (point_result::batches, tally and the timings; tally_before_short_batch is never set).
struct saved_campaign {
  nlohmann::json settings;
  std::uint64_t batch_frames = 0;
  std::vector<point_result> points;
};

// The checkpoint of `points` (the points begun, in order, as the campaign reports them).
std::string checkpoint_text(const campaign_settings& settings, std::span<const point_result> points);

// Reads a checkpoint; throws checkpoint_error, naming the field, for anything that checkpoint_text
// cannot have written (a valid checksum over edited content included).
saved_campaign read_checkpoint(std::string_view text);

// An advisory lock (flock) on PATH.lock while one campaign writes the checkpoint PATH, so that a
// second campaign naming it is refused instead of taking turns with the first in one file. The
// lock goes with the process however it ends; the empty lock file is removed on release.
class checkpoint_lock {
 public:
  // Throws checkpoint_error when another process holds the lock, output_error when the lock file
  // cannot be made. Removes the temporaries of saves that were killed.
  explicit checkpoint_lock(const std::string& path);
  checkpoint_lock(const checkpoint_lock&) = delete;
  checkpoint_lock& operator=(const checkpoint_lock&) = delete;
  ~checkpoint_lock();

 private:
  std::string lock_path_;
  int fd_ = -1;
};

// Keeps the newest state of every point and saves it every `every` and when asked.
class checkpoint_keeper {
 public:
  checkpoint_keeper(const campaign_settings& settings, std::string path, std::chrono::duration<double> every,
                    std::vector<point_result> begun);

  // The newest merged state of point p.
  void note(std::size_t p, const point_result& point);
  // Saves when `every` has passed since the last save. A failure is kept for error(), not thrown:
  // the campaign goes on and reports it at the end.
  void save_if_due();
  // Saves now; throws output_error when the file cannot be replaced.
  void save();
  const std::optional<std::string>& error() const { return error_; }

 private:
  const campaign_settings& settings_;
  std::string path_;
  std::chrono::duration<double> every_;
  std::chrono::steady_clock::time_point last_;
  std::vector<point_result> points_;
  std::optional<std::string> error_;
};

}  // namespace convsim
