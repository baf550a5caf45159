// Frame dimensions of the classic experiment and the signature every classic decoder shares.
#pragma once

#include <array>
#include <cstdio>
#include <span>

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

// A decoder reads the received values and the taps, writes all 100 decoded bits and the number of
// search nodes it generated, and prints any message of its own (a search-bound notice) on `out`.
// Every node it allocates is released before it returns, also when it throws node_allocation_error.
using decoder_fn = void (*)(std::span<const float, code_bits_per_frame> received, const tap_matrix& gen,
                            std::span<int, info_bits_per_frame> decoded_bits, int& node_count, std::FILE* out);

void viterbi_decode(std::span<const float, code_bits_per_frame> received, const tap_matrix& gen,
                    std::span<int, info_bits_per_frame> decoded_bits, int& node_count, std::FILE* out = stdout);
void stack1_decode(std::span<const float, code_bits_per_frame> received, const tap_matrix& gen,
                   std::span<int, info_bits_per_frame> decoded_bits, int& node_count, std::FILE* out = stdout);
void stack2_decode(std::span<const float, code_bits_per_frame> received, const tap_matrix& gen,
                   std::span<int, info_bits_per_frame> decoded_bits, int& node_count, std::FILE* out = stdout);
void stack3_decode(std::span<const float, code_bits_per_frame> received, const tap_matrix& gen,
                   std::span<int, info_bits_per_frame> decoded_bits, int& node_count, std::FILE* out = stdout);

}  // namespace convsim
