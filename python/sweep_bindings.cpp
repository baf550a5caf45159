// sweep(): the campaign `convsim sweep` runs for the same settings, returning the content of its
// --json document as Python objects, with the progress line on a terminal and Ctrl-C seen a few
// times a second.
#include <fmt/format.h>
#include <pybind11/stl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "python/bindings.h"
#include "sim/memory_estimate.h"
#include "sim/report.h"
#include "sim/summary.h"

namespace convsim::python {
namespace {

// Redraws the progress line on standard error when asked, and turns a signal that came in into a
// stop of the campaign, keeping the exception to raise once it has stopped.
class sweep_observer : public campaign_observer {
 public:
  sweep_observer(const campaign_settings& settings, bool show, std::atomic<bool>& interrupt)
      : settings_(settings), show_(show), decimals_(ebn0_decimals(settings.ebn0_db)), interrupt_(interrupt) {}
  ~sweep_observer() override { clear(); }

  void progress(std::size_t, const point_result& point) override {
    if (show_) {
      std::fputs(("\r\033[K" + progress_line(settings_, point, decimals_)).c_str(), stderr);
      std::fflush(stderr);
      shown_ = true;
    }
    const py::gil_scoped_acquire locked;
    if (!signal_ && PyErr_CheckSignals() != 0) {
      signal_.emplace();
      interrupt_ = true;
    }
  }

  void point_finished(std::size_t, const point_result&) override { clear(); }

  // Raises what a signal handler raised (KeyboardInterrupt for Ctrl-C), if one did.
  void raise_signal() {
    if (signal_) throw std::move(*signal_);
  }

 private:
  void clear() {
    if (!shown_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    shown_ = false;
  }

  const campaign_settings& settings_;
  bool show_;
  int decimals_;
  std::atomic<bool>& interrupt_;
  bool shown_ = false;
  std::optional<py::error_already_set> signal_;
};

// The command line that runs the same campaign, for the document's "command_line".
std::vector<std::string> equivalent_command(const campaign_settings& settings, const sweep_options& o) {
  std::vector<std::string> line{"convsim", "sweep", "--code", settings.decoding.code.description(), "--info-bits",
                                o.code.info_bits, "--ebn0", o.ebn0, "--decoders", o.code.decoders,
                                "--node-limit", o.code.node_limit, "--engine", o.code.engine, "--channel", o.channel,
                                "--seed", o.seed, "--min-frame-errors", o.min_frame_errors, "--max-frames",
                                o.max_frames, "--threads", std::to_string(o.threads)};
  const auto optional = [&](const char* option, const auto& value) {
    if (value) line.insert(line.end(), {option, fmt::format("{}", *value)});
  };
  optional("--crossover", o.crossover);
  optional("--quantize", o.code.quantize);
  optional("--quant-step", o.code.quant_step);
  optional("--bias", o.code.bias);
  optional("--fano-delta", o.code.fano_delta);
  optional("--max-time", o.max_seconds);
  optional("--termination", o.code.termination);
  optional("--wava-iterations", o.code.wava_iterations);
  const auto text = [&](const char* option, const std::string& value) {
    if (!value.empty()) line.insert(line.end(), {option, value});
  };
  text("--puncture", o.code.puncture);
  text("--rate", o.code.rate);
  text("--crc", o.code.crc);
  if (o.code.list_size != "1") text("--list-size", o.code.list_size);
  return line;
}

py::object run_sweep(const py::object& code, const py::object& ebn0, const py::object& decoders,
                     const py::object& info_bits, const py::object& node_limit, const std::string& engine,
                     const std::string& channel, std::optional<double> crossover, std::optional<int> quantize,
                     std::optional<double> quant_step, std::optional<double> bias, std::optional<double> fano_delta,
                     const py::object& seed, const py::object& min_frame_errors, const py::object& max_frames,
                     std::optional<double> max_time, std::optional<unsigned> threads, std::optional<bool> progress,
                     const std::optional<std::string>& termination, const py::object& puncture,
                     const std::string& rate, const std::string& crc, std::optional<int> wava_iterations,
                     const py::object& list_size) {
  sweep_options o;
  o.code.info_bits = option_text(info_bits, "--info-bits");
  o.ebn0 = option_text(ebn0, "--ebn0", true);
  o.code.decoders = option_text(decoders, "--decoders", true);
  o.code.node_limit = option_text(node_limit, "--node-limit");
  o.code.engine = engine;
  o.channel = channel;
  o.crossover = crossover;
  o.code.quantize = quantize;
  o.code.quant_step = quant_step;
  o.code.bias = bias;
  o.code.fano_delta = fano_delta;
  o.code.wava_iterations = wava_iterations;
  o.code.list_size = option_text(list_size, "--list-size");
  set_frame_options(o.code, termination, puncture, rate, crc);
  o.seed = option_text(seed, "--seed");
  o.min_frame_errors = option_text(min_frame_errors, "--min-frame-errors");
  o.max_frames = option_text(max_frames, "--max-frames");
  o.max_seconds = max_time;
  o.threads = threads.value_or(std::max(1u, std::thread::hardware_concurrency()));
  const convolutional_code c = code_argument(code);
  const campaign_settings settings = settings_for(c, code_termination(code, c), o);
  if (const auto problem = memory_refusal(settings, machine_memory())) throw command_failure(exit_usage, *problem);

  const campaign_description description = describe_campaign(settings, CONVSIM_VERSION, equivalent_command(settings, o));
  std::atomic<bool> interrupt{false};
  sweep_observer observer(settings, progress.value_or(::isatty(STDERR_FILENO) == 1), interrupt);
  campaign_result result;
  {
    const py::gil_scoped_release unlocked;
    result = run_campaign(settings, observer, interrupt);
  }
  observer.raise_signal();
  return json_to_python(campaign_json(settings, description, summarise_campaign(settings, description, result)));
}

}  // namespace

void bind_sweep(py::module_& module) {
  module.def("sweep", &run_sweep, py::arg("code") = "171,133", py::kw_only(), py::arg("ebn0") = "5",
             py::arg("decoders") = "viterbi,stack1", py::arg("info_bits") = 100, py::arg("node_limit") = 1000000,
             py::arg("engine") = "fast", py::arg("channel") = "gauss", py::arg("crossover") = py::none(),
             py::arg("quantize") = py::none(), py::arg("quant_step") = py::none(), py::arg("bias") = py::none(),
             py::arg("fano_delta") = py::none(), py::arg("seed") = 1, py::arg("min_frame_errors") = 100,
             py::arg("max_frames") = 10000000, py::arg("max_time") = py::none(), py::arg("threads") = py::none(),
             py::arg("progress") = py::none(), py::arg("termination") = py::none(),
             py::arg("puncture") = py::none(), py::arg("rate") = "", py::arg("crc") = "",
             py::arg("wava_iterations") = py::none(), py::arg("list_size") = 1,
             R"(Runs the campaign `convsim sweep` runs with the same options and returns what its --json
document holds, as Python objects: "settings", "points" (one per Eb/N0, with "decoders", each
with its frames, errors, rates, intervals and effort), "theory", "intervals" and the rest. The
figures equal the command line's for the same options, at any thread count; only the timings
differ.

code              a convsim.Code or its text ("171,133", "larsen-k7")
ebn0              Eb/N0 points in dB: a number, a sequence, or "start:step:stop" / "2,3,5.5"
decoders          names from convsim.decoders(): "viterbi,fano" or ["viterbi", "fano"]
info_bits, node_limit, engine, channel, crossover, quantize, quant_step, bias, fano_delta, seed,
termination, puncture, rate, crc, wava_iterations, list_size
                  as for `convsim sweep` (see help(convsim.Decoder) and help(convsim.Channel))
min_frame_errors  frame errors every decoder must reach at a point
max_frames        frames per point at most
max_time          seconds per point at most
threads           worker threads, 1 to 1024; by default one per core
progress          redraw a progress line on standard error; by default when it is a terminal

Raises ValueError with the command line's message for a bad setting, MemoryError when memory
runs out, and KeyboardInterrupt (after the workers have stopped) for Ctrl-C.)");
}

}  // namespace convsim::python
