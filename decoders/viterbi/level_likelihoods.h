// The Viterbi decoders' metric is linear in the received value, which makes them
// maximum-likelihood decoders of the unquantised AWGN channel, where the log-likelihood ratio of a
// value y is 2 y / sigma^2. On a discrete channel (hard decisions, Q levels) the likelihoods of the
// levels are not linear in the cell's middle, so a decoder given the middles would not decode by
// them. This adapter hands the Viterbi decoder, for each level, the soft value whose ratio on the
// unquantised channel equals the level's own: sigma^2 / 2 ln(P(j|0) / P(j|1)), no larger in
// magnitude than that of a ratio of 2^256 (a level one bit cannot produce), and 0 for a level that
// neither bit produces. The decoder then returns the most likely path of the discrete channel.
// A soft-output decoder behind it sees the levels' own LLRs, ln(P(j|0) / P(j|1)), as 2 v / sigma^2.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "code/receiver_channel.h"
#include "decoders/frame_decoder.h"

namespace convsim {

class level_likelihood_decoder final : public frame_decoder {
 public:
  // `channel` is discrete; `inner` decodes frames of unquantised values.
  level_likelihood_decoder(std::unique_ptr<frame_decoder> inner, const receiver_channel& channel);

  std::size_t batch_frames() const override { return inner_->batch_frames(); }
  bool gives_llrs() const override { return inner_->gives_llrs(); }

 protected:
  std::optional<decode_outcome> decode_frame(std::span<const float> received, std::span<std::uint8_t> bits,
                                             const stop_request& stop) override;
  std::size_t decode_frames(std::span<const float> received, std::span<std::uint8_t> bits,
                            std::span<decode_outcome> outcomes, const stop_request& stop) override;
  std::size_t decode_frames_with_llrs(std::span<const float> received, std::span<std::uint8_t> bits,
                                      std::span<float> llrs, std::span<decode_outcome> outcomes,
                                      const stop_request& stop) override;

 private:
  std::span<const float> mapped(std::span<const float> received);

  std::unique_ptr<frame_decoder> inner_;
  receiver_channel channel_;
  std::array<float, receiver_channel::max_levels> value_{};  // per level
  std::vector<float> mapped_;
};

}  // namespace convsim
