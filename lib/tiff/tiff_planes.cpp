// One plane of a page, from its strips or tiles, on several threads.
//
// The plane is decoded a band of rows at a time, a band being whole strips
// or whole rows of tiles.  Workers take the band's strips or tiles in order,
// each with its own window, codec state and buffers, and write their rows
// straight into the band: into the target itself when it keeps the whole
// plane, else into a band buffer that is then handed to the target row by
// row.  Each strip or tile keeps its warnings and its failure; they are
// passed on in strip or tile order, up to the first failure, so the
// messages are those of one thread reading the strips in turn.
//
// A stored row of a strip or tile goes through three steps: its samples
// unpacked to whole values in the machine's byte order, the predictor
// undone, and its pixels inside the image copied (all samples of a pixel, or
// one of them) to the row of the plane.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "parallel_tasks.h"
#include "tiff_decoders.h"
#include "tiff_pages.h"
#include "tiff_predictor.h"

namespace qs {

namespace tiff {

namespace {

// Strips or tiles of a band hold about this many bytes of rows for a target
// that takes the plane row by row.
constexpr uint64_t kBandBytes = uint64_t{4} << 20;

struct UnitResult {
  bool failed = false;
  std::string failure;
  std::vector<std::string> warnings;
};

class UnitWarnings final : public WarningSink {
 public:
  explicit UnitWarnings(std::vector<std::string>& lines) : lines_(lines) {}
  void Warning(std::string_view line) override { lines_.emplace_back(line); }

 private:
  std::vector<std::string>& lines_;
};

struct Worker {
  std::unique_ptr<Storage> storage;  // window and LZW table, for the byte decoders
  BlockDecoder block;
  std::vector<uint8_t> packed;   // the stored bytes of a strip or tile (block codecs)
  std::vector<uint8_t> decoded;  // a decoded strip or tile, or one stored row
  std::vector<uint8_t> scratch;  // one row of values
};

// All of n bytes at `at`; false when the file ends first.
bool ReadFully(int fd, uint8_t* dst, size_t n, uint64_t at) {
  while (n > 0) {
    ssize_t got = pread(fd, dst, n, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    dst += got;
    n -= static_cast<size_t>(got);
    at += static_cast<uint64_t>(got);
  }
  return true;
}

template <class T>
T Swapped(T v) {
  if constexpr (sizeof(T) == 2) return static_cast<T>(__builtin_bswap16(v));
  if constexpr (sizeof(T) == 4) return static_cast<T>(__builtin_bswap32(v));
  if constexpr (sizeof(T) == 8) return static_cast<T>(__builtin_bswap64(v));
  return v;
}

// Samples of `bits` bits, most significant bit first, as values of T.
template <class T>
void UnpackBits(const uint8_t* src, uint64_t values, uint32_t bits, T* dst) {
  uint64_t bit = 0;
  for (uint64_t j = 0; j < values; ++j, bit += bits) {
    uint64_t v = 0;
    for (uint32_t k = 0; k < bits; ++k) {
      const uint64_t at = bit + k;
      v = v << 1 | ((src[at >> 3] >> (7 - (at & 7))) & 1u);
    }
    dst[j] = static_cast<T>(v);
  }
}

// Floating-point prediction undone (the bytes of each row differenced, then
// laid out most significant byte plane first), into values in the
// machine's byte order.  The source is changed.
template <class T>
void UndoFloatPredictor(uint8_t* src, uint64_t values, uint32_t stride, T* dst) {
  const uint64_t bytes = values * sizeof(T);
  for (uint64_t i = stride; i < bytes; ++i) src[i] = static_cast<uint8_t>(src[i] + src[i - stride]);
  auto* out = reinterpret_cast<uint8_t*>(dst);
  for (uint64_t k = 0; k < values; ++k) {
    for (size_t b = 0; b < sizeof(T); ++b) {
      const size_t plane = std::endian::native == std::endian::little ? sizeof(T) - 1 - b : b;
      out[k * sizeof(T) + b] = src[plane * values + k];
    }
  }
}

template <class T>
void UndoDifferencing(T* v, uint64_t values, uint32_t stride, uint32_t bits) {
  if constexpr (sizeof(T) == 2) {
    // One sample a pixel: eight at a time, as the first-image reader does.
    if (stride == 1 && values <= UINT32_MAX) {
      return UndoPredictor(reinterpret_cast<uint16_t*>(v), static_cast<uint32_t>(values), bits);
    }
  }
  const T mask = bits >= sizeof(T) * 8 ? static_cast<T>(~T{0}) : static_cast<T>((T{1} << bits) - 1);
  for (uint64_t j = stride; j < values; ++j) v[j] = static_cast<T>((v[j - stride] + v[j]) & mask);
}

// One stored row of `values` samples into values of T at dst.
template <class T>
void RowValues(uint8_t* src, uint64_t values, const PageLayout& p, uint32_t stride, bool bigEndian, T* dst) {
  if (p.predictor == 3) return UndoFloatPredictor(src, values, stride, dst);
  if (p.bits == sizeof(T) * 8) {
    std::memcpy(dst, src, values * sizeof(T));
    if (sizeof(T) > 1 && bigEndian != (std::endian::native == std::endian::big)) {
      for (uint64_t j = 0; j < values; ++j) dst[j] = Swapped(dst[j]);
    }
  } else {
    UnpackBits(src, values, p.bits, dst);
  }
  if (p.predictor == 2) UndoDifferencing(dst, values, stride, p.bits);
}

void RowValues(uint8_t* src, uint64_t values, const PageLayout& p, uint32_t stride, bool bigEndian, uint8_t* dst,
               size_t size) {
  switch (size) {
    case 1: return RowValues(src, values, p, stride, bigEndian, dst);
    case 2: return RowValues(src, values, p, stride, bigEndian, reinterpret_cast<uint16_t*>(dst));
    case 4: return RowValues(src, values, p, stride, bigEndian, reinterpret_cast<uint32_t*>(dst));
    default: return RowValues(src, values, p, stride, bigEndian, reinterpret_cast<uint64_t*>(dst));
  }
}

struct Plane {
  const PageLayout* page;
  int pick;
  bool bigEndian;
  uint32_t across;
  uint64_t units;      // strips or tiles of the plane
  uint64_t tableBase;  // index of the plane's first in the tables
  uint32_t n;          // samples in a stored row per pixel
  uint64_t rowBytes;   // bytes of a stored row
  size_t size;         // bytes of a value
  size_t outPixel;     // bytes of a delivered pixel
  const uint64_t* offsets;
  const uint64_t* counts;
};

// Where the rows of the band go: the target's own rows (a whole target,
// whose Row any thread may call), or the band buffer from row `first` on.
struct Band {
  PlaneTarget* target = nullptr;
  uint32_t firstRow = 0;  // the target row of the plane's row 0
  uint8_t* buffer = nullptr;
  uint32_t first = 0;
  size_t rowBytes = 0;

  uint8_t* Row(uint32_t r) const {
    if (target != nullptr) return static_cast<uint8_t*>(target->Row(firstRow + r));
    return buffer + size_t{r - first} * rowBytes;
  }
};

const char* BadData(uint32_t compression) { return compression == 50000 ? "bad Zstd data." : "bad Deflate data."; }

void DecodeUnit(const ReadState& shared, uint64_t fileSize, const Plane& plane, uint64_t u, const Band& band, Worker& w,
                UnitResult& result) {
  const PageLayout& p = *plane.page;
  const uint64_t ty = u / plane.across;
  const uint64_t tx = u % plane.across;
  const auto y0 = static_cast<uint32_t>(ty * p.unitHeight);
  const auto x0 = static_cast<uint32_t>(tx * p.unitWidth);
  const uint32_t used = std::min(p.unitHeight, p.height - y0);
  const uint32_t stored = p.tiled ? p.unitHeight : used;
  const uint32_t pixels = std::min(p.unitWidth, p.width - x0);
  const uint64_t values = uint64_t{p.unitWidth} * plane.n;
  const uint64_t offset = plane.offsets[plane.tableBase + u];
  const uint64_t count = plane.counts[plane.tableBase + u];

  ReadState s;
  s.path = shared.path;
  UnitWarnings warnings(result.warnings);
  s.warnings = &warnings;
  auto finish = [&] {
    result.failed = s.failed;
    result.failure = std::move(s.failure);
  };
  if (offset > fileSize || count > fileSize - offset) {
    s.Fail(p.tiled ? "truncated tile." : "truncated strip.");
    return finish();
  }
  const size_t outRow = static_cast<size_t>(pixels) * plane.outPixel;
  try {
    w.scratch.resize(static_cast<size_t>(values * plane.size));
  } catch (const std::bad_alloc&) {
    s.Fail("no allocatable memory for cell.");
    return finish();
  }
  // Row k of the strip or tile, at src, to the plane.
  auto place = [&](uint8_t* src, uint32_t k) {
    uint8_t* out = band.Row(y0 + k) + size_t{x0} * plane.outPixel;
    if (plane.pick < 0 && pixels == p.unitWidth) {
      RowValues(src, values, p, plane.n, plane.bigEndian, out, plane.size);
      return;
    }
    RowValues(src, values, p, plane.n, plane.bigEndian, w.scratch.data(), plane.size);
    if (plane.pick < 0) {
      std::memcpy(out, w.scratch.data(), outRow);
    } else {
      const uint8_t* from = w.scratch.data() + static_cast<size_t>(plane.pick) * plane.size;
      const size_t step = plane.n * plane.size;
      for (uint32_t j = 0; j < pixels; ++j) std::memcpy(out + j * plane.size, from + j * step, plane.size);
    }
  };

  if (p.compression == 1 || p.compression == 5 || p.compression == 32773) {
    if (!w.storage) w.storage = std::make_unique_for_overwrite<Storage>();
    const StripDecoder& decoder = p.compression == 1 ? kNICDecoder : p.compression == 5 ? kLZWDecoder : kMPBDecoder;
    s.storage = w.storage.get();
    s.fd = shared.fd;
    s.mapped = shared.mapped;
    s.mappedSize = shared.mappedSize;
    s.held = shared.held;
    s.bigEndian = plane.bigEndian;
    s.byte = p.reversed ? bitR.v : bitN.v;
    s.readEnd = offset + count;
    w.decoded.resize(static_cast<size_t>(plane.rowBytes));
    decoder.start(s, offset, count);
    for (uint32_t k = 0; k < stored; ++k) {
      decoder.decodeRow(s, w.decoded.data(), w.decoded.size());
      if (s.failed) return finish();
      if (k + 1 == stored) decoder.end(s);
      if (s.failed) return finish();
      if (k < used) place(w.decoded.data(), k);
    }
    return finish();
  }

  // Deflate and Zstd: the strip or tile whole.
  const uint64_t want = plane.rowBytes * stored;
  if (want > MostDecoded(p.compression, count) + 64) {
    s.Fail(BadData(p.compression));
    return finish();
  }
  try {
    w.decoded.resize(static_cast<size_t>(want));
    if (shared.mapped == nullptr || p.reversed) w.packed.resize(static_cast<size_t>(count));
  } catch (const std::bad_alloc&) {
    s.Fail("no allocatable memory for cell.");
    return finish();
  }
  const uint8_t* src;
  if (shared.mapped != nullptr && !p.reversed) {
    src = shared.mapped + offset;
  } else {
    if (shared.mapped != nullptr) {
      std::memcpy(w.packed.data(), shared.mapped + offset, static_cast<size_t>(count));
    } else if (!ReadFully(shared.fd, w.packed.data(), static_cast<size_t>(count), offset)) {
      s.Fail("unexpected end of file.");
      return finish();
    }
    if (p.reversed) {
      for (uint8_t& b : w.packed) b = bitR.v[b];
    }
    src = w.packed.data();
  }
  const bool ok = p.compression == 50000
                      ? w.block.Zstd(src, static_cast<size_t>(count), w.decoded.data(), static_cast<size_t>(want))
                      : w.block.Deflate(src, static_cast<size_t>(count), w.decoded.data(), static_cast<size_t>(want));
  if (!ok) {
    s.Fail(BadData(p.compression));
    return finish();
  }
  for (uint32_t k = 0; k < used; ++k) place(w.decoded.data() + k * plane.rowBytes, k);
  finish();
}

// Reads a table of strip or tile offsets or byte counts.
void ReadTable(ReadState& s, const ValueTable& t, std::vector<uint64_t>& out) {
  const unsigned size = t.type == 3 ? 2 : t.type == 4 ? 4 : 8;
  out.resize(static_cast<size_t>(t.count));
  s.Seek(t.at);
  for (uint64_t i = 0; i < t.count && !s.failed; ++i) {
    uint64_t v = 0;
    for (unsigned k = 0; k < size; ++k) {
      const uint64_t b = s.GetChar();
      v = s.bigEndian ? (v << 8 | b) : (v | b << (8 * k));
    }
    out[static_cast<size_t>(i)] = v;
  }
}

}  // namespace

void DecodePlane(ReadState& s, uint64_t fileSize, const PlaneJob& job, PlaneTarget& target, bool& stopped) {
  stopped = false;
  const PageLayout& p = *job.page;
  std::vector<uint64_t> offsets, counts;
  try {
    ReadTable(s, p.offsets, offsets);
    if (!s.failed) ReadTable(s, p.counts, counts);
  } catch (const std::bad_alloc&) {
    return s.Fail("no allocatable memory for cell.");
  }
  if (s.failed) return;

  Plane plane{};
  plane.page = &p;
  plane.pick = job.pick;
  plane.bigEndian = s.bigEndian;
  plane.across = static_cast<uint32_t>((uint64_t{p.width} + p.unitWidth - 1) / p.unitWidth);
  const uint64_t down = (uint64_t{p.height} + p.unitHeight - 1) / p.unitHeight;
  plane.units = plane.across * down;
  plane.tableBase = p.planar ? plane.units * job.samplePlane : 0;
  plane.n = p.planar ? 1 : p.samples;
  plane.rowBytes = (uint64_t{p.unitWidth} * plane.n * p.bits + 7) / 8;
  plane.size = SampleBytes(p.kind);
  plane.outPixel = plane.size * (job.pick < 0 ? plane.n : 1);
  plane.offsets = offsets.data();
  plane.counts = counts.data();
  const size_t outRow = size_t{p.width} * plane.outPixel;

  // Bands of whole strips or rows of tiles.
  const bool whole = target.Whole();
  uint32_t bandRows = p.height;
  std::vector<uint8_t> buffer;
  if (!whole) {
    const uint64_t unitRowsBytes = uint64_t{p.unitHeight} * outRow;
    const uint64_t per = std::max<uint64_t>(1, kBandBytes / std::max<uint64_t>(1, unitRowsBytes));
    bandRows = static_cast<uint32_t>(std::min<uint64_t>(p.height, per * p.unitHeight));
    try {
      buffer.resize(size_t{bandRows} * outRow);
    } catch (const std::bad_alloc&) {
      return s.Fail("no allocatable memory for cell.");
    }
  }
  const unsigned threads = std::max(1u, job.threads);
  std::vector<std::unique_ptr<Worker>> workers(threads);
  Band band;
  band.target = whole ? &target : nullptr;
  band.firstRow = job.firstRow;
  band.buffer = buffer.data();
  band.rowBytes = outRow;
  // Strips or tiles are handed out this many at a time, so that what each
  // keeps (its warnings, its failure) stays small however many there are.
  constexpr uint64_t kRound = 4096;
  std::vector<UnitResult> results;
  for (uint32_t first = 0; first < p.height; first += bandRows) {
    const uint32_t end = std::min(p.height, first + bandRows);
    band.first = first;
    const uint64_t b0 = uint64_t{first / p.unitHeight} * plane.across;
    const uint64_t b1 = std::min(plane.units, uint64_t{(end + p.unitHeight - 1) / p.unitHeight} * plane.across);
    for (uint64_t u0 = b0; u0 < b1; u0 += kRound) {
      const uint64_t u1 = std::min(b1, u0 + kRound);
      results.assign(static_cast<size_t>(u1 - u0), UnitResult());
      std::atomic<uint64_t> next{u0};
      std::atomic<uint64_t> firstFailed{UINT64_MAX};
      std::atomic<bool> halted{false};
      const auto count = static_cast<unsigned>(std::min<uint64_t>(threads, u1 - u0));
      for (unsigned i = 0; i < count; ++i) {
        if (!workers[i]) workers[i] = std::make_unique<Worker>();
      }
      RunTasks(count, count, [&](size_t wi) {
        Worker& w = *workers[wi];
        for (uint64_t u = next.fetch_add(1); u < u1; u = next.fetch_add(1)) {
          if (u > firstFailed.load(std::memory_order_relaxed)) return;
          if (job.stop != nullptr && job.stop->load(std::memory_order_relaxed)) {
            halted.store(true, std::memory_order_relaxed);
            return;
          }
          UnitResult& result = results[static_cast<size_t>(u - u0)];
          try {
            DecodeUnit(s, fileSize, plane, u, band, w, result);
          } catch (const std::bad_alloc&) {
            result.failed = true;
            result.failure = std::string(s.path) + " : no allocatable memory for cell.";
          }
          if (result.failed) {
            uint64_t seen = firstFailed.load(std::memory_order_relaxed);
            while (u < seen && !firstFailed.compare_exchange_weak(seen, u)) {
            }
          }
        }
      });
      for (UnitResult& result : results) {
        for (const std::string& line : result.warnings) s.warnings->Warning(line);
        if (result.failed) {
          s.failed = true;
          s.failure = std::move(result.failure);
          return;
        }
      }
      if (halted.load()) {
        stopped = true;
        return;
      }
    }
    if (!whole) {
      for (uint32_t r = first; r < end; ++r) {
        std::memcpy(target.Row(job.firstRow + r), band.Row(r), outRow);
        target.RowDone(job.firstRow + r);
      }
    }
  }
  if (whole) {
    for (uint32_t r = 0; r < p.height; ++r) target.RowDone(job.firstRow + r);
  }
}

}  // namespace tiff

}  // namespace qs
