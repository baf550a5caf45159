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

void generate_bits(const frame_address& address, std::span<std::uint8_t> info_bits, const noise_kernels& kernels) {
  const r123::Philox4x32 philox;
  const r123::Philox4x32::key_type key = {
      {static_cast<std::uint32_t>(address.seed), static_cast<std::uint32_t>(address.seed >> 32)}};
  for (std::size_t first = 0; first < info_bits.size(); first += bits_per_block) {
    const r123::Philox4x32::ctr_type counter = {{bit_blocks + static_cast<std::uint32_t>(first / bits_per_block),
                                                 address.point, static_cast<std::uint32_t>(address.frame),
                                                 static_cast<std::uint32_t>(address.frame >> 32)}};
    const r123::Philox4x32::ctr_type words = philox(counter, key);
    const std::array<std::uint64_t, 2> bits = {words[0] | std::uint64_t{words[1]} << 32,
                                               words[2] | std::uint64_t{words[3]} << 32};
    kernels.bits_to_bytes(bits.data(), std::min(bits_per_block, info_bits.size() - first), info_bits.data() + first);
  }
}

// The low 32 bits of x moved to the even bits: bit i to bit 2 i.
std::uint64_t spread_even(std::uint64_t x) {
  x &= 0xFFFFFFFFULL;
  x = (x | x << 16) & 0x0000FFFF0000FFFFULL;
  x = (x | x << 8) & 0x00FF00FF00FF00FFULL;
  x = (x | x << 4) & 0x0F0F0F0F0F0F0F0FULL;
  x = (x | x << 2) & 0x3333333333333333ULL;
  return (x | x << 1) & 0x5555555555555555ULL;
}

}  // namespace

double noise_sigma(double ebn0_db, double rate) {
  return std::sqrt(1.0 / (2.0 * rate * std::pow(10.0, ebn0_db / 10.0)));
}

void generate_frame(const frame_address& address, std::span<std::uint8_t> info_bits, std::span<float> noise,
                    const noise_kernels& kernels) {
  generate_bits(address, info_bits, kernels);
  kernels.gaussian_samples(address.seed, address.point, address.frame, noise.size(), noise.data());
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

  // The code bits of 64 steps at a time, word-parallel, put in the order of the received values;
  // then the kernel adds the antipodal symbols to the scaled noise.
  constexpr std::size_t block_steps = 64;
  const auto width = static_cast<std::size_t>(n);
  const std::size_t k = info_bits.size();
  const std::uint8_t* const info = info_bits.data();
  std::uint64_t earlier = 0;
  const std::uint64_t start = code.start_state(info_bits, term);
  for (int i = 0; i < code.memory(); ++i) earlier |= ((start >> i) & 1U) << (63 - i);
  for (std::size_t first = 0; first < steps; first += block_steps) {
    std::uint64_t inputs = 0;
    const std::size_t known = first < k ? std::min(block_steps, k - first) : 0;
    std::size_t t = 0;
    // Eight 0/1 bytes to eight bits: the product puts byte j's bit at bit 56 + j.
    for (; t + 8 <= known; t += 8) {
      std::uint64_t bytes;
      std::memcpy(&bytes, info + first + t, sizeof bytes);
      inputs |= ((bytes * 0x0102040810204080ULL) >> 56) << t;
    }
    for (; t < known; ++t) inputs |= static_cast<std::uint64_t>(info[first + t] & 1U) << t;
    const std::array<std::uint64_t, convolutional_code::max_outputs> outputs = code.block_outputs(earlier, inputs);
    earlier = inputs;
    std::array<std::uint64_t, convolutional_code::max_outputs> value_bits{};
    if (n == 2) {
      value_bits[0] = spread_even(outputs[0]) | spread_even(outputs[1]) << 1;
      value_bits[1] = spread_even(outputs[0] >> 32) | spread_even(outputs[1] >> 32) << 1;
    } else {
      for (std::size_t j = 0; j < width; ++j)
        for (std::size_t step = 0; step < block_steps; ++step) {
          const std::size_t at = width * step + j;
          value_bits[at / 64] |= ((outputs[j] >> step) & 1U) << (at % 64);
        }
    }
    const std::size_t run = std::min(block_steps, steps - first);
    kernels.antipodal_add(value_bits.data(), sigma, run * width, received.data() + first * width);
  }
}

}  // namespace convsim

#endif  // HWY_ONCE
