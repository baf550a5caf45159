// Compiled once per SIMD target by Highway's foreach_target (without floating-point contraction),
// exporting the noise kernel of gauss_channel-inl.h; the rest of the channel is plain C++.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "code/gauss_channel.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include "code/gauss_channel-inl.h"

#if HWY_ONCE
#include <Random123/philox.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include "code/gauss_channel.h"

namespace convsim {

HWY_EXPORT(noise_kernel_table);

noise_kernels best_noise_kernels() { return HWY_DYNAMIC_DISPATCH(noise_kernel_table)(); }

namespace {

constexpr std::uint32_t bit_blocks = 0x80000000U;
constexpr std::size_t bits_per_block = 128;

void generate_bits(const frame_address& address, std::span<std::uint8_t> info_bits) {
  const r123::Philox4x32 philox;
  const r123::Philox4x32::key_type key = {
      {static_cast<std::uint32_t>(address.seed), static_cast<std::uint32_t>(address.seed >> 32)}};
  for (std::size_t first = 0; first < info_bits.size(); first += bits_per_block) {
    const r123::Philox4x32::ctr_type counter = {{bit_blocks + static_cast<std::uint32_t>(first / bits_per_block),
                                                 address.point, static_cast<std::uint32_t>(address.frame),
                                                 static_cast<std::uint32_t>(address.frame >> 32)}};
    const r123::Philox4x32::ctr_type words = philox(counter, key);
    const std::size_t count = std::min(bits_per_block, info_bits.size() - first);
    // Eight bits at a time: the byte copied into every byte of a word, byte i keeping bit i, then
    // each nonzero byte made 1.
    std::array<std::uint8_t, bits_per_block> spread;
    for (std::size_t b = 0; b < bits_per_block / 8; ++b) {
      const std::uint64_t byte = (words[b / 4] >> (8 * (b % 4))) & 0xFFU;
      const std::uint64_t kept = (byte * 0x0101010101010101ULL) & 0x8040201008040201ULL;
      const std::uint64_t ones = ((kept + 0x7F7F7F7F7F7F7F7FULL) >> 7) & 0x0101010101010101ULL;
      std::memcpy(spread.data() + 8 * b, &ones, sizeof ones);
    }
    std::copy_n(spread.begin(), count, info_bits.begin() + static_cast<std::ptrdiff_t>(first));
  }
}

}  // namespace

double noise_sigma(double ebn0_db, double rate) {
  return std::sqrt(1.0 / (2.0 * rate * std::pow(10.0, ebn0_db / 10.0)));
}

// The noise goes through a buffer of whole groups, a chunk at a time, so that a frame's last
// group needs no call of its own.
void generate_frame(const frame_address& address, std::span<std::uint8_t> info_bits, std::span<float> noise,
                    const noise_kernels& kernels) {
  generate_bits(address, info_bits);
  constexpr std::size_t group_size = noise_samples_per_group;
  constexpr std::size_t chunk_groups = 16;
  alignas(64) std::array<float, chunk_groups * group_size> chunk;
  for (std::size_t first = 0; first < noise.size(); first += chunk.size()) {
    const std::size_t count = std::min(chunk.size(), noise.size() - first);
    kernels.gaussian_groups(address.seed, address.point, address.frame, static_cast<std::uint32_t>(first / group_size),
                            (count + group_size - 1) / group_size, chunk.data());
    std::copy_n(chunk.begin(), count, noise.begin() + static_cast<std::ptrdiff_t>(first));
  }
}

void generate_frame(const frame_address& address, std::span<std::uint8_t> info_bits, std::span<float> noise) {
  generate_frame(address, info_bits, noise, best_noise_kernels());
}

void transmit_frame(const convolutional_code& code, const frame_address& address, float sigma,
                    std::span<std::uint8_t> info_bits, std::span<float> received, termination term) {
  transmit_frame(code, address, sigma, info_bits, received, best_noise_kernels(), term);
}

void transmit_frame(const convolutional_code& code, const frame_address& address, float sigma,
                    std::span<std::uint8_t> info_bits, std::span<float> received, const noise_kernels& kernels,
                    termination term, const crc_code* crc) {
  const int n = code.n();
  const std::size_t steps = frame_shape{n, code.memory(), info_bits.size(), term}.steps();
  if (received.size() != steps * static_cast<std::size_t>(n))
    throw std::invalid_argument("transmit_frame: received holds " + std::to_string(received.size()) +
                                " values, the frame has " + std::to_string(steps * static_cast<std::size_t>(n)));
  generate_frame(address, info_bits, received, kernels);
  if (crc != nullptr) crc->attach(info_bits);

  // The antipodal symbols of a run of steps, then one pass over them that the compiler vectorises.
  // A step writes the symbols of all four possible code bits; the next step overwrites the extra.
  constexpr std::size_t run_steps = 64;
  constexpr std::size_t outputs = convolutional_code::max_outputs;
  constexpr auto symbols_of = [] {
    std::array<std::array<float, outputs>, 1U << outputs> table{};
    for (unsigned output = 0; output < table.size(); ++output)
      for (std::size_t j = 0; j < outputs; ++j) table[output][j] = (output >> j) & 1U ? -1.0f : 1.0f;
    return table;
  }();
  std::array<float, run_steps * outputs + outputs> symbol;
  std::uint64_t state = code.start_state(info_bits, term);
  for (std::size_t first = 0; first < steps; first += run_steps) {
    const std::size_t run = std::min(run_steps, steps - first);
    for (std::size_t t = 0; t < run; ++t) {
      const int input = first + t < info_bits.size() ? info_bits[first + t] : 0;
      std::memcpy(&symbol[t * static_cast<std::size_t>(n)], symbols_of[code.branch_output(state, input)].data(),
                  sizeof(float) * outputs);
      state = code.next_state(state, input);
    }
    float* HWY_RESTRICT values = received.data() + first * static_cast<std::size_t>(n);
    for (std::size_t i = 0; i < run * static_cast<std::size_t>(n); ++i) values[i] = symbol[i] + sigma * values[i];
  }
}

}  // namespace convsim

#endif  // HWY_ONCE
