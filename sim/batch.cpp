#include "sim/batch.h"

#include <iterator>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace convsim {
namespace {

// The frames of a batch that some decoder got wrong or erased; `verdicts` holds `decoders` entries
// per frame, frame after frame.
std::vector<notable_frame> notable_frames(std::uint64_t first, std::span<const frame_verdict> verdicts,
                                          std::size_t decoders) {
  std::vector<notable_frame> notable;
  for (std::size_t at = 0; at < verdicts.size(); at += decoders) {
    const std::span<const frame_verdict> frame = verdicts.subspan(at, decoders);
    if (std::any_of(frame.begin(), frame.end(),
                    [](const frame_verdict& v) { return v.bit_errors > 0 || v.reached_limit; }))
      notable.push_back({first + at / decoders, {frame.begin(), frame.end()}});
  }
  return notable;
}

}  // namespace

batch_runner::batch_runner(const campaign_settings& settings, std::size_t point, bool collect_notable)
    : settings_(settings),
      point_(point),
      collect_(collect_notable),
      decoders_(settings.decoders, settings.decoders_at(settings.ebn0_db[point])),
      source_(settings, point, best_noise_kernels()) {
  const frame_shape shape = settings.shape();
  const std::size_t frames = settings.batch_size();
  info_.resize(frames * shape.info_bits);
  received_.resize(frames * shape.values());
  decoded_.resize(frames * shape.info_bits);
  llrs_.resize(frames * shape.info_bits);
  outcomes_.resize(frames);
  verdicts_.resize(collect_ ? frames * decoders_.size() : 0);
}

std::optional<batch_result> batch_runner::run(std::uint64_t batch, const stop_request& stop) {
  const frame_shape shape = settings_.shape();
  const std::size_t k = shape.info_bits;
  const std::size_t values = shape.values();
  const std::size_t batch_size = settings_.batch_size();
  const std::uint64_t first = batch * batch_size;
  const auto frames = static_cast<std::size_t>(std::min<std::uint64_t>(batch_size, settings_.stop.max_frames - first));
  for (std::size_t f = 0; f < frames; ++f)
    source_.frame(first + f, {info_.data() + f * k, k}, {received_.data() + f * values, values});
  const std::size_t count = decoders_.size();
  batch_result outcome{point_tally(count), std::vector<double>(count, 0.0), {}};
  for (std::size_t d = 0; d < count; ++d) {
    const auto start = std::chrono::steady_clock::now();
    const bool llrs = decoders_[d].gives_llrs();
    const std::size_t done =
        llrs ? decoders_[d].decode({received_.data(), frames * values}, {decoded_.data(), frames * k},
                                   {outcomes_.data(), frames}, stop, {llrs_.data(), frames * k})
             : decoders_[d].decode({received_.data(), frames * values}, {decoded_.data(), frames * k},
                                   {outcomes_.data(), frames}, stop);
    if (done < frames) return std::nullopt;
    outcome.seconds[d] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (std::size_t f = 0; f < frames; ++f) {
      std::uint64_t errors = 0;
      for (std::size_t i = f * k; i < f * k + shape.data_bits(); ++i) errors += decoded_[i] != info_[i] ? 1 : 0;
      outcome.tally.decoders[d].record(errors, static_cast<std::uint64_t>(outcomes_[f].nodes),
                                       static_cast<std::uint64_t>(outcomes_[f].computations),
                                       outcomes_[f].reached_limit);
      std::optional<float> least_llr;
      if (llrs) {
        const std::span<const float> frame_llrs(llrs_.data() + f * k, shape.data_bits());
        outcome.tally.decoders[d].record_llrs(frame_llrs, {info_.data() + f * k, shape.data_bits()});
        least_llr = std::abs(*std::min_element(frame_llrs.begin(), frame_llrs.end(),
                                               [](float a, float b) { return std::abs(a) < std::abs(b); }));
      }
      if (collect_) verdicts_[f * count + d] = {errors, outcomes_[f].nodes, outcomes_[f].reached_limit, least_llr};
    }
  }
  if (collect_) outcome.notable = notable_frames(first, {verdicts_.data(), frames * count}, count);
  return outcome;
}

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

}  // namespace convsim
