// The circular trellis of a tail-biting frame, shared by its decoders: k steps, one per information
// bit, whose paths may start in any state; a path is a codeword when it ends where it started.
// Metric: the correlation of a path's antipodal symbols (code bit 0 sent as +1) with the received
// values, summed in double and maximised, which is maximum likelihood on the unquantised AWGN
// channel (the factory hands discrete channels' levels through their likelihood values).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "code/convolutional_code.h"

namespace convsim {

class tail_biting_trellis {
 public:
  // A start metric that keeps a state out of a pass.
  static constexpr double excluded = -std::numeric_limits<double>::infinity();

  // Throws code_error when K exceeds convolutional_code::max_tabulated_constraint_length or
  // info_bits < K - 1.
  tail_biting_trellis(const convolutional_code& code, std::size_t info_bits);

  std::size_t states() const { return states_; }
  std::size_t steps() const { return steps_; }
  // Branches a pass extends: two per state and step.
  std::int64_t branches_per_pass() const { return static_cast<std::int64_t>(2 * states_ * steps_); }

  // Takes a frame's n k received values for the passes that follow.
  void prepare(std::span<const float> received);

  // One Viterbi pass over the frame from the start metrics in `metric` (per state), which it
  // replaces by the metrics of the survivors at the end. On equal metrics the path from the smaller
  // parent state survives. With track_origins, origin(s) is afterwards the state the survivor
  // ending in s started in (a pass from a single start state needs none).
  void pass(std::vector<double>& metric, bool track_origins = true);
  std::uint64_t origin(std::uint64_t end_state) const { return origin_[end_state]; }

  // The information bits of the last pass's survivor ending in `end_state`.
  void trace(std::uint64_t end_state, std::span<std::uint8_t> bits) const;

 private:
  template <bool TrackOrigins>
  void pass_of(std::vector<double>& metric);

  int n_;
  int memory_;
  std::size_t states_;
  std::size_t steps_;
  std::vector<std::uint8_t> output_;      // [child][parent is the upper one]: the branch's code bits
  std::vector<double> gain_;              // [step][code bits]: the branch's correlation
  std::vector<double> next_;              // metrics one step deeper
  std::vector<std::uint64_t> origin_;     // per state: the start state of its survivor
  std::vector<std::uint64_t> next_origin_;
  std::vector<std::uint64_t> decisions_;  // bit c of step t: child c took its upper parent
};

}  // namespace convsim
