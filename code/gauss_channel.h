// The campaign channel: addressable frames from a counter-based generator, antipodal signalling
// and additive white Gaussian noise in 32-bit floats. (The classic experiment keeps its own 15-bit
// channel in code/channel.h.)
//
// Every random word of a frame comes from Philox4x32-10 (Salmon et al., "Parallel random numbers:
// as easy as 1, 2, 3", SC 2011) keyed by the run's 64-bit seed, with the counter
// (block, point, frame low word, frame high word). A frame is therefore a pure function of
// (seed, point, frame): any frame can be regenerated alone, on any thread or machine, and a
// campaign's results do not depend on how frames are spread over workers.
//
// Information bits use blocks 2^31, 2^31 + 1, ...: bit i is bit i % 32 of word (i / 32) % 4 of
// block 2^31 + i / 128. Noise uses blocks 0, 1, ...: groups of 16 blocks make 64 samples. In group
// g, block 16 g + b gives two Box-Muller pairs, (word 0, word 1) and (word 2, word 3); pair p
// (0 or 1) lands on samples 64 g + 32 p + b (the cosine member) and 64 g + 32 p + 16 + b (the sine
// member).
//
// Box-Muller, done exactly the same way on every instruction set (no fused multiply-add, the same
// polynomials), so a frame's noise is bit-identical whichever SIMD target runs it:
//   radius: u = ((w >> 1) + 1/2) 2^-31 in (0, 1], r = sqrt(-2 ln u), so |z| reaches 6.66;
//   angle:  the low 29 bits give phi = f pi/4 in the first octant; bit 31 swaps (cos, sin),
//           bit 30 negates the first member and bit 29 the second. The eight symmetries of the
//           square map the first octant onto the whole circle, so the angle is uniform without
//           any range reduction.
// ln, sin and cos are Cephes single-precision polynomials (Moshier), accurate to about 1e-7.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "code/convolutional_code.h"
#include "code/crc/crc.h"

namespace convsim {

// Standard deviation of the noise per code bit for unit-energy antipodal signals at `ebn0_db`
// with `rate` information bits per code bit, the tail counted: sigma^2 = 1 / (2 rate Eb/N0).
double noise_sigma(double ebn0_db, double rate);

// Where a frame sits in a campaign: the run's seed, the Eb/N0 point's index, the frame's index.
struct frame_address {
  std::uint64_t seed = 0;
  std::uint32_t point = 0;
  std::uint64_t frame = 0;
};

// The transmitter's kernels of one instruction set (gauss_channel-inl.h): a plain table that the
// channel functions take as a dependency, by default the best one this processor runs.
// gaussian_samples writes the first `count` samples of the frame (seed, point, frame) to `out`,
// and nothing past them.
// antipodal_add makes values[i] = s + sigma values[i] for i < count, s = -1 where bit i of
// `code_bits` (bit i % 64 of word i / 64) is set and +1 where it is not: a product, then a sum,
// rounded alike on every target. bits_to_bytes makes out[i] bit i of `words` (as above), 0 or 1,
// for i < count.
struct noise_kernels {
  std::int64_t target = 0;  // the Highway target it was compiled for (simd/simd_target.h names it)
  void (*gaussian_samples)(std::uint64_t seed, std::uint32_t point, std::uint64_t frame, std::size_t count,
                           float* out) = nullptr;
  void (*antipodal_add)(const std::uint64_t* code_bits, float sigma, std::size_t count, float* values) = nullptr;
  void (*bits_to_bytes)(const std::uint64_t* words, std::size_t count, std::uint8_t* out) = nullptr;
};

// The kernel of the best instruction set this processor runs (Highway's dynamic dispatch).
noise_kernels best_noise_kernels();

// Fills `info_bits` with 0/1 bits and `noise` with standard normal samples (mean 0, variance 1),
// both from the frame's own counters. At most 2^31 * 128 bits and 2^31 * 4 samples.
void generate_frame(const frame_address& address, std::span<std::uint8_t> info_bits, std::span<float> noise);
void generate_frame(const frame_address& address, std::span<std::uint8_t> info_bits, std::span<float> noise,
                    const noise_kernels& kernels);

// The whole transmitter for one frame: draws the information bits, encodes them with `code`
// terminated as `term` says (by K - 1 zero tail steps by default), maps code bit 0 to +1 and 1 to
// -1 and adds `sigma` times the frame's noise. `received` holds n (k + K - 1) values zero-tailed,
// n k otherwise, code bit j of step t at n t + j.
void transmit_frame(const convolutional_code& code, const frame_address& address, float sigma,
                    std::span<std::uint8_t> info_bits, std::span<float> received,
                    termination term = termination::zero_tail);
void transmit_frame(const convolutional_code& code, const frame_address& address, float sigma,
                    std::span<std::uint8_t> info_bits, std::span<float> received, const noise_kernels& kernels,
                    termination term = termination::zero_tail, const crc_code* crc = nullptr);

}  // namespace convsim
