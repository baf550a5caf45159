// The shape of a frame: the classic experiment's fixed dimensions and tap matrix, and the
// arithmetic every frame setting shares (trellis steps, received values, rate with the tail).
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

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

// How a frame's trellis begins and ends.
//  - zero_tail: starts in state 0; K - 1 zero inputs after the information bring it back to 0.
//  - truncated: starts in state 0 and stops after the last information bit, in any state; no tail,
//    so the last bits are protected by fewer code bits than the others.
//  - tail_biting: starts in the state its last K - 1 information bits leave it in, so that it ends
//    where it began; no tail, and every bit protected alike (needs k >= K - 1).
enum class termination { zero_tail, truncated, tail_biting };

// "zero-tail", "truncated", "tail-biting": the names of the command line and the settings' JSON.
constexpr std::string_view termination_name(termination t) {
  return t == termination::zero_tail ? "zero-tail" : t == termination::truncated ? "truncated" : "tail-biting";
}
constexpr std::optional<termination> termination_named(std::string_view name) {
  for (termination t : {termination::zero_tail, termination::truncated, termination::tail_biting})
    if (termination_name(t) == name) return t;
  return std::nullopt;
}

// A frame of a rate-1/n code: k information bits, then memory = K - 1 zero tail steps when
// zero-tailed; code bit j of step t at received position n t + j.
//
// A frame may end its information bits with check_bits CRC bits (code/crc/crc.h): the encoder takes
// all info_bits, the user's data are the first info_bits - check_bits, and the rate counts only
// those.
//
// With puncturing, the decoders still see all values() positions (an unsent one carries nothing);
// the channel sends sent_values() of them.
struct frame_shape {
  int n = 2;
  int memory = 6;
  std::size_t info_bits = info_bits_per_frame;
  convsim::termination termination = termination::zero_tail;
  std::size_t check_bits = 0;
  puncture_pattern puncture{};

  constexpr std::size_t steps() const {
    return info_bits + (termination == termination::zero_tail ? static_cast<std::size_t>(memory) : 0);
  }
  constexpr std::size_t values() const { return static_cast<std::size_t>(n) * steps(); }
  // The user's data bits.
  constexpr std::size_t data_bits() const { return info_bits - check_bits; }
  constexpr std::size_t sent_values() const { return puncture.sent_bits(steps(), n); }
  // Data bits per code bit sent, the tail and the CRC counted: (k - c) / (n (k + K - 1)) zero-tailed
  // and unpunctured, (k - c) / (n k) unpunctured otherwise.
  constexpr double rate() const { return static_cast<double>(data_bits()) / static_cast<double>(sent_values()); }
};

inline constexpr frame_shape classic_frame{};
static_assert(classic_frame.values() == code_bits_per_frame);

}  // namespace convsim
