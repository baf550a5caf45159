#include "decoders/tail_biting/tail_biting_decoders.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace convsim {
namespace {

frame_shape tail_biting_shape(const convolutional_code& code, std::size_t info_bits) {
  return {code.n(), code.memory(), info_bits, termination::tail_biting};
}

}  // namespace

wava_decoder::wava_decoder(const convolutional_code& code, std::size_t info_bits, int iterations)
    : frame_decoder(tail_biting_shape(code, info_bits)),
      trellis_(code, info_bits),
      iterations_(iterations),
      metric_(trellis_.states()),
      start_(trellis_.states()) {
  if (iterations < 1 || iterations > max_iterations)
    throw std::invalid_argument("WAVA takes 1 to " + std::to_string(max_iterations) + " iterations, not " +
                                std::to_string(iterations));
}

std::optional<decode_outcome> wava_decoder::decode_frame(std::span<const float> received, std::span<std::uint8_t> bits,
                                                         const stop_request&) {
  trellis_.prepare(received);
  const std::size_t states = trellis_.states();
  std::fill(metric_.begin(), metric_.end(), 0.0);
  decode_outcome outcome;
  bool found_tail_biting = false;
  double best_tail_biting = 0.0;
  std::uint64_t best_end = 0;
  for (int pass = 1; pass <= iterations_; ++pass) {
    start_ = metric_;
    trellis_.pass(metric_);
    ++outcome.computations;
    outcome.nodes += trellis_.branches_per_pass();
    best_end = 0;
    for (std::uint64_t s = 1; s < states; ++s)
      if (metric_[s] > metric_[best_end]) best_end = s;
    if (trellis_.origin(best_end) == best_end) {
      trellis_.trace(best_end, bits);
      return outcome;
    }
    for (std::uint64_t s = 0; s < states; ++s) {
      if (trellis_.origin(s) != s) continue;
      const double own = metric_[s] - start_[s];
      if (!found_tail_biting || own > best_tail_biting) {
        found_tail_biting = true;
        best_tail_biting = own;
        trellis_.trace(s, bits);
      }
    }
  }
  if (!found_tail_biting) trellis_.trace(best_end, bits);
  return outcome;
}

tail_biting_ml_decoder::tail_biting_ml_decoder(const convolutional_code& code, std::size_t info_bits)
    : frame_decoder(tail_biting_shape(code, info_bits)), trellis_(code, info_bits), metric_(trellis_.states()) {
  if (code.constraint_length() > max_constraint_length)
    throw code_error("the exact tail-biting decoder takes K up to " + std::to_string(max_constraint_length) +
                     ", not " + std::to_string(code.constraint_length()));
}

std::optional<decode_outcome> tail_biting_ml_decoder::decode_frame(std::span<const float> received,
                                                                   std::span<std::uint8_t> bits,
                                                                   const stop_request& stop) {
  trellis_.prepare(received);
  const std::size_t states = trellis_.states();
  decode_outcome outcome;
  double best = tail_biting_trellis::excluded;
  for (std::uint64_t start = 0; start < states; ++start) {
    if (start % 64 == 63 && stop.load(std::memory_order_relaxed)) return std::nullopt;
    std::fill(metric_.begin(), metric_.end(), tail_biting_trellis::excluded);
    metric_[start] = 0.0;
    trellis_.pass(metric_, false);
    ++outcome.computations;
    outcome.nodes += trellis_.branches_per_pass();
    if (start == 0 || metric_[start] > best) {
      best = metric_[start];
      trellis_.trace(start, bits);
    }
  }
  return outcome;
}

}  // namespace convsim
