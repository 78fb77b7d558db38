// The plain way to read a marker file: fgets into a 2048-byte buffer and
// sscanf on every piece.  The tests hold the marker reader to it, value for
// value; the benchmark measures against it.
#pragma once

#include <cstdio>
#include <vector>

#include "fit.h"

namespace qs {

inline std::vector<MarkerPair> ReadMarkersByFgets(std::FILE* in) {
  std::vector<MarkerPair> pairs;
  char piece[2048];
  while (std::fgets(piece, sizeof piece, in) != nullptr) {
    double v[6];
    if (std::sscanf(piece, "%lf %lf %lf %lf %lf %lf", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) == 6) {
      pairs.push_back({v[0] + 0.5, v[1] + 0.5, v[2] + 0.5, v[3] + 0.5, v[4] + 0.5, v[5] + 0.5});
    }
  }
  return pairs;
}

}  // namespace qs
