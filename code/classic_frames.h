// The classic experiment's 15-bit channel for any code and frame size, so that a campaign can run
// on exactly the frames of a classic run. For the classic code and frame at 5 dB it draws the same
// bits and the same received values as get_word (code/channel.h) from the same seed.
#pragma once

#include <cstdint>
#include <span>

#include "code/convolutional_code.h"

namespace convsim {

// Seeds the classic generator with `seed`, draws the k = info_bits.size() information bits, encodes
// them with `code` terminated as `term` says (zero-tailed by default; transmit_frame), and fills
// `received` (n (k + K - 1) values zero-tailed, n k otherwise,
// code bit j of step t at n t + j) with the antipodal values plus Box-Muller noise of variance
// 1 / (2 R Eb/N0), R = frame_shape::rate(), as get_word does: the same draws in the same order, the
// same redraw of a pair of zero draws, the same float roundings. An odd last value takes the cosine
// member of its pair. A value beyond +-65536 is clamped to +-1 as in the classic run, without its
// message.
void classic_transmit_frame(const convolutional_code& code, double ebn0_db, std::uint32_t seed,
                            std::span<std::uint8_t> info_bits, std::span<float> received,
                            termination term = termination::zero_tail);

}  // namespace convsim
