// Internal to the TIFF reader: every page of a file (classic TIFF and
// BigTIFF), the series the metadata makes of them, and the decoding of one
// page's strips or tiles into a plane target.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tiff_input.h"
#include "tiff_series.h"

namespace qs {

namespace tiff {

// A page as its directory gives it: its layout, whether it is a
// reduced-resolution image, and the first defect of its tags (empty when
// none), kept so that a page outside the series does not fail the read.
struct PageEntry {
  PageLayout layout;
  bool reduced = false;
  std::string problem;
};

// The header and every directory of the chain, in order.  The first page's
// ImageDescription (up to its first NUL) goes to `description`.  Fails on a
// bad header, a directory past the end of the file, a loop in the chain or
// directories that together claim more bytes than the file has.
void ReadDirectories(ReadState& s, uint64_t fileSize, std::vector<PageEntry>& pages,
                     std::optional<std::string>& description);

// The first series of the pages, as its metadata describes it; fails when
// the metadata contradicts the pages or a page of the series cannot be
// decoded.
void MakeSeries(ReadState& s, uint64_t fileSize, const std::vector<PageEntry>& pages,
                const std::optional<std::string>& description, TiffSeries& series);

// The most bytes a strip or tile of `count` stored bytes can decode to.
inline uint64_t MostDecoded(uint32_t compression, uint64_t count) {
  uint64_t ratio = 1;
  switch (compression) {
    case 32773: ratio = 64; break;  // a header and one byte give 128 bytes
    case 5: ratio = 2048; break;    // a 12-bit code stands for at most 3840 bytes
    case 8:
    case 32946: ratio = 1032; break;   // Deflate's longest match per bit
    case 50000: ratio = 32768; break;  // a 4-byte RLE block gives 128 KiB
    default: break;
  }
  return count > UINT64_MAX / ratio ? UINT64_MAX : count * ratio;
}

// What a plane decode is to produce.
struct PlaneJob {
  const PageLayout* page = nullptr;
  uint32_t samplePlane = 0;  // planar pages: which sample plane
  int pick = -1;             // pages of several contiguous samples: -1 all, else one of them
  uint32_t firstRow = 0;     // the target row of the plane's row 0
  unsigned threads = 1;
  const std::atomic<bool>* stop = nullptr;
};

// Decodes one plane of a page into target rows firstRow onwards (room for
// them already had); the first failure in strip or tile order is left in
// s, the warnings before it passed on in order.  `stopped` is set when the
// stop flag ended the decode.
void DecodePlane(ReadState& s, uint64_t fileSize, const PlaneJob& job, PlaneTarget& target, bool& stopped);

// Block codecs (Deflate, Zstd) on one worker: their decompression state.
class BlockDecoder {
 public:
  BlockDecoder() = default;
  ~BlockDecoder();
  BlockDecoder(const BlockDecoder&) = delete;
  BlockDecoder& operator=(const BlockDecoder&) = delete;

  // Decompresses n bytes at src into exactly `want` bytes at dst; false
  // when the stream is bad or holds another amount of data.
  bool Deflate(const uint8_t* src, size_t n, uint8_t* dst, size_t want);
  bool Zstd(const uint8_t* src, size_t n, uint8_t* dst, size_t want);

 private:
  void* deflate_ = nullptr;
  void* zstd_ = nullptr;
};

// Whether this build has the codec.
bool HaveDeflate();
bool HaveZstd();

}  // namespace tiff

}  // namespace qs
