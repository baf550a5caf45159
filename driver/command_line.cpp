#include "driver/command_line.h"

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <sstream>
#include <stdexcept>

#include "code/text.h"
#include "decoders/frame_decoder.h"
#include "driver/classic_command.h"
#include "driver/codes_command.h"
#include "driver/command_options.h"
#include "driver/decode_command.h"
#include "driver/replay_command.h"
#include "driver/sweep/sweep_command.h"
#include "sim/plot.h"

namespace convsim {
namespace {

const char* const version_text = "convsim " CONVSIM_VERSION;

constexpr std::string_view command_names[] = {"classic", "sweep", "decode", "replay", "codes"};
constexpr std::string_view top_options[] = {"--help", "-h", "--version"};

// The program and its commands, each with what runs it.
struct program {
  CLI::App app{
      "Compares Viterbi and stack decoders of convolutional codes by Monte-Carlo simulation.\n"
      "Without arguments: the classic experiment (10 frames at 5 dB, taps from 216.txt).",
      "convsim"};
  std::vector<std::pair<CLI::App*, command_runner>> commands;

  explicit program(const command_io& io) {
    app.formatter(help_layout());
    app.get_formatter()->label("SUBCOMMAND", "COMMAND");
    app.set_version_flag("--version", version_text);
    app.require_subcommand(1);
    app.footer(
        "Examples:\n"
        "  convsim                                        the classic experiment, in the folder of 216.txt\n"
        "  convsim sweep --ebn0 2:0.5:5 --decoders viterbi,stack,fano --json run.json\n"
        "  convsim codes                                  the named codes; convsim codes NAME, their theory\n"
        "  convsim COMMAND --help                         the options of a command\n\n" +
        exit_code_text());
    for (const auto add : {add_classic_command, add_sweep_command, add_decode_command, add_replay_command,
                           add_codes_command}) {
      command_runner run = add(app, io);
      // A campaign command whose standard output could not be written fails with 74; the classic
      // run reports that itself, with its own 1.
      if (add != add_classic_command)
        run = [run = std::move(run), out = io.out] {
          const int code = run();
          if (std::fflush(out) != 0 || std::ferror(out))
            throw command_failure(exit_io_error, std::string("standard output: cannot write: ") + std::strerror(errno));
          return code;
        };
      commands.emplace_back(app.get_subcommands({}).back(), std::move(run));
    }
    for (CLI::App* command : app.get_subcommands({})) command->group("Commands");
  }
};

// A parse error of `command`: a line naming the program, with a guess for each option given that
// `command` does not know, then a line saying where its options are listed.
std::string usage_error(const CLI::ParseError& error, const CLI::App& command, int argc, const char* const* argv) {
  std::string guesses;
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
    std::vector<std::string> known;
    for (const CLI::Option* option : command.get_options())
      for (const std::string& name : option->get_lnames()) known.push_back("--" + name);
    const std::vector<std::string_view> names(known.begin(), known.end());
    for (int i = 1; i < argc; ++i) {
      const std::string_view given = std::string_view(argv[i]).substr(0, std::string_view(argv[i]).find('='));
      if (!given.starts_with("--") || std::find(names.begin(), names.end(), given) != names.end()) continue;
      if (const std::string_view closest = closest_name(given, names); !closest.empty())
        guesses += fmt::format("; did you mean {} for {}?", closest, printable(given));
    }
  }
  const std::string help =
      command.get_parent() != nullptr ? "convsim " + command.get_name() + " --help" : "convsim --help";
  return fmt::format("convsim: {}{}\nconvsim: {} lists the options\n", printable(error.what()), guesses, help);
}

// CLI11 would call an unknown command, or an option before any command, a missing command: such a
// first word is named, with a guess.
std::optional<std::string> unknown_first_word(std::string_view first) {
  if (std::find(std::begin(command_names), std::end(command_names), first) != std::end(command_names) ||
      std::find(std::begin(top_options), std::end(top_options), first) != std::end(top_options))
    return std::nullopt;
  const bool option = first.starts_with('-');
  const std::string_view closest = closest_name(
      first, option ? std::span<const std::string_view>(top_options) : std::span<const std::string_view>(command_names));
  return fmt::format("convsim: unknown {} \"{}\"{}; the commands are classic, sweep, decode, replay and codes\n",
                     option ? "option" : "command", printable(first),
                     closest.empty() ? "" : fmt::format(" (did you mean {}?)", closest));
}

// Parses; an exit code when parsing ended the run (help, version, a usage error).
std::optional<int> parse(program& p, int argc, const char* const* argv, const command_io& io) {
  try {
    p.app.parse(argc, argv);
    return std::nullopt;
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() != 0) {
      const std::string first = argv[1];
      const bool command = std::find(std::begin(command_names), std::end(command_names), first) != std::end(command_names);
      put(io.err, usage_error(e, command ? *p.app.get_subcommand(first) : p.app, argc, argv));
      return exit_usage;
    }
    std::ostringstream help_out;
    std::ostringstream help_err;
    p.app.exit(e, help_out, help_err);
    put(io.out, help_out.str());
    put(io.err, help_err.str());
    // Help that did not reach its reader is a failure like any other output.
    if (std::ferror(io.out) != 0) {
      put(io.err, std::string("convsim: standard output: cannot write: ") + std::strerror(errno) + "\n");
      return exit_io_error;
    }
    return exit_ok;
  }
}

// Runs the command given; every failure becomes one line on standard error and its exit code.
int run_parsed(const program& p, const command_io& io) {
  try {
    const auto given = std::find_if(p.commands.begin(), p.commands.end(),
                                    [](const auto& command) { return command.first->parsed(); });
    return given->second();
  } catch (const command_failure& failure) {
    put(io.err, std::string("convsim: ") + failure.what() + "\n");
    return failure.code();
  } catch (const node_allocation_error& failure) {
    put(io.err, std::string("convsim: ") + failure.what() + "\n");
  } catch (const std::length_error& failure) {
    put(io.err, std::string("convsim: ") + failure.what() + "\n");
  } catch (const std::bad_alloc&) {
    put(io.err, "convsim: out of memory; a smaller --node-limit, --info-bits or --threads may help\n");
  }
  // Memory that ran out, in any command: one line and EX_OSERR, never an uncaught exception.
  return exit_os_error;
}

}  // namespace

int run_command_line(int argc, const char* const* argv, std::FILE* in, std::FILE* out, std::FILE* err,
                     remote_batches* helpers) {
  if (argc <= 1) return run_classic_default(out, err);
  const command_io io{in, out, err, std::vector<std::string>(argv, argv + argc), helpers};
  if (const std::optional<std::string> unknown = unknown_first_word(argv[1])) {
    put(err, *unknown);
    return exit_usage;
  }
  program p(io);
  if (const std::optional<int> ended = parse(p, argc, argv, io)) return *ended;
  return run_parsed(p, io);
}

}  // namespace convsim
