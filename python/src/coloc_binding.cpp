// coloc: the colocalisation measures of two sample arrays per region, and
// the partial distributions that Dask tasks build and merge.
//
// A partial travels between processes as four arrays: the region labels
// (int64, increasing), each region's first cell and the end (uint64), the
// cells' packed pairs x << 16 | y (uint32, increasing within a region) and
// their counts (uint64).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "binding.h"
#include "coloc_measures.h"
#include "joint_distribution.h"
#include "machine_threads.h"
#include "randomize.h"
#include "samples.h"

namespace qs {
namespace {

using qs::JointDistribution;

// The samples as one contiguous run: the array itself when it is one,
// else a copy gathered block by block.
struct Contiguous {
  std::vector<uint16_t> copy;
  const uint16_t* data = nullptr;

  explicit Contiguous(const SampleBlocks& blocks) {
    if (blocks.in_place()) {
      data = blocks.Get(0, blocks.size(), nullptr);
      return;
    }
    copy.resize(blocks.size());
    constexpr size_t kBlock = 16384;
    for (size_t start = 0; start < blocks.size(); start += kBlock) {
      const size_t n = std::min(kBlock, blocks.size() - start);
      const uint16_t* got = blocks.Get(start, n, copy.data() + start);
      if (got != copy.data() + start) std::memcpy(copy.data() + start, got, n * sizeof(uint16_t));
    }
    data = copy.data();
  }
};

std::optional<qs::Thresholds> ThresholdsOf(const py::object& thresholds) {
  if (thresholds.is_none()) return std::nullopt;
  if (!PySequence_Check(thresholds.ptr()) || PyUnicode_Check(thresholds.ptr()) ||
      PySequence_Size(thresholds.ptr()) != 2) {
    PyErr_Clear();
    throw py::type_error("thresholds must be None or a (T1, T2) pair of reals");
  }
  const auto items = py::reinterpret_borrow<py::sequence>(thresholds);
  const qs::Thresholds t{py::cast<double>(py::float_(items[0])), py::cast<double>(py::float_(items[1]))};
  if (!std::isfinite(t.x) || !std::isfinite(t.y)) throw py::value_error("thresholds must be finite");
  return t;
}

// The labels as int64 in C order, of the samples' shape.
py::array_t<int64_t> LabelsOf(const py::object& labels, const py::array& shapeOf) {
  py::array a = py::array::ensure(labels);
  if (!a) throw py::type_error("labels must be an array of integers");
  const char kind = a.dtype().kind();
  if (kind != 'i' && kind != 'u') {
    throw py::type_error("labels has dtype " + py::str(py::handle(a.dtype())).cast<std::string>() +
                         "; an integer dtype is needed");
  }
  if (a.ndim() != shapeOf.ndim() || !std::equal(a.shape(), a.shape() + a.ndim(), shapeOf.shape())) {
    throw py::value_error("image size not match.");
  }
  if (kind == 'u' && a.dtype().itemsize() == 8) {
    const py::object top = py::module_::import("numpy").attr("max")(a, py::arg("initial") = 0);
    if (py::cast<uint64_t>(top) > static_cast<uint64_t>(INT64_MAX)) {
      throw py::value_error("labels beyond the int64 range are not supported");
    }
  }
  return py::array_t<int64_t, py::array::c_style | py::array::forcecast>::ensure(a);
}

// Ctrl-C (or `cancel`, on a thread that sees no signals) stops the build.
JointDistribution Build(const py::object& x, const py::object& y, const py::object& labels,
                        const CancelFlag* cancel = nullptr) {
  const py::array xs = SixteenBitSampleArray(x, "x");
  const py::array ys = SixteenBitSampleArray(y, "y");
  if (xs.ndim() != ys.ndim() || !std::equal(xs.shape(), xs.shape() + xs.ndim(), ys.shape())) {
    throw py::value_error("image size not match.");
  }
  py::array_t<int64_t> ls;
  if (!labels.is_none()) ls = LabelsOf(labels, xs);
  const int64_t* labelData = labels.is_none() ? nullptr : ls.data();
  const SampleBlocks xBlocks(xs), yBlocks(ys);
  JointDistribution d;
  Status status;
  bool interrupted = false;
  {
    py::gil_scoped_release release;
    interrupted = RunInterruptible(
        [&](const std::atomic<bool>& stop) {
          try {
            const Contiguous xc(xBlocks), yc(yBlocks);
            const unsigned threads = MachineThreads();
            const size_t n = xBlocks.size();
            status = labelData == nullptr
                         ? qs::BuildDistribution(xc.data, yc.data, n, threads, d, nullptr, &stop)
                         : qs::BuildDistribution(xc.data, yc.data, labelData, n, threads, d, nullptr, &stop);
          } catch (const std::bad_alloc&) {
            status = Status::OutOfMemory();
          }
        },
        cancel != nullptr ? &cancel->set : nullptr);
  }
  if (interrupted) RaiseInterrupted();
  RaiseIfFailed(status);
  return d;
}

// Values copied a million at a time, to an array or into a vector (what it
// held replaced); false once `stop` is set.
constexpr size_t kCopyRun = size_t{1} << 20;
template <class T>
bool CopyRuns(const T* from, size_t n, T* to, const std::atomic<bool>& stop) {
  for (size_t at = 0; at < n; at += kCopyRun) {
    if (stop.load(std::memory_order_relaxed)) return false;
    std::copy(from + at, from + at + std::min(kCopyRun, n - at), to + at);
  }
  return true;
}
template <class T, class Allocator>
bool CopyRuns(const T* from, size_t n, std::vector<T, Allocator>& to, const std::atomic<bool>& stop) {
  to.clear();
  to.reserve(n);
  for (size_t at = 0; at < n; at += kCopyRun) {
    if (stop.load(std::memory_order_relaxed)) return false;
    to.insert(to.end(), from + at, from + at + std::min(kCopyRun, n - at));
  }
  return true;
}

// A partial's arrays.  The cells, which may be billions, are copied with
// the interpreter lock released; Ctrl-C (or `cancel`) stops the copy.
py::tuple PartialOf(const JointDistribution& d, const CancelFlag* cancel = nullptr) {
  py::array_t<int64_t> labels(static_cast<py::ssize_t>(d.labels.size()));
  py::array_t<uint64_t> starts(static_cast<py::ssize_t>(d.starts.size()));
  py::array_t<uint32_t> pairs(static_cast<py::ssize_t>(d.pairs.size()));
  py::array_t<uint64_t> counts(static_cast<py::ssize_t>(d.counts.size()));
  int64_t* l = labels.mutable_data();
  uint64_t* s = starts.mutable_data();
  uint32_t* p = pairs.mutable_data();
  uint64_t* c = counts.mutable_data();
  bool interrupted = false;
  {
    py::gil_scoped_release release;
    interrupted = RunInterruptible(
        [&](const std::atomic<bool>& stop) {
          CopyRuns(d.labels.data(), d.labels.size(), l, stop) && CopyRuns(d.starts.data(), d.starts.size(), s, stop) &&
              CopyRuns(d.pairs.data(), d.pairs.size(), p, stop) && CopyRuns(d.counts.data(), d.counts.size(), c, stop);
        },
        cancel != nullptr ? &cancel->set : nullptr);
  }
  if (interrupted) RaiseInterrupted();
  return py::make_tuple(labels, starts, pairs, counts);
}

template <class T>
using PartArray = py::array_t<T, py::array::c_style | py::array::forcecast>;

template <class T>
PartArray<T> PartOf(py::handle item, const char* what) {
  auto a = PartArray<T>::ensure(item);
  if (!a || a.ndim() != 1) throw py::value_error(std::string("bad partial distribution: ") + what);
  return a;
}

template <class T, class Allocator>
bool CopyPart(const PartArray<T>& a, std::vector<T, Allocator>& to, const std::atomic<bool>& stop) {
  return CopyRuns(a.data(), static_cast<size_t>(a.size()), to, stop);
}

// A partial back from Python, checked so that no value can mislead the
// kernels: labels increasing, starts from 0 to the cell count and never
// falling, pairs increasing within each region.  The cells are copied and
// checked with the interpreter lock released; Ctrl-C (or `cancel`) stops
// the copy.
JointDistribution DistributionOf(const py::object& partial, const CancelFlag* cancel = nullptr) {
  if (!py::isinstance<py::tuple>(partial) || py::len(partial) != 4) {
    throw py::type_error("a partial distribution is a tuple of four arrays");
  }
  const auto t = py::reinterpret_borrow<py::tuple>(partial);
  const PartArray<int64_t> labels = PartOf<int64_t>(t[0], "labels");
  const PartArray<uint64_t> starts = PartOf<uint64_t>(t[1], "starts");
  const PartArray<uint32_t> pairs = PartOf<uint32_t>(t[2], "pairs");
  const PartArray<uint64_t> counts = PartOf<uint64_t>(t[3], "counts");
  JointDistribution d;
  bool ok = true, interrupted = false;
  {
    py::gil_scoped_release release;
    interrupted = RunInterruptible(
        [&](const std::atomic<bool>& stop) {
          CopyPart(labels, d.labels, stop) && CopyPart(starts, d.starts, stop) && CopyPart(pairs, d.pairs, stop) &&
              CopyPart(counts, d.counts, stop);
        },
        cancel != nullptr ? &cancel->set : nullptr);
    ok = !interrupted && d.starts.size() == d.labels.size() + 1 && d.pairs.size() == d.counts.size() &&
         d.starts.front() == 0 && d.starts.back() == d.pairs.size();
    for (size_t r = 0; ok && r < d.labels.size(); ++r) {
      ok = d.starts[r] <= d.starts[r + 1] && (r == 0 || d.labels[r - 1] < d.labels[r]);
      for (uint64_t i = d.starts[r] + 1; ok && i < d.starts[r + 1]; ++i) ok = d.pairs[i - 1] < d.pairs[i];
    }
  }
  if (interrupted) RaiseInterrupted();
  if (!ok) throw py::value_error("bad partial distribution");
  return d;
}

// Ctrl-C (or `cancel`) stops the measures.
py::dict Table(const JointDistribution& d, const std::optional<qs::Thresholds>& thresholds,
               const CancelFlag* cancel = nullptr) {
  std::vector<qs::RegionMeasures> rows;
  Status status;
  bool interrupted = false;
  {
    py::gil_scoped_release release;
    interrupted = RunInterruptible(
        [&](const std::atomic<bool>& stop) {
          status = qs::MeasureRegions(d, thresholds, MachineThreads(), rows, nullptr, &stop);
        },
        cancel != nullptr ? &cancel->set : nullptr);
  }
  if (interrupted) RaiseInterrupted();
  RaiseIfFailed(status);
  const auto n = static_cast<py::ssize_t>(rows.size());
  py::array_t<int64_t> label(n), pixels(n);
  std::vector<py::array_t<double>> reals;
  for (size_t m = 0; m < qs::kMeasures; ++m) reals.emplace_back(n);
  for (size_t r = 0; r < rows.size(); ++r) {
    label.mutable_data()[r] = rows[r].label;
    pixels.mutable_data()[r] = static_cast<int64_t>(rows[r].pixels);
    for (size_t m = 0; m < qs::kMeasures; ++m) reals[m].mutable_data()[r] = rows[r].values[m];
  }
  py::dict table;
  table["label"] = label;
  table["pixels"] = pixels;
  for (size_t m = 0; m < qs::kMeasures; ++m) table[qs::kMeasureNames[m]] = reals[m];
  return table;
}

// A whole number argument from least to most: TypeError when it is not an
// integer, ValueError when out of range (never clamped).
uint64_t WholeArgument(const py::object& value, const char* name, uint64_t least, uint64_t most) {
  if (PyBool_Check(value.ptr()) || !PyIndex_Check(value.ptr())) {
    throw py::type_error(std::string(name) + " must be an integer");
  }
  const py::int_ number = py::reinterpret_steal<py::int_>(PyNumber_Index(value.ptr()));
  if (!number) throw py::error_already_set();
  const bool negative = py::cast<bool>(number.attr("__lt__")(0));
  uint64_t v = 0;
  if (!negative) {
    v = PyLong_AsUnsignedLongLong(number.ptr());
    if (PyErr_Occurred()) {
      PyErr_Clear();
      throw py::value_error(std::string(name) + " must be at most " + std::to_string(most));
    }
  }
  if (negative || v < least || v > most) {
    throw py::value_error(std::string(name) + " must be from " + std::to_string(least) + " to " + std::to_string(most));
  }
  return v;
}

// The block permutation test on the regions of the table, as four columns.
void AddRandomColumns(py::dict& table, const py::object& x, const py::object& y, const py::object& labels,
                      uint64_t rounds, uint64_t block, uint64_t seed) {
  const py::array xs = SixteenBitSampleArray(x, "x");
  const py::array ys = SixteenBitSampleArray(y, "y");
  py::array_t<int64_t> ls;
  if (!labels.is_none()) ls = LabelsOf(labels, xs);
  const int64_t* labelData = labels.is_none() ? nullptr : ls.data();
  // Slices along the leading axes, each height x width.
  const auto n = static_cast<uint64_t>(xs.size());
  const uint64_t width = xs.ndim() >= 1 ? static_cast<uint64_t>(xs.shape(xs.ndim() - 1)) : 1;
  const uint64_t height = xs.ndim() >= 2 ? static_cast<uint64_t>(xs.shape(xs.ndim() - 2)) : 1;
  const bool wide = xs.dtype().itemsize() > 1 || ys.dtype().itemsize() > 1;
  const auto regionLabels = py::array_t<int64_t, py::array::c_style | py::array::forcecast>::ensure(table["label"]);
  const std::vector<int64_t> wanted(regionLabels.data(), regionLabels.data() + regionLabels.size());
  const SampleBlocks xBlocks(xs), yBlocks(ys);
  std::vector<qs::PermutationResult> results;
  // The test runs on a thread of its own while this one watches for Ctrl-C;
  // an interrupted test returns within a round's step and its results are
  // dropped.
  const auto work = [&](const std::atomic<bool>& stop) -> Status {
    const Contiguous xc(xBlocks), yc(yBlocks);
    qs::BlockPermutationTest test(block, wide, labelData != nullptr);
    if (Status s = test.Reserve(n); !s.ok()) return s;
    const uint64_t slices = width * height == 0 ? 0 : n / (width * height);
    for (uint64_t z = 0; z < slices; ++z) {
      test.StartSlice(width);
      for (uint64_t r = 0; r < height; ++r) {
        const uint64_t at = (z * height + r) * width;
        if (Status s = test.AddRow(xc.data + at, yc.data + at, labelData ? labelData + at : nullptr); !s.ok()) {
          return s;
        }
      }
    }
    return test.Run(wanted, rounds, seed, MachineThreads(), results, &stop);
  };
  Status status;
  bool interrupted = false;
  {
    py::gil_scoped_release release;
    interrupted = RunInterruptible([&](const std::atomic<bool>& stop) {
      try {
        status = work(stop);
      } catch (const std::bad_alloc&) {
        status = Status::OutOfMemory();
      }
    });
  }
  if (interrupted) RaiseInterrupted();
  RaiseIfFailed(status);
  const auto count = static_cast<py::ssize_t>(results.size());
  py::array_t<double> columns[4] = {py::array_t<double>(count), py::array_t<double>(count), py::array_t<double>(count),
                                    py::array_t<double>(count)};
  for (size_t r = 0; r < results.size(); ++r) {
    columns[0].mutable_data()[r] = results[r].rounds;
    columns[1].mutable_data()[r] = results[r].mean;
    columns[2].mutable_data()[r] = results[r].sd;
    columns[3].mutable_data()[r] = results[r].p_value;
  }
  table["random_rounds"] = columns[0];
  table["random_pearson_mean"] = columns[1];
  table["random_pearson_sd"] = columns[2];
  table["p_value"] = columns[3];
}

py::dict Coloc(const py::object& x, const py::object& y, const py::object& labels, const py::object& thresholds,
               const py::object& randomize, const py::object& block, const py::object& seed) {
  const std::optional<qs::Thresholds> given = ThresholdsOf(thresholds);
  const uint64_t rounds = WholeArgument(randomize, "randomize", 0, UINT64_MAX);
  const uint64_t side = WholeArgument(block, "block", 1, UINT64_MAX);
  const uint64_t start = WholeArgument(seed, "seed", 0, UINT64_MAX);
  py::dict table = Table(Build(x, y, labels), given);
  if (rounds > 0) AddRandomColumns(table, x, y, labels, rounds, side, start);
  return table;
}

}  // namespace

void BindColoc(py::module_& m) {
  m.def("_coloc", &Coloc, py::arg("x"), py::arg("y"), py::arg("labels") = py::none(),
        py::arg("thresholds") = py::none(), py::arg("randomize") = 0, py::arg("block") = 3, py::arg("seed") = 0);
  m.def(
      "_coloc_partial",
      [](const py::object& x, const py::object& y, const py::object& labels, const CancelFlag* cancel) {
        return PartialOf(Build(x, y, labels, cancel), cancel);
      },
      py::arg("x"), py::arg("y"), py::arg("labels") = py::none(), py::arg("cancel") = nullptr);
  m.def(
      "_coloc_merge",
      [](const py::object& a, const py::object& b) {
        const JointDistribution da = DistributionOf(a), db = DistributionOf(b);
        JointDistribution merged;
        {
          py::gil_scoped_release release;
          merged = qs::MergeDistributions(da, db);
        }
        return PartialOf(merged);
      },
      py::arg("a"), py::arg("b"));
  m.def(
      "_coloc_measure",
      [](const py::object& partial, const py::object& thresholds, const CancelFlag* cancel) {
        const std::optional<qs::Thresholds> given = ThresholdsOf(thresholds);
        return Table(DistributionOf(partial, cancel), given, cancel);
      },
      py::arg("partial"), py::arg("thresholds") = py::none(), py::arg("cancel") = nullptr);
}

}  // namespace qs
