// Decoders of tail-biting frames (code/frame_shape.h): k information bits in n k values, the
// encoder starting in the state its last K - 1 bits leave it in, so every codeword is a path of
// the circular trellis (tail_biting_trellis.h) that ends where it starts.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "code/convolutional_code.h"
#include "decoders/frame_decoder.h"
#include "decoders/tail_biting/tail_biting_trellis.h"

namespace convsim {

// The wrap-around Viterbi algorithm (WAVA) of R. Y. Shao, S. Lin and M. P. C. Fossorier, "Two
// decoding algorithms for tailbiting codes", IEEE Trans. Commun. 51(10), 2003. The first pass
// starts every state at metric 0; each further pass starts every state at the metric the previous
// pass ended it with, so that the trellis is in effect traversed around its circle again. A pass
// stops the decoding when its best survivor (the best end metric, the smaller state on equal
// metrics) is tail-biting (ends where it started); after `max_iterations` passes it delivers the
// tail-biting survivor of any pass with the best correlation over the frame (its end metric less
// its start metric), or, when no pass had one, the last pass's best survivor, which is then no
// codeword. Effort: computations are the passes run, nodes the branches extended.
class wava_decoder final : public frame_decoder {
 public:
  // Shao, Lin and Fossorier found four passes enough to come within about 0.1 dB of maximum
  // likelihood on their codes; the default follows them.
  static constexpr int default_iterations = 4;
  static constexpr int max_iterations = 100;

  // Throws code_error as tail_biting_trellis does, std::invalid_argument when iterations lies
  // outside 1 to max_iterations.
  wava_decoder(const convolutional_code& code, std::size_t info_bits, int iterations);

 protected:
  std::optional<decode_outcome> decode_frame(std::span<const float> received, std::span<std::uint8_t> bits,
                                             const stop_request& stop) override;

 private:
  tail_biting_trellis trellis_;
  int iterations_;
  std::vector<double> metric_;
  std::vector<double> start_;
};

// Exact maximum likelihood for tail-biting frames: for each state s a Viterbi pass that starts in
// s alone (every other state excluded), whose survivor ending in s is the best codeword starting
// in s; the best of these over all 2^(K-1) states (the smallest s on equal correlations) is the
// most likely codeword. Costs 2^(K-1) passes a frame, so it takes K up to max_constraint_length.
// Effort: computations are the passes, nodes the branches extended.
class tail_biting_ml_decoder final : public frame_decoder {
 public:
  static constexpr int max_constraint_length = 10;

  // Throws code_error for K above max_constraint_length and as tail_biting_trellis does.
  tail_biting_ml_decoder(const convolutional_code& code, std::size_t info_bits);

 protected:
  std::optional<decode_outcome> decode_frame(std::span<const float> received, std::span<std::uint8_t> bits,
                                             const stop_request& stop) override;

 private:
  tail_biting_trellis trellis_;
  std::vector<double> metric_;
};

}  // namespace convsim
