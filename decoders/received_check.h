// The check every received value gets before a decoder takes it from outside (the Python module's
// arrays): NaN and magnitudes beyond a bound are refused. Highway compiles the kernel once per
// instruction set (received_check-inl.h); every target gives the portable loop's answer, so that
// the check costs a small part of the fastest decoder's time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace convsim {

// The index of the first of `count` values that is NaN or of magnitude above `bound` (a finite
// float, at least 0), or `count` when there is none. Plain C++: what every kernel must equal.
std::size_t first_outside_portable(const float* values, std::size_t count, float bound);

// The kernel of one instruction set: a plain table, as the other kernels'.
struct received_check_kernels {
  std::int64_t target = 0;  // the Highway target it was compiled for
  std::size_t (*first_outside)(const float* values, std::size_t count, float bound) = nullptr;
};

// The kernel of the best instruction set this processor runs (Highway's dynamic dispatch).
received_check_kernels best_received_check_kernels();

}  // namespace convsim
