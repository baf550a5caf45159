// The Viterbi decoder on flat arrays: one path metric per state, one decision bit per state and
// trellis step, traceback at the end. It gives exactly the answers of viterbi_decode (the list-based
// reference) for the classic code, and extends them to any code with K up to 16.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "code/convolutional_code.h"
#include "decoders/acs_kernel.h"
#include "decoders/frame_metrics.h"
#include "decoders/trellis.h"

namespace convsim {

// Owns its buffers, which grow to the largest frame seen, so decoding allocates nothing per step
// and nothing at all once the frame size is steady. Not thread-safe: one decoder per thread.
class array_viterbi {
 public:
  // Throws code_error when K exceeds convolutional_code::max_tabulated_constraint_length, and
  // std::invalid_argument when this processor or trellis cannot run `kernel`.
  explicit array_viterbi(const convolutional_code& code);
  array_viterbi(const convolutional_code& code, acs_kernel kernel);

  // Decodes a terminated frame of decoded_bits.size() = k >= 1 information bits from its
  // n (k + K - 1) received values (code bit j of step t at position n t + j) with the MLD metric,
  // and returns the number of branches extended, which the list-based search counts as nodes.
  // Same arithmetic as the reference metric, and the same tie rule: on equal metrics the path from
  // the smaller parent state survives. States not yet reachable are never candidates.
  // The received values must be finite: the tie rule and the decisions assume ordered metrics.
  // Throws std::invalid_argument when the sizes do not fit the code.
  std::int64_t decode(std::span<const float> received, const metric_constants& constants, std::span<int> decoded_bits);

 private:
  // Add-compare-select of step `step` over every child state, all parents being reachable.
  void full_step(std::size_t step);
  // The same where the trellis is still opening or already closing; returns the branches extended.
  std::int64_t edge_step(std::size_t step, std::size_t info_bits);

  convolutional_code code_;
  std::size_t states_;
  std::size_t words_per_step_;
  acs_kernel kernel_;
  std::vector<std::uint64_t> sign_;  // the acs_step sign table of this code
  frame_metrics metrics_;
  std::vector<float> metric_;             // path metric per state at the current depth
  std::vector<float> next_metric_;        // the same one step deeper
  std::vector<std::uint64_t> decisions_;  // bit c of step t: child c took its parent with the top state bit set
};

}  // namespace convsim
