// The program's command line. With no arguments it runs the classic experiment exactly as before;
// otherwise one of the subcommands classic, sweep, decode or replay.
#pragma once

#include <cstdio>

namespace convsim {

class remote_batches;

// Parses and runs; returns the exit code. `in` feeds `decode -`; the classic report and the
// campaign tables go to `out`, the campaign commands' errors to `err`. `helpers`, when given, decode
// a sweep's batches in other processes beside its threads.
int run_command_line(int argc, const char* const* argv, std::FILE* in, std::FILE* out, std::FILE* err,
                     remote_batches* helpers = nullptr);

}  // namespace convsim
