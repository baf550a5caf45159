// `convsim replay`: one logged frame of a campaign regenerated from its address.
#pragma once

#include <cstdio>

#include "driver/command_options.h"

#include "sim/campaign_options.h"

namespace convsim {

int run_replay(const replay_options& options, std::FILE* out);

// Adds `replay` and its options to `app`.
command_runner add_replay_command(CLI::App& app, const command_io& io);

}  // namespace convsim
