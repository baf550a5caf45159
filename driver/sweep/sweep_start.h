// What a sweep starts from: its settings and the saved state of a resumed or continued campaign,
// and the check that the files it reads and writes are all distinct.
#pragma once

#include <cstdio>
#include <string>

#include "sim/campaign_options.h"
#include "sim/checkpoint.h"

namespace convsim {

// The campaign a sweep runs, filling `saved` with what it continues. --resume takes up the campaign
// saved there, with the options given on the command line in place of the saved ones; an existing
// --checkpoint file is continued when the options describe its campaign (said on `err`). Either
// refuses (64, naming the option) settings that would change the saved results; an existing
// checkpoint of another campaign is never replaced without --replace-checkpoint.
campaign_settings starting_state(const sweep_options& options, const std::string& checkpoint_path,
                                 saved_campaign& saved, std::FILE* err);

// Every file the sweep writes, and those it reads, must be distinct (a resumed checkpoint goes on
// in its own file, and a frame log keeps its own lines): throws command_failure (64).
void check_sweep_files(const sweep_options& options, const std::string& checkpoint_path);

}  // namespace convsim
