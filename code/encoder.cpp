#include "code/encoder.h"

namespace convsim {

int code_bit(const std::array<int, tap_columns>& taps, int b, const encoder_register& cells) {
  int v = b * taps[0];
  for (int j = 1; j < tap_columns; ++j) {
    const int p = cells[j - 1] * taps[j];
    v = v != p ? 1 : 0;
  }
  return v;
}

void encode(std::span<int, code_bits_per_frame> coded_bits, const tap_matrix& gen,
            std::span<const int, info_bits_per_frame> info_bits) {
  encoder_register cells{};
  for (int t = 0; t < trellis_depth; ++t) {
    const int b = t < info_bits_per_frame ? info_bits[t] : 0;
    for (int k = 0; k < tap_rows; ++k) coded_bits[2 * t + k] = code_bit(gen[k], b, cells);
    for (int j = tap_columns - 2; j > 0; --j) cells[j] = cells[j - 1];
    cells[0] = b;
  }
}

}  // namespace convsim
