// The catalogue's K = 7 decoders over 10^5 campaign frames in one decode() call, as the Python
// module's Decoder.decode drives them: bench/python_decode.py sets the module's throughput on the
// same frames against these figures.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "decoders/decoder_factory.h"
#include "sim/frame_source.h"

namespace convsim {
namespace {

constexpr std::size_t frame_count = 100000;
constexpr double frame_ebn0_db = 4.0;

void catalogue_decode(benchmark::State& state, const char* name) {
  // Point 0 at 4 dB, seed 1: convsim.Channel(ebn0=4.0).frames(100000) draws the same frames.
  campaign_settings settings(convolutional_code::from_octal("171,133"));
  settings.ebn0_db = {frame_ebn0_db};
  const std::size_t values = settings.shape().values();
  const std::size_t k = settings.decoding.info_bits;
  std::vector<float> received(frame_count * values);
  std::vector<std::uint8_t> info(frame_count * k);
  const frame_source source(settings, 0);
  for (std::size_t f = 0; f < frame_count; ++f)
    source.frame(f, {info.data() + f * k, k}, {received.data() + f * values, values});
  const auto decoder = make_decoder(decoder_named(name), settings.decoders_at(frame_ebn0_db));
  std::vector<std::uint8_t> bits(frame_count * k);
  std::vector<decode_outcome> outcomes(frame_count);
  const stop_request never{false};
  for (auto _ : state) benchmark::DoNotOptimize(decoder->decode(received, bits, outcomes, never));
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(frame_count), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK_CAPTURE(catalogue_decode, viterbi_simd, "viterbi-simd")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(catalogue_decode, viterbi, "viterbi")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace convsim
