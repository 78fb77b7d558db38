#include "joint_distribution.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "parallel_tasks.h"

namespace qs {
namespace {

// A block builds its counts in 32 bits, so larger blocks are cut.
constexpr size_t kLargestBlock = size_t{1} << 31;
// Labels whose values span at most this many are counted in a table.
constexpr uint64_t kLabelTable = uint64_t{1} << 22;
// A segment longer than this is first split by the high byte of x, so that
// each part sorts within the caches and on a thread of its own.
constexpr size_t kSplitSegment = size_t{1} << 17;
// The y values of one x are sorted by counting each value from this many.
constexpr size_t kCountYs = size_t{1} << 15;

// Positions passed between looks at the stop flag: a millisecond or so.
constexpr size_t kStopCheck = size_t{1} << 20;

// Whether the caller asked the build to stop.
class StopFlag {
 public:
  explicit StopFlag(const std::atomic<bool>* stop) : stop_(stop) {}
  bool operator()() const { return StopRaised(stop_); }
  // A run on `threads` threads stopped by this flag.
  RunContext Context(unsigned threads) const { return RunContext{threads, stop_}; }

  // Calls each(i) for i in [begin, end) in runs of kStopCheck, looking at
  // the flag between runs; false when it stopped.
  template <class Each>
  bool ForEach(size_t begin, size_t end, const Each& each) const {
    for (size_t run = begin; run < end; run += kStopCheck) {
      if ((*this)()) return false;
      const size_t runEnd = run + std::min(kStopCheck, end - run);
      for (size_t i = run; i < runEnd; ++i) each(i);
    }
    return true;
  }

 private:
  const std::atomic<bool>* stop_;
};

// Room for n keys, not cleared.
std::unique_ptr<uint32_t[]> Keys(size_t n) { return std::unique_ptr<uint32_t[]>(new uint32_t[std::max<size_t>(n, 1)]); }

// Sorts data[0, n) by its low `bits` bits (the others are equal), least
// significant digit first, `digit` bits at a time, with temp as room; the
// result is in data.  A digit that all keys share is skipped.
void SortLowBits(uint32_t* data, uint32_t* temp, size_t n, int bits, int digit) {
  if (n < 64) {
    std::sort(data, data + n);
    return;
  }
  const int digits = (bits + digit - 1) / digit;
  const size_t buckets = size_t{1} << digit;
  const uint32_t mask = static_cast<uint32_t>(buckets - 1);
  std::vector<size_t> counts(static_cast<size_t>(digits) * buckets, 0);
  for (size_t i = 0; i < n; ++i) {
    const uint32_t key = data[i];
    for (int d = 0; d < digits; ++d) ++counts[static_cast<size_t>(d) * buckets + ((key >> (d * digit)) & mask)];
  }
  uint32_t* from = data;
  uint32_t* to = temp;
  for (int d = 0; d < digits; ++d) {
    const int shift = d * digit;
    size_t* at = counts.data() + static_cast<size_t>(d) * buckets;
    if (at[(from[0] >> shift) & mask] == n) continue;  // one digit for all
    size_t sum = 0;
    for (size_t b = 0; b < buckets; ++b) sum += std::exchange(at[b], sum);
    for (size_t i = 0; i < n; ++i) {
      const uint32_t key = from[i];
      to[at[(key >> shift) & mask]++] = key;
    }
    std::swap(from, to);
  }
  if (from != data) std::memcpy(data, from, n * sizeof(uint32_t));
}

// Run-length codes n sorted keys: the distinct ones into pairs, the
// number of each into counts.
void CodeRuns(const uint32_t* keys, size_t n, uint32_t* pairs, uint64_t* counts) {
  size_t d = 0;
  for (size_t i = 0; i < n;) {
    size_t j = i + 1;
    while (j < n && keys[j] == keys[i]) ++j;
    pairs[d] = keys[i];
    counts[d++] = j - i;
    i = j;
  }
}

// A run of keys of one region, sorted on its own.
struct Segment {
  size_t offset;
  size_t size;
  size_t region;
  size_t distinct = 0;
};

// Sorts the n keys of a segment in place, with room for n more; returns
// how many are distinct.  A large segment is first split by the high byte
// of x, so that each part sorts within the caches (and a stop is seen
// between parts; the keys are then left unsorted).
size_t SortSegment(uint32_t* data, size_t n, uint32_t* room, const StopFlag& stopped) {
  if (n <= kSplitSegment) {
    SortLowBits(data, room, n, 32, 8);
  } else {
    size_t counts[256] = {};
    for (size_t i = 0; i < n; ++i) ++counts[data[i] >> 24];
    size_t at[256];
    size_t sum = 0;
    for (int b = 0; b < 256; ++b) at[b] = std::exchange(sum, sum + counts[b]);
    for (size_t i = 0; i < n; ++i) room[at[data[i] >> 24]++] = data[i];
    std::memcpy(data, room, n * sizeof(uint32_t));
    size_t begin = 0;
    for (int b = 0; b < 256; ++b) {
      if (stopped()) return 0;
      SortLowBits(data + begin, room, counts[b], 24, 12);
      begin += counts[b];
    }
  }
  size_t distinct = n > 0;
  for (size_t i = 1; i < n; ++i) distinct += data[i] != data[i - 1];
  return distinct;
}

// keys holds each segment's packed pairs, segments in region order; sorts
// the segments in place on the threads, then codes them straight into out
// (left as it was when stopped).
Status Finish(uint32_t* keys, std::vector<Segment>& segments, std::vector<int64_t> labels, unsigned threads,
              JointDistribution& out, const StopFlag& stopped) {
  // The longest first, so that no thread is left with a long one at the
  // end, and each thread's first segment gives the room it needs.
  std::vector<size_t> order(segments.size());
  for (size_t s = 0; s < order.size(); ++s) order[s] = s;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return segments[a].size > segments[b].size; });
  std::atomic<size_t> next{0};
  const RunContext context = stopped.Context(threads);
  const size_t workers = std::min<size_t>(std::max(1u, threads), segments.size());
  Status sorted = ParallelFor(context, workers, [&](size_t) {
    std::unique_ptr<uint32_t[]> room;
    for (size_t k = next.fetch_add(1); k < order.size() && !stopped(); k = next.fetch_add(1)) {
      Segment& segment = segments[order[k]];
      if (!room) room = Keys(segment.size);
      segment.distinct = SortSegment(keys + segment.offset, segment.size, room.get(), stopped);
    }
  });
  if (!sorted.ok()) return sorted;
  out.labels = std::move(labels);
  out.starts.assign(out.labels.size() + 1, 0);
  std::vector<size_t> firsts(segments.size());
  size_t cells = 0;
  for (size_t s = 0; s < segments.size(); ++s) {
    firsts[s] = cells;
    cells += segments[s].distinct;
    out.starts[segments[s].region + 1] = cells;
  }
  // Zeroing the cells touches their pages, which for billions of cells
  // takes long enough to look at the stop flag between runs.
  out.pairs.clear();
  out.counts.clear();
  out.pairs.reserve(cells);
  out.counts.reserve(cells);
  for (size_t at = 0; at < cells; at += kStopCheck) {
    if (stopped()) return Status::Stopped();
    out.pairs.resize(at + std::min(kStopCheck, cells - at));
    out.counts.resize(out.pairs.size());
  }
  return ParallelFor(context, segments.size(), [&](size_t s) {
    CodeRuns(keys + segments[s].offset, segments[s].size, out.pairs.data() + firsts[s], out.counts.data() + firsts[s]);
  });
}

// keys holds the packed pairs of each region, regions of `sizes` one
// after the other in label order: sorted and coded into out.
Status FinishRegions(uint32_t* keys, const std::vector<size_t>& sizes, std::vector<int64_t> labels, unsigned threads,
                     JointDistribution& out, const StopFlag& stopped) {
  std::vector<Segment> segments;
  size_t offset = 0;
  for (size_t r = 0; r < sizes.size(); ++r) {
    segments.push_back({offset, sizes[r], r});
    offset += sizes[r];
  }
  return Finish(keys, segments, std::move(labels), threads, out, stopped);
}

// Sorts the n y values of one x in place: by a count of each value when
// there are many, else by two radix passes with room for n more (or
// directly when very few).  `table` is 65536 zeroed counters, left zeroed.
void SortYs(uint16_t* ys, size_t n, uint16_t* room, uint32_t* table) {
  if (n < 48) {
    std::sort(ys, ys + n);
  } else if (n >= kCountYs) {
    uint16_t low = 0xFFFF, high = 0;
    for (size_t i = 0; i < n; ++i) {
      ++table[ys[i]];
      low = std::min(low, ys[i]);
      high = std::max(high, ys[i]);
    }
    size_t at = 0;
    for (uint32_t v = low; v <= high; ++v) {
      for (uint32_t c = std::exchange(table[v], 0); c > 0; --c) ys[at++] = static_cast<uint16_t>(v);
    }
  } else {
    size_t low[256] = {}, high[256] = {};
    for (size_t i = 0; i < n; ++i) {
      ++low[ys[i] & 0xFF];
      ++high[ys[i] >> 8];
    }
    size_t lowSum = 0, highSum = 0;
    for (int b = 0; b < 256; ++b) {
      lowSum += std::exchange(low[b], lowSum);
      highSum += std::exchange(high[b], highSum);
    }
    for (size_t i = 0; i < n; ++i) room[low[ys[i] & 0xFF]++] = ys[i];
    for (size_t i = 0; i < n; ++i) ys[high[room[i] >> 8]++] = room[i];
  }
}

size_t DistinctOf(const uint16_t* ys, size_t n) {
  size_t distinct = n > 0;
  for (size_t i = 1; i < n; ++i) distinct += ys[i] != ys[i - 1];
  return distinct;
}

}  // namespace

WholeDistributionBuilder::WholeDistributionBuilder() = default;
WholeDistributionBuilder::~WholeDistributionBuilder() = default;

Status WholeDistributionBuilder::Start(const uint16_t* x, size_t n, unsigned threads, const std::atomic<bool>* stop) {
  x_ = x;
  n_ = n;
  threads_ = std::max(1u, std::min(threads, 65535u));
  stop_ = stop;
  const StopFlag stopped(stop);
  Status status = Guarded([&] {
    pool_ = std::make_unique<TaskPool>(threads_);
    // Each thread counts the x values of a share of the positions.
    const size_t shares = n >= (size_t{1} << 20) ? threads_ : 1;
    std::vector<std::vector<uint64_t>> counts(shares, std::vector<uint64_t>(65536, 0));
    Status counted = ParallelFor(*pool_, stopped.Context(threads_), shares, [&](size_t k) {
      uint64_t* c = counts[k].data();
      stopped.ForEach(n / shares * k, k + 1 == shares ? n : n / shares * (k + 1), [&](size_t i) { ++c[x[i]]; });
    });
    if (!counted.ok()) return counted;
    firsts_.assign(65537, 0);
    for (size_t v = 0; v < 65536; ++v) {
      firsts_[v + 1] = firsts_[v];
      for (size_t k = 0; k < shares; ++k) firsts_[v + 1] += counts[k][v];
    }
    next_.assign(firsts_.begin(), firsts_.end() - 1);
    // Add's ranges of x values, one per thread, of about equal positions.
    rangeOf_.assign(65536, 0);
    rangeFirsts_.assign(size_t{threads_} * (threads_ + 1), 0);
    rangeNext_.assign(size_t{threads_} * threads_, 0);
    batch_.resize(std::min(n, kStopCheck));
    uint32_t v = 0;
    for (size_t t = 0; t < threads_; ++t) {
      const uint64_t goal = t + 1 == threads_ ? n : n / threads_ * (t + 1);
      for (; v < 65536 && (t + 1 == threads_ || firsts_[v + 1] <= goal); ++v) rangeOf_[v] = static_cast<uint16_t>(t);
    }
    return Status();
  });
  if (!status.ok()) return status;
  ys_ = LargeBlock<uint16_t>(n);
  if (!ys_) return Status::OutOfMemory();
  return Status();
}

void WholeDistributionBuilder::Add(const uint16_t* y, size_t start, size_t count) {
  // Long runs go a million positions at a time, so that the batch buffer
  // stays small.
  for (size_t done = 0; done < count; done += kStopCheck) {
    AddRun(y + done, start + done, std::min(kStopCheck, count - done));
  }
}

void WholeDistributionBuilder::AddRun(const uint16_t* y, size_t start, size_t count) {
  // Each thread sorts the positions of a share of the run by the range of
  // their x value (x << 16 | y, into the share's own part of a batch
  // buffer); then each range's thread places its positions from every
  // share.  The cursors of a range are its own and few, so that the
  // scattered writes stay within the caches.
  const uint16_t* x = x_ + start;
  const size_t ranges = threads_;
  const bool parallel = count >= (size_t{1} << 16);
  uint32_t* batch = batch_.data();
  const uint16_t* rangeOf = rangeOf_.data();
  pool_->Run(
      ranges,
      [&](size_t t) {
        const size_t from = count / ranges * t, to = t + 1 == ranges ? count : count / ranges * (t + 1);
        uint64_t* at = rangeFirsts_.data() + t * (ranges + 1);
        std::fill(at, at + ranges + 1, 0);
        for (size_t i = from; i < to; ++i) ++at[rangeOf[x[i]] + 1];
        at[0] = from;
        for (size_t r = 0; r < ranges; ++r) at[r + 1] += at[r];
        uint64_t* next = rangeNext_.data() + t * ranges;
        std::copy(at, at + ranges, next);
        for (size_t i = from; i < to; ++i) batch[next[rangeOf[x[i]]]++] = PackPair(x[i], y[i]);
      },
      parallel);
  uint16_t* ys = ys_.get();
  uint64_t* next = next_.data();
  pool_->Run(
      ranges,
      [&](size_t r) {
        for (size_t t = 0; t < ranges; ++t) {
          const uint64_t* at = rangeFirsts_.data() + t * (ranges + 1);
          for (uint64_t i = at[r]; i < at[r + 1]; ++i) ys[next[PairX(batch[i])]++] = PairY(batch[i]);
        }
      },
      parallel);
}

Status WholeDistributionBuilder::AddAll(const uint16_t* y) {
  const StopFlag stopped(stop_);
  for (size_t start = 0; start < n_; start += kStopCheck) {
    if (stopped()) return Status::Stopped();
    Add(y + start, start, std::min(kStopCheck, n_ - start));
  }
  return Status();
}

Status WholeDistributionBuilder::Finish(JointDistribution& out) {
  return Guarded([&] {
    out = JointDistribution();
    if (n_ == 0) return Status();
    // The x values cut into parts of about equal positions, each sorted
    // and then coded on a thread.
    const size_t parts = std::min<size_t>(n_, 64 * size_t{threads_});
    std::vector<uint32_t> bounds{0};
    for (size_t p = 1; p < parts; ++p) {
      const uint64_t goal = n_ / parts * p;
      uint32_t v = bounds.back();
      while (v < 65536 && firsts_[v + 1] <= goal) ++v;
      bounds.push_back(v);
    }
    bounds.push_back(65536);
    std::vector<uint64_t> distinct(65536, 0);
    uint16_t* ys = ys_.get();
    const StopFlag stopped(stop_);
    const RunContext context = stopped.Context(threads_);
    Status sorted = ParallelFor(*pool_, context, threads_, [&](size_t t) {
      std::vector<uint16_t> room(kCountYs);
      std::vector<uint32_t> table(65536, 0);
      for (size_t p = t; p + 1 < bounds.size() && !stopped(); p += threads_) {
        for (uint32_t v = bounds[p]; v < bounds[p + 1]; ++v) {
          const size_t size = firsts_[v + 1] - firsts_[v];
          SortYs(ys + firsts_[v], size, room.data(), table.data());
          distinct[v] = DistinctOf(ys + firsts_[v], size);
        }
      }
    });
    if (!sorted.ok()) return sorted;
    std::vector<uint64_t> cellFirsts(65537, 0);
    for (size_t v = 0; v < 65536; ++v) cellFirsts[v + 1] = cellFirsts[v] + distinct[v];
    const uint64_t cells = cellFirsts[65536];
    out.labels = {0};
    out.starts = {0, cells};
    // The cells are left unset and each thread codes a run of the parts in
    // order, giving the sorted values back every 2 MiB as it goes, so that
    // the result's pages are touched only as the values' are let go (a
    // release costs every thread a flush of its address cache and gives
    // back whole huge pages only).
    out.pairs.resize(cells);
    out.counts.resize(cells);
    const size_t sortParts = bounds.size() - 1;
    constexpr uint64_t kReleaseEvery = uint64_t{1} << 20;  // values
    Status written = ParallelFor(*pool_, context, threads_, [&](size_t t) {
      uint32_t* pairs = out.pairs.data();
      uint64_t* counts = out.counts.data();
      const size_t first = sortParts * t / threads_, last = sortParts * (t + 1) / threads_;
      uint64_t released = firsts_[bounds[first]];
      for (size_t p = first; p < last && !stopped(); ++p) {
        for (uint32_t v = bounds[p]; v < bounds[p + 1]; ++v) {
          const uint16_t* y = ys + firsts_[v];
          const size_t size = firsts_[v + 1] - firsts_[v];
          uint64_t c = cellFirsts[v];
          for (size_t i = 0; i < size;) {
            size_t j = i + 1;
            while (j < size && y[j] == y[i]) ++j;
            pairs[c] = PackPair(static_cast<uint16_t>(v), y[i]);
            counts[c++] = j - i;
            i = j;
          }
        }
        const uint64_t coded = firsts_[bounds[p + 1]];
        if (coded - released >= kReleaseEvery || p + 1 == last) released = ys_.Release(released, coded);
      }
    });
    if (!written.ok()) return written;
    ys_ = LargeBlock<uint16_t>();
    pool_.reset();
    return Status();
  });
}

namespace {

// One region of every position: the y values gathered by x, each x's sorted.
Status BuildWhole(const uint16_t* x, const uint16_t* y, size_t n, unsigned threads, JointDistribution& out,
                  const SamplesDone& samplesDone, const std::atomic<bool>* stop) {
  WholeDistributionBuilder builder;
  if (Status s = builder.Start(x, n, threads, stop); !s.ok()) return s;
  if (Status s = builder.AddAll(y); !s.ok()) return s;
  if (samplesDone) samplesDone();
  return builder.Finish(out);
}

// The n labels sorted: copied and sorted in runs of kStopCheck, the runs
// then merged in pairs, level by level, with the stop flag looked at
// between runs and every kStopCheck labels of a merge; null when stopped.
template <class Label>
std::unique_ptr<Label[]> SortedLabels(const Label* labels, size_t n, const StopFlag& stopped) {
  std::unique_ptr<Label[]> values(new Label[std::max<size_t>(n, 1)]);
  for (size_t run = 0; run < n; run += kStopCheck) {
    if (stopped()) return nullptr;
    const size_t end = run + std::min(kStopCheck, n - run);
    std::copy(labels + run, labels + end, values.get() + run);
    std::sort(values.get() + run, values.get() + end);
  }
  if (n <= kStopCheck) return values;
  std::unique_ptr<Label[]> room(new Label[n]);
  for (size_t width = kStopCheck; width < n; width *= 2) {
    const Label* from = values.get();
    Label* to = room.get();
    for (size_t low = 0; low < n; low += 2 * width) {
      const size_t middle = std::min(low + width, n), high = std::min(low + 2 * width, n);
      size_t i = low, j = middle, k = low;
      while (i < middle && j < high) {
        if ((k & (kStopCheck - 1)) == 0 && stopped()) return nullptr;
        to[k++] = from[j] < from[i] ? from[j++] : from[i++];
      }
      std::copy(from + i, from + middle, to + k);
      std::copy(from + j, from + high, to + k + (middle - i));
    }
    values.swap(room);
  }
  return values;
}

// The region of each label value: a table over the labels' span when it is
// small, else the sorted distinct labels searched.
template <class Label>
class RegionIndex {
 public:
  // Counts the positions of each label; false when stopped.
  bool Count(const Label* labels, size_t n, const StopFlag& stopped) {
    Label low = labels[0], high = labels[0];
    const bool seen = stopped.ForEach(0, n, [&](size_t i) {
      low = std::min(low, labels[i]);
      high = std::max(high, labels[i]);
    });
    if (!seen) return false;
    low_ = static_cast<int64_t>(low);
    const uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(high)) - static_cast<uint64_t>(low_);
    table_ = span < kLabelTable;
    if (table_) {
      sizes_.assign(span + 1, 0);
      if (!stopped.ForEach(0, n, [&](size_t i) { ++sizes_[Slot(labels[i])]; })) return false;
      for (uint64_t v = 0; v <= span; ++v) {
        if (sizes_[v] != 0) values_.push_back(low_ + static_cast<int64_t>(v));
      }
    } else {
      const std::unique_ptr<Label[]> sorted = SortedLabels(labels, n, stopped);
      if (!sorted) return false;
      for (size_t i = 0, checked = 0; i < n;) {
        if (i - checked >= kStopCheck) {
          if (stopped()) return false;
          checked = i;
        }
        size_t j = i;
        while (j < n && sorted[j] == sorted[i]) ++j;
        values_.push_back(static_cast<int64_t>(sorted[i]));
        sizes_.push_back(j - i);
        i = j;
      }
    }
    return true;
  }
  // The label values present, increasing, and their position counts.
  const std::vector<int64_t>& values() const { return values_; }
  // The count of the v-th value present.
  size_t SizeOf(size_t v) const { return table_ ? sizes_[Slot(values_[v])] : sizes_[v]; }
  // Turns the counts into the next free position of each label.
  void SetPositions(const std::vector<size_t>& firsts) {
    for (size_t v = 0; v < values_.size(); ++v) sizes_[table_ ? Slot(values_[v]) : v] = firsts[v];
  }
  // The next position of the label, moved on by one.
  size_t Take(Label label) {
    if (table_) return sizes_[Slot(label)]++;
    const auto at = std::lower_bound(values_.begin(), values_.end(), static_cast<int64_t>(label));
    return sizes_[static_cast<size_t>(at - values_.begin())]++;
  }

 private:
  size_t Slot(int64_t label) const {
    return static_cast<size_t>(static_cast<uint64_t>(label) - static_cast<uint64_t>(low_));
  }

  int64_t low_ = 0;
  bool table_ = false;
  std::vector<size_t> sizes_;
  std::vector<int64_t> values_;
};

// Labels whose span, times the threads, is at most this many are counted
// and placed on every thread, each share of the positions by cursors of its
// own.
constexpr uint64_t kShareCounters = uint64_t{1} << 23;

// The labelled distribution on `threads` threads when the labels' span is
// small enough for a table per share; false (nothing done) when it is not.
template <class Label>
std::optional<Status> BuildLabelledInShares(const uint16_t* x, const uint16_t* y, const Label* labels, size_t n,
                                            unsigned threads, JointDistribution& out, const SamplesDone& samplesDone,
                                            const StopFlag& stopped) {
  const size_t shares = threads;
  auto begin = [&](size_t k) { return n / shares * k; };
  auto end = [&](size_t k) { return k + 1 == shares ? n : n / shares * (k + 1); };
  const RunContext context = stopped.Context(threads);
  std::vector<Label> lows(shares), highs(shares);
  Status status = ParallelFor(context, shares, [&](size_t k) {
    Label low = labels[begin(k)], high = low;
    stopped.ForEach(begin(k), end(k), [&](size_t i) {
      low = std::min(low, labels[i]);
      high = std::max(high, labels[i]);
    });
    lows[k] = low;
    highs[k] = high;
  });
  if (!status.ok()) return status;
  const auto low = static_cast<int64_t>(*std::min_element(lows.begin(), lows.end()));
  const auto high = static_cast<int64_t>(*std::max_element(highs.begin(), highs.end()));
  const uint64_t span = static_cast<uint64_t>(high) - static_cast<uint64_t>(low);
  if (span >= kLabelTable || (span + 1) * shares > kShareCounters) return std::nullopt;
  auto slot = [low](Label label) {
    return static_cast<size_t>(static_cast<uint64_t>(static_cast<int64_t>(label)) - static_cast<uint64_t>(low));
  };
  std::vector<std::vector<uint64_t>> next(shares, std::vector<uint64_t>(span + 1, 0));
  status = ParallelFor(context, shares, [&](size_t k) {
    uint64_t* c = next[k].data();
    stopped.ForEach(begin(k), end(k), [&](size_t i) { ++c[slot(labels[i])]; });
  });
  if (!status.ok()) return status;
  // Regions in label order, the background (label 0) after them all; each
  // share's positions of a label after those of the shares before it.
  std::vector<int64_t> regionLabels;
  std::vector<size_t> sizes;
  for (uint64_t v = 0; v <= span; ++v) {
    uint64_t size = 0;
    for (size_t k = 0; k < shares; ++k) size += next[k][v];
    if (size == 0 || low + static_cast<int64_t>(v) == 0) continue;
    regionLabels.push_back(low + static_cast<int64_t>(v));
    sizes.push_back(size);
  }
  uint64_t at = 0, background = 0;
  for (size_t s : sizes) background += s;
  for (uint64_t v = 0; v <= span; ++v) {
    uint64_t& first = low + static_cast<int64_t>(v) == 0 ? background : at;
    for (size_t k = 0; k < shares; ++k) first += std::exchange(next[k][v], first);
  }
  // The keys on huge pages: hundreds of megabytes written once, all over.
  const LargeBlock<uint32_t> keys(n);
  if (!keys) return Status::OutOfMemory();
  status = ParallelFor(context, shares, [&](size_t k) {
    uint64_t* c = next[k].data();
    stopped.ForEach(begin(k), end(k), [&](size_t i) { keys[c[slot(labels[i])]++] = PackPair(x[i], y[i]); });
  });
  if (!status.ok()) return status;
  next.clear();
  if (samplesDone) samplesDone();
  return FinishRegions(keys.get(), sizes, std::move(regionLabels), threads, out, stopped);
}

template <class Label>
Status BuildLabelled(const uint16_t* x, const uint16_t* y, const Label* labels, size_t n, unsigned threads,
                     JointDistribution& out, const SamplesDone& samplesDone, const StopFlag& stopped) {
  if (n == 0) {
    out = JointDistribution();
    return Status();
  }
  if (threads >= 2 && n >= kStopCheck) {
    if (std::optional<Status> status = BuildLabelledInShares(x, y, labels, n, threads, out, samplesDone, stopped)) {
      return *status;
    }
  }
  RegionIndex<Label> index;
  if (!index.Count(labels, n, stopped)) return Status::Stopped();
  // Regions in label order, the background (label 0) after them all.
  const std::vector<int64_t>& values = index.values();
  std::vector<int64_t> regionLabels;
  std::vector<size_t> sizes, firsts(values.size());
  size_t at = 0;
  for (size_t v = 0; v < values.size(); ++v) {
    if (values[v] == 0) continue;
    firsts[v] = at;
    regionLabels.push_back(values[v]);
    sizes.push_back(index.SizeOf(v));
    at += sizes.back();
  }
  for (size_t v = 0; v < values.size(); ++v) {
    if (values[v] == 0) firsts[v] = at;
  }
  index.SetPositions(firsts);
  if (stopped()) return Status::Stopped();
  const LargeBlock<uint32_t> keys(n);
  if (!keys) return Status::OutOfMemory();
  if (!stopped.ForEach(0, n, [&](size_t i) { keys[index.Take(labels[i])] = PackPair(x[i], y[i]); }))
    return Status::Stopped();
  if (samplesDone) samplesDone();
  return FinishRegions(keys.get(), sizes, std::move(regionLabels), threads, out, stopped);
}

// build(start, size, part, samplesDone) for each block; samplesDone goes
// to the last block only.
template <class Build>
Status BuildInBlocks(size_t n, JointDistribution& out, const SamplesDone& samplesDone, const StopFlag& stopped,
                     const Build& build) {
  return Guarded([&] {
    if (n <= kLargestBlock) return build(0, n, out, samplesDone);
    DistributionSum sum;
    for (size_t start = 0; start < n; start += kLargestBlock) {
      JointDistribution part;
      const size_t size = std::min(kLargestBlock, n - start);
      Status status = build(start, size, part, start + size == n ? samplesDone : SamplesDone());
      if (!status.ok()) return status;
      sum.Add(std::move(part));
      if (stopped()) return Status::Stopped();
    }
    out = sum.Take();
    return Status();
  });
}

template <class Label>
Status BuildAny(const uint16_t* x, const uint16_t* y, const Label* labels, size_t n, unsigned threads,
                JointDistribution& out, const SamplesDone& samplesDone, const std::atomic<bool>* stop) {
  const StopFlag stopped(stop);
  return BuildInBlocks(n, out, samplesDone, stopped,
                       [&](size_t start, size_t size, JointDistribution& part, const SamplesDone& done) {
                         return BuildLabelled(x + start, y + start, labels + start, size, threads, part, done, stopped);
                       });
}

// Merges the cells [ai, ae) of a and [bi, be) of b onto the end of out.
void MergeCells(const JointDistribution& a, size_t ai, size_t ae, const JointDistribution& b, size_t bi, size_t be,
                JointDistribution& out) {
  while (ai < ae && bi < be) {
    if (a.pairs[ai] < b.pairs[bi]) {
      out.pairs.push_back(a.pairs[ai]);
      out.counts.push_back(a.counts[ai++]);
    } else if (b.pairs[bi] < a.pairs[ai]) {
      out.pairs.push_back(b.pairs[bi]);
      out.counts.push_back(b.counts[bi++]);
    } else {
      out.pairs.push_back(a.pairs[ai]);
      out.counts.push_back(a.counts[ai++] + b.counts[bi++]);
    }
  }
  for (; ai < ae; ++ai) {
    out.pairs.push_back(a.pairs[ai]);
    out.counts.push_back(a.counts[ai]);
  }
  for (; bi < be; ++bi) {
    out.pairs.push_back(b.pairs[bi]);
    out.counts.push_back(b.counts[bi]);
  }
}

}  // namespace

Status BuildDistribution(const uint16_t* x, const uint16_t* y, size_t n, unsigned threads, JointDistribution& out,
                         const SamplesDone& samplesDone, const std::atomic<bool>* stop) {
  const StopFlag stopped(stop);
  return BuildInBlocks(n, out, samplesDone, stopped,
                       [&](size_t start, size_t size, JointDistribution& part, const SamplesDone& done) {
                         return BuildWhole(x + start, y + start, size, threads, part, done, stop);
                       });
}
Status BuildDistribution(const uint16_t* x, const uint16_t* y, const uint16_t* labels, size_t n, unsigned threads,
                         JointDistribution& out, const SamplesDone& samplesDone, const std::atomic<bool>* stop) {
  return BuildAny(x, y, labels, n, threads, out, samplesDone, stop);
}
Status BuildDistribution(const uint16_t* x, const uint16_t* y, const int32_t* labels, size_t n, unsigned threads,
                         JointDistribution& out, const SamplesDone& samplesDone, const std::atomic<bool>* stop) {
  return BuildAny(x, y, labels, n, threads, out, samplesDone, stop);
}
Status BuildDistribution(const uint16_t* x, const uint16_t* y, const int64_t* labels, size_t n, unsigned threads,
                         JointDistribution& out, const SamplesDone& samplesDone, const std::atomic<bool>* stop) {
  return BuildAny(x, y, labels, n, threads, out, samplesDone, stop);
}

JointDistribution MergeDistributions(const JointDistribution& a, const JointDistribution& b) {
  JointDistribution out;
  out.pairs.reserve(a.cells() + b.cells());
  out.counts.reserve(a.cells() + b.cells());
  size_t i = 0, j = 0;
  while (i < a.regions() || j < b.regions()) {
    const bool fromA = j == b.regions() || (i < a.regions() && a.labels[i] <= b.labels[j]);
    const bool fromB = i == a.regions() || (j < b.regions() && b.labels[j] <= a.labels[i]);
    out.labels.push_back(fromA ? a.labels[i] : b.labels[j]);
    MergeCells(a, fromA ? a.starts[i] : 0, fromA ? a.starts[i + 1] : 0, b, fromB ? b.starts[j] : 0,
               fromB ? b.starts[j + 1] : 0, out);
    out.starts.push_back(out.cells());
    i += fromA;
    j += fromB;
  }
  return out;
}

void DistributionSum::Add(JointDistribution part) {
  levels_.push_back({std::move(part), 1});
  while (levels_.size() >= 2 && levels_[levels_.size() - 2].blocks <= levels_.back().blocks) {
    Level top = std::move(levels_.back());
    levels_.pop_back();
    Level& below = levels_.back();
    below.part = MergeDistributions(below.part, top.part);
    below.blocks += top.blocks;
  }
}

JointDistribution DistributionSum::Take() {
  JointDistribution sum;
  while (!levels_.empty()) {
    sum = MergeDistributions(levels_.back().part, sum);
    levels_.pop_back();
  }
  return sum;
}

}  // namespace qs
