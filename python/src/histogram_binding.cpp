// joint_histogram and bin_index: the programs' binning rule and counting on
// arrays of any shape and layout.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "axis_arguments.h"
#include "binding.h"
#include "joint_histogram.h"
#include "machine_threads.h"
#include "samples.h"

namespace qs {

namespace {

// Samples gathered per block for arrays that are not read in place: two
// blocks of 32 KiB stay in the first cache levels.
constexpr size_t kBlock = 16384;

[[noreturn]] void RaiseMemoryError() { Raise(PyExc_MemoryError, "memory allocation error."); }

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

// One thread's share of the counting: its own counters and buffers.
struct Counter {
  JointHistogram histogram;
  std::vector<uint16_t> xBuffer, yBuffer;

  void Count(const SampleBlocks& x, const SampleBlocks& y, size_t begin, size_t end) {
    for (size_t start = begin; start < end; start += kBlock) {
      const size_t n = std::min(kBlock, end - start);
      histogram.CountRow(x.Get(start, n, xBuffer.data()), y.Get(start, n, yBuffer.data()), n);
    }
  }
};

// Two threads, each with private counters, pay when the pixels far outnumber
// the counters the second thread must clear and add.
bool WorthTwoThreads(size_t pixels, uint64_t cells) {
  return pixels >= (size_t{1} << 22) && cells <= pixels / 8 && MachineThreads() >= 2;
}

// Counts every position of x and y and adds the counts into `counts`, which
// is left unchanged on failure.  Runs without the interpreter lock.
bool CountInto(const SampleBlocks& x, const SampleBlocks& y, const AxisArguments& axes, uint64_t* counts) {
  const size_t pixels = x.size();
  std::array<Counter, 2> counters;
  const uint64_t cells = static_cast<uint64_t>(axes.x.pels) * static_cast<uint64_t>(axes.y.pels);
  const size_t parts = WorthTwoThreads(pixels, cells) ? 2 : 1;
  for (size_t p = 0; p < parts; ++p) {
    if (!counters[p].histogram.Allocate(axes.x, axes.y)) return false;
    if (!x.in_place()) counters[p].xBuffer.resize(kBlock);
    if (!y.in_place()) counters[p].yBuffer.resize(kBlock);
  }
  if (parts == 2) {
    const size_t half = pixels / 2;
    std::thread second([&] { counters[1].Count(x, y, half, pixels); });
    counters[0].Count(x, y, 0, half);
    second.join();
  } else {
    counters[0].Count(x, y, 0, pixels);
  }
  if (parts == 2) counters[0].histogram.Add(counters[1].histogram);
  const uint64_t* total = counters[0].histogram.counts();
  for (uint64_t k = 0; k < cells; ++k) counts[k] += total[k];
  return true;
}

// The bins, once the arguments pass every check in the programs' order:
// sample types, then shapes, then the axes.
AxisArguments CheckedAxes(bool sameShape, py::handle xBins, py::handle yBins) {
  const AxisArguments axes{AxisFromBins(xBins, "x_bins"), AxisFromBins(yBins, "y_bins")};
  if (!sameShape) throw py::value_error("image size not match.");
  RaiseIfFailed(CheckAxes(axes), PyExc_ValueError);
  return axes;
}

// The checks alone, for arrays whose blocks are counted elsewhere.
void CheckArguments(const py::dtype& x, const py::dtype& y, bool sameShape, py::handle xBins, py::handle yBins) {
  const py::module_ numpy = py::module_::import("numpy");
  SampleArray(numpy.attr("empty")(0, x), "x");
  SampleArray(numpy.attr("empty")(0, y), "y");
  CheckedAxes(sameShape, xBins, yBins);
}

py::array JointHistogramOf(py::handle x, py::handle y, py::handle xBins, py::handle yBins, const py::object& out) {
  const py::array xs = SampleArray(x, "x");
  const py::array ys = SampleArray(y, "y");
  const AxisArguments axes = CheckedAxes(ShapeOf(xs) == ShapeOf(ys), xBins, yBins);
  py::array counts = CountsArray(out, axes);
  auto* cells = static_cast<uint64_t*>(counts.mutable_data());
  const SampleBlocks xBlocks(xs), yBlocks(ys);
  bool counted = false;
  {
    py::gil_scoped_release release;
    counted = CountInto(xBlocks, yBlocks, axes, cells);
  }
  if (!counted) RaiseMemoryError();
  return counts;
}

py::array BinIndexOf(py::handle values, double base, double step, py::handle count) {
  const py::array samples = SampleArray(values, "values");
  const Axis axis{base, step, SaturatedCount(count)};
  RaiseIfFailed(CheckAxes(AxisArguments{axis, axis}), PyExc_ValueError);
  py::array_t<int64_t> bins(ShapeOf(samples));
  int64_t* out = bins.mutable_data();
  const SampleBlocks blocks(samples);
  {
    py::gil_scoped_release release;
    std::vector<uint16_t> buffer(blocks.in_place() ? 0 : kBlock);
    // Few values are binned one by one; many through the table of all
    // 65536 values.  Both are BinIndex.
    const std::vector<int32_t> table = blocks.size() >= 65536 ? BinTable(axis) : std::vector<int32_t>();
    for (size_t start = 0; start < blocks.size(); start += kBlock) {
      const size_t n = std::min(kBlock, blocks.size() - start);
      const uint16_t* v = blocks.Get(start, n, buffer.data());
      for (size_t i = 0; i < n; ++i) out[start + i] = table.empty() ? BinIndex(v[i], axis) : table[v[i]];
    }
  }
  return bins;
}

}  // namespace

void BindHistogram(py::module_& m) {
  m.def("joint_histogram", &JointHistogramOf, py::arg("x"), py::arg("y"), py::arg("x_bins"), py::arg("y_bins"),
        py::arg("out") = py::none(),
        R"(Joint histogram of two uint8/uint16 arrays of one shape: uint64 (y_count, x_count),
row = Y bin.  x_bins, y_bins = (base, step, count); bin k holds base + k*step up to, not
including, base + (k+1)*step, decided in extended precision.  With out=, adds into it.)");
  m.def("_check_joint_histogram", &CheckArguments, py::arg("x_dtype"), py::arg("y_dtype"), py::arg("same_shape"),
        py::arg("x_bins"), py::arg("y_bins"));
  m.def("bin_index", &BinIndexOf, py::arg("values"), py::arg("base"), py::arg("step"), py::arg("count"),
        "The bin of each uint8/uint16 value as int64, -1 for none.");
}

}  // namespace qs
