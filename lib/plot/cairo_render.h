// A drawing rendered to pixels through Cairo, text in the system's
// DejaVu Sans.
#pragma once

#include <cstdint>
#include <vector>

#include "drawing.h"
#include "status.h"

namespace qs {

// The drawing's width x height pixels, top row first, 3 bytes each.
Status RenderDrawing(const Drawing& drawing, std::vector<uint8_t>& rgb);

}  // namespace qs
