#include "samples.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

namespace qs {

py::array SampleArray(py::handle obj, const char* argument) {
  py::array a = py::array::ensure(obj);
  if (!a) throw py::type_error(std::string(argument) + " must be an array of uint8 or uint16 samples");
  const py::dtype type = a.dtype();
  const char kind = type.kind();
  const auto itemsize = type.itemsize();
  if (kind != 'u' || (itemsize != 1 && itemsize != 2)) {
    throw py::type_error(std::string(argument) + " has dtype " + py::str(py::handle(type)).cast<std::string>() +
                         "; only uint8 and uint16 samples are counted");
  }
  return a;
}

bool NativeOrder(const py::dtype& type) {
  const char order = type.byteorder();
  return order == '=' || order == '|' || order == (std::endian::native == std::endian::little ? '<' : '>');
}

SampleBlocks::SampleBlocks(const py::array& samples)
    : data_(static_cast<const char*>(samples.data())), kind_(Kind::kByte) {
  const py::dtype type = samples.dtype();
  if (type.itemsize() == 2) {
    kind_ = NativeOrder(type) ? Kind::kNative16 : Kind::kSwapped16;
  }
  const auto ndim = samples.ndim();
  for (py::ssize_t d = 0; d < ndim; ++d) {
    shape_.push_back(samples.shape(d));
    strides_.push_back(samples.strides(d));
    size_ *= static_cast<size_t>(samples.shape(d));
  }
  const bool aligned = reinterpret_cast<uintptr_t>(data_) % alignof(uint16_t) == 0;
  inPlace_ = kind_ == Kind::kNative16 && aligned && (samples.flags() & py::array::c_style) != 0;
}

uint16_t SampleBlocks::Sample(const char* p) const {
  switch (kind_) {
    case Kind::kByte: return static_cast<unsigned char>(*p);
    case Kind::kNative16: {
      uint16_t v;
      std::memcpy(&v, p, sizeof v);
      return v;
    }
    case Kind::kSwapped16: {
      uint16_t v;
      std::memcpy(&v, p, sizeof v);
      return static_cast<uint16_t>((v >> 8) | (v << 8));
    }
  }
  return 0;
}

const uint16_t* SampleBlocks::Get(size_t start, size_t n, uint16_t* buffer) const {
  if (inPlace_) return reinterpret_cast<const uint16_t*>(data_) + start;
  if (n == 0) return buffer;
  if (shape_.empty()) {  // a 0-d array holds one sample
    buffer[0] = Sample(data_);
    return buffer;
  }
  // The multi-index of `start` in C order, and its address.
  const size_t ndim = shape_.size();
  std::vector<ptrdiff_t> index(ndim);
  const char* p = data_;
  size_t rest = start;
  for (size_t d = ndim; d-- > 0;) {
    const auto extent = static_cast<size_t>(shape_[d]);
    index[d] = static_cast<ptrdiff_t>(rest % extent);
    rest /= extent;
    p += index[d] * strides_[d];
  }
  // Along the last dimension, then carry into the ones before it.
  const ptrdiff_t last = shape_[ndim - 1];
  const ptrdiff_t step = strides_[ndim - 1];
  size_t done = 0;
  while (true) {
    const size_t run = std::min(static_cast<size_t>(last - index[ndim - 1]), n - done);
    const char* q = p;
    if (kind_ == Kind::kByte && step == 1) {
      const auto* bytes = reinterpret_cast<const unsigned char*>(q);
      for (size_t i = 0; i < run; ++i) buffer[done + i] = bytes[i];
    } else {
      for (size_t i = 0; i < run; ++i, q += step) buffer[done + i] = Sample(q);
    }
    done += run;
    if (done == n) return buffer;
    // Next row: reset the last index and carry.
    p -= index[ndim - 1] * step;
    index[ndim - 1] = 0;
    for (size_t d = ndim - 1; d-- > 0;) {
      p += strides_[d];
      if (++index[d] < shape_[d]) break;
      p -= index[d] * strides_[d];
      index[d] = 0;
    }
  }
}

}  // namespace qs
