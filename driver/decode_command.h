// `convsim decode`: received values from a file or standard input, decoded frame by frame.
#pragma once

#include <cstdio>

#include "driver/command_options.h"

#include "sim/campaign_options.h"

namespace convsim {

int run_decode(const decode_options& options, std::FILE* in, std::FILE* out);

// Adds `decode` and its options to `app`.
command_runner add_decode_command(CLI::App& app, const command_io& io);

}  // namespace convsim
