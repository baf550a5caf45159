// `convsim sweep`: a campaign with its live table, JSON, CSV, plots, checkpoints and frame log.
#pragma once

#include <cstdio>

#include "driver/command_options.h"
#include <string>
#include <vector>

#include "sim/campaign_options.h"
#include "sim/batch.h"

namespace convsim {

// `helpers` decode batches in other processes beside this one's threads (a run over MPI ranks).
int run_sweep(const sweep_options& options, const std::vector<std::string>& command_line, std::FILE* out,
              std::FILE* err, remote_batches* helpers = nullptr);

// Adds `sweep` and its options to `app`.
command_runner add_sweep_command(CLI::App& app, const command_io& io);

}  // namespace convsim
