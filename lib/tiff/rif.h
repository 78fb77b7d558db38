// The TIFF image reader: the first image of a file with 1 to 16 bits per
// sample, one sample per pixel, in strips (uncompressed, PackBits or LZW),
// either byte order, fill order 1 or 2, with or without the horizontal
// predictor.  Samples come back as the stored unsigned 16-bit values.
//
// A defect fails the read with the status "PATH : message"; strips that hold
// more data than their rows need give the warning "PATH : message (warning)."
// and the image is still returned.  The reader prints nothing itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "large_array.h"
#include "messages.h"
#include "status.h"

namespace qs {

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

namespace rif {
struct Storage;
}

// Reads TIFF files, one at a time.  All the state of a read lives in the
// reader, and each read starts afresh; the input window, the LZW table and
// the strip tables are kept from one read to the next, so reading many images
// of one shape touches no fresh memory.  Two readers share nothing, so two
// threads may each read with their own.
class TiffReader {
 public:
  TiffReader();
  ~TiffReader();
  TiffReader(const TiffReader&) = delete;
  TiffReader& operator=(const TiffReader&) = delete;

  // Reads the first image of the TIFF file at path.  Each output may be
  // null; the requested outputs decide which tags are read and tested:
  //   width, height or rows  -> ImageWidth and ImageLength
  //   bitsPerSample or rows  -> BitsPerSample
  //   description            -> ImageDescription, up to its first NUL (none when
  //                             absent or not ASCII)
  //   rows                   -> everything needed for decoding, then the pixels
  // Warnings go to `warnings` as they arise.  On failure the outputs may
  // have been written and the rows hold part of the image.
  Status ReadImageFile(const char* path, int32_t* width, int32_t* height, int32_t* bitsPerSample, RowTarget* rows,
                       std::optional<std::string>* description, WarningSink& warnings);

  // Up to this many threads decode the strips of one image (1, the
  // default, decodes on the calling thread).  Rows still reach the target in
  // order on the calling thread, and messages come out as with one thread.
  void SetThreads(unsigned threads) { threads_ = threads; }

 private:
  std::unique_ptr<rif::Storage> storage_;
  LargeArray<uint32_t> offsets_;  // strip offsets
  LargeArray<uint32_t> counts_;   // strip byte counts
  unsigned threads_ = 1;
};

// One read with a reader of its own.
Status ReadImageFile(const char* path, int32_t* width, int32_t* height, int32_t* bitsPerSample, RowTarget* rows,
                     std::optional<std::string>* description, WarningSink& warnings);

}  // namespace qs
