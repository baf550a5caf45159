#include "code/classic_frames.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "code/channel.h"

namespace convsim {
namespace {

constexpr double draw_scale = 32767.0;
constexpr double bit_threshold = 32767.0 / 2.0;
constexpr double full_turn = 6.283185308;
constexpr double clamp_limit = 65536.0;

}  // namespace

void classic_transmit_frame(const convolutional_code& code, double ebn0_db, std::uint32_t seed,
                            std::span<std::uint8_t> info_bits, std::span<float> received) {
  const std::size_t n = static_cast<std::size_t>(code.n());
  const std::size_t steps = info_bits.size() + static_cast<std::size_t>(code.memory());
  if (received.size() != steps * n)
    throw std::invalid_argument("classic_transmit_frame: received holds " + std::to_string(received.size()) +
                                " values, the frame has " + std::to_string(steps * n));
  platform_random rng(seed);
  for (std::uint8_t& bit : info_bits) bit = rng.draw() < bit_threshold ? 0 : 1;

  for (std::size_t i = 0; i < received.size(); i += 2) {
    int r1 = rng.draw();
    int r2 = rng.draw();
    while (r1 == 0 && r2 == 0) {
      r1 = rng.draw();
      r2 = rng.draw();
    }
    const double radius = std::sqrt(-2.0 * std::log(r1 / draw_scale));
    const double angle = r2 / draw_scale * full_turn;
    received[i] = static_cast<float>(std::cos(angle) * radius);
    if (i + 1 < received.size()) received[i + 1] = static_cast<float>(std::sin(angle) * radius);
  }

  const double twice_rate = 2.0 * static_cast<double>(info_bits.size()) / static_cast<double>(received.size());
  const float d = static_cast<float>(std::sqrt(std::pow(10.0, ebn0_db / 10.0) * twice_rate));
  std::uint64_t state = 0;
  for (std::size_t t = 0; t < steps; ++t) {
    const int input = t < info_bits.size() ? info_bits[t] : 0;
    const unsigned output = code.branch_output(state, input);
    for (std::size_t j = 0; j < n; ++j) {
      float& value = received[n * t + j];
      value = static_cast<float>(static_cast<double>(value) / d);
      value = static_cast<float>(value + ((output >> j) & 1U ? -1.0 : 1.0));
      if (value > clamp_limit)
        value = 1.0f;
      else if (value < -clamp_limit)
        value = -1.0f;
    }
    state = code.next_state(state, input);
  }
}

}  // namespace convsim
