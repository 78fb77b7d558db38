// What a TIFF file holds as a whole, for readers of every page: the image
// series that its first page begins (its axes and their sizes, the kind of
// its samples, its channel names), and the targets that one plane or one
// page of it is decoded into.
//
// The series is fixed by the file's metadata: OME-XML in the first page's
// ImageDescription, an ImageJ description, a JSON shape as tifffile writes
// it, and otherwise the full-resolution pages of the first page's shape, one
// after the other (a plain multi-page file: the Z planes of one channel).
// Reduced-resolution pages and SubIFDs are never part of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "large_block.h"
#include "sample_kinds.h"

namespace qs {

// The two sets of files the reader reads.  kFirstImage: the first image of
// a file, one sample per pixel of 1 to 16 bits, strips, none/PackBits/LZW,
// with the messages of the histogram programs.  kEveryPage: classic TIFF and
// BigTIFF, strips and tiles, Deflate and Zstd besides, integer and float
// samples, several samples per pixel, every page.
enum class TiffProfile { kFirstImage, kEveryPage };

// How a sample is delivered (a SampleKind, sample_kinds.h: its name and
// size): unsigned samples of 1 to 8 bits as uint8, of 9 to 16 bits as
// uint16; the others as stored.

namespace tiff {

// A table of values in the file (strip or tile offsets or byte counts):
// its field type, count and where its values are (or the inline value
// field, as its file offset).
struct ValueTable {
  uint32_t type = 0;
  uint64_t count = 0;
  uint64_t at = 0;  // file offset of the first value
};

// What decoding one page needs, from its tags.
struct PageLayout {
  uint64_t ifd = 0;  // the page's directory offset
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bits = 0;     // bits per sample
  uint32_t samples = 1;  // samples per pixel
  SampleKind kind = SampleKind::kUInt8;
  uint32_t compression = 1;
  uint32_t predictor = 1;
  bool planar = false;    // PlanarConfiguration 2: one sample plane after the other
  bool reversed = false;  // FillOrder 2
  bool tiled = false;
  uint32_t unitWidth = 0;   // tile width, or the image width for strips
  uint32_t unitHeight = 0;  // tile length, or rows per strip
  ValueTable offsets;
  ValueTable counts;
};

}  // namespace tiff

// The first image series of a file.
struct TiffSeries {
  // The axes as tifffile names them, outermost first: T, Z, C, Q (a
  // dimension of a JSON shape), I (a plain sequence of pages), S (samples of
  // a pixel), Y, X; and the size of each.  Dimensions of size 1 other than Y
  // and X are left out, as tifffile leaves them out.
  std::string axes;
  std::vector<uint64_t> shape;
  SampleKind kind = SampleKind::kUInt8;
  uint32_t bits = 0;  // bits per sample as stored
  uint32_t width = 0;
  uint32_t height = 0;
  // Channels (each sample of a pixel a channel of its own), Z planes and
  // time points; every (c, z, t) is one plane of width x height samples.
  uint32_t channels = 1;
  uint32_t slices = 1;
  uint32_t frames = 1;
  uint32_t samples = 1;  // samples per pixel of each page
  bool bigEndian = false;
  // One name per channel where the metadata names them all, else none.
  std::vector<std::string> channelNames;
  // The full-resolution pages of the file.
  uint64_t filePages = 0;
  // The series' pages in the order of the array (tifffile's order), and for
  // each page channel, Z plane and time point, which of them holds it.
  std::vector<tiff::PageLayout> pages;
  std::vector<uint32_t> pageOf;  // index ((t * slices + z) * pageChannels + c)
  uint32_t pageChannels = 1;     // channels / samples

  // Samples of one page: width x height x samples.
  uint64_t PageValues() const { return uint64_t{width} * height * samples; }
};

// Where the values of a plane (or a page) go: rows of `values` samples of
// one kind.  Row(r) must have room for values * SampleBytes(kind) bytes.
class PlaneTarget {
 public:
  virtual ~PlaneTarget() = default;
  // Room for `rows` rows; false when the memory cannot be had.
  virtual bool Allocate(uint32_t values, uint32_t rows, SampleKind kind) = 0;
  virtual void* Row(uint32_t r) = 0;
  virtual void RowDone(uint32_t r) { (void)r; }
  // True when every row stays where Row gave it from Allocate on, Row may
  // be called from any thread and the rows written in any order; RowDone
  // then follows for every row in order once all are written.
  virtual bool Whole() const { return false; }
};

// A plane or page kept whole in one block, rows one after the other.  The
// block is had from the kernel, so its pages are first touched by the
// threads that decode into them.
class PlaneBlock final : public PlaneTarget {
 public:
  bool Allocate(uint32_t values, uint32_t rows, SampleKind kind) override;
  void* Row(uint32_t r) override { return bytes_.get() + r * rowBytes_; }
  bool Whole() const override { return true; }
  const uint8_t* data() const { return bytes_.get(); }
  size_t size() const { return size_; }
  SampleKind kind() const { return kind_; }

 private:
  LargeBlock<uint8_t> bytes_;
  size_t size_ = 0;
  size_t rowBytes_ = 0;
  SampleKind kind_ = SampleKind::kUInt8;
};

}  // namespace qs
