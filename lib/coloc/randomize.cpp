#include "randomize.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <numeric>
#include <thread>

namespace qs {

namespace {

__extension__ typedef unsigned __int128 U128;
__extension__ typedef __int128 I128;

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
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) break;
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
struct Fixed {
  I128 n, sx, sy;
  double denominator;  // sqrt(Sxx * Syy), 0 when either is 0
  double R(U128 sxy) const {
    const I128 numerator = n * static_cast<I128>(sxy) - sx * sy;
    return static_cast<double>(numerator) / denominator;
  }
};

// Mean, standard deviation (divisor count - 1) and empirical p-value of the
// rounds' r, in round order; rounds whose r is nan do not count.
void Summarise(const double* r, uint64_t rounds, PermutationResult& result) {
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
    ++h.counts[std::min(kRoundsBins - 1, static_cast<size_t>(at))];
  }
}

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
  const bool ok = (wide_ ? x16_.Reserve(blocks * blockSamples_) && y16_.Reserve(blocks * blockSamples_)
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
      const uint64_t grown = std::max(need, 2 * capacity_);
      const bool ok = (wide_ ? x16_.Reserve(grown * blockSamples_) && y16_.Reserve(grown * blockSamples_)
                             : x8_.Reserve(grown * blockSamples_) && y8_.Reserve(grown * blockSamples_)) &&
                      (!labelled_ || blockLabels_.Reserve(grown));
      if (!ok) return Status::OutOfMemory();
      capacity_ = grown;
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
  try {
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
    const uint64_t n = blockSamples_;
    std::vector<uint16_t> carryX(n), carryY(n), spareX(n), spareY(n);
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
  } catch (const std::bad_alloc&) {
    return Status::OutOfMemory();
  }
  grouped_ = true;
  return Status();
}

Status BlockPermutationTest::Run(std::span<const int64_t> labels, uint64_t rounds, uint64_t seed, unsigned threads,
                                 std::vector<PermutationResult>& results, const std::atomic<bool>* stop) {
  if (Status s = Group(); !s.ok()) return s;
  return wide_ ? RunOn<uint16_t>(labels, rounds, seed, threads, results, stop)
               : RunOn<uint8_t>(labels, rounds, seed, threads, results, stop);
}

template <class Sample>
Status BlockPermutationTest::RunOn(std::span<const int64_t> labels, uint64_t rounds, uint64_t seed, unsigned threads,
                                   std::vector<PermutationResult>& results, const std::atomic<bool>* stop) {
  const Sample* xs;
  const Sample* ys;
  if constexpr (sizeof(Sample) == 1) {
    xs = x8_.data(), ys = y8_.data();
  } else {
    xs = x16_.data(), ys = y16_.data();
  }
  const uint64_t b2 = blockSamples_;
  threads = std::max(threads, 1u);

  // Each requested region with at least 2 blocks is a job.
  struct Job {
    size_t result;
    uint64_t begin, m;
    Fixed fixed;
    bool split;                  // its rounds are shared among tasks
    std::vector<double> r;       // split: each round's r
    std::vector<uint64_t> from;  // split: the state each round started from
    std::vector<uint64_t> to;    // split: the state after its last draw
  };
  struct Task {
    size_t job;
    uint64_t begin, end;  // blocks (sums) or rounds
  };
  std::vector<Job> jobs;
  std::vector<Task> sumTasks;
  std::vector<Sums> sums;
  try {
    results.assign(labels.size(), PermutationResult{0, kNan, kNan, kNan, kNan, kNan});
    for (size_t i = 0; i < labels.size(); ++i) {
      auto it = std::lower_bound(regions_.begin(), regions_.end(), labels[i],
                                 [](const Region& r, int64_t label) { return r.label < label; });
      if (it == regions_.end() || it->label != labels[i]) continue;
      const uint64_t m = it->end - it->begin;
      results[i].blocks = m;
      if (m < 2) continue;
      jobs.push_back({i, it->begin, m, {}, false, {}, {}, {}});
      const uint64_t per = std::max<uint64_t>(1, kTaskSamples / b2);
      for (uint64_t b = 0; b < m; b += per) sumTasks.push_back({jobs.size() - 1, b, std::min(m, b + per)});
    }
    sums.resize(sumTasks.size());
  } catch (const std::bad_alloc&) {
    return Status::OutOfMemory();
  }

  std::mutex failureMutex;
  Status failure;
  auto fail = [&](Status s) {
    std::lock_guard<std::mutex> lock(failureMutex);
    if (failure.ok()) failure = std::move(s);
  };
  auto parallel = [&](size_t count, auto&& work) {
    std::atomic<size_t> next{0};
    auto worker = [&] {
      try {
        work(next);
      } catch (const std::bad_alloc&) {
        fail(Status::OutOfMemory());
      }
    };
    const size_t extra = std::min<size_t>(threads, count) > 1 ? std::min<size_t>(threads, count) - 1 : 0;
    std::vector<std::thread> pool;
    try {
      for (size_t t = 0; t < extra; ++t) pool.emplace_back(worker);
    } catch (const std::exception&) {
      // Fewer threads do the same work.
    }
    worker();
    for (auto& t : pool) t.join();
  };

  // The sums over the blocks as they are.
  parallel(sumTasks.size(), [&](std::atomic<size_t>& next) {
    for (size_t t; (t = next.fetch_add(1)) < sumTasks.size();) {
      const Task& task = sumTasks[t];
      const Job& job = jobs[task.job];
      const uint64_t first = (job.begin + task.begin) * b2;
      sums[t] = BlockSums(xs + first, ys + first, (task.end - task.begin) * b2);
    }
  });
  std::vector<Sums> total(jobs.size());
  for (size_t t = 0; t < sumTasks.size(); ++t) total[sumTasks[t].job].Add(sums[t]);

  std::vector<Task> roundTasks;
  try {
    for (size_t j = 0; j < jobs.size(); ++j) {
      Job& job = jobs[j];
      PermutationResult& result = results[job.result];
      const Sums& s = total[j];
      const I128 n = static_cast<I128>(job.m * b2);
      const I128 sx = static_cast<I128>(s.x), sy = static_cast<I128>(s.y);
      const I128 sxx = n * static_cast<I128>(s.xx) - sx * sx;
      const I128 syy = n * static_cast<I128>(s.yy) - sy * sy;
      const I128 sxy = n * static_cast<I128>(s.xy) - sx * sy;
      if (sxx == 0 || syy == 0) {
        // No permutation changes either variance: every round's r is nan.
        result.rounds = 0;
        continue;
      }
      job.fixed = {n, sx, sy, std::sqrt(static_cast<double>(sxx) * static_cast<double>(syy))};
      result.observed = static_cast<double>(sxy) / job.fixed.denominator;
      if (rounds == 0) {
        result.rounds = 0;
        continue;
      }
      const uint64_t per = std::max<uint64_t>(1, kTaskSamples / (job.m * b2));
      job.split = per < rounds;
      if (job.split) {
        job.r.resize(rounds);
        job.from.resize(rounds);
        job.to.resize(rounds);
      }
      for (uint64_t k = 0; k < rounds; k += per) roundTasks.push_back({j, k, std::min(rounds, k + per)});
    }
  } catch (const std::bad_alloc&) {
    return Status::OutOfMemory();
  }

  auto stopped = [&] { return stop != nullptr && stop->load(std::memory_order_relaxed); };
  auto roundOf = [&](const Job& job, LargeArray<Sample>& work, uint64_t& state) {
    return RoundFor(xs + job.begin * b2, ys + job.begin * b2, job.m, b2, work.data(), state, stop);
  };
  parallel(roundTasks.size(), [&](std::atomic<size_t>& next) {
    LargeArray<Sample> work;
    std::vector<double> r;
    for (size_t t; (t = next.fetch_add(1)) < roundTasks.size();) {
      if (stopped()) return;
      const Task& task = roundTasks[t];
      Job& job = jobs[task.job];
      if (!work.Reserve(job.m * b2)) return fail(Status::OutOfMemory());
      const uint64_t initial = seed + static_cast<uint64_t>(labels[job.result]) * SplitMix64::kGamma;
      // The state the first round starts from when no earlier draw was
      // rejected: each round draws m - 1 times at least.
      uint64_t state = initial + task.begin * (job.m - 1) * SplitMix64::kGamma;
      if (!job.split) r.resize(rounds);
      for (uint64_t k = task.begin; k < task.end; ++k) {
        const uint64_t from = state;
        const double rk = job.fixed.R(roundOf(job, work, state));
        if (job.split) {
          job.r[k] = rk, job.from[k] = from, job.to[k] = state;
        } else {
          r[k] = rk;
        }
      }
      if (!job.split && !stopped()) Summarise(r.data(), rounds, results[job.result]);
    }
  });
  if (!failure.ok()) return failure;
  if (stopped()) return Status::Stopped();

  // Rounds that started from a state some earlier rejection moved are run
  // again from the right one.
  LargeArray<Sample> work;
  for (Job& job : jobs) {
    if (!job.split) continue;
    uint64_t state = seed + static_cast<uint64_t>(labels[job.result]) * SplitMix64::kGamma;
    for (uint64_t k = 0; k < rounds; ++k) {
      if (job.from[k] != state) {
        if (!work.Reserve(job.m * b2)) return Status::OutOfMemory();
        job.from[k] = state;
        job.r[k] = job.fixed.R(roundOf(job, work, state));
        if (stopped()) return Status::Stopped();
        job.to[k] = state;
      }
      state = job.to[k];
    }
    Summarise(job.r.data(), rounds, results[job.result]);
  }
  return Status();
}

}  // namespace qs
