// The Viterbi forward pass over a zero-tailed or truncated frame, keeping what decoders that look beyond the one
// best path need after it: every state's best path metric at every depth and every step's
// decisions. Its add-compare-select is acs_portable's (decoders/viterbi/acs_kernel.h): the MLD terms
// added code bit by code bit in double, rounded to float after each, and on equal metrics the lower
// parent survives; so its decisions, and the path traced back from them, are array_viterbi's. The
// information part runs array_viterbi's kernel (acs_kernels) over every state, the reached and the
// not yet reached alike; the tail, one child per parent, a loop of the same arithmetic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "code/convolutional_code.h"
#include "code/frame_shape.h"
#include "decoders/viterbi/acs_kernel.h"

namespace convsim {

class survivor_trellis {
 public:
  // The metric of a state no path of the terminated frame reaches: far below any path's metric
  // (the MLD sum of a frame stays below 1e21 in magnitude, decoder_factory.h's received_range),
  // yet finite, so that sums and comparisons with it stay ordered.
  static constexpr float unreachable = -1e30f;
  static bool reached(float metric) { return metric > unreachable / 2; }

  // Throws code_error when K exceeds convolutional_code::max_tabulated_constraint_length.
  explicit survivor_trellis(const convolutional_code& code);

  // The forward pass over a frame of `info_bits` inputs, followed by code().memory() zero tail steps
  // when `term` is zero_tail, with `terms[i]` the MLD increment of code bit i when it is 0
  // (frame_metrics::added_terms(0)). Throws std::invalid_argument for tail-biting frames.
  void run(std::span<const double> terms, std::size_t info_bits, termination term);

  const convolutional_code& code() const { return code_; }
  std::size_t states() const { return states_; }
  std::size_t steps() const { return steps_; }
  // The best path metric into `state` at `depth` (0 to steps()), or one that reached() refuses.
  float metric(std::size_t depth, std::size_t state) const { return metric_[depth * states_ + state]; }
  // Whether the survivor into `child` at depth step + 1 comes from its upper parent, (child >> 1) +
  // states() / 2, rather than its lower one, child >> 1.
  bool took_upper(std::size_t step, std::size_t child) const {
    return (decisions_[step * words_per_step_ + child / 64] >> (child % 64)) & 1U;
  }
  // The survivor's parent of `child` at depth step + 1.
  std::size_t parent(std::size_t step, std::size_t child) const {
    return (child >> 1) + (took_upper(step, child) ? states_ / 2 : 0);
  }
  // The metric of the path through the lower or upper parent into `child` at depth step + 1, as
  // the pass computed it.
  float candidate(std::size_t step, std::size_t child, bool upper) const;
  // The MLD increment of the branch with register `reg` = (state << 1) | input at `step`, in double.
  double branch_metric(std::size_t step, std::size_t reg) const;
  // The state the best path ends in: 0 after a tail; in a truncated frame the end state of the
  // greatest metric, the smallest such state on ties (array_viterbi's rule).
  std::size_t best_end() const { return best_end_; }
  // The best path's states at depths 0 to steps(), ending in best_end().
  void trace_back(std::span<std::size_t> path) const;

 private:
  float add_branch(float s, std::size_t step, std::size_t reg) const;

  convolutional_code code_;
  std::size_t states_;
  std::size_t words_per_step_;
  std::size_t steps_ = 0;
  std::size_t best_end_ = 0;
  std::span<const double> terms_;
  acs_kernels kernels_;
  std::vector<std::uint64_t> sign_;       // the acs_step sign table of the code
  std::vector<float> metric_;             // (steps + 1) x states
  std::vector<std::uint64_t> decisions_;  // steps x words_per_step
};

}  // namespace convsim
