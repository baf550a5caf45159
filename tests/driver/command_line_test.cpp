// The command line end to end: exit codes, what goes where, and the files a sweep writes.
#include "driver/command_line.h"

#include "decoders/decoder_factory.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "code/gauss_channel.h"
#include "code/named_codes.h"
#include "driver/experiment.h"
#include "support.h"

extern char** environ;

namespace convsim {
namespace {

namespace fs = std::filesystem;

using testing::captured_output;

const std::string classic_tap_file = CONVSIM_TEST_DATA "/../../216.txt";

struct outcome {
  int code;
  std::string out;
  std::string err;
};

outcome run_cli(std::vector<std::string> args, const std::string& input = "") {
  args.insert(args.begin(), "convsim");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::FILE* in = std::tmpfile();
  std::fwrite(input.data(), 1, input.size(), in);
  std::rewind(in);
  captured_output out;
  captured_output err;
  const int code = run_command_line(static_cast<int>(argv.size()), argv.data(), in, out.file(), err.file());
  std::fclose(in);
  return {code, out.text(), err.text()};
}

using testing::scratch_dir;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Each help names what a user must find there: the commands, every decoder of the catalogue, the
// options and ranges of its command; --version prints the version alone.
TEST(CommandLine, HelpAndVersionGoToStandardOutput) {
  std::vector<std::string> decoders;
  for (const decoder_entry& entry : decoder_catalogue()) decoders.emplace_back(entry.name);
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> shown;
  } cases[] = {
      {{"--help"}, {"classic", "sweep", "decode", "replay", "216.txt"}},
      {{"sweep", "--help"},
       {"--min-frame-errors", "--max-frames", "--node-limit", "--checkpoint", "--resume", "--quantize", "--channel",
        "-50 to 20 dB", "0 to 2^64 - 1", "--plot-format"}},
      {{"decode", "--help"}, {"--format", "--ebn0", "--quantize", "-50 to 20 dB"}},
      {{"classic", "--help"}, {"--taps", "--seed", "4294967295"}},
  };
  for (const auto& c : cases) {
    const outcome r = run_cli(c.args);
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    for (const std::string& text : c.shown) EXPECT_NE(r.out.find(text), std::string::npos) << text;
    std::istringstream help(r.out);
    for (std::string line; std::getline(help, line);) {
      if (line.starts_with("  --plot")) {
        EXPECT_LE(line.size(), 100u) << line;
      }
    }
    if (c.args[0] == "sweep" || c.args[0] == "decode") {
      for (const std::string& name : decoders) EXPECT_NE(r.out.find(name), std::string::npos) << name;
    }
  }
  const outcome version = run_cli({"--version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out, std::string("convsim ") + CONVSIM_VERSION_TEXT + "\n");
}

// Every help fits a terminal of 100 columns, one line per option, names its option groups and ends with examples; the
// top level and sweep list the exit codes.
TEST(CommandLine, HelpIsGroupedAndFitsOneHundredColumns) {
  const std::vector<std::string> exit_codes{"Exit codes:", "  0 ",  "  1 ",  "  64 ", "  65 ",   "  66 ",
                                            "  69 ",       "  71 ", "  73 ", "  74 ", "  128+N "};
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> shown;
  } cases[] = {
      {{"--help"}, {"Commands:", "codes", "Examples:"}},
      {{"classic", "--help"}, {"Examples:", "convsim classic --seed 1"}},
      {{"sweep", "--help"},
       {"Code:", "Channel and receiver:", "Decoders:", "Stop rule:", "Outputs:", "Long campaigns:", "Performance:",
        "Examples:", "convsim sweep --ebn0 2:0.5:5"}},
      {{"decode", "--help"}, {"Code:", "Decoders:", "Outputs:", "Examples:", "convsim decode"}},
      {{"replay", "--help"}, {"Code:", "Decoders:", "Frame:", "Examples:", "convsim replay"}},
      {{"codes", "--help"}, {"--ebn0", "--info-bits", "Examples:", "convsim codes larsen-k7"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.args, " ")));
    const outcome r = run_cli(c.args);
    EXPECT_EQ(r.code, 0);
    std::istringstream lines(r.out);
    // One line per option: none pushes its description onto a line of its own.
    for (std::string line; std::getline(lines, line);) {
      EXPECT_LE(line.size(), 100u) << line;
      EXPECT_FALSE(line.starts_with(std::string(20, ' '))) << line;
    }
    for (const std::string& text : c.shown) EXPECT_NE(r.out.find(text), std::string::npos) << text;
    if (c.args[0] == "--help" || c.args[0] == "sweep") {
      for (const std::string& text : exit_codes) EXPECT_NE(r.out.find(text), std::string::npos) << text;
    }
  }
  // Each decoder's line in sweep's table is its catalogue entry's summary.
  const std::string sweep = run_cli({"sweep", "--help"}).out;
  for (const decoder_entry& entry : decoder_catalogue())
    EXPECT_NE(sweep.find(fmt::format("  {:<15} {}\n", entry.name, entry.summary)), std::string::npos) << entry.name;
}

// A name a slip away from a known one is met with a guess, whatever kind of name it is; every
// message names the program and goes to standard error. A name far from all gets no guess.
TEST(CommandLine, MistypedNamesGetADidYouMean) {
  const struct {
    std::vector<std::string> args;
    std::string guess;
  } cases[] = {
      {{"sweeep"}, "did you mean sweep?"},
      {{"cods"}, "did you mean codes?"},
      {{"--verison"}, "did you mean --version?"},
      {{"sweep", "--ebno", "3"}, "did you mean --ebn0 for --ebno?"},
      {{"decode", "--fromat", "f32", "-"}, "did you mean --format for --fromat?"},
      {{"sweep", "--min-frame-error=3"}, "did you mean --min-frame-errors for --min-frame-error?"},
      {{"sweep", "--decoders", "viterbi,stak1", "--max-frames", "1"}, "did you mean stack1?"},
      {{"decode", "--decoders", "ml-sequental", "-"}, "did you mean ml-sequential?"},
      {{"sweep", "--code", "larsen-k9x", "--max-frames", "1"}, "did you mean larsen-k9?"},
      {{"codes", "layland-lushbaugh-k23"}, "did you mean layland-lushbaugh-k32?"},
      {{"frobnicate"}, ""},
      {{"sweep", "--bogus"}, ""},
      {{"sweep", "--decoders", "turbo", "--max-frames", "1"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.args, " ")));
    const outcome r = run_cli(c.args);
    EXPECT_EQ(r.code, 64);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("convsim: ")) << r.err;
    if (c.guess.empty()) {
      EXPECT_EQ(r.err.find("did you mean"), std::string::npos) << r.err;
    } else {
      EXPECT_NE(r.err.find(c.guess), std::string::npos) << r.err;
    }
  }
}

// The parser's own errors name the program on each line, as the commands' errors do.
TEST(CommandLine, ParseErrorsNameTheProgram) {
  const std::vector<std::string> cases[] = {
      {"sweep", "--threads", "0"}, {"sweep", "--channel", "rayleigh"}, {"replay", "--frame", "3"}, {"decode"},
      {"codes", "--ebn0", "3"},    {"codes", "larsen-k7", "extra"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(args, " ")));
    const outcome r = run_cli(args);
    EXPECT_EQ(r.code, 64);
    EXPECT_EQ(r.out, "");
    ASSERT_FALSE(r.err.empty());
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);) EXPECT_TRUE(line.starts_with("convsim: ")) << line;
  }
}

// The classic run outside the folder of 216.txt prints its specified line on standard output and a
// hint on standard error; a tap file given by name that is missing gets the line alone.
TEST(CommandLine, ClassicRunWithoutItsTapFileGetsAHint) {
  scratch_dir dir;
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  const outcome bare = run_cli({});
  const outcome classic = run_cli({"classic"});
  const outcome named = run_cli({"classic", "--taps", "mine.txt"});
  fs::current_path(before);
  const std::string hint =
      "convsim: hint: run it in the folder that holds 216.txt, or give convsim classic --taps FILE\n";
  for (const outcome& r : {bare, classic}) {
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "216.txt: cannot open: No such file or directory\n");
    EXPECT_EQ(r.err, hint);
  }
  EXPECT_EQ(named.code, 1);
  EXPECT_EQ(named.out, "mine.txt: cannot open: No such file or directory\n");
  EXPECT_EQ(named.err, "");
}

// `codes` lists every named code; `codes NAME` gives its theory. The K = 7 (171,133) code's spectrum
// is the published one of this standard code: free distance 10, A_d 11, 0, 38, 0, 193 and B_d 36, 0,
// 211, 0, 1404 for d = 10 to 14. Its cutoffs in frames of 100 bits (Eb = Es * 212 / 100) from the
// closed forms: soft, R0 = 1 - log2(1 + exp(-Es/N0)) = 1/2 at Es/N0 = ln(1 + sqrt 2) = 0.8814, Eb/N0
// 2.715 dB; hard, R0 = 1 - log2(1 + 2 sqrt(p (1 - p))) = 1/2 at p = 0.04491 = Q(sqrt(2 Es/N0)), Es/N0
// = 1.6957^2 / 2 = 1.4377, Eb/N0 4.840 dB.
TEST(CommandLine, CodesListsTheNamedCodesAndTheTheoryOfOne) {
  const outcome list = run_cli({"codes"});
  EXPECT_EQ(list.code, 0);
  EXPECT_EQ(list.err, "");
  for (const named_code& entry : named_codes()) {
    const std::string row = fmt::format("{} ", entry.name);
    const std::size_t at = list.out.find("\n" + row);
    ASSERT_NE(at, std::string::npos) << entry.name;
    const std::string line = list.out.substr(at + 1, list.out.find('\n', at + 1) - at - 1);
    EXPECT_NE(line.find(std::string(entry.generators)), std::string::npos) << line;
    EXPECT_NE(line.find(std::string(entry.source)), std::string::npos) << line;
  }
  EXPECT_NE(list.out.find("21262405517,34217103047 32  1/2 >= 17"), std::string::npos) << list.out;

  const outcome k7 = run_cli({"codes", "larsen-k7", "--ebn0", "3:1:5"});
  EXPECT_EQ(k7.code, 0);
  EXPECT_EQ(k7.err, "");
  EXPECT_NE(k7.out.find("\nfree distance 10\n"), std::string::npos) << k7.out;
  const std::uint64_t published[][3] = {{10, 11, 36}, {11, 0, 0}, {12, 38, 211}, {13, 0, 0}, {14, 193, 1404}};
  for (const auto& [d, events, weight] : published)
    EXPECT_NE(k7.out.find(fmt::format("  {:>4} {:>14} {:>16}\n", d, events, weight)), std::string::npos) << d;
  std::size_t bounds = 0;
  std::istringstream lines(k7.out);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("  Eb/N0") && line.find("BER <=") != std::string::npos) ++bounds;
  EXPECT_EQ(bounds, 3u);
  EXPECT_NE(k7.out.find("  soft     Eb/N0 2.71 dB\n"), std::string::npos) << k7.out;
  EXPECT_NE(k7.out.find("  hard     Eb/N0 4.84 dB\n"), std::string::npos) << k7.out;
}

// `classic --seed N` is the classic run whose clock reads N.
// lte-tbcc brings tail-biting frames, which only wava and tb-ml take; --termination overrides a
// named code's. Its cutoff at rate 1/3 without a tail: R0 = 1 - log2(1 + exp(-Es/N0)) = 1/3 at
// Es/N0 = -ln(2^(2/3) - 1) = 0.5321, Eb/N0 = 3 Es/N0 = 2.03 dB. Frames without a tail print no union
// bound (the spectrum bounds only zero-tailed frames).
TEST(CommandLine, TerminationsComeFromNamedCodesAndOptions) {
  const std::vector<std::string> short_run{"--info-bits", "40", "--ebn0", "20", "--max-frames", "20"};
  const auto sweep = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "sweep");
    args.insert(args.end(), short_run.begin(), short_run.end());
    return run_cli(args);
  };
  scratch_dir dir;
  const std::string json_path = dir / "tb.json";
  const outcome tail_biting = sweep({"--code", "lte-tbcc", "--decoders", "wava,tb-ml", "--json", json_path});
  EXPECT_EQ(tail_biting.code, 0) << tail_biting.err;
  const nlohmann::json written = nlohmann::json::parse(read_file(json_path));
  EXPECT_EQ(written["code"]["termination"], "tail-biting");
  EXPECT_TRUE(written["points"][0]["theory"]["union_bound_ber"].is_null());
  EXPECT_NE(tail_biting.out.find("rate 0.3333 tail-biting, no tail"), std::string::npos) << tail_biting.out;
  EXPECT_NE(tail_biting.out.find("no union bound: the tail-biting trellis"), std::string::npos) << tail_biting.out;
  EXPECT_EQ(tail_biting.out.find("union bound BER"), std::string::npos) << tail_biting.out;

  const outcome refused = sweep({"--code", "lte-tbcc", "--decoders", "viterbi"});
  EXPECT_EQ(refused.code, 64);
  EXPECT_NE(refused.err.find("viterbi does not decode tail-biting frames; the decoders that do: wava, tb-ml"),
            std::string::npos)
      << refused.err;
  const outcome overridden = sweep({"--code", "lte-tbcc", "--termination", "zero-tail", "--decoders", "viterbi"});
  EXPECT_EQ(overridden.code, 0) << overridden.err;
  EXPECT_NE(overridden.out.find("union bound BER"), std::string::npos) << overridden.out;
  const outcome truncated = sweep({"--termination", "truncated", "--decoders", "viterbi,fano"});
  EXPECT_EQ(truncated.code, 0) << truncated.err;
  EXPECT_NE(truncated.out.find("rate 0.5000 truncated, no tail"), std::string::npos) << truncated.out;
  EXPECT_EQ(truncated.out.find("union bound BER"), std::string::npos) << truncated.out;
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"--termination", "tail-biting", "--decoders", "wava", "--wava-iterations", "0"},
        std::vector<std::string>{"--termination", "tailbiting"},
        std::vector<std::string>{"--decoders", "tb-ml"}}) {
    const outcome r = sweep(bad);
    EXPECT_EQ(r.code, 64) << bad[1] << ": " << r.err;
  }

  const outcome theory = run_cli({"codes", "lte-tbcc", "--ebn0", "3"});
  EXPECT_EQ(theory.code, 0) << theory.err;
  EXPECT_NE(theory.out.find("  soft     Eb/N0 2.03 dB\n"), std::string::npos) << theory.out;
  EXPECT_NE(theory.out.find("no union bound: the tail-biting trellis"), std::string::npos) << theory.out;
}

TEST(CommandLine, ClassicWithASeedIsTheClassicRunSeeded) {
  captured_output expected;
  classic_setup setup;
  setup.tap_path = classic_tap_file;
  setup.clock = [] { return std::int64_t{424242}; };
  ASSERT_EQ(run_classic(setup, expected.file()), 0);
  const outcome r = run_cli({"classic", "--taps", classic_tap_file, "--seed", "424242"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, expected.text());
  EXPECT_EQ(run_cli({"classic", "--taps", "/nonexistent/216.txt"}).code, 1);
}

// How a case of the table runs: in this process (standard output a memory stream, or /dev/full),
// or as the binary, with a file-size limit or a signal sent once the table's heading is out.
enum class run_as { in_process, full_stdout, file_limit, sigint, sigterm, sighup };

// One case of the command line: its arguments ("@" at the start of one stands for the scratch
// directory and a slash), its exit code, and what must or must not be on standard output, standard
// error and disk. `kept` files hold "old\n" before the run and must still hold it after; `written`
// files must exist after (a .json one parsing, a .png one a PNG) and hold the text given beside them.
struct cli_case {
  std::vector<std::string> args;
  int code;
  std::vector<std::string> err_has;
  std::vector<std::string> out_has = {};
  std::vector<std::string> out_lacks = {};
  std::vector<std::string> absent = {};
  std::vector<std::string> kept = {};
  std::vector<std::pair<std::string, std::string>> written = {};
  run_as how = run_as::in_process;
  bool needs_gnuplot = false;
};

// A process started with its standard output and error on pipes; child 0 when it could not start.
struct spawned_process {
  pid_t child = 0;
  int out = -1;
  int err = -1;
};
spawned_process spawn_piped(const std::vector<std::string>& command) {
  std::vector<char*> argv;
  for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
  posix_spawn_file_actions_addclose(&actions, err_pipe[0]);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, command[0].c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (spawned != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return {};
  }
  return {child, out_pipe[0], err_pipe[0]};
}

// Runs the binary through the shell, which sets the file-size limit and then becomes the binary.
outcome run_binary(const std::vector<std::string>& args, run_as how) {
  std::vector<std::string> command{"/bin/sh", "-c",
                                   how == run_as::file_limit ? "ulimit -f 2; exec \"$0\" \"$@\"" : "exec \"$0\" \"$@\"",
                                   CONVSIM_BINARY};
  command.insert(command.end(), args.begin(), args.end());
  const spawned_process process = spawn_piped(command);
  if (process.child == 0) return {-1, "", "spawn"};
  const pid_t child = process.child;
  const int out_pipe[2] = {process.out, -1};
  const int err_pipe[2] = {process.err, -1};
  outcome result{-1, "", ""};
  char c = 0;
  if (how == run_as::sigint || how == run_as::sigterm || how == run_as::sighup) {
    // The heading is printed once the handlers are in place; let a few batches run, then signal.
    while (result.out.find('\n') == std::string::npos && ::read(out_pipe[0], &c, 1) == 1) result.out += c;
    ::usleep(300000);
    ::kill(child, how == run_as::sigint ? SIGINT : how == run_as::sigterm ? SIGTERM : SIGHUP);
  }
  while (::read(out_pipe[0], &c, 1) == 1) result.out += c;
  while (::read(err_pipe[0], &c, 1) == 1) result.err += c;
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  int status = 0;
  if (::waitpid(child, &status, 0) == child && WIFEXITED(status)) result.code = WEXITSTATUS(status);
  return result;
}

outcome run_to_full_stdout(std::vector<std::string> args) {
  args.insert(args.begin(), "convsim");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  const testing::file_ptr in(std::tmpfile());
  const testing::file_ptr full(std::fopen("/dev/full", "w"));
  captured_output err;
  const int code = run_command_line(static_cast<int>(argv.size()), argv.data(), in.get(), full.get(), err.file());
  return {code, "", err.text()};
}

// A sweep row whose output files must never appear: the given arguments, then --json and --csv in
// the scratch directory when the row names none and at most 10 frames (the row's own --max-frames, given first, is the
// one checked when it is bad).
cli_case guarded(std::vector<std::string> args, int code, std::string message) {
  if (args[0] == "sweep") {
    for (const char* option : {"--json", "--csv"})
      if (std::find(args.begin(), args.end(), option) == args.end())
        for (const std::string& extra : {std::string(option), "@out" + std::string(option).substr(1)})
          args.push_back(extra);
    if (std::find(args.begin(), args.end(), "--max-frames") == args.end())
      for (const char* extra : {"--max-frames", "10"}) args.emplace_back(extra);
  }
  return {std::move(args), code, {std::move(message)}, {}, {}, {"out.json", "out.csv"}};
}

// Every command-line case: bad options and bad input that write nothing, files kept or replaced
// whole, signals, standard output that cannot be written, and results that must not be wrong.
TEST(CommandLine, EveryCaseOfTheTable) {
  scratch_dir dir;
  const std::string zeros(100, '0');
  const auto frame_of = [](const std::string& value) {
    std::string text;
    for (int i = 0; i < 212; ++i) text += value + " ";
    return text + "\n";
  };
  write_file(dir / "bad.txt", "1 1 x 1 0 0 1\n1 0 1 1 0 1 1\n");
  write_file(dir / "lit.txt", "2 3 1 1 0 0 1\n1 0 1 1 0 1 7\n");
  write_file(dir / "zero.txt", "0 0 0 0 0 0 0\n1 0 1 1 0 1 1\n");
  write_file(dir / "frame.txt", frame_of("1.0"));
  write_file(dir / "x1000.txt", frame_of("1000"));
  write_file(dir / "tiny.txt", "1e-50 " + frame_of("1.0").substr(4));
  write_file(dir / "edge.txt", "1e10 -1e10 " + frame_of("1.0").substr(8));
  write_file(dir / "big.txt", "1 1 -1.1e10 " + frame_of("1.0").substr(12));
  write_file(dir / "partial.json", R"({"program": "convsim", "code": {"description": "171,133"}})");
  const bool have_gnuplot = std::getenv("PATH") && std::system("command -v gnuplot > /dev/null 2>&1") == 0;
  const std::string stack1_zeros = "0 stack1 206 " + zeros + "\n";
  const std::vector<std::string> long_sweep{"sweep",   "--ebn0",       "6",   "--decoders",
                                            "viterbi", "--max-frames", "1e9", "--min-frame-errors",
                                            "1e9",     "--threads",    "2"};
  // A row of the table at 20 dB: 10 frames, no bit or frame error.
  const auto errorless = [](const std::string& decoder) {
    return fmt::format("{:6.2f}  {:<12} {:>10} {:>11} {:>9}", 20.0, decoder, 10, 0, 0);
  };
  const auto with = [](std::vector<std::string> first, const std::vector<std::string>& more) {
    first.insert(first.end(), more.begin(), more.end());
    return first;
  };
  std::vector<cli_case> cases{
      guarded({"sweep", "--bogus"}, 64, "--bogus"),
      guarded({"--bogus"}, 64, "unknown option \"--bogus\""),
      guarded({"frobnicate"}, 64, "frobnicate"),
      guarded({"sweep", "--ebn0", "2:x:5"}, 64, "--ebn0"),
      guarded({"sweep", "--ebn0", "5:1:2"}, 64, "stop >= start"),
      guarded({"sweep", "--puncture", "10,01"}, 64, "rate must stay below 1"),
      guarded({"sweep", "--puncture", "101,11"}, 64, "row 1 has 3"),
      guarded({"sweep", "--puncture", "11,10,01"}, 64, "one row each"),
      guarded({"sweep", "--rate", "4/5"}, 64, "the rates are 1/2, 2/3, 3/4, 5/6, 7/8"),
      guarded({"sweep", "--code", "gsm", "--rate", "3/4"}, 64, "no standard punctures 23,33"),
      guarded({"sweep", "--rate", "3/4", "--puncture", "11,10"}, 64, "--puncture"),
      guarded({"sweep", "--rate", "3/4", "--channel", "classic"}, 64, "takes no puncturing"),
      guarded({"sweep", "--rate", "3/4", "--engine", "reference", "--ebn0", "5"}, 64, "not punctured"),
      guarded({"sweep", "--ebn0", "3,,4"}, 64, "--ebn0"),
      guarded({"sweep", "--decoders", "viterbi,turbo"}, 64, "unknown decoder \"turbo\""),
      guarded({"sweep", "--decoders", "stack1,stack1"}, 64, "twice"),
      guarded({"sweep", "--code", "171,139"}, 64, "non-octal"),
      guarded({"sweep", "--code", "171,133", "--taps", classic_tap_file}, 64, "--taps"),
      guarded({"sweep", "--max-frames", "0"}, 64, "--max-frames"),
      guarded({"sweep", "--info-bits", "-3"}, 64, "--info-bits"),
      guarded({"sweep", "--node-limit", "2.5"}, 64, "--node-limit"),
      guarded({"sweep", "--threads", "0"}, 64, "--threads"),
      guarded({"sweep", "--channel", "rayleigh"}, 64, "--channel"),
      guarded({"sweep", "--engine", "reference", "--code", "7,5"}, 64, "reference tier"),
      guarded({"sweep", "--engine", "reference", "--ebn0", "4"}, 64, "5 dB"),
      guarded({"sweep", "--code", "1000001,1000003", "--decoders", "viterbi"}, 64, "K up to 16"),
      guarded({"sweep", "--taps", "@missing.txt"}, 66, "missing.txt: cannot open"),
      guarded({"sweep", "--taps", "@bad.txt"}, 65, "bad.txt: tap 3"),
      guarded({"decode", "--decoders", "viterbi", "@missing.txt"}, 66, "missing.txt: cannot open"),
      guarded({"decode", "--format", "f64", "-"}, 64, "--format"),
      guarded({"decode"}, 64, "input"),
      guarded({"sweep", "--checkpoint-every", "0"}, 64, "--checkpoint-every"),
      guarded({"sweep", "--resume", "@missing.txt"}, 66, "missing.txt: cannot open"),
      guarded({"sweep", "--resume", "@bad.txt"}, 65, "bad.txt: not a complete JSON document"),
      guarded({"replay", "--frame", "3"}, 64, "--point"),
      guarded({"replay", "--point", "5", "--frame", "1"}, 64, "--point: 5 is beyond"),
      guarded({"replay", "--point", "0", "--frame", "1", "@missing.txt"}, 66, "missing.txt: cannot open"),
      guarded({"replay", "--point", "0", "--frame", "1", "@bad.txt"}, 65, "not the header of a convsim frame log"),
      // Worst-case memory beyond any machine: 32 bytes per node of the limit, or 4 KB of Viterbi
      // decisions per step of a K = 16 code, in each of 1024 threads.
      guarded({"sweep", "--decoders", "stack2", "--node-limit", "4294967294", "--threads", "1024"}, 64,
              "lower --node-limit"),
      guarded({"sweep", "--code", "100001,100003", "--decoders", "viterbi", "--info-bits", "1e6", "--threads", "1024"},
              64, "lower --info-bits or --threads"),
      // Counts beyond what a campaign counts (frames times information bits up to 2^62).
      guarded({"sweep", "--max-frames", "18446744073709551615"}, 64, "--max-frames"),
      guarded({"sweep", "--max-frames", "46116860184273880"}, 64, "from 0 to 46116860184273879"),
      guarded({"sweep", "--min-frame-errors", "1e30"}, 64, "--min-frame-errors"),
      // Eb/N0 only where every decoder's metrics stay finite.
      guarded({"decode", "--ebn0", "nan", "--decoders", "stack1,viterbi-simd", "@frame.txt"}, 64, "-50 to 20 dB"),
      guarded({"decode", "--ebn0", "inf", "@frame.txt"}, 64, "-50 to 20 dB"),
      guarded({"decode", "--ebn0", "-inf", "@frame.txt"}, 64, "-50 to 20 dB"),
      guarded({"decode", "--ebn0", "1e400", "@frame.txt"}, 64, "-50 to 20 dB"),
      guarded({"decode", "--ebn0", "20.5", "@frame.txt"}, 64, "-50 to 20 dB"),
      guarded({"sweep", "--ebn0", "400", "--decoders", "viterbi,viterbi-simd"}, 64, "400 dB is outside -50 to 20 dB"),
      guarded({"sweep", "--ebn0", "1e300:1:1e300"}, 64, "outside -50 to 20 dB"),
      guarded({"sweep", "--ebn0", "-50.5"}, 64, "outside -50 to 20 dB"),
      // Settings at both ends of their ranges: refused just outside, naming the option and the range.
      guarded({"sweep", "--bias", "-0.001"}, 64, "--bias: -0.001 is outside 0 <= B < 1"),
      guarded({"sweep", "--bias", "1"}, 64, "--bias: 1 is outside 0 <= B < 1"),
      guarded({"sweep", "--quantize", "8", "--quant-step", "9.9e-38"}, 64, "--quant-step: 9.9e-38 is outside 1e-37"),
      guarded({"sweep", "--quantize", "8", "--quant-step", "1000.1"}, 64, "1000.1 is outside 1e-37 <= D <= 1000"),
      guarded({"sweep", "--crossover", "0"}, 64, "--crossover: 0 is outside 0 < P <= 0.489"),
      guarded({"sweep", "--crossover", "0.4892"}, 64, "--crossover: 0.4892 is outside 0 < P <= 0.489"),
      guarded({"sweep", "--fano-delta", "0.0624"}, 64, "--fano-delta: 0.0624 is outside 0.0625 <= D <= 100000"),
      guarded({"sweep", "--fano-delta", "100001"}, 64, "--fano-delta: 100001 is outside 0.0625 <= D <= 100000"),
      guarded({"decode", "--bias", "1", "@frame.txt"}, 64, "--bias: 1 is outside"),
      guarded({"decode", "@big.txt"}, 65, "big.txt: frame 0, value 2: -1.1e+10 is outside -1e+10 to 1e+10"),
      // ... and accepted just inside, every search decoder still decoding every frame at 20 dB.
      {{"sweep", "--ebn0", "20", "--decoders", "stack,stack-bucket,fano", "--bias", "0", "--max-frames", "10"},
       0,
       {},
       {errorless("stack"), errorless("stack-bucket"), errorless("fano")}},
      {{"sweep", "--ebn0", "20", "--decoders", "stack,stack-bucket,fano", "--bias", "0.999", "--max-frames", "10"},
       0,
       {},
       {errorless("stack"), errorless("stack-bucket"), errorless("fano")}},
      {{"sweep", "--ebn0", "20", "--decoders", "viterbi,stack,fano,ml-sequential", "--quantize", "8", "--quant-step",
        "1e-37", "--max-frames", "10"},
       0,
       {},
       {errorless("viterbi"), errorless("stack"), errorless("fano"), errorless("ml-sequential")}},
      {{"sweep", "--ebn0", "20", "--decoders", "viterbi,stack,fano,ml-sequential", "--quantize", "16", "--quant-step",
        "1000", "--max-frames", "10"},
       0,
       {},
       {errorless("viterbi"), errorless("stack"), errorless("fano"), errorless("ml-sequential")}},
      {{"sweep", "--ebn0", "20", "--decoders", "viterbi,stack,fano", "--crossover", "4.9e-324", "--max-frames", "10"},
       0,
       {},
       {errorless("viterbi"), errorless("stack"), errorless("fano")}},
      {{"sweep", "--decoders", "viterbi,fano", "--crossover", "0.489", "--node-limit", "100", "--max-frames", "10"},
       0,
       {},
       {"fano"}},
      {{"sweep", "--ebn0", "20", "--decoders", "fano", "--fano-delta", "0.0625", "--max-frames", "10"},
       0,
       {},
       {errorless("fano")}},
      {{"sweep", "--ebn0", "20", "--decoders", "fano", "--fano-delta", "1e5", "--max-frames", "10"},
       0,
       {},
       {errorless("fano")}},
      {{"decode", "--decoders", "viterbi,stack,stack3,ml-sequential", "@edge.txt"}, 0, {}, {"0 viterbi", "0 stack3"}},
      // Seeds: the sweep's are 64-bit, the classic run's 32-bit; nothing wraps or is clamped.
      guarded({"sweep", "--seed", "-1"}, 64, "--seed: \"-1\" is not a whole number from 0 to 18446744073709551615"),
      guarded({"sweep", "--seed", "18446744073709551616"}, 64, "--seed"),
      guarded({"sweep", "--seed", "1e23"}, 64, "--seed"),
      guarded({"classic", "--taps", classic_tap_file, "--seed", "4294967296"}, 64, "from 0 to 4294967295"),
      guarded({"classic", "--taps", classic_tap_file, "--seed", "9223372036854775808"}, 64, "--seed"),
      guarded({"classic", "--taps", classic_tap_file, "--seed", "-1"}, 64, "--seed"),
      {{"sweep", "--help"}, 0, {}, {"0 to 2^64 - 1", "-50 to 20 dB", "up to 2^62 / K"}},
      {{"classic", "--help"}, 0, {}, {"0 to 4294967295"}},
      {{"decode", "--help"}, 0, {}, {"-50 to 20 dB", "may count one more"}},
      // A plot prefix no gnuplot string can hold; nothing runs.
      guarded({"sweep", "--plot", "@p\nsystem(\"id > injected.txt\")\n#"}, 64, "control character 0x0a"),
      // Short messages, and no silently ignored option.
      guarded({"sweep", "--max-time", "0"}, 64, "--max-time: \"0\" is not a time above 0 and up to 1e7 seconds"),
      guarded({"sweep", "--max-time", "nan"}, 64, "--max-time: \"nan\""),
      guarded({"sweep", "--max-time", "1e300"}, 64, "--max-time: \"1e300\""),
      guarded({"sweep", "--json", ""}, 64, "--json: an empty name is no file"),
      guarded({"sweep", "--plot", ""}, 64, "--plot: an empty name is no file"),
      // Curves of other campaigns: only on a plot, only from a sweep's JSON.
      guarded({"sweep", "--compare", "@bad.txt"}, 64, "--compare: draws on the plot of --plot, which is not given"),
      guarded({"sweep", "--plot", "@c", "--compare", "@none.json"}, 66, "none.json: cannot open"),
      guarded({"sweep", "--plot", "@c", "--compare", "@bad.txt"}, 65, "not a complete JSON document"),
      guarded({"sweep", "--plot", "@c", "--compare", "@partial.json"}, 65, "--compare"),
      // All-zero generators from a tap file as from --code; a directory as input, either way.
      guarded({"sweep", "--taps", "@zero.txt"}, 65, "zero.txt: generator 1 is all zeros"),
      guarded({"decode", "--taps", "@zero.txt", "@frame.txt"}, 65, "generator 1 is all zeros"),
      guarded({"sweep", "--code", "0,133"}, 64, "generator 1 is all zeros"),
      guarded({"sweep", "--taps", "@"}, 66, "Is a directory"),
      guarded({"decode", "@"}, 66, "Is a directory"),
      // Two outputs naming one file, however spelt.
      guarded({"sweep", "--json", "@o.out", "--csv", "@o.out"}, 64, "is the same file as"),
      guarded({"sweep", "--json", "@o.out", "--csv", "@./o.out"}, 64, "is the same file as"),
      guarded({"sweep", "--json", "@p-effort.png", "--plot", "@p"}, 64, "is the same file as"),
      // A failed run leaves existing files as they were.
      {{"sweep", "--max-frames", "10", "--json", "@keep.json", "--csv", "@nodir/x.csv"},
       73,
       {"nodir/x.csv: cannot create"},
       {},
       {},
       {},
       {"keep.json"}},
      {{"sweep", "--decoders", "viterbi", "--ebn0", "3:0.1:6", "--max-frames", "10", "--json", "@keep.json", "--csv",
        "@keep.csv"},
       73,
       {"keep.json: cannot write: File too large"},
       {},
       {},
       {},
       {"keep.json", "keep.csv"},
       {},
       run_as::file_limit},
      // Signals: results so far written whole and marked, exit 128 + the signal.
      {with(long_sweep, {"--json", "@t.json", "--csv", "@t.csv"}),
       143,
       {},
       {"(interrupted)"},
       {},
       {},
       {},
       {{"t.json", "\"interrupted\": true"}, {"t.csv", ",false,"}},
       run_as::sigterm},
      {with(long_sweep, {"--json", "@h.json"}),
       129,
       {},
       {"(interrupted)"},
       {},
       {},
       {},
       {{"h.json", "\"interrupted\": true"}},
       run_as::sighup},
      {with(long_sweep, {"--plot", "@tp"}),
       143,
       {"tp-effort.png not written: no decoder in this campaign searches"},
       {"(interrupted)"},
       {},
       {"tp-effort.png"},
       {},
       {{"tp-errors.png", ""}},
       run_as::sigterm,
       true},
      // Interrupted before the first batch is done (a stack2 search of 2e7 nodes takes about a second
      // per frame): no point, and still plots the error rates, and says why there is no effort plot.
      {{"sweep", "--decoders", "stack2", "--node-limit", "2e7", "--threads", "1", "--plot", "@z", "--json", "@z.json"},
       130,
       {"z-effort.png not written: no frame was simulated"},
       {"# interrupted"},
       {},
       {"z-effort.png"},
       {},
       {{"z-errors.png", ""}, {"z.json", "\"points\": []"}},
       run_as::sigint,
       true},
      // Standard output that cannot be written.
      {{"decode", "@frame.txt"}, 74, {"standard output: cannot write"}, {}, {}, {}, {}, {}, run_as::full_stdout},
      {{"sweep", "--decoders", "viterbi", "--max-frames", "10", "--json", "@full.json"},
       74,
       {"standard output: cannot write"},
       {},
       {},
       {"full.json"},
       {},
       {},
       run_as::full_stdout},
      {{"classic", "--taps", classic_tap_file, "--seed", "7"},
       1,
       {"standard output: cannot write"},
       {},
       {},
       {},
       {},
       {},
       run_as::full_stdout},
      // Plots from whatever points exist, and names gnuplot must take literally. No effort plot
      // without a searching decoder: a file of its name is left as it was.
      {{"sweep", "--decoders", "viterbi", "--max-frames", "300", "--plot", "@q"},
       0,
       {"convsim: --plot: " + (dir / "q-effort.png") +
        " not written: no decoder in this campaign searches (the Viterbi decoders' effort is fixed)\n"},
       {},
       {},
       {},
       {"q-effort.png"},
       {{"q-errors.png", ""}},
       run_as::in_process,
       true},
      {{"sweep", "--decoders", "viterbi,stack", "--max-frames", "10", "--plot", "@it's \"x\" $y"},
       0,
       {},
       {},
       {},
       {},
       {},
       {{"it's \"x\" $y-errors.png", ""}, {"it's \"x\" $y-effort.png", ""}},
       run_as::in_process,
       true},
      // Results that must not be wrong.
      {{"decode", "--decoders", "stack1", "@x1000.txt"}, 0, {}, {stack1_zeros}},
      {{"decode", "--engine", "reference", "--decoders", "stack1", "@x1000.txt"}, 0, {}, {stack1_zeros}},
      {{"decode", "--decoders", "stack1", "@tiny.txt"}, 0, {}, {stack1_zeros}},
      {{"sweep", "--taps", "@lit.txt", "--decoders", "viterbi", "--max-frames", "10", "--json", "@lit.json", "--csv",
        "@lit.csv"},
       0,
       {},
       {"no union bound: taps other than 0 and 1 define no linear code"},
       {"free distance", "union bound BER"},
       {},
       {},
       {{"lit.json", "\"free_distance\": null"}, {"lit.csv", ",,,"}}},
      {{"sweep", "--ebn0", "20", "--decoders", "viterbi,viterbi-simd,stack1,stack2,stack3", "--node-limit", "1000",
        "--max-frames", "10"},
       0,
       {},
       {errorless("viterbi"), errorless("viterbi-simd"), errorless("stack1"), errorless("stack2"), errorless("stack3")},
       {" nan ", " inf ", "-nan", "-inf"}},
      {{"sweep", "--ebn0", "-50", "--decoders", "viterbi,viterbi-simd,stack1,stack2,stack3", "--node-limit", "1000",
        "--max-frames", "10"},
       0,
       {},
       {"-50.00  stack3"},
       {" nan ", " inf ", "-nan", "-inf"}},
      {{"sweep", "--ebn0", "0:0.001:0.003", "--decoders", "viterbi", "--max-frames", "10"},
       0,
       {},
       {" 0.000  viterbi", " 0.001  viterbi", " 0.002  viterbi", " 0.003  viterbi"}},
      // Every path a command writes is checked against the others and against what it reads.
      guarded({"sweep", "--json", "@x.json", "--checkpoint", "@x.json"}, 64, "is the same file as"),
      guarded({"sweep", "--checkpoint", "@z", "--dump-frames", "@z"}, 64, "is the same file as"),
      guarded({"sweep", "--dump-frames", "@w", "--json", "@w"}, 64, "is the same file as"),
      guarded({"sweep", "--taps", "@lit.txt", "--csv", "@lit.txt"}, 64, "which is read"),
      guarded({"sweep", "--plot", "@c", "--compare", "@partial.json", "--json", "@partial.json"}, 64, "which is read"),
      {{"replay", "@bad.txt", "--point", "0", "--frame", "1", "--received", "@bad.txt"},
       64,
       {"is the same file as"},
       {},
       {},
       {},
       {"bad.txt"}},
      // Inputs are read within a bound, whatever their size.
      guarded({"sweep", "--resume", "/dev/zero"}, 65, "/dev/zero: larger than 256 MiB"),
      guarded({"sweep", "--plot", "@c", "--compare", "/dev/zero"}, 65, "/dev/zero: larger than 256 MiB"),
      guarded({"replay", "--point", "0", "--frame", "1", "/dev/zero"}, 65, "/dev/zero: a first line longer than"),
      guarded({"sweep", "--resume", "@"}, 66, "cannot open: it is a directory"),
      // Indices that would wrap, a name that is no code, help that cannot be written.
      guarded({"replay", "--point", "0", "--frame", "-1"}, 64, "--frame: \"-1\" is not a whole number"),
      guarded({"replay", "--point", "0", "--frame", "18446744073709551616"}, 64, "--frame"),
      guarded({"replay", "--point", "-1", "--frame", "0"}, 64, "--point"),
      guarded({"sweep", "--code", "larsen-k7-r2"}, 64, "no code is named \"larsen-k7-r2\"; did you mean larsen-k7-r3?"),
      guarded({"sweep", "--code", "0x6d,0x4f"}, 64, "no code is named \"0x6d,0x4f\"; the named codes are larsen-k3,"),
      {{"sweep", "--help"}, 74, {"standard output: cannot write"}, {}, {}, {}, {}, {}, run_as::full_stdout},
      // A code given by its generators that has a name is named in the heading and the JSON.
      {{"sweep", "--code", "171,133", "--max-frames", "10", "--decoders", "viterbi", "--json", "@named.json"},
       0,
       {},
       {"# code larsen-k7: 171,133 (n = 2, K = 7)"},
       {},
       {},
       {},
       {{"named.json", "\"name\": \"larsen-k7\""}}},
      // An erased frame says so.
      {{"decode", "--decoders", "stack", "--node-limit", "5", "@frame.txt"},
       0,
       {},
       {"0 stack 10 ", " reached_limit\n"}},
  };
#if !CONVSIM_ADDRESS_SANITIZER
  // The decoder's reservation for 2^32 nodes fails: one line, no exception. (AddressSanitizer's
  // operator new ends the process instead of throwing std::bad_alloc.)
  cases.push_back(guarded({"decode", "--decoders", "stack1", "--node-limit", "4294967294", "@frame.txt"}, 71,
                          "convsim: out of memory"));
#endif
  for (const cli_case& c : cases) {
    if (c.needs_gnuplot && !have_gnuplot) continue;
    std::vector<std::string> args = c.args;
    for (std::string& a : args)
      if (a.starts_with('@')) a = dir / a.substr(1);
    SCOPED_TRACE(fmt::format("{}", fmt::join(args, " ")));
    for (const std::string& name : c.kept) write_file(dir / name, "old\n");
    const outcome r = c.how == run_as::in_process    ? run_cli(args)
                      : c.how == run_as::full_stdout ? run_to_full_stdout(args)
                                                     : run_binary(args, c.how);
    EXPECT_EQ(r.code, c.code) << r.err;
    for (const std::string& text : c.err_has) EXPECT_NE(r.err.find(text), std::string::npos) << r.err;
    if (c.code != 0 && c.how == run_as::in_process) {
      EXPECT_EQ(r.out, "");
    }
    if (c.code == 0 && c.err_has.empty()) {
      EXPECT_EQ(r.err, "");
    }
    for (const std::string& text : c.out_has) EXPECT_NE(r.out.find(text), std::string::npos) << r.out;
    for (const std::string& text : c.out_lacks) EXPECT_EQ(r.out.find(text), std::string::npos) << r.out;
    for (const std::string& name : c.absent) EXPECT_FALSE(fs::exists(dir / name)) << name;
    for (const std::string& name : c.kept) EXPECT_EQ(read_file(dir / name), "old\n") << name;
    for (const auto& [name, text] : c.written) {
      const std::string contents = read_file(dir / name);
      EXPECT_NE(contents.find(text), std::string::npos) << name;
      if (name.ends_with(".json")) {
        EXPECT_TRUE(nlohmann::json::accept(contents)) << name;
      }
      if (name.ends_with(".png")) {
        EXPECT_EQ(contents.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << name;
      }
    }
    // No temporary file is ever left, and nothing injected ran.
    for (const auto& entry : fs::directory_iterator(dir.path()))
      EXPECT_FALSE(entry.path().filename().string().starts_with(".convsim-")) << entry.path();
    EXPECT_FALSE(fs::exists(dir / "injected.txt"));
    EXPECT_FALSE(fs::exists("injected.txt"));
    for (const auto& [name, text] : c.written) fs::remove(dir / name);
  }
}

TEST(CommandLine, OutputThatCannotBeCreatedStopsBeforeAnyFrame) {
  scratch_dir dir;
  const outcome first =
      run_cli({"sweep", "--max-frames", "10", "--json", "/nonexistent/r.json", "--csv", dir / "r.csv"});
  EXPECT_EQ(first.code, 73);
  EXPECT_NE(first.err.find("/nonexistent/r.json: cannot create"), std::string::npos);
  // The CSV comes second: the JSON file created first is removed again.
  const outcome second =
      run_cli({"sweep", "--max-frames", "10", "--json", dir / "r.json", "--csv", "/nonexistent/r.csv"});
  EXPECT_EQ(second.code, 73);
  EXPECT_EQ(first.out + second.out, "");
  EXPECT_TRUE(dir.empty());
}

TEST(CommandLine, MissingGnuplotIsNamedBeforeAnyFrame) {
  scratch_dir dir;
  const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  ::setenv("PATH", dir.path().c_str(), 1);
  const outcome r = run_cli({"sweep", "--max-frames", "10", "--plot", dir / "p"});
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(r.code, 69);
  EXPECT_NE(r.err.find("gnuplot"), std::string::npos);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(dir.empty());
}

// A minimal JSON Schema check (type, required, properties, items, minItems, enum) against the
// schema kept in tests/data.
void validate(const nlohmann::json& value, const nlohmann::json& schema, const std::string& where) {
  if (schema.contains("type")) {
    const auto is = [&](const std::string& type) {
      if (type == "object") return value.is_object();
      if (type == "array") return value.is_array();
      if (type == "string") return value.is_string();
      if (type == "integer") return value.is_number_integer();
      if (type == "number") return value.is_number();
      if (type == "boolean") return value.is_boolean();
      return type == "null" && value.is_null();
    };
    const nlohmann::json& type = schema["type"];
    bool ok = false;
    if (type.is_string())
      ok = is(type.get<std::string>());
    else
      for (const auto& t : type) ok = ok || is(t.get<std::string>());
    ASSERT_TRUE(ok) << where << " is not of type " << type.dump() << ": " << value.dump().substr(0, 80);
  }
  if (schema.contains("enum")) {
    bool found = false;
    for (const auto& e : schema["enum"]) found = found || e == value;
    ASSERT_TRUE(found) << where << " = " << value.dump() << " is not one of " << schema["enum"].dump();
  }
  if (value.is_object()) {
    for (const auto& key : schema.value("required", nlohmann::json::array()))
      ASSERT_TRUE(value.contains(key.get<std::string>())) << where << " lacks " << key;
    const nlohmann::json properties = schema.value("properties", nlohmann::json::object());
    for (const auto& [key, sub] : properties.items())
      if (value.contains(key)) validate(value[key], sub, where + "." + key);
  }
  if (value.is_array()) {
    ASSERT_GE(value.size(), schema.value("minItems", 0u)) << where;
    if (schema.contains("items"))
      for (std::size_t i = 0; i < value.size(); ++i)
        validate(value[i], schema["items"], where + "[" + std::to_string(i) + "]");
  }
}

nlohmann::json sweep_schema() { return nlohmann::json::parse(read_file(CONVSIM_TEST_DATA "/sweep_schema.json")); }

// Everything but the timings and the command line, which name the thread count.
nlohmann::json without_timings(nlohmann::json document) {
  document.erase("command_line");
  for (auto& point : document["points"]) {
    point.erase("elapsed_seconds");
    for (auto& decoder : point["decoders"]) {
      decoder.erase("decoding_seconds");
      decoder.erase("throughput_mbps");
    }
  }
  return document;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Drops the table's two timing columns (Mbit/s, elapsed) from its rows, and the CSV's.
std::string table_without_timings(const std::string& table) {
  std::string kept;
  for (const std::string& line : lines_of(table)) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    if (words.size() == 12 && line.rfind("#", 0) != 0) words.erase(words.begin() + 10, words.end());
    for (const std::string& w : words) kept += w + " ";
    kept += "\n";
  }
  return kept;
}

std::string csv_without_timings(const std::string& csv) {
  std::string kept;
  for (const std::string& line : lines_of(csv)) {
    std::vector<std::string> cells;
    std::istringstream in(line);
    for (std::string cell; std::getline(in, cell, ',');) cells.push_back(cell);
    cells.erase(cells.begin() + 25, cells.begin() + 27);  // throughput_mbps, elapsed_seconds
    for (const std::string& c : cells) kept += c + ",";
    kept += "\n";
  }
  return kept;
}

// The printed table and both files are the same for 1, 2 and 3 threads, up to the timings; the
// JSON follows the schema and the CSV has a header and a row per point and decoder.
TEST(CommandLine, SweepPrintsAndWritesTheSameResultsForAnyThreadCount) {
  scratch_dir dir;
  std::vector<outcome> runs;
  std::vector<std::string> json;
  std::vector<std::string> csv;
  for (const char* threads : {"1", "2", "3"}) {
    const std::string j = dir / (std::string("r") + threads + ".json");
    const std::string c = dir / (std::string("r") + threads + ".csv");
    runs.push_back(run_cli({"sweep", "--ebn0", "3,4", "--decoders", "viterbi,stack1,viterbi-simd", "--min-frame-errors",
                            "15", "--max-frames", "6000", "--node-limit", "2000", "--seed", "99", "--threads", threads,
                            "--json", j, "--csv", c}));
    ASSERT_EQ(runs.back().code, 0) << runs.back().err;
    json.push_back(read_file(j));
    csv.push_back(read_file(c));
  }
  for (std::size_t i = 1; i < runs.size(); ++i) {
    EXPECT_EQ(table_without_timings(runs[i].out), table_without_timings(runs[0].out));
    EXPECT_EQ(without_timings(nlohmann::json::parse(json[i])), without_timings(nlohmann::json::parse(json[0])));
    EXPECT_EQ(csv_without_timings(csv[i]), csv_without_timings(csv[0]));
  }
  const nlohmann::json document = nlohmann::json::parse(json[0]);
  validate(document, sweep_schema(), "$");
  EXPECT_EQ(document["points"].size(), 2u);
  EXPECT_EQ(document["code"]["free_distance"], 10);
  const std::vector<std::string> rows = lines_of(csv[0]);
  ASSERT_EQ(rows.size(), 1u + 2u * 3u);
  // The first columns keep the places readers of earlier files count on; new ones follow them.
  EXPECT_EQ(rows[0].rfind("ebn0_db,decoder,frames,bit_errors,frame_errors,ber,ber_low,ber_high,fer,fer_low,fer_high,"
                          "erasures,undetected_errors,mean_nodes,median_nodes,p90_nodes,p99_nodes,max_nodes,"
                          "nodes_per_info_bit,tail_slope,union_bound_ber,union_bound_fer,cutoff_rate,tree_rate,"
                          "pareto_exponent,throughput_mbps,elapsed_seconds,complete,",
                          0),
            0u);
  const auto commas = [](const std::string& s) { return std::count(s.begin(), s.end(), ','); };
  for (const std::string& row : rows) EXPECT_EQ(commas(row), commas(rows[0])) << row;
  EXPECT_EQ(rows[1].rfind("3,viterbi,", 0), 0u);
  EXPECT_EQ(rows[6].rfind("4,viterbi-simd,", 0), 0u);
}

TEST(CommandLine, PlotsAreWrittenAsPng) {
  if (!std::getenv("PATH") || std::system("command -v gnuplot > /dev/null 2>&1") != 0) GTEST_SKIP() << "no gnuplot";
  scratch_dir dir;
  const outcome r = run_cli({"sweep", "--ebn0", "3,4", "--decoders", "viterbi,stack1", "--min-frame-errors", "5",
                             "--max-frames", "3000", "--plot", dir / "p"});
  ASSERT_EQ(r.code, 0) << r.err;
  for (const char* name : {"p-errors.png", "p-effort.png"}) {
    const std::string png = read_file(dir / name);
    ASSERT_GT(png.size(), 1000u) << name;
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << name;
  }
}

// --plot-format sets the files' suffix and what gnuplot writes into them; no file of another
// format appears.
TEST(CommandLine, PlotFormatsSetTheSuffixAndTheKindOfFile) {
  if (!std::getenv("PATH") || std::system("command -v gnuplot > /dev/null 2>&1") != 0) GTEST_SKIP() << "no gnuplot";
  const struct {
    std::string format;
    std::string magic;
  } cases[] = {{"png", std::string("\x89PNG\r\n\x1a\n", 8)}, {"svg", "<?xml"}, {"pdf", "%PDF-"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    scratch_dir dir;
    const outcome r = run_cli({"sweep", "--ebn0", "3", "--decoders", "viterbi,stack", "--max-frames", "300", "--plot",
                               dir / "p", "--plot-format", c.format});
    ASSERT_EQ(r.code, 0) << r.err;
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"p-errors." + c.format, "p-effort." + c.format}));
    for (const std::string& name : names) EXPECT_EQ(read_file(dir / name).substr(0, c.magic.size()), c.magic) << name;
  }
  const outcome bad = run_cli({"sweep", "--plot", "p", "--plot-format", "jpeg"});
  EXPECT_EQ(bad.code, 64);
  EXPECT_NE(bad.err.find("--plot-format"), std::string::npos) << bad.err;
}

// Another campaign's curves go on the error-rate plot; what its file names (the code, the decoders)
// reaches gnuplot as text only, whatever it holds.
TEST(CommandLine, ComparedCampaignsAreDrawnAsTextOnly) {
  if (!std::getenv("PATH") || std::system("command -v gnuplot > /dev/null 2>&1") != 0) GTEST_SKIP() << "no gnuplot";
  scratch_dir dir;
  const outcome first =
      run_cli({"sweep", "--ebn0", "3,4", "--decoders", "viterbi", "--max-frames", "2000", "--json", dir / "k7.json"});
  ASSERT_EQ(first.code, 0) << first.err;
  nlohmann::json document = nlohmann::json::parse(read_file(dir / "k7.json"));
  const std::string injected = dir / "injected";
  document["code"]["description"] = "x'\"\nsystem(\"touch " + injected + "\")\n#";
  document["decoders"][0] = "v\\\"\n";
  write_file(dir / "hostile.json", document.dump());
  // Backquotes, which gnuplot expands in double-quoted strings, in a decoder name, a code
  // description and the plot's file names.
  document["code"]["description"] = "`touch " + injected + "-code`";
  document["decoders"][0] = "`touch " + injected + "-decoder`";
  write_file(dir / "backquoted.json", document.dump());
  const outcome r =
      run_cli({"sweep", "--code", "larsen-k9", "--ebn0", "3,4", "--decoders", "stack", "--max-frames", "2000", "--plot",
               dir / "c`touch convsim-injected-file`", "--compare", dir / "k7.json", "--compare",
               dir / "hostile.json", "--compare", dir / "backquoted.json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(read_file(dir / "c`touch convsim-injected-file`-errors.png").substr(0, 8),
            std::string("\x89PNG\r\n\x1a\n", 8));
  for (const char* suffix : {"", "-code", "-decoder"}) EXPECT_FALSE(fs::exists(injected + suffix)) << suffix;
  EXPECT_FALSE(fs::exists("convsim-injected-file"));
}

// A sweep of the binary running in the background from the moment its table's heading is out.
class background_sweep {
 public:
  explicit background_sweep(std::vector<std::string> args) {
    args.insert(args.begin(), CONVSIM_BINARY);
    const spawned_process process = spawn_piped(args);
    child_ = process.child;
    out_ = process.out;
    err_ = process.err;
    char c = 0;
    while (child_ != 0 && ::read(out_, &c, 1) == 1 && c != '\n') {
    }
  }
  background_sweep(const background_sweep&) = delete;
  background_sweep& operator=(const background_sweep&) = delete;
  // The reader of standard output goes away, as `head` does once it has its lines.
  void close_output() {
    ::close(out_);
    out_ = -1;
  }
  ~background_sweep() {
    if (child_ != 0) finish(SIGKILL);
  }

  // Sends `signal` and waits: the exit code and standard error.
  outcome finish(int signal) {
    if (child_ != 0) ::kill(child_, signal);
    return wait();
  }

  // Waits for the child to end by itself.
  outcome wait() {
    outcome result{-1, "", ""};
    if (child_ == 0) return result;
    char c = 0;
    while (::read(out_, &c, 1) == 1) result.out += c;
    while (::read(err_, &c, 1) == 1) result.err += c;
    ::close(out_);
    ::close(err_);
    int status = 0;
    if (::waitpid(child_, &status, 0) == child_ && WIFEXITED(status)) result.code = WEXITSTATUS(status);
    child_ = 0;
    return result;
  }

 private:
  pid_t child_ = 0;
  int out_ = -1;
  int err_ = -1;
};

// A sweep that runs until stopped: errorless Viterbi frames at 6 dB.
std::vector<std::string> endless_sweep(std::vector<std::string> more) {
  std::vector<std::string> args{"sweep",   "--ebn0",       "6",   "--decoders", "viterbi", "--max-frames",
                                "1e9",     "--min-frame-errors", "1e9", "--threads", "1"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// One campaign at a time in a checkpoint: a second sweep naming it is refused while the first
// holds it, and the lock goes with the first.
TEST(CommandLine, SecondSweepOnACheckpointInUseIsRefused) {
  scratch_dir dir;
  const std::string checkpoint = dir / "c.json";
  background_sweep first(endless_sweep({"--checkpoint", checkpoint}));
  const std::string saved = read_file(checkpoint);
  const outcome second = run_cli(endless_sweep({"--checkpoint", checkpoint, "--json", dir / "second.json"}));
  EXPECT_EQ(second.code, 73);
  EXPECT_NE(second.err.find("another campaign is writing this checkpoint"), std::string::npos) << second.err;
  EXPECT_FALSE(fs::exists(dir / "second.json"));
  EXPECT_EQ(first.finish(SIGINT).code, 130);
  EXPECT_FALSE(fs::exists(checkpoint + ".lock"));
  const outcome third = run_cli({"sweep", "--resume", checkpoint, "--max-time", "0.1", "--json", dir / "t.json"});
  EXPECT_EQ(third.code, 0) << third.err;
}

// A sweep whose standard output's reader goes away (`convsim sweep ... | head -1`) stops as on a
// signal: its files hold the points so far, and no staged file or checkpoint lock is left behind.
TEST(CommandLine, SweepWhoseReaderGoesAwayWritesItsFiles) {
  scratch_dir dir;
  background_sweep sweep({"sweep", "--ebn0", "6:1:20", "--decoders", "viterbi", "--max-time", "0.2", "--max-frames",
                          "1e9", "--min-frame-errors", "1e9", "--threads", "1", "--checkpoint", dir / "c.json",
                          "--json", dir / "r.json", "--csv", dir / "r.csv"});
  sweep.close_output();
  const outcome r = sweep.wait();
  EXPECT_EQ(r.code, 128 + SIGPIPE) << r.err;
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"c.json", "r.csv", "r.json"}));
  const nlohmann::json document = nlohmann::json::parse(read_file(dir / "r.json"));
  EXPECT_TRUE(document["interrupted"].get<bool>());
  EXPECT_GE(document["points"].size(), 1u);
  EXPECT_LT(document["points"].size(), 15u);
  EXPECT_NE(read_file(dir / "r.csv").find("6,viterbi,"), std::string::npos);
}

// A checkpoint that can no longer be saved (its folder gone) fails the run with 73, but only after
// the results have reached the outputs on a healthy disk.
TEST(CommandLine, CheckpointThatCannotBeSavedKeepsTheOtherOutputs) {
  scratch_dir dir;
  fs::create_directory(dir / "sub");
  background_sweep sweep(endless_sweep(
      {"--checkpoint", dir / "sub/c.json", "--checkpoint-every", "0.05", "--json", dir / "r.json", "--csv", dir / "r.csv"}));
  fs::remove_all(dir / "sub");
  ::usleep(300000);
  const outcome r = sweep.finish(SIGINT);
  EXPECT_EQ(r.code, 73);
  EXPECT_NE(r.err.find("--checkpoint: "), std::string::npos) << r.err;
  const nlohmann::json document = nlohmann::json::parse(read_file(dir / "r.json"));
  EXPECT_TRUE(document["interrupted"].get<bool>());
  EXPECT_NE(read_file(dir / "r.csv").find("6,viterbi,"), std::string::npos);
}

// An existing checkpoint is never overwritten silently: the same settings continue it (and end as
// one run asked for the larger figures from the start), other settings are refused naming them,
// --replace-checkpoint starts over, and a frame log of another campaign is not kept on a resume.
TEST(CommandLine, ExistingCheckpointIsContinuedNeverReplaced) {
  scratch_dir dir;
  const std::string checkpoint = dir / "c.json";
  const auto sweep = [&](std::vector<std::string> more) {
    std::vector<std::string> args{"sweep", "--ebn0", "3", "--decoders", "viterbi,stack", "--info-bits", "60",
                                  "--min-frame-errors", "1e6"};
    args.insert(args.end(), more.begin(), more.end());
    return run_cli(args);
  };
  ASSERT_EQ(sweep({"--max-frames", "600", "--checkpoint", checkpoint}).code, 0);
  // A frame killed mid-save left its temporary beside the checkpoint.
  write_file(dir / ".convsim-c.json-Zz9Zz9", "half");
  const outcome continued = sweep({"--max-frames", "1500", "--checkpoint", checkpoint, "--json", dir / "c1.json"});
  ASSERT_EQ(continued.code, 0) << continued.err;
  EXPECT_NE(continued.err.find("continuing the campaign saved there (512 frames so far"), std::string::npos)
      << continued.err;
  EXPECT_FALSE(fs::exists(dir / ".convsim-c.json-Zz9Zz9"));
  ASSERT_EQ(sweep({"--max-frames", "1500", "--json", dir / "once.json"}).code, 0);
  EXPECT_EQ(without_timings(nlohmann::json::parse(read_file(dir / "c1.json"))),
            without_timings(nlohmann::json::parse(read_file(dir / "once.json"))));

  const std::string saved = read_file(checkpoint);
  const outcome other = sweep({"--max-frames", "1500", "--seed", "9", "--checkpoint", checkpoint});
  EXPECT_EQ(other.code, 64);
  EXPECT_NE(other.err.find("holds a campaign whose --seed differs"), std::string::npos) << other.err;
  EXPECT_EQ(read_file(checkpoint), saved);
  // --resume into another file that holds a campaign: refused too.
  ASSERT_EQ(sweep({"--max-frames", "300", "--checkpoint", dir / "d.json"}).code, 0);
  const std::string other_saved = read_file(dir / "d.json");
  const outcome into = run_cli({"sweep", "--resume", checkpoint, "--checkpoint", dir / "d.json"});
  EXPECT_EQ(into.code, 64);
  EXPECT_NE(into.err.find("holds a campaign already"), std::string::npos) << into.err;
  EXPECT_EQ(read_file(dir / "d.json"), other_saved);
  // Damaged: refused with the way out named, and kept.
  write_file(dir / "bad.json", "{\"format\": \"convsim checkpoint\"");
  const outcome damaged = sweep({"--checkpoint", dir / "bad.json"});
  EXPECT_EQ(damaged.code, 65);
  EXPECT_NE(damaged.err.find("--replace-checkpoint starts the campaign over"), std::string::npos) << damaged.err;
  EXPECT_EQ(read_file(dir / "bad.json"), "{\"format\": \"convsim checkpoint\"");

  // A frame log of another campaign under --dump-frames on a resume is refused, and kept.
  ASSERT_EQ(sweep({"--max-frames", "300", "--seed", "9", "--dump-frames", dir / "log.txt"}).code, 0);
  const std::string log = read_file(dir / "log.txt");
  const outcome mixed = run_cli({"sweep", "--resume", checkpoint, "--dump-frames", dir / "log.txt"});
  EXPECT_EQ(mixed.code, 64);
  EXPECT_NE(mixed.err.find("holds the frames of a campaign whose --seed differs"), std::string::npos) << mixed.err;
  EXPECT_EQ(read_file(dir / "log.txt"), log);

  const outcome restarted = sweep({"--max-frames", "300", "--seed", "9", "--checkpoint", checkpoint,
                                   "--replace-checkpoint"});
  ASSERT_EQ(restarted.code, 0) << restarted.err;
  EXPECT_EQ(nlohmann::json::parse(read_file(checkpoint))["settings"]["seed"], 9);
}

// Outputs named by a device node, a link to it or a link to a file (all made in a scratch folder:
// never the machine's own /dev) are written through or replaced behind the link, never turned into
// regular files; a link to standard output receives the CSV.
TEST(CommandLine, OutputsOnDevicesAndLinksAreWrittenThrough) {
  scratch_dir dir;
  const std::string device = dir / "null";
  if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) GTEST_SKIP() << "mknod needs root";
  fs::create_symlink(device, dir / "to-device");
  write_file(dir / "old.json", "old\n");
  fs::create_symlink(dir / "old.json", dir / "to-file");
  const outcome r = run_cli({"sweep", "--decoders", "viterbi", "--max-frames", "10", "--json", device, "--csv",
                             dir / "to-file"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fs::is_character_file(fs::symlink_status(device)));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "to-file")));
  EXPECT_NE(read_file(dir / "old.json").find("ebn0_db,decoder"), std::string::npos);
  const outcome through = run_cli({"sweep", "--decoders", "viterbi", "--max-frames", "10", "--json", dir / "to-device"});
  ASSERT_EQ(through.code, 0) << through.err;
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "to-device")));
  EXPECT_TRUE(fs::is_character_file(fs::symlink_status(device)));

  fs::create_symlink("/dev/stdout", dir / "to-stdout");
  const outcome piped = run_binary({"sweep", "--decoders", "viterbi", "--max-frames", "10", "--csv", dir / "to-stdout"},
                                   run_as::in_process);
  EXPECT_EQ(piped.code, 0) << piped.err;
  EXPECT_NE(piped.out.find("ebn0_db,decoder,frames"), std::string::npos) << piped.out;
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "to-stdout")));
}

// --max-time holds even when not one batch can finish in time (stack2 at 0 dB runs nearly every
// frame to a bound of ten million nodes): the point is reported with no frames, said so in the
// table, and marked timed_out in a JSON document that still follows the schema.
TEST(CommandLine, MaxTimeEndsAPointBeforeAnyBatchAndSaysSo) {
  scratch_dir dir;
  const std::string json = dir / "t.json";
  const outcome r = run_cli({"sweep", "--ebn0", "0", "--decoders", "stack2", "--node-limit", "1e7", "--threads", "1",
                             "--max-time", "0.2", "--json", json});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("(--max-time ran out before a whole batch)"), std::string::npos) << r.out;
  const nlohmann::json document = nlohmann::json::parse(read_file(json));
  validate(document, sweep_schema(), "$");
  ASSERT_EQ(document["points"].size(), 1u);
  EXPECT_TRUE(document["points"][0]["timed_out"].get<bool>());
  EXPECT_TRUE(document["points"][0]["complete"].get<bool>());
  EXPECT_EQ(document["points"][0]["decoders"][0]["frames"], 0);
}

// A point --max-time ends after some batches, short of its stop rule, is marked as such in every
// view: its table rows carry `*` and a footnote follows, the CSV says complete=false and
// timed_out=true, the JSON timed_out, and the plot draws it (gnuplot permitting).
TEST(CommandLine, MaxTimeEndingAPointAfterSomeBatchesIsMarkedInEveryView) {
  scratch_dir dir;
  std::vector<std::string> args{"sweep",
                                "--ebn0",
                                "6",
                                "--decoders",
                                "viterbi",
                                "--min-frame-errors",
                                "1e6",
                                "--max-frames",
                                "1e9",
                                "--threads",
                                "1",
                                "--max-time",
                                "0.3",
                                "--json",
                                dir / "t.json",
                                "--csv",
                                dir / "t.csv"};
  const bool plots = std::getenv("PATH") && std::system("command -v gnuplot > /dev/null 2>&1") == 0;
  if (plots) args.insert(args.end(), {"--plot", dir / "t"});
  const outcome r = run_cli(args);
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<std::string> table = lines_of(r.out);
  const nlohmann::json document = nlohmann::json::parse(read_file(dir / "t.json"));
  validate(document, sweep_schema(), "$");
  EXPECT_TRUE(document["points"][0]["timed_out"].get<bool>());
  const nlohmann::json& decoder = document["points"][0]["decoders"][0];
  EXPECT_GT(decoder["frames"].get<std::uint64_t>(), 0u);

  const std::vector<std::string> printed = lines_of(r.out);
  const auto row = std::find_if(printed.begin(), printed.end(),
                                [](const std::string& l) { return l.rfind("  6.00  viterbi", 0) == 0; });
  ASSERT_NE(row, printed.end()) << r.out;
  EXPECT_TRUE(row->ends_with("s  *")) << *row;
  EXPECT_NE(r.out.find(fmt::format("* --max-time ended this point at {} frame errors", decoder["frame_errors"].dump())),
            std::string::npos)
      << r.out;

  const std::vector<std::string> rows = lines_of(read_file(dir / "t.csv"));
  ASSERT_EQ(rows.size(), 2u);
  const auto cells = [](const std::string& line) {
    std::vector<std::string> c;
    std::istringstream in(line);
    for (std::string cell; std::getline(in, cell, ',');) c.push_back(cell);
    if (line.ends_with(',')) c.emplace_back();  // an empty last column
    return c;
  };
  const std::vector<std::string> header = cells(rows[0]);
  const std::vector<std::string> values = cells(rows[1]);
  ASSERT_EQ(header.size(), values.size());
  const auto column = [&](const std::string& name) {
    return values.at(static_cast<std::size_t>(std::find(header.begin(), header.end(), name) - header.begin()));
  };
  EXPECT_EQ(column("complete"), "false");
  EXPECT_EQ(column("timed_out"), "true");
  if (plots) {
    EXPECT_EQ(read_file(dir / "t-errors.png").substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  }
}

// Ctrl-C: the running binary stops at its next batch, writes what it simulated marked as
// interrupted, and exits with 130.
TEST(CommandLine, InterruptStopsTheSweepAndKeepsItsResults) {
  scratch_dir dir;
  const std::string json = dir / "i.json";
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
  const std::vector<std::string> args{
      CONVSIM_BINARY,       "sweep", "--ebn0",    "6", "--decoders", "viterbi", "--max-frames", "1e9",
      "--min-frame-errors", "1e9",   "--threads", "2", "--json",     json};
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, CONVSIM_BINARY, &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_ends[1]);
  // The heading is printed once the handler is in place; let a few batches run, then interrupt.
  std::string seen;
  char c = 0;
  while (seen.find('\n') == std::string::npos && ::read(pipe_ends[0], &c, 1) == 1) seen += c;
  ::usleep(300000);
  ::kill(child, SIGINT);
  std::string rest;
  while (::read(pipe_ends[0], &c, 1) == 1) rest += c;
  ::close(pipe_ends[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 130);
  EXPECT_NE(rest.find("(interrupted)"), std::string::npos) << rest;
  const nlohmann::json document = nlohmann::json::parse(read_file(json));
  validate(document, sweep_schema(), "$");
  EXPECT_TRUE(document["interrupted"].get<bool>());
  ASSERT_EQ(document["points"].size(), 1u);
  EXPECT_FALSE(document["points"][0]["complete"].get<bool>());
  EXPECT_GT(document["points"][0]["decoders"][0]["frames"].get<std::uint64_t>(), 0u);
}

// Starts the binary with `args`, its standard output on a pipe; returns its pid and the pipe's end.
std::pair<pid_t, int> spawn_convsim(const std::vector<std::string>& args) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
  std::vector<std::string> all{CONVSIM_BINARY};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t child = -1;
  posix_spawn(&child, CONVSIM_BINARY, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_ends[1]);
  return {child, pipe_ends[0]};
}

// A sweep killed at a random moment (Ctrl-C, SIGTERM or kill -9) and resumed from its checkpoint,
// on another thread count, ends with the results of the uninterrupted run. The moments come from a
// fixed seed; the kill may land before the first batch, mid-point, between points or after the end.
TEST(CommandLine, SweepStoppedAnyWayAndResumedEndsAsIfNeverStopped) {
  scratch_dir dir;
  const std::vector<std::string> campaign{
      "sweep", "--ebn0",       "2,3,4", "--decoders",   "viterbi,stack1", "--info-bits", "60", "--min-frame-errors",
      "20",    "--max-frames", "20000", "--node-limit", "2000",           "--seed",      "3"};
  std::vector<std::string> whole = campaign;
  whole.insert(whole.end(), {"--threads", "2", "--json", dir / "whole.json"});
  ASSERT_EQ(run_cli(whole).code, 0);
  const nlohmann::json expected = without_timings(nlohmann::json::parse(read_file(dir / "whole.json")));
  std::mt19937 moments(2026);
  for (const int signal : {SIGINT, SIGTERM, SIGKILL}) {
    const std::string checkpoint = dir / "c.json";
    std::filesystem::remove(checkpoint);
    std::vector<std::string> args = campaign;
    args.insert(args.end(), {"--threads", "2", "--checkpoint", checkpoint, "--checkpoint-every", "0.05"});
    const auto [child, out] = spawn_convsim(args);
    ASSERT_GT(child, 0);
    // The heading comes after the first checkpoint is written.
    char c = 0;
    while (::read(out, &c, 1) == 1 && c != '\n') continue;
    ::usleep(std::uniform_int_distribution<unsigned>(0, 400000)(moments));
    ::kill(child, signal);
    while (::read(out, &c, 1) == 1) continue;
    ::close(out);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const outcome resumed = run_cli({"sweep", "--resume", checkpoint, "--threads", "1", "--json", dir / "r.json"});
    ASSERT_EQ(resumed.code, 0) << resumed.err;
    EXPECT_EQ(without_timings(nlohmann::json::parse(read_file(dir / "r.json"))), expected) << "signal " << signal;
  }
}

// A resume that would change the results is refused naming the option, and leaves the checkpoint
// and every output path as they were, for every setting that changes results; one that asks for
// more points extends the campaign. The base campaign is one the reference tier can run too (the
// classic frame at 5 dB); the quantiser's step and the crossover are changed from campaigns that
// have them.
TEST(CommandLine, ResumeRefusesChangesAndExtendsWithMore) {
  scratch_dir dir;
  const std::vector<std::string> small{"sweep",
                                       "--ebn0",
                                       "5",
                                       "--decoders",
                                       "viterbi,stack1",
                                       "--min-frame-errors",
                                       "10",
                                       "--max-frames",
                                       "2000",
                                       "--seed",
                                       "4"};
  struct row {
    std::vector<std::string> base;  // added to `small` for the saved campaign
    std::vector<std::string> args;
    std::string named;
  };
  const std::vector<std::string> quantized{"--quantize", "8", "--quant-step", "0.5"};
  const std::vector<std::string> bsc{"--crossover", "0.05"};
  const row rows[] = {
      {{}, {"--code", "7,5"}, "--code"},
      {{}, {"--info-bits", "61"}, "--info-bits"},
      {{}, {"--decoders", "viterbi"}, "--decoders"},
      {{}, {"--engine", "reference"}, "--engine"},
      {{}, {"--node-limit", "5000"}, "--node-limit"},
      {{}, {"--channel", "classic"}, "--channel"},
      {{}, {"--seed", "5"}, "--seed"},
      {{}, {"--quantize", "8"}, "--quantize"},
      {quantized, {"--quant-step", "0.6"}, "--quant-step"},
      {bsc, {"--crossover", "0.06"}, "--crossover"},
      {{}, {"--bias", "0.4"}, "--bias"},
      {{}, {"--fano-delta", "2"}, "--fano-delta"},
      {{}, {"--min-frame-errors", "9"}, "--min-frame-errors"},
      {{}, {"--max-frames", "1000"}, "--max-frames"},
      {{}, {"--ebn0", "4"}, "--ebn0"},
  };
  std::map<std::vector<std::string>, std::string> saved_by_base;
  for (const row& r : rows) {
    const std::string checkpoint = dir / fmt::format("c{}.json", saved_by_base.size());
    if (!saved_by_base.contains(r.base)) {
      std::vector<std::string> first = small;
      first.insert(first.end(), r.base.begin(), r.base.end());
      first.insert(first.end(), {"--checkpoint", checkpoint});
      ASSERT_EQ(run_cli(first).code, 0) << r.named;
      saved_by_base[r.base] = checkpoint;
    }
    const std::string& saved_path = saved_by_base[r.base];
    const std::string saved = read_file(saved_path);
    std::vector<std::string> args{"sweep", "--resume", saved_path, "--json", dir / "r.json"};
    args.insert(args.end(), r.args.begin(), r.args.end());
    const outcome refused = run_cli(args);
    EXPECT_EQ(refused.code, 64) << r.named;
    EXPECT_NE(refused.err.find(r.named + " differs"), std::string::npos) << refused.err;
    EXPECT_EQ(read_file(saved_path), saved);
    EXPECT_FALSE(fs::exists(dir / "r.json"));
  }
  const std::string checkpoint = saved_by_base[{}];
  std::vector<std::string> both = small;
  both[2] = "5,6";
  both.insert(both.end(), {"--json", dir / "both.json"});
  ASSERT_EQ(run_cli(both).code, 0);
  const outcome extended = run_cli({"sweep", "--resume", checkpoint, "--ebn0", "5,6", "--json", dir / "r.json"});
  ASSERT_EQ(extended.code, 0) << extended.err;
  EXPECT_EQ(without_timings(nlohmann::json::parse(read_file(dir / "r.json"))),
            without_timings(nlohmann::json::parse(read_file(dir / "both.json"))));
}

// Every frame the log names is regenerated from its address with the verdicts logged; its sent
// bits are the channel's own for that address, and its received values, decoded by `decode`, give
// the bits the replay printed.
TEST(CommandLine, ReplayRegeneratesLoggedFrames) {
  scratch_dir dir;
  const std::string log = dir / "frames.jsonl";
  ASSERT_EQ(run_cli({"sweep", "--ebn0", "2,3", "--decoders", "viterbi,stack1", "--info-bits", "60", "--node-limit",
                     "300", "--min-frame-errors", "5", "--max-frames", "600", "--seed", "8", "--dump-frames", log})
                .code,
            0);
  const std::vector<std::string> lines = lines_of(read_file(log));
  ASSERT_GT(lines.size(), 4u);
  const convolutional_code code = convolutional_code::from_octal("171,133");
  bool erased = false;
  for (std::size_t i = 1; i < lines.size(); i += (lines.size() - 1) / 4 + 1) {
    const nlohmann::json line = nlohmann::json::parse(lines[i]);
    const auto point = line["point"].get<std::uint32_t>();
    const auto frame = line["frame"].get<std::uint64_t>();
    const std::string received = dir / "received.txt";
    const outcome replay = run_cli(
        {"replay", log, "--point", std::to_string(point), "--frame", std::to_string(frame), "--received", received});
    ASSERT_EQ(replay.code, 0) << replay.err;
    std::vector<std::uint8_t> info(60);
    std::vector<float> values(2 * 66);
    transmit_frame(code, {8, point, frame}, 0.0f, info, values);
    std::string sent;
    for (const std::uint8_t b : info) sent += static_cast<char>('0' + b);
    const std::vector<std::string> printed = lines_of(replay.out);
    ASSERT_EQ(printed.size(), 5u) << replay.out;
    EXPECT_EQ(printed[2], "sent " + sent);
    const outcome decoded = run_cli({"decode", "--decoders", "viterbi,stack1", "--info-bits", "60", "--node-limit",
                                     "300", "--ebn0", point == 0 ? "2" : "3", received});
    ASSERT_EQ(decoded.code, 0) << decoded.err;
    const std::vector<std::string> decoded_lines = lines_of(decoded.out);
    ASSERT_EQ(decoded_lines.size(), 2u);
    for (std::size_t d = 0; d < 2; ++d) {
      const nlohmann::json& verdict = line["decoders"][d];
      std::istringstream words(printed[3 + d]);
      std::string name, bits, nodes_word, errors_word, limit;
      std::int64_t nodes = 0;
      std::uint64_t errors = 0;
      words >> name >> bits >> nodes_word >> nodes >> errors_word >> errors >> limit;
      EXPECT_EQ(name, verdict["decoder"].get<std::string>());
      EXPECT_EQ(nodes, verdict["nodes"].get<std::int64_t>());
      EXPECT_EQ(errors, verdict["bit_errors"].get<std::uint64_t>());
      EXPECT_EQ(limit == "reached_limit", verdict["reached_limit"].get<bool>());
      std::uint64_t differing = 0;
      for (std::size_t b = 0; b < sent.size(); ++b) differing += bits[b] != sent[b] ? 1 : 0;
      EXPECT_EQ(differing, errors);
      EXPECT_EQ(decoded_lines[d], fmt::format("0 {} {} {}{}", name, nodes, bits, limit.empty() ? "" : " " + limit));
      erased = erased || verdict["reached_limit"].get<bool>();
    }
  }
  EXPECT_TRUE(erased) << "no erased frame among those replayed: the test would not cover erasures";
}

// Spread over 1, 2 and 3 ranks by mpirun, a sweep prints and writes what the threaded run does, up
// to the timings; the points stop at different batches, the last one on a batch cut short by the
// frame cap. Skipped in a build without MPI.
TEST(CommandLine, SweepOverMpiRanksEqualsTheThreadedRun) {
  const std::string mpiexec = CONVSIM_MPIEXEC;
  if (mpiexec.empty()) GTEST_SKIP() << "built without MPI";
  scratch_dir dir;
  const std::string args =
      " sweep --ebn0 2,3,5 --decoders viterbi,stack1 --info-bits 60 --min-frame-errors 20 "
      "--max-frames 9000 --node-limit 2000 --seed 11 --threads 1";
  const auto run = [&](const std::string& launcher, const std::string& name) {
    const std::string command = launcher + " " + CONVSIM_BINARY + args + " --json " + (dir / name) + ".json --csv " +
                                (dir / name) + ".csv > " + (dir / name) + ".txt";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
  };
  run("", "threads");
  const std::string threads_json = read_file(dir / "threads.json");
  const nlohmann::json expected = without_timings(nlohmann::json::parse(threads_json));
  ASSERT_EQ(expected["points"].size(), 3u);
  EXPECT_NE(expected["points"][0]["decoders"][0]["frames"], expected["points"][1]["decoders"][0]["frames"]);
  EXPECT_EQ(expected["points"][2]["decoders"][0]["frames"], 9000);
  for (const char* ranks : {"1", "2", "3"}) {
    SCOPED_TRACE(std::string("ranks ") + ranks);
    const std::string name = std::string("ranks") + ranks;
    run(mpiexec + " --allow-run-as-root --oversubscribe -np " + ranks, name);
    EXPECT_EQ(without_timings(nlohmann::json::parse(read_file(dir / name + ".json"))), expected);
    EXPECT_EQ(csv_without_timings(read_file(dir / name + ".csv")), csv_without_timings(read_file(dir / "threads.csv")));
    EXPECT_EQ(table_without_timings(read_file(dir / name + ".txt")),
              table_without_timings(read_file(dir / "threads.txt")));
  }
}

// A code read from a tap file with taps other than 0 and 1 has no octal form: its settings travel
// with the taps themselves, so MPI ranks decode it as the threads do, and a resume or a replay needs
// no --taps again.
TEST(CommandLine, LiteralTapCampaignTravelsToRanksResumesAndReplays) {
  scratch_dir dir;
  write_file(dir / "odd.txt", "1 1 1 1 0 0 2\n1 0 1 1 0 1 1\n");
  const auto sweep = [&](const std::string& launcher, const std::string& more) {
    const std::string command = launcher + " " + CONVSIM_BINARY + " sweep --taps " + (dir / "odd.txt") +
                                " --ebn0 4 --decoders stack,viterbi --min-frame-errors 1e6 --threads 1 " + more +
                                " > /dev/null";
    return std::system(command.c_str());
  };
  ASSERT_EQ(sweep("", "--max-frames 512 --json " + (dir / "t.json") + " --checkpoint " + (dir / "c.json") +
                          " --dump-frames " + (dir / "f.log")),
            0);
  const nlohmann::json threads = without_timings(nlohmann::json::parse(read_file(dir / "t.json")));
  ASSERT_EQ(threads["points"][0]["decoders"][0]["frames"], 512);
  if (const std::string mpiexec = CONVSIM_MPIEXEC; !mpiexec.empty()) {
    ASSERT_EQ(sweep(mpiexec + " --allow-run-as-root --oversubscribe -np 2", "--max-frames 512 --json " + (dir / "m.json")),
              0);
    EXPECT_EQ(without_timings(nlohmann::json::parse(read_file(dir / "m.json"))), threads);
  }
  const outcome resumed = run_cli({"sweep", "--resume", dir / "c.json", "--max-frames", "1024", "--json", dir / "r.json"});
  ASSERT_EQ(resumed.code, 0) << resumed.err;
  ASSERT_EQ(sweep("", "--max-frames 1024 --json " + (dir / "once.json")), 0);
  EXPECT_EQ(without_timings(nlohmann::json::parse(read_file(dir / "r.json"))),
            without_timings(nlohmann::json::parse(read_file(dir / "once.json"))));
  const outcome replayed = run_cli({"replay", dir / "f.log", "--point", "0", "--frame", "3"});
  ASSERT_EQ(replayed.code, 0) << replayed.err;
  EXPECT_NE(replayed.out.find("code taps 1 1 1 1 0 0 2; 1 0 1 1 0 1 1"), std::string::npos) << replayed.out;
}

// Frames of a K = 7 code with k = 20 sent without noise (every value exactly +1 or -1), as text
// and as little-endian floats.
struct sent_frames {
  std::vector<std::string> bits;
  std::string text;
  std::string f32;
};

sent_frames noiseless_frames(int count) {
  const convolutional_code code = convolutional_code::from_octal("171,133");
  sent_frames sent;
  for (int f = 0; f < count; ++f) {
    std::vector<std::uint8_t> info(20);
    std::vector<float> received(2 * 26);
    transmit_frame(code, {7, 0, static_cast<std::uint64_t>(f)}, 0.0f, info, received);
    std::string bits;
    for (const std::uint8_t b : info) bits += static_cast<char>('0' + b);
    sent.bits.push_back(bits);
    for (const float v : received) {
      sent.text += v > 0 ? "1.0 " : "-1 ";
      char bytes[4];
      std::memcpy(bytes, &v, 4);
      sent.f32.append(bytes, 4);
    }
    sent.text += "\n";
  }
  return sent;
}

// One line per frame and decoder: frame number, decoder, node count, the k decoded bits. The
// Viterbi count for k = 20 and K = 7 is 2 + 2 (2 + 4 + 8 + 16 + 32) + 14 * 128 + 126 = 2044, and a
// noiseless frame costs the stack decoder 2 k + 6 = 46 nodes.
TEST(CommandLine, DecodePrintsALinePerFrameAndDecoder) {
  scratch_dir dir;
  const sent_frames sent = noiseless_frames(3);
  write_file(dir / "frames.txt", sent.text);
  write_file(dir / "frames.f32", sent.f32);
  std::string expected;
  for (int f = 0; f < 3; ++f) {
    expected += std::to_string(f) + " viterbi 2044 " + sent.bits[f] + "\n";
    expected += std::to_string(f) + " stack3 46 " + sent.bits[f] + "\n";
  }
  const std::vector<std::string> common{"decode", "--info-bits", "20", "--decoders", "viterbi,stack3"};
  const auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> args = common;
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  const outcome text = run_cli(with({dir / "frames.txt"}));
  EXPECT_EQ(text.code, 0) << text.err;
  EXPECT_EQ(text.out, expected);
  EXPECT_EQ(run_cli(with({"--format", "f32", dir / "frames.f32"})).out, expected);
  EXPECT_EQ(run_cli(with({"-"}), sent.text).out, expected);

  const outcome json = run_cli(with({"--json", dir / "frames.txt"}));
  ASSERT_EQ(json.code, 0);
  const nlohmann::json document = nlohmann::json::parse(json.out);
  ASSERT_EQ(document.size(), 3u);
  EXPECT_EQ(document[2]["frame"], 2);
  EXPECT_EQ(document[2]["decoders"][1]["decoder"], "stack3");
  EXPECT_EQ(document[2]["decoders"][1]["nodes"], 46);
  EXPECT_EQ(document[2]["decoders"][1]["bits"], sent.bits[2]);
  EXPECT_EQ(run_cli(with({"/dev/null"})).out, "");  // no frames, nothing to say
}

// --llr: a decoder that gives LLRs ends its line with one per bit, whose signs on noiseless frames
// are the sent bits (positive for 0); one that gives none says so, in text and JSON.
TEST(CommandLine, DecodePrintsLlrsOfTheDecodersThatGiveThem) {
  scratch_dir dir;
  const sent_frames sent = noiseless_frames(2);
  write_file(dir / "frames.txt", sent.text);
  const std::vector<std::string> args{"decode", "--info-bits", "20", "--decoders", "viterbi,bcjr", "--llr",
                                      dir / "frames.txt"};
  const outcome text = run_cli(args);
  ASSERT_EQ(text.code, 0) << text.err;
  std::istringstream lines(text.out);
  for (int f = 0; f < 2; ++f) {
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, std::to_string(f) + " viterbi 2044 " + sent.bits[f] + " llr none");
    std::getline(lines, line);
    std::istringstream words(line);
    std::string frame, name, nodes, bits, llr;
    words >> frame >> name >> nodes >> bits >> llr;
    EXPECT_EQ(name, "bcjr");
    EXPECT_EQ(bits, sent.bits[f]);
    EXPECT_EQ(llr, "llr");
    for (std::size_t i = 0; i < 20; ++i) {
      double l = 0;
      ASSERT_TRUE(words >> l) << line;
      EXPECT_GT(sent.bits[f][i] == '0' ? l : -l, 5.0) << line;
    }
  }
  std::vector<std::string> json_args = args;
  json_args.insert(json_args.end() - 1, "--json");
  const outcome json = run_cli(json_args);
  ASSERT_EQ(json.code, 0) << json.err;
  const nlohmann::json document = nlohmann::json::parse(json.out);
  EXPECT_TRUE(document[1]["decoders"][0]["llrs"].is_null());
  ASSERT_EQ(document[1]["decoders"][1]["llrs"].size(), 20u);
  EXPECT_GT(sent.bits[1][3] == '0' ? document[1]["decoders"][1]["llrs"][3].get<double>()
                                   : -document[1]["decoders"][1]["llrs"][3].get<double>(),
            5.0);
}

// The list decoder's settings outside their range are bad usage.
TEST(CommandLine, ListSizeAndCrcOutsideTheirRangeAreRefused) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"sweep", "--decoders", "list-viterbi", "--list-size", "0"},
        {"sweep", "--decoders", "list-viterbi", "--list-size", "65537"},
        {"sweep", "--decoders", "list-viterbi", "--crc", "CRC9"},
        {"sweep", "--decoders", "list-viterbi", "--crc", "0x10"},
        {"sweep", "--decoders", "list-viterbi", "--crc", "CRC8", "--engine", "reference"}}) {
    const outcome result = run_cli(args);
    EXPECT_EQ(result.code, 64) << args[3] << " " << args[4] << ": " << result.err;
  }
}

// Bad soft values: exit 65, the input, the frame and the value's position named. A file prints
// nothing then; standard input streams, so the whole frames before the bad value have been printed,
// and nothing after them.
TEST(CommandLine, DecodeRejectsBadValuesNamingFrameAndPosition) {
  scratch_dir dir;
  const sent_frames sent = noiseless_frames(2);
  const std::size_t frame_values = 52;
  const auto replace_value = [&](std::size_t index, const std::string& token) {
    std::istringstream in(sent.text);
    std::string out;
    std::size_t i = 0;
    for (std::string w; in >> w; ++i) out += (i == index ? token : w) + " ";
    return out;
  };
  std::string nan_bytes = sent.f32;
  const float nan = std::nanf("");
  std::memcpy(nan_bytes.data() + 4 * (frame_values + 4), &nan, 4);
  struct row {
    std::string name;
    std::string data;
    std::string format;
    std::string message;
    int frames_before;
  };
  const std::vector<row> rows{
      {"word.txt", replace_value(3, "abc"), "text", "word.txt: frame 0, value 3: \"abc\" is not a number", 0},
      {"nan.txt", replace_value(frame_values + 9, "nan"), "text", "nan.txt: frame 1, value 9: \"nan\" is not finite",
       1},
      {"inf.txt", replace_value(0, "-inf"), "text", "inf.txt: frame 0, value 0: \"-inf\" is not finite", 0},
      {"huge.txt", replace_value(5, "1e60"), "text", "huge.txt: frame 0, value 5: \"1e60\" is beyond the range", 0},
      {"long.txt", replace_value(frame_values, "1." + std::string(1000, '0')), "text",
       "long.txt: frame 1, value 0: \"1.000", 1},
      {"short.txt", sent.text + "1 -1 1\n", "text", "short.txt: frame 2 is truncated: 3 of its 52 values", 2},
      {"nan.f32", nan_bytes, "f32", "nan.f32: frame 1, value 4: not finite", 1},
      {"odd.f32", sent.f32 + "ab", "f32", "odd.f32: frame 2, value 0: cut short, 2 of its 4 bytes", 2},
      // Bytes a terminal would act on reach the message escaped.
      {"escape.txt", replace_value(1, "\x1b[2J\x07"), "text", "escape.txt: frame 0, value 1: \"\\x1b[2J\\x07\"", 0},
  };
  for (const row& r : rows) {
    write_file(dir / r.name, r.data);
    // A file is checked whole before any frame is printed; standard input is decoded as it comes.
    for (const bool from_file : {true, false}) {
      SCOPED_TRACE(r.name + (from_file ? " from the file" : " from standard input"));
      const std::string name = from_file ? r.name : "standard input";
      const outcome result = run_cli({"decode", "--info-bits", "20", "--format", r.format, from_file ? dir / r.name : "-"},
                                     from_file ? "" : r.data);
      EXPECT_EQ(result.code, 65);
      EXPECT_NE(result.err.find(name + r.message.substr(r.name.size())), std::string::npos) << result.err;
      std::string printed;
      for (int f = 0; f < (from_file ? 0 : r.frames_before); ++f)
        printed += std::to_string(f) + " viterbi 2044 " + sent.bits[f] + "\n";
      EXPECT_EQ(result.out, printed);
    }
  }
}

// Decoding streams: from an endless input (zeros, as raw floats) frames come out while it is still
// being read, which a decoder that reads its whole input first never does. Decoding the all-zero
// values gives the all-zero bits.
TEST(CommandLine, DecodePrintsFramesBeforeTheInputEnds) {
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
  const std::vector<std::string> args{CONVSIM_BINARY, "decode", "--info-bits", "20", "--format", "f32", "/dev/zero"};
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, CONVSIM_BINARY, &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_ends[1]);
  std::string seen;
  char buffer[4096];
  // A generous wait for the first lines: a decoder that waits for the end of its input never sends any.
  pollfd ready{pipe_ends[0], POLLIN, 0};
  while (std::count(seen.begin(), seen.end(), '\n') < 1000 && ::poll(&ready, 1, 60000) == 1) {
    const ssize_t got = ::read(pipe_ends[0], buffer, sizeof buffer);
    if (got <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(got));
  }
  ::kill(child, SIGKILL);
  ::close(pipe_ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  const std::vector<std::string> lines = lines_of(seen);
  ASSERT_GE(lines.size(), 1000u);
  EXPECT_EQ(lines[0], "0 viterbi 2044 " + std::string(20, '0'));
  EXPECT_EQ(lines[999], "999 viterbi 2044 " + std::string(20, '0'));
}

}  // namespace
}  // namespace convsim
