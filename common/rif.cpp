// The TIFF reader: header, first image file directory, strip tables, rows.
#include "rif.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "large_block.h"
#include "message_hook.h"
#include "rif_decoders.h"
#include "rif_input.h"
#include "terminate.h"

namespace rif {

namespace {

// Messages of a read that runs beside an earlier one wait here until the
// earlier read is done (see HoldReaderMessagesUntil).
thread_local const std::atomic<bool>* holdUntil = nullptr;
thread_local std::string heldMessages;

void Emit(const std::string& text) {
  BeforeMessage();
  std::fputs(text.c_str(), stderr);
}

void WriteHeld() {
  if (heldMessages.empty()) return;
  Emit(heldMessages);
  heldMessages.clear();
}

}  // namespace

void Fail(const char* message) {
  // Kept beyond the call: an in-process fuzzer jumps out of it.
  thread_local std::string text;
  text.assign(Path).append(" : ").append(message).append("\n");
  if (holdUntil != nullptr) {
    // Should the earlier read fail instead, it ends the program first.
    while (!holdUntil->load(std::memory_order_acquire)) holdUntil->wait(false, std::memory_order_acquire);
  }
  WriteHeld();
  Emit(text);
  EndProcess(1);
}

void Warn(const char* message) {
  const std::string text = std::string(Path) + " : " + message + " (warning).\n";
  if (holdUntil != nullptr && !holdUntil->load(std::memory_order_acquire)) {
    heldMessages += text;
    return;
  }
  WriteHeld();
  Emit(text);
}

}  // namespace rif

void HoldReaderMessagesUntil(const std::atomic<bool>* earlierDone) {
  using namespace rif;
  if (earlierDone == nullptr || earlierDone->load(std::memory_order_acquire)) WriteHeld();
  holdUntil = earlierDone;
}

namespace rif {

namespace {

// pread that retries on interruption; -1 on failure, 0 at the end.
ssize_t ReadAt(uint8_t* dst, size_t n, uint64_t at) {
  ssize_t got;
  do {
    got = pread(in.fd, dst, n, static_cast<off_t>(at));
  } while (got < 0 && errno == EINTR);
  return got;
}

}  // namespace

// The start of a file is read in a smaller piece: a probe wants only the
// header and a few tags, and a file's pixels usually lie further on.
constexpr size_t kFirstRead = std::min(kWindow, size_t{1} << 16);

uint8_t Refill() {
  uint64_t at = in.start + in.len;
  ssize_t got = ReadAt(window, at == 0 ? kFirstRead : kWindow, at);
  if (got <= 0) Fail("unexpected end of file.");
  in.start = at;
  in.pos = 1;
  in.len = static_cast<size_t>(got);
  return window[0];
}

void GetChars(uint8_t* dst, size_t n) {
  for (;;) {
    size_t take = std::min(n, in.len - in.pos);
    std::copy_n(window + in.pos, take, dst);
    in.pos += take;
    dst += take;
    n -= take;
    if (n == 0) return;
    if (n < kWindow) {
      *dst++ = Refill();
      --n;
      continue;
    }
    // Large requests go straight into the destination.
    uint64_t at = in.start + in.len;
    ssize_t got = ReadAt(dst, n, at);
    if (got <= 0) Fail("unexpected end of file.");
    in.start = at + static_cast<uint64_t>(got);
    in.pos = in.len = 0;
    dst += got;
    n -= static_cast<size_t>(got);
    if (n == 0) return;
  }
}

size_t ReadUpTo(uint8_t* dst, size_t n) {
  size_t done = 0;
  while (done < n) {
    if (in.pos == in.len) {
      uint64_t at = in.start + in.len;
      ssize_t got = ReadAt(window, kWindow, at);
      if (got <= 0) break;
      in.start = at;
      in.pos = 0;
      in.len = static_cast<size_t>(got);
    }
    size_t take = std::min(n - done, in.len - in.pos);
    std::copy_n(window + in.pos, take, dst + done);
    in.pos += take;
    done += take;
  }
  return done;
}

namespace {

thread_local bool bigEndian = false;  // 'M' file

uint32_t Get2() {
  uint32_t b0 = GetChar();
  uint32_t b1 = GetChar();
  return bigEndian ? (b0 << 8 | b1) : (b0 | b1 << 8);
}

uint32_t Get4() {
  uint32_t b0 = GetChar();
  uint32_t b1 = GetChar();
  uint32_t b2 = GetChar();
  uint32_t b3 = GetChar();
  return bigEndian ? (b0 << 24 | b1 << 16 | b2 << 8 | b3) : (b0 | b1 << 8 | b2 << 16 | b3 << 24);
}

// Field type of the first entry with this tag (0 when there is none), the
// file left at the entry's count.  Every lookup scans the directory anew.
uint32_t GetIFD(uint32_t ifd, uint32_t tag) {
  Seek(ifd);
  uint32_t entries = Get2();
  for (uint32_t i = 0; i < entries; ++i) {
    if (Get2() == tag) return Get2();
    Seek(Tell() + 10);
  }
  return 0;
}

// A SHORT with count 1, or the default.
uint32_t GetIFD3(uint32_t ifd, uint32_t tag, uint32_t fallback) {
  if (GetIFD(ifd, tag) == 3 && Get4() == 1) return Get2();
  return fallback;
}

// A SHORT or LONG with count 1, or the default.
uint32_t GetIFD4(uint32_t ifd, uint32_t tag, uint32_t fallback) {
  uint32_t type = GetIFD(ifd, tag);
  if (type == 3 && Get4() == 1) return Get2();
  if (type == 4 && Get4() == 1) return Get4();
  return fallback;
}

// The description and the file of the read in progress.  A fatal error leaves
// them to the process exit; when the process goes on (an in-process fuzzer),
// the next read releases them first.
thread_local char* heldDescription = nullptr;

void ReleaseReadState() {
  std::free(heldDescription);
  heldDescription = nullptr;
  if (in.fd >= 0) close(in.fd);
  in.fd = -1;
}

[[noreturn]] void FailStrip(const char* format, const char* name) {
  char message[64];
  std::snprintf(message, sizeof message, format, name);
  Fail(message);
}

// A strip table's block, kept from one image to the next: a program that
// reads many images of one shape (the slices of a series) then touches no
// fresh memory for them.  It only grows, and a smaller block is given back
// before a larger one is asked for.
struct StripTable {
  uint32_t* values = nullptr;
  uint32_t capacity = 0;
};

thread_local StripTable offsetTable;
thread_local StripTable countTable;

uint32_t* Reserve(StripTable& table, uint32_t n) {
  if (n <= table.capacity && table.values != nullptr) return table.values;
  ReleaseLarge(table.values, table.capacity, sizeof(uint32_t));
  table = StripTable{};
  table.values = static_cast<uint32_t*>(AllocateLarge(n, sizeof(uint32_t)));
  if (table.values != nullptr) table.capacity = n;
  return table.values;
}

// The strip offsets (tag 273) or byte counts (tag 279): n values.
uint32_t* GetStrip(uint32_t ifd, uint32_t tag, uint32_t n, const char* name, StripTable& store) {
  uint32_t* table = Reserve(store, n);
  if (table == nullptr) FailStrip("no allocatable memory for strip %s.", name);
  uint32_t type = GetIFD(ifd, tag);
  if (type != 3 && type != 4) FailStrip("missing strip %s.", name);
  if (Get4() != n) FailStrip("bad number of strip %s.", name);
  if (type == 3) {
    if (n > 2) Seek(Get4());
    for (uint32_t i = 0; i < n; ++i) table[i] = Get2();
  } else {
    if (n > 1) Seek(Get4());
    for (uint32_t i = 0; i < n; ++i) table[i] = Get4();
  }
  return table;
}

void ReadDescription(uint32_t ifd, char** description) {
  *description = nullptr;
  if (GetIFD(ifd, 270) != 2) return;
  uint32_t n = Get4();
  if (n > 4) Seek(Get4());
  // A text longer than the rest of the file cannot be read whole; say so
  // before asking for memory that a hostile count could make gigabytes of.
  struct stat st {};
  if (fstat(in.fd, &st) == 0 && (static_cast<uint64_t>(st.st_size) < Tell() ||
                                 static_cast<uint64_t>(st.st_size) - Tell() < n)) {
    Fail("missing image description.");
  }
  auto* text = static_cast<char*>(std::malloc(size_t{n} + 1));
  if (text == nullptr) Fail("no allocatable memory for image description.");
  heldDescription = text;
  if (ReadUpTo(reinterpret_cast<uint8_t*>(text), n) < n) Fail("missing image description.");
  text[n] = '\0';
  heldDescription = nullptr;
  *description = text;
}

struct Layout {
  uint32_t width;
  uint32_t height;
  uint32_t bits;
  uint32_t rowsPerStrip;
  bool predictor;
  const StripDecoder* decoder;
};

// The tags that decoding needs, in their fixed order of testing.
void ReadDecodingTags(uint32_t ifd, Layout& layout) {
  switch (GetIFD3(ifd, 259, 1)) {
    case 1: layout.decoder = &kNICDecoder; break;
    case 5: layout.decoder = &kLZWDecoder; break;
    case 32773: layout.decoder = &kMPBDecoder; break;
    default: Fail("unknown image compression method.");
  }
  uint32_t photometric = GetIFD3(ifd, 262, 65535);
  if (photometric != 0 && photometric != 1 && photometric != 3 && photometric != 4) {
    Fail("bad photometric interpretation.");
  }
  switch (GetIFD3(ifd, 266, 1)) {
    case 1: byte = bitN.v; break;
    case 2: byte = bitR.v; break;
    default: Fail("unknown fill order.");
  }
  if (GetIFD3(ifd, 277, 1) != 1) Fail("bad samples per pixel.");
  layout.rowsPerStrip = GetIFD4(ifd, 278, layout.height);
  if (layout.rowsPerStrip == 0) Fail("bad rows per strip.");
  layout.rowsPerStrip = std::min(layout.rowsPerStrip, layout.height);
  if (GetIFD3(ifd, 284, 1) != 1) Fail("bad planar configuration.");
  uint32_t predictor = GetIFD3(ifd, 317, 1);
  if (predictor != 1 && predictor != 2) Fail("unknown differencing predictor.");
  layout.predictor = predictor == 2;
}

// Turns the packed bytes at the start of a row into samples, in place.  The
// samples are formed from the last to the first, so no sample overwrites
// bytes that an earlier sample still needs.
void UnpackRow(uint16_t* row, uint32_t width, uint32_t bits) {
  auto* packed = reinterpret_cast<uint8_t*>(row);
  if (bits == 16) {
    if (bigEndian != (std::endian::native == std::endian::big)) {
      for (uint32_t j = 0; j < width; ++j) row[j] = static_cast<uint16_t>(row[j] << 8 | row[j] >> 8);
    }
    return;
  }
  if (bits == 8) {
    for (uint32_t j = width; j-- > 0;) row[j] = packed[j];
    return;
  }
  // Bits are taken from the most significant end of each byte; a sample
  // spans at most three bytes.
  const uint32_t mask = 0xFFFFu >> (16 - bits);
  for (uint32_t j = width; j-- > 0;) {
    uint64_t first = uint64_t{j} * bits;
    uint64_t last = first + bits - 1;
    uint32_t acc = 0;
    for (uint64_t k = first >> 3; k <= last >> 3; ++k) acc = acc << 8 | packed[k];
    unsigned shift = static_cast<unsigned>(7 - (last & 7));
    row[j] = static_cast<uint16_t>((acc >> shift) & mask);
  }
}

// Horizontal differencing: each sample adds its left neighbour.
void UndoPredictor(uint16_t* row, uint32_t width, uint32_t bits) {
  const uint16_t mask = static_cast<uint16_t>(0xFFFFu >> (16 - bits));
  for (uint32_t j = 1; j < width; ++j) row[j] = static_cast<uint16_t>((row[j - 1] + row[j]) & mask);
}

void DecodeRows(uint32_t ifd, const Layout& layout, RowTarget& target) {
  if (!target.Allocate(static_cast<int32_t>(layout.width), static_cast<int32_t>(layout.height))) {
    Fail("no allocatable memory for cell.");
  }
  const uint32_t rps = layout.rowsPerStrip;
  const uint32_t strips = (layout.height + rps - 1) / rps;
  const uint32_t* offsets = GetStrip(ifd, 273, strips, "offset", offsetTable);
  const uint32_t* counts = GetStrip(ifd, 279, strips, "bytes count", countTable);
  const size_t rowBytes = (size_t{layout.width} * layout.bits + 7) / 8;
  const StripDecoder& decoder = *layout.decoder;
  for (uint32_t i = 0; i < layout.height; ++i) {
    if (i % rps == 0) decoder.start(offsets[i / rps], counts[i / rps]);
    uint16_t* row = target.Row(static_cast<int32_t>(i));
    decoder.decodeRow(reinterpret_cast<uint8_t*>(row), rowBytes);
    if (i + 1 == layout.height || (i + 1) % rps == 0) decoder.end();
    UnpackRow(row, layout.width, layout.bits);
    if (layout.predictor) UndoPredictor(row, layout.width, layout.bits);
    target.RowDone(static_cast<int32_t>(i));
  }
}

}  // namespace

}  // namespace rif

ImageBlock::~ImageBlock() {
  ReleaseLarge(samples_, static_cast<uint64_t>(width_) * static_cast<uint64_t>(height_), sizeof(uint16_t));
}

bool ImageBlock::Allocate(int32_t width, int32_t height) {
  auto* samples = static_cast<uint16_t*>(
      AllocateLarge(static_cast<uint64_t>(width) * static_cast<uint64_t>(height), sizeof(uint16_t)));
  if (samples == nullptr) return false;
  ReleaseLarge(samples_, static_cast<uint64_t>(width_) * static_cast<uint64_t>(height_), sizeof(uint16_t));
  samples_ = samples;
  width_ = width;
  height_ = height;
  return true;
}

int ReadImageFile(const char* path, int32_t* width, int32_t* height, int32_t* bitsPerSample, RowTarget* rows,
                  char** description) {
  using namespace rif;
  ReleaseReadState();
  Path = path;
  in = Input{};
  in.fd = open(path, O_RDONLY | O_CLOEXEC);
  if (in.fd < 0) Fail("file not found.");

  uint8_t magic = GetChar();
  if (magic != 'I' && magic != 'M') Fail("bad magic number.");
  bigEndian = magic == 'M';
  if (GetChar() != magic) Fail("bad magic number.");
  if (Get2() != 42) Fail("bad magic number.");
  const uint32_t ifd = Get4();
  if (ifd == 0) Fail("no image file directory.");

  Layout layout{};
  if (width != nullptr || height != nullptr || rows != nullptr) {
    layout.width = GetIFD4(ifd, 256, 0);
    if (layout.width == 0) Fail("missing image size.");
    layout.height = GetIFD4(ifd, 257, 0);
    if (layout.height == 0) Fail("missing image size.");
    if (layout.width >= 0x80000000u || layout.height >= 0x80000000u) Fail("too large image size.");
    if (width != nullptr) *width = static_cast<int32_t>(layout.width);
    if (height != nullptr) *height = static_cast<int32_t>(layout.height);
  }
  if (bitsPerSample != nullptr || rows != nullptr) {
    layout.bits = GetIFD3(ifd, 258, 1);
    if (layout.bits < 1 || layout.bits > 16) Fail("bad bits per sample.");
    if (bitsPerSample != nullptr) *bitsPerSample = static_cast<int32_t>(layout.bits);
  }
  if (description != nullptr) ReadDescription(ifd, description);
  if (rows != nullptr) {
    ReadDecodingTags(ifd, layout);
    DecodeRows(ifd, layout, *rows);
  }
  int fd = in.fd;
  in.fd = -1;
  ReleaseReadState();
  return close(fd);
}
