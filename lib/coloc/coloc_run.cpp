#include "coloc_run.h"

#include <utility>

namespace qs {

namespace {

// A series' slices are built this many positions at a time or more.
constexpr size_t kBatch = size_t{1} << 24;

}  // namespace

ColocRun::ColocRun(const ColocOptions& options, const RunContext& context) : options_(options), context_(context) {
  if (options_.rounds > 0) test_.emplace(options_.block, options_.wide, options_.labelled);
}

ColocRun::~ColocRun() = default;

Status ColocRun::Reserve(uint64_t positions) {
  if (!test_) return Status();
  return Guarded([&] { return test_->Reserve(positions); });
}

// The rows of every slice of the plane, and their labels, into the test's
// blocks.
Status ColocRun::Collect(const PlaneView& plane) {
  if (!test_) return Status();
  const uint64_t width = plane.width;
  std::vector<int64_t> row;
  if (plane.labels.u16 != nullptr) row.resize(width);
  for (uint64_t z = 0; z < plane.depth; ++z) {
    test_->StartSlice(width);
    for (uint64_t r = 0; r < plane.height; ++r) {
      if (context_.stopped()) return Status::Stopped();
      const uint64_t at = (z * plane.height + r) * width;
      const int64_t* l = nullptr;
      if (plane.labels.i64 != nullptr) {
        l = plane.labels.i64 + at;
      } else if (plane.labels.u16 != nullptr) {
        for (uint64_t i = 0; i < width; ++i) row[i] = plane.labels.u16[at + i];
        l = row.data();
      }
      if (Status s = test_->AddRow(plane.x + at, plane.y + at, l); !s.ok()) return s;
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

void ColocRun::AddPart(JointDistribution part) {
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
    JointDistribution part;
    if (Status s = Build(plane, samplesDone, part); !s.ok()) return s;
    AddPart(std::move(part));
    return Status();
  });
}

Status ColocRun::Flush() {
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
    if (Status s = Collect(slice); !s.ok()) return s;
    const size_t n = slice.size();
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

Status ColocRun::FinishDistribution(JointDistribution& out) {
  return Guarded([&]() -> Status {
    if (Status s = Flush(); !s.ok()) return s;
    if (context_.stopped()) return Status::Stopped();
    const StageTimer timer(context_, "sum");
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
  if (Status s = FinishDistribution(out.distribution); !s.ok()) return s;
  return Guarded([&]() -> Status {
    {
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
    std::vector<int64_t> labels;
    labels.reserve(out.rows.size());
    for (const RegionMeasures& row : out.rows) labels.push_back(row.label);
    return test_->Run(labels, options_.rounds, options_.seed, context_.threads, out.random, context_.stop);
  });
}

}  // namespace qs
