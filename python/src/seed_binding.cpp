// seed_map and its pieces: the nearest-seed fill of seedmap, whole or by
// tiles, and its boundary overlay.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "binding.h"
#include "boundary.h"
#include "nearest_seed.h"
#include "point_file.h"

namespace qs {

namespace {

using Coordinates = py::array_t<double, py::array::c_style | py::array::forcecast>;
using Labels = py::array_t<int64_t, py::array::c_style | py::array::forcecast>;

// Points from an (N, 2) array of x, y and N labels, in order, up to the
// first negative label: where seedmap stops reading a point file.
std::vector<VoronoiPoint> PointsOf(py::handle xy, py::handle labels, const char* what) {
  // The forcecast flag accepts other dtypes, so a label of 2.7 becomes 2, and c_style lays the
  // values out contiguously in row order, which the flat indexing c[2 * i], c[2 * i + 1] below
  // relies on.
  const auto coordinates = Coordinates::ensure(xy);
  const auto values = Labels::ensure(labels);
  if (!coordinates || !values) throw py::error_already_set();
  const std::string name(what);
  if (coordinates.ndim() != 2 || coordinates.shape(1) != 2) {
    throw py::value_error(name + " must be an (N, 2) array of x, y");
  }
  if (values.ndim() != 1 || values.shape(0) != coordinates.shape(0)) {
    throw py::value_error(name + " labels must be one label per point");
  }
  const auto n = static_cast<size_t>(coordinates.shape(0));
  const double* c = coordinates.data();
  const int64_t* l = values.data();
  std::vector<VoronoiPoint> points;
  points.reserve(n);
  // The sign is tested before the range, so labels 4, 7, -1, 5000000000 give two points and no
  // error: nothing after the first negative label is looked at. A negative first label gives an
  // empty list, which the callers refuse for seeds and accept for boundary points.
  for (size_t i = 0; i < n && l[i] >= 0; ++i) {
    if (l[i] > std::numeric_limits<int32_t>::max()) throw py::value_error(name + " labels must fit in 32 bits");
    points.push_back(VoronoiPoint{c[2 * i], c[2 * i + 1], static_cast<int32_t>(l[i])});
  }
  return points;
}

// The points as the bytes of the fill's own records, to be sent once to
// whatever fills the tiles.
py::bytes PackedSeeds(py::handle seeds, py::handle labels) {
  const std::vector<VoronoiPoint> points = PointsOf(seeds, labels, "seeds");
  if (points.empty()) throw py::value_error("no Voronoi point.");
  // These are the records as they lie in memory, so they can be unpacked only by code with the
  // same VoronoiPoint layout and byte order.
  return py::bytes(reinterpret_cast<const char*>(points.data()), points.size() * sizeof(VoronoiPoint));
}

std::vector<VoronoiPoint> UnpackedSeeds(const py::bytes& packed) {
  const std::string_view bytes = packed;
  // Only whole records are accepted, and at least one, so the fill gets a seed here just as it
  // does from SeedMap.
  if (bytes.empty() || bytes.size() % sizeof(VoronoiPoint) != 0) throw py::value_error("not a packed seed list");
  std::vector<VoronoiPoint> points(bytes.size() / sizeof(VoronoiPoint));
  // The records are copied out because the bytes object does not promise the alignment that
  // VoronoiPoint needs.
  std::memcpy(points.data(), bytes.data(), bytes.size());
  return points;
}

// The labels of the tile (col0, row0, width, height) of a map.
py::array_t<int32_t> FillTile(const std::vector<VoronoiPoint>& seeds, const MapTile& tile) {
  if (tile.width <= 0 || tile.height <= 0) throw py::value_error("bad map size.");
  // The shape is rows first, so a tile 5 wide and 3 high is a (3, 5) array whose 15 labels lie row
  // after row.
  py::array_t<int32_t> labels({static_cast<py::ssize_t>(tile.height), static_cast<py::ssize_t>(tile.width)});
  int32_t* out = labels.mutable_data();
  Status filled;
  {
    // Other Python threads can run during the fill. No Python object may be touched in this block,
    // which is why the output pointer is taken before it.
    py::gil_scoped_release release;
    filled = FillNearestSeedTile(seeds.data(), seeds.size(), out, tile);
  }
  // Running out of memory is told from other failures by the text of the message alone. If the
  // fill's wording changes, this comparison must change with it, or the MemoryError becomes a
  // ValueError.
  RaiseIfFailed(filled, filled.message() == "image memory allocation error." ? PyExc_MemoryError : PyExc_ValueError);
  return labels;
}

std::pair<int32_t, int32_t> PairOf(py::handle pair, const char* what) {
  if (!PySequence_Check(pair.ptr()) || PySequence_Size(pair.ptr()) != 2) {
    // PySequence_Size can leave its own Python error set when it fails. It is cleared so that the
    // TypeError below is the only one pending.
    PyErr_Clear();
    throw py::type_error(std::string(what) + " must be a pair of integers");
  }
  const auto items = py::reinterpret_borrow<py::sequence>(pair);
  return {SaturatedCount(items[0]), SaturatedCount(items[1])};
}

// Checks every argument before it fills the map as a single tile, then writes the boundary points
// over the finished labels. The boundary must come second, since the fill gives a label to each
// pixel.
py::array_t<int32_t> SeedMap(py::handle width, py::handle height, py::handle seeds, py::handle labels,
                             py::handle boundary, py::handle boundaryLabels, py::handle origin) {
  const int32_t w = SaturatedCount(width);
  if (w <= 0) throw py::value_error("bad map size.");
  const int32_t h = SaturatedCount(height);
  if (h <= 0) throw py::value_error("bad map size.");
  const auto [col0, row0] = PairOf(origin, "origin");
  // The test is true when exactly one of the two is None. PointsOf needs both arrays, so half a
  // pair is refused instead of being ignored.
  if (boundary.is_none() != boundaryLabels.is_none()) {
    throw py::type_error("boundary and boundary_labels go together");
  }
  if (!boundary.is_none() && (col0 != 0 || row0 != 0)) {
    throw py::value_error("boundary points are set on a whole map: origin must be (0, 0)");
  }
  const std::vector<VoronoiPoint> points = PointsOf(seeds, labels, "seeds");
  if (points.empty()) throw py::value_error("no Voronoi point.");
  std::vector<VoronoiPoint> edge;
  // The boundary is read before the fill, so a badly shaped array raises at once and not after the
  // long part of the work.
  if (!boundary.is_none()) edge = PointsOf(boundary, boundaryLabels, "boundary");
  py::array_t<int32_t> map = FillTile(points, MapTile{col0, row0, w, h});
  int32_t* out = map.mutable_data();
  for (const VoronoiPoint& p : edge) {
    // The first point that SetBoundaryPixel refuses ends the overlay: the points before it stay
    // set and those after it are not tried, as in seedmap's own loop.
    if (!SetBoundaryPixel(p, out, w, h)) break;
  }
  return map;
}

}  // namespace

void BindSeeds(py::module_& m) {
  m.def("seed_map", &SeedMap, py::arg("width"), py::arg("height"), py::arg("seeds"), py::arg("labels"),
        py::arg("boundary") = py::none(), py::arg("boundary_labels") = py::none(),
        py::arg("origin") = py::make_tuple(0, 0),
        R"(The label map of seedmap: int32 (height, width), each pixel the label of the nearest
seed (x, y), the later seed on a tie; then boundary points set single pixels.  With
origin=(col0, row0), the tile of a larger map whose top-left pixel is that one.)");
  m.def("_pack_seeds", &PackedSeeds, py::arg("seeds"), py::arg("labels"));
  m.def(
      "_fill_tile",
      [](const py::bytes& packed, int32_t col0, int32_t row0, int32_t width, int32_t height) {
        // Each call unpacks the whole seed list again, so many small tiles pay for that copy many
        // times over.
        return FillTile(UnpackedSeeds(packed), MapTile{col0, row0, width, height});
      },
      py::arg("packed"), py::arg("col0"), py::arg("row0"), py::arg("width"), py::arg("height"));
}

}  // namespace qs
