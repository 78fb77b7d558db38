// One colocalisation run: the distribution of every plane given, the
// measures of each region and, when asked, Costes' block permutation test.
//
// A run is given its planes in one of four ways, which may be mixed:
//   AddPlane    one image pair (or a stack of equally sized slices in one
//               block), its distribution built at once;
//   AddSlice    the next slice pair of a series: slices are gathered into
//               batches of about 16 million positions, each batch's
//               distribution built at once and the batches summed;
//   streamed    X whole, Y in runs of positions as they are read, for the
//               one region of an unlabelled pair without a test (Y is then
//               never held whole);
//   AddPartial  a distribution built elsewhere (another process's part).
// With a test, the blocks are cut per plane or slice, as each is added.
// Finish then measures the regions and runs the test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "coloc_measures.h"
#include "joint_distribution.h"
#include "parallel_tasks.h"
#include "randomize.h"
#include "status.h"

namespace qs {

// The largest number of rounds of the test.
inline constexpr uint64_t kLargestRounds = 4294967295u;

struct ColocOptions {
  std::optional<Thresholds> thresholds;  // none: Costes' automatic thresholds
  uint64_t rounds = 0;                   // rounds of the test; 0: no test
  uint64_t block = 3;                    // the test's block side, at least 1
  uint64_t seed = 0;                     // the test's seed
  bool labelled = false;                 // planes come with labels
  bool wide = true;                      // samples up to 65535, else up to 255
};

// The labels of a plane's positions, of one of the kinds the builders take;
// none for an unlabelled run.
struct LabelView {
  const uint16_t* u16 = nullptr;
  const int64_t* i64 = nullptr;

  bool given() const { return u16 != nullptr || i64 != nullptr; }
};

// depth slices of height rows of width positions, in row-major order.
struct PlaneView {
  const uint16_t* x = nullptr;
  const uint16_t* y = nullptr;
  LabelView labels;
  uint64_t width = 0;
  uint64_t height = 0;
  uint64_t depth = 1;

  uint64_t size() const { return width * height * depth; }
};

struct ColocResult {
  JointDistribution distribution;
  std::vector<RegionMeasures> rows;
  std::vector<PermutationResult> random;  // one per row with a test, else none
};

// "image size not match.", the failure of planes of different sizes.
inline Status SizeMismatch() { return Status::Failure("image size not match."); }

class ColocRun {
 public:
  // The context's threads build, measure and test; its stop flag ends any
  // call with "stopped."; its times get "build", "sum", "measures", "test"
  // and the measures' own stages (each summed over the regions).
  ColocRun(const ColocOptions& options, const RunContext& context);
  ~ColocRun();
  ColocRun(const ColocRun&) = delete;
  ColocRun& operator=(const ColocRun&) = delete;

  const ColocOptions& options() const { return options_; }
  // True when the planes may be streamed: one region of every position and
  // no test.
  bool streams() const { return !options_.labelled && options_.rounds == 0; }

  // Room for the test's blocks of this many positions in all (a hint).
  Status Reserve(uint64_t positions);

  // One plane (or stack), built at once; samplesDone, when given, is called
  // as soon as its samples and labels are no longer read.
  Status AddPlane(const PlaneView& plane, const SamplesDone& samplesDone = nullptr);
  // The next slice of a series; the slice may go as soon as this returns.
  Status AddSlice(const PlaneView& slice);
  // X whole (n positions, kept until FinishStream), then every position's
  // Y once through AddStream, in runs in any order.
  Status StartStream(const uint16_t* x, size_t n);
  void AddStream(const uint16_t* y, size_t start, size_t count);
  Status FinishStream();
  // A distribution built elsewhere.
  Status AddPartial(JointDistribution part);

  // The sum of every distribution added, without measures; the run is
  // empty afterwards.
  Status FinishDistribution(JointDistribution& out);
  // The distribution, the measures of each region and the test's results.
  Status Finish(ColocResult& out);

 private:
  Status Collect(const PlaneView& plane);
  Status Flush();
  void AddPart(JointDistribution part);
  Status Build(const PlaneView& plane, const SamplesDone& samplesDone, JointDistribution& out);

  ColocOptions options_;
  RunContext context_;
  std::optional<BlockPermutationTest> test_;
  // The parts so far: the first two alone, so that a run of one part takes
  // it as it is and one of two merges them once; then their sum.
  JointDistribution first_, second_;
  size_t parts_ = 0;
  DistributionSum sum_;
  // The series batch.
  std::vector<uint16_t> batchX_, batchY_;
  std::vector<int64_t> batchLabels_;
  std::unique_ptr<WholeDistributionBuilder> stream_;
};

}  // namespace qs
