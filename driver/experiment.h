// The classic experiment: ten frames through the code, the channel and the decoders, and the report.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>

namespace convsim {

// Counts the positions where the two vectors differ (any difference, not only 0 against 1),
// prints "Bit Error Rate After <label>:<rate> (<errors>/<n>)" and returns the count.
int biterr(std::span<const int> reference, std::span<const int> observed, int n, const char* label, std::FILE* out);

struct classic_setup {
  std::string tap_path = "216.txt";
  // Seconds at each frame's start; frame f (1 to 10) is seeded with clock() + f.
  std::function<std::int64_t()> clock;
};

// Runs the experiment, printing the report on `out`. Returns 0 when the run completes and 1 when it
// cannot proceed (a bad tap file, a failed allocation), after printing one line that says why.
int run_classic(const classic_setup& setup, std::FILE* out);

}  // namespace convsim
