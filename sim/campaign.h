// A campaign: the selected decoders compared on the same frames over a list of Eb/N0 points.
//
// Reproducibility: frames are generated and decoded in batches of batch_frames(shape), each a pure
// function of (seed, point, batch); workers take batches in any order, but the batches are merged
// in their own order, and the stop rule is decided on the merged prefix, batch by batch
// (batch_prefix). A batch cut short by a stop request is dropped whole. The tallies are therefore
// the same for any number of threads (only --max-time, an interruption and the timings depend on
// the machine).
#pragma once

#include <atomic>
#include <initializer_list>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "code/convolutional_code.h"
#include "code/frame_shape.h"
#include "code/gauss_channel.h"
#include "decoders/decoder_factory.h"
#include "sim/statistics.h"

namespace convsim {

// gauss: the counter-based Philox channel (code/gauss_channel.h), frames addressed by
// (seed, point index, frame index). classic: the classic run's 15-bit channel
// (code/classic_frames.h), frame i (from 1) of every point seeded with seed + i, as the classic
// run seeds its frames from the clock.
enum class channel_model { gauss, classic };

// A batch holds frames_per_batch frames, fewer when frames are so long that it would hold more
// than batch_value_budget received values, so that its buffers stay small for any frame length.
inline constexpr std::size_t frames_per_batch = 256;
inline constexpr std::size_t batch_value_budget = std::size_t{1} << 20;
constexpr std::size_t batch_frames(const frame_shape& shape) {
  const std::size_t fit = batch_value_budget / shape.values();
  return fit >= frames_per_batch ? frames_per_batch : fit < 1 ? 1 : fit;
}

// The largest campaign: frames of up to a million information bits, node limits that fit 32 bits,
// a thousand points, and bit counts (frames times information bits) and frame indices well inside
// 64 bits.
inline constexpr std::size_t max_info_bits = 1'000'000;
inline constexpr std::uint64_t max_node_limit = (std::uint64_t{1} << 32) - 2;
inline constexpr std::size_t max_points = 1000;
inline constexpr std::uint64_t max_counted_bits = std::uint64_t{1} << 62;

struct stop_rule {
  std::uint64_t min_frame_errors = 100;  // every decoder must reach it
  std::uint64_t max_frames = 10'000'000;
  std::optional<double> max_seconds;  // per point
};

struct campaign_settings {
  explicit campaign_settings(convolutional_code c) : decoding{std::move(c)} {}

  decoder_settings decoding;                 // what every decoder is built for, but the Eb/N0
  std::vector<const decoder_entry*> decoders;  // from decoder_catalogue()
  std::vector<double> ebn0_db;
  stop_rule stop;
  channel_model channel = channel_model::gauss;
  unsigned threads = 1;
  std::uint64_t seed = 1;

  frame_shape shape() const { return decoding.shape(); }
  std::size_t batch_size() const { return batch_frames(shape()); }
  decoder_setting decoders_at(double ebn0) const { return at_ebn0(decoding, ebn0); }
};

// The catalogue's entries called `names`, in order; throws std::invalid_argument for an unknown one.
std::vector<const decoder_entry*> decoders_named(std::initializer_list<std::string_view> names);

// Why the settings cannot run (a decoder that cannot be built for them); empty when they can.
std::optional<std::string> unsupported_campaign(const campaign_settings& settings);

// The memory a campaign may hold at worst: every worker's batch buffers and decoders (search
// decoders at their node limit), the largest over the points.
struct memory_estimate {
  std::uint64_t node_bytes = 0;   // the search decoders' node storage, all workers
  std::uint64_t frame_bytes = 0;  // batch buffers and per-frame decoder memory, all workers
  std::uint64_t total() const { return node_bytes + frame_bytes; }
};
memory_estimate estimate_memory(const campaign_settings& settings);
// Why a machine with `machine_bytes` of memory should not run the campaign, naming the estimate
// and the options that lower it; empty when the estimate fits.
std::optional<std::string> memory_refusal(const campaign_settings& settings, std::uint64_t machine_bytes);

// The frames of one point: frame `index` (from 0) is its information bits (settings.info_bits) and
// received values (settings.shape().values()) as the receiver hands them to the decoders (hard
// decisions or quantised levels when the settings ask for them), a pure function of the settings,
// the point and the index. With a given crossover the noise is that of the AWGN channel whose hard
// decisions have it.
class frame_source {
 public:
  frame_source(const campaign_settings& settings, std::size_t point, const noise_kernels& noise = best_noise_kernels());
  void frame(std::uint64_t index, std::span<std::uint8_t> info, std::span<float> received) const;

 private:
  const campaign_settings& settings_;
  std::size_t point_;
  noise_kernels noise_;
  float sigma_;
  std::optional<receiver_channel> receiver_;  // absent for soft values, which pass as they are
};

struct point_result {
  double ebn0_db = 0.0;
  point_tally tally;
  std::vector<double> decoder_seconds;  // worker time spent in each decoder, merged batches only
  double elapsed_seconds = 0.0;
  bool complete = true;       // false when the campaign was interrupted during this point
  bool timed_out = false;     // --max-time ended the point (with no frames when no batch finished in time)
  std::uint64_t batches = 0;  // batches merged, from batch 0
  // The tally without the last batch when that batch was cut short by max_frames, so that the point
  // can be taken up again with whole batches (a larger max_frames must not change its frames).
  std::optional<point_tally> tally_before_short_batch;
};

// What one decoder made of one frame.
struct frame_verdict {
  std::uint64_t bit_errors = 0;
  std::int64_t nodes = 0;
  bool reached_limit = false;
};

// A frame that some decoder decoded wrongly or erased, with every decoder's verdict in the
// campaign's decoder order. (Decoders that disagree cannot all be right, so this covers them.)
struct notable_frame {
  std::uint64_t frame = 0;
  std::vector<frame_verdict> decoders;
};

// What a batch contributes to its point.
struct batch_result {
  point_tally tally;
  std::vector<double> seconds;         // per decoder
  std::vector<notable_frame> notable;  // when collected
};

// The merged prefix of a point's batches and the stop rule decided on it, whatever order the
// batches finish in: batch b is merged only after batches 0 to b - 1, and merging ends at the first
// batch after which every decoder has min_frame_errors frame errors, or at the last batch.
class batch_prefix {
 public:
  batch_prefix(const stop_rule& rule, std::uint64_t batch_count, std::size_t decoders);
  // Starts from `batches` batches already merged into `tally` (a point taken up again).
  void resume(std::uint64_t batches, const point_tally& tally, const std::vector<double>& seconds);

  // Takes a finished batch, then merges the waiting batches that extend the prefix until the rule
  // is met. Batches after the stopping one are kept out.
  void add(std::uint64_t batch, batch_result result);
  bool rule_met() const;
  std::uint64_t merged_batches() const { return merged_batches_; }
  const point_tally& tally() const { return tally_; }
  const std::vector<double>& decoder_seconds() const { return seconds_; }
  // The tally before the last batch was merged, once it is.
  const std::optional<point_tally>& tally_before_last() const { return before_last_; }
  // The notable frames of the batches merged since the last call, in batch order.
  std::vector<notable_frame> take_notable() { return std::exchange(notable_, {}); }

 private:
  std::uint64_t min_frame_errors_;
  std::uint64_t batch_count_;
  std::map<std::uint64_t, batch_result> waiting_;
  std::uint64_t merged_batches_ = 0;
  point_tally tally_;
  std::vector<double> seconds_;
  std::optional<point_tally> before_last_;
  std::vector<notable_frame> notable_;
};

class campaign_observer {
 public:
  virtual ~campaign_observer() = default;
  // The merged prefix of a running point, a few times a second.
  virtual void progress(std::size_t, const point_result&) {}
  // A point done, or cut short by an interruption (result.complete is then false).
  virtual void point_finished(std::size_t, const point_result&) {}
  // Whether frames_merged is wanted: collecting the frames costs the workers a little.
  virtual bool wants_notable_frames() const { return false; }
  // The notable frames of each batch as it is merged, in batch order, from a worker thread.
  virtual void frames_merged(std::size_t, std::span<const notable_frame>) {}
};

struct campaign_result {
  // The points that simulated at least one batch, and those --max-time ended before any batch.
  std::vector<point_result> points;
  bool interrupted = false;
};

// Runs the campaign; `interrupt`, once set, stops it within a poll interval and a search's poll
// (stop_poll_nodes): the batches merged so far are kept, those cut short dropped, and the point is
// marked incomplete. --max-time stops a point's workers the same way. Rethrows what a worker throws (a decoder
// that cannot be built, a failed allocation). The settings must satisfy unsupported_campaign.
// `resume` holds the points already begun, in order: each continues from its merged batches
// (whole batches only: tally_before_short_batch is not looked at), as if never stopped.
// `helpers`, when given, decode batches beside the threads (sim/batch.h); they are started here.
class batch_helpers;
campaign_result run_campaign(const campaign_settings& settings, campaign_observer& observer,
                             const std::atomic<bool>& interrupt, std::span<const point_result> resume = {},
                             batch_helpers* helpers = nullptr);

}  // namespace convsim
