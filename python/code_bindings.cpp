// Codes in Python: Code (octal generators, a name, or rows of taps) with its distance properties,
// encode() over arrays of frames, and the options every call shares.
#include <fmt/format.h>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "code/named_codes.h"
#include "python/bindings.h"
#include "sim/distance.h"
#include "sim/summary.h"
#include "sim/theory.h"

namespace convsim::python {
namespace {

constexpr std::int64_t max_distance_budget = 100'000'000;

// Rows of taps, one per code bit, column j tapping the input j steps back. 0/1 taps of any shape
// are the generators they spell; the classic 2 x 7 matrix may hold other taps, applied by the
// classic encoder's rule.
convolutional_code code_from_taps(const std::vector<std::vector<long long>>& rows) {
  const bool binary = std::all_of(rows.begin(), rows.end(), [](const std::vector<long long>& row) {
    return std::all_of(row.begin(), row.end(), [](long long tap) { return tap == 0 || tap == 1; });
  });
  const bool classic = rows.size() == tap_rows && std::all_of(rows.begin(), rows.end(), [](const auto& row) {
                         return row.size() == static_cast<std::size_t>(tap_columns);
                       });
  if (!binary && !classic) throw code_error("taps: other than 0 and 1 only in the classic 2 x 7 matrix");
  if (binary) {
    const std::size_t columns = rows.empty() ? 0 : rows.front().size();
    if (std::any_of(rows.begin(), rows.end(), [&](const auto& row) { return row.size() != columns; }))
      throw code_error("taps: every row must have as many taps");
    if (columns < 1 || columns > static_cast<std::size_t>(convolutional_code::max_constraint_length))
      throw code_error(fmt::format("taps: {} columns, expected 1 to {}", columns,
                                   convolutional_code::max_constraint_length));
    std::vector<std::string> generators;
    for (const auto& row : rows) {
      std::uint64_t value = 0;
      for (const long long tap : row) value = (value << 1) | static_cast<std::uint64_t>(tap);
      generators.push_back(fmt::format("{:o}", value));
    }
    return convolutional_code::from_octal(fmt::format("{}", fmt::join(generators, ",")));
  }
  tap_matrix gen{};
  for (int k = 0; k < tap_rows; ++k)
    for (int j = 0; j < tap_columns; ++j) {
      const long long tap = rows[k][j];
      if (tap < INT32_MIN || tap > INT32_MAX) throw code_error(fmt::format("taps: {} is outside the range of int", tap));
      gen[k][j] = static_cast<int>(tap);
    }
  convolutional_code code = convolutional_code::from_taps(gen);
  // A row whose code bit is 0 whatever the register holds, as an all-zero generator.
  const std::span<const std::uint8_t> outputs = code.output_table();
  for (unsigned row = 0; row < static_cast<unsigned>(tap_rows); ++row)
    if (std::none_of(outputs.begin(), outputs.end(), [&](std::uint8_t out) { return (out >> row) & 1U; }))
      throw code_error(fmt::format("taps: generator {} is all zeros (its code bit is always 0)", row + 1));
  return code;
}

py::array_t<std::uint8_t> encode_frames(const convolutional_code& code, py::handle bits, const std::string& termination_text) {
  const std::optional<termination> term = termination_named(termination_text);
  if (!term)
    throw py::value_error(fmt::format("termination: {} not in {{zero-tail,truncated,tail-biting}}", termination_text));
  if (!py::isinstance<py::array>(bits)) throw py::type_error("bits: a NumPy array of 0/1 integers is expected");
  const py::array array = py::reinterpret_borrow<py::array>(bits);
  const char kind = array.dtype().kind();
  if (kind != 'b' && kind != 'i' && kind != 'u')
    throw py::type_error(fmt::format("bits: dtype {} is not an integer or bool type", std::string(py::str(array.dtype()))));
  if (array.ndim() != 1 && array.ndim() != 2)
    throw py::value_error(fmt::format("bits: {} dimensions, expected 1 (a frame) or 2 (frames by bits)", array.ndim()));
  // Integers of any width, read once as bytes after checking that each is 0 or 1.
  const auto wide = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>::ensure(array);
  if (!wide) throw py::error_already_set();
  const std::size_t frames = array.ndim() == 2 ? static_cast<std::size_t>(array.shape(0)) : 1;
  const std::size_t k = static_cast<std::size_t>(array.shape(array.ndim() - 1));
  if (k < 1 || k > max_info_bits)
    throw py::value_error(fmt::format("bits: {} bits per frame, expected 1 to {}", k, max_info_bits));
  const std::int64_t* in = wide.data();
  if (std::any_of(in, in + frames * k, [](std::int64_t b) { return b != 0 && b != 1; }))
    throw py::value_error("bits: every bit must be 0 or 1");
  const frame_shape shape{code.n(), code.memory(), k, *term};
  const std::size_t values = shape.values();
  py::array_t<std::uint8_t> out = array.ndim() == 2 ? py::array_t<std::uint8_t>({frames, values})
                                                    : py::array_t<std::uint8_t>(values);
  std::uint8_t* code_bits = out.mutable_data();
  {
    py::gil_scoped_release unlocked;
    std::vector<std::uint8_t> info(k);
    for (std::size_t f = 0; f < frames; ++f) {
      std::transform(in + f * k, in + (f + 1) * k, info.begin(), [](std::int64_t b) { return std::uint8_t(b); });
      code.encode(info, {code_bits + f * values, values}, *term);
    }
  }
  return out;
}

}  // namespace

std::string option_text(py::handle value, const char* option, bool list) {
  if (py::isinstance<py::str>(value)) return value.cast<std::string>();
  if (py::isinstance<py::bool_>(value) || value.is_none())
    throw py::type_error(fmt::format("{}: a number is expected, not {}", option, std::string(py::repr(value))));
  if (list && py::isinstance<py::sequence>(value)) {
    std::vector<std::string> items;
    for (const py::handle item : py::reinterpret_borrow<py::sequence>(value)) items.push_back(option_text(item, option));
    return fmt::format("{}", fmt::join(items, ","));
  }
  if (PyIndex_Check(value.ptr())) {
    if (PyObject* index = PyNumber_Index(value.ptr())) return py::str(py::reinterpret_steal<py::object>(index));
    PyErr_Clear();
  }
  if (PyFloat_Check(value.ptr()) || py::hasattr(value, "__float__")) {
    if (PyObject* number = PyNumber_Float(value.ptr())) return py::repr(py::reinterpret_steal<py::object>(number));
    PyErr_Clear();
  }
  throw py::type_error(fmt::format("{}: {} is not a {}", option, std::string(py::repr(value)),
                                   list ? "number, text or sequence of them" : "number or text"));
}

convolutional_code code_argument(py::handle code) {
  if (py::isinstance<convolutional_code>(code)) return code.cast<convolutional_code>();
  if (py::isinstance<py::str>(code)) return code_from_text(code.cast<std::string>(), "--code");
  throw py::type_error("code: a convsim.Code or its text (\"171,133\", \"larsen-k7\") is expected");
}

void set_frame_options(code_options& o, const std::optional<std::string>& termination, py::handle puncture,
                       const std::string& rate, const std::string& crc) {
  o.termination = termination;
  o.puncture = puncture.is_none() ? std::string() : option_text(puncture, "--puncture", true);
  o.rate = rate;
  o.crc = crc;
}

termination code_termination(py::handle code, const convolutional_code& c) {
  if (py::isinstance<py::str>(code)) return named_termination(code.cast<std::string>());
  const named_code* entry = named_code_of(c);
  return entry ? entry->termination : termination::zero_tail;
}

campaign_settings settings_for(const convolutional_code& code, termination term, sweep_options options,
                               bool decoders) {
  // Every option but the code, applied over a campaign of this code (with the termination it
  // brings) as over saved settings.
  options.given = {"--info-bits",  "--decoders",  "--engine",    "--node-limit", "--quantize",
                   "--quant-step", "--bias",      "--fano-delta", "--ebn0",      "--min-frame-errors",
                   "--max-frames", "--channel",   "--crossover", "--seed",       "--termination",
                   "--puncture",   "--rate",      "--crc",       "--wava-iterations", "--list-size"};
  if (!decoders) std::erase(options.given, "--decoders");
  campaign_settings saved(code);
  saved.decoding.termination = term;
  return sweep_settings_over(std::move(saved), options);
}

void bind_code(py::module_& module) {
  py::class_<convolutional_code>(module, "Code", R"(A rate-1/n feed-forward convolutional code, n = 2..4, constraint length K = 2..64.

Code("171,133")       octal generators; the most significant bit of each taps the current input
Code("larsen-k7")     a name from convsim.named_codes()
Code(taps=[[1,1,1,1,0,0,1], [1,0,1,1,0,1,1]])
                      rows of taps, one per code bit, column j tapping the input j steps back;
                      the classic 2 x 7 matrix may hold taps other than 0 and 1 (the classic rule)

Raises ValueError, with the command line's message, for a code it cannot take.)")
      .def(py::init([](const py::object& generators, const std::optional<std::vector<std::vector<long long>>>& taps) {
             if (taps && !generators.is_none()) throw py::value_error("code: give generators or taps, not both");
             if (taps) return code_from_taps(*taps);
             return code_argument(generators.is_none() ? py::str("171,133") : generators);
           }),
           py::arg("generators") = py::none(), py::kw_only(), py::arg("taps") = py::none())
      .def_property_readonly("n", &convolutional_code::n, "code bits per information bit")
      .def_property_readonly("K", &convolutional_code::constraint_length, "constraint length")
      .def_property_readonly("memory", &convolutional_code::memory, "K - 1, the tail steps of a frame")
      .def_property_readonly(
          "generators",
          [](const convolutional_code& c) -> std::optional<std::string> {
            return c.has_octal_form() ? std::optional(c.octal()) : std::nullopt;
          },
          "the octal generators (\"171,133\"); None for taps other than 0 and 1")
      .def_property_readonly("description", &convolutional_code::description,
                             "the octal generators, or the rows of taps when there are none")
      .def_property_readonly(
          "name",
          [](const convolutional_code& c) -> std::optional<std::string> {
            const named_code* entry = named_code_of(c);
            return entry ? std::optional(std::string(entry->name)) : std::nullopt;
          },
          "the name of the code in convsim.named_codes(), or None")
      .def_property_readonly(
          "rates",
          [](const convolutional_code& c) {
            // As --rate looks them up: the first named code with these generators that has rates.
            std::vector<std::pair<std::string, std::string>> rows;
            for (const named_code& entry : named_codes()) {
              if (entry.rates.empty() || !c.has_octal_form() ||
                  convolutional_code::from_octal(entry.generators).octal() != c.octal())
                continue;
              for (const named_rate& r : entry.rates) rows.emplace_back(std::string(r.rate), std::string(r.pattern));
              break;
            }
            return rows;
          },
          "the standard rates of a code the standards puncture, as (rate, puncturing rows, \"\" for\n"
          "the unpunctured rate), for the rate argument; [] for others")
      .def_property_readonly(
          "termination",
          [](const convolutional_code& c) {
            const named_code* entry = named_code_of(c);
            return std::string(termination_name(entry ? entry->termination : termination::zero_tail));
          },
          "how the named code's standard ends its frames (lte-tbcc: \"tail-biting\"), else \"zero-tail\"")
      .def(
          "frame_values", [](const convolutional_code& c, std::size_t info_bits) {
            return frame_shape{c.n(), c.memory(), info_bits}.values();
          },
          py::arg("info_bits") = info_bits_per_frame,
          "Received values of a frame of info_bits information bits: n (info_bits + K - 1).")
      .def(
          "free_distance",
          [](const convolutional_code& c, std::int64_t budget) {
            // Each expansion keeps a node: beyond this the search's memory, not the code, decides.
            if (budget < 1 || budget > max_distance_budget)
              throw py::value_error(fmt::format("budget: {} is outside 1 to {}", budget, max_distance_budget));
            free_distance_result found;
            {
              py::gil_scoped_release unlocked;
              found = free_distance(c, budget);
            }
            if (!found.exact)
              throw py::value_error(fmt::format("free distance: at least {}, not found within {} expansions",
                                                found.distance, budget));
            return found.distance;
          },
          py::arg("budget") = default_distance_budget,
          "The free distance, by a search of at most `budget` expansions; ValueError when it runs out.")
      .def(
          "spectrum",
          [](const convolutional_code& c, int terms) {
            if (terms < 1 || terms > 1000) throw py::value_error("terms: 1 to 1000");
            distance_spectrum spectrum;
            {
              py::gil_scoped_release unlocked;
              spectrum = compute_distance_spectrum(c, terms);
            }
            std::vector<std::tuple<int, std::uint64_t, std::uint64_t>> rows;
            for (const spectrum_term& t : spectrum.terms) rows.emplace_back(t.distance, t.events, t.info_weight);
            return rows;
          },
          py::arg("terms") = spectrum_terms,
          "The first `terms` terms of the distance spectrum from the free distance, as (d, A_d, B_d):\n"
          "A_d error events of weight d leaving the zero state at one step, B_d their information bits\n"
          "equal to 1. ValueError for a catastrophic code or K above 16.")
      .def(
          "column_distances",
          [](const convolutional_code& c, std::optional<int> length) {
            const int l = length.value_or(c.constraint_length());
            if (l < 1 || l > 1000) throw py::value_error("length: 1 to 1000");
            column_distance_profile profile;
            {
              py::gil_scoped_release unlocked;
              profile = column_distances(c, l);
            }
            if (profile.exact < profile.distances.size())
              throw py::value_error(fmt::format("column distances: only the first {} found within the search budget",
                                                profile.exact));
            return profile.distances;
          },
          py::arg("length") = py::none(),
          "The column distance profile d_0 .. d_{length-1} (length K by default): d_j is the least\n"
          "weight of the first j + 1 branches of a path whose first input bit is 1.")
      .def("__eq__", [](const convolutional_code& a, const convolutional_code& b) {
        return a.description() == b.description();
      })
      .def("__hash__", [](const convolutional_code& c) { return py::hash(py::str(c.description())); })
      .def("__repr__", [](const convolutional_code& c) {
        return c.has_octal_form() ? fmt::format("Code('{}')", c.octal()) : fmt::format("Code(<{}>)", c.description());
      });

  module.def("encode", &encode_frames, py::arg("code"), py::arg("bits"), py::kw_only(),
             py::arg("termination") = "zero-tail",
             R"(Encodes frames: bits is a 1-D array (one frame) or a 2-D array (frames by bits) of 0/1
integers or bools; returns uint8 code bits of the same number of dimensions, code bit j of step t
at n t + j. termination: "zero-tail" (n (k + K - 1) bits per frame, the K - 1 tail steps taking
input 0), "truncated" (n k bits, from the zero state, no tail) or "tail-biting" (n k bits, the
register starting in the state the frame's last K - 1 bits leave it in). Unpunctured: a campaign
with --puncture sends only its pattern's positions of these bits.)");

  module.def(
      "named_codes",
      [] {
        std::vector<std::tuple<std::string, std::string, int>> rows;
        for (const named_code& entry : named_codes())
          rows.emplace_back(std::string(entry.name), std::string(entry.generators), entry.free_distance);
        return rows;
      },
      "The named codes as (name, octal generators, published free distance or 0).");
}

}  // namespace convsim::python
