// quantsuite._core: the suite's kernels on NumPy arrays.
#include <pybind11/pybind11.h>

#include "binding.h"

namespace qs {

PyObject* tiffError = nullptr;
PyObject* tiffWarning = nullptr;

void Raise(PyObject* type, const std::string& line) {
  PyErr_SetString(type, line.c_str());
  throw py::error_already_set();
}

}  // namespace qs

PYBIND11_MODULE(_core, m) {
  using namespace qs;
  m.doc() = "The suite's binning rule, joint histogram, reader, seed fill and fit on NumPy arrays.";
  tiffError = PyErr_NewExceptionWithDoc("quantsuite.TiffError",
                                        "A file the reader refuses; str() is the line the programs print.",
                                        PyExc_Exception, nullptr);
  tiffWarning =
      PyErr_NewExceptionWithDoc("quantsuite.TiffWarning", "A defect the reader tolerates.", PyExc_UserWarning, nullptr);
  if (tiffError == nullptr || tiffWarning == nullptr) throw py::error_already_set();
  m.attr("TiffError") = py::handle(tiffError);
  m.attr("TiffWarning") = py::handle(tiffWarning);
  BindHistogram(m);
  BindTiff(m);
  BindSeeds(m);
  BindFit(m);
}
