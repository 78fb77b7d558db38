// jointcount: the joint histogram of two equally sized TIFF images.
//
//   jointcount xTIFF xBase xStep xPels yTIFF yBase yStep yPels
//
// Image X is held whole; image Y is counted row by row as it is decoded,
// whenever the checks that follow its reading are already known to pass.
// Otherwise Y is decoded to its end and the checks speak in their order.
#include <cstdint>
#include <vector>

#include "error.h"
#include "joint_histogram.h"
#include "large_block.h"
#include "lenient_number.h"
#include "rif.h"

namespace {

struct Arguments {
  Axis x;
  Axis y;
};

Arguments ParseAxes(char** argv) {
  Arguments a{};
  a.x.base = LenientDouble(argv[2]);
  a.y.base = LenientDouble(argv[6]);
  a.x.step = LenientDouble(argv[3]);
  a.y.step = LenientDouble(argv[7]);
  a.x.pels = LenientInt(argv[4]);
  a.y.pels = LenientInt(argv[8]);
  return a;
}

// A step that is not at least 1 (not a number included) is refused.
bool GoodStep(double step) { return step >= 1; }

// The checks after both images are read, in their order, when image Y could
// not be counted as it was read; the last is the allocation of the counters,
// which has already failed once.
[[noreturn]] void CheckSizesAndAxes(const ImageBlock& x, int32_t yWidth, int32_t yHeight, const Arguments& a) {
  if (x.width() != yWidth || x.height() != yHeight) Error("image size not match.");
  if (!GoodStep(a.x.step)) Error("bad pixel value step.");
  if (!GoodStep(a.y.step)) Error("bad pixel value step.");
  if (a.x.pels <= 0) Error("bad number of pixels.");
  if (a.y.pels <= 0) Error("bad number of pixels.");
  Error("memory allocation error.");
}

bool ChecksWillPass(const ImageBlock& x, int32_t yWidth, int32_t yHeight, const Arguments& a) {
  return x.width() == yWidth && x.height() == yHeight && GoodStep(a.x.step) && GoodStep(a.y.step) &&
         a.x.pels > 0 && a.y.pels > 0;
}

// Receives image Y one row at a time and counts it against image X.
class CountingTarget final : public RowTarget {
 public:
  CountingTarget(const ImageBlock& x, const Arguments& a, JointHistogram& h) : x_(x), args_(a), histogram_(h) {}
  ~CountingTarget() override { ReleaseLarge(row_, static_cast<uint64_t>(width_), sizeof(uint16_t)); }

  bool Allocate(int32_t width, int32_t height) override {
    width_ = width;
    row_ = static_cast<uint16_t*>(AllocateLarge(static_cast<uint64_t>(width), sizeof(uint16_t)));
    if (row_ == nullptr) return false;
    counting_ = ChecksWillPass(x_, width, height, args_) && histogram_.Allocate(args_.x, args_.y);
    return true;
  }
  uint16_t* Row(int32_t) override { return row_; }
  void RowDone(int32_t r) override {
    if (counting_) histogram_.CountRow(x_.Row(r), row_, static_cast<size_t>(width_));
  }
  bool counting() const { return counting_; }

 private:
  const ImageBlock& x_;
  const Arguments& args_;
  JointHistogram& histogram_;
  uint16_t* row_ = nullptr;
  int32_t width_ = 0;
  bool counting_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 9) Error("usage : jointcount xTIFF xBase xStep xPels yTIFF yBase yStep yPels");
  const Arguments args = ParseAxes(argv);

  ImageBlock x;
  int32_t xWidth = 0, xHeight = 0;
  ReadImageFile(argv[1], &xWidth, &xHeight, nullptr, &x, nullptr);

  JointHistogram histogram;
  CountingTarget y(x, args, histogram);
  int32_t yWidth = 0, yHeight = 0;
  ReadImageFile(argv[5], &yWidth, &yHeight, nullptr, &y, nullptr);
  // Not counted while read: a check fails, or the counters could not be had.
  if (!y.counting()) CheckSizesAndAxes(x, yWidth, yHeight, args);
  histogram.Write();
  return 0;
}
