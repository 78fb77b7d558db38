// The boundary overlay of seedmap: after the fill, boundary points set
// single pixels, in order, until the first point outside the map or with a
// negative label.
#pragma once

#include <cstdint>

#include "extended.h"
#include "point_file.h"

namespace qs {

// x + 0.5 in Extended, truncated toward zero, as a column or row index;
// false outside 0 .. size - 1.
inline bool PixelIndex(double v, int32_t size, int32_t* index) {
  const Extended shifted = Extended(v) + Extended(0.5);
  if (!(shifted > Extended(-1) && shifted < Extended(size))) return false;
  *index = static_cast<int32_t>(static_cast<int64_t>(shifted));
  return true;
}

// Sets the pixel of one boundary point; false (nothing set) for a point that
// ends the overlay.
inline bool SetBoundaryPixel(const VoronoiPoint& p, int32_t* labels, int32_t width, int32_t height) {
  int32_t ix = 0, iy = 0;
  if (!(PixelIndex(p.x, width, &ix) && PixelIndex(p.y, height, &iy) && p.label >= 0)) return false;
  labels[int64_t{iy} * width + ix] = p.label;
  return true;
}

}  // namespace qs
