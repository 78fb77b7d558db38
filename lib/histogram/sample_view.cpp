/*
 * Reads runs of samples, counted in C order, out of a strided array of any number of dimensions,
 * whatever their kind or byte order. The constructor settles the kind and whether the memory can
 * serve as it lies. The three getters then hand Walk a callback, which receives each stretch along
 * the last dimension and converts it into the caller's buffer. The array's memory is pointed to,
 * not copied, so it must outlive the view. Reading changes no member, so threads may share a view
 * if each has its own buffer.
 */
#include "sample_view.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace qs {

SampleView::SampleView(const void* data, SampleKind kind, bool swapped, std::vector<ptrdiff_t> shape,
                       std::vector<ptrdiff_t> strides)
    : data_(static_cast<const char*>(data)),
      shape_(std::move(shape)),
      strides_(std::move(strides)),
      kind_(Kind::kByte) {
  swapped_ = swapped;
  switch (kind) {
    case SampleKind::kUInt8: kind_ = Kind::kByte; break;
    // Byte order becomes part of the kind for uint16 alone; the wider kinds consult swapped_ when
    // they are loaded.
    case SampleKind::kUInt16: kind_ = swapped ? Kind::kSwapped16 : Kind::kNative16; break;
    case SampleKind::kInt8: kind_ = Kind::kInt8; break;
    case SampleKind::kInt16: kind_ = Kind::kInt16; break;
    case SampleKind::kInt32: kind_ = Kind::kInt32; break;
    case SampleKind::kUInt32: kind_ = Kind::kUInt32; break;
    case SampleKind::kFloat32: kind_ = Kind::kFloat32; break;
    case SampleKind::kFloat64: kind_ = Kind::kFloat64; break;
  }
  for (const ptrdiff_t extent : shape_) size_ *= static_cast<size_t>(extent);
  // C-contiguous as NumPy counts it: a dimension of one sample, or an empty
  // array, says nothing about the strides.
  bool contiguous = true;
  // Strides are in bytes and the expected one assumes two-byte samples, which is enough because
  // the result matters for kNative16 alone. A shape of {3, 4} needs strides {8, 2}.
  ptrdiff_t expected = sizeof(uint16_t);
  for (size_t d = shape_.size(); d-- > 0;) {
    if (shape_[d] != 1 && strides_[d] != expected) contiguous = false;
    expected *= shape_[d];
  }
  if (size_ == 0) contiguous = true;
  const bool aligned = reinterpret_cast<uintptr_t>(data_) % alignof(uint16_t) == 0;
  // Misaligned data is excluded because Get would hand it out as a uint16_t pointer; such samples
  // are copied instead.
  inPlace_ = kind_ == Kind::kNative16 && aligned && contiguous;
}

namespace {

// Goes through bytes, so p needs no alignment, and a swapped float is reversed before it ever
// exists as a float value.
template <class T>
T Load(const char* p, bool swapped) {
  unsigned char bytes[sizeof(T)];
  std::memcpy(bytes, p, sizeof(T));
  if (swapped) std::reverse(bytes, bytes + sizeof(T));
  T v;
  std::memcpy(&v, bytes, sizeof(T));
  return v;
}

}  // namespace

const uint32_t* SampleView::GetPatterns(size_t start, size_t n, uint32_t* buffer) const {
  const bool swapped = swapped_;
  Walk(start, n, [&](size_t at, const char* p, size_t count, ptrdiff_t step) {
    switch (kind_) {
      case Kind::kInt8:
        for (size_t i = 0; i < count; ++i, p += step) {
          // Sign-extended to 16 bits and no further: -1 becomes 0xFFFF, which still indexes a
          // table of 65536 entries, where 32 bits of sign would run past it.
          buffer[at + i] =
              static_cast<uint32_t>(static_cast<uint16_t>(static_cast<int16_t>(static_cast<signed char>(*p))));
        }
        break;
      case Kind::kInt16:
        for (size_t i = 0; i < count; ++i, p += step) buffer[at + i] = Load<uint16_t>(p, swapped);
        break;
      // Loads four bytes a sample, so this branch suits the 32-bit kinds.
      default:
        if (!swapped && step == static_cast<ptrdiff_t>(sizeof(uint32_t))) {
          std::memcpy(buffer + at, p, count * sizeof(uint32_t));
        } else {
          for (size_t i = 0; i < count; ++i, p += step) buffer[at + i] = Load<uint32_t>(p, swapped);
        }
    }
  });
  return buffer;
}

const double* SampleView::GetReal(size_t start, size_t n, double* buffer) const {
  // The kind is chosen once per block, not per sample.
  const auto read = [&](auto sample) {
    using T = decltype(sample);
    const bool swapped = swapped_;
    Walk(start, n, [&](size_t at, const char* p, size_t count, ptrdiff_t step) {
      if (!swapped && step == static_cast<ptrdiff_t>(sizeof(T))) {
        for (size_t i = 0; i < count; ++i) buffer[at + i] = static_cast<double>(Load<T>(p + i * sizeof(T), false));
      } else {
        for (size_t i = 0; i < count; ++i, p += step) buffer[at + i] = static_cast<double>(Load<T>(p, swapped));
      }
    });
  };
  switch (kind_) {
    case Kind::kInt8: read(int8_t{}); break;
    case Kind::kInt16: read(int16_t{}); break;
    case Kind::kInt32: read(int32_t{}); break;
    case Kind::kUInt32: read(uint32_t{}); break;
    case Kind::kFloat32: read(float{}); break;
    case Kind::kFloat64: read(double{}); break;
    // The 8-bit and 16-bit unsigned kinds, which Sample decodes.
    default:
      Walk(start, n, [&](size_t at, const char* p, size_t count, ptrdiff_t step) {
        for (size_t i = 0; i < count; ++i, p += step) buffer[at + i] = Sample(p);
      });
  }
  return buffer;
}

// Calls run(at, p, count, step) for each stretch, where `at` is the stretch's offset in the output
// and step is in bytes, possibly negative. The range must lie within the array: nothing here
// checks it.
template <class Run>
void SampleView::Walk(size_t start, size_t n, Run&& run) const {
  if (n == 0) return;
  if (shape_.empty()) {  // a 0-d array holds one sample
    run(size_t{0}, data_, size_t{1}, ptrdiff_t{0});
    return;
  }
  // The multi-index of `start` in C order, and its address.
  const size_t ndim = shape_.size();
  std::vector<ptrdiff_t> index(ndim);
  const char* p = data_;
  size_t rest = start;
  // With shape {3, 4} and start 6, the last index is 6 % 4 = 2 and the first 1 % 3 = 1. For n = 5
  // the stretches are then 2 samples of row 1 and 3 of row 2.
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
    const size_t count = std::min(static_cast<size_t>(last - index[ndim - 1]), n - done);
    run(done, p, count, step);
    done += count;
    if (done == n) return;
    // Next row: reset the last index and carry.
    p -= index[ndim - 1] * step;
    index[ndim - 1] = 0;
    for (size_t d = ndim - 1; d-- > 0;) {
      p += strides_[d];
      if (++index[d] < shape_[d]) break;
      // This dimension is used up: step back over its whole extent, then let the next outer one
      // advance.
      p -= index[d] * strides_[d];
      index[d] = 0;
    }
  }
}

uint16_t SampleView::Sample(const char* p) const {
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
      // The shift works on an int, so the cast is what drops the bits above 16: 0x1234 gives
      // 0x3412.
      return static_cast<uint16_t>((v >> 8) | (v << 8));
    }
    default: return 0;  // wider samples are read by GetReal
  }
}

const uint16_t* SampleView::Get(size_t start, size_t n, uint16_t* buffer) const {
  // The buffer goes untouched here, so callers may pass an empty one for an in-place view.
  if (inPlace_) return reinterpret_cast<const uint16_t*>(data_) + start;
  Walk(start, n, [&](size_t at, const char* p, size_t count, ptrdiff_t step) {
    if (kind_ == Kind::kByte && step == 1) {
      const auto* bytes = reinterpret_cast<const unsigned char*>(p);
      for (size_t i = 0; i < count; ++i) buffer[at + i] = bytes[i];
    } else if (kind_ == Kind::kNative16 && step == sizeof(uint16_t)) {
      std::memcpy(buffer + at, p, count * sizeof(uint16_t));
    } else {
      for (size_t i = 0; i < count; ++i, p += step) buffer[at + i] = Sample(p);
    }
  });
  return buffer;
}

}  // namespace qs
