// The bit-wise cost of maximum-likelihood decoding in the form of Han, Chen and Wu ("A
// maximum-likelihood soft-decision sequential decoding algorithm for binary convolutional codes",
// IEEE Trans. Commun. 50(2), 2002): a code bit costs nothing when it agrees with the received
// value's hard decision and the magnitude of its log-likelihood ratio otherwise. Every cost is
// non-negative, and a path's cost differs from its negated log-likelihood by a constant of the
// frame, so the cheapest path is the maximum-likelihood one and a best-first search may close a
// trellis node the first time it reaches it.
//
// Soft values: the ratio is 4 |y| Es/N0 and the common factor is dropped: cost |y| (double).
// Discrete channels: cost round(2^20 log2(P(j|b*) / P(j|b))) in units of 2^-20 bit, b* the likelier
// bit for level j (for hard decisions a constant per disagreement, so the Hamming distance), at
// most 256 bits (a level the other bit cannot produce at all). Units this fine leave two paths'
// order as their exact likelihoods give it but where they lie within about 1e-4 bit of each other,
// as close as the Viterbi decoder's float metrics tell them apart.
#pragma once

#include <array>
#include <cstdint>

#include "code/receiver_channel.h"

namespace convsim {

class ml_cost {
 public:
  static constexpr int integer_scale = 1 << 20;

  explicit ml_cost(const receiver_channel& channel);

  const receiver_channel& channel() const { return channel_; }
  bool integer() const { return channel_.kind() != channel_kind::soft; }
  // Soft channel: the cost of code bit `bit` for received value y.
  static double soft_cost(float y, int bit) {
    const bool agrees = (y >= 0.0f) == (bit == 0);
    return agrees ? 0.0 : static_cast<double>(y < 0.0f ? -y : y);
  }
  // Discrete channels: the integer cost of code bit `bit` for level `level`.
  std::int32_t level_cost(int level, int bit) const { return cost_[bit][level]; }

 private:
  receiver_channel channel_;
  std::array<std::array<std::int32_t, receiver_channel::max_levels>, 2> cost_{};
};

}  // namespace convsim
