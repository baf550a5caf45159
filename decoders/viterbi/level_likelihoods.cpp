#include "decoders/viterbi/level_likelihoods.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace convsim {

level_likelihood_decoder::level_likelihood_decoder(std::unique_ptr<frame_decoder> inner,
                                                   const receiver_channel& channel)
    : frame_decoder(inner->shape()), inner_(std::move(inner)), channel_(channel) {
  if (channel.kind() == channel_kind::soft) throw std::invalid_argument("the channel must deliver levels");
  const double largest = 256.0 * std::log(2.0);
  const double half_variance = channel.sigma() * channel.sigma() / 2.0;
  for (int j = 0; j < channel.levels(); ++j) {
    const double ratio = std::log(channel.transition(j, 0) / channel.transition(j, 1));
    // A level that neither bit produces (both probabilities 0 in double) says nothing.
    value_[j] = std::isnan(ratio) ? 0.0f : static_cast<float>(half_variance * std::clamp(ratio, -largest, largest));
  }
}

std::span<const float> level_likelihood_decoder::mapped(std::span<const float> received) {
  mapped_.resize(received.size());
  // Local copies: the stores could alias the members, which would then be read again every value.
  const receiver_channel channel = channel_;
  const std::array<float, receiver_channel::max_levels> value = value_;
  std::transform(received.begin(), received.end(), mapped_.begin(), [&](float y) { return value[channel.level(y)]; });
  // An unsent position says nothing: the soft value 0, whichever level its value falls in.
  if (const std::span<const std::uint8_t> sent = this->sent(); !sent.empty())
    for (std::size_t i = 0; i < mapped_.size(); ++i)
      if (!sent[i % sent.size()]) mapped_[i] = 0.0f;
  return mapped_;
}

std::optional<decode_outcome> level_likelihood_decoder::decode_frame(std::span<const float> received,
                                                                     std::span<std::uint8_t> bits,
                                                                     const stop_request& stop) {
  decode_outcome outcome;
  if (inner_->decode(mapped(received), bits, std::span(&outcome, 1), stop) == 0) return std::nullopt;
  return outcome;
}

std::size_t level_likelihood_decoder::decode_frames(std::span<const float> received, std::span<std::uint8_t> bits,
                                                    std::span<decode_outcome> outcomes, const stop_request& stop) {
  return inner_->decode(mapped(received), bits, outcomes, stop);
}

std::size_t level_likelihood_decoder::decode_frames_with_llrs(std::span<const float> received,
                                                              std::span<std::uint8_t> bits, std::span<float> llrs,
                                                              std::span<decode_outcome> outcomes,
                                                              const stop_request& stop) {
  return inner_->decode(mapped(received), bits, outcomes, stop, llrs);
}

}  // namespace convsim
