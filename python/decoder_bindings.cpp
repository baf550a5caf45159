// The campaign's channels and the catalogue's decoders on NumPy arrays. Received values are read
// where they lie (a float32 C-contiguous array, never copied), decoding runs without the GIL, and
// Ctrl-C is seen between chunks of frames.
#include <fmt/format.h>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "decoders/decoder_factory.h"
#include "decoders/received_check.h"
#include "python/bindings.h"
#include "sim/frame_source.h"
#include "sim/memory_estimate.h"
#include "sim/settings_json.h"

namespace convsim::python {
namespace {

// Values checked, decoded or generated between two looks at Ctrl-C: from a few milliseconds of work
// (SIMD Viterbi) to a few tens (the float Viterbi decoder).
constexpr std::size_t chunk_value_budget = std::size_t{1} << 18;
// Values of a piece, decoded then checked while they are still in the first-level cache.
constexpr std::size_t piece_value_budget = std::size_t{1} << 13;

// received_range, symmetric and with ends that are floats, for the received-value check.
constexpr float highest_value = static_cast<float>(received_range.highest);
static_assert(highest_value == received_range.highest && received_range.lowest == -received_range.highest);

// Raises KeyboardInterrupt (or what a Python signal handler raised) when a signal came in.
void check_signals() {
  if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}

}  // namespace

py::object json_to_python(const nlohmann::json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::null: return py::none();
    case nlohmann::json::value_t::boolean: return py::bool_(j.get<bool>());
    case nlohmann::json::value_t::number_integer: return py::int_(j.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: return py::int_(j.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float: return py::float_(j.get<double>());
    case nlohmann::json::value_t::string: return py::str(j.get<std::string>());
    case nlohmann::json::value_t::array: {
      py::list list;
      for (const nlohmann::json& item : j) list.append(json_to_python(item));
      return list;
    }
    case nlohmann::json::value_t::object: {
      py::dict dict;
      for (const auto& [key, item] : j.items()) dict[py::str(key)] = json_to_python(item);
      return dict;
    }
    default: return py::none();
  }
}

namespace {

// The options of a channel or a decoder, as the command line would take them.
sweep_options receiver_options(const py::handle& info_bits, const py::handle& ebn0, const std::string& channel,
                               std::optional<double> crossover, std::optional<int> quantize,
                               std::optional<double> quant_step) {
  sweep_options o;
  o.code.info_bits = option_text(info_bits, "--info-bits");
  o.ebn0 = option_text(ebn0, "--ebn0", true);
  o.channel = channel;
  o.crossover = crossover;
  o.code.quantize = quantize;
  o.code.quant_step = quant_step;
  return o;
}

// Frames of a campaign, drawn from their addresses.
class python_channel {
 public:
  explicit python_channel(campaign_settings settings) : settings_(std::move(settings)) {}

  py::tuple frames(std::int64_t count, std::uint64_t first, std::size_t point) const {
    if (count < 0) throw py::value_error(fmt::format("count: {} frames", count));
    if (point >= settings_.ebn0_db.size())
      throw py::index_error(fmt::format("point: {} is not one of the {} Eb/N0 points", point, settings_.ebn0_db.size()));
    const auto frames = static_cast<std::size_t>(count);
    if (frames > std::numeric_limits<std::uint64_t>::max() - first)
      throw py::value_error("first + count: beyond 2^64 frames");
    const std::size_t k = settings_.shape().info_bits;  // the CRC bits included
    const std::size_t values = settings_.shape().values();
    py::array_t<std::uint8_t> info({frames, k});
    py::array_t<float> received({frames, values});
    std::uint8_t* info_out = info.mutable_data();
    float* received_out = received.mutable_data();
    const frame_source source(settings_, point);
    const std::size_t chunk = std::max<std::size_t>(1, chunk_value_budget / values);
    for (std::size_t f = 0; f < frames;) {
      {
        py::gil_scoped_release unlocked;
        for (const std::size_t end = std::min(frames, f + chunk); f < end; ++f)
          source.frame(first + f, {info_out + f * k, k}, {received_out + f * values, values});
      }
      check_signals();
    }
    return py::make_tuple(info, received);
  }

  const campaign_settings& settings() const { return settings_; }

 private:
  campaign_settings settings_;
};

struct decode_result {
  py::object bits, nodes, computations, erased, llrs;
};

// One decoder of the catalogue, built for its settings at one Eb/N0.
class python_decoder {
 public:
  explicit python_decoder(campaign_settings settings)
      : settings_(std::move(settings)),
        setting_(settings_.decoders_at(settings_.ebn0_db.front())),
        decoder_(make_decoder(*settings_.decoders.front(), setting_)) {}

  decode_result decode(py::handle received) {
    const frame_shape shape = setting_.shape();
    if (!py::isinstance<py::array>(received))
      throw py::type_error(fmt::format("received: a NumPy array of float32, frames by values, is expected, not {}",
                                       std::string(py::str(received.get_type().attr("__name__")))));
    const py::array array = py::reinterpret_borrow<py::array>(received);
    if (!py::isinstance<py::array_t<float>>(array))
      throw py::type_error(fmt::format(
          "received: dtype {}, expected float32 (np.asarray(received, dtype=np.float32) converts it, a copy)",
          std::string(py::str(array.dtype()))));
    if (array.ndim() != 2)
      throw py::value_error(fmt::format(
          "received: {} dimensions, expected 2 (frames by values); one frame is received[None, :]", array.ndim()));
    if (static_cast<std::size_t>(array.shape(1)) != shape.values())
      throw py::value_error(fmt::format("received: frames of {} values, this decoder's frames hold {}",
                                        array.shape(1), shape.values()));
    if ((array.flags() & py::array::c_style) == 0)
      throw py::value_error("received: not C-contiguous (np.ascontiguousarray(received) copies it into one)");

    const auto frames = static_cast<std::size_t>(array.shape(0));
    const std::size_t k = shape.info_bits;
    const std::size_t values = shape.values();
    py::array_t<std::uint8_t> bits({frames, k});
    py::array_t<std::int64_t> nodes(frames);
    py::array_t<std::int64_t> computations(frames);
    py::array_t<bool> erased(frames);
    const float* in = static_cast<const float*>(array.data());
    std::uint8_t* bits_out = bits.mutable_data();
    std::int64_t* nodes_out = nodes.mutable_data();
    std::int64_t* computations_out = computations.mutable_data();
    bool* erased_out = erased.mutable_data();
    const bool gives_llrs = decoder_->gives_llrs();
    py::array_t<float> llrs = gives_llrs ? py::array_t<float>({frames, k}) : py::array_t<float>();
    float* llrs_out = gives_llrs ? llrs.mutable_data() : nullptr;

    // A search's effort depends on the values and may be long over one frame: it is checked, then
    // decoded alone. The Viterbi decoders take the same steps whatever the values (a NaN or an
    // infinity only changes which survivors win): they take pieces of whole groups of the frames
    // they decode together, each checked once decoded, while it is in the cache, so that the check
    // adds no pass over memory; a piece with a bad value is not returned. Ctrl-C is looked at
    // between chunks of pieces.
    const std::size_t group = std::max<std::size_t>(1, decoder_->batch_frames());
    const bool searches = settings_.decoders.front()->searches;
    const std::size_t piece = searches ? group : std::max<std::size_t>(1, piece_value_budget / values / group) * group;
    const std::size_t pieces_per_chunk = searches ? 1 : std::max<std::size_t>(1, chunk_value_budget / (piece * values));
    std::vector<decode_outcome> outcomes(std::min(piece, frames));
    std::optional<std::string> bad_value;
    for (std::size_t done = 0; done < frames && !bad_value;) {
      {
        py::gil_scoped_release unlocked;
        const std::lock_guard lock(busy_);  // one decode at a time: the decoder's buffers are its own
        for (std::size_t p = 0; p < pieces_per_chunk && done < frames; ++p) {
          const std::size_t n = std::min(piece, frames - done);
          const std::span<const float> values_in(in + done * values, n * values);
          if (searches && (bad_value = check_values(values_in, done, values))) break;
          if (gives_llrs)
            decoder_->decode(values_in, {bits_out + done * k, n * k}, {outcomes.data(), n}, never_,
                             {llrs_out + done * k, n * k});
          else
            decoder_->decode(values_in, {bits_out + done * k, n * k}, {outcomes.data(), n}, never_);
          if (!searches && (bad_value = check_values(values_in, done, values))) break;
          for (std::size_t i = 0; i < n; ++i) {
            nodes_out[done + i] = outcomes[i].nodes;
            computations_out[done + i] = outcomes[i].computations;
            erased_out[done + i] = outcomes[i].reached_limit;
          }
          done += n;
        }
      }
      check_signals();
    }
    if (bad_value) throw py::value_error(*bad_value);
    return {bits, nodes, computations, erased, gives_llrs ? py::object(llrs) : py::none()};
  }

  const campaign_settings& settings() const { return settings_; }
  const decoder_setting& setting() const { return setting_; }
  bool gives_llrs() const { return decoder_->gives_llrs(); }

 private:
  // The first value outside received_range (NaN and the infinities included), described.
  static std::optional<std::string> check_values(std::span<const float> chunk, std::size_t first_frame,
                                                 std::size_t values) {
    static const received_check_kernels check = best_received_check_kernels();
    const std::size_t at = check.first_outside(chunk.data(), chunk.size(), highest_value);
    if (at == chunk.size()) return std::nullopt;
    const float bad = chunk[at];
    return fmt::format("received: frame {}, value {}: {:g} is {}", first_frame + at / values, at % values, bad,
                       std::isfinite(bad) ? fmt::format("outside {:g} to {:g}, where every decoder's metrics stay finite",
                                                         received_range.lowest, received_range.highest)
                                           : std::string("not finite"));
  }

  campaign_settings settings_;
  decoder_setting setting_;
  std::unique_ptr<frame_decoder> decoder_;
  std::mutex busy_;
  const stop_request never_{false};
};

}  // namespace

void bind_decoders(py::module_& module) {
  py::class_<python_channel>(module, "Channel", R"(The frames of a campaign, each drawn from its address (seed, point, frame).

Channel(code="171,133", ebn0=5.0, *, info_bits=100, channel="gauss", crossover=None,
        quantize=None, quant_step=None, seed=1, termination=None, puncture=None, rate="", crc="")

code        a convsim.Code, or its text ("171,133", "larsen-k7")
ebn0        the campaign's Eb/N0 points in dB: a number, a sequence, or text as for
            `convsim sweep --ebn0` ("2:0.5:5"); frames(point=i) draws at the i-th
channel     "gauss" (AWGN, frames from counters), "classic" (the classic run's 15-bit channel,
            frame i seeded with seed + i + 1) or "bsc" (the AWGN channel's hard decisions)
crossover   a BSC of this crossover at every point (implies "bsc")
quantize    deliver the values quantised to 2, 4, 8 or 16 levels (quant_step: the step)
seed        the campaign's seed, 0 to 2^64 - 1
termination "zero-tail", "truncated" or "tail-biting"; by default the named code's (lte-tbcc:
            tail-biting), else zero-tail
puncture    the code bits sent: a 0/1 row per generator over one period, "101,110" or
            ["101", "110"]
rate        a standard's punctured rate of the named code, "3/4" (Code.rates); not with puncture
crc         a CRC appended to each frame's info_bits data bits: "CRC8", "CRC16", "CRC24A",
            "CRC24B", a polynomial "0x11021", or "none"

Frame i of point p is the frame `convsim sweep` with the same settings decodes as frame i of
point p (its frame log and `convsim replay` number frames the same way). Raises ValueError with
the command line's message for a bad setting.)")
      .def(py::init([](const py::object& code, const py::object& ebn0, const py::object& info_bits,
                       const std::string& channel, std::optional<double> crossover, std::optional<int> quantize,
                       std::optional<double> quant_step, const py::object& seed,
                       const std::optional<std::string>& termination, const py::object& puncture,
                       const std::string& rate, const std::string& crc) {
             sweep_options o = receiver_options(info_bits, ebn0, channel, crossover, quantize, quant_step);
             o.seed = option_text(seed, "--seed");
             set_frame_options(o.code, termination, puncture, rate, crc);
             const convolutional_code c = code_argument(code);
             return python_channel(settings_for(c, code_termination(code, c), o, false));
           }),
           py::arg("code") = "171,133", py::arg("ebn0") = 5.0, py::kw_only(), py::arg("info_bits") = 100,
           py::arg("channel") = "gauss", py::arg("crossover") = py::none(), py::arg("quantize") = py::none(),
           py::arg("quant_step") = py::none(), py::arg("seed") = 1, py::arg("termination") = py::none(),
           py::arg("puncture") = py::none(), py::arg("rate") = "", py::arg("crc") = "")
      .def("frames", &python_channel::frames, py::arg("count"), py::kw_only(), py::arg("first") = 0,
           py::arg("point") = 0,
           R"(Frames first .. first + count - 1 of the point: (info, received), info a uint8 array of
count x k bits (k: info_bits, plus the CRC's bits with crc), received a float32 array of count x
frame_values values as the receiver hands them to the decoders (hard decisions as +1/-1, levels
as their reconstruction values, 0 at a punctured frame's unsent positions).)")
      .def_property_readonly("ebn0", [](const python_channel& c) { return c.settings().ebn0_db; },
                             "the Eb/N0 points in dB")
      .def_property_readonly("frame_values", [](const python_channel& c) { return c.settings().shape().values(); },
                             "received values per frame: n (k + K - 1) zero-tailed, n k otherwise")
      .def_property_readonly("info_bits", [](const python_channel& c) { return c.settings().shape().info_bits; },
                             "information bits per frame, the CRC's bits included");

  py::class_<decode_result>(module, "DecodeResult", R"(What decode() returns, one entry per frame.

bits          uint8, frames x info_bits, the decoded information bits
nodes         int64, the nodes each search generated (Viterbi: its fixed count)
computations  int64, the node expansions (Fano: every move)
erased        bool, the search reached its node limit and gave its best guess
llrs          float32, frames x info_bits, one log-likelihood ratio per information bit,
              ln P(0)/P(1) in nats (its sign the decision) from the decoders that give them
              (bcjr, max-log-map, sova); None for the others)")
      .def_readonly("bits", &decode_result::bits)
      .def_readonly("nodes", &decode_result::nodes)
      .def_readonly("computations", &decode_result::computations)
      .def_readonly("erased", &decode_result::erased)
      .def_readonly("llrs", &decode_result::llrs)
      .def("__repr__", [](const decode_result& r) {
        return fmt::format("DecodeResult(frames={}, erased={})", py::len(r.nodes),
                           std::string(py::str(r.erased.attr("sum")())));
      });

  py::class_<python_decoder>(module, "Decoder", R"(A decoder of the catalogue, built for its settings at one Eb/N0.

Decoder(name, code="171,133", *, info_bits=100, ebn0=5.0, node_limit=1000000, engine="fast",
        channel="gauss", crossover=None, quantize=None, quant_step=None, bias=None,
        fano_delta=None, termination=None, puncture=None, rate="", crc="",
        wava_iterations=None, list_size=1)

name        one of convsim.decoders(): viterbi, stack1, stack2, stack3, viterbi-simd, stack,
            stack-bucket, fano, ml-sequential
code        a convsim.Code, or its text ("171,133", "larsen-k7")
ebn0        Eb/N0 in dB that sets the metrics' constants, -50 to 20
node_limit  a search's bound per frame, 1 to 2^32 - 2; reached: an erasure
engine      "fast", or "reference" (the classic list-based decoders, for checking)
channel, crossover, quantize, quant_step
            the receiver the decoder is built for, as in convsim.Channel
bias        the Fano metric's bias in bits per code bit, 0 <= B < 1; default 1/n
fano_delta  fano's threshold step in bits, 0.0625 to 1e5; default 4
termination, puncture, rate, crc
            the frames the decoder is built for, as in convsim.Channel
wava_iterations
            wava's most passes a frame, 1 to 100; default 4
list_size   list-viterbi's paths per frame, 1 to 65536

Raises ValueError with the command line's message for a bad setting or a decoder that cannot
be built for the code (e.g. viterbi beyond its largest K).)")
      .def(py::init([](const std::string& name, const py::object& code, const py::object& info_bits,
                       const py::object& ebn0, const py::object& node_limit, const std::string& engine,
                       const std::string& channel, std::optional<double> crossover, std::optional<int> quantize,
                       std::optional<double> quant_step, std::optional<double> bias, std::optional<double> fano_delta,
                       const std::optional<std::string>& termination, const py::object& puncture,
                       const std::string& rate, const std::string& crc, std::optional<int> wava_iterations,
                       const py::object& list_size) {
             if (!py::isinstance<py::str>(ebn0) && py::isinstance<py::sequence>(ebn0))
               throw py::type_error("ebn0: one Eb/N0 in dB");
             sweep_options o = receiver_options(info_bits, ebn0, channel, crossover, quantize, quant_step);
             o.code.decoders = name;
             o.code.node_limit = option_text(node_limit, "--node-limit");
             o.code.engine = engine;
             o.code.bias = bias;
             o.code.fano_delta = fano_delta;
             o.code.wava_iterations = wava_iterations;
             o.code.list_size = option_text(list_size, "--list-size");
             set_frame_options(o.code, termination, puncture, rate, crc);
             const convolutional_code c = code_argument(code);
             campaign_settings settings = settings_for(c, code_termination(code, c), o);
             if (settings.ebn0_db.size() != 1) throw py::value_error("ebn0: one Eb/N0 in dB");
             // A search bound whose worst case exceeds the machine is refused as the command line refuses it.
             if (const auto problem = memory_refusal(settings, machine_memory()))
               throw command_failure(exit_usage, *problem);
             return std::make_unique<python_decoder>(std::move(settings));
           }),
           py::arg("name"), py::arg("code") = "171,133", py::kw_only(), py::arg("info_bits") = 100,
           py::arg("ebn0") = 5.0, py::arg("node_limit") = 1000000, py::arg("engine") = "fast",
           py::arg("channel") = "gauss", py::arg("crossover") = py::none(), py::arg("quantize") = py::none(),
           py::arg("quant_step") = py::none(), py::arg("bias") = py::none(), py::arg("fano_delta") = py::none(),
           py::arg("termination") = py::none(), py::arg("puncture") = py::none(), py::arg("rate") = "",
           py::arg("crc") = "", py::arg("wava_iterations") = py::none(), py::arg("list_size") = 1)
      .def("decode", &python_decoder::decode, py::arg("received"),
           R"(Decodes frames: received is a float32, C-contiguous NumPy array of frames x frame_values
values (code bit j of step t at n t + j; +1 sent for 0, -1 for 1), each from -1e10 to 1e10.
It is read where it lies, never copied: another dtype raises TypeError, another shape or a
non-contiguous array ValueError (np.ascontiguousarray(x, dtype=np.float32) makes a fitting
copy), a NaN, an infinity or a value out of range ValueError naming the frame. The GIL is
released while decoding; Ctrl-C stops between frames (searches) or chunks of frames and raises
KeyboardInterrupt. Returns a DecodeResult, its llrs a float32 array of frames x info_bits for
bcjr, max-log-map and sova, None for the others.)")
      .def_property_readonly("name", [](const python_decoder& d) { return std::string(d.settings().decoders.front()->name); })
      .def_property_readonly("code", [](const python_decoder& d) { return d.setting().code; })
      .def_property_readonly("info_bits", [](const python_decoder& d) { return d.setting().shape().info_bits; },
                             "information bits per frame, the CRC's bits included")
      .def_property_readonly("gives_llrs", [](const python_decoder& d) { return d.gives_llrs(); },
                             "whether decode() fills llrs")
      .def_property_readonly("ebn0", [](const python_decoder& d) { return d.setting().ebn0_db; })
      .def_property_readonly("frame_values", [](const python_decoder& d) { return d.setting().shape().values(); },
                             "received values per frame, n (k + K - 1) zero-tailed, n k otherwise")
      .def_property_readonly(
          "settings", [](const python_decoder& d) { return json_to_python(settings_json(d.settings())); },
          "the settings as the JSON of checkpoints and frame logs holds them");

  module.def(
      "decoders",
      [] {
        std::vector<std::pair<std::string, std::string>> rows;
        for (const decoder_entry& entry : decoder_catalogue())
          rows.emplace_back(std::string(entry.name), std::string(entry.summary));
        return rows;
      },
      "The catalogue's decoders as (name, summary), in the order of `convsim sweep --help`.");
}

}  // namespace convsim::python
