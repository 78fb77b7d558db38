/*
 * Checks arrays from Python and describes their memory so that it can be read in place.
 * SampleArray comes first and lets through only the accepted kinds and sizes. SampleBlocks then
 * hands the data pointer, kind, byte order, shape and strides to SampleView. KindOf has no error
 * branch, so it gives a right answer only for an array that has passed SampleArray.
 */
#include "samples.h"

#include <bit>
#include <string>
#include <vector>

namespace qs {

py::array SampleArray(py::handle obj, const char* argument) {
  // ensure clears Python's own error and gives an empty handle on failure, so the TypeError below
  // is the one the caller sees.
  py::array a = py::array::ensure(obj);
  if (!a) throw py::type_error(std::string(argument) + " must be an array of samples");
  const py::dtype type = a.dtype();
  const char kind = type.kind();
  const auto itemsize = type.itemsize();
  const bool integer = (kind == 'u' || kind == 'i') && (itemsize == 1 || itemsize == 2 || itemsize == 4);
  const bool real = kind == 'f' && (itemsize == 4 || itemsize == 8);
  if (!integer && !real) {
    throw py::type_error(std::string(argument) + " has dtype " + py::str(py::handle(type)).cast<std::string>() +
                         "; samples are uint8, uint16, int8, int16, int32, uint32, float32 or float64");
  }
  return a;
}

py::array SixteenBitSampleArray(py::handle obj, const char* argument) {
  py::array a = SampleArray(obj, argument);
  const py::dtype type = a.dtype();
  // SampleArray has already limited unsigned items to 1, 2 or 4 bytes, so this size test drops
  // uint32.
  if (type.kind() != 'u' || type.itemsize() > 2) {
    throw py::type_error(std::string(argument) + " has dtype " + py::str(py::handle(type)).cast<std::string>() +
                         "; only uint8 and uint16 samples are taken");
  }
  return a;
}

bool NativeOrder(const py::dtype& type) {
  const char order = type.byteorder();
  // '=' is native order and '|' marks types without one, such as uint8. On a little-endian machine
  // '>' gives false.
  return order == '=' || order == '|' || order == (std::endian::native == std::endian::little ? '<' : '>');
}

namespace {

SampleKind KindOf(const py::dtype& type) {
  const char kind = type.kind();
  const auto itemsize = type.itemsize();
  if (kind == 'u') {
    return itemsize == 1 ? SampleKind::kUInt8 : itemsize == 2 ? SampleKind::kUInt16 : SampleKind::kUInt32;
  }
  if (kind == 'i') return itemsize == 1 ? SampleKind::kInt8 : itemsize == 2 ? SampleKind::kInt16 : SampleKind::kInt32;
  return itemsize == 4 ? SampleKind::kFloat32 : SampleKind::kFloat64;
}

std::vector<ptrdiff_t> ShapeOf(const py::array& a) { return {a.shape(), a.shape() + a.ndim()}; }
std::vector<ptrdiff_t> StridesOf(const py::array& a) { return {a.strides(), a.strides() + a.ndim()}; }

}  // namespace

// Strides are in bytes and pass through unchanged, so slices and transposed arrays need no copy.
SampleBlocks::SampleBlocks(const py::array& samples)
    : SampleView(samples.data(), KindOf(samples.dtype()), !NativeOrder(samples.dtype()), ShapeOf(samples),
                 StridesOf(samples)) {}

}  // namespace qs
