// coloc: the colocalisation measures of two sample arrays per region, and
// the partial distributions that Dask tasks build and merge.
//
// A partial of 8- and 16-bit samples travels between processes as four
// arrays: the region labels (int64, increasing), each region's first cell
// and the end (uint64), the cells' packed pairs x << 16 | y (uint32,
// increasing within a region) and their counts (uint64).  A partial of any
// other kind is its ValueDistribution as a tuple of ten: the kind's name,
// the labels, the x value, y value and cell starts of each region and the
// end (uint64), the x and y values (float64, increasing within a region),
// the cells x rank << 32 | y rank (uint64, increasing within a region), their
// counts (uint64) and the two NaN counts (uint64).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "binding.h"
#include "coloc_batch.h"
#include "coloc_files.h"
#include "coloc_measures.h"
#include "coloc_run.h"
#include "coloc_series.h"
#include "joint_distribution.h"
#include "machine_threads.h"
#include "manifest.h"
#include "parallel_tasks.h"
#include "randomize.h"
#include "sample_kinds.h"
#include "samples.h"
#include "value_distribution.h"
#ifdef QS_HAVE_PLOT
#include "batch_report.h"
#include "cairo_render.h"
#include "coloc_figures.h"
#include "coloc_report.h"
#include "coloc_table.h"
#include "picture_file.h"
#include "svg_writer.h"
#endif

namespace qs {
namespace {

using qs::JointDistribution;

// The samples as one contiguous run: the array itself when it is one,
// else a copy gathered block by block.
struct Contiguous {
  // Filled only when the samples aren't already one run. `data` then points into this vector, so a
  // plain copy of the struct would leave its `data` on the source's buffer.
  std::vector<uint16_t> copy;
  const uint16_t* data = nullptr;

  explicit Contiguous(const SampleBlocks& blocks) {
    // Borrowed without a copy: the array behind `blocks` must then outlive this object, and no
    // scratch buffer is handed to Get.
    if (blocks.in_place()) {
      data = blocks.Get(0, blocks.size(), nullptr);
      return;
    }
    copy.resize(blocks.size());
    constexpr size_t kBlock = 16384;
    // Gathers at most kBlock samples a step: 40000 samples go as 16384, 16384 and 7232. Zero
    // samples run no step and leave `data` at the empty vector's pointer.
    for (size_t start = 0; start < blocks.size(); start += kBlock) {
      const size_t n = std::min(kBlock, blocks.size() - start);
      const uint16_t* got = blocks.Get(start, n, copy.data() + start);
      // Get may answer with a pointer to samples that already lie in one run instead of filling
      // the buffer it was offered. Only then is a copy needed; without this test those samples
      // would never reach `copy`.
      if (got != copy.data() + start) std::memcpy(copy.data() + start, got, n * sizeof(uint16_t));
    }
    data = copy.data();
  }
};

// One channel's threshold: a real, or a form's text ("15%", "otsu", ...).
qs::ChannelThreshold ChannelThresholdOf(const py::handle& item) {
  qs::ChannelThreshold t;
  // Text is tested first and goes to the parser, so a number written as a string is read by the
  // rules of the threshold forms, not as a Python float.
  if (PyUnicode_Check(item.ptr())) {
    const std::string text = py::cast<std::string>(item);
    if (!qs::ParseChannelThreshold(text, t)) {
      throw py::value_error("thresholds: " + text + " is not " + qs::kThresholdForms);
    }
    return t;
  }
  // Goes through Python's own float conversion, so ints and NumPy scalars are taken as well; an
  // object that can't be converted raises Python's error. NaN and the infinities convert and are
  // therefore refused afterwards.
  t = qs::ChannelThreshold::Value(py::cast<double>(py::float_(py::reinterpret_borrow<py::object>(item))));
  if (!std::isfinite(t.value)) throw py::value_error("thresholds must be finite");
  return t;
}

// Turns the Python argument into the options' form. An empty result stands both for None and for a
// pair in which both channels ask for Costes, so the two ways of calling take one path from here
// on.
std::optional<qs::Thresholds> ThresholdsOf(const py::object& thresholds) {
  if (thresholds.is_none()) return std::nullopt;
  // A string is a sequence too: without the Unicode test "15" would be read as the pair "1" and
  // "5". PySequence_Size gives -1 with an error set for a sequence that has no length, hence the
  // PyErr_Clear before the type error is thrown.
  if (!PySequence_Check(thresholds.ptr()) || PyUnicode_Check(thresholds.ptr()) ||
      PySequence_Size(thresholds.ptr()) != 2) {
    PyErr_Clear();
    throw py::type_error("thresholds must be None or a (T1, T2) pair of reals or forms");
  }
  const auto items = py::reinterpret_borrow<py::sequence>(thresholds);
  const qs::Thresholds t(ChannelThresholdOf(items[0]), ChannelThresholdOf(items[1]));
  // A pair with Costes on one side only is kept, since the other channel's given threshold still
  // has to reach the run.
  if (t.x.costes() && t.y.costes()) return std::nullopt;
  return t;
}

// The labels as int64 in C order, of the samples' shape.
py::array_t<int64_t> LabelsOf(const py::object& labels, const py::array& shapeOf) {
  // The dtype is tested on the array as it came, before the cast at the end. That cast is forced,
  // so it would otherwise cut 1.7 to 1 without a word. Boolean arrays have kind 'b' and are
  // refused too.
  py::array a = py::array::ensure(labels);
  if (!a) throw py::type_error("labels must be an array of integers");
  const char kind = a.dtype().kind();
  if (kind != 'i' && kind != 'u') {
    throw py::type_error("labels has dtype " + py::str(py::handle(a.dtype())).cast<std::string>() +
                         "; an integer dtype is needed");
  }
  // The number of axes is compared first because std::equal walks a.ndim() entries of both shapes.
  // No broadcasting takes place: labels of shape (Y, X) don't fit samples of shape (1, Y, X).
  if (a.ndim() != shapeOf.ndim() || !std::equal(a.shape(), a.shape() + a.ndim(), shapeOf.shape())) {
    throw py::value_error("image size not match.");
  }
  // Only 64-bit unsigned labels can pass INT64_MAX; the forced cast would wrap 2^63 to -2^63. The
  // `initial` argument of 0 lets numpy.max answer for an empty array instead of raising.
  if (kind == 'u' && a.dtype().itemsize() == 8) {
    const py::object top = py::module_::import("numpy").attr("max")(a, py::arg("initial") = 0);
    if (py::cast<uint64_t>(top) > static_cast<uint64_t>(INT64_MAX)) {
      throw py::value_error("labels beyond the int64 range are not supported");
    }
  }
  return py::array_t<int64_t, py::array::c_style | py::array::forcecast>::ensure(a);
}

// The kind both channels of a call are read as: the common kind of every
// array's (8- and 16-bit unsigned data run the 16-bit distribution).
SampleKind CommonKindOf(const std::vector<py::array>& arrays) {
  // Folds the kinds from left to right, starting with the first array's, so `arrays` must not be
  // empty.
  SampleKind kind = KindOfDtype(arrays.front().dtype());
  for (const py::array& a : arrays) kind = CommonKind(kind, KindOfDtype(a.dtype()));
  return kind;
}
// True for the kinds that run on a ValueDistribution. Signed 8-bit samples count among them: the
// packed pair x << 16 | y has room only for unsigned samples of up to 16 bits.
bool ValueKind(SampleKind kind) { return kind != SampleKind::kUInt8 && kind != SampleKind::kUInt16; }

// One plane's arrays, converted and checked with the interpreter lock held:
// x and y of one shape, the labels (when given) of that shape as int64.
struct PlaneArrays {
  py::array x, y;
  py::array_t<int64_t> labels;
  bool labelled = false;

  PlaneArrays(const py::object& xo, const py::object& yo, const py::object& lo)
      : x(SampleArray(xo, "x")), y(SampleArray(yo, "y")), labelled(!lo.is_none()) {
    // Once x and y agree, checking the labels against x alone covers all three arrays.
    if (x.ndim() != y.ndim() || !std::equal(x.shape(), x.shape() + x.ndim(), y.shape())) {
      throw py::value_error("image size not match.");
    }
    if (labelled) labels = LabelsOf(lo, x);
  }
  SampleKind kind() const { return CommonKindOf({x, y}); }
  // Both channels as C-contiguous native arrays of a value kind.
  void Widen(SampleKind kind) {
    // Replaces x and y, perhaps by new arrays, so any pointer taken from them earlier may dangle.
    // PlaneSamples is therefore built after SetKind, never before it.
    const py::object contiguous = py::module_::import("numpy").attr("ascontiguousarray");
    const py::dtype type(KindName(kind));
    x = contiguous(x, type);
    y = contiguous(y, type);
  }
  // Looks at the item size alone, so two 1-byte channels are not wide, and a single channel of 2
  // bytes or more makes the plane wide.
  bool wide() const { return x.dtype().itemsize() > 1 || y.dtype().itemsize() > 1; }
  // Slices along the leading axes, each height x width.
  uint64_t width() const { return x.ndim() >= 1 ? static_cast<uint64_t>(x.shape(x.ndim() - 1)) : 1; }
  // A 1-D array counts as one row: 100 samples give width 100 and height 1.
  uint64_t height() const { return x.ndim() >= 2 ? static_cast<uint64_t>(x.shape(x.ndim() - 2)) : 1; }
};

// The samples of a plane as contiguous runs, and its view for the run.
struct PlaneSamples {
  // Set only for 8- and 16-bit unsigned runs, and empty for value kinds. Gather uses this to tell
  // whether it has anything to do.
  std::optional<SampleBlocks> xBlocks, yBlocks;
  std::optional<Contiguous> xc, yc;
  PlaneView view;

  // kind: the run's; a plane of a value kind is already widened to it.
  PlaneSamples(const PlaneArrays& a, SampleKind kind) {
    // Borrows pointers from the arrays of `a`, so the PlaneArrays must stay alive and unchanged
    // until the run is over. It reads Python objects and must be called with the interpreter lock
    // held, unlike Gather.
    view.width = a.width();
    view.height = a.height();
    const uint64_t slice = view.width * view.height;
    // Folds all the leading axes into one depth: shape (2, 3, 4) has width 4, height 3 and slice
    // 12, so depth is 24 / 12 = 2. A slice of zero samples would divide by zero and gives depth 0.
    view.depth = slice == 0 ? 0 : static_cast<uint64_t>(a.x.size()) / slice;
    if (a.labelled) view.labels.i64 = a.labels.data();
    if (ValueKind(kind)) {
      // Value samples are used where they lie. Widen has already made them contiguous and of the
      // run's kind, which these untyped pointers can't show.
      view.xValues = a.x.data();
      view.yValues = a.y.data();
    } else {
      xBlocks.emplace(a.x);
      yBlocks.emplace(a.y);
    }
  }
  // Needs no Python state: run with the interpreter lock released.
  void Gather() {
    // The 16-bit view has no sample pointers until this has run, so it must come before the plane
    // is added to a run.
    if (!xBlocks) return;
    xc.emplace(*xBlocks);
    yc.emplace(*yBlocks);
    view.x = xc->data;
    view.y = yc->data;
  }
  void Release() {
    // Frees the gathered copies but leaves view.x and view.y as they were, so the view must not be
    // read again before another Gather. The blocks stay, and a second Gather would work.
    xc.reset();
    yc.reset();
  }
};

// The options of a run of these planes' kind (widened to it when it is a
// value kind).
void SetKind(std::vector<PlaneArrays>& planes, ColocOptions& options) {
  // The kind is chosen over the arrays of all planes together, since one run has one kind. A
  // single plane of a value kind therefore makes a value run of the whole call.
  std::vector<py::array> arrays;
  for (const PlaneArrays& a : planes) arrays.push_back(a.x), arrays.push_back(a.y);
  options.kind = CommonKindOf(arrays);
  options.names = ChannelNames{"x", "y"};
  options.wide = std::any_of(planes.begin(), planes.end(), [](const PlaneArrays& a) { return a.wide(); });
  if (!ValueKind(options.kind)) {
    // The unsigned runs take their kind from the item sizes: uint8 when every array has 1-byte
    // items, uint16 as soon as one array is wider.
    options.kind = options.wide ? SampleKind::kUInt16 : SampleKind::kUInt8;
    return;
  }
  // Converts planes that already have the right kind as well, because the run also needs them
  // contiguous.
  for (PlaneArrays& a : planes) a.Widen(options.kind);
}

// Runs work(run) on a run of the given options with the interpreter lock
// released; Ctrl-C (or `cancel`, on a thread that sees no signals) stops it.
template <class Work>
void Run(const ColocOptions& options, Work&& work, const CancelFlag* cancel = nullptr) {
  // Written by the worker thread and read here only after RunInterruptible has joined it, so it
  // needs no lock of its own.
  Status status;
  bool interrupted = false;
  {
    py::gil_scoped_release release;
    interrupted = RunInterruptible(
        [&](const std::atomic<bool>& stop) {
          // The ColocRun is built, used and destroyed on the worker thread, inside Guarded and
          // without the interpreter lock. `work` must therefore not touch Python objects, only
          // pointers taken from them beforehand.
          status = Guarded([&] {
            ColocRun run(options, RunContext{.threads = MachineThreads(), .stop = &stop});
            return work(run);
          });
        },
        cancel != nullptr ? &cancel->set : nullptr);
  }
  // Asked before the status: after an interruption the status tells only how far the work came,
  // while the signal handler's exception may be pending and has to be the one raised. Both calls
  // need the lock, which the block above has taken back.
  if (interrupted) RaiseInterrupted();
  RaiseIfFailed(status);
}

// The distribution of one plane's arrays, as a partial.
py::tuple PartialOf(const JointDistribution& d, const CancelFlag* cancel);
py::tuple PartialOf(const ValueDistribution& d, const CancelFlag* cancel);

// Builds the partial of one plane: the arrays are converted under the lock, the distribution is
// made in Run without it, and PartialOf then copies the result into NumPy arrays. `cancel` is
// passed on to the copy as well, so a call can still be stopped after the counting has ended.
py::tuple BuildPartial(const py::object& x, const py::object& y, const py::object& labels,
                       const CancelFlag* cancel = nullptr) {
  std::vector<PlaneArrays> arrays;
  arrays.emplace_back(x, y, labels);
  ColocOptions options;
  options.labelled = arrays.front().labelled;
  SetKind(arrays, options);
  PlaneSamples samples(arrays.front(), options.kind);
  // Only one of the two is filled, as options.values() says; the same test picks the PartialOf
  // overload at the end.
  JointDistribution d;
  ValueDistribution v;
  Run(
      options,
      [&](ColocRun& run) -> Status {
        samples.Gather();
        if (Status s = run.AddPlane(samples.view); !s.ok()) return s;
        // The gathered copies are dropped before the distribution is finished, so that the samples
        // and the finished cells need not be in memory together.
        samples.Release();
        return options.values() ? run.FinishDistribution(v) : run.FinishDistribution(d);
      },
      cancel);
  return options.values() ? PartialOf(v, cancel) : PartialOf(d, cancel);
}

// Values copied a million at a time, to an array or into a vector (what it
// held replaced); false once `stop` is set.
constexpr size_t kCopyRun = size_t{1} << 20;
template <class T>
bool CopyRuns(const T* from, size_t n, T* to, const std::atomic<bool>& stop) {
  for (size_t at = 0; at < n; at += kCopyRun) {
    // A relaxed load is enough because the flag only asks for an end and guards no other data. On
    // false, the tail of `to` is unwritten and the result has to be dropped.
    if (stop.load(std::memory_order_relaxed)) return false;
    std::copy(from + at, from + at + std::min(kCopyRun, n - at), to + at);
  }
  return true;
}
template <class T, class Allocator>
bool CopyRuns(const T* from, size_t n, std::vector<T, Allocator>& to, const std::atomic<bool>& stop) {
  to.clear();
  // Room is reserved once and filled by insert, so the pointers stay put between runs and the
  // elements aren't zeroed first, as a resize would do. On false the vector holds only the runs
  // copied so far.
  to.reserve(n);
  for (size_t at = 0; at < n; at += kCopyRun) {
    if (stop.load(std::memory_order_relaxed)) return false;
    to.insert(to.end(), from + at, from + at + std::min(kCopyRun, n - at));
  }
  return true;
}

// A partial's arrays.  The cells, which may be billions, are copied with
// the interpreter lock released; Ctrl-C (or `cancel`) stops the copy.
py::tuple PartialOf(const JointDistribution& d, const CancelFlag* cancel) {
  // The arrays are made, and their data pointers taken, while the lock is held. The worker then
  // writes through the bare pointers only, since it may not touch a Python object.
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
          // The && chain ends at the first copy that was stopped. Its value isn't needed:
          // RunInterruptible reports the stop itself, and the half-filled arrays are dropped when
          // the exception is thrown.
          CopyRuns(d.labels.data(), d.labels.size(), l, stop) && CopyRuns(d.starts.data(), d.starts.size(), s, stop) &&
              CopyRuns(d.pairs.data(), d.pairs.size(), p, stop) && CopyRuns(d.counts.data(), d.counts.size(), c, stop);
        },
        cancel != nullptr ? &cancel->set : nullptr);
  }
  if (interrupted) RaiseInterrupted();
  return py::make_tuple(labels, starts, pairs, counts);
}

// C order makes the array one contiguous run, which CopyRuns needs as it reads from a bare
// pointer. An array of another dtype or layout is converted, else the caller's array is used
// directly.
template <class T>
using PartArray = py::array_t<T, py::array::c_style | py::array::forcecast>;

template <class T>
PartArray<T> PartOf(py::handle item, const char* what) {
  // A failed conversion gives a null array rather than an exception, so it is tested before ndim
  // is asked. `what` names the offending member of the tuple in the message.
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
  // These handles keep the arrays alive while the worker reads them without the lock, even if
  // another thread lets go of the caller's tuple.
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
    // After a stop the vectors may be cut short, so nothing else is looked at. The size test
    // stands before front() and back() because it proves `starts` has at least one entry: no
    // regions at all needs starts = {0} and no pairs.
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

// A value partial's arrays, copied as PartialOf copies a 16-bit one.
template <class T, class Allocator>
py::array_t<T> ArrayOf(const std::vector<T, Allocator>& v, T*(&to)) {
  // Hands back the array and, through `to`, its data pointer, which is the part the worker may use
  // without the lock. The array must outlive the use of that pointer.
  py::array_t<T> a(static_cast<py::ssize_t>(v.size()));
  to = a.mutable_data();
  return a;
}

py::tuple PartialOf(const ValueDistribution& d, const CancelFlag* cancel) {
  int64_t* l = nullptr;
  uint64_t *xs = nullptr, *ys = nullptr, *cs = nullptr, *cells = nullptr, *counts = nullptr;
  double *xv = nullptr, *yv = nullptr;
  py::array_t<int64_t> labels = ArrayOf(d.labels, l);
  py::array_t<uint64_t> xStarts = ArrayOf(d.xStarts, xs), yStarts = ArrayOf(d.yStarts, ys),
                        starts = ArrayOf(d.starts, cs), cellArray = ArrayOf(d.cells, cells),
                        countArray = ArrayOf(d.counts, counts);
  py::array_t<double> xValues = ArrayOf(d.xValues, xv), yValues = ArrayOf(d.yValues, yv);
  // The two NaN counts travel as one array, x first; ValueDistributionOf reads them back by the
  // same positions.
  py::array_t<uint64_t> nan(2);
  nan.mutable_data()[0] = d.xNaN;
  nan.mutable_data()[1] = d.yNaN;
  bool interrupted = false;
  {
    py::gil_scoped_release release;
    interrupted = RunInterruptible(
        [&](const std::atomic<bool>& stop) {
          CopyRuns(d.labels.data(), d.labels.size(), l, stop) &&
              CopyRuns(d.xStarts.data(), d.xStarts.size(), xs, stop) &&
              CopyRuns(d.yStarts.data(), d.yStarts.size(), ys, stop) &&
              CopyRuns(d.starts.data(), d.starts.size(), cs, stop) &&
              CopyRuns(d.xValues.data(), d.xValues.size(), xv, stop) &&
              CopyRuns(d.yValues.data(), d.yValues.size(), yv, stop) &&
              CopyRuns(d.cells.data(), d.cells.size(), cells, stop) &&
              CopyRuns(d.counts.data(), d.counts.size(), counts, stop);
        },
        cancel != nullptr ? &cancel->set : nullptr);
  }
  if (interrupted) RaiseInterrupted();
  return py::make_tuple(py::str(KindName(d.kind)), labels, xStarts, yStarts, starts, xValues, yValues, cellArray,
                        countArray, nan);
}

// Finds a kind by comparing the text with each KindName, so names are matched exactly and a dtype
// object in place of a str is refused.
SampleKind KindNamed(const py::handle& name) {
  if (py::isinstance<py::str>(name)) {
    const std::string text = py::cast<std::string>(name);
    for (const SampleKind k : {SampleKind::kUInt8, SampleKind::kUInt16, SampleKind::kInt8, SampleKind::kInt16,
                               SampleKind::kInt32, SampleKind::kUInt32, SampleKind::kFloat32, SampleKind::kFloat64}) {
      // "uint8" and "uint16" match a name but fail ValueKind and end at the error below, since
      // samples of those kinds travel as the tuple of four arrays.
      if (text == KindName(k) && ValueKind(k)) return k;
    }
  }
  throw py::value_error("bad partial distribution: kind");
}

// Starts of regions + 1 entries from 0 to end, never falling.
bool StartsGood(const std::vector<uint64_t>& starts, size_t regions, size_t end) {
  // The size is compared first so that front() and back() never see an empty vector. With a first
  // entry of 0, a last one of `end` and no fall between, every entry lies within 0 to `end`: {0,
  // 2, 5} passes for 2 regions and 5 cells, {0, 6, 5} doesn't.
  if (starts.size() != regions + 1 || starts.front() != 0 || starts.back() != end) return false;
  for (size_t r = 0; r < regions; ++r) {
    if (starts[r] > starts[r + 1]) return false;
  }
  return true;
}

// A region's values: finite and increasing (+0 and -0 one value).
bool ValuesGood(const std::vector<double>& values, uint64_t begin, uint64_t end) {
  for (uint64_t i = begin; i < end; ++i) {
    // The comparison is strict, so equal neighbours fail, and -0 next to +0 fails with them
    // because they compare equal. NaN and the infinities are refused by isfinite. An empty range
    // passes.
    if (!std::isfinite(values[i]) || (i > begin && !(values[i - 1] < values[i]))) return false;
  }
  return true;
}

// A value partial back from Python, checked as DistributionOf checks a
// 16-bit one, and each cell's ranks within its region's values.
ValueDistribution ValueDistributionOf(const py::tuple& t, const CancelFlag* cancel) {
  if (py::len(t) != 10) throw py::type_error("a value partial distribution is a tuple of ten");
  ValueDistribution d;
  d.kind = KindNamed(t[0]);
  const PartArray<int64_t> labels = PartOf<int64_t>(t[1], "labels");
  const PartArray<uint64_t> xStarts = PartOf<uint64_t>(t[2], "x starts");
  const PartArray<uint64_t> yStarts = PartOf<uint64_t>(t[3], "y starts");
  const PartArray<uint64_t> starts = PartOf<uint64_t>(t[4], "starts");
  const PartArray<double> xValues = PartOf<double>(t[5], "x values");
  const PartArray<double> yValues = PartOf<double>(t[6], "y values");
  const PartArray<uint64_t> cells = PartOf<uint64_t>(t[7], "cells");
  const PartArray<uint64_t> counts = PartOf<uint64_t>(t[8], "counts");
  const PartArray<uint64_t> nan = PartOf<uint64_t>(t[9], "NaN counts");
  // Checked before the two entries are read below.
  if (nan.size() != 2) throw py::value_error("bad partial distribution: NaN counts");
  d.xNaN = nan.data()[0];
  d.yNaN = nan.data()[1];
  bool ok = true, interrupted = false;
  {
    py::gil_scoped_release release;
    interrupted = RunInterruptible(
        [&](const std::atomic<bool>& stop) {
          CopyPart(labels, d.labels, stop) && CopyPart(xStarts, d.xStarts, stop) &&
              CopyPart(yStarts, d.yStarts, stop) && CopyPart(starts, d.starts, stop) &&
              CopyPart(xValues, d.xValues, stop) && CopyPart(yValues, d.yValues, stop) &&
              CopyPart(cells, d.cells, stop) && CopyPart(counts, d.counts, stop);
        },
        cancel != nullptr ? &cancel->set : nullptr);
    const size_t regions = d.labels.size();
    // All three start tables are checked whole before the loop uses any of their entries as an
    // index. The && order matters: after a stop the copies may be incomplete and are not examined.
    ok = !interrupted && StartsGood(d.xStarts, regions, d.xValues.size()) &&
         StartsGood(d.yStarts, regions, d.yValues.size()) && StartsGood(d.starts, regions, d.cells.size()) &&
         d.counts.size() == d.cells.size();
    for (size_t r = 0; ok && r < regions; ++r) {
      // Labels must rise strictly from region to region, so no label can appear twice in a
      // partial.
      ok = (r == 0 || d.labels[r - 1] < d.labels[r]) && ValuesGood(d.xValues, d.xStarts[r], d.xStarts[r + 1]) &&
           ValuesGood(d.yValues, d.yStarts[r], d.yStarts[r + 1]);
      // The numbers of distinct x and y values in this region. Ranks count from 0 within the
      // region, not from the start of the whole value table.
      const uint64_t xs = d.xStarts[r + 1] - d.xStarts[r], ys = d.yStarts[r + 1] - d.yStarts[r];
      for (uint64_t i = d.starts[r]; ok && i < d.starts[r + 1]; ++i) {
        // With xs = 3 and ys = 2 the cell 2 << 32 | 1 passes, while 1 << 32 | 2 fails because its
        // y rank 2 isn't below 2. Cells rise strictly, so no pair of ranks is listed twice in a
        // region, and a cell with a count of 0 is refused.
        ok = (d.cells[i] >> 32) < xs && (d.cells[i] & 0xFFFFFFFFu) < ys && d.counts[i] > 0 &&
             (i == d.starts[r] || d.cells[i - 1] < d.cells[i]);
      }
    }
  }
  if (interrupted) RaiseInterrupted();
  if (!ok) throw py::value_error("bad partial distribution");
  return d;
}

// A partial of either form, checked, to be added to a run.
struct AnyPartial {
  // Exactly one of the two is set by the constructor, and kind and AddTo choose by whether
  // `values` is there.
  std::optional<JointDistribution> joint;
  std::optional<ValueDistribution> values;

  AnyPartial(const py::object& partial, const CancelFlag* cancel) {
    // The length of the tuple alone tells the two forms apart. Whatever isn't a tuple of ten goes
    // to DistributionOf, which raises the type error when it isn't a tuple of four either.
    if (py::isinstance<py::tuple>(partial) && py::len(partial) == 10) {
      values.emplace(ValueDistributionOf(py::reinterpret_borrow<py::tuple>(partial), cancel));
    } else {
      joint.emplace(DistributionOf(partial, cancel));
    }
  }
  // A partial of four arrays doesn't say whether its samples had 8 or 16 bits, so it counts as
  // uint16, and partials made from either can be merged.
  SampleKind kind() const { return values ? values->kind : SampleKind::kUInt16; }
  Status AddTo(ColocRun& run) {
    // Moves the distribution into the run, so call it at most once for each object and ask for
    // kind() beforehand.
    return values ? run.AddPartial(std::move(*values)) : run.AddPartial(std::move(*joint));
  }
};

// The columns of a run's result: label, pixels, the measures and, when
// tested, the test's four; with nanCounts, (table, (x NaN samples, y NaN
// samples)).
py::object Table(const ColocResult& result, bool tested, bool nanCounts = false) {
  const std::vector<RegionMeasures>& rows = result.rows;
  const auto n = static_cast<py::ssize_t>(rows.size());
  py::array_t<int64_t> label(n), pixels(n);
  std::vector<py::array_t<double>> reals;
  // One column for each measure, in the order of kMeasureNames. The index m ties a row's values,
  // these arrays and the names together, so the three must keep one order.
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
  if (tested) {
    const char* names[] = {"random_rounds", "random_pearson_mean", "random_pearson_sd", "p_value"};
    // Runs parallel to `names`: entry c of one belongs to entry c of the other, so a column must
    // be added to both and to the loop's bound.
    double PermutationResult::*fields[] = {&PermutationResult::rounds, &PermutationResult::mean, &PermutationResult::sd,
                                           &PermutationResult::p_value};
    for (size_t c = 0; c < 4; ++c) {
      py::array_t<double> column(n);
      // Needs an entry of result.random for every row, so `tested` may be true only for a run with
      // rounds. The callers pass options.rounds > 0, or false for a partial.
      for (size_t r = 0; r < rows.size(); ++r) column.mutable_data()[r] = result.random[r].*fields[c];
      table[names[c]] = column;
    }
  }
  if (!nanCounts) return py::object(table);
  return py::make_tuple(table, py::make_tuple(result.values.xNaN, result.values.yNaN));
}

// A table of the measures of a distribution.
py::object Measured(AnyPartial d, const std::optional<Thresholds>& thresholds, bool nanCounts,
                    const CancelFlag* cancel = nullptr) {
  // Takes the partial by value because AddTo empties it. The kind is read before the run starts,
  // since the run must be made for the kind of the partial it is given.
  ColocOptions options;
  options.thresholds = thresholds;
  options.kind = d.kind();
  ColocResult result;
  Run(
      options,
      [&](ColocRun& run) -> Status {
        if (Status s = d.AddTo(run); !s.ok()) return s;
        return run.Finish(result);
      },
      cancel);
  return Table(result, false, nanCounts);
}

// A whole number argument from least to most: TypeError when it is not an
// integer, ValueError when out of range (never clamped).
uint64_t WholeArgument(const py::object& value, const char* name, uint64_t least, uint64_t most) {
  // bool has an index in Python, so True would pass as 1 without the first test. Floats have none,
  // so 3.0 is a type error, while NumPy integers are accepted.
  if (PyBool_Check(value.ptr()) || !PyIndex_Check(value.ptr())) {
    throw py::type_error(std::string(name) + " must be an integer");
  }
  const py::int_ number = py::reinterpret_steal<py::int_>(PyNumber_Index(value.ptr()));
  if (!number) throw py::error_already_set();
  // The sign is asked of the Python integer itself: PyLong_AsUnsignedLongLong fails for -1 just as
  // for 2^70, and -1 would then get the "at most" message instead of the range.
  const bool negative = py::cast<bool>(number.attr("__lt__")(0));
  uint64_t v = 0;
  if (!negative) {
    v = PyLong_AsUnsignedLongLong(number.ptr());
    // Too large for 64 bits, so above any `most`; Python's overflow error is cleared and replaced
    // by a value error that names the argument.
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

// The options of a call, checked in the order of its arguments.
ColocOptions OptionsOf(const py::object& thresholds, const py::object& randomize, const py::object& block,
                       const py::object& seed) {
  // Raises at the first bad argument. The entry points call this before they convert any array, so
  // a bad option costs no work on the samples.
  ColocOptions options;
  options.thresholds = ThresholdsOf(thresholds);
  options.rounds = WholeArgument(randomize, "randomize", 0, kLargestRounds);
  options.block = WholeArgument(block, "block", 1, UINT64_MAX);
  options.seed = WholeArgument(seed, "seed", 0, UINT64_MAX);
  return options;
}

// A run of one plane's arrays (a (Z, Y, X) stack is one plane of Z slices),
// of their common kind.
ColocResult RunArrays(const py::object& x, const py::object& y, const py::object& labels, ColocOptions& options) {
  // Also completes `options`: labelled and kind are known only once the arrays are converted.
  // Callers that need the kind, as the pictures do, must read it after this returns.
  std::vector<PlaneArrays> arrays;
  arrays.emplace_back(x, y, labels);
  options.labelled = arrays.front().labelled;
  SetKind(arrays, options);
  PlaneSamples samples(arrays.front(), options.kind);
  ColocResult result;
  Run(options, [&](ColocRun& run) -> Status {
    samples.Gather();
    // The run is told the number of samples before the first of them is added, and a failure here
    // ends the call without reading the plane.
    if (Status s = run.Reserve(samples.view.size()); !s.ok()) return s;
    if (Status s = run.AddPlane(samples.view); !s.ok()) return s;
    samples.Release();
    return run.Finish(result);
  });
  return result;
}

py::object Coloc(const py::object& x, const py::object& y, const py::object& labels, const py::object& thresholds,
                 const py::object& randomize, const py::object& block, const py::object& seed, bool nanCounts) {
  ColocOptions options = OptionsOf(thresholds, randomize, block, seed);
  // The interpreter lock is held again from here on, as Table needs to build its arrays. No cancel
  // flag reaches this run, so it stops for a signal only.
  const ColocResult result = RunArrays(x, y, labels, options);
  return Table(result, options.rounds > 0, nanCounts);
}

#ifdef QS_HAVE_PLOT
// What a picture or report names: the image and the channels.
struct PictureNames {
  std::string image, x, y;
};

// The pictures draw the 16-bit distribution: samples of other kinds are
// refused by name, never drawn empty.
void RefusePictureOf(const ColocOptions& options) {
  // options.kind is set by RunArrays, so this test means something only after that call.
  if (options.values()) {
    throw py::type_error(std::string("pictures of ") + KindName(options.kind) + " samples not supported");
  }
}

// The scatter picture of a run, as the program draws it.
Drawing ScatterOf(const ColocResult& result, const ColocOptions& options, const PictureNames& names, uint32_t side) {
  const ScatterFigureInput input = RunScatterInput(result, options, names.image, names.x, names.y, side);
  Drawing drawing;
  RaiseIfFailed(ScatterFigure(input, drawing));
  return drawing;
}

// The picture's pixels as an (H, W, 3) uint8 array, or, with a path, the
// picture written as PNG or SVG by the path's suffix.
py::object ColocPlot(const py::object& x, const py::object& y, const py::object& labels, const py::object& thresholds,
                     const py::object& randomize, const py::object& block, const py::object& seed,
                     const py::object& size, const PictureNames& names, const py::object& path) {
  ColocOptions options = OptionsOf(thresholds, randomize, block, seed);
  const auto side = static_cast<uint32_t>(WholeArgument(size, "size", kLeastFigureSide, kLargestFigureSide));
  std::optional<std::string> target;
  std::optional<PictureFormat> format;
  if (!path.is_none()) {
    // os.fsencode accepts str, bytes and path objects and gives the file name as the system's
    // bytes, so names that aren't valid UTF-8 survive. The suffix is looked at here, before the
    // run, so a wrong name fails at once.
    target = py::bytes(py::module_::import("os").attr("fsencode")(path)).cast<std::string>();
    format = PictureFormatOf(*target);
    if (!format) Raise(PyExc_ValueError, *target + " : a picture's name must end in .png or .svg.");
  }
  const ColocResult result = RunArrays(x, y, labels, options);
  RefusePictureOf(options);
  const Drawing drawing = ScatterOf(result, options, names, side);
  Status status;
  std::vector<uint8_t> rgb;
  {
    py::gil_scoped_release release;
    // One status serves both outcomes. Failures that aren't memory, a stop or an internal fault
    // are raised as OSError below, because the usual cause is the file.
    status = target ? WritePicture(*target, drawing, *format) : RenderDrawing(drawing, rgb);
  }
  RaiseIfFailed(status, PyExc_OSError);
  if (target) return py::none();
  py::array_t<uint8_t> pixels(
      {static_cast<py::ssize_t>(drawing.height), static_cast<py::ssize_t>(drawing.width), py::ssize_t{3}});
  // Relies on the renderer filling `rgb` with exactly height * width * 3 bytes, the size the array
  // was made with.
  std::memcpy(pixels.mutable_data(), rgb.data(), rgb.size());
  return py::object(std::move(pixels));
}

// What the report says of an array: its slices' size and its dtype.
std::string DescribeArray(const py::object& a) {
  // Anything that can't become an array gives an empty text instead of an error; the same object
  // is converted again for the run, which reports it there.
  const py::array array = py::array::ensure(a);
  if (!array) return "";
  const std::string dtype = py::str(py::handle(array.dtype())).cast<std::string>();
  std::string out;
  const py::ssize_t n = array.ndim();
  if (n >= 2) {
    out = std::to_string(array.shape(n - 1)) + " x " + std::to_string(array.shape(n - 2)) + " pixels";
  } else {
    out = std::to_string(array.size()) + " samples";
  }
  // A uint16 array of shape (5, 512, 640) becomes "640 x 512 pixels, 5 slices, uint16", as 1638400
  // / (640 * 512) = 5. The max keeps a slice of zero samples from dividing by zero.
  if (n >= 3)
    out += ", " + std::to_string(array.size() / std::max<py::ssize_t>(1, array.shape(n - 1) * array.shape(n - 2))) +
           " slices";
  return out + ", " + dtype;
}

void ColocReport(const py::object& x, const py::object& y, const py::object& path, const py::object& labels,
                 const py::object& thresholds, const py::object& randomize, const py::object& block,
                 const py::object& seed, const py::object& size, const PictureNames& names, const std::string& call,
                 const std::string& version) {
  ColocOptions options = OptionsOf(thresholds, randomize, block, seed);
  const auto side = static_cast<uint32_t>(WholeArgument(size, "size", kLeastFigureSide, kLargestFigureSide));
  const std::string target = py::bytes(py::module_::import("os").attr("fsencode")(path)).cast<std::string>();
  // The descriptions need Python and are taken from the caller's arrays, so they give the original
  // dtype even where the run widens the samples.
  const std::string xDetail = DescribeArray(x), yDetail = DescribeArray(y);
  const std::string labelDetail = labels.is_none() ? "" : DescribeArray(labels);
  const ColocResult result = RunArrays(x, y, labels, options);
  RefusePictureOf(options);
  const ScatterFigureInput scatter = RunScatterInput(result, options, names.image, names.x, names.y, side);
  // Made after the run because DescribeOptions is handed the completed options, kind included.
  ReportHeader header{"quantsuite.coloc_report", version, call, IsoDateNow(),
                      DescribeOptions(options, labels.is_none() ? nullptr : "an array", nullptr, side)};
  std::vector<ReportSet> sets(1);
  sets[0].name = names.image;
  sets[0].inputs = {{"X", names.x, xDetail}, {"Y", names.y, yDetail}};
  if (!labels.is_none()) sets[0].inputs.push_back({"labels", "an array", labelDetail});
  Status status;
  {
    py::gil_scoped_release release;
    // Builds the table, the pictures and the page in memory and writes the file last, so a failure
    // in an earlier step leaves the target untouched. Only plain C++ values are used here, as the
    // lock is released.
    status = Guarded([&]() -> Status {
      sets[0].table = ColocTableText(result.rows, result.random);
      if (Status s = AddSetPictures(scatter, result, sets[0]); !s.ok()) return s;
      std::string html;
      if (Status s = ReportHtml(header, sets, html); !s.ok()) return s;
      return WriteTextFile(target, html);
    });
  }
  RaiseIfFailed(status, PyExc_OSError);
}

py::bytes PngBytes(const py::object& pixels) {
  const auto a = py::array_t<uint8_t, py::array::c_style | py::array::forcecast>::ensure(pixels);
  if (!a || a.ndim() != 3 || a.shape(2) != 3) throw py::value_error("pixels must be an (H, W, 3) uint8 array");
  std::string png;
  // The PNG writer wants width before height, while the array's shape is (height, width, 3), hence
  // shape(1) first.
  RaiseIfFailed(PngBytesOf(static_cast<uint32_t>(a.shape(1)), static_cast<uint32_t>(a.shape(0)), a.data(), png));
  return py::bytes(png);
}
#endif

// Planes as the slices of one series: (x, y, labels or None) 2-D arrays,
// labels given for every plane or for none.
py::object ColocPlanes(const py::object& planes, const py::object& thresholds, const py::object& randomize,
                       const py::object& block, const py::object& seed, const CancelFlag* cancel, bool nanCounts) {
  ColocOptions options = OptionsOf(thresholds, randomize, block, seed);
  // str and bytes are sequences as well and are refused here, so the message is about the planes
  // and not about a single character.
  if (!PySequence_Check(planes.ptr()) || PyUnicode_Check(planes.ptr()) || PyBytes_Check(planes.ptr())) {
    throw py::type_error("planes must be a sequence of (x, y, labels) tuples");
  }
  std::vector<PlaneArrays> arrays;
  for (const py::handle item : py::reinterpret_borrow<py::sequence>(planes)) {
    if (!py::isinstance<py::tuple>(item) || py::len(item) != 3) {
      throw py::type_error("planes must be a sequence of (x, y, labels) tuples");
    }
    const auto t = py::reinterpret_borrow<py::tuple>(item);
    arrays.emplace_back(t[0], t[1], t[2]);
    if (arrays.back().x.ndim() != 2) throw py::value_error("each plane must be a 2-D array");
    // Every plane is compared with the first, and the first with itself. One run has a single
    // `labelled` option, so a mixture couldn't be expressed.
    if (arrays.back().labelled != arrays.front().labelled) {
      throw py::value_error("labels must be given for every plane or for none");
    }
  }
  if (arrays.empty()) throw py::value_error("planes must hold at least one plane");
  uint64_t positions = 0;
  // The total over all planes goes to Reserve in one call, before any slice is added.
  for (const PlaneArrays& a : arrays) positions += static_cast<uint64_t>(a.x.size());
  options.labelled = arrays.front().labelled;
  SetKind(arrays, options);
  std::vector<PlaneSamples> samples;
  // Must follow SetKind, which may replace the arrays whose pointers the samples take.
  samples.reserve(arrays.size());
  for (const PlaneArrays& a : arrays) samples.emplace_back(a, options.kind);
  ColocResult result;
  Run(
      options,
      [&](ColocRun& run) -> Status {
        if (Status s = run.Reserve(positions); !s.ok()) return s;
        // Gathers and releases plane by plane, so copies of only one plane exist at a time,
        // however many planes are given. This counts on AddSlice being done with the samples when
        // it returns.
        for (PlaneSamples& plane : samples) {
          plane.Gather();
          if (Status s = run.AddSlice(plane.view); !s.ok()) return s;
          plane.Release();
        }
        return run.Finish(result);
      },
      cancel);
  return Table(result, options.rounds > 0, nanCounts);
}

// coloc on files, as the program reads them: paths as bytes, channels and
// frame already checked by quantsuite._args.
py::object ColocOnFiles(const std::string& x, const std::optional<std::string>& y,
                        const std::optional<std::string>& labels, const std::optional<std::string>& channelX,
                        const std::optional<std::string>& channelY, const std::optional<uint64_t>& frame, bool perFrame,
                        const py::object& thresholds, const py::object& randomize, const py::object& block,
                        const py::object& seed, bool nanCounts) {
  const ColocOptions options = OptionsOf(thresholds, randomize, block, seed);
  // Holds bare pointers into the string arguments, which live until this function returns and so
  // outlast the run. A null pointer means the file wasn't given.
  const qs::ColocFiles files{x.c_str(), y ? y->c_str() : nullptr, labels ? labels->c_str() : nullptr};
  ColocSelection selection;
  selection.channelX = channelX;
  selection.channelY = channelY;
  selection.frame = frame;
  selection.perFrame = perFrame;
  std::vector<FrameResult> results;
  HeldWarnings warnings;
  Status status;
  bool interrupted = false;
  {
    py::gil_scoped_release release;
    interrupted = RunInterruptible([&](const std::atomic<bool>& stop) {
      status = Guarded([&] {
        const RunContext context{.threads = MachineThreads(), .stop = &stop};
        return RunColocFiles(options, context, files, selection, warnings, results);
      });
    });
  }
  // Stands before the warnings so that a stopped call raises the interruption alone. The status is
  // asked as well, because the library can report a stop of its own.
  if (interrupted || status.kind() == StatusKind::kStopped) RaiseInterrupted();
  // Comes before the failure is raised, so warnings that led up to a failed read still reach the
  // caller.
  EmitWarnings(warnings, tiffWarning);
  RaiseIfFailed(status, tiffError);
  // The frames' rows one after the other, each with its frame.
  ColocResult all;
  std::vector<int64_t> frames;
  for (FrameResult& r : results) {
    // Repeats the frame once for each of its rows: two regions in frame 0 and three in frame 1
    // give 0, 0, 1, 1, 1. A frame without regions adds nothing.
    frames.insert(frames.end(), r.result.rows.size(), r.frame);
    all.rows.insert(all.rows.end(), r.result.rows.begin(), r.result.rows.end());
    all.random.insert(all.random.end(), r.result.random.begin(), r.result.random.end());
  }
  uint64_t nanX = 0, nanY = 0;
  // Summed here because `all` gathers rows and test results only; its own NaN counts stay
  // untouched, which is why Table is called without them.
  for (const FrameResult& r : results) nanX += r.result.values.xNaN, nanY += r.result.values.yNaN;
  py::dict columns = Table(all, options.rounds > 0);
  py::dict table;
  if (perFrame) {
    py::array_t<int64_t> frame_column(static_cast<py::ssize_t>(frames.size()));
    std::copy(frames.begin(), frames.end(), frame_column.mutable_data());
    table["frame"] = frame_column;
  }
  // The measures are copied in after "frame" so that it becomes the first column: a dict keeps the
  // order of insertion.
  for (const auto item : columns) table[item.first] = item.second;
  if (!nanCounts) return py::object(table);
  return py::make_tuple(table, py::make_tuple(nanX, nanY));
}

}  // namespace

// Every set of a manifest (read from `path`, or `text` as if read from
// `path`): the copied columns' names, their fields per row, the table's
// columns (with per_frame, each row's frame), the failed sets' (image,
// message) and the warnings' lines.  Channels and frame already checked by
// quantsuite._args.
py::dict ColocBatch(const std::string& path, const std::optional<std::string>& text, const py::object& thresholds,
                    const py::object& randomize, const py::object& block, const py::object& seed,
                    const CancelFlag* cancel, const std::optional<std::string>& channelX,
                    const std::optional<std::string>& channelY, const std::optional<uint64_t>& frame, bool perFrame,
                    const std::optional<std::string>& report, const std::string& call, const std::string& version) {
  const ColocOptions options = OptionsOf(thresholds, randomize, block, seed);
  ColocSelection selection;
  selection.channelX = channelX;
  selection.channelY = channelY;
  selection.frame = frame;
  selection.perFrame = perFrame;
  const bool yMayBeEmpty = channelX.has_value();
  qs::Manifest manifest;
  ColocResult all;
  // Runs parallel to all.rows, as does frameOf. With three regions in set 0, a failure in set 1
  // and one region in set 2 it holds 0, 0, 0, 2.
  std::vector<size_t> setOf;     // each row's set
  std::vector<int64_t> frameOf;  // each row's frame
  Status reportStatus;
  std::vector<std::pair<std::string, std::string>> errors;
  std::vector<std::string> warnings;
  Status status;
  bool interrupted = false;
  {
    py::gil_scoped_release release;
    interrupted = RunInterruptible(
        [&](const std::atomic<bool>& stop) {
          status = Guarded([&]() -> Status {
            if (text) {
              // Given text is parsed and its paths are checked in two steps; `path` then serves as
              // the name of the manifest and isn't opened here.
              if (Status s = qs::ParseManifest(path, *text, manifest, yMayBeEmpty); !s.ok()) return s;
              if (Status s = qs::CheckManifestPaths(manifest); !s.ok()) return s;
            } else if (Status s = qs::ReadManifest(path.c_str(), manifest, yMayBeEmpty); !s.ok()) {
              return s;
            }
            const RunContext context{.threads = MachineThreads(), .stop = &stop};
            BatchFinish finish;
#ifdef QS_HAVE_PLOT
            BatchReport page;
            if (report) {
              reportStatus = page.Open(*report, ReportHeader{"quantsuite.coloc_batch", version, call, IsoDateNow(), {}},
                                       path.c_str(), manifest, options, selection, kDefaultFigureSide, false);
              // Ends the work with a good status on purpose: the failure stays in reportStatus,
              // which is raised on its own as an OSError.
              if (!reportStatus.ok()) return Status();
              finish = page.Finish();
            }
#else
            if (report) {
              // The report argument exists in every build, so a build without pictures answers it
              // here, before any set is read.
              reportStatus = Status::Failure(*report + " : no PNG support in this build.");
              return Status();
            }
#endif
            Status ran = qs::RunBatch(
                manifest, options, selection, context,
                [&](size_t n, qs::BatchOutcome& outcome) {
                  const std::string& image = manifest.sets[n].image;
                  // Cuts the held text into lines and puts the set's image before each: "a\nb\n"
                  // gives two warnings. A last line without a newline is kept whole, since substr
                  // accepts npos as a length.
                  for (std::string_view w = outcome.warnings; !w.empty();) {
                    const size_t end = w.find('\n');
                    warnings.push_back(image + ": " + std::string(w.substr(0, end)));
                    w.remove_prefix(end == std::string_view::npos ? w.size() : end + 1);
                  }
#ifdef QS_HAVE_PLOT
                  if (report) {
                    // The report takes failed sets too, as this stands before the test of the
                    // outcome. Its own failure is returned and so ends the batch, unlike a set's.
                    reportStatus = page.Take(n, outcome);
                    if (!reportStatus.ok()) return reportStatus;
                  }
#endif
                  if (!outcome.status.ok()) {
                    // A failed set is noted and answered with a good status, so the batch goes on
                    // to the others; it adds no rows and shows up only under "errors".
                    errors.emplace_back(image, outcome.status.message());
                    return Status();
                  }
                  for (const FrameResult& f : outcome.frames) {
                    all.rows.insert(all.rows.end(), f.result.rows.begin(), f.result.rows.end());
                    all.random.insert(all.random.end(), f.result.random.begin(), f.result.random.end());
                    setOf.insert(setOf.end(), f.result.rows.size(), n);
                    frameOf.insert(frameOf.end(), f.result.rows.size(), f.frame);
                  }
                  return Status();
                },
                finish);
#ifdef QS_HAVE_PLOT
            // Reached only when the whole batch ran without a failure of its own. Failed sets
            // don't prevent it, because the callback reported them as good.
            if (ran.ok() && report) reportStatus = page.Commit();
#endif
            return ran;
          });
        },
        cancel != nullptr ? &cancel->set : nullptr);
  }
  if (interrupted) RaiseInterrupted();
  // Raised before `status`: a failure of the report is returned through the batch as well and
  // would otherwise come out as ValueError instead of OSError.
  RaiseIfFailed(reportStatus, PyExc_OSError);
  RaiseIfFailed(status);
  py::dict out;
  py::list names, fields;
  for (size_t c = 0; c < manifest.copied.size(); ++c) {
    names.append(manifest.copied[c]);
    py::list column;
    // Repeats the set's field for each of its rows, so every column of fields is as long as the
    // table and the two can be joined by position.
    for (size_t set : setOf) column.append(manifest.sets[set].copied[c]);
    fields.append(column);
  }
  out["columns"] = names;
  out["fields"] = fields;
  out["table"] = Table(all, options.rounds > 0);
  if (perFrame) {
    py::array_t<int64_t> frameColumn(static_cast<py::ssize_t>(frameOf.size()));
    std::copy(frameOf.begin(), frameOf.end(), frameColumn.mutable_data());
    out["frame"] = frameColumn;
  }
  py::list failed;
  for (const auto& [image, message] : errors) failed.append(py::make_tuple(image, message));
  out["errors"] = failed;
  out["warnings"] = py::cast(warnings);
  return out;
}

// A manifest's text (read from `path` unless given), checked as a batch
// checks it, with its header's line, its sets' lines and names, for a caller that
// hands the sets out in groups.
py::tuple ManifestLines(const std::string& path, const std::optional<std::string>& text, bool yMayBeEmpty) {
  // Keeps the exact text that was parsed and returns it as bytes, so the caller can cut out lines
  // by the numbers given with it without reading the file a second time.
  std::string read;
  qs::Manifest manifest;
  Status status;
  {
    py::gil_scoped_release release;
    status = Guarded([&]() -> Status {
      if (text) {
        read = *text;
      } else if (Status s = qs::ReadManifestText(path.c_str(), read); !s.ok()) {
        return s;
      }
      if (Status s = qs::ParseManifest(path, read, manifest, yMayBeEmpty); !s.ok()) return s;
      return qs::CheckManifestPaths(manifest);
    });
  }
  RaiseIfFailed(status);
  py::list lines, images;
  for (const qs::ManifestSet& set : manifest.sets) {
    lines.append(set.line);
    images.append(set.image);
  }
  return py::make_tuple(py::bytes(read), manifest.headerLine, lines, images);
}

// Registers the private functions of the package. Thresholds and whole-number options are bound as
// plain objects so that OptionsOf decides what is accepted and words the errors; a typed parameter
// would be refused by pybind11 first, with its own message.
void BindColoc(py::module_& m) {
#ifdef QS_HAVE_PLOT
  py::class_<PictureNames>(m, "_PictureNames")
      .def(py::init([](std::string image, std::string x, std::string y) {
             return PictureNames{std::move(image), std::move(x), std::move(y)};
           }),
           py::arg("image"), py::arg("x"), py::arg("y"));
  m.def("_coloc_plot", &ColocPlot, py::arg("x"), py::arg("y"), py::arg("labels"), py::arg("thresholds"),
        py::arg("randomize"), py::arg("block"), py::arg("seed"), py::arg("size"), py::arg("names"), py::arg("path"));
  m.def("_coloc_report", &ColocReport, py::arg("x"), py::arg("y"), py::arg("path"), py::arg("labels"),
        py::arg("thresholds"), py::arg("randomize"), py::arg("block"), py::arg("seed"), py::arg("size"),
        py::arg("names"), py::arg("call"), py::arg("version"));
  m.def("_png_bytes", &PngBytes, py::arg("pixels"));
#endif
  m.def("_coloc_files", &ColocOnFiles, py::arg("x"), py::arg("y"), py::arg("labels"), py::arg("channel_x"),
        py::arg("channel_y"), py::arg("frame"), py::arg("per_frame"), py::arg("thresholds") = py::none(),
        py::arg("randomize") = 0, py::arg("block") = 3, py::arg("seed") = 0, py::arg("nan_counts") = false);
  m.def("_coloc", &Coloc, py::arg("x"), py::arg("y"), py::arg("labels") = py::none(),
        py::arg("thresholds") = py::none(), py::arg("randomize") = 0, py::arg("block") = 3, py::arg("seed") = 0,
        py::arg("nan_counts") = false);
  m.def(
      "_coloc_partial",
      [](const py::object& x, const py::object& y, const py::object& labels, const CancelFlag* cancel) {
        return BuildPartial(x, y, labels, cancel);
      },
      py::arg("x"), py::arg("y"), py::arg("labels") = py::none(), py::arg("cancel") = nullptr);
  m.def("_coloc_planes", &ColocPlanes, py::arg("planes"), py::arg("thresholds") = py::none(), py::arg("randomize") = 0,
        py::arg("block") = 3, py::arg("seed") = 0, py::arg("cancel") = nullptr, py::arg("nan_counts") = false);
  // `text` has no default: a caller passes None to have the manifest read from `path`.
  m.def("_coloc_batch", &ColocBatch, py::arg("path"), py::arg("text"), py::arg("thresholds") = py::none(),
        py::arg("randomize") = 0, py::arg("block") = 3, py::arg("seed") = 0, py::arg("cancel") = nullptr,
        py::arg("channel_x") = py::none(), py::arg("channel_y") = py::none(), py::arg("frame") = py::none(),
        py::arg("per_frame") = false, py::arg("report") = py::none(), py::arg("call") = "", py::arg("version") = "");
  m.def("_manifest_lines", &ManifestLines, py::arg("path"), py::arg("text"), py::arg("y_may_be_empty") = false);
  m.def(
      "_threshold_form",
      [](const std::string& text) {
        qs::ChannelThreshold t;
        return qs::ParseChannelThreshold(text, t);
      },
      py::arg("text"));
  m.attr("_threshold_forms") = qs::kThresholdForms;
  m.def(
      "_coloc_merge",
      [](const py::object& a, const py::object& b) {
        AnyPartial da(a, nullptr), db(b, nullptr);
        // Ranks and values of different kinds can't share one run, so such partials are refused
        // rather than converted. Both kinds are read here, before AddTo moves the contents away.
        if (da.kind() != db.kind()) throw py::value_error("bad partial distribution: kinds differ");
        ColocOptions options;
        options.kind = da.kind();
        JointDistribution merged;
        ValueDistribution mergedValues;
        // Both partials go into one run, which then gives a distribution of the same form. The
        // result can be merged again, so tasks may combine partials step by step.
        Run(options, [&](ColocRun& run) -> Status {
          if (Status s = da.AddTo(run); !s.ok()) return s;
          if (Status s = db.AddTo(run); !s.ok()) return s;
          return options.values() ? run.FinishDistribution(mergedValues) : run.FinishDistribution(merged);
        });
        return options.values() ? PartialOf(mergedValues, nullptr) : PartialOf(merged, nullptr);
      },
      py::arg("a"), py::arg("b"));
  m.def(
      "_coloc_measure",
      [](const py::object& partial, const py::object& thresholds, const CancelFlag* cancel, bool nanCounts) {
        // The thresholds are checked first, so a bad one fails before the cells of the partial are
        // copied and checked.
        const std::optional<qs::Thresholds> given = ThresholdsOf(thresholds);
        return Measured(AnyPartial(partial, cancel), given, nanCounts, cancel);
      },
      py::arg("partial"), py::arg("thresholds") = py::none(), py::arg("cancel") = nullptr,
      py::arg("nan_counts") = false);
}

}  // namespace qs
