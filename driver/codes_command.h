// `convsim codes`: the table of named codes, and what theory says of one code, without simulating.
#pragma once

#include <cstdio>

#include "driver/command_options.h"
#include <string>

namespace convsim {

struct codes_options {
  std::string code;               // a name or octal generators; empty lists the named codes
  std::string ebn0;               // points of the union bounds, as sweep's --ebn0; none when empty
  std::string info_bits = "100";  // the frame, whose tail the cutoff and the bounds count
  std::string puncture;           // as sweep's --puncture and --rate; none when both are empty
  std::string rate;
};

// Throws command_failure (64) for a code or option it cannot take.
int run_codes(const codes_options& options, std::FILE* out);

// Adds `codes` and its options to `app`.
command_runner add_codes_command(CLI::App& app, const command_io& io);

}  // namespace convsim
