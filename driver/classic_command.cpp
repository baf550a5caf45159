#include "driver/classic_command.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include "sim/file_handle.h"

namespace convsim {
namespace {

// The classic generator takes a 32-bit seed.
constexpr std::uint64_t largest_classic_seed = 0xffff'ffff;

std::int64_t now() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace

// The classic run reports on `out` and exits 0 or 1; an `out` that cannot be written is its 1. Its
// failure line stays as specified; a tap file looked for in the working folder and missing there
// gets a hint on `err` beside it.
int classic_run(const classic_setup& setup, bool default_taps, std::FILE* out, std::FILE* err) {
  const int code = run_classic(setup, out);
  if (std::fflush(out) != 0 || std::ferror(out)) {
    put(err, std::string("convsim: standard output: cannot write: ") + std::strerror(errno) + "\n");
    return exit_classic_failure;
  }
  if (code != exit_ok && default_taps && !file_handle(std::fopen(setup.tap_path.c_str(), "r")))
    put(err,
        "convsim: hint: run it in the folder that holds " + setup.tap_path + ", or give convsim classic --taps FILE\n");
  return code;
}

int run_classic_default(std::FILE* out, std::FILE* err) {
  classic_setup setup;
  setup.clock = now;
  return classic_run(setup, true, out, err);
}

command_runner add_classic_command(CLI::App& app, const command_io& io) {
  struct classic_options {
    classic_setup setup;
    std::optional<std::string> seed;
  };
  const auto options = std::make_shared<classic_options>();
  classic_setup& classic = options->setup;
  std::optional<std::string>& classic_seed = options->seed;
  CLI::App* classic_command = app.add_subcommand("classic", "the classic experiment, with another tap file or seed");
  auto* classic_taps =
      classic_command->add_option("--taps", classic.tap_path, "the tap file")->type_name("FILE")->capture_default_str();
  classic_command
      ->add_option("--seed", classic_seed, "seed frame i with N + i, N from 0 to 4294967295 (default: the time)")
      ->type_name("N");
  classic_command->footer(
      "The seed is the classic generator's 32 bits: N + i is taken modulo 2^32.\n\n"
      "Examples:\n"
      "  convsim classic --seed 1                       a run that can be repeated\n"
      "  convsim classic --taps mine.txt                another code, 14 taps in two rows of 7\n\n"
      "Exit codes: 0 when the run completes, 1 when it cannot proceed (the line before says why).\n");

  return [=, &io] {
    if (options->seed) {
      const auto seed = static_cast<std::int64_t>(parse_count(*options->seed, "--seed", largest_classic_seed));
      options->setup.clock = [seed] { return seed; };
    } else {
      options->setup.clock = now;
    }
    return classic_run(options->setup, classic_taps->count() == 0, io.out, io.err);
  };
}

}  // namespace convsim
