#include "driver/experiment.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "code/channel.h"
#include "code/convolutional_code.h"
#include "code/taps.h"
#include "decoders/classic/search.h"
#include "decoders/decoder_factory.h"
#include "sim/file_handle.h"

namespace convsim {
namespace {

constexpr int frame_count = 10;
constexpr int channel_method = 4;
constexpr int method_count = 5;
// The summary's divisors are fixed numbers: the bits of ten classic frames.
constexpr double run_code_bits = 2120.0;
constexpr double run_info_bits = 1000.0;
static_assert(run_code_bits == frame_count * code_bits_per_frame && run_info_bits == frame_count * info_bits_per_frame);

struct method {
  const char* label;
  const char* decoder;  // its name in the decoder catalogue; null for the raw channel
  bool run_per_frame;
};

constexpr std::array<method, method_count> methods{{
    {"Viterbi decoding", "viterbi", true},
    {"stack1 decoding (fano metric (w=0.5))", "stack1", true},
    {"stack2 decoding (fano metric (w=1))", "stack2", true},
    {"stack3 decoding (MLD metric)", "stack3", false},
    {"AWGN Channel", nullptr, true},
}};

// The reference tier's decoders of the methods run per frame, built for the taps just read.
std::array<std::unique_ptr<frame_decoder>, channel_method> classic_decoders(const tap_matrix& gen) {
  const decoder_setting setting{
      {convolutional_code::from_taps(gen), info_bits_per_frame, stack_node_limit, {}, {}, {}, decoder_tier::reference},
      5.0};
  std::array<std::unique_ptr<frame_decoder>, channel_method> decoders;
  for (int m = 0; m < channel_method; ++m)
    if (methods[m].run_per_frame) decoders[m] = make_decoder(decoder_named(methods[m].decoder), setting);
  return decoders;
}

}  // namespace

int biterr(std::span<const int> reference, std::span<const int> observed, int n, const char* label, std::FILE* out) {
  int errors = 0;
  for (int i = 0; i < n; ++i)
    if (reference[i] != observed[i]) ++errors;
  std::fprintf(out, "Bit Error Rate After %s:%lf (%d/%d)\n", label, static_cast<double>(errors) / n, errors, n);
  return errors;
}

int run_classic(const classic_setup& setup, std::FILE* out) {
  const file_handle fpti(std::fopen(setup.tap_path.c_str(), "r"));
  if (!fpti) {
    std::fprintf(out, "%s: cannot open: %s\n", setup.tap_path.c_str(), std::strerror(errno));
    return 1;
  }
  tap_matrix gen{};
  if (const std::string problem = input_data(gen, fpti.get(), out); !problem.empty()) {
    std::fprintf(out, "%s: %s\n", setup.tap_path.c_str(), problem.c_str());
    return 1;
  }

  std::array<int, method_count> error_sum{};
  std::array<int, method_count> max_count{};
  std::array<int, method_count> total_count{};
  info_vector info_bits{};
  code_vector coded_bits{};
  received_vector received{};
  code_vector hard_bits{};
  info_vector decoded_bits{};
  int node_count = 0;
  const auto decoders = classic_decoders(gen);
  std::array<std::uint8_t, info_bits_per_frame> decoded{};
  const stop_request never{false};

  try {
    for (int frame = 1; frame <= frame_count; ++frame) {
      std::fprintf(out, "(%d)\n", frame);
      platform_random rng(static_cast<std::uint32_t>(setup.clock() + frame));
      get_word(coded_bits, received, gen, info_bits, rng, out);
      hard_decision(hard_bits, received);
      error_sum[channel_method] +=
          biterr(coded_bits, hard_bits, code_bits_per_frame, methods[channel_method].label, out);
      for (int m = 0; m < channel_method; ++m) {
        if (!methods[m].run_per_frame) continue;
        decode_outcome outcome;
        decoders[m]->decode(received, decoded, {&outcome, 1}, never);
        std::copy(decoded.begin(), decoded.end(), decoded_bits.begin());
        node_count = static_cast<int>(outcome.nodes);
        if (outcome.reached_limit) std::fprintf(out, "stack search stopped at node limit %d\n", stack_node_limit);
        if (max_count[m] < node_count) max_count[m] = node_count;
        total_count[m] += node_count;
        error_sum[m] += biterr(info_bits, decoded_bits, info_bits_per_frame, methods[m].label, out);
      }
    }
  } catch (const node_allocation_error& failure) {
    std::fprintf(out, "%s\n", failure.what());
    return 1;
  }

  std::fprintf(out, "\n----------------------------------------------------------------------\n");
  std::fprintf(out, "\nAverage Bit error rate after AWGN channel= %6.9f\n", error_sum[channel_method] / run_code_bits);
  for (int m = 0; m < channel_method; ++m) {
    if (!methods[m].run_per_frame) continue;
    std::fprintf(out, "\n%s", methods[m].label);
    std::fprintf(out, " \nAvg_count &  max_count = %d,%d\n", total_count[m] / frame_count, max_count[m]);
    std::fprintf(out, "Average Bit error rate = %6.9f\t\n", error_sum[m] / run_info_bits);
  }
  return 0;
}

}  // namespace convsim
