#include "decoders/frame_decoder.h"

#include <string>

namespace convsim {

void frame_decoder::check_sizes(std::size_t received, std::size_t bits, std::size_t outcomes) const {
  const std::size_t values = shape_.values();
  const std::size_t frames = received / values;
  if (received != frames * values || bits != frames * shape_.info_bits || outcomes != frames)
    throw std::invalid_argument("frames of " + std::to_string(values) + " received values and " +
                                std::to_string(shape_.info_bits) + " bits do not fit " + std::to_string(received) +
                                " values, " + std::to_string(bits) + " bits and " + std::to_string(outcomes) +
                                " outcomes");
}

std::size_t frame_decoder::decode(std::span<const float> received, std::span<std::uint8_t> bits,
                                  std::span<decode_outcome> outcomes, const stop_request& stop) {
  check_sizes(received.size(), bits.size(), outcomes.size());
  return decode_frames(received, bits, outcomes, stop);
}

std::size_t frame_decoder::decode(std::span<const float> received, std::span<std::uint8_t> bits,
                                  std::span<decode_outcome> outcomes, const stop_request& stop,
                                  std::span<float> llrs) {
  if (!gives_llrs()) throw std::invalid_argument("this decoder gives no log-likelihood ratios");
  check_sizes(received.size(), bits.size(), outcomes.size());
  if (llrs.size() != bits.size())
    throw std::invalid_argument(std::to_string(llrs.size()) + " log-likelihood ratios do not fit " +
                                std::to_string(bits.size()) + " bits");
  return decode_frames_with_llrs(received, bits, llrs, outcomes, stop);
}

std::size_t frame_decoder::decode_frames(std::span<const float> received, std::span<std::uint8_t> bits,
                                         std::span<decode_outcome> outcomes, const stop_request& stop) {
  const std::size_t values = shape_.values();
  const std::size_t k = shape_.info_bits;
  for (std::size_t f = 0; f < outcomes.size(); ++f) {
    if (stop.load(std::memory_order_relaxed)) return f;
    const std::optional<decode_outcome> outcome =
        decode_frame(received.subspan(f * values, values), bits.subspan(f * k, k), stop);
    if (!outcome) return f;
    outcomes[f] = *outcome;
  }
  return outcomes.size();
}

std::optional<decode_outcome> frame_decoder::decode_frame_with_llrs(std::span<const float>, std::span<std::uint8_t>,
                                                                    std::span<float>, const stop_request&) {
  throw std::logic_error("a decoder that gives LLRs must override decode_frame_with_llrs or decode_frames_with_llrs");
}

std::size_t frame_decoder::decode_frames_with_llrs(std::span<const float> received, std::span<std::uint8_t> bits,
                                                   std::span<float> llrs, std::span<decode_outcome> outcomes,
                                                   const stop_request& stop) {
  const std::size_t values = shape_.values();
  const std::size_t k = shape_.info_bits;
  for (std::size_t f = 0; f < outcomes.size(); ++f) {
    if (stop.load(std::memory_order_relaxed)) return f;
    const std::optional<decode_outcome> outcome = decode_frame_with_llrs(
        received.subspan(f * values, values), bits.subspan(f * k, k), llrs.subspan(f * k, k), stop);
    if (!outcome) return f;
    outcomes[f] = *outcome;
  }
  return outcomes.size();
}

}  // namespace convsim
