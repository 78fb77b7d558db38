#include "joint_distribution.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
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

Status OutOfMemory() { return Status::Failure("memory allocation error."); }

// Sorts data[0, n) by the low `bytes` bytes (the others are equal), least
// significant first, with temp as room; the result is in data.
void SortLowBytes(uint32_t* data, uint32_t* temp, size_t n, int bytes) {
  if (n < 64) {
    std::sort(data, data + n);
    return;
  }
  size_t counts[4][256] = {};
  for (size_t i = 0; i < n; ++i) {
    const uint32_t key = data[i];
    for (int b = 0; b < bytes; ++b) ++counts[b][(key >> (8 * b)) & 0xFF];
  }
  uint32_t* from = data;
  uint32_t* to = temp;
  for (int b = 0; b < bytes; ++b) {
    const int shift = 8 * b;
    if (counts[b][(from[0] >> shift) & 0xFF] == n) continue;  // one digit for all
    size_t at[256];
    size_t sum = 0;
    for (int d = 0; d < 256; ++d) {
      at[d] = sum;
      sum += counts[b][d];
    }
    for (size_t i = 0; i < n; ++i) {
      const uint32_t key = from[i];
      to[at[(key >> shift) & 0xFF]++] = key;
    }
    std::swap(from, to);
  }
  if (from != data) std::memcpy(data, from, n * sizeof(uint32_t));
}

// Splits data[0, n) by the high byte (through temp, back into data) and
// appends the offsets that bound the 256 parts, relative to data.
void SplitHighByte(uint32_t* data, uint32_t* temp, size_t n, std::vector<size_t>& bounds) {
  size_t counts[256] = {};
  for (size_t i = 0; i < n; ++i) ++counts[data[i] >> 24];
  size_t at[256];
  size_t sum = 0;
  for (int d = 0; d < 256; ++d) {
    at[d] = sum;
    sum += counts[d];
    bounds.push_back(sum);
  }
  for (size_t i = 0; i < n; ++i) temp[at[data[i] >> 24]++] = data[i];
  std::memcpy(data, temp, n * sizeof(uint32_t));
}

// Run-length codes sorted keys in place: the distinct keys to the front
// of keys, their counts to the front of counts; returns how many.
size_t CodeRuns(uint32_t* keys, uint32_t* counts, size_t n) {
  if (n == 0) return 0;
  size_t d = 0;
  counts[0] = 1;
  for (size_t i = 1; i < n; ++i) {
    if (keys[i] == keys[d]) {
      ++counts[d];
    } else {
      ++d;
      keys[d] = keys[i];
      counts[d] = 1;
    }
  }
  return d + 1;
}

// One piece of the sorting: a run of keys of one region.
struct Segment {
  size_t offset;
  size_t size;
  size_t region;
  size_t distinct = 0;
  bool split = false;  // already split by the high byte
};

// keys[0, used) holds each region's packed pairs, region after region, with
// the region sizes given; sorts, codes and gathers them into out.
Status Finish(std::vector<uint32_t>& keys, size_t used, std::vector<int64_t> labels, const std::vector<size_t>& sizes,
              unsigned threads, JointDistribution& out) {
  std::unique_ptr<uint32_t[]> temp(new (std::nothrow) uint32_t[std::max<size_t>(used, 1)]);
  if (!temp) return OutOfMemory();
  std::vector<Segment> segments;
  size_t offset = 0;
  for (size_t r = 0; r < sizes.size(); ++r) {
    const size_t size = sizes[r];
    if (size > kSplitSegment) {
      std::vector<size_t> bounds;
      SplitHighByte(keys.data() + offset, temp.get() + offset, size, bounds);
      size_t begin = 0;
      for (size_t end : bounds) {
        if (end > begin) segments.push_back({offset + begin, end - begin, r, 0, true});
        begin = end;
      }
    } else {
      segments.push_back({offset, size, r});
    }
    offset += size;
  }
  RunTasks(segments.size(), threads, [&](size_t s) {
    Segment& segment = segments[s];
    uint32_t* data = keys.data() + segment.offset;
    uint32_t* room = temp.get() + segment.offset;
    SortLowBytes(data, room, segment.size, segment.split ? 3 : 4);
    segment.distinct = CodeRuns(data, room, segment.size);
  });

  size_t cells = 0;
  for (const Segment& segment : segments) cells += segment.distinct;
  out.labels = std::move(labels);
  out.starts.assign(sizes.size() + 1, 0);
  out.counts.resize(cells);
  size_t at = 0;
  for (const Segment& segment : segments) {
    std::memmove(keys.data() + at, keys.data() + segment.offset, segment.distinct * sizeof(uint32_t));
    const uint32_t* counts = temp.get() + segment.offset;
    std::copy(counts, counts + segment.distinct, out.counts.begin() + static_cast<ptrdiff_t>(at));
    at += segment.distinct;
    out.starts[segment.region + 1] = at;
  }
  for (size_t r = 1; r < out.starts.size(); ++r) out.starts[r] = std::max(out.starts[r], out.starts[r - 1]);
  temp.reset();
  keys.resize(cells);
  out.pairs = std::move(keys);
  return Status();
}

Status BuildWhole(const uint16_t* x, const uint16_t* y, size_t n, unsigned threads, JointDistribution& out) {
  if (n == 0) {
    out = JointDistribution();
    return Status();
  }
  std::vector<uint32_t> keys(n);
  for (size_t i = 0; i < n; ++i) keys[i] = PackPair(x[i], y[i]);
  return Finish(keys, n, {0}, {n}, threads, out);
}

// The region of each label value: a table over the labels' span when it is
// small, else the sorted distinct labels searched.
template <class Label>
class RegionIndex {
 public:
  // Counts the positions of each label.
  void Count(const Label* labels, size_t n) {
    const auto [low, high] = std::minmax_element(labels, labels + n);
    low_ = static_cast<int64_t>(*low);
    const uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(*high)) - static_cast<uint64_t>(low_);
    table_ = span < kLabelTable;
    if (table_) {
      sizes_.assign(span + 1, 0);
      for (size_t i = 0; i < n; ++i) ++sizes_[Slot(labels[i])];
      for (uint64_t v = 0; v <= span; ++v) {
        if (sizes_[v] != 0) values_.push_back(low_ + static_cast<int64_t>(v));
      }
    } else {
      std::vector<Label> sorted(labels, labels + n);
      std::sort(sorted.begin(), sorted.end());
      for (size_t i = 0; i < n;) {
        size_t j = i;
        while (j < n && sorted[j] == sorted[i]) ++j;
        values_.push_back(static_cast<int64_t>(sorted[i]));
        sizes_.push_back(j - i);
        i = j;
      }
    }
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

template <class Label>
Status BuildLabelled(const uint16_t* x, const uint16_t* y, const Label* labels, size_t n, unsigned threads,
                     JointDistribution& out) {
  if (n == 0) {
    out = JointDistribution();
    return Status();
  }
  RegionIndex<Label> index;
  index.Count(labels, n);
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
  const size_t used = at;
  for (size_t v = 0; v < values.size(); ++v) {
    if (values[v] == 0) firsts[v] = used;
  }
  index.SetPositions(firsts);
  std::vector<uint32_t> keys(n);
  for (size_t i = 0; i < n; ++i) keys[index.Take(labels[i])] = PackPair(x[i], y[i]);
  return Finish(keys, used, std::move(regionLabels), sizes, threads, out);
}

template <class Build>
Status BuildInBlocks(size_t n, JointDistribution& out, const Build& build) {
  try {
    if (n <= kLargestBlock) return build(0, n, out);
    DistributionSum sum;
    for (size_t start = 0; start < n; start += kLargestBlock) {
      JointDistribution part;
      Status status = build(start, std::min(kLargestBlock, n - start), part);
      if (!status.ok()) return status;
      sum.Add(std::move(part));
    }
    out = sum.Take();
    return Status();
  } catch (const std::bad_alloc&) {
    return OutOfMemory();
  }
}

template <class Label>
Status BuildAny(const uint16_t* x, const uint16_t* y, const Label* labels, size_t n, unsigned threads,
                JointDistribution& out) {
  return BuildInBlocks(n, out, [&](size_t start, size_t size, JointDistribution& part) {
    return BuildLabelled(x + start, y + start, labels + start, size, threads, part);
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

Status BuildDistribution(const uint16_t* x, const uint16_t* y, size_t n, unsigned threads, JointDistribution& out) {
  return BuildInBlocks(n, out, [&](size_t start, size_t size, JointDistribution& part) {
    return BuildWhole(x + start, y + start, size, threads, part);
  });
}
Status BuildDistribution(const uint16_t* x, const uint16_t* y, const uint16_t* labels, size_t n, unsigned threads,
                         JointDistribution& out) {
  return BuildAny(x, y, labels, n, threads, out);
}
Status BuildDistribution(const uint16_t* x, const uint16_t* y, const int32_t* labels, size_t n, unsigned threads,
                         JointDistribution& out) {
  return BuildAny(x, y, labels, n, threads, out);
}
Status BuildDistribution(const uint16_t* x, const uint16_t* y, const int64_t* labels, size_t n, unsigned threads,
                         JointDistribution& out) {
  return BuildAny(x, y, labels, n, threads, out);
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
