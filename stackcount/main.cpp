// stackcount: the joint histogram of two series of slice images.
//
//   stackcount xDir xBase xStep xPels yDir yBase yStep yPels
//
// Every image of a directory is a slice of its series; the slices of each
// series are taken in byte order of their names and slice n of X is paired
// with slice n of Y.  Each slice is read into a frame of the series' largest
// size, zeros around it, and all pairs are counted into one histogram.
//
// Several threads read the next slice pairs while this one counts, with
// messages as a run in turn would give them (see slice_pairs.h).
#include <cstdint>
#include <string>
#include <vector>

#include "axis_arguments.h"
#include "joint_histogram.h"
#include "machine_threads.h"
#include "messages.h"
#include "progress.h"
#include "slice_list.h"
#include "slice_pairs.h"

using namespace qs;

namespace {

struct Series {
  std::vector<std::string> slices;
  int32_t width = 0;
  int32_t height = 0;
  int32_t count = 0;
};

Status ListSeries(const char* directory, Series& s, WarningSink& warnings) {
  return CheckSliceImages(directory, "-", &s.slices, &s.width, &s.height, &s.count, nullptr, warnings);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 9) ExitWithFailure(Status::Failure("usage : stackcount xDir xBase xStep xPels yDir yBase yStep yPels"));
  StderrWarnings warnings;
  Series x, y;
  ExitIfFailed(ListSeries(argv[1], x, warnings));
  ExitIfFailed(ListSeries(argv[5], y, warnings));
  if (x.width != y.width || x.height != y.height || x.count != y.count) {
    ExitWithFailure(Status::Failure("image size not match."));
  }
  const AxisArguments axes = ParseAxisArguments(argv);
  ExitIfFailed(CheckAxes(axes));

  JointHistogram histogram;
  if (!histogram.Allocate(axes.x, axes.y)) ExitWithFailure(Status::OutOfMemory());
  SliceProgress progress(x.count);
  ExitIfFailed(CountSlicePairs(x.slices, y.slices, x.width, x.height, MachineThreads(), histogram, warnings,
                               [&progress](int32_t n) { progress.Show(n); }));
  SliceProgress::Erase();
  ExitIfFailed(histogram.Write());
  return 0;
}
