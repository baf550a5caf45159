// The soft-output and list decoders beside the Viterbi decoders, through the catalogue, on the same
// frames of the K = 7 code (171,133): 64 frames decoded per iteration, 1000 information bits each
// at 3 dB, and 100 for the Viterbi and BCJR decoders (soft/100-bit/...); list-viterbi on 4096
// frames of 64 data bits with CRC16 at 2 dB for several list sizes (more frames than a branch
// predictor learns: its search's branches follow the noise); the BCJR decoders also with each
// instruction set's kernels (soft/bcjr/AVX2, ...). Compare the Mbit/s within one run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "code/gauss_channel.h"
#include "decoders/decoder_factory.h"
#include "decoders/soft_output/forward_backward.h"
#include "simd/simd_target.h"
#include "tests/kernels_per_target.h"

namespace convsim {
namespace {

constexpr std::size_t batch = 64;
constexpr std::size_t list_batch = 4096;

struct frames {
  decoder_setting setting;
  std::size_t count;
  std::vector<float> received;
};

frames make_frames(std::size_t info_bits, double ebn0_db, std::optional<crc_code> crc, std::size_t list_size,
                   std::size_t count = batch) {
  decoder_settings settings{convolutional_code::from_octal("171,133")};
  settings.info_bits = info_bits;
  settings.crc = crc;
  settings.list_size = list_size;
  frames f{at_ebn0(settings, ebn0_db), count, {}};
  const frame_shape shape = f.setting.shape();
  f.received.resize(count * shape.values());
  std::vector<std::uint8_t> info(shape.info_bits);
  for (std::size_t i = 0; i < count; ++i)
    transmit_frame(f.setting.code, {1, 0, i}, static_cast<float>(noise_sigma(ebn0_db, shape.rate())), info,
                   {f.received.data() + i * shape.values(), shape.values()}, best_noise_kernels(), termination::zero_tail,
                   crc ? &*crc : nullptr);
  return f;
}

void decode_batches(benchmark::State& state, const char* name, const frames& f,
                    std::unique_ptr<frame_decoder> decoder) {
  const std::size_t k = f.setting.shape().info_bits;
  std::vector<std::uint8_t> bits(f.count * k);
  std::vector<float> llrs(f.count * k);
  std::vector<decode_outcome> outcomes(f.count);
  const stop_request never{false};
  for (auto _ : state) {
    if (decoder->gives_llrs())
      decoder->decode(f.received, bits, outcomes, never, llrs);
    else
      decoder->decode(f.received, bits, outcomes, never);
    benchmark::DoNotOptimize(bits.data());
  }
  const auto decoded = static_cast<double>(state.iterations() * f.count);
  state.counters["Mbit/s"] = benchmark::Counter(decoded * static_cast<double>(f.setting.info_bits) / 1e6,
                                                benchmark::Counter::kIsRate);
  const decoder_memory memory = decoder_memory_bound(decoder_named(name), f.setting);
  state.counters["bytes/frame"] = static_cast<double>(memory.node_bytes + memory.frame_bytes);
}

const bool registered = [] {
  for (const char* name : {"viterbi-simd", "viterbi", "bcjr", "max-log-map", "sova"})
    benchmark::RegisterBenchmark((std::string("soft/") + name).c_str(), [name](benchmark::State& state) {
      static const frames f = make_frames(1000, 3.0, std::nullopt, 1);
      decode_batches(state, name, f, make_decoder(decoder_named(name), f.setting));
    });
  // Short blocks, whose forward-backward work space stays in the core's caches.
  for (const char* name : {"viterbi-simd", "bcjr", "max-log-map"})
    benchmark::RegisterBenchmark((std::string("soft/100-bit/") + name).c_str(), [name](benchmark::State& state) {
      static const frames f = make_frames(100, 3.0, std::nullopt, 1);
      decode_batches(state, name, f, make_decoder(decoder_named(name), f.setting));
    });
  for (const testing::target_kernels& target : testing::kernels_of_every_target())
    for (const auto& [name, combine] : {std::pair{"bcjr", max_star::exact}, std::pair{"max-log-map", max_star::max_log}})
      benchmark::RegisterBenchmark(
          (std::string("soft/") + name + "/" + simd_target_name(target.target)).c_str(),
          [name, combine, kernels = target.forward_backward](benchmark::State& state) {
            static const frames f = make_frames(1000, 3.0, std::nullopt, 1);
            decode_batches(state, name, f,
                           std::make_unique<forward_backward_decoder>(f.setting.code, f.setting.info_bits,
                                                                      f.setting.receiver().es_n0(), combine, kernels));
          });
  for (const std::size_t l : {1U, 4U, 16U, 256U})
    benchmark::RegisterBenchmark(("soft/list-viterbi/crc16/L=" + std::to_string(l)).c_str(), [l](benchmark::State& state) {
      const frames f = make_frames(64, 2.0, crc_code::parse("CRC16"), l, list_batch);
      decode_batches(state, "list-viterbi", f, make_decoder(decoder_named("list-viterbi"), f.setting));
    });
  return true;
}();

}  // namespace
}  // namespace convsim
