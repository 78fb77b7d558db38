// The TIFF image reader: the first image of a file with 1 to 16 bits per
// sample, one sample per pixel, in strips (uncompressed, PackBits or LZW),
// either byte order, fill order 1 or 2, with or without the horizontal
// predictor.  Samples come back as the stored unsigned 16-bit values.
//
// A defect fails the read with the status "PATH : message"; strips that hold
// more data than their rows need give the warning "PATH : message (warning)."
// and the image is still returned.  The reader prints nothing itself.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "large_array.h"
#include "large_block.h"
#include "messages.h"
#include "status.h"
#include "tiff_series.h"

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
  // True when every row stays where Row gave it from Allocate on, Row may
  // be called from any thread and the rows written in any order (RowDone
  // then follows for every row in order once all are written).
  virtual bool Whole() const { return false; }
};

// A whole image in one block, row r at Row(r): an image read whole, or a
// frame that images are read into again and again.
class ImageBlock final : public RowTarget {
 public:
  ImageBlock() = default;
  ImageBlock(const ImageBlock&) = delete;
  ImageBlock& operator=(const ImageBlock&) = delete;

  bool Allocate(int32_t width, int32_t height) override;
  uint16_t* Row(int32_t r) override { return samples_.get() + static_cast<size_t>(r) * static_cast<size_t>(width_); }
  const uint16_t* Row(int32_t r) const { return samples_.get() + static_cast<size_t>(r) * static_cast<size_t>(width_); }
  bool Whole() const override { return true; }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  uint64_t size() const { return static_cast<uint64_t>(width_) * static_cast<uint64_t>(height_); }

 private:
  LargeBlock<uint16_t> samples_;
  int32_t width_ = 0;
  int32_t height_ = 0;
};

namespace tiff {
struct Storage;
struct ReadState;
}  // namespace tiff

// What the first image file directory says, as far as a read asked.
struct TiffInfo {
  int32_t width = 0;          // ImageWidth
  int32_t height = 0;         // ImageLength
  int32_t bitsPerSample = 0;  // BitsPerSample
  // ImageDescription up to its first NUL; none when absent or not ASCII.
  std::optional<std::string> description;
  // The strip layout, known once an image has been decoded.
  uint32_t compression = 0;  // 1 none, 5 LZW, 32773 PackBits
  bool predictor = false;    // horizontal differencing
  bool bigEndian = false;
  int32_t rowsPerStrip = 0;
  uint32_t strips = 0;
};

// The fields ReadInfo reads and tests, always in this order.  Nothing
// else of the file is looked at, so a file that cannot be decoded may still
// give its size.
struct TiffFields {
  bool size = true;          // ImageWidth and ImageLength
  bool depth = true;         // BitsPerSample
  bool description = false;  // ImageDescription
};

// Reads TIFF files, one at a time, in one of two profiles (tiff_series.h).
// kFirstImage, the default, reads the first image as the histogram programs
// read it.  kEveryPage reads every page of the wider set of files: the
// series API below, and ReadImage of the first plane where its samples are
// unsigned of 1 to 16 bits (other samples fail with "PATH : int16 samples
// not supported." and the like); a directory there fails with "PATH : is a
// directory.".  A pipe or FIFO is read once, by ReadSeries; its bytes are
// kept for the plane and page reads of that path that follow, until the
// next ReadSeries.  All the state of a read lives in the
// reader, and each read starts afresh; the input window, the LZW table and
// the strip tables are kept from one read to the next, so reading many images
// of one shape touches no fresh memory.  Two readers share nothing, so two
// threads may each read with their own.
//
// A read fails with the status "PATH : message"; warnings go to `warnings`
// as they arise.
class TiffReader {
 public:
  TiffReader();
  ~TiffReader();
  TiffReader(const TiffReader&) = delete;
  TiffReader& operator=(const TiffReader&) = delete;

  // The header and the fields asked for of the first image file directory.
  Status ReadInfo(const char* path, const TiffFields& fields, TiffInfo& info, WarningSink& warnings);

  // The first image, decoded into rows: size and depth, then every tag that
  // decoding needs, room for the rows (rows.Allocate), the strip tables and
  // the strips; info, when given, gets the size, depth and strip layout.  On
  // failure the rows hold the part of the image before it.
  Status ReadImage(const char* path, RowTarget& rows, WarningSink& warnings, TiffInfo* info = nullptr);
  // The same from a file already open (read with pread, left open), its
  // messages naming it path.
  Status ReadImage(int fd, const char* path, RowTarget& rows, WarningSink& warnings, TiffInfo* info = nullptr);

  // The first image series of the file: its axes, sample kind, channels and
  // pages (every page's tags are read and tested, no pixel is decoded).
  // Always by the kEveryPage rules.
  Status ReadSeries(const char* path, TiffSeries& series, WarningSink& warnings);
  // The same from a file already open (read with pread, left open), its
  // messages naming it path.
  Status ReadSeries(int fd, const char* path, TiffSeries& series, WarningSink& warnings);

  // Channel c of Z plane z at time point t of a series ReadSeries gave for
  // this path: rows of series.width values of series.kind, height rows.
  Status ReadPlane(const char* path, const TiffSeries& series, uint32_t c, uint32_t z, uint32_t t, PlaneTarget& target,
                   WarningSink& warnings);
  Status ReadPlane(int fd, const char* path, const TiffSeries& series, uint32_t c, uint32_t z, uint32_t t,
                   PlaneTarget& target, WarningSink& warnings);

  // Page `index` of the series (in the order of series.pages) with all its
  // samples, as tifffile lays a page out: height rows of width * samples
  // values, or for a planar page samples * height rows of width values.
  Status ReadSeriesPage(const char* path, const TiffSeries& series, uint64_t index, PlaneTarget& target,
                        WarningSink& warnings);

  void SetProfile(TiffProfile profile) { profile_ = profile; }
  TiffProfile profile() const { return profile_; }

  // A flag that, once raised, stops a series read between strips or tiles
  // with the status "stopped." (null, the default: never).
  void SetStop(const std::atomic<bool>* stop) { stop_ = stop; }

  // Up to this many threads decode the strips of one image (1, the
  // default, decodes on the calling thread).  Rows still reach the target in
  // order on the calling thread, and messages come out as with one thread.
  void SetThreads(unsigned threads) { threads_ = threads; }

  // Large regular files are mapped rather than read, so that their bytes
  // come from the page cache without a copy (off by default).  The outcome
  // is the same, but a file cut short by another program during the read
  // then ends the process with SIGBUS: only for a program that may stop so.
  void SetMapping(bool map) { map_ = map; }

 private:
  Status Read(const char* path, const TiffFields& fields, RowTarget* rows, TiffInfo& info, WarningSink& warnings,
              int fd = -1);
  // Opens the file for a read by the kEveryPage rules; false with s failed.
  // `fresh` (a series read) drops the bytes of a pipe read before.
  // A given fd (0 or more) is read and left open, else path is opened.
  bool OpenEveryPage(tiff::ReadState& s, const char* path, uint64_t& fileSize, bool fresh, int fd);
  Status Finish(tiff::ReadState& s, bool stopped);
  Status ReadFirstPlane(const char* path, RowTarget& rows, WarningSink& warnings, TiffInfo* info);

  std::unique_ptr<tiff::Storage> storage_;
  LargeArray<uint32_t> offsets_;  // strip offsets
  LargeArray<uint32_t> counts_;   // strip byte counts
  unsigned threads_ = 1;
  bool map_ = false;
  TiffProfile profile_ = TiffProfile::kFirstImage;
  // The bytes of the pipe the last series was read from, and its path.
  bool holding_ = false;
  bool givenFd_ = false;  // the read's file is the caller's
  std::vector<uint8_t> held_;
  std::string heldPath_;
  const std::atomic<bool>* stop_ = nullptr;
};

}  // namespace qs
