// Compiled once per SIMD target by Highway's foreach_target (without floating-point contraction),
// exporting the table of acs_kernel-inl.h.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "decoders/viterbi/acs_kernel.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include "decoders/viterbi/acs_kernel-inl.h"

#if HWY_ONCE
#include <bit>

namespace convsim {
namespace {

float add_term(float s, double term, std::uint64_t sign) {
  return static_cast<float>(static_cast<double>(s) + std::bit_cast<double>(std::bit_cast<std::uint64_t>(term) ^ sign));
}

}  // namespace

std::vector<std::uint64_t> acs_signs(std::span<const std::uint8_t> output_table, int n) {
  std::vector<std::uint64_t> sign(static_cast<std::size_t>(n) * output_table.size());
  for (std::size_t j = 0; j < static_cast<std::size_t>(n); ++j)
    for (std::size_t reg = 0; reg < output_table.size(); ++reg)
      sign[j * output_table.size() + reg] = static_cast<std::uint64_t>((output_table[reg] >> j) & 1U) << 63;
  return sign;
}

void acs_portable(const acs_step& step) {
  const std::size_t half = step.states / 2;
  const std::size_t registers = 2 * step.states;
  for (std::size_t first = 0; first < step.states; first += 64) {
    std::uint64_t word = 0;
    for (std::size_t c = first; c < step.states && c < first + 64; ++c) {
      // add branch metrics
      float lower = step.metric[c >> 1];
      float upper = step.metric[(c >> 1) + half];
      for (int j = 0; j < step.n; ++j) {
        const std::uint64_t* sign = step.sign + static_cast<std::size_t>(j) * registers;
        lower = add_term(lower, step.term[j], sign[c]);
        upper = add_term(upper, step.term[j], sign[c + step.states]);
      }
      // compare and select
      const bool take_upper = upper > lower;
      step.next[c] = take_upper ? upper : lower;
      word |= static_cast<std::uint64_t>(take_upper) << (c - first);
    }
    step.decisions[first / 64] = word;
  }
}

HWY_EXPORT(acs_kernel_table);

acs_kernels best_acs_kernels() { return HWY_DYNAMIC_DISPATCH(acs_kernel_table)(); }

}  // namespace convsim
#endif  // HWY_ONCE
