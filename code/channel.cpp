#include "code/channel.h"

#include <cmath>

#include "code/encoder.h"

namespace convsim {
namespace {

constexpr double draw_scale = 32767.0;
constexpr double bit_threshold = 32767.0 / 2.0;
constexpr double full_turn = 6.283185308;
constexpr double twice_code_rate = 0.9433962264150944;  // 200 / 212
constexpr double clamp_limit = 65536.0;

}  // namespace

void get_word(std::span<int, code_bits_per_frame> coded_bits, std::span<float, code_bits_per_frame> received,
              const tap_matrix& gen, std::span<int, info_bits_per_frame> info_bits, random_source& rng,
              std::FILE* out) {
  for (int& bit : info_bits) bit = rng.draw() < bit_threshold ? 0 : 1;
  encode(coded_bits, gen, info_bits);

  for (int i = 0; i < code_bits_per_frame; i += 2) {
    int r1 = rng.draw();
    int r2 = rng.draw();
    while (r1 == 0 && r2 == 0) {
      r1 = rng.draw();
      r2 = rng.draw();
    }
    const double u1 = r1 / draw_scale;
    const double u2 = r2 / draw_scale;
    const double radius = std::sqrt(-2.0 * std::log(u1));
    const double angle = u2 * full_turn;
    received[i] = static_cast<float>(std::cos(angle) * radius);
    received[i + 1] = static_cast<float>(std::sin(angle) * radius);
  }

  const float d = static_cast<float>(std::sqrt(std::pow(10.0, 0.5) * twice_code_rate));
  for (int i = 0; i < code_bits_per_frame; ++i) {
    float value = static_cast<float>(static_cast<double>(received[i]) / d);
    value = static_cast<float>(value + (coded_bits[i] == 1 ? -1.0 : 1.0));
    if (value > clamp_limit) {
      std::fprintf(out, "infinite max value\n");
      value = 1.0f;
    } else if (value < -clamp_limit) {
      std::fprintf(out, "infinite min value\n");
      value = -1.0f;
    }
    received[i] = value;
  }
}

void hard_decision(std::span<int, code_bits_per_frame> hard_bits,
                   std::span<const float, code_bits_per_frame> received) {
  for (int i = 0; i < code_bits_per_frame; ++i) hard_bits[i] = received[i] < 0.0f ? 1 : 0;
}

}  // namespace convsim
