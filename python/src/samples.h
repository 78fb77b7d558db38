// Sample arrays from Python: NumPy arrays of uint8, uint16, int8, int16,
// int32, uint32, float32 or float64, of any shape, layout and byte order,
// checked and viewed as SampleView reads them.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "sample_view.h"

namespace qs {

namespace py = pybind11;

// The array behind obj, which must hold samples of one of the kinds above;
// otherwise a TypeError naming what the argument is and its dtype.
py::array SampleArray(py::handle obj, const char* argument);
// The same for kernels that take uint8 and uint16 samples alone.
py::array SixteenBitSampleArray(py::handle obj, const char* argument);

// True when the dtype's values are stored in this machine's byte order.
bool NativeOrder(const py::dtype& type);

// The samples of an array from SampleArray, which must outlive this object.
// Reading them needs no Python state, so it runs with the interpreter lock
// released.
class SampleBlocks : public SampleView {
 public:
  explicit SampleBlocks(const py::array& samples);
};

}  // namespace qs
