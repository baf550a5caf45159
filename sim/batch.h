// One batch of a campaign point: frames batch * settings.batch_size() onwards, up to max_frames, each a
// pure function of (seed, point, frame), decoded by every decoder of the campaign. A batch's outcome
// is the same whichever thread or process decodes it, so batches can be spread over the threads of
// one process and over other processes alike.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <memory>
#include <optional>
#include <vector>

#include "decoders/frame_decoder.h"
#include "decoders/decoder_bank.h"
#include "sim/campaign_settings.h"
#include "sim/frame_source.h"
#include "sim/statistics.h"

namespace convsim {

// What one decoder made of one frame.
struct frame_verdict {
  std::uint64_t bit_errors = 0;
  std::int64_t nodes = 0;
  bool reached_limit = false;
  std::optional<float> least_llr;  // decoders that give LLRs: the smallest |L| of the frame's data bits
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

// One worker's decoders and buffers for one point.
class batch_runner {
 public:
  // Throws what make_decoder throws.
  batch_runner(const campaign_settings& settings, std::size_t point, bool collect_notable);

  // The outcome of batch `batch`; nullopt when `stop` cut it short (the batch is then dropped whole,
  // so what is merged never depends on timing).
  std::optional<batch_result> run(std::uint64_t batch, const stop_request& stop);

 private:
  const campaign_settings& settings_;
  std::size_t point_;
  bool collect_;
  decoder_bank decoders_;
  std::vector<float> llrs_;  // of the decoders that give them, one at a time
  std::vector<std::uint8_t> info_;
  std::vector<float> received_;
  std::vector<std::uint8_t> decoded_;
  std::vector<decode_outcome> outcomes_;
  std::vector<frame_verdict> verdicts_;
  // The noise kernel is chosen once per worker, as each decoder chose its kernels when built.
  frame_source source_;
};

// Batches decoded elsewhere, by other processes of a run spread over several machines, beside the
// threads of this one. Each slot decodes one batch at a time; run is called from one thread per
// slot.
class remote_batches {
 public:
  virtual ~remote_batches() = default;
  // Called once before the campaign with its settings; returns the number of slots.
  virtual unsigned start(const campaign_settings& settings, bool collect_notable) = 0;
  // The outcome of batch `batch` of point `point`, decoded in `slot`; nullopt when `stop` was set
  // before it came back.
  virtual std::optional<batch_result> run(unsigned slot, std::size_t point, std::uint64_t batch,
                                          const stop_request& stop) = 0;
};

}  // namespace convsim
