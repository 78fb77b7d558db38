// seed_map and its pieces: the nearest-seed fill of seedmap, whole or by
// tiles, and its boundary overlay.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "binding.h"
#include "boundary.h"
#include "nearest_seed.h"
#include "point_file.h"

namespace qs {

namespace {

using Coordinates = py::array_t<double, py::array::c_style | py::array::forcecast>;
using Labels = py::array_t<int32_t, py::array::c_style | py::array::forcecast>;

// Points from an (N, 2) array of x, y and N labels, as quantsuite._args
// passes them: shapes and labels already checked.
std::vector<VoronoiPoint> PointsOf(const Coordinates& xy, const Labels& labels) {
  // The dimensions are tested before the shapes because shape() throws for a dimension the array
  // does not have.
  if (xy.ndim() != 2 || xy.shape(1) != 2 || labels.ndim() != 1 || labels.shape(0) != xy.shape(0)) {
    throw py::value_error("seeds must be an (N, 2) array of x, y with one label each");
  }
  const auto n = static_cast<size_t>(xy.shape(0));
  const double* c = xy.data();
  const int32_t* l = labels.data();
  std::vector<VoronoiPoint> points(n);
  for (size_t i = 0; i < n; ++i) {
    if (l[i] < 0) throw py::value_error("a label is a whole number from 0 to 2147483647");
    // Row i of xy is the pair at 2i and 2i + 1: seed 2 takes c[4], c[5] and l[2].
    points[i] = VoronoiPoint{c[2 * i], c[2 * i + 1], l[i]};
  }
  return points;
}

// The points as the bytes of the fill's own records, to be sent once to
// whatever fills the tiles.
py::bytes PackedSeeds(const Coordinates& seeds, const Labels& labels) {
  const std::vector<VoronoiPoint> points = PointsOf(seeds, labels);
  if (points.empty()) throw py::value_error("no Voronoi point.");
  // The bytes are the records exactly as they lie in memory, so whoever unpacks them needs the
  // same VoronoiPoint layout and byte order.
  return py::bytes(reinterpret_cast<const char*>(points.data()), points.size() * sizeof(VoronoiPoint));
}

std::vector<VoronoiPoint> UnpackedSeeds(const py::bytes& packed) {
  const std::string_view bytes = packed;
  // Whole records only, and at least one, which matches PackedSeeds refusing an empty list.
  if (bytes.empty() || bytes.size() % sizeof(VoronoiPoint) != 0) throw py::value_error("not a packed seed list");
  std::vector<VoronoiPoint> points(bytes.size() / sizeof(VoronoiPoint));
  // Copied into the vector because the buffer of a bytes object need not be aligned for
  // VoronoiPoint.
  std::memcpy(points.data(), bytes.data(), bytes.size());
  return points;
}

// The labels of the tile (col0, row0, width, height) of a map.
py::array_t<int32_t> FillTile(const std::vector<VoronoiPoint>& seeds, const MapTile& tile) {
  // The last column and row may be at most INT32_MAX. With col0 2147483647 a width of 1 reaches
  // the limit exactly and passes, and a width of 2 is refused. The sums are made in 64 bits
  // because they would overflow int32_t.
  if (tile.width <= 0 || tile.height <= 0 || tile.col0 < 0 || tile.row0 < 0 ||
      int64_t{tile.col0} + tile.width > int64_t{INT32_MAX} + 1 ||
      int64_t{tile.row0} + tile.height > int64_t{INT32_MAX} + 1) {
    throw py::value_error("bad map size.");
  }
  // Rows come first in the shape, so the labels lie row by row. The array is made and its pointer
  // taken while the interpreter lock is still held.
  py::array_t<int32_t> labels({static_cast<py::ssize_t>(tile.height), static_cast<py::ssize_t>(tile.width)});
  int32_t* out = labels.mutable_data();
  Status filled;
  bool interrupted = false;
  {
    py::gil_scoped_release release;
    interrupted = RunInterruptible([&](const std::atomic<bool>& stop) {
      // Runs without the lock, on plain pointers alone. The stop flag is how an interrupt reaches
      // the fill.
      filled = FillNearestSeedTile(seeds.data(), seeds.size(), out, tile, &stop);
    });
  }
  if (interrupted) throw py::error_already_set();
  RaiseIfFailed(filled);
  return labels;
}

py::array_t<int32_t> SeedMap(int32_t width, int32_t height, const Coordinates& seeds, const Labels& labels,
                             const std::optional<Coordinates>& boundary, const std::optional<Labels>& boundaryLabels,
                             int32_t col0, int32_t row0) {
  // FillTile tests the size too, but testing it here reports a bad size ahead of any fault in the
  // seeds.
  if (width <= 0 || height <= 0) throw py::value_error("bad map size.");
  const std::vector<VoronoiPoint> points = PointsOf(seeds, labels);
  if (points.empty()) throw py::value_error("no Voronoi point.");
  std::vector<VoronoiPoint> edge;
  // The overlay needs both arguments, and with only one of them it is left out. It is converted
  // before the fill, so a malformed boundary fails without waiting for the map.
  if (boundary && boundaryLabels) edge = PointsOf(*boundary, *boundaryLabels);
  py::array_t<int32_t> map = FillTile(points, MapTile{col0, row0, width, height});
  int32_t* out = map.mutable_data();
  // Drawn after the fill, since boundary pixels replace labels already in the map. The first point
  // that SetBoundaryPixel refuses ends the overlay, so the order of the points matters: those
  // after it are not drawn.
  for (const VoronoiPoint& p : edge) {
    if (!SetBoundaryPixel(p, out, width, height)) break;
  }
  return map;
}

}  // namespace

void BindSeeds(py::module_& m) {
  m.def("_seed_map", &SeedMap, py::arg("width"), py::arg("height"), py::arg("seeds"), py::arg("labels"),
        py::arg("boundary"), py::arg("boundary_labels"), py::arg("col0"), py::arg("row0"));
  m.def("_pack_seeds", &PackedSeeds, py::arg("seeds"), py::arg("labels"));
  m.def(
      "_fill_tile",
      [](const py::bytes& packed, int32_t col0, int32_t row0, int32_t width, int32_t height) {
        // Unpacks the whole list on every call, so each tile can be filled independently from the
        // same bytes.
        return FillTile(UnpackedSeeds(packed), MapTile{col0, row0, width, height});
      },
      py::arg("packed"), py::arg("col0"), py::arg("row0"), py::arg("width"), py::arg("height"));
}

}  // namespace qs
