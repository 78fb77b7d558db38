// The nearest-seed fill of a label map.
//
// Every pixel (column i, row r) takes the label of the seed with the smallest
// squared distance (i - x)^2 + (r - y)^2, each difference, square and sum
// rounded to long double; the later seed wins a tie.  Trying the seeds from
// the last down to the first with "strictly smaller replaces" gives exactly
// this, and so does this fill: an index proposes a few candidates per block
// of pixels under bounds with a wide margin for rounding, and whatever those
// bounds cannot settle is decided by that very comparison.
#pragma once

#include <cstddef>
#include <cstdint>

#include "point_file.h"

// labels holds width * height values, row-major from row 0.  count >= 1.
void FillNearestSeed(const VoronoiPoint* seeds, size_t count, int32_t* labels, int32_t width, int32_t height);

// The squared distance of the rule, in long double.
inline long double SeedDistance(int64_t column, int64_t row, double x, double y) {
  long double dx = static_cast<long double>(column) - x;
  long double dy = static_cast<long double>(row) - y;
  return dx * dx + dy * dy;
}
