#include "code/classic_frames.h"

#include <stdexcept>
#include <string>

#include "code/channel.h"

namespace convsim {

void classic_transmit_frame(const convolutional_code& code, double ebn0_db, std::uint32_t seed,
                            std::span<std::uint8_t> info_bits, std::span<float> received, termination term) {
  const frame_shape shape{code.n(), code.memory(), info_bits.size(), term};
  if (received.size() != shape.values())
    throw std::invalid_argument("classic_transmit_frame: received holds " + std::to_string(received.size()) +
                                " values, the frame has " + std::to_string(shape.values()));
  platform_random rng(seed);
  for (std::uint8_t& bit : info_bits) bit = static_cast<std::uint8_t>(classic_channel::draw_info_bit(rng));
  classic_channel::draw_noise(rng, received);

  const float d = classic_channel::noise_divisor(ebn0_db, shape.rate());
  const std::size_t n = static_cast<std::size_t>(code.n());
  std::uint64_t state = code.start_state(info_bits, term);
  for (std::size_t t = 0; t < shape.steps(); ++t) {
    const int input = t < info_bits.size() ? info_bits[t] : 0;
    const unsigned output = code.branch_output(state, input);
    for (std::size_t j = 0; j < n; ++j)
      received[n * t + j] =
          classic_channel::receive(received[n * t + j], d, static_cast<int>((output >> j) & 1U)).value;
    state = code.next_state(state, input);
  }
}

}  // namespace convsim
