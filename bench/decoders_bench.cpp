// The reference decoders against the fast engines on classic frames. Each iteration decodes the
// next of a fixed set of frames; the figures worth comparing are the ratios within one run.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "code/channel.h"
#include "code/convolutional_code.h"
#include "decoders/classic/search.h"
#include "decoders/decoder_factory.h"
#include "decoders/metrics/path_metrics.h"
#include "decoders/viterbi/array_viterbi.h"

namespace convsim {
namespace {

const tap_matrix classic_taps{{{1, 1, 1, 1, 0, 0, 1}, {1, 0, 1, 1, 0, 1, 1}}};
// The Viterbi decoders' frames. The stack decoders' are more than a branch predictor can learn:
// a search's branches follow the noise, and on a set of 64 frames repeated the predictor learnt
// them, timing the Fano search up to 2x fast.
constexpr int frame_set = 64;
constexpr int search_frame_set = 4096;

// `count` classic frames (the 5 dB channel of the classic run) with their noise rescaled to `ebn0_db`.
std::vector<received_vector> classic_frames(double ebn0_db, int count = frame_set) {
  std::FILE* quiet = std::fopen("/dev/null", "w");
  std::vector<received_vector> frames(static_cast<std::size_t>(count));
  const double scale = std::pow(10.0, (5.0 - ebn0_db) / 20.0);
  for (int f = 0; f < count; ++f) {
    info_vector info{};
    code_vector coded{};
    platform_random rng(static_cast<std::uint32_t>(f + 1));
    get_word(coded, frames[f], classic_taps, info, rng, quiet);
    for (int i = 0; i < code_bits_per_frame; ++i) {
      const double sent = coded[i] == 1 ? -1.0 : 1.0;
      frames[f][i] = static_cast<float>(sent + (frames[f][i] - sent) * scale);
    }
  }
  std::fclose(quiet);
  return frames;
}

void report_frames(benchmark::State& state) {
  const auto frames = static_cast<double>(state.iterations());
  state.counters["frames/s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
  state.counters["Mbit/s"] = benchmark::Counter(frames * info_bits_per_frame / 1e6, benchmark::Counter::kIsRate);
}

void reference_viterbi(benchmark::State& state) {
  const std::vector<received_vector> frames = classic_frames(5.0);
  info_vector decoded{};
  int node_count = 0;
  std::size_t f = 0;
  for (auto _ : state) {
    viterbi_decode(frames[f++ % frames.size()], classic_taps, decoded, node_count);
    benchmark::DoNotOptimize(decoded);
  }
  report_frames(state);
}

void fast_viterbi(benchmark::State& state) {
  const std::vector<received_vector> frames = classic_frames(5.0);
  array_viterbi viterbi(convolutional_code::from_taps(classic_taps), info_bits_per_frame, classic_metric_constants());
  std::array<std::uint8_t, info_bits_per_frame> decoded{};
  decode_outcome outcome;
  const stop_request never{false};
  std::size_t f = 0;
  for (auto _ : state) {
    viterbi.decode(frames[f++ % frames.size()], decoded, {&outcome, 1}, never);
    benchmark::DoNotOptimize(decoded);
  }
  report_frames(state);
}

// Arguments: Eb/N0 in dB, metric (0: Fano w=0.5, 1: Fano w=1), node limit. "nodes" counts the
// children generated (node_count); each extension of a path generates two of them, one in the tail.
metric_kind stack_metric(const benchmark::State& state) {
  return state.range(1) == 0 ? metric_kind::fano05 : metric_kind::fano1;
}
const char* stack_name(const benchmark::State& state) { return state.range(1) == 0 ? "stack1" : "stack2"; }

void report_nodes(benchmark::State& state, std::int64_t nodes) {
  state.counters["nodes/s"] = benchmark::Counter(static_cast<double>(nodes), benchmark::Counter::kIsRate);
  state.counters["nodes/frame"] =
      benchmark::Counter(static_cast<double>(nodes) / static_cast<double>(state.iterations()));
}

void reference_stack(benchmark::State& state) {
  const std::vector<received_vector> frames = classic_frames(static_cast<double>(state.range(0)), search_frame_set);
  const search_settings settings{insertion_policy::sorted, stack_metric(state), static_cast<int>(state.range(2))};
  info_vector decoded{};
  int node_count = 0;
  std::int64_t nodes = 0;
  std::size_t f = 0;
  for (auto _ : state) {
    search_decode(settings, frames[f++ % frames.size()], classic_taps, decoded, node_count);
    nodes += node_count;
  }
  report_nodes(state, nodes);
}

void fast_stack(benchmark::State& state) {
  const std::vector<received_vector> frames = classic_frames(static_cast<double>(state.range(0)), search_frame_set);
  const auto stack = make_decoder(
      decoder_named(stack_name(state)),
      {{convolutional_code::from_taps(classic_taps), info_bits_per_frame, static_cast<std::int64_t>(state.range(2))},
       5.0});
  std::array<std::uint8_t, info_bits_per_frame> decoded{};
  decode_outcome outcome;
  const stop_request never{false};
  stack->decode(frames.back(), decoded, {&outcome, 1}, never);  // grows the arena once
  std::int64_t nodes = 0;
  std::size_t f = 0;
  for (auto _ : state) {
    stack->decode(frames[f++ % frames.size()], decoded, {&outcome, 1}, never);
    nodes += outcome.nodes;
  }
  report_nodes(state, nodes);
}

BENCHMARK(reference_viterbi);
BENCHMARK(fast_viterbi);
// The reference's sorted list walks up to the whole list per insertion, so a frame's time grows
// with the square of the bound; it runs at the classic bound of 10^4 only (about 0.1 s per Fano
// (w=1) frame), since at 10^6 one such frame would take about a quarter of an hour.
BENCHMARK(reference_stack)
    ->ArgNames({"dB", "fano_w1", "limit"})
    ->ArgsProduct({{3, 4, 5}, {0, 1}, {10000}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(fast_stack)
    ->ArgNames({"dB", "fano_w1", "limit"})
    ->ArgsProduct({{3, 4, 5}, {0, 1}, {10000, 1000000}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace convsim

BENCHMARK_MAIN();
