// The Python module's entry: the parts it binds, and how C++ errors cross into Python (ValueError
// for a bad setting or value, MemoryError for memory that could not be had, OSError for a file).
#include <pybind11/pybind11.h>

#include <new>
#include <stdexcept>

#include "decoders/frame_decoder.h"
#include "python/bindings.h"
#include "sim/settings_json.h"

namespace convsim::python {
namespace {

void translate_errors(std::exception_ptr error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const command_failure& e) {
    PyErr_SetString(e.code() == exit_no_input || e.code() == exit_cannot_create ? PyExc_OSError
                    : e.code() == exit_os_error                                  ? PyExc_MemoryError
                                                                                 : PyExc_ValueError,
                    e.what());
  } catch (const code_error& e) {
    PyErr_SetString(PyExc_ValueError, e.what());
  } catch (const settings_error& e) {
    PyErr_SetString(PyExc_ValueError, e.what());
  } catch (const node_allocation_error& e) {
    PyErr_SetString(PyExc_MemoryError, e.what());
  }
}

}  // namespace

PYBIND11_MODULE(_convsim, module) {
  module.doc() =
      "convsim: convolutional codes, the campaign's channels, every decoder of the catalogue and whole\n"
      "campaigns (sweep), on NumPy arrays. See help(convsim.Code), help(convsim.Channel),\n"
      "help(convsim.Decoder) and help(convsim.sweep).";
  module.attr("__version__") = CONVSIM_VERSION;
  py::register_exception_translator(translate_errors);
  bind_code(module);
  bind_decoders(module);
  bind_sweep(module);
}

}  // namespace convsim::python
