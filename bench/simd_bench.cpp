// The quantised SIMD Viterbi decoder per instruction set and layout, the campaign channel, and the
// whole chain (bits, encode, BPSK, AWGN, decode, count errors), each against the exact array
// Viterbi decoder measured in the same run. 100-bit frames of the classic code at 4 dB; the SIMD
// decoder also punctured to rate 3/4 (DVB-S), which its quantiser depunctures in the same pass.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "code/convolutional_code.h"
#include "code/gauss_channel.h"
#include "code/named_codes.h"
#include "decoders/viterbi/array_viterbi.h"
#include "decoders/viterbi/simd_viterbi.h"
#include "simd/simd_target.h"
#include "tests/kernels_per_target.h"

namespace convsim {
namespace {

constexpr std::size_t info_bits = 100;
constexpr double ebn0_db = 4.0;
constexpr std::uint64_t seed = 2024;

convolutional_code classic_code() { return convolutional_code::from_octal("171,133"); }

struct frame_set {
  std::size_t values = 0;
  float sigma = 0.0f;
  std::vector<std::uint8_t> bits;
  std::vector<float> received;
};

frame_set make_frames(const convolutional_code& code, std::size_t count) {
  frame_set set;
  set.values = static_cast<std::size_t>(code.n()) * (info_bits + static_cast<std::size_t>(code.memory()));
  set.sigma =
      static_cast<float>(noise_sigma(ebn0_db, static_cast<double>(info_bits) / static_cast<double>(set.values)));
  set.bits.resize(count * info_bits);
  set.received.resize(count * set.values);
  for (std::size_t f = 0; f < count; ++f)
    transmit_frame(code, {seed, 0, f}, set.sigma, std::span(set.bits).subspan(f * info_bits, info_bits),
                   std::span(set.received).subspan(f * set.values, set.values));
  return set;
}

const stop_request never{false};

void report_bits(benchmark::State& state, std::size_t frames_per_iteration) {
  const double frames = static_cast<double>(state.iterations()) * static_cast<double>(frames_per_iteration);
  state.counters["frames/s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
  state.counters["Mbit/s"] = benchmark::Counter(frames * info_bits / 1e6, benchmark::Counter::kIsRate);
}

void array_viterbi_decoder(benchmark::State& state) {
  const convolutional_code code = classic_code();
  const frame_set set = make_frames(code, 256);
  array_viterbi viterbi(code, info_bits,
                        make_metric_constants(ebn0_db, static_cast<int>(info_bits), static_cast<int>(set.values)));
  std::vector<std::uint8_t> decoded(info_bits);
  decode_outcome outcome;
  std::size_t f = 0;
  for (auto _ : state) {
    viterbi.decode(std::span(set.received).subspan(f * set.values, set.values), decoded, {&outcome, 1}, never);
    benchmark::DoNotOptimize(decoded.data());
    f = (f + 1) % 256;
  }
  report_bits(state, 1);
}

void simd_viterbi_decoder(benchmark::State& state, simd_layout layout, const simd_kernels::kernel_set& kernels,
                          const puncture_pattern& puncture) {
  const convolutional_code code = classic_code();
  constexpr std::size_t frames = 1024;
  const frame_set set = make_frames(code, frames);
  simd_viterbi decoder(code, info_bits, ebn0_db, layout, kernels, termination::zero_tail, puncture);
  state.SetLabel(decoder.kernel());
  std::vector<std::uint8_t> decoded(frames * info_bits);
  std::vector<decode_outcome> outcomes(frames);
  for (auto _ : state) {
    decoder.decode(set.received, decoded, outcomes, never);
    benchmark::DoNotOptimize(decoded.data());
  }
  report_bits(state, frames);
}

// Noise and bits of one frame (212 samples), or of a long stream, per sample.
void channel_noise(benchmark::State& state, const noise_kernels& kernels, std::size_t samples) {
  std::vector<std::uint8_t> bits(samples == 212 ? info_bits : 0);
  std::vector<float> noise(samples);
  std::uint64_t frame = 0;
  for (auto _ : state) {
    generate_frame({seed, 0, frame++}, bits, noise, kernels);
    benchmark::DoNotOptimize(noise.data());
  }
  state.SetLabel(simd_target_name(kernels.target));
  state.counters["s/sample"] = benchmark::Counter(static_cast<double>(state.iterations() * samples),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The transmitter of one frame: bits, encoder, BPSK and noise.
void transmitter(benchmark::State& state) {
  const convolutional_code code = classic_code();
  const frame_set set = make_frames(code, 1);
  std::vector<std::uint8_t> bits(info_bits);
  std::vector<float> received(set.values);
  std::uint64_t frame = 0;
  for (auto _ : state) {
    transmit_frame(code, {seed, 0, frame++}, set.sigma, bits, received);
    benchmark::DoNotOptimize(received.data());
  }
  state.counters["s/sample"] = benchmark::Counter(static_cast<double>(state.iterations() * set.values),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  report_bits(state, 1);
}

std::size_t count_errors(const std::uint8_t* sent, const std::uint8_t* decoded, std::size_t count) {
  std::size_t errors = 0;
  for (std::size_t i = 0; i < count; ++i) errors += sent[i] != decoded[i];
  return errors;
}

// The whole chain, frame after frame, with the exact decoder.
void chain_array_viterbi(benchmark::State& state) {
  const convolutional_code code = classic_code();
  const frame_set set = make_frames(code, 1);
  array_viterbi viterbi(code, info_bits,
                        make_metric_constants(ebn0_db, static_cast<int>(info_bits), static_cast<int>(set.values)));
  std::vector<std::uint8_t> bits(info_bits);
  std::vector<float> received(set.values);
  std::vector<std::uint8_t> decoded(info_bits);
  decode_outcome outcome;
  std::uint64_t frame = 0;
  std::size_t errors = 0;
  for (auto _ : state) {
    transmit_frame(code, {seed, 1, frame++}, set.sigma, bits, received);
    viterbi.decode(received, decoded, {&outcome, 1}, never);
    for (std::size_t i = 0; i < info_bits; ++i) errors += bits[i] != decoded[i];
  }
  benchmark::DoNotOptimize(errors);
  report_bits(state, 1);
}

// The whole chain in batches of 256 frames with the inter-frame SIMD decoder.
void chain_simd_viterbi(benchmark::State& state) {
  const convolutional_code code = classic_code();
  constexpr std::size_t frames = 256;
  const frame_set set = make_frames(code, 1);
  simd_viterbi decoder(code, info_bits, ebn0_db, simd_layout::inter_frame);
  state.SetLabel(decoder.kernel());
  std::vector<std::uint8_t> bits(frames * info_bits);
  std::vector<float> received(frames * set.values);
  std::vector<std::uint8_t> decoded(frames * info_bits);
  std::vector<decode_outcome> outcomes(frames);
  std::uint64_t frame = 0;
  std::size_t errors = 0;
  for (auto _ : state) {
    for (std::size_t f = 0; f < frames; ++f)
      transmit_frame(code, {seed, 1, frame++}, set.sigma, std::span(bits).subspan(f * info_bits, info_bits),
                     std::span(received).subspan(f * set.values, set.values));
    decoder.decode(received, decoded, outcomes, never);
    errors += count_errors(bits.data(), decoded.data(), bits.size());
  }
  benchmark::DoNotOptimize(errors);
  report_bits(state, frames);
}

const bool registered = [] {
  benchmark::RegisterBenchmark("simd/array_viterbi", array_viterbi_decoder);
  // Each instruction set's kernels, built in code compiled for it (tests/kernels_per_target.h).
  const std::vector<testing::target_kernels> targets = testing::kernels_of_every_target();
  for (const testing::target_kernels& target : targets) {
    const std::string name = simd_target_name(target.target);
    const puncture_pattern none;
    const puncture_pattern three_quarters = standard_puncturing(classic_code(), "3/4");
    benchmark::RegisterBenchmark(("simd/viterbi_inter_frame/" + name).c_str(), simd_viterbi_decoder,
                                 simd_layout::inter_frame, target.viterbi, none);
    benchmark::RegisterBenchmark(("simd/viterbi_inter_frame_rate_3_4/" + name).c_str(), simd_viterbi_decoder,
                                 simd_layout::inter_frame, target.viterbi, three_quarters);
    benchmark::RegisterBenchmark(("simd/viterbi_single_frame/" + name).c_str(), simd_viterbi_decoder,
                                 simd_layout::single_frame, target.viterbi, none);
    benchmark::RegisterBenchmark(("simd/viterbi_single_frame_rate_3_4/" + name).c_str(), simd_viterbi_decoder,
                                 simd_layout::single_frame, target.viterbi, three_quarters);
  }
  for (const testing::target_kernels& target : targets) {
    const std::string name = simd_target_name(target.target);
    benchmark::RegisterBenchmark(("simd/channel_frame/" + name).c_str(), channel_noise, target.noise, std::size_t{212});
    benchmark::RegisterBenchmark(("simd/channel_stream/" + name).c_str(), channel_noise, target.noise,
                                 std::size_t{1} << 16);
  }
  benchmark::RegisterBenchmark("simd/transmitter", transmitter);
  benchmark::RegisterBenchmark("simd/chain_array_viterbi", chain_array_viterbi);
  benchmark::RegisterBenchmark("simd/chain_simd_viterbi", chain_simd_viterbi);
  return true;
}();

}  // namespace
}  // namespace convsim
