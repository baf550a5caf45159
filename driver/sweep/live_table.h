// What a running sweep shows: its table, row by row as points finish, and a progress line.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <span>

#include "driver/sweep/frame_log_file.h"
#include "sim/campaign.h"
#include "sim/checkpoint.h"
#include "sim/report.h"

namespace convsim {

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
    std::fputs(("\r\033[K" + progress_line(settings_, point, decimals_)).c_str(), err_);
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

}  // namespace convsim
