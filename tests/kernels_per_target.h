// The kernel tables of every instruction set the library is compiled for and this processor runs,
// for the tests and benchmarks that compare or measure them side by side. Each table is built in
// code compiled for its own target (kernels_per_target.cpp includes the kernels' -inl.h headers
// once per target); nothing in the library is switched.
#pragma once

#include <cstdint>
#include <vector>

#include "code/gauss_channel.h"
#include "decoders/soft_output/forward_backward_kernels.h"
#include "decoders/viterbi/acs_kernel.h"
#include "decoders/viterbi/simd_viterbi_kernels.h"

namespace convsim::testing {

struct target_kernels {
  std::int64_t target = 0;
  acs_kernels acs;
  simd_kernels::kernel_set viterbi;
  noise_kernels noise;
  fb_kernels::kernel_set forward_backward;
};

// Best first; the last is the scalar target.
std::vector<target_kernels> kernels_of_every_target();

}  // namespace convsim::testing
