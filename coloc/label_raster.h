// A label image as a text raster, as seedmap writes it: the header line
// "width<TAB>height<TAB>maximum", then width * height integers, one per
// line, row 0 first.  Blanks around a number and "\r\n" line ends are
// accepted, as is a last line without its newline.
#pragma once

#include <cstdint>
#include <vector>

#include "status.h"

// True when the file at path starts as a TIFF file does (or cannot be read
// at all, so that the TIFF reader gives its message).
bool LooksLikeTiff(const char* path);

// Reads the raster at path through the suite's raster reader.  A fault is
// its "PATH:LINE: message." ("bad header.", "not an integer.", "too few
// values.", "too many values.", "PATH : read error."), or "label out of
// range." for a value beyond 64 bits; a file that cannot be opened is
// "PATH : file not found.".
qs::Status ReadLabelRaster(const char* path, int32_t& width, int32_t& height, std::vector<int64_t>& labels);
