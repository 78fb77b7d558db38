// The TIFF image reader: the first image of a file with 1 to 16 bits per
// sample, one sample per pixel, in strips (uncompressed, PackBits or LZW),
// either byte order, fill order 1 or 2, with or without the horizontal
// predictor.  Samples come back as the stored unsigned 16-bit values.
//
// Every defect ends the program with "PATH : message" on standard error and
// exit status 1; strips that hold more data than their rows need give
// "PATH : message (warning)." and the image is still returned.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// Where decoded rows go.  The reader asks for room once the tags are read,
// decodes each row straight into Row(r) and then calls RowDone(r), so a
// caller can keep the whole image or consume it row by row.
class RowTarget {
 public:
  virtual ~RowTarget() = default;
  // Room for height rows of width samples; false means the memory cannot be
  // had ("no allocatable memory for cell.").
  virtual bool Allocate(int32_t width, int32_t height) = 0;
  // Room for the width samples of row r.  The reader also uses it to hold
  // the row's packed bytes before unpacking, so it must be 2 * width bytes.
  virtual uint16_t* Row(int32_t r) = 0;
  virtual void RowDone(int32_t r) { (void)r; }
};

// A whole image in one block, row r at Row(r): an image read whole, or a
// frame that images are read into again and again.
class ImageBlock final : public RowTarget {
 public:
  ImageBlock() = default;
  ~ImageBlock() override;
  ImageBlock(const ImageBlock&) = delete;
  ImageBlock& operator=(const ImageBlock&) = delete;

  bool Allocate(int32_t width, int32_t height) override;
  uint16_t* Row(int32_t r) override { return samples_ + static_cast<size_t>(r) * static_cast<size_t>(width_); }
  const uint16_t* Row(int32_t r) const { return samples_ + static_cast<size_t>(r) * static_cast<size_t>(width_); }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  uint64_t size() const { return static_cast<uint64_t>(width_) * static_cast<uint64_t>(height_); }

 private:
  uint16_t* samples_ = nullptr;
  int32_t width_ = 0;
  int32_t height_ = 0;
};

// Reads the first image of the TIFF file at path.  Each output may be null;
// the requested outputs decide which tags are read and tested:
//   width, height or rows  -> ImageWidth and ImageLength
//   bitsPerSample or rows  -> BitsPerSample
//   description            -> ImageDescription (null when absent or not ASCII;
//                             a malloc'd, zero-terminated text owned by the caller)
//   rows                   -> everything needed for decoding, then the pixels
// Returns only on success (the status of closing the file, 0).
int ReadImageFile(const char* path, int32_t* width, int32_t* height, int32_t* bitsPerSample,
                  RowTarget* rows, char** description);

// For reading two images at once, one per thread: the reader messages of the
// calling thread are held back until *earlierDone is true (set by the thread
// that reads the earlier image once that read has returned), so that they
// follow everything the earlier read says, as if the reads had run one after
// the other.  A fatal message waits for it; should the earlier read fail
// instead, that read ends the program first.  Called with null (once the
// earlier read is done), it writes what was held and holds nothing more.
void HoldReaderMessagesUntil(const std::atomic<bool>* earlierDone);
