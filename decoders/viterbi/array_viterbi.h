// The Viterbi decoder on flat arrays: one path metric per state, one decision bit per state and
// trellis step, traceback at the end. It gives exactly the answers of viterbi_decode (the list-based
// reference) for the classic code, and extends them to any code with K up to 16.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "code/convolutional_code.h"
#include "decoders/frame_decoder.h"
#include "decoders/metrics/frame_metrics.h"
#include "decoders/metrics/path_metrics.h"
#include "decoders/viterbi/acs_kernel.h"

namespace convsim {

// Effort of a full Viterbi pass over a zero-tailed or truncated frame, the same for every frame: nodes, the
// branches extended (two per reachable state while information enters, one per state in the tail),
// as the list-based search counts them; computations, the reachable states extended.
decode_outcome viterbi_effort(const convolutional_code& code, std::size_t info_bits,
                              termination term = termination::zero_tail);

// Decodes zero-tailed frames of k information bits from their n (k + K - 1) received values with
// the MLD metric, or truncated frames from their n k values, traced back from the best end state
// (the smallest state of the best metric). Same arithmetic as the reference metric, and the same tie rule: on equal metrics
// the path from the smaller parent state survives. States not yet reachable are never candidates.
// The received values must be finite: the tie rule and the decisions assume ordered metrics.
// Owns its buffers, so decoding allocates nothing. Not thread-safe: one decoder per thread.
class array_viterbi final : public frame_decoder {
 public:
  // Throws code_error when K exceeds convolutional_code::max_tabulated_constraint_length. The
  // add-compare-select kernel is that of the best instruction set this processor runs, or the
  // given one (a table of one Highway target, from acs_kernel-inl.h), which must run here.
  // Throws std::invalid_argument for a tail-biting frame (decoders/tail_biting/ decodes those).
  // A punctured frame's unsent positions count for nothing whatever they hold.
  array_viterbi(const convolutional_code& code, std::size_t info_bits, const metric_constants& constants,
                termination term = termination::zero_tail, const puncture_pattern& puncture = {});
  array_viterbi(const convolutional_code& code, std::size_t info_bits, const metric_constants& constants,
                const acs_kernels& kernels, termination term = termination::zero_tail,
                const puncture_pattern& puncture = {});

 protected:
  std::optional<decode_outcome> decode_frame(std::span<const float> received, std::span<std::uint8_t> bits,
                                             const stop_request& stop) override;

 private:
  // Add-compare-select of step `step` over every child state, all parents being reachable.
  void full_step(std::size_t step);
  // The same where the trellis is still opening or already closing; returns the branches extended.
  std::int64_t edge_step(std::size_t step, std::size_t info_bits);

  convolutional_code code_;
  metric_constants constants_;
  std::size_t states_;
  std::size_t words_per_step_;
  acs_kernels kernels_;
  std::vector<std::uint64_t> sign_;  // the acs_step sign table of this code
  frame_metrics metrics_;
  std::vector<float> metric_;             // path metric per state at the current depth
  std::vector<float> next_metric_;        // the same one step deeper
  std::vector<std::uint64_t> decisions_;  // bit c of step t: child c took its parent with the top state bit set
};

}  // namespace convsim
