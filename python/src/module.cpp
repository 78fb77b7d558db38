// quantsuite._core: the suite's kernels on NumPy arrays.
#include <pybind11/pybind11.h>

#include "binding.h"

namespace qs {

// Null until the module's init function sets them. Each holds its own reference for the life of
// the process.
PyObject* tiffError = nullptr;
PyObject* tiffWarning = nullptr;

// Does not return: the exception takes over the Python error set on the line before.
void Raise(PyObject* type, const std::string& line) {
  PyErr_SetString(type, line.c_str());
  throw py::error_already_set();
}

py::str Decoded(std::string_view text) {
  return py::module_::import("os").attr("fsdecode")(py::bytes(text.data(), text.size()));
}

// Gives one Python warning for each line of the held text: "a\nb\n" warns at begin 0 and 2 and
// stops at 4, the size.
void EmitWarnings(HeldWarnings& held, PyObject* category) {
  const std::string text = held.Take();
  for (size_t begin = 0; begin < text.size();) {
    const size_t end = text.find('\n', begin);
    const std::string line = Decoded(std::string_view(text).substr(begin, end - begin));
    // A nonzero result means a warning filter made this line an exception, which is already set.
    // The lines after it are then not emitted.
    if (PyErr_WarnEx(category, line.c_str(), 1) != 0) throw py::error_already_set();
    begin = end + 1;
  }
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
  // Setting the attribute takes a further reference, so the globals stay valid even if Python code
  // deletes the name from the module.
  m.attr("TiffError") = py::handle(tiffError);
  m.attr("TiffWarning") = py::handle(tiffWarning);
  BindHistogram(m);
  BindTiff(m);
  BindSeeds(m);
  BindFit(m);
  BindColoc(m);
  BindTiffFiles(m);
}
