// The slice reader: the reader decodes each row straight into the frame.
#include "slice_reader.h"

#include <algorithm>
#include <string>

#include "large_block.h"

namespace qs {

namespace {

// Hands the reader the frame's rows.  A frame row has room for the packed
// bytes of any row that fits it, since a row of w samples never takes more
// than 2 * w bytes.  An image that does not fit is still read to its end,
// into one scratch row, so that a defect further on in the file is the
// message that counts.
class FrameTarget final : public RowTarget {
 public:
  explicit FrameTarget(ImageBlock& frame) : frame_(frame) {}
  FrameTarget(const FrameTarget&) = delete;
  FrameTarget& operator=(const FrameTarget&) = delete;

  bool Allocate(int32_t width, int32_t height) override {
    width_ = width;
    height_ = height;
    fits_ = width <= frame_.width() && height <= frame_.height();
    if (fits_) return true;
    scratch_ = LargeBlock<uint16_t>(static_cast<uint64_t>(width));
    return static_cast<bool>(scratch_);
  }
  uint16_t* Row(int32_t r) override { return fits_ ? frame_.Row(r) : scratch_.get(); }
  void RowDone(int32_t r) override {
    if (fits_) std::fill(frame_.Row(r) + width_, frame_.Row(r) + frame_.width(), uint16_t{0});
  }

  bool fits() const { return fits_; }
  int32_t height() const { return height_; }

 private:
  ImageBlock& frame_;
  LargeBlock<uint16_t> scratch_;
  int32_t width_ = 0;
  int32_t height_ = 0;
  bool fits_ = true;
};

}  // namespace

Status ReadSliceImage(TiffReader& reader, const char* path, ImageBlock& frame, WarningSink& warnings) {
  FrameTarget target(frame);
  Status read = reader.ReadImage(path, target, warnings);
  if (!read.ok()) return read;
  if (!target.fits()) return Status::Failure(std::string(path) + " : bad image size.");
  for (int32_t r = target.height(); r < frame.height(); ++r) {
    std::fill(frame.Row(r), frame.Row(r) + frame.width(), uint16_t{0});
  }
  return Status();
}

}  // namespace qs
