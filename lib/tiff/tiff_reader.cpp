// The TIFF reader: header, first image file directory, strip tables, rows.
#include "tiff_reader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <new>
#include <utility>

#include "large_block.h"
#include "parallel_tasks.h"
#include "tiff_decoders.h"
#include "tiff_input.h"
#include "tiff_pages.h"
#include "tiff_predictor.h"

namespace qs {

namespace tiff {

// The first failure wins: later calls return at once, so callers may go on after a bad read and
// report a follow-on error without hiding the first cause. The text becomes the path, " : " and
// the message, a form that TiffReader::Finish relies on when it compares the end of the text.
void ReadState::Fail(const char* message) {
  if (failed) return;
  failed = true;
  failure.assign(path).append(" : ").append(message);
  // Nothing more is read: every later byte is a zero from Refill.
  pos = len = 0;
}

// Nothing is passed on once the read has failed, as values read after that are zeros and a warning
// drawn from them would mislead.
void ReadState::Warn(const char* message) {
  if (failed) return;
  warnings->Warning(std::string(path) + " : " + message + " (warning).");
}

namespace {

// pread that retries on interruption; -1 on failure, 0 at the end.
ssize_t ReadAt(int fd, uint8_t* dst, size_t n, uint64_t at) {
  ssize_t got;
  do {
    // pread takes its own offset, so the descriptor's file position neither matters nor moves
    // here.
    got = pread(fd, dst, n, static_cast<off_t>(at));
  } while (got < 0 && errno == EINTR);
  return got;
}

}  // namespace

// The start of a file is read in a smaller piece: a probe wants only the
// header and a few tags, and a file's pixels usually lie further on.
constexpr size_t kFirstRead = std::min(kWindow, size_t{1} << 16);

// Not being able to map is no failure: each early return leaves mapped unset, and Fill then goes
// through pread into the window. Pipes, empty files and files below kMapFrom take that way too.
void ReadState::MapFile() {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return;
  const auto size = static_cast<uint64_t>(st.st_size);
  if (size < kMapFrom || size > std::numeric_limits<size_t>::max()) return;
  void* p = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
  if (p == MAP_FAILED) return;
  mapped = static_cast<const uint8_t*>(p);
  mappedSize = size;
  // An empty view, so that the first Fill has no earlier pages to drop.
  viewFrom = viewTo = 0;
}

void ReadState::UnmapFile() {
  if (mapped == nullptr) return;
  // Held bytes belong to the reader's own vector and did not come from mmap, so only the pointer
  // is cleared; munmap on them would tear pages out of the heap.
  if (held) {
    mapped = nullptr;
    return;
  }
  munmap(const_cast<uint8_t*>(mapped), static_cast<size_t>(mappedSize));
  mapped = nullptr;
}

namespace {

uint64_t PageSize() {
  static const auto size = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  return size;
}

// Lets the pages of [from, to) in the mapping go, keeping those of
// [keepFrom, keepTo).
void DropPages(const uint8_t* mapped, uint64_t from, uint64_t to, uint64_t keepFrom, uint64_t keepTo) {
  const uint64_t page = PageSize();
  // Both ranges are widened to whole pages, so a page shared by the old and the new view is kept.
  // With pages of 4096, dropping [0, 10000) while keeping [5000, 20000) becomes [0, 12288) and
  // [4096, 20480), and just [0, 4096) is let go. The masks need a page size that is a power of
  // two.
  from &= ~(page - 1);
  to = (to + page - 1) & ~(page - 1);
  keepFrom &= ~(page - 1);
  keepTo = (keepTo + page - 1) & ~(page - 1);
  auto drop = [&](uint64_t a, uint64_t b) {
    if (a < b) madvise(const_cast<uint8_t*>(mapped + a), static_cast<size_t>(b - a), MADV_DONTNEED);
  };
  // What lies before the kept range, then what lies after it; either piece may be empty, which
  // drop tests for. A page let go is read from the file again if it is touched later.
  drop(from, std::min(to, keepFrom));
  drop(std::max(from, keepTo), to);
}

// Maps the pages of [from, to) in one call rather than a fault at a time;
// where the kernel cannot, they are mapped as they are touched.
void MapPages(const uint8_t* mapped, uint64_t from, uint64_t to) {
#ifdef MADV_POPULATE_READ
  // madvise wants a start on a page boundary, while the length may end anywhere. Its result is
  // ignored, since the pages still come in by ordinary faults.
  from &= ~(PageSize() - 1);
  madvise(const_cast<uint8_t*>(mapped + from), static_cast<size_t>(to - from), MADV_POPULATE_READ);
#else
  (void)mapped, (void)from, (void)to;
#endif
}

}  // namespace

// Makes view point at up to want bytes from offset at and returns their number, 0 at the end of
// the file or on a read error. It does not mark the read as failed; that is left to the caller, as
// ReadUpTo accepts a short result. For held bytes the madvise calls are left out: they are heap
// memory, where MADV_DONTNEED would wipe the contents.
size_t ReadState::Fill(uint64_t at, size_t want) {
  if (mapped != nullptr) {
    if (at >= mappedSize) return 0;
    const size_t got = static_cast<size_t>(std::min<uint64_t>(want, mappedSize - at));
    // Only the window's pages stay mapped, so the memory a read holds does
    // not grow with the file.
    if (!held) DropPages(mapped, viewFrom, viewTo, at, at + got);
    viewFrom = at;
    viewTo = at + got;
    view = mapped + at;
    if (!held) MapPages(mapped, at, at + got);
    return got;
  }
  // A pread may bring fewer bytes than asked for; the count returned becomes len, and the next
  // refill goes on from there.
  ssize_t got = ReadAt(fd, storage->window, want, at);
  if (got <= 0) return 0;
  view = storage->window;
  return static_cast<size_t>(got);
}

// Loads the piece after the current one and returns its first byte, hence pos = 1 afterwards. The
// window stands for the file bytes [start, start + len), so start + len is where the next piece
// begins. After a failure it returns 0 without touching the file.
uint8_t ReadState::Refill() {
  if (failed) return 0;
  uint64_t at = start + len;
  size_t want = at == 0 ? kFirstRead : kWindow;
  // readEnd trims the request so that no bytes past it are fetched; when it is not beyond the
  // current offset it sets no limit.
  if (readEnd > at) want = static_cast<size_t>(std::min<uint64_t>(want, readEnd - at));
  size_t got = Fill(at, want);
  if (got == 0) {
    Fail("unexpected end of file.");
    return 0;
  }
  start = at;
  pos = 1;
  len = got;
  return view[0];
}

// Copies what the window still has, then either refills it or reads directly. On a failure the
// rest of dst is left unwritten, so callers must test failed before they use the bytes.
void ReadState::GetChars(uint8_t* dst, size_t n) {
  for (;;) {
    size_t take = std::min(n, len - pos);
    std::copy_n(window() + pos, take, dst);
    pos += take;
    dst += take;
    n -= take;
    if (n == 0 || failed) return;
    // Refill hands over one byte and leaves the others in the window, which the next turn of the
    // loop copies. A mapped file always goes this way, as its window is just a pointer into the
    // mapping.
    if (n < kWindow || mapped != nullptr) {
      *dst++ = Refill();
      --n;
      continue;
    }
    // Large requests go straight into the destination.
    uint64_t at = start + len;
    ssize_t got = ReadAt(fd, dst, n, at);
    if (got <= 0) return Fail("unexpected end of file.");
    // The window is now empty but start stands after the bytes just read, so start + len is still
    // the next offset to read. A short read simply goes round the loop again.
    start = at + static_cast<uint64_t>(got);
    pos = len = 0;
    dst += got;
    n -= static_cast<size_t>(got);
    if (n == 0) return;
  }
}

// Like GetChars, but the end of the file is no failure: the count returned is then below n, and
// the caller decides what that means.
size_t ReadState::ReadUpTo(uint8_t* dst, size_t n) {
  size_t done = 0;
  while (done < n) {
    if (pos == len) {
      uint64_t at = start + len;
      size_t got = Fill(at, kWindow);
      if (got == 0) break;
      start = at;
      pos = 0;
      len = got;
    }
    size_t take = std::min(n - done, len - pos);
    std::copy_n(window() + pos, take, dst + done);
    pos += take;
    done += take;
  }
  return done;
}

namespace {

// The bytes are fetched in separate statements because the operands of | have no fixed order of
// evaluation. Bytes 01 02 give 258 in a big-endian file and 513 in a little-endian one.
uint32_t Get2(ReadState& s) {
  uint32_t b0 = s.GetChar();
  uint32_t b1 = s.GetChar();
  return s.bigEndian ? (b0 << 8 | b1) : (b0 | b1 << 8);
}

uint32_t Get4(ReadState& s) {
  uint32_t b0 = s.GetChar();
  uint32_t b1 = s.GetChar();
  uint32_t b2 = s.GetChar();
  uint32_t b3 = s.GetChar();
  return s.bigEndian ? (b0 << 24 | b1 << 16 | b2 << 8 | b3) : (b0 | b1 << 8 | b2 << 16 | b3 << 24);
}

// Field type of the first entry with this tag (0 when there is none), the
// file left at the entry's count.  Every lookup scans the directory anew.
uint32_t GetIFD(ReadState& s, uint32_t ifd, uint32_t tag) {
  s.Seek(ifd);
  uint32_t entries = Get2(s);
  for (uint32_t i = 0; i < entries && !s.failed; ++i) {
    if (Get2(s) == tag) return Get2(s);
    // An entry has 12 bytes: tag 2, type 2, count 4, value or offset 4. With the tag read, 10 are
    // left to skip.
    s.Seek(s.Tell() + 10);
  }
  return 0;
}

// A SHORT with count 1, or the default.
uint32_t GetIFD3(ReadState& s, uint32_t ifd, uint32_t tag, uint32_t fallback) {
  // Callers depend on the file position here: GetIFD stops at the count, Get4 takes it, and the
  // value follows directly. A SHORT lies in the first two bytes of the 4-byte value field in both
  // byte orders, so Get2 reads it without an offset.
  if (GetIFD(s, ifd, tag) == 3 && Get4(s) == 1) return Get2(s);
  return fallback;
}

// A SHORT or LONG with count 1, or the default.
uint32_t GetIFD4(ReadState& s, uint32_t ifd, uint32_t tag, uint32_t fallback) {
  uint32_t type = GetIFD(s, ifd, tag);
  // The count is consumed at most once, since the two type tests exclude each other. A type 3
  // entry with another count falls through to the default.
  if (type == 3 && Get4(s) == 1) return Get2(s);
  if (type == 4 && Get4(s) == 1) return Get4(s);
  return fallback;
}

void FailStrip(ReadState& s, const char* format, const char* name) {
  char message[64];
  std::snprintf(message, sizeof message, format, name);
  s.Fail(message);
}

// The strip offsets (tag 273) or byte counts (tag 279): n values, in a
// table kept from one image to the next.  Null after a failure.
const uint32_t* GetStrip(ReadState& s, uint32_t ifd, uint32_t tag, uint32_t n, const char* name,
                         LargeArray<uint32_t>& store) {
  if (!store.Reserve(n)) {
    // A smaller block is given back before a larger one is asked for.
    store = LargeArray<uint32_t>();
    if (!store.Reserve(n)) {
      FailStrip(s, "no allocatable memory for strip %s.", name);
      return nullptr;
    }
  }
  uint32_t* table = store.data();
  uint32_t type = GetIFD(s, ifd, tag);
  // If the lookup ran into the end of the file, the type is 0 and this message is dropped, because
  // Fail keeps the earlier one.
  if (type != 3 && type != 4) FailStrip(s, "missing strip %s.", name);
  if (!s.failed && Get4(s) != n) FailStrip(s, "bad number of strip %s.", name);
  if (s.failed) return nullptr;
  if (type == 3) {
    // Values that fit into the 4-byte field are stored there in place of an offset: up to two
    // SHORTs, or one LONG below. With n = 2 SHORTs the reading goes on right where the count
    // ended; with n = 3 the field is an offset to follow first.
    if (n > 2) s.Seek(Get4(s));
    for (uint32_t i = 0; i < n && !s.failed; ++i) table[i] = Get2(s);
  } else {
    if (n > 1) s.Seek(Get4(s));
    for (uint32_t i = 0; i < n && !s.failed; ++i) table[i] = Get4(s);
  }
  return s.failed ? nullptr : table;
}

void ReadDescription(ReadState& s, uint32_t ifd, std::optional<std::string>& description) {
  description.reset();
  // A missing description, or one of another type, is no failure; the optional just stays empty.
  if (GetIFD(s, ifd, 270) != 2) return;
  uint32_t n = Get4(s);
  // Up to four characters are stored in the entry itself, and longer texts at an offset.
  if (n > 4) s.Seek(Get4(s));
  if (s.failed) return;
  // A text longer than the rest of the file cannot be read whole; say so
  // before asking for memory that a hostile count could make gigabytes of.
  struct stat st {};
  // The test for Tell beyond the file size comes first, as the unsigned subtraction after it would
  // otherwise wrap to a huge number. Where fstat fails the test is skipped, and a short ReadUpTo
  // still catches the missing text.
  if (fstat(s.fd, &st) == 0 &&
      (static_cast<uint64_t>(st.st_size) < s.Tell() || static_cast<uint64_t>(st.st_size) - s.Tell() < n)) {
    return s.Fail("missing image description.");
  }
  std::string text;
  try {
    text.resize(n);
  } catch (const std::bad_alloc&) {
    return s.Fail("no allocatable memory for image description.");
  }
  if (s.ReadUpTo(reinterpret_cast<uint8_t*>(text.data()), n) < n) return s.Fail("missing image description.");
  // The text ends at its first NUL, as a C string would.
  text.resize(std::char_traits<char>::length(text.c_str()));
  description = std::move(text);
}

// The tags that decoding needs, in their fixed order of testing.
void ReadDecodingTags(ReadState& s, uint32_t ifd, Layout& layout) {
  layout.compression = GetIFD3(s, ifd, 259, 1);
  switch (layout.compression) {
    case 1: layout.decoder = &kNICDecoder; break;
    case 5: layout.decoder = &kLZWDecoder; break;
    case 32773: layout.decoder = &kMPBDecoder; break;
    default: return s.Fail("unknown image compression method.");
  }
  // This tag has no default: 65535 is not among the accepted values, so a missing entry fails in
  // the test below.
  uint32_t photometric = GetIFD3(s, ifd, 262, 65535);
  if (photometric != 0 && photometric != 1 && photometric != 3 && photometric != 4) {
    return s.Fail("bad photometric interpretation.");
  }
  switch (GetIFD3(s, ifd, 266, 1)) {
    case 1: s.byte = bitN.v; break;
    case 2: s.byte = bitR.v; break;
    default: return s.Fail("unknown fill order.");
  }
  if (GetIFD3(s, ifd, 277, 1) != 1) return s.Fail("bad samples per pixel.");
  // Without the tag the whole image is one strip. The cut to the height below also handles very
  // large values: 4294967295 rows per strip in an image of 100 rows becomes 100, and the strip
  // count 1.
  layout.rowsPerStrip = GetIFD4(s, ifd, 278, layout.height);
  if (layout.rowsPerStrip == 0) return s.Fail("bad rows per strip.");
  layout.rowsPerStrip = std::min(layout.rowsPerStrip, layout.height);
  if (GetIFD3(s, ifd, 284, 1) != 1) return s.Fail("bad planar configuration.");
  uint32_t predictor = GetIFD3(s, ifd, 317, 1);
  if (predictor != 1 && predictor != 2) return s.Fail("unknown differencing predictor.");
  layout.predictor = predictor == 2;
}

// Turns the packed bytes at the start of a row into samples, in place.  The
// samples are formed from the last to the first, so no sample overwrites
// bytes that an earlier sample still needs.
void UnpackRow(uint16_t* row, uint32_t width, uint32_t bits, bool bigEndian) {
  auto* packed = reinterpret_cast<uint8_t*>(row);
  if (bits == 16) {
    // At 16 bits the samples already fill their places, so at most the bytes are swapped, when
    // file and machine differ in byte order.
    if (bigEndian != (std::endian::native == std::endian::big)) {
      for (uint32_t j = 0; j < width; ++j) row[j] = static_cast<uint16_t>(row[j] << 8 | row[j] >> 8);
    }
    return;
  }
  if (bits == 8) {
    // Sample j comes from byte j and is written to bytes 2j and 2j + 1, so going down from the end
    // overwrites only bytes already used.
    for (uint32_t j = width; j-- > 0;) row[j] = packed[j];
    return;
  }
  // Bits are taken from the most significant end of each byte; a sample
  // spans at most three bytes.
  const uint32_t mask = 0xFFFFu >> (16 - bits);
  for (uint32_t j = width; j-- > 0;) {
    // For 12 bits and j = 1, first is 12 and last 23: bytes 1 and 2 are gathered, the shift is 0,
    // and the mask drops the upper half of byte 1, which belongs to sample 0. For j = 0 the bits
    // are 0 to 11, bytes 0 and 1, with a shift of 4. The bit position is 64 bits wide because
    // width times bits can exceed 32.
    uint64_t first = uint64_t{j} * bits;
    uint64_t last = first + bits - 1;
    uint32_t acc = 0;
    for (uint64_t k = first >> 3; k <= last >> 3; ++k) acc = acc << 8 | packed[k];
    unsigned shift = static_cast<unsigned>(7 - (last & 7));
    row[j] = static_cast<uint16_t>((acc >> shift) & mask);
  }
}

// The room for the rows, then the strip tables.
void ReadStripTables(ReadState& s, uint32_t ifd, Layout& layout, RowTarget& target, LargeArray<uint32_t>& offsetStore,
                     LargeArray<uint32_t>& countStore) {
  if (!target.Allocate(static_cast<int32_t>(layout.width), static_cast<int32_t>(layout.height))) {
    return s.Fail("no allocatable memory for cell.");
  }
  // Rounded up, so a shorter last strip counts: 100 rows at 30 per strip give 129 / 30 = 4, the
  // last with 10 rows. The sum fits 32 bits because the height is below 2^31 and rowsPerStrip is
  // cut to it.
  layout.strips = (layout.height + layout.rowsPerStrip - 1) / layout.rowsPerStrip;
  layout.offsets = GetStrip(s, ifd, 273, layout.strips, "offset", offsetStore);
  if (layout.offsets == nullptr) return;
  // A null table always comes with s.failed set, which Read tests before any strip is decoded.
  layout.counts = GetStrip(s, ifd, 279, layout.strips, "bytes count", countStore);
}

}  // namespace

// Decodes strips [first, end) in order, using the target's own row as the buffer for the packed
// bytes: at 16 bits or fewer per sample they fit into the room for width uint16 values. UnpackRow
// and the predictor then work in place, and the order matters, as the differences are between
// samples and not between packed bytes.
void DecodeStrips(ReadState& s, const Layout& layout, uint32_t first, uint32_t end, RowTarget& target) {
  const uint32_t rps = layout.rowsPerStrip;
  const size_t rowBytes = (size_t{layout.width} * layout.bits + 7) / 8;
  const StripDecoder& decoder = *layout.decoder;
  // The last strip may end past the image, so the row count is cut to the height. The product does
  // not wrap, since strips times rowsPerStrip stays below height plus rowsPerStrip.
  const uint32_t stop = std::min(layout.height, end * rps);
  for (uint32_t i = first * rps; i < stop; ++i) {
    // The loop begins on a multiple of rps, so start runs before the first decodeRow.
    if (i % rps == 0) decoder.start(s, layout.offsets[i / rps], layout.counts[i / rps]);
    uint16_t* row = target.Row(static_cast<int32_t>(i));
    decoder.decodeRow(s, reinterpret_cast<uint8_t*>(row), rowBytes);
    if (s.failed) return;
    // The strip is closed before its last row is unpacked and reported, so a failure found at the
    // end of the strip keeps that row from reaching RowDone.
    if (i + 1 == layout.height || (i + 1) % rps == 0) decoder.end(s);
    if (s.failed) return;
    UnpackRow(row, layout.width, layout.bits, layout.bigEndian);
    if (layout.predictor) UndoPredictor(row, layout.width, layout.bits);
    target.RowDone(static_cast<int32_t>(i));
  }
}

void ReadLayout(ReadState& s, const TiffFields& fields, RowTarget* rows, TiffInfo& info, Layout& layout,
                LargeArray<uint32_t>& offsets, LargeArray<uint32_t>& counts) {
  uint8_t magic = s.GetChar();
  if (s.failed) return;
  if (magic != 'I' && magic != 'M') return s.Fail("bad magic number.");
  // The byte order must be set before the first Get2, which reads the 42 by it.
  s.bigEndian = magic == 'M';
  if (s.GetChar() != magic) return s.Fail("bad magic number.");
  if (Get2(s) != 42) return s.Fail("bad magic number.");
  const uint32_t ifd = Get4(s);
  if (s.failed) return;
  if (ifd == 0) return s.Fail("no image file directory.");

  if (fields.size || rows != nullptr) {
    layout.width = GetIFD4(s, ifd, 256, 0);
    if (s.failed) return;
    if (layout.width == 0) return s.Fail("missing image size.");
    layout.height = GetIFD4(s, ifd, 257, 0);
    if (s.failed) return;
    if (layout.height == 0) return s.Fail("missing image size.");
    // Below 2^31 the casts to int32_t keep their value, and the strip arithmetic in
    // ReadStripTables and DecodeStrips stays within 32 bits.
    if (layout.width >= 0x80000000u || layout.height >= 0x80000000u) return s.Fail("too large image size.");
    info.width = static_cast<int32_t>(layout.width);
    info.height = static_cast<int32_t>(layout.height);
  }
  if (fields.depth || rows != nullptr) {
    layout.bits = GetIFD3(s, ifd, 258, 1);
    if (s.failed) return;
    if (layout.bits < 1 || layout.bits > 16) return s.Fail("bad bits per sample.");
    info.bitsPerSample = static_cast<int32_t>(layout.bits);
  }
  if (fields.description) {
    ReadDescription(s, ifd, info.description);
    if (s.failed) return;
  }
  if (rows != nullptr) {
    ReadDecodingTags(s, ifd, layout);
    if (s.failed) return;
    ReadStripTables(s, ifd, layout, *rows, offsets, counts);
    // The layout carries its own copy of the byte order and the byte table, so that DecodeStrips
    // can unpack from the layout alone, whichever ReadState it is given.
    layout.bigEndian = s.bigEndian;
    layout.byte = s.byte;
    info.compression = layout.compression;
    info.predictor = layout.predictor;
    info.bigEndian = layout.bigEndian;
    info.rowsPerStrip = static_cast<int32_t>(layout.rowsPerStrip);
    info.strips = layout.strips;
  }
}

}  // namespace tiff

// The new block is obtained before the old one is replaced, so a failed call leaves the samples
// and the size as they were. The product is taken in 64 bits, as 65536 by 65536 is already 2^32.
bool ImageBlock::Allocate(int32_t width, int32_t height) {
  LargeBlock<uint16_t> samples(static_cast<uint64_t>(width) * static_cast<uint64_t>(height));
  if (!samples) return false;
  samples_ = std::move(samples);
  width_ = width;
  height_ = height;
  return true;
}

// The window is left as it comes: a mapped file never touches it.
TiffReader::TiffReader() : storage_(std::make_unique_for_overwrite<tiff::Storage>()) {}

TiffReader::~TiffReader() = default;

// A null rows tells Read to stop after the tags asked for: no mapping, strip tables or decoding.
Status TiffReader::ReadInfo(const char* path, const TiffFields& fields, TiffInfo& info, WarningSink& warnings) {
  return Read(path, fields, nullptr, info, warnings);
}

Status TiffReader::ReadImage(const char* path, RowTarget& rows, WarningSink& warnings, TiffInfo* info) {
  if (profile_ == TiffProfile::kEveryPage) return ReadFirstPlane(path, rows, warnings, info);
  TiffInfo read;
  return Read(path, TiffFields{.size = true, .depth = true, .description = false}, &rows, info ? *info : read,
              warnings);
}

Status TiffReader::ReadImage(int fd, const char* path, RowTarget& rows, WarningSink& warnings, TiffInfo* info) {
  TiffInfo read;
  return Read(path, TiffFields{.size = true, .depth = true, .description = false}, &rows, info ? *info : read, warnings,
              fd);
}

// Runs one whole read: opens the path unless a descriptor is given (fd of 0 or more), parses the
// layout, decodes if rows are wanted, then releases the mapping. The strip tables live in offsets_
// and counts_ of the reader, and layout merely points to them, so the reader cannot serve two
// reads at once.
Status TiffReader::Read(const char* path, const TiffFields& fields, RowTarget* rows, TiffInfo& info,
                        WarningSink& warnings, int fd) {
  tiff::ReadState s;
  s.storage = storage_.get();
  s.path = path;
  s.warnings = &warnings;
  const bool given = fd >= 0;
  s.fd = given ? fd : open(path, O_RDONLY | O_CLOEXEC);
  if (s.fd < 0) {
    s.Fail("file not found.");
    return Status::Failure(s.failure);
  }
  if (profile_ == TiffProfile::kEveryPage) {
    struct stat st {};
    if (fstat(s.fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      close(s.fd);
      s.Fail("is a directory.");
      return Status::Failure(s.failure);
    }
  }
  // Only a read of the pixels goes far enough into a file to be worth a
  // mapping.
  if (map_ && rows != nullptr) s.MapFile();
  tiff::Layout layout;
  tiff::ReadLayout(s, fields, rows, info, layout, offsets_, counts_);
  if (rows != nullptr && !s.failed) {
    // A false from the parallel decoder sends all strips through the serial one.
    if (threads_ < 2 || !tiff::DecodeStripsInParallel(s, layout, *rows, threads_)) {
      tiff::DecodeStrips(s, layout, 0, layout.strips, *rows);
    }
  }
  s.UnmapFile();
  if (!given) close(s.fd);
  if (s.failed) return Status::Failure(s.failure);
  return Status();
}

// Prepares s for a read under the every-page profile. Finish must follow whether this returns true
// or false, as it closes the descriptor and turns the failure into a status. With fresh set, bytes
// held from an earlier pipe are forgotten; ReadSeries does so, while the plane and page reads that
// follow reuse them.
bool TiffReader::OpenEveryPage(tiff::ReadState& s, const char* path, uint64_t& fileSize, bool fresh, int fd) {
  s.storage = storage_.get();
  s.path = path;
  givenFd_ = fd >= 0;
  if (fresh) {
    holding_ = false;
    held_.clear();
    heldPath_.clear();
  } else if (holding_ && heldPath_ == path) {
    // A pipe read by the series read before: its bytes again.
    s.mapped = held_.data();
    s.mappedSize = held_.size();
    s.held = true;
    fileSize = held_.size();
    return true;
  }
  s.fd = givenFd_ ? fd : open(path, O_RDONLY | O_CLOEXEC);
  if (s.fd < 0) {
    s.Fail("file not found.");
    return false;
  }
  struct stat st {};
  if (fstat(s.fd, &st) != 0) {
    s.Fail("file not found.");
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    s.Fail("is a directory.");
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    // A pipe, a FIFO or a device can be read once only: its bytes are kept
    // for the reads of the same path that follow.
    std::vector<uint8_t> bytes;
    try {
      uint8_t chunk[1 << 16];
      for (;;) {
        const ssize_t got = read(s.fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        bytes.insert(bytes.end(), chunk, chunk + got);
      }
    } catch (const std::bad_alloc&) {
      s.Fail("no allocatable memory for cell.");
      return false;
    }
    // Stored once the reading is over, so running out of memory midway leaves no partial contents
    // marked as held.
    held_ = std::move(bytes);
    heldPath_ = path;
    holding_ = true;
    s.mapped = held_.data();
    s.mappedSize = held_.size();
    s.held = true;
    fileSize = held_.size();
    return true;
  }
  fileSize = static_cast<uint64_t>(st.st_size);
  if (map_) s.MapFile();
  return true;
}

Status TiffReader::Finish(tiff::ReadState& s, bool stopped) {
  s.UnmapFile();
  if (s.fd >= 0 && !givenFd_) close(s.fd);
  s.fd = -1;
  if (s.failed) {
    const std::string_view noRoom = "no allocatable memory for cell.";
    // The kind of failure is told by the end of its text, as the path comes first: "a.tif : no
    // allocatable memory for cell." gives kMemory. This wording must therefore match the messages
    // passed to Fail elsewhere.
    const bool memory = s.failure.size() >= noRoom.size() &&
                        s.failure.compare(s.failure.size() - noRoom.size(), noRoom.size(), noRoom) == 0;
    return Status::Failure(s.failure, memory ? StatusKind::kMemory : StatusKind::kInput);
  }
  // A failure takes precedence over a stop, having returned above.
  if (stopped) return Status::Stopped();
  return Status();
}

Status TiffReader::ReadSeries(const char* path, TiffSeries& series, WarningSink& warnings) {
  return ReadSeries(-1, path, series, warnings);
}

Status TiffReader::ReadSeries(int fd, const char* path, TiffSeries& series, WarningSink& warnings) {
  tiff::ReadState s;
  s.warnings = &warnings;
  uint64_t fileSize = 0;
  if (OpenEveryPage(s, path, fileSize, true, fd)) {
    Status made = Guarded([&] {
      std::vector<tiff::PageEntry> pages;
      std::optional<std::string> description;
      tiff::ReadDirectories(s, fileSize, pages, description);
      if (!s.failed) tiff::MakeSeries(s, fileSize, pages, description, series);
    });
    // If the guarded work ended badly without a message in s, it is reported as lack of memory,
    // which Finish maps to kMemory.
    if (!made.ok() && !s.failed) s.Fail("no allocatable memory for cell.");
  }
  return Finish(s, false);
}

namespace {

// A plane decoded, no room turned into the reader's line for it.
void Decode(tiff::ReadState& s, uint64_t fileSize, const tiff::PlaneJob& job, PlaneTarget& target, bool& stopped) {
  try {
    tiff::DecodePlane(s, fileSize, job, target, stopped);
  } catch (const std::bad_alloc&) {
    s.Fail("no allocatable memory for cell.");
  }
}

}  // namespace

Status TiffReader::ReadPlane(const char* path, const TiffSeries& series, uint32_t c, uint32_t z, uint32_t t,
                             PlaneTarget& target, WarningSink& warnings) {
  return ReadPlane(-1, path, series, c, z, t, target, warnings);
}

Status TiffReader::ReadPlane(int fd, const char* path, const TiffSeries& series, uint32_t c, uint32_t z, uint32_t t,
                             PlaneTarget& target, WarningSink& warnings) {
  // Tested before anything is opened, so these returns need no Finish.
  if (c >= series.channels || z >= series.slices || t >= series.frames) {
    return Status::Usage("no such plane.");
  }
  // A channel is split into the page that holds it and the sample within that page: with 3 samples
  // per page, channel 4 is sample 1 of page channel 1.
  const uint32_t pc = c / series.samples;
  const uint32_t sample = c % series.samples;
  // Page channels run fastest, then slices, then frames. With 5 slices and 2 page channels, t = 1,
  // z = 2, pc = 1 gives (5 + 2) * 2 + 1 = 15.
  const size_t at = (size_t{t} * series.slices + z) * series.pageChannels + pc;
  if (at >= series.pageOf.size() || series.pageOf[at] >= series.pages.size()) return Status::Usage("no such plane.");
  const tiff::PageLayout& page = series.pages[series.pageOf[at]];
  tiff::ReadState s;
  s.warnings = &warnings;
  uint64_t fileSize = 0;
  bool stopped = false;
  if (OpenEveryPage(s, path, fileSize, false, fd)) {
    if (!target.Allocate(page.width, page.height, page.kind)) {
      s.Fail("no allocatable memory for cell.");
    } else {
      // The header is not parsed again for a plane, so the byte order comes from the series.
      s.bigEndian = series.bigEndian;
      tiff::PlaneJob job;
      job.page = &page;
      job.samplePlane = page.planar ? sample : 0;
      // Planar pages hold a sample's values in a plane of their own, chosen by samplePlane, so
      // nothing is picked out of a pixel and pick is -1, as for pages with one sample. Interleaved
      // pages instead need the index of the sample within the pixel.
      job.pick = page.planar || page.samples == 1 ? -1 : static_cast<int>(sample);
      job.threads = threads_;
      job.stop = stop_;
      Decode(s, fileSize, job, target, stopped);
    }
  }
  return Finish(s, stopped);
}

Status TiffReader::ReadSeriesPage(const char* path, const TiffSeries& series, uint64_t index, PlaneTarget& target,
                                  WarningSink& warnings) {
  if (index >= series.pages.size()) return Status::Usage("no such page.");
  const tiff::PageLayout& page = series.pages[static_cast<size_t>(index)];
  tiff::ReadState s;
  s.warnings = &warnings;
  uint64_t fileSize = 0;
  bool stopped = false;
  if (OpenEveryPage(s, path, fileSize, false, -1)) {
    const uint32_t planes = page.planar ? page.samples : 1;
    // Interleaved samples stay side by side in a row, while planar ones are stacked. With 3
    // samples at 100 by 50, that is 50 rows of 300 values, or 150 rows of 100 with the planes
    // starting at rows 0, 50 and 100.
    const uint32_t values = page.planar ? page.width : page.width * page.samples;
    if (!target.Allocate(values, page.height * planes, page.kind)) {
      s.Fail("no allocatable memory for cell.");
    } else {
      s.bigEndian = series.bigEndian;
      for (uint32_t sp = 0; sp < planes && !s.failed && !stopped; ++sp) {
        tiff::PlaneJob job;
        job.page = &page;
        job.samplePlane = sp;
        job.firstRow = sp * page.height;
        job.threads = threads_;
        job.stop = stop_;
        Decode(s, fileSize, job, target, stopped);
      }
    }
  }
  return Finish(s, stopped);
}

namespace {

// The first plane of a series into uint16 rows.
class RowsAsPlane final : public PlaneTarget {
 public:
  RowsAsPlane(RowTarget& rows, bool narrow) : rows_(rows), narrow_(narrow) {}
  bool Allocate(uint32_t values, uint32_t rows, SampleKind) override {
    // Kept for RowDone, which is told the row but not its length.
    width_ = values;
    return rows_.Allocate(static_cast<int32_t>(values), static_cast<int32_t>(rows));
  }
  void* Row(uint32_t r) override { return rows_.Row(static_cast<int32_t>(r)); }
  void RowDone(uint32_t r) override {
    // The decoder has written bytes into the front of a row with room for uint16 values. They must
    // be widened before the row is passed on, because rows_ expects finished samples in RowDone.
    if (narrow_) {
      // uint8 values widened in place, from the last.
      uint16_t* row = rows_.Row(static_cast<int32_t>(r));
      const auto* bytes = reinterpret_cast<const uint8_t*>(row);
      for (uint32_t j = width_; j-- > 0;) row[j] = bytes[j];
    }
    rows_.RowDone(static_cast<int32_t>(r));
  }
  bool Whole() const override { return rows_.Whole(); }

 private:
  RowTarget& rows_;
  bool narrow_;
  uint32_t width_ = 0;
};

}  // namespace

Status TiffReader::ReadFirstPlane(const char* path, RowTarget& rows, WarningSink& warnings, TiffInfo* info) {
  TiffSeries series;
  if (Status s = ReadSeries(path, series, warnings); !s.ok()) return s;
  // Checked before any room is requested: these two kinds fit the uint16 rows without loss, and
  // RowsAsPlane ignores the kind it is given.
  if (series.kind != SampleKind::kUInt8 && series.kind != SampleKind::kUInt16) {
    return Status::Failure(std::string(path) + " : " + KindName(series.kind) + " samples not supported.");
  }
  RowsAsPlane plane(rows, series.kind == SampleKind::kUInt8);
  Status read = ReadPlane(path, series, 0, 0, 0, plane, warnings);
  // Filled in from the series even when the plane could not be read; the status returned below
  // tells the two cases apart.
  if (info != nullptr) {
    info->width = static_cast<int32_t>(series.width);
    info->height = static_cast<int32_t>(series.height);
    info->bitsPerSample = static_cast<int32_t>(series.bits);
    info->description.reset();
    if (!series.pages.empty()) {
      const tiff::PageLayout& p = series.pages.front();
      info->compression = p.compression;
      info->predictor = p.predictor != 1;
      info->bigEndian = series.bigEndian;
      // Tiles have no rows per strip, so 0 marks a tiled page, and strips then counts the entries
      // of its offset table.
      info->rowsPerStrip = p.tiled ? 0 : static_cast<int32_t>(p.unitHeight);
      info->strips = static_cast<uint32_t>(p.offsets.count);
    }
  }
  return read;
}

}  // namespace qs
