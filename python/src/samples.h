// Sample arrays from Python: uint8 or uint16 NumPy arrays of any shape and
// layout, read in C order as blocks of uint16 samples.  A C-contiguous
// aligned native uint16 array is read in place; anything else (uint8,
// other byte order, strided or misaligned views) is gathered block by block
// into a small buffer, never copied whole.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qs {

namespace py = pybind11;

// The array behind obj, which must hold uint8 or uint16 samples; otherwise a
// TypeError naming what the argument is and its dtype.
py::array SampleArray(py::handle obj, const char* argument);

// True when the dtype's values are stored in this machine's byte order.
bool NativeOrder(const py::dtype& type);

class SampleBlocks {
 public:
  // The array must come from SampleArray and outlive this object.
  explicit SampleBlocks(const py::array& samples);

  size_t size() const { return size_; }
  // The samples [start, start + n) in C order: a pointer into the array
  // itself when it is read in place, otherwise into buffer (n samples).
  // Needs no Python state, so it runs with the interpreter lock released.
  const uint16_t* Get(size_t start, size_t n, uint16_t* buffer) const;
  // True when Get never writes to its buffer.
  bool in_place() const { return inPlace_; }

 private:
  enum class Kind { kByte, kNative16, kSwapped16 };

  uint16_t Sample(const char* p) const;

  const char* data_;
  std::vector<ptrdiff_t> shape_;
  std::vector<ptrdiff_t> strides_;  // in bytes, may be negative or zero
  size_t size_ = 1;
  Kind kind_;
  bool inPlace_ = false;
};

}  // namespace qs
