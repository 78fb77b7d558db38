// jointcount: the joint histogram of two equally sized TIFF images.
//
//   jointcount xTIFF xBase xStep xPels yTIFF yBase yStep yPels
//
// Image X is held whole; image Y is counted row by row as it is decoded
// (on worker threads), whenever the checks that follow its reading are
// already known to pass.  Otherwise Y is decoded to its end and the checks
// speak in their order.
#include <cstdint>
#include <memory>

#include "axis_arguments.h"
#include "error.h"
#include "joint_histogram.h"
#include "large_block.h"
#include "rif.h"
#include "streaming_count.h"

namespace {

// The checks after both images are read, in their order, when image Y could
// not be counted as it was read; the last is the allocation of the counters,
// which has already failed once.
[[noreturn]] void CheckSizesAndAxes(const ImageBlock& x, int32_t yWidth, int32_t yHeight, const AxisArguments& a) {
  if (x.width() != yWidth || x.height() != yHeight) Error("image size not match.");
  CheckAxes(a);
  Error("memory allocation error.");
}

bool ChecksWillPass(const ImageBlock& x, int32_t yWidth, int32_t yHeight, const AxisArguments& a) {
  return x.width() == yWidth && x.height() == yHeight && AxesAreGood(a);
}

// Receives image Y one row at a time and has it counted against image X,
// on worker threads while the next rows are decoded.
class CountingTarget final : public RowTarget {
 public:
  CountingTarget(const ImageBlock& x, const AxisArguments& a, JointHistogram& h) : x_(x), args_(a), histogram_(h) {}
  ~CountingTarget() override { ReleaseLarge(row_, static_cast<uint64_t>(width_), sizeof(uint16_t)); }

  bool Allocate(int32_t width, int32_t height) override {
    width_ = width;
    if (ChecksWillPass(x_, width, height, args_) && histogram_.Allocate(args_.x, args_.y)) {
      count_ = std::make_unique<StreamingCount>(histogram_, args_.x, args_.y, x_.Row(0), width);
      if (count_->ok()) return true;
      count_.reset();
    }
    row_ = static_cast<uint16_t*>(AllocateLarge(static_cast<uint64_t>(width), sizeof(uint16_t)));
    return row_ != nullptr;
  }
  uint16_t* Row(int32_t r) override { return count_ ? count_->RowBuffer(r) : row_; }
  void RowDone(int32_t r) override {
    if (count_) {
      count_->RowReady(r);
    } else if (histogram_.allocated()) {
      histogram_.CountRow(x_.Row(r), row_, static_cast<size_t>(width_));
    }
  }
  // True when every row was counted.
  bool Finish() {
    if (count_) count_->Finish();
    return histogram_.allocated();
  }

 private:
  const ImageBlock& x_;
  const AxisArguments& args_;
  JointHistogram& histogram_;
  std::unique_ptr<StreamingCount> count_;
  uint16_t* row_ = nullptr;
  int32_t width_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 9) Error("usage : jointcount xTIFF xBase xStep xPels yTIFF yBase yStep yPels");
  const AxisArguments args = ParseAxisArguments(argv);

  ImageBlock x;
  int32_t xWidth = 0, xHeight = 0;
  ReadImageFile(argv[1], &xWidth, &xHeight, nullptr, &x, nullptr);

  JointHistogram histogram;
  CountingTarget y(x, args, histogram);
  int32_t yWidth = 0, yHeight = 0;
  ReadImageFile(argv[5], &yWidth, &yHeight, nullptr, &y, nullptr);
  // Not counted while read: a check fails, or the counters could not be had.
  if (!y.Finish()) CheckSizesAndAxes(x, yWidth, yHeight, args);
  histogram.Write();
  return 0;
}
