// joint_histogram and bin_index: the programs' binning rule and counting on
// arrays of any shape and layout.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cfloat>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#if defined(__x86_64__) && !defined(QS_PLAIN_KERNELS)
#include <emmintrin.h>
#endif

#include "axis_arguments.h"
#include "binding.h"
#include "joint_histogram.h"
#include "large_block.h"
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

// Two threads pay when the pixels far outnumber the counters the second
// thread, which counts into counters of its own, must clear and add.
bool WorthTwoThreads(size_t pixels, uint64_t cells) {
  return pixels >= (size_t{1} << 22) && cells <= pixels / 8 && MachineThreads() >= 2;
}

enum class Counted { kDone, kNoMemory, kInterrupted };

// Counts the positions [begin, end) of x and y block by block until done or
// until `stop`.
template <class CountBlock>
void CountBlocks(const SampleBlocks& x, const SampleBlocks& y, size_t begin, size_t end, const std::atomic<bool>& stop,
                 CountBlock&& count) {
  std::vector<uint16_t> xBuffer(x.in_place() ? 0 : kBlock), yBuffer(y.in_place() ? 0 : kBlock);
  for (size_t start = begin; start < end && !stop.load(std::memory_order_relaxed); start += kBlock) {
    const size_t n = std::min(kBlock, end - start);
    count(x.Get(start, n, xBuffer.data()), y.Get(start, n, yBuffer.data()), n);
  }
}

// Below this many positions, each value is binned by the rule itself rather
// than through tables of all 65536 values.
constexpr size_t kFewPixels = 4096;

void CountFew(const SampleBlocks& x, const SampleBlocks& y, const AxisArguments& axes, uint64_t* counts) {
  std::vector<uint16_t> xs(x.size()), ys(y.size());
  const uint16_t* xv = x.Get(0, x.size(), xs.data());
  const uint16_t* yv = y.Get(0, y.size(), ys.data());
  for (size_t i = 0; i < x.size(); ++i) {
    const int32_t bx = BinIndex(xv[i], axes.x), by = BinIndex(yv[i], axes.y);
    if (bx != kNoBin && by != kNoBin)
      ++counts[static_cast<uint64_t>(by) * static_cast<uint64_t>(axes.x.pels) + static_cast<uint64_t>(bx)];
  }
}

// The bin tables of the axes, kept by each thread for the next call with the
// same axes (a Dask task counting one block pair after another).
JointHistogram& PreparedBins(const AxisArguments& axes) {
  struct Kept {
    AxisArguments axes{};
    JointHistogram bins;
    bool prepared = false;
  };
  thread_local Kept kept;
  const auto same = [](const Axis& a, const Axis& b) {
    return std::memcmp(&a.base, &b.base, sizeof a.base) == 0 && std::memcmp(&a.step, &b.step, sizeof a.step) == 0 &&
           a.pels == b.pels;
  };
  if (!kept.prepared || !same(kept.axes.x, axes.x) || !same(kept.axes.y, axes.y)) {
    kept.bins.PrepareBins(axes.x, axes.y);
    kept.axes = axes;
    kept.prepared = true;
  }
  return kept.bins;
}

// The bin of a sample of any kind under the rule, for an axis prepared
// once: decided in doubles wherever their error bound allows, as
// BinIndexWithDoubleBound decides it for 16-bit samples, and by the rule in
// extended precision near an edge.  The double quotient, formed as the
// difference times the rounded reciprocal of the step, is within 2^-51 of
// the exact quotient, relative (three roundings of 2^-53), inside the margin
// of 2^-50.  Not a number falls in no bin.
struct RealAxis {
  explicit RealAxis(const Axis& a) : axis(a), reciprocal(1 / a.step), fast(a.step > 0 && a.step <= DBL_MAX) {}

  int32_t Bin(double value) const {
    if (!(value >= axis.base)) return kNoBin;  // below base, or not a number
    int32_t bin = kNoBin;
    if (fast && BinFromDoubleQuotient((value - axis.base) * reciprocal, axis.pels, &bin)) return bin;
    const Extended d = Extended(value) - Extended(axis.base);
    if (!(d >= Extended(0))) return kNoBin;
    const Extended q = d / Extended(axis.step);
    if (!(q < Extended(axis.pels))) return kNoBin;
    return static_cast<int32_t>(static_cast<int64_t>(q));
  }

  Axis axis;
  double reciprocal;
  bool fast;
};

// RealAxis::Bin of n values: the same decision in doubles, made without
// branches, and every value the margin leaves undecided (near an edge, or
// too large for the quotient) then binned by RealAxis::Bin itself.  Two
// values at a time on x86-64; the plain loop below it does the rest and
// everything elsewhere, to the same bins.
constexpr int32_t kUndecided = kNoBin - 1;

void RealBins(const RealAxis& a, const double* v, size_t n, int32_t* bins) {
  if (!a.fast) {
    for (size_t i = 0; i < n; ++i) bins[i] = a.Bin(v[i]);
    return;
  }
  const double base = a.axis.base, reciprocal = a.reciprocal, count = a.axis.pels;
  int32_t undecided = 0;
  size_t i = 0;
#if defined(__x86_64__) && !defined(QS_PLAIN_KERNELS)
  {
    const __m128d vBase = _mm_set1_pd(base), vReciprocal = _mm_set1_pd(reciprocal), vCount = _mm_set1_pd(count);
    const __m128d zero = _mm_setzero_pd(), relative = _mm_set1_pd(0x1p-50), tiny = _mm_set1_pd(0x1p-1000);
    const __m128i noBin = _mm_set1_epi32(kNoBin), undecidedBin = _mm_set1_epi32(kUndecided);
    __m128i anyUndecided = _mm_setzero_si128();
    for (; i + 2 <= n; i += 2) {
      const __m128d value = _mm_loadu_pd(v + i);
      const __m128d q = _mm_mul_pd(_mm_sub_pd(value, vBase), vReciprocal);
      const __m128d margin = _mm_add_pd(_mm_mul_pd(q, relative), tiny);
      const __m128d low = _mm_sub_pd(q, margin), high = _mm_add_pd(q, margin);
      // maxpd gives its second operand, 0, for not a number.
      const __m128i lowBin = _mm_cvttpd_epi32(_mm_min_pd(_mm_max_pd(low, zero), vCount));
      const __m128i highBin = _mm_cvttpd_epi32(_mm_min_pd(_mm_max_pd(high, zero), vCount));
      // The 64-bit lane masks narrowed to the two 32-bit lanes of the bins.
      const __m128i inside =
          _mm_shuffle_epi32(_mm_castpd_si128(_mm_and_pd(_mm_cmpge_pd(low, zero), _mm_cmplt_pd(high, vCount))), 0x08);
      const __m128i none =
          _mm_shuffle_epi32(_mm_castpd_si128(_mm_or_pd(_mm_cmpnge_pd(value, vBase), _mm_cmpge_pd(low, vCount))), 0x08);
      const __m128i decided = _mm_and_si128(inside, _mm_cmpeq_epi32(lowBin, highBin));
      const __m128i other = _mm_or_si128(_mm_and_si128(none, noBin), _mm_andnot_si128(none, undecidedBin));
      const __m128i bin = _mm_or_si128(_mm_and_si128(decided, lowBin), _mm_andnot_si128(decided, other));
      anyUndecided = _mm_or_si128(anyUndecided, _mm_cmpeq_epi32(bin, undecidedBin));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(bins + i), bin);
    }
    undecided = _mm_movemask_epi8(_mm_unpacklo_epi64(anyUndecided, _mm_setzero_si128()));
  }
#endif
  for (; i < n; ++i) {
    const double q = (v[i] - base) * reciprocal;
    const double margin = q * 0x1p-50 + 0x1p-1000;
    const double low = q - margin, high = q + margin;
    // Clamped into [0, count] (not a number to 0) before the conversions.
    const auto lowBin = static_cast<int32_t>(std::min(std::max(0.0, low), count));
    const auto highBin = static_cast<int32_t>(std::min(std::max(0.0, high), count));
    const bool decided = (low >= 0) & (high < count) & (lowBin == highBin);  // false for not a number
    const bool none = !(v[i] >= base) | (low >= count);
    const int32_t bin = decided ? lowBin : none ? kNoBin : kUndecided;
    undecided |= static_cast<int32_t>(bin == kUndecided);
    bins[i] = bin;
  }
  if (undecided == 0) return;
  for (size_t k = 0; k < n; ++k) {
    if (bins[k] == kUndecided) bins[k] = a.Bin(v[k]);
  }
}

// How one axis bins samples of a kind other than uint8 and uint16: int8 and
// int16 through a table of the bin of every bit pattern; float32 through a
// table of the bin of every run of 65536 patterns sharing their high 16 bits
// (a run of consecutive values), where the run lies in one bin, and by
// RealAxis::Bin where it spans an edge; other kinds by RealBins.  The tables
// cost 65536 decisions (two for float32), so they are made for large arrays
// alone.
class AxisBinner {
 public:
  AxisBinner(const SampleBlocks& samples, const Axis& axis, bool tables) : samples_(samples), axis_(axis) {
    if (!tables || !(samples.sixteen_pattern() || samples.float_pattern())) return;
    shift_ = samples.float_pattern() ? 16 : 0;
    table_.resize(65536);
    for (uint32_t k = 0; k < 65536; ++k) table_[k] = RunBin(k);
  }

  // The bins of the samples [start, start + n), n at most kBlock.
  void Bins(size_t start, size_t n, int32_t* bins) {
    if (table_.empty()) {
      reals_.resize(kBlock);
      RealBins(axis_, samples_.GetReal(start, n, reals_.data()), n, bins);
      return;
    }
    patterns_.resize(kBlock);
    const uint32_t* p = samples_.GetPatterns(start, n, patterns_.data());
    const int32_t* table = table_.data();
    const unsigned shift = shift_;
    size_t undecided = 0;
    for (size_t i = 0; i < n; ++i) {
      const int32_t bin = table[p[i] >> shift];
      undecided += static_cast<size_t>(bin == kUndecided);
      bins[i] = bin;
    }
    if (undecided == 0) return;
    if (undecided > n / 8) {  // bins narrower than the runs: all at once
      reals_.resize(kBlock);
      RealBins(axis_, samples_.GetReal(start, n, reals_.data()), n, bins);
      return;
    }
    for (size_t i = 0; i < n; ++i) {
      if (bins[i] == kUndecided) bins[i] = axis_.Bin(samples_.PatternValue(p[i]));
    }
  }

 private:
  // The bin of every pattern whose high bits are k, or kUndecided.  The rule
  // is monotonic in the value, so a run whose least and greatest values
  // share a bin lies in it, and a run whose values all lie below the base,
  // or all from the base up beyond the last bin, lies in none.
  int32_t RunBin(uint32_t k) const {
    if (shift_ == 0) return axis_.Bin(samples_.PatternValue(k));
    const uint32_t first = k << shift_, last = first | ((uint32_t{1} << shift_) - 1);
    if (((first >> 23) & 0xFF) == 0xFF) return kNoBin;  // infinities and not-a-numbers
    const double a = samples_.PatternValue(first), b = samples_.PatternValue(last);
    const double low = std::min(a, b), high = std::max(a, b);
    const int32_t lowBin = axis_.Bin(low), highBin = axis_.Bin(high);
    if (lowBin == highBin && lowBin != kNoBin) return lowBin;
    if (lowBin == kNoBin && highBin == kNoBin && (high < axis_.axis.base || low >= axis_.axis.base)) return kNoBin;
    return kUndecided;
  }

  const SampleBlocks& samples_;
  RealAxis axis_;
  unsigned shift_ = 0;
  std::vector<int32_t> table_;
  std::vector<uint32_t> patterns_;
  std::vector<double> reals_;
};

// Arrays at least this large bin through AxisBinner's tables.
constexpr size_t kTablesFrom = size_t{1} << 22;

// Counts samples of other kinds than uint8 and uint16, each binned by
// RealAxis: the cells of a block found first (the spare counter for none),
// then each counter's line asked for ahead of its increment, as the
// programs' counting does for large histograms.  Single-threaded, watching
// for signals between blocks.
void CountRealRange(AxisBinner xBinner, AxisBinner yBinner, const AxisArguments& axes, uint64_t* counts, size_t begin,
                    size_t end, std::atomic<bool>& stop, SignalCheck* signals) {
  std::vector<int32_t> xBins(kBlock), yBins(kBlock);
  std::vector<uint64_t> cell(kBlock);
  const auto width = static_cast<uint64_t>(axes.x.pels);
  const uint64_t spare = width * static_cast<uint64_t>(axes.y.pels);
  // Counters beyond the second cache level are asked for ahead.
  const bool ahead = spare >= (uint64_t{1} << 17);
  constexpr size_t kAhead = 16;
  for (size_t start = begin; start < end && !stop.load(std::memory_order_relaxed); start += kBlock) {
    const size_t n = std::min(kBlock, end - start);
    xBinner.Bins(start, n, xBins.data());
    yBinner.Bins(start, n, yBins.data());
    for (size_t i = 0; i < n; ++i) {
      const int32_t bx = xBins[i], by = yBins[i];
      cell[i] = (bx != kNoBin && by != kNoBin) ? static_cast<uint64_t>(by) * width + static_cast<uint64_t>(bx) : spare;
    }
    if (ahead) {
      for (size_t i = 0; i < n; ++i) {
        if (i + kAhead < n) __builtin_prefetch(counts + cell[i + kAhead], 1);
        ++counts[cell[i]];
      }
    } else {
      for (size_t i = 0; i < n; ++i) ++counts[cell[i]];
    }
    if (signals != nullptr && signals->Raised()) stop = true;
  }
}

Counted CountReal(const SampleBlocks& x, const SampleBlocks& y, const AxisArguments& axes, uint64_t* counts) {
  const size_t pixels = x.size();
  const uint64_t cells = static_cast<uint64_t>(axes.x.pels) * static_cast<uint64_t>(axes.y.pels);
  const AxisBinner xBinner(x, axes.x, pixels >= kTablesFrom), yBinner(y, axes.y, pixels >= kTablesFrom);
  SignalCheck signals;
  std::atomic<bool> stop{false}, secondDone{false};
  if (!WorthTwoThreads(pixels, cells)) {
    CountRealRange(xBinner, yBinner, axes, counts, 0, pixels, stop, &signals);
    return stop ? Counted::kInterrupted : Counted::kDone;
  }
  std::vector<uint64_t> second;
  try {
    second.assign(cells + 1, 0);
  } catch (const std::bad_alloc&) {
    return Counted::kNoMemory;
  }
  const size_t half = pixels / 2;
  std::thread helper([&] {
    CountRealRange(xBinner, yBinner, axes, second.data(), half, pixels, stop, nullptr);
    secondDone = true;
  });
  CountRealRange(xBinner, yBinner, axes, counts, 0, half, stop, &signals);
  while (!stop && !secondDone) {
    if (signals.Raised()) stop = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  helper.join();
  if (stop) return Counted::kInterrupted;
  for (uint64_t k = 0; k < cells; ++k) counts[k] += second[k];
  return Counted::kDone;
}

// Histograms too large for private copies: two threads both read every
// position, each counting those of its half of the Y bins into the shared
// counters, with a spare of its own.
bool BandsPay(size_t pixels, uint64_t cells, const AxisArguments& axes) {
  return pixels >= (size_t{1} << 22) && !WorthTwoThreads(pixels, cells) && axes.y.pels >= 2 && MachineThreads() >= 2;
}

Counted CountInBands(const SampleBlocks& x, const SampleBlocks& y, const AxisArguments& axes, uint64_t* counts) {
  const uint64_t cells = static_cast<uint64_t>(axes.x.pels) * static_cast<uint64_t>(axes.y.pels);
  const int32_t middle = axes.y.pels / 2;
  JointHistogram top, bottom;
  top.PrepareBins(axes.x, axes.y, 0, middle, cells);
  bottom.PrepareBins(axes.x, axes.y, middle, axes.y.pels, cells + 1);
  SignalCheck signals;
  std::atomic<bool> stop{false}, secondDone{false};
  std::thread helper([&] {
    CountBlocks(x, y, 0, x.size(), stop,
                [&](const uint16_t* xs, const uint16_t* ys, size_t n) { bottom.CountRowTo(counts, xs, ys, n); });
    secondDone = true;
  });
  CountBlocks(x, y, 0, x.size(), stop, [&](const uint16_t* xs, const uint16_t* ys, size_t n) {
    top.CountRowTo(counts, xs, ys, n);
    if (signals.Raised()) stop = true;
  });
  while (!stop && !secondDone) {
    if (signals.Raised()) stop = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  helper.join();
  return stop ? Counted::kInterrupted : Counted::kDone;
}

// Counts every position of x and y into `counts`: the cells of the axes and
// the spare counters after them (see CountersWithSpare), which are
// left part counted when the call is interrupted.  Runs without the
// interpreter lock; the calling thread counts, and between blocks watches
// for signals.
Counted CountInto(const SampleBlocks& x, const SampleBlocks& y, const AxisArguments& axes, uint64_t* counts) {
  const size_t pixels = x.size();
  const uint64_t cells = static_cast<uint64_t>(axes.x.pels) * static_cast<uint64_t>(axes.y.pels);
  if (!x.sixteen_bit() || !y.sixteen_bit()) return CountReal(x, y, axes, counts);
  if (pixels < kFewPixels) {
    CountFew(x, y, axes, counts);
    return Counted::kDone;
  }
  if (BandsPay(pixels, cells, axes)) return CountInBands(x, y, axes, counts);
  JointHistogram& bins = PreparedBins(axes);
  const bool two = WorthTwoThreads(pixels, cells);
  JointHistogram second;
  if (two && !second.Allocate(axes.x, axes.y)) return Counted::kNoMemory;
  SignalCheck signals;
  std::atomic<bool> stop{false}, secondDone{false};
  const size_t split = two ? pixels / 2 : pixels;
  std::thread helper;
  if (two) {
    helper = std::thread([&] {
      CountBlocks(x, y, split, pixels, stop,
                  [&](const uint16_t* xs, const uint16_t* ys, size_t n) { second.CountRow(xs, ys, n); });
      secondDone = true;
    });
  }
  CountBlocks(x, y, 0, split, stop, [&](const uint16_t* xs, const uint16_t* ys, size_t n) {
    bins.CountRowTo(counts, xs, ys, n);
    if (signals.Raised()) stop = true;
  });
  if (two) {
    // The first half may end before the second: keep watching until both do.
    while (!stop && !secondDone) {
      if (signals.Raised()) stop = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    helper.join();
  }
  if (stop) return Counted::kInterrupted;
  if (two) {
    const uint64_t* partial = second.counts();
    for (uint64_t k = 0; k < cells; ++k) counts[k] += partial[k];
  }
  return Counted::kDone;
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

// Zeroed counters for the axes and two spares after them (one for each
// thread that counts a band of rows), as one flat array whose pages the
// system clears as they are first touched.  Large counters that `pixels`
// positions will touch all over take huge pages: counting into them is bound
// by the misses of the address translation.  A few positions keep small
// pages, each cleared only where one lands.
py::array_t<uint64_t> CountersWithSpare(const AxisArguments& axes, uint64_t pixels) {
  const uint64_t cells = static_cast<uint64_t>(axes.x.pels) * static_cast<uint64_t>(axes.y.pels);
  if (cells >= static_cast<uint64_t>(std::numeric_limits<py::ssize_t>::max()) / sizeof(uint64_t)) RaiseMemoryError();
  const uint64_t count = cells + 2;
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
void CountWithSpare(const py::array& xs, const py::array& ys, const AxisArguments& axes, py::array_t<uint64_t>& spare) {
  const SampleBlocks xBlocks(xs), yBlocks(ys);
  uint64_t* counts = spare.mutable_data();
  Counted counted = Counted::kDone;
  {
    py::gil_scoped_release release;
    counted = CountInto(xBlocks, yBlocks, axes, counts);
  }
  if (counted == Counted::kNoMemory) RaiseMemoryError();
  if (counted == Counted::kInterrupted) throw py::error_already_set();
}

// The counts into fresh counters, returned as the (y_count, x_count) view of
// them; or added into `out`, unchanged on failure.
py::array JointHistogramOf(py::handle x, py::handle y, const Bins& xBins, const Bins& yBins, const py::object& out) {
  const py::array xs = SampleArray(x, "x");
  const py::array ys = SampleArray(y, "y");
  const AxisArguments axes = CheckedAxes(ShapeOf(xs) == ShapeOf(ys), xBins, yBins);
  py::array counts;
  if (!out.is_none()) counts = CountsArray(out, axes);
  py::array_t<uint64_t> spare = CountersWithSpare(axes, static_cast<uint64_t>(xs.size()));
  CountWithSpare(xs, ys, axes, spare);
  const auto cells = static_cast<py::ssize_t>(axes.x.pels) * static_cast<py::ssize_t>(axes.y.pels);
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
void CountIntoSpare(py::handle x, py::handle y, const Bins& xBins, const Bins& yBins, py::array_t<uint64_t> spare) {
  const py::array xs = SampleArray(x, "x");
  const py::array ys = SampleArray(y, "y");
  const AxisArguments axes = CheckedAxes(ShapeOf(xs) == ShapeOf(ys), xBins, yBins);
  const uint64_t cells = static_cast<uint64_t>(axes.x.pels) * static_cast<uint64_t>(axes.y.pels);
  const int flags = spare.flags();
  if (spare.ndim() != 1 || static_cast<uint64_t>(spare.shape(0)) != cells + 2 || (flags & py::array::c_style) == 0 ||
      (flags & py::detail::npy_api::NPY_ARRAY_WRITEABLE_) == 0) {
    throw py::value_error("not counters with a spare for these bins");
  }
  CountWithSpare(xs, ys, axes, spare);
}

// The bin of v under the rule, for counts beyond the 32-bit range.
int64_t WideBinIndex(double v, double base, double step, int64_t count) {
  const Extended d = Extended(v) - Extended(base);
  if (!(d >= Extended(0))) return -1;
  const Extended q = d / Extended(step);
  if (!(q < Extended(count))) return -1;
  return static_cast<int64_t>(q);
}

py::array BinIndexOf(py::handle values, double base, double step, int64_t count) {
  const py::array samples = SampleArray(values, "values");
  // The programs' checks, on a stand-in count of the same sign.
  const Axis axis{base, step, count > 0 ? 1 : 0};
  RaiseIfFailed(CheckAxes(AxisArguments{axis, axis}), PyExc_ValueError);
  py::array_t<int64_t> bins(ShapeOf(samples));
  int64_t* out = bins.mutable_data();
  const SampleBlocks blocks(samples);
  bool interrupted = false;
  {
    py::gil_scoped_release release;
    // Counts within 32 bits go through the programs' own BinIndex (16-bit
    // samples) or RealBins; larger ones through the same rule with a wider
    // count.  Many 16-bit samples go through a table of all 65536.
    const bool narrow = count <= std::numeric_limits<int32_t>::max();
    const Axis exact{base, step, static_cast<int32_t>(narrow ? count : 1)};
    std::vector<int64_t> table;
    if (blocks.sixteen_bit() && blocks.size() >= 65536) {
      table.resize(65536);
      if (narrow) {
        const std::vector<int32_t> bins32 = BinTable(exact);
        std::copy(bins32.begin(), bins32.end(), table.begin());
      } else {
        for (uint32_t v = 0; v < 65536; ++v) table[v] = WideBinIndex(v, base, step, count);
      }
    }
    std::vector<uint16_t> buffer(blocks.in_place() ? 0 : kBlock);
    std::vector<double> reals(table.empty() ? kBlock : 0);
    std::vector<int32_t> narrowBins(table.empty() ? kBlock : 0);
    const RealAxis realAxis(exact);
    SignalCheck signals;
    for (size_t start = 0; start < blocks.size() && !interrupted; start += kBlock) {
      const size_t n = std::min(kBlock, blocks.size() - start);
      if (table.empty()) {
        const double* v = blocks.GetReal(start, n, reals.data());
        if (narrow) {
          RealBins(realAxis, v, n, narrowBins.data());
          std::copy(narrowBins.begin(), narrowBins.begin() + static_cast<ptrdiff_t>(n), out + start);
        } else {
          for (size_t i = 0; i < n; ++i) out[start + i] = WideBinIndex(v[i], base, step, count);
        }
      } else {
        const uint16_t* v = blocks.Get(start, n, buffer.data());
        for (size_t i = 0; i < n; ++i) out[start + i] = table[v[i]];
      }
      interrupted = signals.Raised();
    }
  }
  if (interrupted) throw py::error_already_set();
  return bins;
}

}  // namespace

void BindHistogram(py::module_& m) {
  m.def("_joint_histogram", &JointHistogramOf, py::arg("x"), py::arg("y"), py::arg("x_bins"), py::arg("y_bins"),
        py::arg("out"));
  m.def(
      "_new_counters",
      [](const Bins& xBins, const Bins& yBins, uint64_t pixels) {
        return CountersWithSpare(AxisArguments{AxisOf(xBins), AxisOf(yBins)}, pixels);
      },
      py::arg("x_bins"), py::arg("y_bins"), py::arg("pixels"));
  m.def("_count_into", &CountIntoSpare, py::arg("x"), py::arg("y"), py::arg("x_bins"), py::arg("y_bins"),
        py::arg("counters"));
  m.def("_check_joint_histogram", &CheckArguments, py::arg("x_dtype"), py::arg("y_dtype"), py::arg("same_shape"),
        py::arg("x_bins"), py::arg("y_bins"));
  m.def("_bin_index", &BinIndexOf, py::arg("values"), py::arg("base"), py::arg("step"), py::arg("count"));
}

}  // namespace qs
