/*
 * Prints a block of values as text in two passes, one for the maximum in the header and one for
 * the lines, all through one TextOut whose Finish gives the result.
 */
#include "text_raster.h"

#include <unistd.h>

#include "text_out.h"

namespace qs {

namespace {

template <class T>
T RasterMaximum(const T* values, uint64_t count) {
  T maximum = 0;
  for (uint64_t k = 0; k < count; ++k) {
    if (values[k] > maximum) maximum = values[k];
  }
  return maximum;
}

// Overloads let WriteRaster choose by value type: counts print unsigned, labels with their sign.
void Put(TextOut& out, uint64_t v) { out.PutUnsigned(v); }
void Put(TextOut& out, uint32_t v) { out.PutUnsigned(v); }
void Put(TextOut& out, int32_t v) { out.PutSigned(v); }

template <class T>
Status WriteRaster(const T* values, int32_t width, int32_t height) {
  // Widened before multiplying: 65536 * 65536 would overflow 32 bits.
  uint64_t count = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  TextOut out(STDOUT_FILENO);
  out.PutSigned(width);
  out.PutChar('\t');
  out.PutSigned(height);
  out.PutChar('\t');
  Put(out, RasterMaximum(values, count));
  out.PutChar('\n');
  for (uint64_t k = 0; k < count;) {
    // A run of zeros goes out in one call: for 5 0 0 7, k jumps from 1 to 3 after PutZeroLines(2).
    if (values[k] == 0) {
      uint64_t end = k + 1;
      while (end < count && values[end] == 0) ++end;
      out.PutZeroLines(end - k);
      k = end;
    } else {
      Put(out, values[k++]);
      out.PutChar('\n');
    }
  }
  return out.Finish();
}

}  // namespace

Status WriteTextRaster(const uint64_t* values, int32_t width, int32_t height) {
  return WriteRaster(values, width, height);
}

Status WriteTextRaster(const uint32_t* values, int32_t width, int32_t height) {
  return WriteRaster(values, width, height);
}

Status WriteTextRaster(const int32_t* values, int32_t width, int32_t height) {
  return WriteRaster(values, width, height);
}

}  // namespace qs
