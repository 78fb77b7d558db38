// The inner loops of the nearest-seed fill in plain C++.  They are the
// reference for the vector kernels: each lane of those performs exactly
// these operations in this order (no fused multiply-add: the library is
// built with -ffp-contract=off), so both give the very same numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "seed_margins.h"

namespace qs {

namespace seed_kernels {

constexpr int kLanes = 4;

inline double Min(double a, double b) { return b < a ? b : a; }
inline double Max(double a, double b) { return a < b ? b : a; }

// For kLanes pixels of a row from column0 on: the smallest and second
// smallest of (column - x[j])^2 + q[j] over the candidates j, and the j of the
// smallest (the first j to reach it).
inline void NearestTwoRowPlain(const double* x, const double* q, size_t n, double column0, double* best, double* second,
                               double* arg) {
  const double inf = std::numeric_limits<double>::infinity();
  for (int l = 0; l < kLanes; ++l) best[l] = second[l] = inf, arg[l] = 0;
  for (size_t j = 0; j < n; ++j) {
    for (int l = 0; l < kLanes; ++l) {
      const double dx = (column0 + l) - x[j];
      const double d = dx * dx + q[j];
      arg[l] = d < best[l] ? static_cast<double>(j) : arg[l];
      second[l] = Min(second[l], Max(best[l], d));
      best[l] = Min(best[l], d);
    }
  }
}

// The same for a block of 4 x 4 pixels: out[4 * row + column] for rows and
// columns from row0 and column0, each distance (column - x)^2 + (row - y)^2.
inline void NearestTwoBlockPlain(const double* x, const double* y, size_t n, double column0, double row0, double* best,
                                 double* second, double* arg) {
  const double inf = std::numeric_limits<double>::infinity();
  for (int p = 0; p < 16; ++p) best[p] = second[p] = inf, arg[p] = 0;
  for (size_t j = 0; j < n; ++j) {
    double dx2[4], dy2[4];
    for (int l = 0; l < 4; ++l) {
      const double dx = (column0 + l) - x[j], dy = (row0 + l) - y[j];
      dx2[l] = dx * dx;
      dy2[l] = dy * dy;
    }
    for (int p = 0; p < 16; ++p) {
      const double d = dx2[p & 3] + dy2[p >> 2];
      arg[p] = d < best[p] ? static_cast<double>(j) : arg[p];
      second[p] = Min(second[p], Max(best[p], d));
      best[p] = Min(best[p], d);
    }
  }
}

// Labels four pixels of a row when every one has its nearest candidate clear
// of the second beyond the margin; false, and nothing written, otherwise.
inline bool LabelFourClearPlain(const double* best, const double* second, const double* arg, const int32_t* labels,
                                int32_t* out) {
  for (int l = 0; l < 4; ++l) {
    if (!(second[l] > Beyond(best[l]))) return false;
  }
  for (int l = 0; l < 4; ++l) out[l] = labels[static_cast<int32_t>(arg[l])];
  return true;
}

// Four children of a node in a 2 x 2 layout: child c has the columns of
// child c & 1 and the rows of child 2 * (c >> 1), and keeps the seeds whose
// squared distance to its rectangle is at most its limit (-1 keeps none).
struct SplitBox {
  double left[2], right[2];  // columns of children 0 and 1
  double top[2], bottom[2];  // rows of children 0 and 2
  double limit[4];
};

// Hands each seed k of the list (k = 0 .. n - 1 when list is null) to the
// children it is near: appended to to[c], counted in kept[c].
inline void SplitSeedsPlain(const double* x, const double* y, const uint32_t* list, size_t n, const SplitBox& box,
                            uint32_t* const* to, size_t* kept) {
  for (size_t j = 0; j < n; ++j) {
    const uint32_t k = list == nullptr ? static_cast<uint32_t>(j) : list[j];
    double dx2[2], dy2[2];
    for (int s = 0; s < 2; ++s) {
      const double dx = Max(Max(box.left[s] - x[k], x[k] - box.right[s]), 0.0);
      const double dy = Max(Max(box.top[s] - y[k], y[k] - box.bottom[s]), 0.0);
      dx2[s] = dx * dx;
      dy2[s] = dy * dy;
    }
    for (int c = 0; c < 4; ++c) {
      to[c][kept[c]] = k;
      kept[c] += dx2[c & 1] + dy2[c >> 1] <= box.limit[c];
    }
  }
}

}  // namespace seed_kernels

}  // namespace qs
