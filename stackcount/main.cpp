// stackcount: the joint histogram of two series of slice images.
//
//   stackcount xDir xBase xStep xPels yDir yBase yStep yPels
//
// Every image of a directory is a slice of its series; the slices of each
// series are taken in byte order of their names and slice n of X is paired
// with slice n of Y.  Each slice is read into a frame of the series' largest
// size, zeros around it, and all pairs are counted into one histogram.
#include <cstdint>
#include <string>
#include <vector>

#include "axis_arguments.h"
#include "csi.h"
#include "error.h"
#include "joint_histogram.h"
#include "progress.h"
#include "rsi.h"

namespace {

struct Series {
  std::vector<std::string> slices;
  int32_t width = 0;
  int32_t height = 0;
  int32_t count = 0;
};

Series ListSeries(const char* directory) {
  Series s;
  s.slices = CheckSliceImages(directory, "-", &s.width, &s.height, &s.count, nullptr);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 9) Error("usage : stackcount xDir xBase xStep xPels yDir yBase yStep yPels");
  const Series x = ListSeries(argv[1]);
  const Series y = ListSeries(argv[5]);
  if (x.width != y.width || x.height != y.height || x.count != y.count) Error("image size not match.");
  const AxisArguments axes = ParseAxisArguments(argv);
  CheckAxes(axes);

  SliceFrame xFrame, yFrame;
  JointHistogram histogram;
  if (!xFrame.Allocate(x.width, x.height) || !yFrame.Allocate(y.width, y.height) ||
      !histogram.Allocate(axes.x, axes.y)) {
    Error("memory allocation error.");
  }

  SliceProgress progress(x.count);
  for (int32_t n = 0; n < x.count; ++n) {
    progress.Show(n);
    ReadSliceImage(x.slices[n].c_str(), xFrame);
    ReadSliceImage(y.slices[n].c_str(), yFrame);
    // Both frames are one block of the same shape, so the pair is one run.
    histogram.CountRow(xFrame.Row(0), yFrame.Row(0), xFrame.size());
  }
  SliceProgress::Erase();
  histogram.Write();
  return 0;
}
