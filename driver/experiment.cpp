#include "driver/experiment.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "code/channel.h"
#include "code/taps.h"
#include "decoders/decoder.h"
#include "decoders/open_list.h"

namespace convsim {
namespace {

constexpr int frame_count = 10;
constexpr int channel_method = 4;
constexpr int method_count = 5;

struct method {
  const char* label;
  decoder_fn decode;  // null for the raw channel
  bool run_per_frame;
};

constexpr std::array<method, method_count> methods{{
    {"Viterbi decoding", viterbi_decode, true},
    {"stack1 decoding (fano metric (w=0.5))", stack1_decode, true},
    {"stack2 decoding (fano metric (w=1))", stack2_decode, true},
    {"stack3 decoding (MLD metric)", stack3_decode, false},
    {"AWGN Channel", nullptr, true},
}};

struct file_closer {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

int biterr(std::span<const int> reference, std::span<const int> observed, int n, const char* label, std::FILE* out) {
  int errors = 0;
  for (int i = 0; i < n; ++i)
    if (reference[i] != observed[i]) ++errors;
  std::fprintf(out, "Bit Error Rate After %s:%lf (%d/%d)\n", label, static_cast<double>(errors) / n, errors, n);
  return errors;
}

int run_classic(const classic_setup& setup, std::FILE* out) {
  const std::unique_ptr<std::FILE, file_closer> fpti(std::fopen(setup.tap_path.c_str(), "r"));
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
        methods[m].decode(received, gen, decoded_bits, node_count, out);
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
  std::fprintf(out, "\nAverage Bit error rate after AWGN channel= %6.9f\n", error_sum[channel_method] / 2120.0);
  for (int m = 0; m < channel_method; ++m) {
    if (!methods[m].run_per_frame) continue;
    std::fprintf(out, "\n%s", methods[m].label);
    std::fprintf(out, " \nAvg_count &  max_count = %d,%d\n", total_count[m] / 10, max_count[m]);
    std::fprintf(out, "Average Bit error rate = %6.9f\t\n", error_sum[m] / 1000.0);
  }
  return 0;
}

}  // namespace convsim
