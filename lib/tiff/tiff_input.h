// Internal to the TIFF reader: the state of one read (the buffered file
// window, the fill-order map, the strip's bytes left, the decoders' state and
// the first failure), shared by the reader and its strip decoders.
//
// The file is read through a window of kWindow bytes.  GetChar is an inline
// pointer compare; Refill, out of line, is the only place that meets the end
// of the file.  A seek inside the window moves the pointer, one outside
// empties it; a seek past the end succeeds and the next read fails.
//
// Where the reader is asked to, a large regular file is mapped read-only
// instead, and the window is then the same bytes of the mapping: they come
// straight from the page cache, with no copy into a buffer, and the window
// moves exactly as it does over reads.  The file's size is taken once, when
// it is mapped, so the end of the mapping is met where a read would meet the
// end of the file, with the same message.
//
// A failure is recorded, not thrown: Fail keeps the first message and marks
// the read failed, every later read of the file yields zeros without touching
// it, and warnings are dropped.  Loops that a failure could leave running
// test `failed` and return; the read then ends with the first message, as if
// it had stopped at that byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "large_array.h"
#include "messages.h"
#include "tiff_decoders.h"
#include "tiff_reader.h"

namespace qs {

#ifndef RIF_WINDOW
#define RIF_WINDOW (size_t{1} << 20)
#endif
#ifndef RIF_MAP_FROM
#define RIF_MAP_FROM (uint64_t{16} << 20)
#endif

namespace tiff {

inline constexpr size_t kWindow = RIF_WINDOW;
// Files of at least this many bytes are mapped.
inline constexpr uint64_t kMapFrom = RIF_MAP_FROM;

struct ByteTable {
  uint8_t v[256];
};

constexpr ByteTable MakeByteTable(bool reverse) {
  ByteTable t{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned r = i;
    if (reverse) {
      r = 0;
      for (unsigned b = 0; b < 8; ++b) r |= ((i >> b) & 1u) << (7 - b);
    }
    t.v[i] = static_cast<uint8_t>(r);
  }
  return t;
}

inline constexpr ByteTable bitN = MakeByteTable(false);  // fill order 1: identity
inline constexpr ByteTable bitR = MakeByteTable(true);   // fill order 2: bits reversed

// Memory that a reader keeps from one read to the next.
struct Storage {
  uint8_t window[kWindow];
  LZWTable lzw;
};

// Everything one read knows; a new read starts from a fresh ReadState.
struct ReadState {
  Storage* storage = nullptr;
  const char* path = "";
  WarningSink* warnings = nullptr;
  bool failed = false;
  std::string failure;  // "PATH : message", once failed

  int fd = -1;
  // The file mapped whole, and its size; null when it is read instead.
  // `held`: the bytes are the reader's own copy of a pipe's, not a mapping
  // (nothing to unmap, no pages to give back).
  const uint8_t* mapped = nullptr;
  uint64_t mappedSize = 0;
  bool held = false;
  // The file's bytes [viewFrom, viewTo) are the last window of the mapping.
  uint64_t viewFrom = 0;
  uint64_t viewTo = 0;
  const uint8_t* view = nullptr;  // window[0]: in the buffer or the mapping
  uint64_t start = 0;             // file offset of window[0]
  size_t pos = 0;                 // next byte in the window
  size_t len = 0;                 // bytes held in the window
  bool bigEndian = false;
  // Fill-order table through which every byte taken from a strip is mapped.
  const uint8_t* byte = bitN.v;
  // Bytes of the current strip not yet taken from the file.
  uint64_t bytes = 0;
  // When above the next window's offset, the window is filled only up to
  // here: a strip decoder that knows where its strips end reads no further
  // ahead.  Only the amount read ahead changes, never a result.
  uint64_t readEnd = 0;

  MPBState mpb;
  LZWState lzw;

  // Where the window's bytes are; it moves only when the window is filled.
  const uint8_t* window() const { return view; }

  // Records "PATH : message" unless the read has failed already.
  void Fail(const char* message);
  // "PATH : message (warning)." to the warning sink, unless failed.
  void Warn(const char* message);

  // Reads the next window; returns its first byte, or fails with
  // "unexpected end of file." and returns 0.
  uint8_t Refill();
  // Fills the window with up to `want` bytes from file offset `at`; how
  // many there are, 0 at the end of the file.
  size_t Fill(uint64_t at, size_t want);

  uint8_t GetChar() {
    if (pos < len) return view[pos++];
    return Refill();
  }

  // n bytes from the file, failing like n calls of GetChar.
  void GetChars(uint8_t* dst, size_t n);
  // Up to n bytes from the file; returns how many there were.
  size_t ReadUpTo(uint8_t* dst, size_t n);

  uint64_t Tell() const { return start + pos; }

  // Maps the file when it is a regular one of at least kMapFrom bytes;
  // otherwise, or when the mapping fails, it is read.
  void MapFile();
  void UnmapFile();

  void Seek(uint64_t offset) {
    if (offset >= start && offset - start <= len) {
      pos = static_cast<size_t>(offset - start);
    } else {
      start = offset;
      pos = len = 0;
    }
  }

  // Maps n bytes through the fill-order table.
  void MapFillOrder(uint8_t* p, size_t n) const {
    if (byte == bitN.v) return;
    for (size_t i = 0; i < n; ++i) p[i] = byte[p[i]];
  }
};

// What decoding needs, learnt from the header and the tags.
struct Layout {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bits = 0;
  uint32_t rowsPerStrip = 0;
  bool predictor = false;
  const StripDecoder* decoder = nullptr;
  uint32_t compression = 0;
  uint32_t strips = 0;
  const uint32_t* offsets = nullptr;  // strips values each
  const uint32_t* counts = nullptr;
  bool bigEndian = false;
  const uint8_t* byte = bitN.v;
};

// The first part of a read: header, tags in their fixed order of testing,
// and with rows (a decode), the target's room for the rows and the strip
// tables.  Reads only the fields asked for, and all that decoding needs when
// there are rows; the read has failed when s.failed is set.
void ReadLayout(ReadState& s, const TiffFields& fields, RowTarget* rows, TiffInfo& info, Layout& layout,
                LargeArray<uint32_t>& offsets, LargeArray<uint32_t>& counts);

// Decodes strips [first, end) into the target's rows, in order, up to the
// first failure.  Strips share no decoder state: each starts at its own
// offset, so any run of strips may be decoded by any ReadState of the file.
void DecodeStrips(ReadState& s, const Layout& layout, uint32_t first, uint32_t end, RowTarget& target);

// Decodes all strips on up to `threads` worker threads, the rows and every
// warning handed to the target and s.warnings in order on this thread, and
// the first failure (in strip order) left in s; nothing of the strips after
// a failed one is shown.  False, with nothing done, when the image is not
// worth splitting or no worker can be started.
bool DecodeStripsInParallel(ReadState& s, const Layout& layout, RowTarget& target, unsigned threads);

}  // namespace tiff

}  // namespace qs
