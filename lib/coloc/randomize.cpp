#include "randomize.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <numeric>

#include "parallel_tasks.h"

namespace qs {

namespace {

__extension__ typedef unsigned __int128 U128;
__extension__ typedef __int128 I128;

#ifndef QS_ROUND_BATCH_BYTES
#define QS_ROUND_BATCH_BYTES (uint64_t{1} << 30)
#endif

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr uint64_t kDone = std::numeric_limits<uint64_t>::max();
// Samples of work per task: large enough that handing out tasks costs
// nothing, small enough that two threads share one large region's rounds.
constexpr uint64_t kTaskSamples = uint64_t{1} << 22;
// Steps of a round between looks at the stop flag.
constexpr uint64_t kStopStride = uint64_t{1} << 18;

// Sum of a[i] * b[i] over n samples.  Each product is below 2^32, so 2^32
// of them fit in 64 bits; longer blocks fold into 128 bits.
template <uint64_t kN, class Sample>
inline U128 Dot(const Sample* a, const Sample* b, uint64_t n) {
  if constexpr (kN != 0) {
    uint64_t s = 0;
    for (uint64_t i = 0; i < kN; ++i) s += uint64_t{uint32_t{a[i]} * uint32_t{b[i]}};
    return s;
  } else {
    U128 total = 0;
    constexpr uint64_t kFold = uint64_t{1} << 32;
    for (uint64_t start = 0; start < n; start += kFold) {
      const uint64_t end = std::min(n, start + kFold);
      uint64_t s = 0;
      for (uint64_t i = start; i < end; ++i) s += uint64_t{uint32_t{a[i]} * uint32_t{b[i]}};
      total += s;
    }
    return total;
  }
}

struct Sums {
  U128 x = 0, y = 0, xx = 0, yy = 0, xy = 0;
  void Add(const Sums& o) { x += o.x, y += o.y, xx += o.xx, yy += o.yy, xy += o.xy; }
};

template <class Sample>
Sums BlockSums(const Sample* x, const Sample* y, uint64_t samples) {
  Sums s;
  constexpr uint64_t kFold = uint64_t{1} << 32;
  for (uint64_t start = 0; start < samples; start += kFold) {
    const uint64_t end = std::min(samples, start + kFold);
    uint64_t sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    for (uint64_t i = start; i < end; ++i) {
      const uint32_t a = x[i], b = y[i];
      sx += a, sy += b;
      sxx += uint64_t{a * a}, syy += uint64_t{b * b}, sxy += uint64_t{a * b};
    }
    s.x += sx, s.y += sy, s.xx += sxx, s.yy += syy, s.xy += sxy;
  }
  return s;
}

// One round: Fisher-Yates run on a copy of the X blocks themselves, from
// their order as they are, with the generator at `state`, fused with the
// pass over the blocks: once step i has swapped into position i, that
// position holds X block pi(i) and no later step reads it, so the step
// only moves block i into the place of the block it pairs with Y block i.
// Returns the sum of products (nothing useful when stopped); `state` is
// left after the round's last draw.
//
// The draws do not depend on the blocks, so they are made a few steps ahead
// of their use, and the block each step reads is fetched from memory early:
// one random access a step.
template <uint64_t kB2, class Sample>
U128 Round(const Sample* x, const Sample* y, uint64_t m, uint64_t b2, Sample* work, uint64_t& state,
           const std::atomic<bool>* stop) {
  if constexpr (kB2 != 0) b2 = kB2;
  std::memcpy(work, x, m * b2 * sizeof(Sample));
  constexpr uint64_t kRing = 64, kAhead = 40;
  uint64_t s = state;
  uint64_t drawn[kRing];
  uint64_t next = m - 1;  // the next step to draw for; steps run from m - 1 down to 1
  auto draw = [&] {
    const uint64_t k = next + 1;
    uint64_t v;
    do {
      s += SplitMix64::kGamma;
      v = SplitMix64::Mix(s);
    } while (!SplitMix64::Accepted(v, k));
    const uint64_t j = v % k;
    drawn[next % kRing] = j;
    const Sample* block = work + j * b2;
    __builtin_prefetch(block, 1);
    __builtin_prefetch(block + b2 - 1, 1);
    --next;
  };
  while (next >= 1 && m - 1 - next < kAhead) draw();
  U128 total = 0;
  uint64_t i = m - 1;
  while (i > 0) {
    if (StopRaised(stop)) break;
    const uint64_t last = i > kStopStride ? i - kStopStride : 0;
    for (; i > last; --i) {
      if (next >= 1) draw();
      Sample* chosen = work + drawn[i % kRing] * b2;
      const Sample* here = work + i * b2;
      total += Dot<kB2>(y + i * b2, chosen, b2);
      if (chosen != here) std::memcpy(chosen, here, b2 * sizeof(Sample));
    }
  }
  total += Dot<kB2>(y, work, b2);
  state = s;
  return total;
}

template <class Sample>
U128 RoundFor(const Sample* x, const Sample* y, uint64_t m, uint64_t b2, Sample* work, uint64_t& state,
              const std::atomic<bool>* stop) {
  switch (b2) {
    case 1: return Round<1>(x, y, m, b2, work, state, stop);
    case 4: return Round<4>(x, y, m, b2, work, state, stop);
    case 9: return Round<9>(x, y, m, b2, work, state, stop);
    case 16: return Round<16>(x, y, m, b2, work, state, stop);
    case 25: return Round<25>(x, y, m, b2, work, state, stop);
    default: return Round<0>(x, y, m, b2, work, state, stop);
  }
}

// The region's fixed part of Pearson's r: n and the sums that no
// permutation changes.
struct FixedSums {
  I128 n, sx, sy;
  double denominator;  // sqrt(Sxx * Syy), 0 when either is 0
  // Pearson's r of a round whose sum of products is sxy.
  double Pearson(U128 sxy) const {
    const I128 numerator = n * static_cast<I128>(sxy) - sx * sy;
    return static_cast<double>(numerator) / denominator;
  }
};

// Mean, standard deviation (divisor count - 1) and empirical p-value of the
// rounds' r, in round order; rounds whose r is nan do not count.
void Summarise(const double* r, uint64_t rounds, PermutationResult& result, bool binned) {
  uint64_t count = 0, atLeast = 0;
  double sum = 0;
  for (uint64_t k = 0; k < rounds; ++k) {
    if (std::isnan(r[k])) continue;
    ++count;
    sum += r[k];
    if (r[k] >= result.observed) ++atLeast;
  }
  result.rounds = static_cast<double>(count);
  result.mean = count > 0 ? sum / static_cast<double>(count) : kNan;
  double squares = 0;
  for (uint64_t k = 0; k < rounds; ++k) {
    if (std::isnan(r[k])) continue;
    const double d = r[k] - result.mean;
    squares += d * d;
  }
  result.sd = count > 1 ? std::sqrt(squares / static_cast<double>(count - 1)) : kNan;
  result.p_value =
      std::isnan(result.observed) ? kNan : static_cast<double>(1 + atLeast) / static_cast<double>(count + 1);
  // The rounds' r in bins, for pictures of the test.
  RoundsHistogram& h = result.histogram;
  h.low = h.high = kNan;
  if (!binned) return;
  h.counts.assign(kRoundsBins, 0);
  if (count == 0) return;
  h.low = h.high = std::isnan(result.observed) ? kNan : result.observed;
  for (uint64_t k = 0; k < rounds; ++k) {
    if (std::isnan(r[k])) continue;
    if (!(r[k] >= h.low)) h.low = r[k];
    if (!(r[k] <= h.high)) h.high = r[k];
  }
  const double width = (h.high - h.low) / static_cast<double>(kRoundsBins);
  for (uint64_t k = 0; k < rounds; ++k) {
    if (std::isnan(r[k])) continue;
    const double at = width > 0 ? (r[k] - h.low) / width : 0;
    const double last = static_cast<double>(kRoundsBins - 1);
    ++h.counts[static_cast<size_t>(at >= 0 ? std::min(at, last) : 0)];
  }
}

// One region's rounds as a job.
struct RegionBlocks {
  size_t result;  // its place among the results
  int64_t label;
  uint64_t begin, m;  // its blocks
};

// The test on the regions of a BlockPermutationTest, stage by stage: the
// sums over the blocks as they are, each region's fixed part of r and the
// tasks its rounds are cut into, the rounds, and the rounds run again that
// began from a state an earlier rejected draw had moved.
template <class Sample>
class PermutationRounds {
 public:
  PermutationRounds(const Sample* xs, const Sample* ys, uint64_t blockSamples, uint64_t rounds, uint64_t seed,
                    const RunContext& context)
      : xs_(xs), ys_(ys), b2_(blockSamples), rounds_(rounds), seed_(seed), context_(context) {}

  void SetRegions(const std::vector<RegionBlocks>& regions) {
    for (const RegionBlocks& region : regions) {
      jobs_.emplace_back();
      jobs_.back().region = region;
      const uint64_t blocksPerTask = std::max<uint64_t>(1, kTaskSamples / b2_);
      for (uint64_t b = 0; b < region.m; b += blocksPerTask)
        sumTasks_.push_back({jobs_.size() - 1, b, std::min(region.m, b + blocksPerTask)});
    }
  }

  // The sums of every job's blocks as they are, in parts on the threads.
  Status SumBlocks() {
    std::vector<Sums> sums(sumTasks_.size());
    Status status = ParallelFor(context_, sumTasks_.size(), [&](size_t t) {
      const Task& task = sumTasks_[t];
      const uint64_t first = (jobs_[task.job].region.begin + task.begin) * b2_;
      sums[t] = BlockSums(xs_ + first, ys_ + first, (task.end - task.begin) * b2_);
    });
    if (!status.ok()) return status;
    totals_.assign(jobs_.size(), Sums());
    for (size_t t = 0; t < sumTasks_.size(); ++t) totals_[sumTasks_[t].job].Add(sums[t]);
    return Status();
  }

  // Each job's observed r and how its rounds are cut into tasks; a count
  // of rounds that could never be held (a job whose rounds are shared
  // among tasks holds 24 bytes a round) is no room.
  Status PlanRounds(std::vector<PermutationResult>& results) {
    for (size_t j = 0; j < jobs_.size(); ++j) {
      Job& job = jobs_[j];
      PermutationResult& result = results[job.region.result];
      if (!SetFixed(job, totals_[j], result)) {
        // No permutation changes either variance: every round's r is nan.
        result.rounds = 0;
        continue;
      }
      if (rounds_ == 0) {
        result.rounds = 0;
        continue;
      }
      job.roundsPerTask = std::max<uint64_t>(1, kTaskSamples / (job.region.m * b2_));
      job.split = job.roundsPerTask < rounds_;
      job.runs = true;
      if (job.split && rounds_ > kMostSharedRounds) return Status::OutOfMemory();
    }
    return Status();
  }

  // The rounds of the jobs a batch at a time, the shared jobs of a batch
  // holding kBatchBytes at most between them (or one job alone), so that
  // many regions' rounds never hold more than one region's and a batch.
  Status RunInBatches(std::vector<PermutationResult>& results) {
    for (size_t first = 0; first < jobs_.size();) {
      size_t last = first;
      uint64_t held = 0;
      for (; last < jobs_.size(); ++last) {
        const uint64_t bytes = HeldBytes(jobs_[last]);
        if (last > first && held + bytes > kBatchBytes) break;
        held += bytes;
      }
      StartBatch(first, last);
      if (Status s = RunRounds(results); !s.ok()) return s;
      if (Status s = RedoShiftedRounds(first, last, results); !s.ok()) return s;
      for (size_t j = first; j < last; ++j) jobs_[j].ReleaseRounds();
      first = last;
    }
    return Status();
  }

  // Room for the rounds of jobs [first, last), and their tasks.
  void StartBatch(size_t first, size_t last) {
    roundTasks_.clear();
    for (size_t j = first; j < last; ++j) {
      Job& job = jobs_[j];
      if (!job.runs) continue;
      if (job.split) {
        job.r.resize(rounds_);
        job.from.resize(rounds_);
        job.to.resize(rounds_);
      }
      for (uint64_t k = 0; k < rounds_; k += job.roundsPerTask)
        roundTasks_.push_back({j, k, std::min(rounds_, k + job.roundsPerTask)});
    }
  }

  // Every task's rounds, each from the state it would start from if no
  // earlier draw were rejected; a job not shared is summed up at once.
  Status RunRounds(std::vector<PermutationResult>& results) {
    std::atomic<size_t> next{0};
    const size_t workers = std::min<size_t>(context_.threads, roundTasks_.size());
    return ParallelFor(context_, workers, [&](size_t) {
      LargeArray<Sample> work;
      std::vector<double> r;
      for (size_t t = next.fetch_add(1); t < roundTasks_.size(); t = next.fetch_add(1)) {
        if (context_.stopped()) return Status();
        const Task& task = roundTasks_[t];
        Job& job = jobs_[task.job];
        if (!work.Reserve(job.region.m * b2_)) return Status::OutOfMemory();
        // Each round draws m - 1 times at least.
        uint64_t state = FirstState(job) + task.begin * (job.region.m - 1) * SplitMix64::kGamma;
        if (!job.split) r.resize(rounds_);
        for (uint64_t k = task.begin; k < task.end; ++k) {
          const uint64_t from = state;
          const double roundR = job.fixed.Pearson(RoundOf(job, work, state));
          if (job.split) {
            job.r[k] = roundR, job.from[k] = from, job.to[k] = state;
          } else {
            r[k] = roundR;
          }
        }
        if (!job.split && !context_.stopped())
          Summarise(r.data(), rounds_, results[job.region.result], job.region.result < kBinnedRegions);
      }
      return Status();
    });
  }

  // The shared jobs' rounds that began from a state some earlier rejection
  // moved, run again from the right one; then their summaries.
  Status RedoShiftedRounds(size_t first, size_t last, std::vector<PermutationResult>& results) {
    LargeArray<Sample> work;
    for (size_t j = first; j < last; ++j) {
      Job& job = jobs_[j];
      if (!job.runs || !job.split) continue;
      uint64_t state = FirstState(job);
      for (uint64_t k = 0; k < rounds_; ++k) {
        if (job.from[k] != state) {
          if (!work.Reserve(job.region.m * b2_)) return Status::OutOfMemory();
          job.from[k] = state;
          job.r[k] = job.fixed.Pearson(RoundOf(job, work, state));
          if (context_.stopped()) return Status::Stopped();
          job.to[k] = state;
        }
        state = job.to[k];
      }
      Summarise(job.r.data(), rounds_, results[job.region.result], job.region.result < kBinnedRegions);
    }
    return Status();
  }

 private:
  // Rounds of a shared job above this many could not be held (24 bytes
  // each, within half the address space).
  static constexpr uint64_t kMostSharedRounds = std::numeric_limits<size_t>::max() / 2 / 24;
  // What the shared jobs of a batch hold between them at most (the tests
  // build it with 1 too, each such job then a batch of its own).
  static constexpr uint64_t kBatchBytes = QS_ROUND_BATCH_BYTES;

  struct Job {
    RegionBlocks region;
    FixedSums fixed{};
    bool runs = false;           // it has rounds to run
    bool split = false;          // its rounds are shared among tasks
    uint64_t roundsPerTask = 0;  // when it runs
    std::vector<double> r;       // split: each round's r
    std::vector<uint64_t> from;  // split: the state each round started from
    std::vector<uint64_t> to;    // split: the state after its last draw

    void ReleaseRounds() {
      r = std::vector<double>();
      from = std::vector<uint64_t>();
      to = std::vector<uint64_t>();
    }
  };
  struct Task {
    size_t job;
    uint64_t begin, end;  // blocks (sums) or rounds
  };

  // The fixed part of r and the observed r; false when either channel's
  // variance over the blocks is 0.
  bool SetFixed(Job& job, const Sums& s, PermutationResult& result) const {
    const I128 n = static_cast<I128>(job.region.m * b2_);
    const I128 sx = static_cast<I128>(s.x), sy = static_cast<I128>(s.y);
    const I128 sxx = n * static_cast<I128>(s.xx) - sx * sx;
    const I128 syy = n * static_cast<I128>(s.yy) - sy * sy;
    const I128 sxy = n * static_cast<I128>(s.xy) - sx * sy;
    if (sxx == 0 || syy == 0) return false;
    job.fixed = {n, sx, sy, std::sqrt(static_cast<double>(sxx) * static_cast<double>(syy))};
    result.observed = static_cast<double>(sxy) / job.fixed.denominator;
    return true;
  }

  // What a job holds for its rounds while its batch runs.
  uint64_t HeldBytes(const Job& job) const { return job.runs && job.split ? 24 * rounds_ : 0; }

  // The generator's state before a job's first draw.
  uint64_t FirstState(const Job& job) const {
    return seed_ + static_cast<uint64_t>(job.region.label) * SplitMix64::kGamma;
  }

  U128 RoundOf(const Job& job, LargeArray<Sample>& work, uint64_t& state) const {
    const uint64_t first = job.region.begin * b2_;
    return RoundFor(xs_ + first, ys_ + first, job.region.m, b2_, work.data(), state, context_.stop);
  }

  const Sample* xs_;
  const Sample* ys_;
  const uint64_t b2_;
  const uint64_t rounds_;
  const uint64_t seed_;
  const RunContext& context_;
  std::vector<Job> jobs_;
  std::vector<Task> sumTasks_, roundTasks_;
  std::vector<Sums> totals_;
};

}  // namespace

BlockPermutationTest::BlockPermutationTest(uint64_t block, bool wide, bool labelled)
    : block_(block),
      // A block of more than 2^32 rows cannot be held; such a size never
      // makes a block.
      blockSamples_(block <= 0xFFFFFFFFu ? block * block : 0),
      wide_(wide),
      labelled_(labelled) {
  if (!labelled_) regions_.push_back({0, 0, 0});
}

Status BlockPermutationTest::Reserve(uint64_t pixels) {
  if (blockSamples_ == 0) return Status();
  const uint64_t blocks = pixels / blockSamples_;
  if (blocks <= capacity_) return Status();
  return Hold(blocks);
}

Status BlockPermutationTest::Hold(uint64_t blocks) {
  // A count whose samples overflow 64 bits is no room, not a wrapped size.
  const bool ok = blocks <= UINT64_MAX / blockSamples_ &&
                  (wide_ ? x16_.Reserve(blocks * blockSamples_) && y16_.Reserve(blocks * blockSamples_)
                         : x8_.Reserve(blocks * blockSamples_) && y8_.Reserve(blocks * blockSamples_)) &&
                  (!labelled_ || blockLabels_.Reserve(blocks));
  if (!ok) return Status::OutOfMemory();
  capacity_ = blocks;
  return Status();
}

void BlockPermutationTest::StartSlice(uint64_t width) {
  width_ = width;
  rowInBlock_ = 0;
}

Status BlockPermutationTest::AddRow(const uint16_t* x, const uint16_t* y, const int64_t* labels) {
  return wide_ ? AddRowOf<uint16_t>(x, y, labels) : AddRowOf<uint8_t>(x, y, labels);
}

template <class Sample>
Status BlockPermutationTest::AddRowOf(const uint16_t* x, const uint16_t* y, const int64_t* labels) {
  if (blockSamples_ == 0) return Status();
  const uint64_t B = block_;
  const uint64_t across = width_ / B;
  if (across == 0) return Status();
  if constexpr (sizeof(Sample) == 1) {
    uint16_t any = 0;
    for (uint64_t i = 0; i < across * B; ++i) any |= static_cast<uint16_t>(x[i] | y[i]);
    if (any > 255) return Status::Failure("sample above 255 in 8-bit data.");
  }
  grouped_ = false;
  if (rowInBlock_ == 0) {
    const uint64_t need = blocks_ + across;
    if (need > capacity_) {
      if (Status s = Hold(std::max(need, 2 * capacity_)); !s.ok()) return s;
    }
    if (labelled_) {
      rowLabel_.assign(across, 0);
      rowWhole_.assign(across, 1);
    }
  }
  Sample* xs;
  Sample* ys;
  if constexpr (sizeof(Sample) == 1) {
    xs = x8_.data(), ys = y8_.data();
  } else {
    xs = x16_.data(), ys = y16_.data();
  }
  const uint64_t r = rowInBlock_;
  for (uint64_t c = 0; c < across; ++c) {
    Sample* dx = xs + (blocks_ + c) * blockSamples_ + r * B;
    Sample* dy = ys + (blocks_ + c) * blockSamples_ + r * B;
    for (uint64_t i = 0; i < B; ++i) {
      dx[i] = static_cast<Sample>(x[c * B + i]);
      dy[i] = static_cast<Sample>(y[c * B + i]);
    }
  }
  if (labelled_) {
    for (uint64_t c = 0; c < across; ++c) {
      const int64_t* l = labels + c * B;
      if (r == 0) rowLabel_[c] = l[0];
      const int64_t want = rowLabel_[c];
      bool whole = rowWhole_[c] != 0 && want != 0;
      for (uint64_t i = 0; i < B && whole; ++i) whole = l[i] == want;
      rowWhole_[c] = whole;
    }
  }
  if (++rowInBlock_ < B) return Status();
  rowInBlock_ = 0;
  if (!labelled_) {
    blocks_ += across;
    return Status();
  }
  uint64_t kept = blocks_;
  for (uint64_t c = 0; c < across; ++c) {
    if (!rowWhole_[c]) continue;
    if (kept != blocks_ + c) {
      MoveBlock(xs, blocks_ + c, kept);
      MoveBlock(ys, blocks_ + c, kept);
    }
    blockLabels_[kept++] = rowLabel_[c];
  }
  blocks_ = kept;
  return Status();
}

template <class Sample>
void BlockPermutationTest::MoveBlock(Sample* channel, uint64_t from, uint64_t to) {
  std::memcpy(channel + to * blockSamples_, channel + from * blockSamples_, blockSamples_ * sizeof(Sample));
}

// Puts each region's blocks together, in their order, regions by label.
Status BlockPermutationTest::Group() {
  if (grouped_) return Status();
  if (!labelled_) {
    regions_[0].end = blocks_;
    grouped_ = true;
    return Status();
  }
  Status status = Guarded([&] {
    std::vector<int64_t> distinct;
    for (uint64_t b = 0; b < blocks_; ++b) {
      if (b == 0 || blockLabels_[b] != blockLabels_[b - 1]) distinct.push_back(blockLabels_[b]);
    }
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    std::vector<uint64_t> place(distinct.size() + 1, 0);
    std::vector<uint64_t> destination(blocks_);
    // Each block's region, then (a stable counting sort) where it goes.
    uint64_t region = 0;
    for (uint64_t b = 0; b < blocks_; ++b) {
      if (b == 0 || blockLabels_[b] != blockLabels_[b - 1]) {
        region = static_cast<uint64_t>(std::lower_bound(distinct.begin(), distinct.end(), blockLabels_[b]) -
                                       distinct.begin());
      }
      destination[b] = region;
      ++place[region + 1];
    }
    std::partial_sum(place.begin(), place.end(), place.begin());
    regions_.clear();
    for (size_t i = 0; i < distinct.size(); ++i) regions_.push_back({distinct[i], place[i], place[i + 1]});
    for (uint64_t b = 0; b < blocks_; ++b) destination[b] = place[destination[b]]++;
    // The moves, cycle by cycle, carrying one block at a time.
    // Carried blocks are held only where there are blocks to move: a side
    // larger than the image has none, whatever B^2 is.
    const uint64_t n = blockSamples_;
    const uint64_t held = blocks_ > 1 ? n : 0;
    std::vector<uint16_t> carryX(held), carryY(held), spareX(held), spareY(held);
    auto run = [&](auto* xs, auto* ys) {
      auto save = [&](uint64_t b, std::vector<uint16_t>& cx, std::vector<uint16_t>& cy) {
        for (uint64_t i = 0; i < n; ++i) cx[i] = xs[b * n + i], cy[i] = ys[b * n + i];
      };
      auto put = [&](uint64_t b, const std::vector<uint16_t>& cx, const std::vector<uint16_t>& cy) {
        using S = std::remove_reference_t<decltype(*xs)>;
        for (uint64_t i = 0; i < n; ++i) xs[b * n + i] = static_cast<S>(cx[i]), ys[b * n + i] = static_cast<S>(cy[i]);
      };
      for (uint64_t b = 0; b < blocks_; ++b) {
        if (destination[b] == kDone) continue;
        if (destination[b] == b) {
          destination[b] = kDone;
          continue;
        }
        save(b, carryX, carryY);
        int64_t carryLabel = blockLabels_[b];
        uint64_t at = b;
        for (;;) {
          const uint64_t to = destination[at];
          destination[at] = kDone;
          if (to == b) {
            put(b, carryX, carryY);
            blockLabels_[b] = carryLabel;
            break;
          }
          save(to, spareX, spareY);
          put(to, carryX, carryY);
          std::swap(carryX, spareX);
          std::swap(carryY, spareY);
          std::swap(carryLabel, blockLabels_[to]);
          at = to;
        }
      }
    };
    if (wide_) {
      run(x16_.data(), y16_.data());
    } else {
      run(x8_.data(), y8_.data());
    }
  });
  if (!status.ok()) return status;
  grouped_ = true;
  return Status();
}

Status BlockPermutationTest::Run(std::span<const int64_t> labels, uint64_t rounds, uint64_t seed, unsigned threads,
                                 std::vector<PermutationResult>& results, const std::atomic<bool>* stop) {
  return Run(labels, rounds, seed, RunContext{std::max(threads, 1u), stop}, results);
}

Status BlockPermutationTest::Run(std::span<const int64_t> labels, uint64_t rounds, uint64_t seed,
                                 const RunContext& context, std::vector<PermutationResult>& results) {
  if (Status s = Group(); !s.ok()) return s;
  return Guarded([&] {
    return wide_ ? RunOn<uint16_t>(labels, rounds, seed, context, results)
                 : RunOn<uint8_t>(labels, rounds, seed, context, results);
  });
}

template <class Sample>
Status BlockPermutationTest::RunOn(std::span<const int64_t> labels, uint64_t rounds, uint64_t seed,
                                   const RunContext& context, std::vector<PermutationResult>& results) {
  // Each requested region with at least 2 blocks is a job.
  results.assign(labels.size(), PermutationResult{0, kNan, kNan, kNan, kNan, kNan});
  std::vector<RegionBlocks> found;
  for (size_t i = 0; i < labels.size(); ++i) {
    auto it = std::lower_bound(regions_.begin(), regions_.end(), labels[i],
                               [](const Region& r, int64_t label) { return r.label < label; });
    if (it == regions_.end() || it->label != labels[i]) continue;
    results[i].blocks = it->end - it->begin;
    if (results[i].blocks >= 2) found.push_back({i, labels[i], it->begin, it->end - it->begin});
  }
  const Sample* xs;
  const Sample* ys;
  if constexpr (sizeof(Sample) == 1) {
    xs = x8_.data(), ys = y8_.data();
  } else {
    xs = x16_.data(), ys = y16_.data();
  }
  PermutationRounds<Sample> test(xs, ys, blockSamples_, rounds, seed, context);
  test.SetRegions(found);
  if (Status s = test.SumBlocks(); !s.ok()) return s;
  if (Status s = test.PlanRounds(results); !s.ok()) return s;
  return test.RunInBatches(results);
}

}  // namespace qs
