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
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sim/batch.h"
#include "sim/campaign_settings.h"
#include "sim/statistics.h"

namespace convsim {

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
campaign_result run_campaign(const campaign_settings& settings, campaign_observer& observer,
                             const std::atomic<bool>& interrupt, std::span<const point_result> resume = {},
                             remote_batches* helpers = nullptr);

}  // namespace convsim
