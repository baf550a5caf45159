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
            const point_result* resume, batch_helpers* helpers, unsigned helper_slots)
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
        changed_.wait_for(lock, poll_interval);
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
    changed_.notify_all();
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
  // Copies the prefix into the result and raises stop_ when the rule is met. Called with the
  // mutex held, or after the workers are gone.
  void update_merged() {
    merged_.elapsed_seconds = elapsed_before_ + seconds_since(start_);
    merged_.tally = prefix_.tally();
    merged_.decoder_seconds = prefix_.decoder_seconds();
    merged_.batches = prefix_.merged_batches();
    if (merged_.batches == batch_count_ && settings_.stop.max_frames % batch_size_ != 0)
      merged_.tally_before_short_batch = prefix_.tally_before_last();
    const std::vector<notable_frame> notable = prefix_.take_notable();
    if (!notable.empty()) observer_.frames_merged(point_, notable);
    if (failure_ || prefix_.rule_met()) stop_ = true;
    changed_.notify_all();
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
        changed_.wait(lock, [&] { return stop_.load() || batch < prefix_.merged_batches() + lead_; });
        if (stop_.load()) return;
      }
      std::optional<batch_result> outcome = run_batch(batch);
      if (!outcome) return;
      std::lock_guard lock(mutex_);
      prefix_.add(batch, std::move(*outcome));
      update_merged();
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
      changed_.notify_all();
    }
  }

  const campaign_settings& settings_;
  const std::size_t point_;
  campaign_observer& observer_;
  batch_helpers* helpers_;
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
  std::condition_variable changed_;
  point_result merged_;
  std::exception_ptr failure_;
};

std::string gigabytes(std::uint64_t bytes) { return fmt::format("{:.1f} GB", static_cast<double>(bytes) / 1e9); }

}  // namespace

batch_prefix::batch_prefix(const stop_rule& rule, std::uint64_t batch_count, std::size_t decoders)
    : min_frame_errors_(rule.min_frame_errors), batch_count_(batch_count), tally_(decoders), seconds_(decoders, 0.0) {}

void batch_prefix::resume(std::uint64_t batches, const point_tally& tally, const std::vector<double>& seconds) {
  merged_batches_ = batches;
  tally_ = tally;
  seconds_ = seconds;
}

bool batch_prefix::rule_met() const {
  if (merged_batches_ >= batch_count_) return true;
  if (merged_batches_ == 0) return false;
  for (const decoder_tally& d : tally_.decoders)
    if (d.frame_errors < min_frame_errors_) return false;
  return true;
}

void batch_prefix::add(std::uint64_t batch, batch_result result) {
  waiting_.emplace(batch, std::move(result));
  for (auto it = waiting_.find(merged_batches_); it != waiting_.end() && !rule_met();
       it = waiting_.find(merged_batches_)) {
    if (merged_batches_ + 1 == batch_count_) before_last_ = tally_;
    std::move(it->second.notable.begin(), it->second.notable.end(), std::back_inserter(notable_));
    tally_.merge(it->second.tally);
    for (std::size_t d = 0; d < it->second.seconds.size(); ++d) seconds_[d] += it->second.seconds[d];
    waiting_.erase(it);
    ++merged_batches_;
  }
}

frame_source::frame_source(const campaign_settings& settings, std::size_t point, const noise_kernels& noise)
    : settings_(settings), point_(point), noise_(noise) {
  const decoder_setting setting = settings.decoders_at(settings.ebn0_db[point]);
  if (settings.decoding.channel.kind != channel_kind::soft) receiver_ = setting.receiver();
  sigma_ = static_cast<float>(settings.decoding.channel.crossover ? receiver_->sigma()
                                                          : noise_sigma(setting.ebn0_db, setting.shape().rate()));
}

void frame_source::frame(std::uint64_t index, std::span<std::uint8_t> info, std::span<float> received) const {
  if (settings_.channel == channel_model::gauss)
    transmit_frame(settings_.decoding.code, {settings_.seed, static_cast<std::uint32_t>(point_), index}, sigma_, info, received,
                   noise_);
  else
    classic_transmit_frame(settings_.decoding.code, settings_.ebn0_db[point_],
                           static_cast<std::uint32_t>(settings_.seed + index + 1), info, received);
  if (receiver_) receiver_->deliver(received, received);
}

memory_estimate estimate_memory(const campaign_settings& settings) {
  const frame_shape shape = settings.shape();
  // info, decoded, received and outcomes of one batch
  std::uint64_t frame_bytes =
      settings.batch_size() * (2 * shape.info_bits + shape.values() * sizeof(float) + sizeof(decode_outcome));
  std::uint64_t node_bytes = 0;
  // The node limit and frame are the same at every point; Eb/N0 changes no buffer size.
  const double ebn0 = settings.ebn0_db.empty() ? 5.0 : settings.ebn0_db.front();
  for (const decoder_entry* entry : settings.decoders) {
    const decoder_memory m = decoder_memory_bound(*entry, settings.decoders_at(ebn0));
    node_bytes += m.node_bytes;
    frame_bytes += m.frame_bytes;
  }
  return {settings.threads * node_bytes, settings.threads * frame_bytes};
}

std::optional<std::string> memory_refusal(const campaign_settings& settings, std::uint64_t machine_bytes) {
  const memory_estimate estimate = estimate_memory(settings);
  if (estimate.total() <= machine_bytes) return std::nullopt;
  const std::string lower = estimate.node_bytes >= estimate.frame_bytes ? "--node-limit" : "--info-bits";
  return fmt::format(
      "the campaign may need {} of memory ({} per worker thread, the search decoders at their node limit), more "
      "than this machine's {}; lower {}{}",
      gigabytes(estimate.total()), gigabytes(estimate.total() / settings.threads), gigabytes(machine_bytes), lower,
      settings.threads > 1 ? " or --threads" : "");
}

std::vector<const decoder_entry*> decoders_named(std::initializer_list<std::string_view> names) {
  std::vector<const decoder_entry*> entries;
  for (const std::string_view name : names) entries.push_back(&decoder_named(name));
  return entries;
}

std::optional<std::string> unsupported_campaign(const campaign_settings& settings) {
  for (const double ebn0 : settings.ebn0_db)
    for (const decoder_entry* entry : settings.decoders)
      if (auto problem = unsupported_decoder(*entry, settings.decoders_at(ebn0))) return problem;
  return std::nullopt;
}

campaign_result run_campaign(const campaign_settings& settings, campaign_observer& observer,
                             const std::atomic<bool>& interrupt, std::span<const point_result> resume,
                             batch_helpers* helpers) {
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
