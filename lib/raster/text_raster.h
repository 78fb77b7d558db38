// The text raster: a header line "width<TAB>height<TAB>maximum", then
// width * height values, one per line, row by row from row 0.  The maximum
// starts at 0 and is replaced only by a strictly greater value, so a raster
// of zeros (or of negative labels) has the maximum 0.
#pragma once

#include <cstdint>

#include "status.h"

namespace qs {

// Writes the raster of a contiguous row-major block to standard output.
// Counts are unsigned (64 or 32 bits), labels signed 32-bit.  A failed write
// gives "output write error.".
Status WriteTextRaster(const uint64_t* values, int32_t width, int32_t height);
Status WriteTextRaster(const uint32_t* values, int32_t width, int32_t height);
Status WriteTextRaster(const int32_t* values, int32_t width, int32_t height);

}  // namespace qs
