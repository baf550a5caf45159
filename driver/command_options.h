// What the commands of the command line share: the groups of their help and its layout, the code,
// receiver and decoder options, the texts their help ends with, and what a command is once its
// options are added (a runner, called if it is the command given).
#pragma once

#include <CLI/CLI.hpp>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "sim/campaign_options.h"

namespace convsim {

class remote_batches;

// The groups of a command's help, in the order a campaign is set up.
inline constexpr const char* code_group = "Code";
inline constexpr const char* receiver_group = "Channel and receiver";
inline constexpr const char* decoder_group = "Decoders";
inline constexpr const char* stop_group = "Stop rule";
inline constexpr const char* output_group = "Outputs";
inline constexpr const char* long_campaign_group = "Long campaigns";
inline constexpr const char* performance_group = "Performance";

// CLI11's help made to fit 100 columns (help_formatter in command_options.cpp).
std::shared_ptr<CLI::Formatter> help_layout();

std::string exit_code_text();
// The catalogue's decoders, one line each with its summary.
std::string decoder_table();
extern const char* const node_limit_note;

void add_code_options(CLI::App& command, code_options& options);
void add_receiver_options(CLI::App& command, code_options& options);
void add_decoder_options(CLI::App& command, code_options& options, const std::string& default_decoders);
// An output file's name: an empty one names no file, and is refused rather than ignored.
CLI::Validator file_name();
// The options given on the command line, such as "--seed", once parsed.
std::vector<std::string> given_options(const CLI::App& command);

// Writes `text` to `file` at once: CLI11 writes to streams, the program to C files.
void put(std::FILE* file, const std::string& text);

// Where a command reads and writes, and what helps it.
struct command_io {
  std::FILE* in;
  std::FILE* out;
  std::FILE* err;
  std::vector<std::string> command_line;
  remote_batches* helpers;
};
// Runs a command once its options are parsed; returns the exit code, or throws command_failure.
using command_runner = std::function<int()>;

}  // namespace convsim
