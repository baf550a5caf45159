// The shape of a frame: the classic experiment's fixed dimensions and tap matrix, and the
// arithmetic every frame setting shares (trellis steps, received values, rate with the tail).
#pragma once

#include <array>
#include <cstddef>

#include "code/puncturing/puncture_pattern.h"

namespace convsim {

inline constexpr int info_bits_per_frame = 100;
inline constexpr int tail_steps = 6;
inline constexpr int trellis_depth = info_bits_per_frame + tail_steps;  // 106
inline constexpr int last_info_depth = info_bits_per_frame - 1;         // 99
inline constexpr int code_bits_per_frame = 2 * trellis_depth;           // 212; bit k of step t at 2t + k
inline constexpr int state_count = 64;
inline constexpr int tap_rows = 2;
inline constexpr int tap_columns = 7;

// gen[k][0] taps the current input bit, gen[k][j] the bit j steps earlier.
using tap_matrix = std::array<std::array<int, tap_columns>, tap_rows>;

using info_vector = std::array<int, info_bits_per_frame>;
using code_vector = std::array<int, code_bits_per_frame>;
using received_vector = std::array<float, code_bits_per_frame>;

// A terminated frame of a rate-1/n code: k information bits, then memory = K - 1 zero tail steps,
// code bit j of step t at received position n t + j. With puncturing, the decoders still see all
// values() positions (an unsent one carries nothing); the channel sends sent_values() of them.
struct frame_shape {
  int n = 2;
  int memory = 6;
  std::size_t info_bits = info_bits_per_frame;
  puncture_pattern puncture{};

  constexpr std::size_t steps() const { return info_bits + static_cast<std::size_t>(memory); }
  constexpr std::size_t values() const { return static_cast<std::size_t>(n) * steps(); }
  constexpr std::size_t sent_values() const { return puncture.sent_bits(steps(), n); }
  // Information bits per code bit sent, the tail counted: k / (n (k + K - 1)) unpunctured.
  constexpr double rate() const { return static_cast<double>(info_bits) / static_cast<double>(sent_values()); }
};

inline constexpr frame_shape classic_frame{};
static_assert(classic_frame.values() == code_bits_per_frame);

}  // namespace convsim
