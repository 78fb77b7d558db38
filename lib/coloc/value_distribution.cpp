/*
 * Turns two arrays of samples into sorted, counted value pairs per label, and gets the same
 * structure from rank pairs or from two finished distributions. BuildValueDistribution cuts the
 * positions into runs; CodeRun encodes, sorts and counts each run on the threads, Merge joins the
 * results on the calling thread, and Finish replaces the integer keys by values and ranks. These
 * steps rely on one order, label, then x, then y, which the keys share with the values they
 * encode. RankChannel is a separate way in for channels with few distinct values: it gives 16-bit
 * ranks, and ValuesOfRanks turns a distribution of such ranks back into one of values.
 */
#include "value_distribution.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <iterator>
#include <type_traits>
#include <utility>

#include "coloc_measures.h"

namespace qs {
namespace {

// Two float64 keys need 128 bits to be compared as one integer; __extension__ lets the
// non-standard type pass pedantic builds.
__extension__ typedef unsigned __int128 U128;

// Each kind's values as unsigned keys in the same order, +0 and -0 one key:
// 32 bits for the kinds up to 32 bits, 64 for float64.
template <class T>
struct Keys {
  using Key = std::conditional_t<sizeof(T) == 8, uint64_t, uint32_t>;
  using Pair = std::conditional_t<sizeof(T) == 8, U128, uint64_t>;
  static constexpr int kBits = 8 * sizeof(Key);

  // The bit patterns of negative floats grow with their magnitude, so all their bits are inverted;
  // the others only get the sign bit set, which puts them above every negative. For float, -1
  // (0xBF800000) becomes 0x407FFFFF and 1 (0x3F800000) becomes 0xBF800000.
  static Key Encode(T v) {
    if constexpr (std::is_floating_point_v<T>) {
      const auto bits = std::bit_cast<Key>(static_cast<T>(v + T{0}));  // -0 + 0 is +0
      constexpr Key sign = Key{1} << (kBits - 1);
      return (bits & sign) != 0 ? static_cast<Key>(~bits) : static_cast<Key>(bits | sign);
    } else if constexpr (std::is_signed_v<T>) {
      // Widening to 32 bits first keeps the sign of the narrow kinds; flipping the top bit then
      // puts -1 at 0x7FFFFFFF, just below 0 at 0x80000000.
      return static_cast<Key>(static_cast<uint32_t>(static_cast<int32_t>(v)) ^ 0x80000000u);
    } else {
      return static_cast<Key>(v);
    }
  }
  // Inverts Encode: a set top bit marks a non-negative float, so only that bit is cleared; a clear
  // one marks a negative, whose bits are all inverted back. Since -0 was encoded as +0, it comes
  // back as +0.
  static double Decode(Key k) {
    if constexpr (std::is_floating_point_v<T>) {
      constexpr Key sign = Key{1} << (kBits - 1);
      const Key bits = (k & sign) != 0 ? static_cast<Key>(k & ~sign) : static_cast<Key>(~k);
      return static_cast<double>(std::bit_cast<T>(bits));
    } else if constexpr (std::is_signed_v<T>) {
      return static_cast<double>(static_cast<int32_t>(k ^ 0x80000000u));
    } else {
      return static_cast<double>(k);
    }
  }
  // x takes the high half, so comparing pairs as integers compares x first and y on ties. It is
  // widened before the shift, which would otherwise be as wide as the key itself.
  static Pair MakePair(Key x, Key y) { return static_cast<Pair>(Pair{x} << kBits | y); }
  static Key X(Pair p) { return static_cast<Key>(p >> kBits); }
  static Key Y(Pair p) { return static_cast<Key>(p); }
};

template <class Pair>
struct Position {
  int64_t label;
  Pair pair;
  bool operator<(const Position& o) const { return label != o.label ? label < o.label : pair < o.pair; }
};

// The byte d of a position's key (label, pair), least significant first:
// the pair's bytes, then the label's with its sign flipped.
template <class Pair>
unsigned Digit(const Position<Pair>& p, size_t d) {
  if (d < sizeof(Pair)) return static_cast<unsigned>(p.pair >> (8 * d)) & 0xFFu;
  const uint64_t label = static_cast<uint64_t>(p.label) ^ (uint64_t{1} << 63);
  return static_cast<unsigned>(label >> (8 * (d - sizeof(Pair)))) & 0xFFu;
}

// Sorts positions by label, then pair: least significant digit first, each
// pass stable, the digits that every position shares skipped (the labels
// of an unlabelled block, the high bytes of narrow kinds).
template <class Pair>
void SortPositions(std::vector<Position<Pair>>& positions) {
  constexpr size_t kDigits = sizeof(Pair) + 8;
  std::vector<uint64_t> counts(kDigits * 256, 0);
  // One scan fills the histograms of all digits. They stay valid for every later pass, because a
  // pass only reorders the positions.
  for (const Position<Pair>& p : positions) {
    for (size_t d = 0; d < kDigits; ++d) ++counts[d * 256 + Digit(p, d)];
  }
  std::vector<Position<Pair>> room(positions.size());
  for (size_t d = 0; d < kDigits; ++d) {
    uint64_t* bucket = counts.data() + d * 256;
    // If the first position's bucket holds every position, the pass would move nothing. This reads
    // a count, so it must come before the next loop turns the counts into offsets.
    if (positions.empty() || bucket[Digit(positions[0], d)] == positions.size()) continue;
    uint64_t at = 0;
    // Each count is replaced by its bucket's start: counts 3, 0, 2 become starts 0, 3, 3.
    for (size_t b = 0; b < 256; ++b) at += std::exchange(bucket[b], at);
    // Reading in the current order and filling each bucket upwards keeps equal digits in the order
    // of the earlier passes; sorting from the least significant digit depends on that.
    for (const Position<Pair>& p : positions) room[bucket[Digit(p, d)]++] = p;
    positions.swap(room);
  }
}

// Sorts 64-bit keys by radix, least significant byte first, skipping the
// bytes every key shares.
void SortKeys(std::vector<uint64_t>& keys) {
  std::vector<uint64_t> counts(8 * 256, 0);
  for (const uint64_t k : keys) {
    for (size_t d = 0; d < 8; ++d) ++counts[d * 256 + ((k >> (8 * d)) & 0xFF)];
  }
  std::vector<uint64_t> room(keys.size());
  for (size_t d = 0; d < 8; ++d) {
    uint64_t* bucket = counts.data() + d * 256;
    // Narrow kinds profit most: for two uint8_t channels only bytes 0 and 4 of the pair can
    // differ, so at most two passes run.
    if (keys.empty() || bucket[(keys[0] >> (8 * d)) & 0xFF] == keys.size()) continue;
    uint64_t at = 0;
    for (size_t b = 0; b < 256; ++b) at += std::exchange(bucket[b], at);
    for (const uint64_t k : keys) room[bucket[(k >> (8 * d)) & 0xFF]++] = k;
    keys.swap(room);
  }
}

// Ranks keys among their distinct values through an open-addressing table
// of the distinct keys (as a rule far fewer than the keys, so the table
// stays in cache): keys becomes the distinct keys, increasing, and
// rankOf[i] the rank of the i-th key given.
template <class Key>
void RankByTable(std::vector<Key>& keys, std::vector<uint32_t>& rankOf) {
  constexpr uint32_t kEmpty = UINT32_MAX;
  int bits = 10;
  std::vector<Key> slotKey(size_t{1} << bits);
  std::vector<uint32_t> slot(size_t{1} << bits, kEmpty);  // a mark, then the rank
  // Linear probing that ends at k's slot or at the free slot where it belongs. It ends because the
  // table is never more than half full between insertions. Whether a slot is taken is read from
  // slot, not slotKey, since 0 is a valid key.
  auto find = [&](Key k) {
    const size_t mask = slotKey.size() - 1;
    // The top bits of the product give the index, so the shift has to follow bits whenever the
    // table doubles.
    size_t h = static_cast<size_t>((uint64_t{k} * 0x9E3779B97F4A7C15u) >> (64 - bits));
    while (slot[h] != kEmpty && slotKey[h] != k) h = (h + 1) & mask;
    return h;
  };
  size_t used = 0;
  for (const Key k : keys) {
    size_t h = find(k);
    if (slot[h] != kEmpty) continue;
    slotKey[h] = k;
    slot[h] = 0;
    // The 513th distinct key is the first to overfill 1024 slots (1026 > 1024) and makes the table
    // grow to 2048.
    if (++used * 2 <= slotKey.size()) continue;
    // Twice the room, every key placed again.
    std::vector<Key> oldKeys = std::move(slotKey);
    std::vector<uint32_t> oldSlots = std::move(slot);
    // find reads bits, slotKey and slot by reference, so all three must describe the new table
    // before the first key is placed again.
    ++bits;
    slotKey.assign(size_t{1} << bits, Key{0});
    slot.assign(size_t{1} << bits, kEmpty);
    for (size_t j = 0; j < oldKeys.size(); ++j) {
      if (oldSlots[j] == kEmpty) continue;
      h = find(oldKeys[j]);
      slotKey[h] = oldKeys[j];
      slot[h] = 0;
    }
  }
  std::vector<Key> distinct;
  distinct.reserve(used);
  for (size_t j = 0; j < slotKey.size(); ++j) {
    if (slot[j] != kEmpty) distinct.push_back(slotKey[j]);
  }
  std::sort(distinct.begin(), distinct.end());
  // Ranks can only be given once the sorted order is known; until here a taken slot holds just the
  // mark 0.
  for (size_t r = 0; r < distinct.size(); ++r) slot[find(distinct[r])] = static_cast<uint32_t>(r);
  rankOf.resize(keys.size());
  // The ranks are looked up while keys still holds the given sequence; the next line replaces it.
  for (size_t i = 0; i < keys.size(); ++i) rankOf[i] = slot[find(keys[i])];
  keys = std::move(distinct);
}

template <class Pair>
struct Cell {
  int64_t label;
  Pair pair;
  uint64_t count;
};

// What a run of positions gives.
template <class Pair>
struct Part {
  std::vector<Cell<Pair>> cells;   // by label, then pair
  std::vector<int64_t> nanLabels;  // labels of positions left out, increasing, distinct
  uint64_t xNaN = 0, yNaN = 0;
  bool xInfinite = false, yInfinite = false;
};

// The order of every cell list. It matches the order SortPositions leaves, so the lists CodeRun
// makes can go straight into Merge.
template <class Pair>
bool Before(const Cell<Pair>& a, const Cell<Pair>& b) {
  return a.label != b.label ? a.label < b.label : a.pair < b.pair;
}

// Walks two ordered cell lists side by side. Cells equal in label and pair become one with the
// summed count, so the result is ordered and free of duplicates again, ready for another Merge. An
// empty Part changes nothing.
template <class Pair>
Part<Pair> Merge(Part<Pair> a, Part<Pair> b) {
  Part<Pair> m;
  m.cells.reserve(a.cells.size() + b.cells.size());
  size_t i = 0, j = 0;
  while (i < a.cells.size() && j < b.cells.size()) {
    if (Before(a.cells[i], b.cells[j])) {
      m.cells.push_back(a.cells[i++]);
    } else if (Before(b.cells[j], a.cells[i])) {
      m.cells.push_back(b.cells[j++]);
    } else {
      Cell<Pair> c = a.cells[i++];
      c.count += b.cells[j++].count;
      m.cells.push_back(c);
    }
  }
  // At least one of the lists is used up here, so at most one of these two inserts adds cells, all
  // of them after those already merged.
  m.cells.insert(m.cells.end(), a.cells.begin() + static_cast<std::ptrdiff_t>(i), a.cells.end());
  m.cells.insert(m.cells.end(), b.cells.begin() + static_cast<std::ptrdiff_t>(j), b.cells.end());
  std::set_union(a.nanLabels.begin(), a.nanLabels.end(), b.nanLabels.begin(), b.nanLabels.end(),
                 std::back_inserter(m.nanLabels));
  m.xNaN = a.xNaN + b.xNaN;
  m.yNaN = a.yNaN + b.yNaN;
  m.xInfinite = a.xInfinite || b.xInfinite;
  m.yInfinite = a.yInfinite || b.yInfinite;
  return m;
}

template <class T, class L>
Part<typename Keys<T>::Pair> CodeRun(const T* x, const T* y, const L* labels, size_t begin, size_t end) {
  using K = Keys<T>;
  using Pair = typename K::Pair;
  Part<Pair> part;
  std::vector<Position<Pair>> positions;
  std::vector<uint64_t> pairs;
  // Only one of the two vectors is filled. Bare pairs serve when there are no labels and a pair
  // fits 64 bits; float64 pairs go through positions even without labels, with label 0.
  if (std::is_same_v<Pair, uint64_t> && labels == nullptr) {
    pairs.reserve(end - begin);
  } else {
    positions.reserve(end - begin);
  }
  for (size_t i = begin; i < end; ++i) {
    const int64_t label = labels == nullptr ? 0 : static_cast<int64_t>(labels[i]);
    // Label 0 is dropped before its samples are looked at, so a NaN there is not counted and an
    // infinity there does not fail the build.
    if (labels != nullptr && label == 0) continue;
    const T vx = x[i], vy = y[i];
    if constexpr (std::is_floating_point_v<T>) {
      const bool nanX = std::isnan(vx), nanY = std::isnan(vy);
      // Noted ahead of the NaN test, so a position with one infinite and one NaN sample still
      // makes the build fail. The run goes on; the failure is reported after all runs are merged.
      if (std::isinf(vx)) part.xInfinite = true;
      if (std::isinf(vy)) part.yInfinite = true;
      if (nanX || nanY) {
        // A position where both samples are NaN adds one to each channel's count.
        part.xNaN += nanX;
        part.yNaN += nanY;
        // Only repeats in a row are dropped here, which keeps the list short; the sort and unique
        // at the end remove the others.
        if (part.nanLabels.empty() || part.nanLabels.back() != label) part.nanLabels.push_back(label);
        continue;
      }
    }
    if constexpr (std::is_same_v<Pair, uint64_t>) {
      if (labels == nullptr) {
        pairs.push_back(K::MakePair(K::Encode(vx), K::Encode(vy)));
        continue;
      }
    }
    positions.push_back({label, K::MakePair(K::Encode(vx), K::Encode(vy))});
  }
  if constexpr (std::is_same_v<Pair, uint64_t>) {
    // Without labels the pairs alone are sorted, half the bytes.
    if (labels == nullptr) {
      positions.clear();
      SortKeys(pairs);
      for (const uint64_t p : pairs) {
        // Equal pairs are adjacent after the sort, so comparing with the last cell is enough: p,
        // p, q gives counts 2 and 1.
        if (!part.cells.empty() && part.cells.back().pair == p) {
          ++part.cells.back().count;
        } else {
          part.cells.push_back({0, p, 1});
        }
      }
      // nanLabels needs no sorting on this path: every label is 0, so the test against back() has
      // left at most one entry.
      return part;
    }
  }
  SortPositions(positions);
  for (const Position<Pair>& p : positions) {
    // The label is compared as well, because the same pair in two regions must stay two cells.
    if (!part.cells.empty() && part.cells.back().label == p.label && part.cells.back().pair == p.pair) {
      ++part.cells.back().count;
    } else {
      part.cells.push_back({p.label, p.pair, 1});
    }
  }
  // Labels were noted in the order of the positions, but the set_union calls in Merge and Finish
  // need them increasing.
  std::sort(part.nanLabels.begin(), part.nanLabels.end());
  part.nanLabels.erase(std::unique(part.nanLabels.begin(), part.nanLabels.end()), part.nanLabels.end());
  return part;
}

// The merged cells as the distribution's regions, values and ranks.
template <class T>
Status Finish(Part<typename Keys<T>::Pair>& whole, bool labelled, size_t positions, ValueDistribution& out) {
  using K = Keys<T>;
  using Key = typename K::Key;
  // Drops any earlier content and restores the single leading 0 of the three start arrays; each
  // region below appends its end, which is the next region's start.
  out = ValueDistribution();
  out.kind = KindOf<T>::kind;
  out.xNaN = whole.xNaN;
  out.yNaN = whole.yNaN;
  const auto& cells = whole.cells;
  // The regions: every label with cells or with positions left out.
  std::vector<int64_t> labels;
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i == 0 || cells[i].label != cells[i - 1].label) labels.push_back(cells[i].label);
  }
  std::vector<int64_t> all;
  // The union gives a label whose positions are all NaN a region of its own, though it has no
  // cells.
  std::set_union(labels.begin(), labels.end(), whole.nanLabels.begin(), whole.nanLabels.end(), std::back_inserter(all));
  if (!labelled && positions > 0 && all.empty()) all.push_back(0);
  out.labels = std::move(all);
  out.cells.resize(cells.size());
  out.counts.resize(cells.size());
  std::vector<Key> ys;
  std::vector<uint32_t> rankOf;  // by y key less the region's smallest, or by cell
  size_t at = 0;
  for (const int64_t label : out.labels) {
    // Labels and cells increase together, so one index walks all cells. For a label without cells
    // it does not move, and the region's ranges come out empty.
    const size_t first = at;
    uint64_t n = 0;
    while (at < cells.size() && cells[at].label == label) n += cells[at++].count;
    // The limit applies to the summed counts, not to the number of cells. out is partly filled at
    // this point, so its content means nothing after a failure.
    if (n >= kLargestRegion) return Status::Failure("region too large.");
    // x values in order; y values sorted and made distinct, then ranked.
    ys.clear();
    const size_t xFirst = out.xValues.size();
    for (size_t i = first; i < at; ++i) {
      const Key kx = K::X(cells[i].pair);
      // x is the high half of the pair, so equal x keys are adjacent and each change brings a
      // larger one. The test for first keeps the comparison from reaching into the previous
      // region.
      if (i == first || kx != K::X(cells[i - 1].pair)) out.xValues.push_back(K::Decode(kx));
      ys.push_back(K::Y(cells[i].pair));
    }
    // A span of y keys not much wider than the cells is ranked through a
    // table by key; any other through a table of the distinct keys.
    Key low = 0, high = 0;
    if (!ys.empty()) {
      const auto [mn, mx] = std::minmax_element(ys.begin(), ys.end());
      low = *mn;
      high = *mx;
    }
    // 1000 cells allow a span of up to 69535 keys (4 * 1000 + 65536, exclusive). Kinds of up to 16
    // bits always take this way, as their span is at most 65535.
    const bool byTable = !ys.empty() && static_cast<uint64_t>(high - low) < 4 * uint64_t{ys.size()} + 65536;
    if (byTable) {
      rankOf.assign(static_cast<size_t>(high - low) + 1, 0);
      // Marks first, then ranks in key order, where the size of ys before each push is the rank.
      // With y keys 12, 10, 12 and low 10, entries 0 and 2 are marked, become ranks 0 and 1, and
      // ys ends as 10, 12.
      for (const Key ky : ys) rankOf[static_cast<size_t>(ky - low)] = 1;
      ys.clear();
      for (size_t k = 0; k < rankOf.size(); ++k) {
        if (rankOf[k] == 0) continue;
        rankOf[k] = static_cast<uint32_t>(ys.size());
        ys.push_back(static_cast<Key>(low + k));
      }
    } else {
      // Here rankOf is indexed by the cell's place within the region, not by key, so the lookup
      // below has to branch on byTable.
      RankByTable(ys, rankOf);
    }
    // Each rank gets 32 bits of a cell, which leaves room for 2^32 distinct values per axis.
    if (out.xValues.size() - xFirst > (uint64_t{1} << 32) || ys.size() > (uint64_t{1} << 32)) {
      return Status::Failure("region too large.");
    }
    for (const Key ky : ys) out.yValues.push_back(K::Decode(ky));
    uint64_t xRank = 0;
    for (size_t i = first; i < at; ++i) {
      if (i > first && K::X(cells[i].pair) != K::X(cells[i - 1].pair)) ++xRank;
      const Key ky = K::Y(cells[i].pair);
      uint64_t yRank = 0;
      if (byTable) {
        yRank = rankOf[static_cast<size_t>(ky - low)];
      } else {
        yRank = rankOf[i - first];
      }
      // Ranks grow with the keys, so the packed cells keep the increasing order of the pairs: x
      // rank 2 and y rank 5 give 0x200000005.
      out.cells[i] = xRank << 32 | yRank;
      out.counts[i] = cells[i].count;
    }
    out.starts.push_back(at);
    out.xStarts.push_back(out.xValues.size());
    out.yStarts.push_back(out.yValues.size());
  }
  return Status();
}

}  // namespace

template <class T, class L>
Status BuildValueDistribution(const T* x, const T* y, const L* labels, size_t n, const RunContext& context,
                              ValueDistribution& out, const ChannelNames& names) {
  using Pair = typename Keys<T>::Pair;
  constexpr size_t kRun = size_t{1} << 20;
  return Guarded([&]() -> Status {
    // Rounded up, so the last run may be short: 2500000 positions make 3 runs, the last of 402848.
    // With n = 0 there are no runs and Finish makes no region.
    const size_t runs = (n + kRun - 1) / kRun;
    // A wave codes one run per thread before anything is merged. This bounds the number of freshly
    // coded parts held at once and sets how often a stop is noticed.
    const size_t wave = std::max<size_t>(context.threads, 1);
    // The parts summed as a binary counter: level k holds 2^k runs.
    std::vector<std::pair<Part<Pair>, size_t>> levels;
    for (size_t first = 0; first < runs; first += wave) {
      const size_t count = std::min(wave, runs - first);
      std::vector<Part<Pair>> parts(count);
      Status s = ParallelFor(context, count, [&](size_t i) {
        // Each task writes only its own element of parts, so the threads need no lock.
        const size_t begin = (first + i) * kRun;
        parts[i] = CodeRun(x, y, labels, begin, std::min(n, begin + kRun));
      });
      if (!s.ok()) return s;
      for (Part<Pair>& part : parts) {
        Part<Pair> carry = std::move(part);
        size_t size = 1;
        // Equal sizes are merged like carries in binary addition: after 5 runs the levels hold 4
        // and 1 runs, after 6 they hold 4 and 2. A cell is thus copied about log2(runs) times
        // instead of once for every later run.
        while (!levels.empty() && levels.back().second == size) {
          carry = Merge(std::move(levels.back().first), std::move(carry));
          levels.pop_back();
          size *= 2;
        }
        levels.emplace_back(std::move(carry), size);
      }
      if (context.stopped()) return Status::Stopped();
    }
    Part<Pair> whole;
    // Folds the remaining levels from the smallest up, so the largest is copied only once.
    while (!levels.empty()) {
      whole = Merge(std::move(levels.back().first), std::move(whole));
      levels.pop_back();
    }
    // Checked only after every run has been merged, and x first, so the message does not depend on
    // which run met an infinity.
    if (whole.xInfinite) return Status::Failure(names.x + " : infinite sample.");
    if (whole.yInfinite) return Status::Failure(names.y + " : infinite sample.");
    return Finish<T>(whole, labels != nullptr, n, out);
  });
}

namespace {

// One cell of a region by its values.
struct ValueCell {
  double x, y;
  uint64_t count;
};

// Turns the ranks of region r back into values, offset by the region's own starts. Ranks follow
// the order of the values, so the cells come out by x, then y, as the merge of two regions needs.
void RegionCells(const ValueDistribution& d, size_t r, std::vector<ValueCell>& cells) {
  cells.clear();
  for (uint64_t i = d.starts[r]; i < d.starts[r + 1]; ++i) {
    cells.push_back({d.xValues[d.xStarts[r] + (d.cells[i] >> 32)], d.yValues[d.yStarts[r] + (d.cells[i] & 0xFFFFFFFFu)],
                     d.counts[i]});
  }
}

bool ValueBefore(const ValueCell& a, const ValueCell& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; }

}  // namespace

Status ValuesOfRanks(JointDistribution&& d, SampleKind kind, const std::vector<double>& xValues,
                     const std::vector<double>& yValues, const RunContext& context, ValueDistribution& out) {
  return Guarded([&]() -> Status {
    // Filled aside and moved to out at the end, so a stop leaves out as it was. d has lost its
    // counts by then in either case.
    ValueDistribution v;
    v.kind = kind;
    v.labels = d.labels;
    v.cells.resize(d.pairs.size());
    v.counts = std::move(d.counts);
    // Each region's y values by a table of the 65536 (stamped by region),
    // ranked in order.
    std::vector<uint32_t> stamp(65536, 0), rank(65536, 0);
    std::vector<uint16_t> ys;
    for (size_t r = 0; r < d.regions(); ++r) {
      const uint64_t first = d.starts[r], end = d.starts[r + 1];
      ys.clear();
      // Starts at 1 because 0 means never stamped. A new mark makes the stamps of earlier regions
      // stale, so the table needs no clearing between regions.
      const auto mark = static_cast<uint32_t>(r + 1);
      for (uint64_t i = first; i < end; ++i) {
        const uint16_t y = PairY(d.pairs[i]);
        if (stamp[y] != mark) stamp[y] = mark, ys.push_back(y);
      }
      std::sort(ys.begin(), ys.end());
      for (size_t k = 0; k < ys.size(); ++k) {
        rank[ys[k]] = static_cast<uint32_t>(k);
        // Pushed in rank order, so the region's y values increase only if yValues itself does.
        v.yValues.push_back(yValues[ys[k]]);
      }
      // The cells in parts on the threads: each part's x groups counted,
      // then its cells written from the x rank at its start.
      constexpr uint64_t kPart = uint64_t{1} << 18;
      // A region without cells gets 0 parts; groups is then a single 0, no x value is added and
      // the starts are merely repeated.
      const size_t parts = static_cast<size_t>((end - first + kPart - 1) / kPart);
      std::vector<uint64_t> groups(parts + 1, 0);
      // True where a new x begins, which needs the pairs ordered by x within the region. It may
      // look back across a part's border, so a group spanning two parts is counted once, where it
      // begins.
      auto starts = [&](uint64_t i) { return i == first || PairX(d.pairs[i]) != PairX(d.pairs[i - 1]); };
      Status s = ParallelFor(context, parts, [&](size_t p) {
        const uint64_t from = first + p * kPart, to = std::min(end, from + kPart);
        uint64_t count = 0;
        for (uint64_t i = from; i < to; ++i) count += starts(i) ? 1u : 0u;
        // Stored one place up, so that the running sum leaves in groups[p] the groups begun before
        // part p: parts with 3, 0 and 2 groups give 0, 3, 3, 5.
        groups[p + 1] = count;
      });
      if (!s.ok()) return s;
      for (size_t p = 0; p < parts; ++p) groups[p + 1] += groups[p];
      const size_t xFirst = v.xValues.size();
      // Sized before the second pass, so each thread writes to places of its own and nothing is
      // reallocated under it.
      v.xValues.resize(xFirst + groups[parts]);
      s = ParallelFor(context, parts, [&](size_t p) {
        const uint64_t from = first + p * kPart, to = std::min(end, from + kPart);
        uint64_t group = groups[p];  // groups begun before this part
        for (uint64_t i = from; i < to; ++i) {
          if (starts(i)) v.xValues[xFirst + group++] = xValues[PairX(d.pairs[i])];
          // group - 1 is the group in progress; a part that begins inside one goes on with that of
          // the part before. It cannot wrap below 0, because the region's first cell always begins
          // a group.
          v.cells[i] = (group - 1) << 32 | rank[PairY(d.pairs[i])];
        }
      });
      if (!s.ok()) return s;
      v.starts.push_back(end);
      v.xStarts.push_back(v.xValues.size());
      v.yStarts.push_back(v.yValues.size());
    }
    out = std::move(v);
    return Status();
  });
}

namespace {

// An open-addressing set of up to kMostRanks keys in 2^17 slots.
template <class Key>
class KeySet {
 public:
  // Twice kMostRanks, so even a full set leaves half the slots free and every probe ends.
  static constexpr size_t kSlots = size_t{1} << 17;

  KeySet() : keys_(kSlots), used_(kSlots, 0) {}
  // The slot of k, k placed there if it was not; false when the set is
  // full.
  bool Insert(Key k, size_t& slot) {
    const size_t h = Find(k);
    slot = h;
    // A key already present is accepted even when the set is full; only a new key beyond the limit
    // is refused.
    if (used_[h] != 0) return true;
    if (size_ == kMostRanks) return false;
    used_[h] = 1;
    keys_[h] = k;
    ++size_;
    return true;
  }
  // The slot of k, or of the empty slot where it would go.
  size_t Find(Key k) const {
    // The shift is 64 - 17, so the top 17 bits of the product index the slots directly; only the
    // probing needs the mask.
    size_t h = static_cast<size_t>((uint64_t{k} * 0x9E3779B97F4A7C15u) >> 47);
    while (used_[h] != 0 && keys_[h] != k) h = (h + 1) & (kSlots - 1);
    return h;
  }
  void Append(std::vector<Key>& to) const {
    for (size_t h = 0; h < kSlots; ++h) {
      if (used_[h] != 0) to.push_back(keys_[h]);
    }
  }

 private:
  std::vector<Key> keys_;
  std::vector<uint8_t> used_;
  size_t size_ = 0;
};

}  // namespace

// Works in two passes: each part collects its distinct keys in a set of its own, their sorted
// union fixes the ranks, and then every sample is looked up in one shared table.
template <class T>
bool RankChannel(const T* v, size_t n, const RunContext& context, CellVector<uint16_t>& ranks,
                 std::vector<double>& values) {
  using K = Keys<T>;
  using Key = typename K::Key;
  constexpr size_t kPart = size_t{1} << 20;
  const size_t parts = (n + kPart - 1) / kPart;
  std::vector<std::vector<Key>> found(parts);
  std::atomic<bool> beyond{false};
  Status status = ParallelFor(context, parts, [&](size_t p) {
    // The flag only saves work for parts that start after another has given up, and no other data
    // depends on it, so a relaxed read is enough.
    if (beyond.load(std::memory_order_relaxed)) return;
    KeySet<Key> set;
    size_t slot = 0;
    const size_t end = std::min(n, (p + 1) * kPart);
    for (size_t i = p * kPart; i < end; ++i) {
      if constexpr (std::is_floating_point_v<T>) {
        if (!std::isfinite(v[i])) {
          beyond = true;
          return;
        }
      }
      if (!set.Insert(K::Encode(v[i]), slot)) {
        beyond = true;
        return;
      }
    }
    set.Append(found[p]);
  });
  // A stopped or failed ParallelFor also gives false, so the caller cannot tell it from a channel
  // that has too many values.
  if (!status.ok() || beyond) return false;
  std::vector<Key> distinct;
  for (const std::vector<Key>& f : found) distinct.insert(distinct.end(), f.begin(), f.end());
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  // Each part can be within the limit while the union is not: two parts of 40000 different values
  // each make 80000.
  if (distinct.size() > kMostRanks) return false;
  KeySet<Key> table;
  std::vector<uint16_t> rankOfSlot(KeySet<Key>::kSlots, 0);
  values.resize(distinct.size());
  for (size_t r = 0; r < distinct.size(); ++r) {
    size_t slot = 0;
    (void)table.Insert(distinct[r], slot);
    // With all 65536 values in use the largest rank is 65535, which still fits 16 bits.
    rankOfSlot[slot] = static_cast<uint16_t>(r);
    values[r] = K::Decode(distinct[r]);
  }
  ranks.resize(n);
  status = ParallelFor(context, parts, [&](size_t p) {
    const size_t end = std::min(n, (p + 1) * kPart);
    // Every sample's key was inserted above, so Find ends on its slot and not on a free one. It
    // only reads the table, which the threads can therefore share.
    for (size_t i = p * kPart; i < end; ++i) ranks[i] = rankOfSlot[table.Find(K::Encode(v[i]))];
  });
  return status.ok();
}

// The template is defined in this source file, so other sources can link only to the kinds
// instantiated here; a further kind needs its own line.
template bool RankChannel<uint32_t>(const uint32_t*, size_t, const RunContext&, CellVector<uint16_t>&,
                                    std::vector<double>&);
template bool RankChannel<int32_t>(const int32_t*, size_t, const RunContext&, CellVector<uint16_t>&,
                                   std::vector<double>&);
template bool RankChannel<float>(const float*, size_t, const RunContext&, CellVector<uint16_t>&, std::vector<double>&);
template bool RankChannel<double>(const double*, size_t, const RunContext&, CellVector<uint16_t>&,
                                  std::vector<double>&);

Status MergeValueDistributions(const ValueDistribution& a, const ValueDistribution& b, ValueDistribution& out) {
  if (a.kind != b.kind) return Status::Internal("distributions of different kinds.");
  return Guarded([&] {
    // The result is built aside and assigned last, so out may be the same object as a or b.
    ValueDistribution m;
    m.kind = a.kind;
    m.xNaN = a.xNaN + b.xNaN;
    m.yNaN = a.yNaN + b.yNaN;
    std::set_union(a.labels.begin(), a.labels.end(), b.labels.begin(), b.labels.end(), std::back_inserter(m.labels));
    std::vector<ValueCell> ca, cb, merged;
    std::vector<double> ys;
    size_t ra = 0, rb = 0;
    for (const int64_t label : m.labels) {
      ca.clear();
      cb.clear();
      // m.labels visits every label of both inputs in increasing order, so each index advances
      // just when its own label comes up. A region missing on one side contributes no cells.
      if (ra < a.labels.size() && a.labels[ra] == label) RegionCells(a, ra++, ca);
      if (rb < b.labels.size() && b.labels[rb] == label) RegionCells(b, rb++, cb);
      merged.clear();
      size_t i = 0, j = 0;
      while (i < ca.size() || j < cb.size()) {
        // The size tests come first, so neither list is read past its end; once one is used up,
        // the rest of the other is taken as it is.
        if (j == cb.size() || (i < ca.size() && ValueBefore(ca[i], cb[j]))) {
          merged.push_back(ca[i++]);
        } else if (i == ca.size() || ValueBefore(cb[j], ca[i])) {
          merged.push_back(cb[j++]);
        } else {
          // Neither cell comes before the other, so both hold the same values and become one cell.
          merged.push_back({ca[i].x, ca[i].y, ca[i].count + cb[j].count});
          ++i;
          ++j;
        }
      }
      // Ranks of a and b do not compare: y = 7 can be rank 0 in one and rank 1 in the other. Both
      // axes are therefore ranked anew from the merged values.
      ys.clear();
      for (const ValueCell& c : merged) ys.push_back(c.y);
      std::sort(ys.begin(), ys.end());
      ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
      m.yValues.insert(m.yValues.end(), ys.begin(), ys.end());
      uint64_t xRank = 0;
      for (size_t k = 0; k < merged.size(); ++k) {
        if (k == 0 || merged[k].x != merged[k - 1].x) {
          if (k > 0) ++xRank;
          m.xValues.push_back(merged[k].x);
        }
        // Every merged y is in ys, so the lower bound is an exact match and its index is the rank.
        const auto yRank = static_cast<uint64_t>(std::lower_bound(ys.begin(), ys.end(), merged[k].y) - ys.begin());
        m.cells.push_back(xRank << 32 | yRank);
        m.counts.push_back(merged[k].count);
      }
      m.starts.push_back(m.cells.size());
      m.xStarts.push_back(m.xValues.size());
      m.yStarts.push_back(m.yValues.size());
    }
    out = std::move(m);
  });
}

// Instantiates the build for one sample kind and one label type; seven label types for eight kinds
// make 56. The overload without labels uses the int64_t one, so that line is needed even where
// labels are never that wide.
#define QS_VALUE_BUILD(T, L)                                                                            \
  template Status BuildValueDistribution<T, L>(const T*, const T*, const L*, size_t, const RunContext&, \
                                               ValueDistribution&, const ChannelNames&);
#define QS_VALUE_BUILDS(T)    \
  QS_VALUE_BUILD(T, uint8_t)  \
  QS_VALUE_BUILD(T, uint16_t) \
  QS_VALUE_BUILD(T, uint32_t) \
  QS_VALUE_BUILD(T, int8_t)   \
  QS_VALUE_BUILD(T, int16_t)  \
  QS_VALUE_BUILD(T, int32_t)  \
  QS_VALUE_BUILD(T, int64_t)
QS_VALUE_BUILDS(uint8_t)
QS_VALUE_BUILDS(uint16_t)
QS_VALUE_BUILDS(uint32_t)
QS_VALUE_BUILDS(int8_t)
QS_VALUE_BUILDS(int16_t)
QS_VALUE_BUILDS(int32_t)
QS_VALUE_BUILDS(float)
QS_VALUE_BUILDS(double)

}  // namespace qs
