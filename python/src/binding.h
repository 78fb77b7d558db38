// Pieces shared by the parts of the extension module.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "bin_index.h"
#include "status.h"

namespace qs {

namespace py = pybind11;

void BindHistogram(py::module_& m);
void BindTiff(py::module_& m);
void BindSeeds(py::module_& m);
void BindFit(py::module_& m);
void BindColoc(py::module_& m);

// The exception classes of the package (set up by the module).
extern PyObject* tiffError;
extern PyObject* tiffWarning;

// Raises the given Python exception type with the failure's line.
[[noreturn]] void Raise(PyObject* type, const std::string& line);
inline void RaiseIfFailed(const Status& status, PyObject* type) {
  if (!status.ok()) Raise(type, status.message());
}

// (base, step, count) as an axis; a count beyond the 32-bit range is taken
// at its limit, as the programs read their arguments.
Axis AxisFromBins(py::handle bins, const char* argument);
int32_t SaturatedCount(py::handle count);

}  // namespace qs
