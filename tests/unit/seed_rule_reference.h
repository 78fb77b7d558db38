// The plain nearest-seed rule, as the reference for the fast fill: every
// seed tried for every pixel, from the last down, a strictly smaller Extended
// distance replacing.
#pragma once

#include <cstdint>
#include <vector>

#include "nearest_seed.h"

namespace qs {

inline std::vector<int32_t> BruteFill(const std::vector<VoronoiPoint>& seeds, int32_t width, int32_t height) {
  std::vector<int32_t> labels(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (int32_t r = 0; r < height; ++r) {
    for (int32_t i = 0; i < width; ++i) {
      size_t best = seeds.size() - 1;
      Extended d = SeedDistance(i, r, seeds[best].x, seeds[best].y);
      for (size_t k = seeds.size() - 1; k-- > 0;) {
        Extended e = SeedDistance(i, r, seeds[k].x, seeds[k].y);
        if (e < d) best = k, d = e;
      }
      labels[static_cast<size_t>(r) * static_cast<size_t>(width) + static_cast<size_t>(i)] = seeds[best].label;
    }
  }
  return labels;
}

}  // namespace qs
