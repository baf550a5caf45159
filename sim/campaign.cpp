#include "sim/campaign.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>

#include "code/classic_frames.h"
#include "code/gauss_channel.h"
#include "decoders/frame_decoder.h"
#include "sim/batch.h"

namespace convsim {
namespace {

using clock_type = std::chrono::steady_clock;

constexpr auto progress_interval = std::chrono::milliseconds(200);
// How often an interruption and --max-time are looked at while workers run.
constexpr auto poll_interval = std::chrono::milliseconds(50);
// Batches a worker may run ahead of the merged prefix, per worker.
constexpr std::uint64_t lead_per_worker = 2;

double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

// One point: the workers, the batches they finished, and the merged prefix. The workers merge as
// they finish batches; the coordinating thread watches for an interruption and the clock, and
// reports.
class point_run {
 public:
  point_run(const campaign_settings& settings, std::size_t point, campaign_observer& observer,
            const point_result* resume, remote_batches* helpers, unsigned helper_slots)
      : settings_(settings),
        point_(point),
        observer_(observer),
        helpers_(helpers),
        helper_slots_(helper_slots),
        batch_size_(settings.batch_size()),
        batch_count_((settings.stop.max_frames + batch_size_ - 1) / batch_size_),
        lead_(lead_per_worker * (settings.threads + helper_slots)),
        prefix_(settings.stop, batch_count_, settings.decoders.size()) {
    merged_.ebn0_db = settings.ebn0_db[point];
    merged_.tally = point_tally(settings.decoders.size());
    merged_.decoder_seconds.assign(settings.decoders.size(), 0.0);
    if (resume != nullptr) {
      prefix_.resume(resume->batches, resume->tally, resume->decoder_seconds);
      next_batch_ = resume->batches;
      elapsed_before_ = resume->elapsed_seconds;
    }
  }

  // Runs to the stop rule, the point's --max-time or the interruption; returns the merged prefix.
  // Either of the last two sets stop_, which the searches see within stop_poll_nodes nodes.
  point_result run(campaign_observer& observer, const std::atomic<bool>& interrupt) {
    start_ = clock_type::now();
    {
      // A point taken up again may already meet its stop rule.
      std::lock_guard lock(mutex_);
      update_merged();
    }
    std::vector<std::jthread> workers;
    for (unsigned t = 0; t < settings_.threads; ++t) workers.emplace_back([this] { work(); });
    for (unsigned slot = 0; slot < helper_slots_; ++slot) workers.emplace_back([this, slot] { help(slot); });
    auto last_progress = start_;
    {
      std::unique_lock lock(mutex_);
      while (!stop_.load()) {
        stopped_.wait_for(lock, poll_interval);
        update_merged();
        if (stop_.load()) break;
        if (interrupt.load()) {
          stop_ = true;
          merged_.complete = false;
        } else if (settings_.stop.max_seconds && merged_.elapsed_seconds >= *settings_.stop.max_seconds) {
          stop_ = true;
          merged_.timed_out = true;
        } else if (clock_type::now() - last_progress >= progress_interval) {
          last_progress = clock_type::now();
          const point_result snapshot = merged_;
          lock.unlock();
          observer.progress(point_, snapshot);
          lock.lock();
        }
      }
    }
    merged_more_.notify_all();
    workers.clear();
    if (failure_) std::rethrow_exception(failure_);
    // Workers may have finished batches between the last look and their stop; a point they carried
    // to its stop rule was not cut short by the time.
    update_merged();
    if (prefix_.rule_met()) merged_.timed_out = false;
    merged_.elapsed_seconds = elapsed_before_ + seconds_since(start_);
    return merged_;
  }

 private:
  // Copies the prefix into the result and raises stop_ when the rule is met. Called by the
  // coordinating thread with the mutex held, or after the workers are gone.
  void update_merged() {
    merged_.elapsed_seconds = elapsed_before_ + seconds_since(start_);
    merged_.tally = prefix_.tally();
    merged_.decoder_seconds = prefix_.decoder_seconds();
    merged_.batches = prefix_.merged_batches();
    if (merged_.batches == batch_count_ && settings_.stop.max_frames % batch_size_ != 0)
      merged_.tally_before_short_batch = prefix_.tally_before_last();
    prefix_merged();
  }

  // What every merge needs at once, with the mutex held: the notable frames in batch order, the
  // stop when the rule is met, and the workers waiting for the prefix to grow woken. The
  // coordinating thread is woken only by a stop; the copy of the tally waits for its next look.
  void prefix_merged() {
    const std::vector<notable_frame> notable = prefix_.take_notable();
    if (!notable.empty()) observer_.frames_merged(point_, notable);
    if ((failure_ || prefix_.rule_met()) && !stop_.load()) {
      stop_ = true;
      stopped_.notify_all();
    }
    merged_more_.notify_all();
  }

  void work() {
    guarded([&] {
      batch_runner runner(settings_, point_, observer_.wants_notable_frames());
      take_batches([&](std::uint64_t batch) { return runner.run(batch, stop_); });
    });
  }

  void help(unsigned slot) {
    guarded([&] { take_batches([&](std::uint64_t batch) { return helpers_->run(slot, point_, batch, stop_); }); });
  }

  // Takes the next batches in turn, no further than lead_ ahead of the merged prefix, and merges
  // them; `run_batch` decodes one, nullopt when a stop cut it short.
  template <typename run_fn>
  void take_batches(run_fn run_batch) {
    for (;;) {
      const std::uint64_t batch = next_batch_.fetch_add(1);
      if (batch >= batch_count_) return;
      {
        std::unique_lock lock(mutex_);
        merged_more_.wait(lock, [&] { return stop_.load() || batch < prefix_.merged_batches() + lead_; });
        if (stop_.load()) return;
      }
      std::optional<batch_result> outcome = run_batch(batch);
      if (!outcome) return;
      std::lock_guard lock(mutex_);
      prefix_.add(batch, std::move(*outcome));
      prefix_merged();
    }
  }

  // Runs a worker's body; what it throws stops the point and is rethrown by run().
  template <typename body_fn>
  void guarded(body_fn body) {
    try {
      body();
    } catch (...) {
      std::lock_guard lock(mutex_);
      if (!failure_) failure_ = std::current_exception();
      stop_ = true;
      stopped_.notify_all();
      merged_more_.notify_all();
    }
  }

  const campaign_settings& settings_;
  const std::size_t point_;
  campaign_observer& observer_;
  remote_batches* helpers_;
  const unsigned helper_slots_;
  const std::size_t batch_size_;
  const std::uint64_t batch_count_;
  const std::uint64_t lead_;
  batch_prefix prefix_;
  clock_type::time_point start_;
  double elapsed_before_ = 0.0;  // the point's time before it was taken up again
  std::atomic<std::uint64_t> next_batch_{0};
  stop_request stop_{false};
  std::mutex mutex_;
  std::condition_variable merged_more_;  // workers wait on it for the prefix to grow
  std::condition_variable stopped_;      // the coordinating thread waits on it for a stop
  point_result merged_;
  std::exception_ptr failure_;
};

}  // namespace

campaign_result run_campaign(const campaign_settings& settings, campaign_observer& observer,
                             const std::atomic<bool>& interrupt, std::span<const point_result> resume,
                             remote_batches* helpers) {
  const unsigned helper_slots = helpers != nullptr ? helpers->start(settings, observer.wants_notable_frames()) : 0;
  campaign_result result;
  for (std::size_t p = 0; p < settings.ebn0_db.size() && !result.interrupted; ++p) {
    point_run run(settings, p, observer, p < resume.size() ? &resume[p] : nullptr, helpers, helper_slots);
    point_result point = run.run(observer, interrupt);
    result.interrupted = !point.complete;
    // An interruption before the first batch leaves nothing to show; a point out of time says so.
    if (point.tally.frames() == 0 && !point.timed_out) break;
    observer.point_finished(p, point);
    result.points.push_back(std::move(point));
  }
  return result;
}

}  // namespace convsim
