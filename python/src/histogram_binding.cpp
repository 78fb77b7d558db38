// joint_histogram and bin_index: the programs' binning rule and counting on
// arrays of any shape and layout.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "axis_arguments.h"
#include "binding.h"
#include "large_block.h"
#include "machine_threads.h"
#include "sample_histogram.h"
#include "samples.h"

namespace qs {

namespace {

[[noreturn]] void RaiseMemoryError() {
  const Status noRoom = Status::OutOfMemory();
  Raise(ExceptionFor(noRoom), noRoom.message());
}

std::string ShapeText(const std::vector<py::ssize_t>& shape) {
  std::string text = "(";
  for (size_t d = 0; d < shape.size(); ++d) text += (d ? ", " : "") + std::to_string(shape[d]);
  return text + (shape.size() == 1 ? ",)" : ")");
}

std::vector<py::ssize_t> ShapeOf(const py::array& a) { return {a.shape(), a.shape() + a.ndim()}; }

// The counters for the axes: a fresh zeroed array, or `out` once it is
// known to be one the counts can be added into.
py::array CountsArray(const py::object& out, const AxisArguments& axes) {
  const std::vector<py::ssize_t> shape{axes.y.pels, axes.x.pels};
  const uint64_t cells = static_cast<uint64_t>(axes.x.pels) * static_cast<uint64_t>(axes.y.pels);
  if (out.is_none()) {
    if (cells > static_cast<uint64_t>(std::numeric_limits<py::ssize_t>::max()) / sizeof(uint64_t)) RaiseMemoryError();
    return py::module_::import("numpy").attr("zeros")(py::make_tuple(shape[0], shape[1]), "uint64");
  }
  if (!py::isinstance<py::array>(out)) throw py::type_error("out must be a NumPy array of uint64");
  auto counts = py::reinterpret_borrow<py::array>(out);
  if (!(counts.dtype().kind() == 'u' && counts.dtype().itemsize() == 8 && NativeOrder(counts.dtype()))) {
    throw py::type_error("out has dtype " + py::str(py::handle(counts.dtype())).cast<std::string>() +
                         "; uint64 is needed");
  }
  if (ShapeOf(counts) != shape) {
    throw py::value_error("out has shape " + ShapeText(ShapeOf(counts)) + "; the bins need " + ShapeText(shape));
  }
  const int flags = counts.flags();
  const bool usable = (flags & py::array::c_style) != 0 && (flags & py::detail::npy_api::NPY_ARRAY_ALIGNED_) != 0 &&
                      (flags & py::detail::npy_api::NPY_ARRAY_WRITEABLE_) != 0;
  if (!usable) throw py::value_error("out must be a writeable C-contiguous array");
  return counts;
}

// The bins, once the arguments pass every check in the programs' order:
// sample types, then shapes, then the axes.
AxisArguments CheckedAxes(bool sameShape, const Bins& xBins, const Bins& yBins) {
  const AxisArguments axes{AxisOf(xBins), AxisOf(yBins)};
  if (!sameShape) throw py::value_error("image size not match.");
  RaiseIfFailed(CheckAxes(axes), PyExc_ValueError);
  return axes;
}

// The checks alone, for arrays whose blocks are counted elsewhere.
void CheckArguments(const py::dtype& x, const py::dtype& y, bool sameShape, const Bins& xBins, const Bins& yBins) {
  const py::module_ numpy = py::module_::import("numpy");
  SampleArray(numpy.attr("empty")(0, x), "x");
  SampleArray(numpy.attr("empty")(0, y), "y");
  CheckedAxes(sameShape, xBins, yBins);
}

// Runs count(context) with the interpreter lock released, and raises what
// it failed with.  Calls of fewer samples than this take a few milliseconds
// at most and run on the calling thread, which sees a signal when they end;
// longer ones run while the calling thread watches for signals and raises
// the stop flag on one.
constexpr size_t kWatchedFrom = size_t{1} << 22;

template <class Count>
void RunCount(size_t samples, Count&& count) {
  Status status;
  bool interrupted = false;
  {
    py::gil_scoped_release release;
    RunContext context;
    context.threads = MachineThreads();
    if (samples < kWatchedFrom) {
      status = count(context);
    } else {
      interrupted = RunInterruptible([&](const std::atomic<bool>& stop) {
        context.stop = &stop;
        status = count(context);
      });
    }
  }
  if (interrupted) RaiseInterrupted();
  RaiseIfFailed(status);
}

// Zeroed counters for the axes and the spares after them (CellsOf(axes) +
// kSpareCounters), as one flat array whose pages the system clears as they
// are first touched.  Large counters that `pixels` positions will touch all
// over take huge pages: counting into them is bound by the misses of the
// address translation.  A few positions keep small pages, each cleared only
// where one lands.
py::array_t<uint64_t> CountersWithSpare(const AxisArguments& axes, uint64_t pixels) {
  const uint64_t cells = CellsOf(axes);
  if (cells >= static_cast<uint64_t>(std::numeric_limits<py::ssize_t>::max()) / sizeof(uint64_t)) RaiseMemoryError();
  const uint64_t count = cells + kSpareCounters;
  if (count * sizeof(uint64_t) >= (uint64_t{2} << 20) && pixels >= cells / 64) {
    auto owner = std::make_unique<LargeBlock<uint64_t>>(count);
    if (!*owner) RaiseMemoryError();
    uint64_t* data = owner->get();
    py::capsule release(owner.get(), [](void* p) { delete static_cast<LargeBlock<uint64_t>*>(p); });
    owner.release();
    return py::array_t<uint64_t>({static_cast<py::ssize_t>(count)}, data, release);
  }
  try {
    return py::module_::import("numpy").attr("zeros")(count, "uint64");
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_MemoryError)) throw;
    RaiseMemoryError();
  }
}

// Counts x and y into `spare` (counters with a spare, see CountersWithSpare).
void CountWithSpare(const py::array& xs, const py::array& ys, const AxisArguments& axes, py::array_t<uint64_t>& spare,
                    BinTableCache& tables) {
  const SampleBlocks xBlocks(xs), yBlocks(ys);
  uint64_t* counts = spare.mutable_data();
  RunCount(xBlocks.size(), [&](const RunContext& context) {
    return CountJointHistogram(xBlocks, yBlocks, axes, counts, context, &tables);
  });
}

// The counts into fresh counters, returned as the (y_count, x_count) view of
// them; or added into `out`, unchanged on failure.
py::array JointHistogramOf(py::handle x, py::handle y, const Bins& xBins, const Bins& yBins, const py::object& out,
                           BinTableCache& tables) {
  const py::array xs = SampleArray(x, "x");
  const py::array ys = SampleArray(y, "y");
  const AxisArguments axes = CheckedAxes(ShapeOf(xs) == ShapeOf(ys), xBins, yBins);
  py::array counts;
  if (!out.is_none()) counts = CountsArray(out, axes);
  py::array_t<uint64_t> spare = CountersWithSpare(axes, static_cast<uint64_t>(xs.size()));
  CountWithSpare(xs, ys, axes, spare, tables);
  const auto cells = static_cast<py::ssize_t>(CellsOf(axes));
  if (out.is_none()) {
    return spare[py::slice(0, cells, 1)].attr("reshape")(axes.y.pels, axes.x.pels);
  }
  auto* into = static_cast<uint64_t*>(counts.mutable_data());
  const uint64_t* from = spare.data();
  {
    py::gil_scoped_release release;
    for (py::ssize_t k = 0; k < cells; ++k) into[k] += from[k];
  }
  return counts;
}

// For a run of block pairs counted into one histogram: counts x and y into
// `spare`, counters with a spare as joint_histogram makes them.
void CountIntoSpare(py::handle x, py::handle y, const Bins& xBins, const Bins& yBins, py::array_t<uint64_t> spare,
                    BinTableCache& tables) {
  const py::array xs = SampleArray(x, "x");
  const py::array ys = SampleArray(y, "y");
  const AxisArguments axes = CheckedAxes(ShapeOf(xs) == ShapeOf(ys), xBins, yBins);
  const int flags = spare.flags();
  if (spare.ndim() != 1 || static_cast<uint64_t>(spare.shape(0)) != CellsOf(axes) + kSpareCounters ||
      (flags & py::array::c_style) == 0 || (flags & py::detail::npy_api::NPY_ARRAY_WRITEABLE_) == 0) {
    throw py::value_error("not counters with a spare for these bins");
  }
  CountWithSpare(xs, ys, axes, spare, tables);
}

py::array BinIndexOf(py::handle values, double base, double step, int64_t count) {
  const py::array samples = SampleArray(values, "values");
  // The programs' checks, on a stand-in count of the same sign.
  const Axis axis{base, step, count > 0 ? 1 : 0};
  RaiseIfFailed(CheckAxes(AxisArguments{axis, axis}), PyExc_ValueError);
  py::array_t<int64_t> bins(ShapeOf(samples));
  int64_t* out = bins.mutable_data();
  const SampleBlocks blocks(samples);
  RunCount(blocks.size(),
           [&](const RunContext& context) { return BinIndices(blocks, base, step, count, out, context); });
  return bins;
}

}  // namespace

void BindHistogram(py::module_& m) {
  // The bin tables of the module's counts, shared by its calls on every
  // thread.
  const auto tables = std::make_shared<BinTableCache>();
  m.def(
      "_joint_histogram",
      [tables](py::handle x, py::handle y, const Bins& xBins, const Bins& yBins, const py::object& out) {
        return JointHistogramOf(x, y, xBins, yBins, out, *tables);
      },
      py::arg("x"), py::arg("y"), py::arg("x_bins"), py::arg("y_bins"), py::arg("out"));
  m.def(
      "_new_counters",
      [](const Bins& xBins, const Bins& yBins, uint64_t pixels) {
        return CountersWithSpare(AxisArguments{AxisOf(xBins), AxisOf(yBins)}, pixels);
      },
      py::arg("x_bins"), py::arg("y_bins"), py::arg("pixels"));
  m.def(
      "_count_into",
      [tables](py::handle x, py::handle y, const Bins& xBins, const Bins& yBins, py::array_t<uint64_t> counters) {
        CountIntoSpare(x, y, xBins, yBins, std::move(counters), *tables);
      },
      py::arg("x"), py::arg("y"), py::arg("x_bins"), py::arg("y_bins"), py::arg("counters"));
  m.def("_check_joint_histogram", &CheckArguments, py::arg("x_dtype"), py::arg("y_dtype"), py::arg("same_shape"),
        py::arg("x_bins"), py::arg("y_bins"));
  m.def("_bin_index", &BinIndexOf, py::arg("values"), py::arg("base"), py::arg("step"), py::arg("count"));
}

}  // namespace qs
