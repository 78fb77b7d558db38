#include "sample_histogram.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "real_bins.h"

namespace qs {

namespace {

// Samples gathered per block for arrays that are not read in place: two
// blocks of 32 KiB stay in the first cache levels.
constexpr size_t kBlock = 16384;

// Below this many positions, each value is binned by the rule itself rather
// than through tables of all 65536 values.
constexpr size_t kFewPixels = 4096;

// Arrays at least this large bin samples of the other kinds through
// AxisBins' tables.
constexpr size_t kTablesFrom = size_t{1} << 22;

// Two threads pay when the pixels far outnumber the counters the second
// thread, which counts into counters of its own, must clear and add.
bool WorthTwoThreads(size_t pixels, uint64_t cells, const RunContext& context) {
  return pixels >= (size_t{1} << 22) && cells <= pixels / 8 && context.threads >= 2;
}

// Histograms too large for private copies: two threads both read every
// position, each counting those of its half of the Y bins into the shared
// counters, with a spare of its own.
bool BandsPay(size_t pixels, uint64_t cells, const AxisArguments& axes, const RunContext& context) {
  return pixels >= (size_t{1} << 22) && !WorthTwoThreads(pixels, cells, context) && axes.y.pels >= 2 &&
         context.threads >= 2;
}

// The context for `parts` tasks, each on a thread of its own.
RunContext OnThreads(const RunContext& context, unsigned parts) {
  RunContext c = context;
  c.threads = parts;
  return c;
}

// Counts the positions [begin, end) of x and y block by block until done or
// until the stop flag.
template <class CountBlock>
void CountBlocks(const SampleView& x, const SampleView& y, size_t begin, size_t end, const RunContext& context,
                 CountBlock&& count) {
  std::vector<uint16_t> xBuffer(x.in_place() ? 0 : kBlock), yBuffer(y.in_place() ? 0 : kBlock);
  for (size_t start = begin; start < end && !context.stopped(); start += kBlock) {
    const size_t n = std::min(kBlock, end - start);
    count(x.Get(start, n, xBuffer.data()), y.Get(start, n, yBuffer.data()), n);
  }
}

void CountFew(const SampleView& x, const SampleView& y, const AxisArguments& axes, uint64_t* counts) {
  std::vector<uint16_t> xs(x.size()), ys(y.size());
  const uint16_t* xv = x.Get(0, x.size(), xs.data());
  const uint16_t* yv = y.Get(0, y.size(), ys.data());
  for (size_t i = 0; i < x.size(); ++i) {
    const int32_t bx = BinIndex(xv[i], axes.x), by = BinIndex(yv[i], axes.y);
    if (bx != kNoBin && by != kNoBin)
      ++counts[static_cast<uint64_t>(by) * static_cast<uint64_t>(axes.x.pels) + static_cast<uint64_t>(bx)];
  }
}

// How one axis bins samples of a kind other than uint8 and uint16: int8 and
// int16 through a table of the bin of every bit pattern; float32 through a
// table of the bin of every run of 65536 patterns sharing their high 16 bits
// (a run of consecutive values), where the run lies in one bin, and by
// RealAxis::Bin where it spans an edge; other kinds by RealBins.  The tables
// cost 65536 decisions (two for float32), so they are made for large arrays
// alone.  Made once, then read by every thread that counts.
class AxisBins {
 public:
  AxisBins(const SampleView& samples, const Axis& axis, bool tables) : samples_(samples), axis_(axis) {
    if (!tables || !(samples.sixteen_pattern() || samples.float_pattern())) return;
    shift_ = samples.float_pattern() ? 16 : 0;
    table_.resize(65536);
    for (uint32_t k = 0; k < 65536; ++k) table_[k] = RunBin(k);
  }

  // A thread's buffers for Bins.
  struct Buffers {
    std::vector<uint32_t> patterns = std::vector<uint32_t>(kBlock);
    std::vector<double> reals = std::vector<double>(kBlock);
  };

  // The bins of the samples [start, start + n), n at most kBlock.
  void Bins(size_t start, size_t n, int32_t* bins, Buffers& buffers) const {
    if (table_.empty()) {
      RealBins(axis_, samples_.GetReal(start, n, buffers.reals.data()), n, bins);
      return;
    }
    const uint32_t* p = samples_.GetPatterns(start, n, buffers.patterns.data());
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
      RealBins(axis_, samples_.GetReal(start, n, buffers.reals.data()), n, bins);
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

  const SampleView& samples_;
  RealAxis axis_;
  unsigned shift_ = 0;
  std::vector<int32_t> table_;
};

// Counts the positions [begin, end) of samples of other kinds than uint8 and
// uint16, each binned by RealAxis: the cells of a block found first (the
// spare counter for none), then each counter's line asked for ahead of its
// increment, as the programs' counting does for large histograms.
void CountRealRange(const AxisBins& xBins, const AxisBins& yBins, const AxisArguments& axes, uint64_t* counts,
                    size_t begin, size_t end, const RunContext& context) {
  AxisBins::Buffers xBuffers, yBuffers;
  std::vector<int32_t> xs(kBlock), ys(kBlock);
  std::vector<uint64_t> cell(kBlock);
  const auto width = static_cast<uint64_t>(axes.x.pels);
  const uint64_t spare = CellsOf(axes);
  // Counters beyond the second cache level are asked for ahead.
  const bool ahead = spare >= (uint64_t{1} << 17);
  constexpr size_t kAhead = 16;
  for (size_t start = begin; start < end && !context.stopped(); start += kBlock) {
    const size_t n = std::min(kBlock, end - start);
    xBins.Bins(start, n, xs.data(), xBuffers);
    yBins.Bins(start, n, ys.data(), yBuffers);
    for (size_t i = 0; i < n; ++i) {
      const int32_t bx = xs[i], by = ys[i];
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
  }
}

Status CountReal(const SampleView& x, const SampleView& y, const AxisArguments& axes, uint64_t* counts,
                 const RunContext& context) {
  const size_t pixels = x.size();
  const uint64_t cells = CellsOf(axes);
  const AxisBins xBins(x, axes.x, pixels >= kTablesFrom), yBins(y, axes.y, pixels >= kTablesFrom);
  if (!WorthTwoThreads(pixels, cells, context)) {
    CountRealRange(xBins, yBins, axes, counts, 0, pixels, context);
    return context.stopped() ? Status::Stopped() : Status();
  }
  // The second half into counters of its own (and a spare), added after.
  std::vector<uint64_t> second(cells + 1, 0);
  const size_t half = pixels / 2;
  const Status counted = ParallelFor(OnThreads(context, 2), 2, [&](size_t part) {
    if (part == 0) {
      CountRealRange(xBins, yBins, axes, counts, 0, half, context);
    } else {
      CountRealRange(xBins, yBins, axes, second.data(), half, pixels, context);
    }
  });
  if (!counted.ok()) return counted;
  if (context.stopped()) return Status::Stopped();
  for (uint64_t k = 0; k < cells; ++k) counts[k] += second[k];
  return Status();
}

Status CountInBands(const SampleView& x, const SampleView& y, const AxisArguments& axes, uint64_t* counts,
                    const RunContext& context) {
  const uint64_t cells = CellsOf(axes);
  const int32_t middle = axes.y.pels / 2;
  JointHistogram top, bottom;
  top.PrepareBins(axes.x, axes.y, 0, middle, cells);
  bottom.PrepareBins(axes.x, axes.y, middle, axes.y.pels, cells + 1);
  const Status counted = ParallelFor(OnThreads(context, 2), 2, [&](size_t part) {
    JointHistogram& band = part == 0 ? top : bottom;
    CountBlocks(x, y, 0, x.size(), context,
                [&](const uint16_t* xs, const uint16_t* ys, size_t n) { band.CountRowTo(counts, xs, ys, n); });
  });
  if (!counted.ok()) return counted;
  return context.stopped() ? Status::Stopped() : Status();
}

}  // namespace

namespace {

bool SameAxes(const AxisArguments& a, const AxisArguments& b) {
  const auto same = [](const Axis& p, const Axis& q) {
    return std::memcmp(&p.base, &q.base, sizeof p.base) == 0 && std::memcmp(&p.step, &q.step, sizeof p.step) == 0 &&
           p.pels == q.pels;
  };
  return same(a.x, b.x) && same(a.y, b.y);
}

std::shared_ptr<const JointHistogram> MadeTables(const AxisArguments& axes) {
  auto tables = std::make_shared<JointHistogram>();
  tables->PrepareBins(axes.x, axes.y);
  return tables;
}

}  // namespace

std::shared_ptr<const JointHistogram> BinTableCache::Tables(const AxisArguments& axes) {
  {
    const std::lock_guard<std::mutex> hold(lock_);
    for (size_t k = 0; k < kept_.size(); ++k) {
      if (!SameAxes(kept_[k].axes, axes)) continue;
      std::rotate(kept_.begin() + static_cast<ptrdiff_t>(k), kept_.begin() + static_cast<ptrdiff_t>(k) + 1,
                  kept_.end());
      return kept_.back().tables;
    }
  }
  // Made outside the lock: two threads may both make the same tables, and
  // the second kept replaces nothing but the oldest.
  std::shared_ptr<const JointHistogram> tables = MadeTables(axes);
  const std::lock_guard<std::mutex> hold(lock_);
  if (kept_.size() == kKept) kept_.erase(kept_.begin());
  kept_.push_back(Kept{axes, tables});
  return tables;
}

Status CountJointHistogram(const SampleView& x, const SampleView& y, const AxisArguments& axes, uint64_t* counts,
                           const RunContext& context, BinTableCache* cache) {
  return Guarded([&]() -> Status {
    const size_t pixels = x.size();
    const uint64_t cells = CellsOf(axes);
    if (!x.sixteen_bit() || !y.sixteen_bit()) return CountReal(x, y, axes, counts, context);
    if (pixels < kFewPixels) {
      CountFew(x, y, axes, counts);
      return Status();
    }
    if (BandsPay(pixels, cells, axes, context)) return CountInBands(x, y, axes, counts, context);
    const std::shared_ptr<const JointHistogram> tables = cache != nullptr ? cache->Tables(axes) : MadeTables(axes);
    const JointHistogram& bins = *tables;
    const bool two = WorthTwoThreads(pixels, cells, context);
    // The second half into counters of its own, counted through the same
    // tables, added after.
    JointHistogram second;
    if (two && !second.AllocateLike(bins)) return Status::OutOfMemory();
    const size_t split = two ? pixels / 2 : pixels;
    const Status counted = ParallelFor(OnThreads(context, two ? 2 : 1), two ? 2 : 1, [&](size_t part) {
      if (part == 0) {
        CountBlocks(x, y, 0, split, context,
                    [&](const uint16_t* xs, const uint16_t* ys, size_t n) { bins.CountRowTo(counts, xs, ys, n); });
      } else {
        CountBlocks(x, y, split, pixels, context,
                    [&](const uint16_t* xs, const uint16_t* ys, size_t n) { second.CountRow(xs, ys, n); });
      }
    });
    if (!counted.ok()) return counted;
    if (context.stopped()) return Status::Stopped();
    if (two) {
      const uint64_t* partial = second.counts();
      for (uint64_t k = 0; k < cells; ++k) counts[k] += partial[k];
    }
    return Status();
  });
}

Status BinIndices(const SampleView& values, double base, double step, int64_t count, int64_t* out,
                  const RunContext& context) {
  return Guarded([&]() -> Status {
    // Counts within 32 bits go through the programs' own BinIndex (16-bit
    // samples) or RealBins; larger ones through the rule with the wider
    // count.  Many 16-bit samples go through a table of all 65536.
    const bool narrow = count <= std::numeric_limits<int32_t>::max();
    const Axis exact{base, step, static_cast<int32_t>(narrow ? count : 1)};
    std::vector<int64_t> table;
    if (values.sixteen_bit() && values.size() >= 65536) {
      table.resize(65536);
      if (narrow) {
        const std::vector<int32_t> bins32 = BinTable(exact);
        std::copy(bins32.begin(), bins32.end(), table.begin());
      } else {
        for (uint32_t v = 0; v < 65536; ++v) table[v] = ExtendedBin(v, base, step, count);
      }
    }
    std::vector<uint16_t> buffer(values.in_place() ? 0 : kBlock);
    std::vector<double> reals(table.empty() ? kBlock : 0);
    std::vector<int32_t> narrowBins(table.empty() ? kBlock : 0);
    const RealAxis realAxis(exact);
    for (size_t start = 0; start < values.size(); start += kBlock) {
      if (context.stopped()) return Status::Stopped();
      const size_t n = std::min(kBlock, values.size() - start);
      if (table.empty()) {
        const double* v = values.GetReal(start, n, reals.data());
        if (narrow) {
          RealBins(realAxis, v, n, narrowBins.data());
          std::copy(narrowBins.begin(), narrowBins.begin() + static_cast<ptrdiff_t>(n), out + start);
        } else {
          for (size_t i = 0; i < n; ++i) out[start + i] = ExtendedBin(v[i], base, step, count);
        }
      } else {
        const uint16_t* v = values.Get(start, n, buffer.data());
        for (size_t i = 0; i < n; ++i) out[start + i] = table[v[i]];
      }
    }
    return Status();
  });
}

}  // namespace qs
