// Every page of a file: the header (classic TIFF or BigTIFF, either byte
// order), the chain of directories and the tags of each page.
//
// A directory is read whole into memory and looked up there.  Before
// anything is reserved for it, its entry count is checked against the file's
// size; the directories of one chain together may not claim more bytes
// than the file has, so neither a loop nor overlapping directories make the
// walk cost more than one pass over the file.
#include "tiff_pages.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace qs {

namespace tiff {

namespace {

// One directory entry: its field type, count, and the file offset of its
// values (the entry's own value field when they fit in it).
struct Entry {
  uint32_t type = 0;
  uint64_t count = 0;
  uint64_t at = 0;
};

// Bytes in one value of a field type, or 0 for an unknown type, which callers must test before
// dividing by it.
uint64_t TypeSize(uint32_t type) {
  switch (type) {
    case 1:
    case 2:
    case 6:
    case 7: return 1;
    case 3:
    case 8: return 2;
    case 4:
    case 9:
    case 11:
    case 13: return 4;
    case 5:
    case 10:
    case 12:
    case 16:
    case 17:
    case 18: return 8;
    default: return 0;
  }
}

// Reads from the current position and moves it; callers test s.failed afterwards. The bytes 2A 00
// give 42 in little-endian order, as do 00 2A in big-endian order.
uint64_t Get(ReadState& s, unsigned bytes) {
  uint64_t v = 0;
  for (unsigned i = 0; i < bytes; ++i) {
    const uint64_t b = s.GetChar();
    v = s.bigEndian ? (v << 8 | b) : (v | b << (8 * i));
  }
  return v;
}

// The same assembly for bytes already in memory. Widening to 64 bits before the shift matters,
// since a shift by 32 or more on an int is undefined.
uint64_t FromBytes(const uint8_t* p, unsigned bytes, bool bigEndian) {
  uint64_t v = 0;
  for (unsigned i = 0; i < bytes; ++i) v = bigEndian ? (v << 8 | p[i]) : (v | uint64_t{p[i]} << (8 * i));
  return v;
}

// The tags a page is read by.
enum : uint32_t {
  kNewSubfileType = 254,
  kSubfileType = 255,
  kImageWidth = 256,
  kImageLength = 257,
  kBitsPerSample = 258,
  kCompression = 259,
  kPhotometric = 262,
  kFillOrder = 266,
  kImageDescription = 270,
  kStripOffsets = 273,
  kSamplesPerPixel = 277,
  kRowsPerStrip = 278,
  kStripByteCounts = 279,
  kPlanarConfiguration = 284,
  kPredictor = 317,
  kTileWidth = 322,
  kTileLength = 323,
  kTileOffsets = 324,
  kTileByteCounts = 325,
  kSampleFormat = 339,
};

// The position in this list is the tag's slot in Directory. A tag added to the enum but not here
// would be dropped by Set and look absent to Find.
constexpr uint32_t kTags[] = {kNewSubfileType,  kSubfileType,  kImageWidth,      kImageLength,         kBitsPerSample,
                              kCompression,     kPhotometric,  kFillOrder,       kImageDescription,    kStripOffsets,
                              kSamplesPerPixel, kRowsPerStrip, kStripByteCounts, kPlanarConfiguration, kPredictor,
                              kTileWidth,       kTileLength,   kTileOffsets,     kTileByteCounts,      kSampleFormat};
constexpr size_t kTagCount = sizeof kTags / sizeof kTags[0];

size_t TagSlot(uint32_t tag) {
  for (size_t i = 0; i < kTagCount; ++i) {
    if (kTags[i] == tag) return i;
  }
  return kTagCount;
}

// The entries of one directory that a page is read by (the first of each
// tag), and the file they are in.
class Directory {
 public:
  // Keeps a reference to the read state, which must outlive the object; reading a value moves its
  // position.
  Directory(ReadState& s, uint64_t fileSize) : s_(s), fileSize_(fileSize) {}

  void Set(uint32_t tag, const Entry& e) {
    const size_t slot = TagSlot(tag);
    if (slot < kTagCount && !present_[slot]) {
      entries_[slot] = e;
      present_[slot] = true;
    }
  }
  // The pointer leads into this object and is good only as long as the Directory is. Null means
  // that the tag is absent or of an unknown type.
  const Entry* Find(uint32_t tag) const {
    const size_t slot = TagSlot(tag);
    return slot < kTagCount && present_[slot] ? &entries_[slot] : nullptr;
  }

  // Whether the entry's values lie in the file.
  bool InFile(const Entry& e) const {
    const uint64_t size = TypeSize(e.type);
    if (size == 0) return false;
    // With the count bounded by a division, count * size below cannot overflow; the last test
    // subtracts for the same reason.
    if (e.count > fileSize_ / size) return false;
    return e.at <= fileSize_ && fileSize_ - e.at >= e.count * size;
  }

  // Value i of an integer entry (BYTE, SHORT, LONG, LONG8).
  uint64_t Value(const Entry& e, uint64_t i) {
    // Checks nothing itself: call InFile first and keep i below the count. Values stored inside
    // the entry need no special case, since e.at then points at the entry's own field.
    const uint64_t size = TypeSize(e.type);
    s_.Seek(e.at + i * size);
    return Get(s_, static_cast<unsigned>(size));
  }

  static bool Integer(const Entry& e) { return e.type == 1 || e.type == 3 || e.type == 4 || e.type == 16; }

  // A tag of one integer value (or the first of several): the value, the
  // fallback when the tag is absent, and `bad` when it is there but is no
  // integer or has no value.
  uint64_t Scalar(uint32_t tag, uint64_t fallback, bool& bad) {
    // bad is set here but not cleared, so a caller can read several tags and test it once, and
    // must reset it to forgive an error.
    const Entry* e = Find(tag);
    if (e == nullptr) return fallback;
    if (!Integer(*e) || e->count == 0 || !InFile(*e)) {
      bad = true;
      return 0;
    }
    return Value(*e, 0);
  }

  // A tag of one value per sample, all equal (BitsPerSample, SampleFormat).
  uint64_t PerSample(uint32_t tag, uint64_t fallback, uint64_t samples, bool& bad) {
    const Entry* e = Find(tag);
    if (e == nullptr) return fallback;
    if (!Integer(*e) || e->count == 0 || !InFile(*e)) {
      bad = true;
      return 0;
    }
    const uint64_t first = Value(*e, 0);
    // Fewer values than samples are accepted and extra ones ignored. For 3 samples, 8, 8, 8 or a
    // single 8 gives 8, while 5, 6, 5 sets bad.
    const uint64_t n = std::min(e->count, samples);
    for (uint64_t i = 1; i < n; ++i) {
      if (Value(*e, i) != first) bad = true;
    }
    return first;
  }

 private:
  ReadState& s_;
  uint64_t fileSize_;
  Entry entries_[kTagCount]{};
  bool present_[kTagCount]{};
};

// Serves the error text only. For null, ReadPage prints the number instead.
const char* CompressionName(uint64_t c) {
  switch (c) {
    case 2: return "CCITT RLE";
    case 3: return "CCITT Group 3";
    case 4: return "CCITT Group 4";
    case 6: return "old-style JPEG";
    case 7: return "JPEG";
    case 9: return "JBIG";
    case 10: return "JBIG2";
    case 32766: return "NeXT";
    case 32771: return "CCITT RLEW";
    case 32809: return "ThunderScan";
    case 32895:
    case 32896:
    case 32897:
    case 32898: return "IT8";
    case 32908:
    case 32909: return "Pixar";
    case 32947: return "DCS";
    case 34661: return "JBIG";
    case 34676: return "SGILog";
    case 34677: return "SGILog24";
    case 34712: return "JPEG 2000";
    case 34887: return "LERC";
    case 34925: return "LZMA";
    case 34933: return "PNG";
    case 34934: return "JPEG XR";
    case 50001: return "WebP";
    case 50002: return "JPEG XL";
    default: return nullptr;
  }
}

// Unsigned integers of up to 16 bits widen to the next kind, so 12 bits become kUint16; signed and
// floating samples need an exact width, and 24 bits are refused throughout. When ok is false the
// returned kind means nothing.
SampleKind KindOf(uint64_t format, uint64_t bits, bool& ok) {
  ok = true;
  if (format == 1) {
    if (bits >= 1 && bits <= 8) return SampleKind::kUint8;
    if (bits >= 9 && bits <= 16) return SampleKind::kUint16;
    if (bits == 32) return SampleKind::kUint32;
  } else if (format == 2) {
    if (bits == 8) return SampleKind::kInt8;
    if (bits == 16) return SampleKind::kInt16;
    if (bits == 32) return SampleKind::kInt32;
  } else if (format == 3) {
    if (bits == 32) return SampleKind::kFloat32;
    if (bits == 64) return SampleKind::kFloat64;
  }
  ok = false;
  return SampleKind::kUint8;
}

// The layout of one page from its directory; the first defect, if any, in
// `problem`.
void ReadPage(Directory& d, PageEntry& page) {
  // Stops at the first defect but leaves the fields read so far. MakeSeries relies on this: it
  // compares the width and height of a defective page to decide whether to skip it or fail.
  PageLayout& p = page.layout;
  std::string& problem = page.problem;
  bool bad = false;
  const uint64_t subfile = d.Scalar(kNewSubfileType, 0, bad);
  const uint64_t oldSubfile = d.Scalar(kSubfileType, 1, bad);
  // Bit 0 of the new tag or the value 2 of the old one marks a reduced page. A malformed tag of
  // this pair is not held against the page, which is why bad is cleared afterwards.
  page.reduced = (!bad && (subfile & 1) != 0) || oldSubfile == 2;
  bad = false;

  const uint64_t width = d.Scalar(kImageWidth, 0, bad);
  const uint64_t height = d.Scalar(kImageLength, 0, bad);
  if (bad || width == 0 || height == 0) return void(problem = "missing image size.");
  // Below 2^31, rounding up to whole tiles in 32 bits, as MakeSeries does with height + unitHeight
  // - 1, cannot wrap.
  if (width >= 0x80000000u || height >= 0x80000000u) return void(problem = "too large image size.");
  p.width = static_cast<uint32_t>(width);
  p.height = static_cast<uint32_t>(height);

  const uint64_t samples = d.Scalar(kSamplesPerPixel, 1, bad);
  if (bad || samples == 0 || samples > 0xFFFF) return void(problem = "bad samples per pixel.");
  p.samples = static_cast<uint32_t>(samples);
  const uint64_t bits = d.PerSample(kBitsPerSample, 1, samples, bad);
  // A coarse range check; KindOf then decides which widths go with the sample format.
  if (bad || bits == 0 || bits > 64) return void(problem = "bad bits per sample.");
  p.bits = static_cast<uint32_t>(bits);
  const uint64_t format = d.PerSample(kSampleFormat, 1, samples, bad);
  if (bad || format < 1 || format > 3) return void(problem = "bad sample format.");
  bool known = false;
  p.kind = KindOf(format, bits, known);
  if (!known) return void(problem = "bad bits per sample.");

  const uint64_t compression = d.Scalar(kCompression, 1, bad);
  if (bad) return void(problem = "unknown image compression method.");
  switch (compression) {
    case 1:
    case 5:
    case 32773: break;
    case 8:
    case 32946:
      // Whether these methods can be decoded depends on the build, so it is settled here, before
      // any data is read.
      if (!HaveDeflate()) return void(problem = "Deflate compression not supported in this build.");
      break;
    case 50000:
      if (!HaveZstd()) return void(problem = "Zstd compression not supported in this build.");
      break;
    default:
      if (const char* name = CompressionName(compression))
        return void(problem = std::string(name) + " compression not supported.");
      return void(problem = "compression " + std::to_string(compression) + " not supported.");
  }
  p.compression = static_cast<uint32_t>(compression);

  const uint64_t photometric = d.Scalar(kPhotometric, 1, bad);
  // Photometric serves only to refuse a page; the value is not kept in the layout.
  if (bad || photometric == 6 || photometric == 32844 || photometric == 32845) {
    return void(problem = "bad photometric interpretation.");
  }
  const uint64_t fill = d.Scalar(kFillOrder, 1, bad);
  if (bad || (fill != 1 && fill != 2)) return void(problem = "unknown fill order.");
  p.reversed = fill == 2;
  const uint64_t planar = d.Scalar(kPlanarConfiguration, 1, bad);
  if (bad || (planar != 1 && planar != 2)) return void(problem = "bad planar configuration.");
  // With one sample both configurations store the same bytes. Treating them as one lets SameShape
  // match such pages.
  p.planar = planar == 2 && samples > 1;
  const uint64_t predictor = d.Scalar(kPredictor, 1, bad);
  const bool isFloat = format == 3;
  // Predictor 3 is taken for floating samples only, while 1 and 2 go with any format.
  if (bad || predictor < 1 || predictor > 3 || (predictor == 3 && !isFloat)) {
    return void(problem = "unknown differencing predictor.");
  }
  p.predictor = static_cast<uint32_t>(predictor);

  const char* offsetName;
  const char* countName;
  uint32_t offsetTag;
  uint32_t countTag;
  // One of these tags is enough to make the page tiled; what is then missing is reported as a tile
  // defect, not replaced by strips.
  p.tiled = d.Find(kTileWidth) != nullptr || d.Find(kTileLength) != nullptr || d.Find(kTileOffsets) != nullptr;
  if (p.tiled) {
    const uint64_t tw = d.Scalar(kTileWidth, 0, bad);
    const uint64_t tl = d.Scalar(kTileLength, 0, bad);
    if (bad || tw == 0 || tl == 0 || tw >= 0x80000000u || tl >= 0x80000000u) return void(problem = "bad tile size.");
    p.unitWidth = static_cast<uint32_t>(tw);
    p.unitHeight = static_cast<uint32_t>(tl);
    offsetName = "missing tile offset.";
    countName = "missing tile bytes count.";
    offsetTag = kTileOffsets;
    countTag = kTileByteCounts;
  } else {
    // Without the tag the whole page is one strip.
    const uint64_t rps = d.Scalar(kRowsPerStrip, height, bad);
    if (bad || rps == 0) return void(problem = "bad rows per strip.");
    p.unitWidth = p.width;
    // Files may give a huge value to mean a single strip: 4294967295 rows on a page 480 high
    // becomes 480. Cutting to the height first also makes the cast lossless.
    p.unitHeight = static_cast<uint32_t>(std::min(rps, height));
    offsetName = "missing strip offset.";
    countName = "missing strip bytes count.";
    offsetTag = kStripOffsets;
    countTag = kStripByteCounts;
  }
  // Every size the decoding forms, in 64 bits: a row of a strip or tile, a
  // whole strip or tile.
  const uint64_t across = (uint64_t{p.width} + p.unitWidth - 1) / p.unitWidth;
  // Partial tiles at the edges count as whole ones: a 1000 x 1000 page in 256 x 256 tiles has 4 *
  // 4 = 16 units, or 48 with 3 planar samples.
  const uint64_t down = (uint64_t{p.height} + p.unitHeight - 1) / p.unitHeight;
  const uint64_t units = across * down * (p.planar ? samples : 1);
  // The earlier limits on width, samples and bits keep this below 2^53. The product with the
  // unit's height can pass 64 bits, hence the checked multiplication.
  const uint64_t rowBits = uint64_t{p.unitWidth} * (p.planar ? 1 : samples) * bits;
  uint64_t unitBytes = 0;
  if (__builtin_mul_overflow((rowBits + 7) / 8, uint64_t{p.unitHeight}, &unitBytes) ||
      unitBytes >= (uint64_t{1} << 48)) {
    return void(problem = "too large image size.");
  }
  const Entry* offsets = d.Find(offsetTag);
  const Entry* counts = d.Find(countTag);
  // Records where a table lies after checking its type, length and range; its values stay in the
  // file. The count must equal the number of units exactly.
  const auto table = [&](const Entry* e, const char* missing, ValueTable& out) {
    if (e == nullptr || (e->type != 3 && e->type != 4 && e->type != 16)) return void(problem = missing);
    if (e->count != units) {
      // "missing strip offset." becomes "bad number of strip offset."
      return void(problem = std::string("bad number of ") + (missing + 8));
    }
    if (!d.InFile(*e)) return void(problem = "unexpected end of file.");
    out = ValueTable{e->type, e->count, e->at};
  };
  table(offsets, offsetName, p.offsets);
  // Skipped after a defect in the offsets, so that the first message is the one kept.
  if (problem.empty()) table(counts, countName, p.counts);
}

}  // namespace

// Expects s at the start of the file, as the header is read without a seek. Damage to the chain
// fails s and ends the walk; a defect within a page is noted in that page and the walk goes on.
void ReadDirectories(ReadState& s, uint64_t fileSize, std::vector<PageEntry>& pages,
                     std::optional<std::string>& description) {
  pages.clear();
  description.reset();
  const uint8_t magic = s.GetChar();
  if (s.failed) return;
  if (magic != 'I' && magic != 'M') return s.Fail("bad magic number.");
  // Must be set before the first Get, which takes the byte order from it.
  s.bigEndian = magic == 'M';
  if (s.GetChar() != magic) return s.Fail("bad magic number.");
  const uint64_t version = Get(s, 2);
  bool big = false;
  uint64_t ifd = 0;
  if (version == 42) {
    ifd = Get(s, 4);
  } else if (version == 43) {
    big = true;
    const uint64_t offsetSize = Get(s, 2);
    const uint64_t reserved = Get(s, 2);
    // Tested before the values are judged, so that a file that ends early keeps its read error and
    // is not reported as having a bad magic number.
    if (s.failed) return;
    if (offsetSize != 8 || reserved != 0) return s.Fail("bad magic number.");
    ifd = Get(s, 8);
  } else {
    if (s.failed) return;
    return s.Fail("bad magic number.");
  }
  if (s.failed) return;
  if (ifd == 0) return s.Fail("no image file directory.");

  const unsigned countBytes = big ? 8 : 2;
  // Tag and type take 2 bytes each, then come count and value field: 4 + 4 bytes in classic TIFF,
  // 8 + 8 in BigTIFF.
  const unsigned entryBytes = big ? 20 : 12;
  // Width of the value field, and also of the link to the next directory.
  const unsigned fieldBytes = big ? 8 : 4;
  std::unordered_set<uint64_t> seen;
  uint64_t claimed = 0;
  std::vector<uint8_t> block;
  while (ifd != 0) {
    if (!seen.insert(ifd).second) return s.Fail("image file directory loop.");
    // The first test keeps the subtraction from wrapping.
    if (ifd > fileSize || fileSize - ifd < countBytes) return s.Fail("unexpected end of file.");
    s.Seek(ifd);
    const uint64_t n = Get(s, countBytes);
    if (s.failed) return;
    // Bounds n before it is multiplied or used as a size. In a classic file of 1000 bytes, a
    // directory at 8 can have at most (1000 - 8 - 2) / 12 = 82 entries.
    if (n > (fileSize - ifd - countBytes) / entryBytes) return s.Fail("unexpected end of file.");
    const uint64_t size = countBytes + n * entryBytes + fieldBytes;
    // The entries may fit while the link after them does not.
    if (fileSize - ifd < size) return s.Fail("unexpected end of file.");
    claimed += size;
    if (claimed > fileSize) return s.Fail("image file directory loop.");
    // Holds the entries and the link, without the count, so entry i starts at i * entryBytes.
    block.resize(static_cast<size_t>(n * entryBytes + fieldBytes));
    s.GetChars(block.data(), block.size());
    if (s.failed) return;

    Directory d(s, fileSize);
    for (uint64_t i = 0; i < n; ++i) {
      const uint8_t* e = block.data() + i * entryBytes;
      Entry entry;
      const auto tag = static_cast<uint32_t>(FromBytes(e, 2, s.bigEndian));
      entry.type = static_cast<uint32_t>(FromBytes(e + 2, 2, s.bigEndian));
      entry.count = FromBytes(e + 4, big ? 8 : 4, s.bigEndian);
      const uint8_t* field = e + 4 + (big ? 8 : 4);
      const uint64_t typeSize = TypeSize(entry.type);
      if (typeSize == 0) continue;  // an unknown type counts as absent
      // Small values sit in the entry itself: with a 4-byte field, two SHORTs fit (2 <= 4 / 2) and
      // three do not. A type wider than the field gives a quotient of 0.
      if (entry.count <= fieldBytes / typeSize) {
        // File position of the value field, so that Directory::Value can seek to it like any
        // other. For the first entry of a classic directory at 8 it is 8 + 2 + 8 = 18.
        entry.at = ifd + countBytes + i * entryBytes + 4 + (big ? 8 : 4);
      } else {
        entry.at = FromBytes(field, fieldBytes, s.bigEndian);
      }
      d.Set(tag, entry);
    }
    // Taken from the block, since looking up tags moves the read position.
    const uint64_t next = FromBytes(block.data() + n * entryBytes, fieldBytes, s.bigEndian);

    PageEntry page;
    page.layout.ifd = ifd;
    ReadPage(d, page);
    if (s.failed) return;
    if (pages.empty()) {
      const Entry* text = d.Find(kImageDescription);
      // InFile bounds the count by the file's size before the string is allocated.
      if (text != nullptr && text->type == 2 && d.InFile(*text)) {
        std::string value(static_cast<size_t>(text->count), '\0');
        s.Seek(text->at);
        s.GetChars(reinterpret_cast<uint8_t*>(value.data()), value.size());
        if (s.failed) return;
        // Cuts the text at its first NUL. A text without one stays whole, as c_str() ends with a
        // NUL of its own.
        value.resize(std::char_traits<char>::length(value.c_str()));
        description = std::move(value);
      }
    }
    // Defective pages are kept too, so that positions in the list match the order of the chain,
    // which TiffData numbers depend on.
    pages.push_back(std::move(page));
    ifd = next;
  }
}

}  // namespace tiff

}  // namespace qs
