// What the parts of the Python module share: the options a call takes, held as the command line's
// option values so that one function (sim/campaign_options.h) checks them with the command line's
// messages, and the settings they make.
#pragma once

#include <nlohmann/json.hpp>
#include <pybind11/pybind11.h>

#include <optional>
#include <string>

#include "code/convolutional_code.h"
#include "sim/campaign_options.h"

namespace convsim::python {

namespace py = pybind11;

// The text the command line would be given for `value` (a str as it is; an int; a float by its
// repr, which reads back to the same double; a sequence of these joined by commas when `list`);
// throws TypeError naming `option` for anything else.
std::string option_text(py::handle value, const char* option, bool list = false);

// The JSON value as Python objects (None, bool, int, float, str, list, dict).
py::object json_to_python(const nlohmann::json& j);

// A Code, or the text of one: octal generators or a name.
convolutional_code code_argument(py::handle code);

// The frame's options every call that draws or decodes frames takes (--termination, --puncture,
// --rate, --crc), as the command line's text; puncture may be a sequence of rows.
void set_frame_options(code_options& o, const std::optional<std::string>& termination, py::handle puncture,
                       const std::string& rate, const std::string& crc);

// The termination a code brings when none is given: a named code's (its text, or a Code of the
// named code's generators), zero-tail otherwise.
termination code_termination(py::handle code, const convolutional_code& c);

// The campaign settings `options` give for `code`, every value checked as the command line checks
// it; without `decoders` (a channel) options.code.decoders is not looked at. Throws command_failure,
// which reaches Python as ValueError with the command line's message.
campaign_settings settings_for(const convolutional_code& code, termination term, sweep_options options,
                               bool decoders = true);

void bind_code(py::module_& module);
void bind_decoders(py::module_& module);
void bind_sweep(py::module_& module);

}  // namespace convsim::python
