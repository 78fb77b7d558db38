// quantsuite._core: the suite's kernels on NumPy arrays.
#include <pybind11/pybind11.h>

#include <algorithm>
#include <limits>

#include "binding.h"

namespace qs {

PyObject* tiffError = nullptr;
PyObject* tiffWarning = nullptr;

void Raise(PyObject* type, const std::string& line) {
  PyErr_SetString(type, line.c_str());
  throw py::error_already_set();
}

py::str Decoded(std::string_view text) {
  return py::module_::import("os").attr("fsdecode")(py::bytes(text.data(), text.size()));
}

void EmitWarnings(HeldWarnings& held, PyObject* category) {
  const std::string text = held.Take();
  for (size_t begin = 0; begin < text.size();) {
    const size_t end = text.find('\n', begin);
    const std::string line = Decoded(std::string_view(text).substr(begin, end - begin));
    if (PyErr_WarnEx(category, line.c_str(), 1) != 0) throw py::error_already_set();
    begin = end + 1;
  }
}

int32_t SaturatedCount(py::handle count) {
  py::int_ whole = py::reinterpret_steal<py::int_>(PyNumber_Index(count.ptr()));
  if (!whole) throw py::error_already_set();
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(whole.ptr(), &overflow);
  if (overflow > 0) return std::numeric_limits<int32_t>::max();
  if (overflow < 0) return std::numeric_limits<int32_t>::min();
  constexpr long long kLow = std::numeric_limits<int32_t>::min(), kHigh = std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(std::clamp(value, kLow, kHigh));
}

Axis AxisFromBins(py::handle bins, const char* argument) {
  const std::string expected = std::string(argument) + " must be a (base, step, count) sequence";
  if (!PySequence_Check(bins.ptr()) || PyUnicode_Check(bins.ptr()) || PySequence_Size(bins.ptr()) != 3) {
    PyErr_Clear();
    throw py::type_error(expected);
  }
  const auto items = py::reinterpret_borrow<py::sequence>(bins);
  Axis axis{};
  axis.base = py::cast<double>(py::float_(items[0]));
  axis.step = py::cast<double>(py::float_(items[1]));
  axis.pels = SaturatedCount(items[2]);
  return axis;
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
