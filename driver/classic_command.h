// `convsim classic`, and the classic run the program makes without arguments: the classic
// experiment's report on standard output, with another tap file or seed when asked.
#pragma once

#include <cstdio>

#include "driver/command_options.h"
#include "driver/experiment.h"

namespace convsim {

// The classic run reports on `out` and exits 0 or 1; an `out` that cannot be written is its 1.
int classic_run(const classic_setup& setup, bool default_taps, std::FILE* out, std::FILE* err);
// The run without arguments: 216.txt from the working folder, frames seeded from the clock.
int run_classic_default(std::FILE* out, std::FILE* err);
// Adds `classic` and its options to `app`.
command_runner add_classic_command(CLI::App& app, const command_io& io);

}  // namespace convsim
