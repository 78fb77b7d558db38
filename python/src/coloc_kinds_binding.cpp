// coloc on every sample kind: the value distribution's measures of two
// arrays of any accepted kind, as a private call for the tests.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "binding.h"
#include "coloc_measures.h"
#include "machine_threads.h"
#include "sample_kinds.h"
#include "value_distribution.h"
#include "value_measures.h"

namespace qs {

void BindColocKinds(py::module_& m);

namespace {

// Used for the error text alone. KindOfArray accepts by its own tests, so a change to the accepted
// kinds has to be made in both places.
const char* const kAccepted = "uint8, uint16, uint32, int8, int16, int32, float32, float64";

// The kind of an array's samples, TypeError for any other.
SampleKind KindOfArray(const py::array& a, const char* name) {
  // The kind letter and the item size decide, and byte order plays no part. Booleans (kind 'b'),
  // 64-bit integers and float16 match none of the pairs and end in the TypeError.
  const py::dtype t = a.dtype();
  const char kind = t.kind();
  const auto size = t.itemsize();
  if (kind == 'u' && size == 1) return SampleKind::kUInt8;
  if (kind == 'u' && size == 2) return SampleKind::kUInt16;
  if (kind == 'u' && size == 4) return SampleKind::kUInt32;
  if (kind == 'i' && size == 1) return SampleKind::kInt8;
  if (kind == 'i' && size == 2) return SampleKind::kInt16;
  if (kind == 'i' && size == 4) return SampleKind::kInt32;
  if (kind == 'f' && size == 4) return SampleKind::kFloat32;
  if (kind == 'f' && size == 8) return SampleKind::kFloat64;
  throw py::type_error(std::string(name) + " has dtype " + py::str(py::handle(t)).cast<std::string>() +
                       "; the accepted kinds are " + kAccepted);
}

py::dtype DtypeOf(SampleKind k) { return py::dtype(KindName(k)); }

// None gives no value, which MeasureValueRegions receives as it is. Anything else has to cast to a
// pair of numbers, and NaN and infinities are refused.
std::optional<Thresholds> GivenThresholds(const py::object& thresholds) {
  if (thresholds.is_none()) return std::nullopt;
  const auto items = thresholds.cast<std::pair<double, double>>();
  if (!std::isfinite(items.first) || !std::isfinite(items.second)) throw py::value_error("thresholds must be finite");
  return Thresholds{items.first, items.second};
}

// T must be the C++ type of the dtype both arrays were converted to, since data() is an untyped
// pointer and the casts check nothing. Both arrays hold n contiguous samples, and labels is null
// when the caller gave none.
template <class T>
Status BuildOf(const py::array& x, const py::array& y, const int64_t* labels, size_t n, const RunContext& context,
               ValueDistribution& d) {
  const auto* xs = static_cast<const T*>(x.data());
  const auto* ys = static_cast<const T*>(y.data());
  return BuildValueDistribution<T, int64_t>(xs, ys, labels, n, context, d, ChannelNames{"x", "y"});
}

// Works in three steps: the inputs are checked and converted with the interpreter lock held, the
// distribution is built and measured with it released, and the columns are made once it is held
// again.
py::object ColocKinds(const py::object& xIn, const py::object& yIn, const py::object& labelsIn,
                      const py::object& thresholds, unsigned threads, bool nanCounts) {
  py::module_ np = py::module_::import("numpy");
  py::array x = np.attr("asarray")(xIn), y = np.attr("asarray")(yIn);
  const SampleKind common = CommonKind(KindOfArray(x, "x"), KindOfArray(y, "y"));
  // Both arrays go to the one common kind, so a single T serves for the two pointers in BuildOf.
  // The result is in C order, so equal positions in the two buffers are the same pixel. An array
  // that already fits is not copied.
  x = np.attr("ascontiguousarray")(x, DtypeOf(common));
  y = np.attr("ascontiguousarray")(y, DtypeOf(common));
  // Compared after the conversion, which gives a scalar the shape (1,), so a scalar matches an
  // array of one element.
  if (x.request().shape != y.request().shape) throw py::value_error("image size not match.");
  const auto n = static_cast<size_t>(x.size());
  py::array labels;
  // Stays null without labels, and that is how BuildOf learns that there are none.
  const int64_t* labelData = nullptr;
  if (!labelsIn.is_none()) {
    labels = np.attr("asarray")(labelsIn);
    const char kind = labels.dtype().kind();
    if (kind != 'i' && kind != 'u') throw py::type_error("labels must be an array of integers");
    if (labels.request().shape != x.request().shape) throw py::value_error("image size not match.");
    // Only uint64 can hold values that int64 cannot: 9223372036854775808 would wrap to a negative
    // label in the conversion below. The size is tested first because NumPy's max raises on an
    // empty array.
    if (kind == 'u' && labels.dtype().itemsize() == 8 && labels.size() > 0 &&
        py::cast<uint64_t>(labels.attr("max")()) > static_cast<uint64_t>(INT64_MAX)) {
      throw py::value_error("labels beyond the int64 range are not supported");
    }
    // Assigned back to labels, which lives to the end of the call and so keeps the buffer behind
    // labelData alive.
    labels = np.attr("ascontiguousarray")(labels, py::dtype("int64"));
    labelData = static_cast<const int64_t*>(labels.data());
  }
  const std::optional<Thresholds> given = GivenThresholds(thresholds);
  ValueDistribution d;
  std::vector<RegionMeasures> rows;
  Status status;
  bool interrupted = false;
  {
    // No Python object may be made or released in this block. The thresholds were unpacked before
    // it for that reason, and the locals x, y and labels keep the buffers alive.
    py::gil_scoped_release release;
    interrupted = RunInterruptible([&](const std::atomic<bool>& stop) {
      RunContext context;
      context.threads = threads == 0 ? MachineThreads() : threads;
      context.stop = &stop;
      // Each case must name the C++ type of the same sign and width as its kind: two uint8 arrays
      // whose common kind is kUInt8 are read as uint8_t.
      switch (common) {
        case SampleKind::kUInt8: status = BuildOf<uint8_t>(x, y, labelData, n, context, d); break;
        case SampleKind::kUInt16: status = BuildOf<uint16_t>(x, y, labelData, n, context, d); break;
        case SampleKind::kUInt32: status = BuildOf<uint32_t>(x, y, labelData, n, context, d); break;
        case SampleKind::kInt8: status = BuildOf<int8_t>(x, y, labelData, n, context, d); break;
        case SampleKind::kInt16: status = BuildOf<int16_t>(x, y, labelData, n, context, d); break;
        case SampleKind::kInt32: status = BuildOf<int32_t>(x, y, labelData, n, context, d); break;
        case SampleKind::kFloat32: status = BuildOf<float>(x, y, labelData, n, context, d); break;
        case SampleKind::kFloat64: status = BuildOf<double>(x, y, labelData, n, context, d); break;
      }
      // A failed build skips the measures and keeps its own status for RaiseIfFailed.
      if (status.ok()) status = MeasureValueRegions(d, given, context, rows);
    });
  }
  // Tested before the status, so a stopped run is raised as an interrupt whatever its status says.
  // Both calls wait until the lock is held again.
  if (interrupted) RaiseInterrupted();
  RaiseIfFailed(status);
  const auto count = static_cast<py::ssize_t>(rows.size());
  py::array_t<int64_t> label(count), pixels(count);
  std::vector<py::array_t<double>> reals;
  // Each column is constructed on its own. Copies of one py::array_t would share a single buffer,
  // and every measure would overwrite the last.
  for (size_t m = 0; m < kMeasures; ++m) reals.emplace_back(count);
  for (size_t r = 0; r < rows.size(); ++r) {
    label.mutable_data()[r] = rows[r].label;
    pixels.mutable_data()[r] = static_cast<int64_t>(rows[r].pixels);
    for (size_t m = 0; m < kMeasures; ++m) reals[m].mutable_data()[r] = rows[r].values[m];
  }
  py::dict table;
  table["label"] = label;
  table["pixels"] = pixels;
  for (size_t m = 0; m < kMeasures; ++m) table[kMeasureNames[m]] = reals[m];
  // The NaN counts are read from the distribution, not from the rows, so they are totals for the
  // call and stand beside the table.
  if (nanCounts) return py::make_tuple(table, py::make_tuple(d.xNaN, d.yNaN));
  return table;
}

}  // namespace

void BindColocKinds(py::module_& m) {
  // threads is unsigned, so pybind11 refuses a negative number before ColocKinds runs. The default
  // 0 is replaced there by MachineThreads().
  m.def("_coloc_kinds", &ColocKinds, py::arg("x"), py::arg("y"), py::arg("labels") = py::none(),
        py::arg("thresholds") = py::none(), py::arg("threads") = 0, py::arg("nan_counts") = false,
        "The coloc table of two arrays of any accepted kind (widened to a common kind), through the value "
        "distribution; with nan_counts, (table, (x NaN samples, y NaN samples)).");
}

}  // namespace qs
