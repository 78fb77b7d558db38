// Pieces shared by the parts of the extension module.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>

#include "bin_index.h"
#include "messages.h"
#include "status.h"

namespace qs {

namespace py = pybind11;

void BindHistogram(py::module_& m);
void BindTiff(py::module_& m);
void BindSeeds(py::module_& m);
void BindFit(py::module_& m);

// The exception classes of the package (set up by the module).
extern PyObject* tiffError;
extern PyObject* tiffWarning;

// Raises the given Python exception type with the failure's line.
[[noreturn]] void Raise(PyObject* type, const std::string& line);
inline void RaiseIfFailed(const Status& status, PyObject* type) {
  if (!status.ok()) Raise(type, status.message());
}

// Text from the library, which quotes paths byte for byte, as str.
py::str Decoded(std::string_view text);
// Each held warning line through warnings.warn with the given category, in
// order; nothing is held afterwards.
void EmitWarnings(HeldWarnings& held, PyObject* category);

// (base, step, count) as an axis; a count beyond the 32-bit range is taken
// at its limit, as the programs read their arguments.
Axis AxisFromBins(py::handle bins, const char* argument);
int32_t SaturatedCount(py::handle count);

}  // namespace qs
