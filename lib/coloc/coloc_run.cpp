/*
 * Gathers the pixel pairs of two channels into distributions and, at the end, turns them into
 * per-region measures and an optional randomisation test. Pairs arrive as planes, slices, a stream
 * or ready-made distributions, and become parts that are merged into one. options_.values() picks
 * one of two parallel paths, joint distributions of 16-bit samples or value distributions of a
 * given sample kind, and a run stays on one. The test is fed separately: Collect gives it the rows
 * of a plane or slice before that is built, so streams and partials never reach it. Finish comes
 * last.
 */
#include "coloc_run.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "value_measures.h"

namespace qs {

namespace {

// A series' slices are built this many positions at a time or more.
constexpr size_t kBatch = size_t{1} << 24;

// The test's samples of a signed 8- or 16-bit run are its values moved up
// by 2^7 or 2^15 into the unsigned kind: Pearson's r does not change when
// a channel is shifted, and its exact integer sums do not either.
bool ShiftedToUnsigned(SampleKind kind) { return kind == SampleKind::kInt8 || kind == SampleKind::kInt16; }

// at counts samples, not bytes, which is why the cast comes before the addition. A double holds
// every 32-bit integer and every float exactly, so nothing is rounded.
template <class T>
void RealRowOf(const void* samples, uint64_t at, uint64_t n, double* out) {
  const T* from = static_cast<const T*>(samples) + at;
  for (uint64_t i = 0; i < n; ++i) out[i] = static_cast<double>(from[i]);
}

template <class T, class L>
Status BuildValuesOf(const PlaneView& plane, const L* labels, const RunContext& context, const ChannelNames& names,
                     ValueDistribution& out) {
  return BuildValueDistribution<T, L>(static_cast<const T*>(plane.xValues), static_cast<const T*>(plane.yValues),
                                      labels, plane.size(), context, out, names);
}

// Picks the build by the label type in use, 64-bit first. Without labels a null pointer is passed,
// and int64_t there only fills the template's parameter.
template <class T>
Status BuildValuesOf(const PlaneView& plane, const RunContext& context, const ChannelNames& names,
                     ValueDistribution& out) {
  if (plane.labels.i64 != nullptr) return BuildValuesOf<T>(plane, plane.labels.i64, context, names, out);
  if (plane.labels.u16 != nullptr) return BuildValuesOf<T>(plane, plane.labels.u16, context, names, out);
  return BuildValuesOf<T, int64_t>(plane, nullptr, context, names, out);
}

}  // namespace

ColocRun::ColocRun(const ColocOptions& options, const RunContext& context) : options_(options), context_(context) {
  if (options_.rounds > 0) {
    // For the signed kinds the moved-up samples decide the width, not the caller's option: int8
    // lands in 0 to 255, int16 needs up to 65535.
    bool wide = options_.wide;
    if (options_.kind == SampleKind::kInt8) wide = false;
    if (options_.kind == SampleKind::kInt16) wide = true;
    // The last argument is the same condition as real in Collect and must stay so, because it goes
    // with whether the test is given doubles or 16-bit rows. With rounds at 0 test_ stays empty,
    // which Reserve, Collect and Finish take to mean no test.
    test_.emplace(options_.block, wide, options_.labelled, options_.values() && !ShiftedToUnsigned(options_.kind));
  }
}

ColocRun::~ColocRun() = default;

Status ColocRun::Reserve(uint64_t positions) {
  if (!test_) return Status();
  return Guarded([&] { return test_->Reserve(positions); });
}

// The rows of every slice of the plane, and their labels, into the test's
// blocks.
// Samples [at, at + n) of the run's kind as doubles.
void ColocRun::RealRow(const void* samples, uint64_t at, uint64_t n, double* out) const {
  switch (options_.kind) {
    case SampleKind::kUInt32: return RealRowOf<uint32_t>(samples, at, n, out);
    case SampleKind::kInt32: return RealRowOf<int32_t>(samples, at, n, out);
    case SampleKind::kFloat32: return RealRowOf<float>(samples, at, n, out);
    case SampleKind::kFloat64: return RealRowOf<double>(samples, at, n, out);
    default: return;
  }
}

Status ColocRun::Collect(const PlaneView& plane) {
  if (!test_) return Status();
  const bool real = options_.values() && !ShiftedToUnsigned(options_.kind);
  const uint64_t width = plane.width;
  std::vector<int64_t> row;
  // The test's rows take 64-bit labels, so 16-bit ones are widened into this buffer, reused for
  // each row; without labels l stays null.
  if (plane.labels.u16 != nullptr) row.resize(width);
  std::vector<uint16_t> xRow, yRow;
  std::vector<double> xReal, yReal;
  if (options_.values() && !real) xRow.resize(width), yRow.resize(width);
  if (real) xReal.resize(width), yReal.resize(width);
  for (uint64_t z = 0; z < plane.depth; ++z) {
    test_->StartSlice(width);
    for (uint64_t r = 0; r < plane.height; ++r) {
      if (context_.stopped()) return Status::Stopped();
      // Index of the row's first sample, with slices stored one after another: width 100, height
      // 50, z 2 and r 3 give (2 * 50 + 3) * 100 = 10300.
      const uint64_t at = (z * plane.height + r) * width;
      const int64_t* l = nullptr;
      if (plane.labels.i64 != nullptr) {
        l = plane.labels.i64 + at;
      } else if (plane.labels.u16 != nullptr) {
        for (uint64_t i = 0; i < width; ++i) row[i] = plane.labels.u16[at + i];
        l = row.data();
      }
      if (real) {
        RealRow(plane.xValues, at, width, xReal.data());
        RealRow(plane.yValues, at, width, yReal.data());
        if (Status s = test_->AddRow(xReal.data(), yReal.data(), l); !s.ok()) return s;
        continue;
      }
      const uint16_t* xs = plane.x + at;
      const uint16_t* ys = plane.y + at;
      if (options_.kind == SampleKind::kInt8) {
        for (uint64_t i = 0; i < width; ++i) {
          // The sum is done in int, so it can't overflow: -128 becomes 0, -3 becomes 125 and 127
          // becomes 255. The int16 branch does the same with 32768.
          xRow[i] = static_cast<uint16_t>(static_cast<const int8_t*>(plane.xValues)[at + i] + 128);
          yRow[i] = static_cast<uint16_t>(static_cast<const int8_t*>(plane.yValues)[at + i] + 128);
        }
        xs = xRow.data(), ys = yRow.data();
      } else if (options_.kind == SampleKind::kInt16) {
        for (uint64_t i = 0; i < width; ++i) {
          xRow[i] = static_cast<uint16_t>(static_cast<const int16_t*>(plane.xValues)[at + i] + 32768);
          yRow[i] = static_cast<uint16_t>(static_cast<const int16_t*>(plane.yValues)[at + i] + 32768);
        }
        xs = xRow.data(), ys = yRow.data();
      }
      if (Status s = test_->AddRow(xs, ys, l); !s.ok()) return s;
    }
  }
  return Status();
}

Status ColocRun::Build(const PlaneView& plane, const SamplesDone& samplesDone, JointDistribution& out) {
  const size_t n = plane.size();
  const unsigned threads = context_.threads;
  if (plane.labels.i64 != nullptr) {
    return BuildDistribution(plane.x, plane.y, plane.labels.i64, n, threads, out, samplesDone, context_.stop);
  }
  if (plane.labels.u16 != nullptr) {
    return BuildDistribution(plane.x, plane.y, plane.labels.u16, n, threads, out, samplesDone, context_.stop);
  }
  return BuildDistribution(plane.x, plane.y, n, threads, out, samplesDone, context_.stop);
}

// int8 and int16 samples moved up into the unsigned kind, and channels of
// other kinds with few distinct values as their ranks, built as 16-bit
// samples are: the same distribution at the 16-bit build's speed.
template <class T>
Status ColocRun::BuildShifted(const PlaneView& plane, ValueDistribution& out) {
  constexpr int32_t kOffset = sizeof(T) == 1 ? 128 : 32768;
  const size_t n = plane.size();
  CellVector<uint16_t> xs(n), ys(n);
  // Rounds up to parts of 2^20 samples: 2,500,000 samples give 3 parts, the last from 2,097,152 to
  // the end, and no samples give 0. Each part writes only its own range of xs and ys, so the parts
  // need no lock.
  const Status shifted = ParallelFor(context_, (n + (size_t{1} << 20) - 1) >> 20, [&](size_t part) {
    const size_t first = part << 20, end = std::min(n, first + (size_t{1} << 20));
    const T* x = static_cast<const T*>(plane.xValues);
    const T* y = static_cast<const T*>(plane.yValues);
    for (size_t i = first; i < end; ++i) {
      xs[i] = static_cast<uint16_t>(x[i] + kOffset);
      ys[i] = static_cast<uint16_t>(y[i] + kOffset);
    }
  });
  if (!shifted.ok()) return shifted;
  // The way back from shifted sample to value, the same for both channels: int8 has 256 entries,
  // where entry 0 is -128, entry 125 is -3 and entry 255 is 127. It must use the same offset as
  // the loop above.
  std::vector<double> values(2 * static_cast<size_t>(kOffset));
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<double>(static_cast<int32_t>(i) - kOffset);
  return BuildRanks(plane, xs, ys, values, values, out);
}

Status ColocRun::BuildRanks(const PlaneView& plane, CellVector<uint16_t>& xs, CellVector<uint16_t>& ys,
                            const std::vector<double>& xValues, const std::vector<double>& yValues,
                            ValueDistribution& out) {
  PlaneView wide = plane;
  wide.x = xs.data();
  wide.y = ys.data();
  JointDistribution d;
  if (Status s = Build(wide, nullptr, d); !s.ok()) return s;
  // The ranks are released before ValuesOfRanks does its work, to keep peak memory down. They are
  // the caller's own vectors, passed by reference, so the caller finds them empty afterwards.
  xs = CellVector<uint16_t>();
  ys = CellVector<uint16_t>();
  return ValuesOfRanks(std::move(d), options_.kind, xValues, yValues, context_, out);
}

// A channel pair whose channels each hold few distinct values (and neither
// NaN nor infinity) through their ranks; any other by the value build.
template <class T>
Status ColocRun::BuildRankedOrValues(const PlaneView& plane, ValueDistribution& out) {
  CellVector<uint16_t> xs, ys;
  std::vector<double> xValues, yValues;
  const auto* x = static_cast<const T*>(plane.xValues);
  const auto* y = static_cast<const T*>(plane.yValues);
  const size_t n = plane.size();
  if (RankChannel(x, n, context_, xs, xValues) && RankChannel(y, n, context_, ys, yValues)) {
    return BuildRanks(plane, xs, ys, xValues, yValues, out);
  }
  // Checked before falling back, so that a stopped run doesn't begin the value build. Ranks
  // already made for x are of no use to that build and are dropped.
  if (context_.stopped()) return Status::Stopped();
  xs = CellVector<uint16_t>();
  ys = CellVector<uint16_t>();
  return BuildValuesOf<T>(plane, context_, options_.names, out);
}

Status ColocRun::BuildValues(const PlaneView& plane, ValueDistribution& out) {
  const ChannelNames& names = options_.names;
  switch (options_.kind) {
    case SampleKind::kUInt8: return BuildValuesOf<uint8_t>(plane, context_, names, out);
    case SampleKind::kUInt16: return BuildValuesOf<uint16_t>(plane, context_, names, out);
    case SampleKind::kUInt32: return BuildRankedOrValues<uint32_t>(plane, out);
    case SampleKind::kInt8: return BuildShifted<int8_t>(plane, out);
    case SampleKind::kInt16: return BuildShifted<int16_t>(plane, out);
    case SampleKind::kInt32: return BuildRankedOrValues<int32_t>(plane, out);
    case SampleKind::kFloat32: return BuildRankedOrValues<float>(plane, out);
    case SampleKind::kFloat64: return BuildRankedOrValues<double>(plane, out);
  }
  // Reached only by a kind outside the enumerators above; the switch has no default, so a compiler
  // can warn when a new kind is missing.
  return Status::Internal("unknown sample kind.");
}

// Parts merge as binary digits carry: a part merges with the last one
// while that one holds as many parts, so that every position is merged
// about log2(parts) times.
Status ColocRun::AddValuePart(ValueDistribution part) {
  if (part.kind != options_.kind) return Status::Internal("distributions of different kinds.");
  valueParts_.emplace_back(std::move(part), 1);
  // The second member counts the parts inside. Adding 1 to counts 2, 1 gives 2, 1, 1, then 2, 2,
  // then 4; after 7 single parts the list is 4, 2, 1. After each call that succeeds the counts
  // fall strictly from front to back.
  while (valueParts_.size() >= 2 && valueParts_[valueParts_.size() - 2].second == valueParts_.back().second) {
    if (context_.stopped()) return Status::Stopped();
    auto& [a, count] = valueParts_[valueParts_.size() - 2];
    ValueDistribution merged;
    // Merged into a separate object because both inputs are still being read; a is replaced only
    // on success, so a failed merge doesn't overwrite it.
    if (Status s = MergeValueDistributions(a, valueParts_.back().first, merged); !s.ok()) return s;
    a = std::move(merged);
    count *= 2;
    valueParts_.pop_back();
  }
  return Status();
}

Status ColocRun::FlushValues() {
  if (batchValues_ == 0) return Status();
  PlaneView all;
  all.xValues = batchXValues_.data();
  all.yValues = batchYValues_.data();
  // In a labelled run every slice must have brought labels, or this array would be shorter than
  // the batch.
  if (options_.labelled) all.labels.i64 = batchLabels_.data();
  // The batch goes in as one long row. Its shape no longer matters, because Collect has already
  // given the test the real rows.
  all.width = batchValues_;
  all.height = 1;
  const StageTimer timer(context_, "build");
  ValueDistribution part;
  if (Status s = BuildValues(all, part); !s.ok()) return s;
  batchXValues_.clear();
  batchYValues_.clear();
  batchLabels_.clear();
  batchValues_ = 0;
  return AddValuePart(std::move(part));
}

void ColocRun::AddPart(JointDistribution part) {
  // The first two parts are held back: one part can then be handed over whole and two merged once,
  // without sum_. The third moves all of them into sum_, and later ones go straight there.
  if (parts_ == 0) {
    first_ = std::move(part);
  } else if (parts_ == 1) {
    second_ = std::move(part);
  } else {
    if (parts_ == 2) {
      sum_.Add(std::move(first_));
      sum_.Add(std::move(second_));
    }
    sum_.Add(std::move(part));
  }
  ++parts_;
}

Status ColocRun::AddPlane(const PlaneView& plane, const SamplesDone& samplesDone) {
  return Guarded([&]() -> Status {
    if (Status s = Collect(plane); !s.ok()) return s;
    const StageTimer timer(context_, "build");
    if (options_.values()) {
      ValueDistribution part;
      if (Status s = BuildValues(plane, part); !s.ok()) return s;
      // BuildValues has finished with the samples when it returns, so the caller is told before
      // the merges in AddValuePart.
      if (samplesDone) samplesDone();
      return AddValuePart(std::move(part));
    }
    JointDistribution part;
    if (Status s = Build(plane, samplesDone, part); !s.ok()) return s;
    AddPart(std::move(part));
    return Status();
  });
}

Status ColocRun::Flush() {
  // The 16-bit twin of FlushValues. FinishDistribution relies on it to bring in a last batch
  // smaller than kBatch.
  if (batchX_.empty()) return Status();
  PlaneView all;
  all.x = batchX_.data();
  all.y = batchY_.data();
  if (options_.labelled) all.labels.i64 = batchLabels_.data();
  all.width = batchX_.size();
  all.height = 1;
  const StageTimer timer(context_, "build");
  JointDistribution part;
  if (Status s = Build(all, nullptr, part); !s.ok()) return s;
  AddPart(std::move(part));
  batchX_.clear();
  batchY_.clear();
  batchLabels_.clear();
  return Status();
}

Status ColocRun::AddSlice(const PlaneView& slice) {
  return Guarded([&]() -> Status {
    // Has to see the slice before it is joined to the batch, where row widths and slice borders
    // are lost.
    if (Status s = Collect(slice); !s.ok()) return s;
    const size_t n = slice.size();
    if (options_.values()) {
      // Samples of any kind are batched as raw bytes, so n float32 samples add 4n bytes;
      // batchValues_ counts samples, not bytes.
      const size_t bytes = n * SampleBytes(options_.kind);
      const auto* xb = static_cast<const unsigned char*>(slice.xValues);
      const auto* yb = static_cast<const unsigned char*>(slice.yValues);
      batchXValues_.insert(batchXValues_.end(), xb, xb + bytes);
      batchYValues_.insert(batchYValues_.end(), yb, yb + bytes);
      batchValues_ += n;
      if (slice.labels.i64 != nullptr) {
        batchLabels_.insert(batchLabels_.end(), slice.labels.i64, slice.labels.i64 + n);
      } else if (slice.labels.u16 != nullptr) {
        batchLabels_.insert(batchLabels_.end(), slice.labels.u16, slice.labels.u16 + n);
      }
      // kBatch is 2^24 samples, so slices of 1024 x 1024 (2^20) are built on every 16th. A slice
      // is never split, so a batch may run over.
      return batchValues_ >= kBatch ? FlushValues() : Status();
    }
    batchX_.insert(batchX_.end(), slice.x, slice.x + n);
    batchY_.insert(batchY_.end(), slice.y, slice.y + n);
    if (slice.labels.i64 != nullptr) {
      batchLabels_.insert(batchLabels_.end(), slice.labels.i64, slice.labels.i64 + n);
    } else if (slice.labels.u16 != nullptr) {
      batchLabels_.insert(batchLabels_.end(), slice.labels.u16, slice.labels.u16 + n);
    }
    return batchX_.size() >= kBatch ? Flush() : Status();
  });
}

// A stream makes a joint distribution, so it belongs to a run where options_.values() is false;
// Finish would not look at it otherwise. AddStream and FinishStream use stream_ unchecked and need
// this call first.
Status ColocRun::StartStream(const uint16_t* x, size_t n) {
  return Guarded([&] {
    stream_ = std::make_unique<WholeDistributionBuilder>();
    return stream_->Start(x, n, context_.threads, context_.stop);
  });
}

void ColocRun::AddStream(const uint16_t* y, size_t start, size_t count) { stream_->Add(y, start, count); }

Status ColocRun::FinishStream() {
  return Guarded([&]() -> Status {
    const StageTimer timer(context_, "build");
    JointDistribution part;
    Status status = stream_->Finish(part);
    stream_.reset();
    if (!status.ok()) return status;
    AddPart(std::move(part));
    return Status();
  });
}

Status ColocRun::AddPartial(JointDistribution part) {
  return Guarded([&] { AddPart(std::move(part)); });
}

Status ColocRun::AddPartial(ValueDistribution part) {
  return Guarded([&] { return AddValuePart(std::move(part)); });
}

Status ColocRun::FinishDistribution(ValueDistribution& out) {
  return Guarded([&]() -> Status {
    if (Status s = FlushValues(); !s.ok()) return s;
    if (context_.stopped()) return Status::Stopped();
    const StageTimer timer(context_, "sum");
    if (valueParts_.empty()) {
      out = ValueDistribution();
      out.kind = options_.kind;
      return Status();
    }
    // Merges from the back, where the small ones are: counts 4, 2, 1 go to 4, 3 and then 7, so the
    // largest part is merged only once.
    while (valueParts_.size() > 1) {
      if (context_.stopped()) return Status::Stopped();
      ValueDistribution merged;
      Status s = MergeValueDistributions(valueParts_[valueParts_.size() - 2].first, valueParts_.back().first, merged);
      if (!s.ok()) return s;
      valueParts_.pop_back();
      valueParts_.back().first = std::move(merged);
    }
    out = std::move(valueParts_.back().first);
    valueParts_.clear();
    return Status();
  });
}

Status ColocRun::FinishDistribution(JointDistribution& out) {
  return Guarded([&]() -> Status {
    if (Status s = Flush(); !s.ok()) return s;
    if (context_.stopped()) return Status::Stopped();
    const StageTimer timer(context_, "sum");
    // The cases mirror AddPart: sum_ receives parts only from the third on, so with no parts it is
    // taken with nothing added.
    if (parts_ == 1) {
      out = std::move(first_);
    } else if (parts_ == 2) {
      out = MergeDistributions(first_, second_);
    } else {
      out = sum_.Take();
    }
    first_ = JointDistribution();
    second_ = JointDistribution();
    parts_ = 0;
    return Status();
  });
}

Status ColocRun::Finish(ColocResult& out) {
  if (options_.values()) {
    if (Status s = FinishDistribution(out.values); !s.ok()) return s;
  } else if (Status s = FinishDistribution(out.distribution); !s.ok()) {
    return s;
  }
  return Guarded([&]() -> Status {
    if (options_.values()) {
      const StageTimer timer(context_, "measures");
      if (Status s = MeasureValueRegions(out.values, options_.thresholds, context_, out.rows); !s.ok()) return s;
    } else {
      const StageTimer timer(context_, "measures");
      MeasureTimes times;
      Status s = MeasureRegions(out.distribution, options_.thresholds, context_.threads, out.rows,
                                context_.times != nullptr ? &times : nullptr, context_.stop);
      if (!s.ok()) return s;
      if (context_.times != nullptr) {
        // Each summed over the regions, which may be measured at once.
        context_.times->Add("measures' sums, over regions", times.sums);
        context_.times->Add("measures' ranks, Spearman, ICQ", times.ranks);
        context_.times->Add("measures' Kendall, over regions", times.kendall);
        context_.times->Add("measures' Costes, over regions", times.costes);
      }
    }
    if (!test_) return Status();
    const StageTimer timer(context_, "test");
    // The test runs after the measures because its regions are their rows. Labels go in row order,
    // and AddSetPictures pairs rows and rounds by index.
    std::vector<int64_t> labels;
    labels.reserve(out.rows.size());
    for (const RegionMeasures& row : out.rows) labels.push_back(row.label);
    return test_->Run(labels, options_.rounds, options_.seed, context_.threads, out.random, context_.stop);
  });
}

}  // namespace qs
