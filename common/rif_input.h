// Internal to the TIFF reader: the state of the read in progress, the
// buffered file window, and the message routines.  The strip decoders share
// it.  The state is per thread, so two threads may each read an image.
//
// The file is read through a window of kWindow bytes.  GetChar is an inline
// pointer compare; Refill, out of line, is the only place that meets the end
// of the file.  A seek inside the window moves the pointer, one outside
// empties it; a seek past the end succeeds and the next read fails.
#pragma once

#include <cstddef>
#include <cstdint>

#ifndef RIF_WINDOW
#define RIF_WINDOW (size_t{1} << 20)
#endif

namespace rif {

inline constexpr size_t kWindow = RIF_WINDOW;

struct Input {
  int fd = -1;
  uint64_t start = 0;  // file offset of window[0]
  size_t pos = 0;      // next byte in the window
  size_t len = 0;      // bytes held in the window
};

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

inline thread_local const char* Path = "";
inline thread_local Input in;
inline thread_local uint8_t window[kWindow];
// Fill-order table through which every byte taken from a strip is mapped.
inline thread_local const uint8_t* byte = bitN.v;
// Bytes of the current strip not yet taken from the file.
inline thread_local uint32_t bytes = 0;

// "PATH : message" and exit status 1.
[[noreturn]] void Fail(const char* message);
// "PATH : message (warning)."
void Warn(const char* message);

// Reads the next window; returns its first byte or fails with
// "unexpected end of file.".
uint8_t Refill();

inline uint8_t GetChar() {
  if (in.pos < in.len) return window[in.pos++];
  return Refill();
}

// n bytes from the file, failing like n calls of GetChar.
void GetChars(uint8_t* dst, size_t n);
// Up to n bytes from the file; returns how many there were.
size_t ReadUpTo(uint8_t* dst, size_t n);

inline uint64_t Tell() { return in.start + in.pos; }

inline void Seek(uint64_t offset) {
  if (offset >= in.start && offset - in.start <= in.len) {
    in.pos = static_cast<size_t>(offset - in.start);
  } else {
    in.start = offset;
    in.pos = in.len = 0;
  }
}

// Maps n bytes through the fill-order table.
inline void MapFillOrder(uint8_t* p, size_t n) {
  if (byte == bitN.v) return;
  for (size_t i = 0; i < n; ++i) p[i] = byte[p[i]];
}

}  // namespace rif
