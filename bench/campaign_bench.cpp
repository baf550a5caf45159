// A campaign's own cost: run_campaign on one thread (frames, decoding, tallies, the ordered merge)
// against the bare chain of the same decoder (simd/chain_*), 100-bit frames of the classic code at
// 4 dB. The ratio of their frames/s is what batching and bookkeeping cost.
#include <benchmark/benchmark.h>

#include "sim/batch.h"
#include "sim/campaign.h"

namespace convsim {
namespace {

void campaign(benchmark::State& state, const char* decoder) {
  campaign_settings settings(convolutional_code::from_octal("171,133"));
  settings.decoding.info_bits = 100;
  settings.ebn0_db = {4.0};
  settings.decoders = {&decoder_named(decoder)};
  settings.stop = {std::uint64_t{1} << 62, 400 * frames_per_batch, std::nullopt};
  settings.threads = 1;
  campaign_observer quiet;
  const std::atomic<bool> never{false};
  std::uint64_t errors = 0;
  for (auto _ : state) {
    errors += run_campaign(settings, quiet, never).points.front().tally.decoders.front().bit_errors;
    ++settings.seed;
  }
  benchmark::DoNotOptimize(errors);
  const double frames = static_cast<double>(state.iterations()) * static_cast<double>(settings.stop.max_frames);
  state.counters["frames/s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
  state.counters["Mbit/s"] = benchmark::Counter(frames * 100 / 1e6, benchmark::Counter::kIsRate);
}

// What the process merging a run's batches spends on each batch another process decoded: the
// tally rebuilt from its exported form (a Viterbi decoder and a stack decoder at 4 dB, the stack
// decoder's effort in many buckets) and merged into the point's tally. Bounds the batches per
// second one merging process can take.
void batch_merge(benchmark::State& state) {
  campaign_settings settings(convolutional_code::from_octal("171,133"));
  settings.ebn0_db = {4.0};
  settings.decoders = decoders_named({"viterbi", "stack1"});
  const stop_request never{false};
  const batch_result outcome = *batch_runner(settings, 0, false).run(0, never);
  std::vector<std::vector<effort_histogram::bucket_count>> buckets;
  for (const decoder_tally& d : outcome.tally.decoders) buckets.push_back(d.nodes.occupied());
  point_tally merged(settings.decoders.size());
  for (auto _ : state) {
    point_tally arrived(settings.decoders.size());
    for (std::size_t d = 0; d < buckets.size(); ++d) {
      arrived.decoders[d] = outcome.tally.decoders[d];
      arrived.decoders[d].nodes = effort_histogram::restore(buckets[d], outcome.tally.decoders[d].nodes.total(),
                                                            outcome.tally.decoders[d].nodes.max());
    }
    merged.merge(arrived);
  }
  benchmark::DoNotOptimize(merged.frames());
  state.counters["buckets"] = static_cast<double>(buckets[0].size() + buckets[1].size());
}

BENCHMARK(batch_merge);
BENCHMARK_CAPTURE(campaign, array_viterbi, "viterbi")->UseRealTime();
BENCHMARK_CAPTURE(campaign, simd_viterbi, "viterbi-simd")->UseRealTime();

}  // namespace
}  // namespace convsim
