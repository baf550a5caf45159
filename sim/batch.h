// One batch of a campaign point: frames batch * settings.batch_size() onwards, up to max_frames, each a
// pure function of (seed, point, frame), decoded by every decoder of the campaign. A batch's outcome
// is the same whichever thread or process decodes it, so batches can be spread over the threads of
// one process and over other processes alike.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "decoders/frame_decoder.h"
#include "decoders/decoder_bank.h"
#include "sim/campaign.h"

namespace convsim {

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
class batch_helpers {
 public:
  virtual ~batch_helpers() = default;
  // Called once before the campaign with its settings; returns the number of slots.
  virtual unsigned start(const campaign_settings& settings, bool collect_notable) = 0;
  // The outcome of batch `batch` of point `point`, decoded in `slot`; nullopt when `stop` was set
  // before it came back.
  virtual std::optional<batch_result> run(unsigned slot, std::size_t point, std::uint64_t batch,
                                          const stop_request& stop) = 0;
};

}  // namespace convsim
