// The nearest-seed fill of a label map.
//
// Every pixel (column i, row r) takes the label of the seed with the smallest
// squared distance (i - x)^2 + (r - y)^2, each difference, square and sum
// rounded to Extended; the later seed wins a tie.  Trying the seeds from
// the last down to the first with "strictly smaller replaces" gives exactly
// this, and so does this fill: an index proposes a few candidates per block
// of pixels under bounds with a wide margin for rounding, and whatever those
// bounds cannot settle is decided by that very comparison.
//
// The fill keeps no state between calls: several threads may fill at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "extended.h"
#include "point_file.h"
#include "status.h"

namespace qs {

// labels holds width * height values, row-major from row 0.  Fails with
// "no Voronoi point." when count is 0, "bad map size." for a size below 1,
// and "image memory allocation error." when working memory runs out (the
// labels are then partly written).
Status FillNearestSeed(const VoronoiPoint* seeds, size_t count, int32_t* labels, int32_t width, int32_t height);

// A rectangle of a map: its first pixel is column col0, row row0 of the map.
struct MapTile {
  int32_t col0, row0;
  int32_t width, height;
};

// The labels of one tile of a map, equal to those pixels of the whole map's
// fill: pixel (i, r) of the tile is pixel (col0 + i, row0 + r) of the map, and
// labels holds tile.width * tile.height values, row-major.  The rule depends
// on pixel coordinates only, so the size of the whole map does not matter.
// The tile must lie within columns and rows 0 .. 2^31 - 1 ("bad map size."
// otherwise); other failures as for FillNearestSeed.
Status FillNearestSeedTile(const VoronoiPoint* seeds, size_t count, int32_t* labels, const MapTile& tile);

// The squared distance of the rule, in Extended.
inline Extended SeedDistance(int64_t column, int64_t row, double x, double y) {
  const Extended dx = Extended(column) - Extended(x);
  const Extended dy = Extended(row) - Extended(y);
  return dx * dx + dy * dy;
}

}  // namespace qs
