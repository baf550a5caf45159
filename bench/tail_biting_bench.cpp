// The tail-biting decoders' speed on LTE's code (133, 171, 165; K = 7, rate 1/3) in frames of 40
// information bits: WAVA (up to 4 passes) at 1 and 4 dB, where it needs more and fewer passes, and
// the exact decoder (64 passes a frame). Reported per frame and per pass (WAVA's iterations, the
// exact decoder's start states): counters "frames" and "passes" per second. The figures worth
// comparing are ratios in one run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "code/convolutional_code.h"
#include "code/gauss_channel.h"
#include "decoders/tail_biting/tail_biting_decoders.h"

namespace convsim {
namespace {

constexpr int frame_set = 256;
constexpr std::size_t info_bits = 40;

std::vector<float> lte_frames(const convolutional_code& code, double ebn0_db) {
  const frame_shape shape{code.n(), code.memory(), info_bits, termination::tail_biting};
  const auto sigma = static_cast<float>(noise_sigma(ebn0_db, shape.rate()));
  std::vector<float> received(frame_set * shape.values());
  std::vector<std::uint8_t> info(info_bits);
  for (int f = 0; f < frame_set; ++f)
    transmit_frame(code, {9, 0, static_cast<std::uint64_t>(f)}, sigma, info,
                   std::span(received).subspan(f * shape.values(), shape.values()), termination::tail_biting);
  return received;
}

void run(benchmark::State& state, frame_decoder& decoder, const std::vector<float>& received) {
  const std::size_t values = decoder.shape().values();
  std::vector<std::uint8_t> bits(info_bits);
  const stop_request stop{false};
  double passes = 0.0;
  std::size_t f = 0;
  for (auto _ : state) {
    decode_outcome outcome;
    decoder.decode(std::span(received).subspan((f++ % frame_set) * values, values), bits, std::span(&outcome, 1),
                   stop);
    passes += static_cast<double>(outcome.computations);
    benchmark::DoNotOptimize(bits.data());
  }
  state.counters["frames"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["passes"] = benchmark::Counter(passes, benchmark::Counter::kIsRate);
  state.counters["passes_per_frame"] = passes / static_cast<double>(state.iterations());
}

void wava(benchmark::State& state, double ebn0_db) {
  const convolutional_code code = convolutional_code::from_octal("133,171,165");
  wava_decoder decoder(code, info_bits, wava_decoder::default_iterations);
  run(state, decoder, lte_frames(code, ebn0_db));
}

void tail_biting_ml(benchmark::State& state) {
  const convolutional_code code = convolutional_code::from_octal("133,171,165");
  tail_biting_ml_decoder decoder(code, info_bits);
  run(state, decoder, lte_frames(code, 1.0));
}

BENCHMARK_CAPTURE(wava, lte_1dB, 1.0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(wava, lte_4dB, 4.0)->Unit(benchmark::kMicrosecond);
BENCHMARK(tail_biting_ml)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace convsim
