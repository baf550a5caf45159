// The sequential decoders' speed. Fano on the K = 32 code of 0xF2D05351, 0xE4613C47 at 4 dB in
// frames of 225 information bits and a 31-bit tail: node moves per second with the soft and the
// 8-level metric, and with the hard-decision metric at 6 dB (at 4 dB hard decisions lie below
// the computational cutoff, near 5 dB, and a few unbounded frames take all the time). The bucket stack and the heap stack in searches of 10^6 computations (frames at
// 0 dB that run to that bound): computations per second. ML sequential decoding against the exact
// array Viterbi decoder per frame of 100 bits at 5 dB on Larsen's K = 15 code (56721, 61713; free
// distance 18) and on the K = 7 code (171, 133). The figures worth comparing are ratios in one run.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "code/convolutional_code.h"
#include "code/gauss_channel.h"
#include "code/receiver_channel.h"
#include "decoders/metrics/fano_metric.h"
#include "decoders/sequential/bucket_stack_decoder.h"
#include "decoders/sequential/fano_decoder.h"
#include "decoders/sequential/ml_sequential_decoder.h"
#include "decoders/sequential/stack_decoder.h"
#include "decoders/viterbi/array_viterbi.h"

namespace convsim {
namespace {

// More frames than a branch predictor can learn: a search's branches follow the noise, and on a
// set of 64 frames repeated the predictor learnt them, timing the Fano search up to 2x fast.
constexpr int frame_set = 4096;
constexpr const char* long_code = "21262405517,34217103047";

struct frame_set_data {
  frame_shape shape;
  std::vector<float> received;  // frame_set frames back to back
  double es_n0;
};

frame_set_data make_frames(const convolutional_code& code, std::size_t info_bits, double ebn0_db) {
  frame_set_data data{frame_shape{code.n(), code.memory(), info_bits}, {}, 0.0};
  data.es_n0 = data.shape.rate() * std::pow(10.0, ebn0_db / 10.0);
  const auto sigma = static_cast<float>(noise_sigma(ebn0_db, data.shape.rate()));
  data.received.resize(frame_set * data.shape.values());
  std::vector<std::uint8_t> info(info_bits);
  for (int f = 0; f < frame_set; ++f)
    transmit_frame(code, {7, 0, static_cast<std::uint64_t>(f)}, sigma, info,
                   std::span(data.received).subspan(f * data.shape.values(), data.shape.values()));
  return data;
}

// Decodes the frames in turn, one per iteration; reports frames and computations per second.
void run_frames(benchmark::State& state, frame_decoder& decoder, const frame_set_data& data) {
  const std::size_t values = data.shape.values();
  std::vector<std::uint8_t> bits(data.shape.info_bits);
  const stop_request stop{false};
  double computations = 0.0;
  std::size_t f = 0;
  // Frames first until one runs to the node limit (or the set is through), so that the decoder's
  // buffers have grown to their steady size: a search that ends sooner leaves the growth, and the
  // first touch of its pages, to the timed frames.
  for (std::size_t first = 0; first < frame_set; ++first) {
    decode_outcome warm_up;
    decoder.decode(std::span(data.received).subspan(first * values, values), bits, std::span(&warm_up, 1), stop);
    if (warm_up.reached_limit) break;
  }
  for (auto _ : state) {
    decode_outcome outcome;
    decoder.decode(std::span(data.received).subspan((f++ % frame_set) * values, values), bits, std::span(&outcome, 1),
                   stop);
    computations += static_cast<double>(outcome.computations);
    benchmark::DoNotOptimize(bits.data());
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["Mcomp/s"] = benchmark::Counter(computations / 1e6, benchmark::Counter::kIsRate);
  state.counters["comp/frame"] = computations / static_cast<double>(state.iterations());
}

void fano_long_code(benchmark::State& state, int levels) {
  const convolutional_code code = convolutional_code::from_octal(long_code);
  const frame_set_data data = make_frames(code, 225, levels == 2 ? 6.0 : 4.0);
  const receiver_channel channel = levels == 0   ? receiver_channel::soft(data.es_n0)
                                   : levels == 2 ? receiver_channel::hard(data.es_n0)
                                                 : receiver_channel::quantized(levels, data.es_n0);
  fano_decoder decoder(code, data.shape, fano_metric(channel, 0.5), fano_decoder::default_delta, 0);
  run_frames(state, decoder, data);
}
void fano_k32_soft(benchmark::State& state) { fano_long_code(state, 0); }
void fano_k32_8_levels(benchmark::State& state) { fano_long_code(state, 8); }
void fano_k32_hard(benchmark::State& state) { fano_long_code(state, 2); }

void long_search(benchmark::State& state, bool buckets) {
  const convolutional_code code = convolutional_code::from_octal(long_code);
  const frame_set_data data = make_frames(code, 225, 0.0);
  const fano_metric metric(receiver_channel::soft(data.es_n0), 0.5);
  constexpr std::int64_t limit = 1000000;
  std::unique_ptr<frame_decoder> decoder;
  if (buckets)
    decoder = std::make_unique<bucket_stack_decoder>(code, data.shape, metric,
                                                     bucket_stack_decoder::default_bucket_width, limit);
  else
    decoder = std::make_unique<stack_decoder>(code, data.shape, metric, limit);
  run_frames(state, *decoder, data);
}
void bucket_stack_1e6(benchmark::State& state) { long_search(state, true); }
void heap_stack_1e6(benchmark::State& state) { long_search(state, false); }

void ml_against_viterbi(benchmark::State& state, const char* generators, bool sequential) {
  const convolutional_code code = convolutional_code::from_octal(generators);
  const frame_set_data data = make_frames(code, 100, 5.0);
  if (sequential) {
    ml_sequential_decoder decoder(code, data.shape, receiver_channel::soft(data.es_n0), 0);
    run_frames(state, decoder, data);
    return;
  }
  array_viterbi viterbi(
      code, data.shape.info_bits,
      make_metric_constants(5.0, static_cast<int>(data.shape.info_bits), static_cast<int>(data.shape.values())));
  std::vector<std::uint8_t> bits(data.shape.info_bits);
  decode_outcome outcome;
  const stop_request never{false};
  const std::size_t values = data.shape.values();
  std::size_t f = 0;
  for (auto _ : state) {
    viterbi.decode(std::span(data.received).subspan((f++ % frame_set) * values, values), bits, {&outcome, 1}, never);
    benchmark::DoNotOptimize(bits.data());
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
void ml_sequential_k15(benchmark::State& state) { ml_against_viterbi(state, "56721,61713", true); }
void array_viterbi_k15(benchmark::State& state) { ml_against_viterbi(state, "56721,61713", false); }
void ml_sequential_k7(benchmark::State& state) { ml_against_viterbi(state, "171,133", true); }
void array_viterbi_k7(benchmark::State& state) { ml_against_viterbi(state, "171,133", false); }

BENCHMARK(fano_k32_soft);
BENCHMARK(fano_k32_8_levels);
BENCHMARK(fano_k32_hard);
BENCHMARK(bucket_stack_1e6)->Unit(benchmark::kMillisecond);
BENCHMARK(heap_stack_1e6)->Unit(benchmark::kMillisecond);
BENCHMARK(ml_sequential_k15)->Unit(benchmark::kMicrosecond);
BENCHMARK(array_viterbi_k15)->Unit(benchmark::kMicrosecond);
BENCHMARK(ml_sequential_k7)->Unit(benchmark::kMicrosecond);
BENCHMARK(array_viterbi_k7)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace convsim
