// The add-compare-select step of the array Viterbi decoder in the body of the trellis, where every
// state has both parents: the hot loop. Highway compiles it once per instruction set
// (acs_kernel-inl.h); every target gives bit-identical results to the portable loop, acs_portable,
// as every operation is an exact IEEE conversion, addition or comparison, done in the same order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace convsim {

// Child c has the parents c >> 1 (the lower) and (c >> 1) + states / 2 (the upper), both by input
// c & 1; the branch registers are c and c + states.
struct acs_step {
  const float* metric;       // path metric per state at depth t
  float* next;               // path metric per state at depth t + 1
  std::uint64_t* decisions;  // bit c: child c took its upper parent; max(1, states / 64) words
  std::size_t states;
  int n;                      // code bits per step, 2 to 4
  const double* term;         // term[j]: MLD increment of code bit j of this step when that bit is 0
  const std::uint64_t* sign;  // sign[j * 2 * states + reg]: the sign bit when code bit j of reg is 1
};

// The acs_step sign table of a code from its output table (bit j of entry reg: code bit j of
// branch register reg).
std::vector<std::uint64_t> acs_signs(std::span<const std::uint8_t> output_table, int n);

// Each code bit adds its term, negated when the bit is 1, in double, and rounds to float; on equal
// metrics the lower parent survives. Plain C++, one child at a time: what every kernel must equal.
void acs_portable(const acs_step& step);

// The kernel of one instruction set: a plain table that a decoder takes as a dependency.
struct acs_kernels {
  std::int64_t target = 0;  // the Highway target it was compiled for (simd/simd_target.h names it)
  void (*acs)(const acs_step& step) = nullptr;
};

// The kernel of the best instruction set this processor runs (Highway's dynamic dispatch).
acs_kernels best_acs_kernels();

}  // namespace convsim
