// The every-page profile of the TIFF reader on files built here: classic
// TIFF and BigTIFF in both byte orders, strips and tiles (edge tiles
// cropped), uncompressed and Deflate (as stored zlib blocks), several pages
// and samples; every read on one thread and on several, into a whole plane
// and row by row, must agree, and so must every broken copy of a file.
#include "tiff_pages.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tiff_reader.h"

using namespace qs;

namespace {

// A file's bytes, written in one byte order.
class Bytes {
 public:
  // The order is fixed for the whole buffer, so numbers written through Put and PutAt can't mix
  // orders.
  explicit Bytes(bool big) : big_(big) {}
  // Appends the low n bytes of v. With n = 2, 0x0102 becomes 01 02 in big order and 02 01 in
  // little.
  void Put(uint64_t v, unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
      const unsigned shift = big_ ? 8 * (n - 1 - i) : 8 * i;
      data.push_back(static_cast<uint8_t>(v >> shift));
    }
  }
  // Overwrites bytes already present and doesn't grow the buffer, so at + n must lie within it.
  // Build uses it to fill in a directory link once the directory's place is known.
  void PutAt(size_t at, uint64_t v, unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
      const unsigned shift = big_ ? 8 * (n - 1 - i) : 8 * i;
      data[at + i] = static_cast<uint8_t>(v >> shift);
    }
  }
  std::vector<uint8_t> data;

 private:
  bool big_;
};

// A zlib stream of stored blocks.
std::vector<uint8_t> StoredZlib(const std::vector<uint8_t>& raw) {
  // The two-byte zlib header; the blocks and a checksum follow.
  std::vector<uint8_t> out{0x78, 0x01};
  size_t at = 0;
  // The body runs at least once, so empty input still gets the final block that a stream needs.
  do {
    // A stored block gives its length in 16 bits, so longer input is split.
    const size_t n = std::min<size_t>(raw.size() - at, 65535);
    // The lowest bit marks the last block; the zero bits above it mean stored. The length and its
    // complement follow, low byte first whatever the TIFF's own byte order.
    out.push_back(at + n == raw.size() ? 1 : 0);
    out.push_back(static_cast<uint8_t>(n));
    out.push_back(static_cast<uint8_t>(n >> 8));
    out.push_back(static_cast<uint8_t>(~n));
    out.push_back(static_cast<uint8_t>(~n >> 8));
    out.insert(out.end(), raw.begin() + static_cast<ptrdiff_t>(at), raw.begin() + static_cast<ptrdiff_t>(at + n));
    at += n;
  } while (at < raw.size());
  // Adler-32 of the raw bytes. For the bytes 1 and 2, a goes 1, 2, 4 and b goes 0, 2, 6, giving
  // 0x00060004.
  uint32_t a = 1, b = 0;
  for (uint8_t c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  const uint32_t adler = b << 16 | a;
  // The checksum is stored high byte first, unlike the block lengths.
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(adler >> (8 * i)));
  return out;
}

struct FileLayout {
  bool big = false;  // byte order M
  bool bigTiff = false;
  // 37 by 29 is no multiple of the strip or tile sizes used with it, except for a strip of all 29
  // rows, so edges are usually partial: strips of 5 rows end in one of 4.
  uint32_t width = 37, height = 29, pages = 3, samples = 1;
  // A nonzero width selects tiles, and rowsPerStrip is then ignored.
  uint32_t tileWidth = 0, tileLength = 0;  // 0: strips
  uint32_t rowsPerStrip = 5;
  bool deflate = false;
  // Each sample in units of its own instead of interleaved by pixel.
  bool planar = false;
  uint32_t format = 1;  // 1 unsigned, 2 signed
};

// Sample s of pixel (x, y) of page p.
uint16_t Value(uint32_t p, uint32_t x, uint32_t y, uint32_t s) {
  // The differing factors make a swapped column and row show up. The sum wraps to 16 bits. The
  // last pixel of page 0, (36, 28), is 28 * 131 + 36 * 7 = 3920.
  return static_cast<uint16_t>(p * 10007u + y * 131u + x * 7u + s * 3001u);
}

// The file of a layout: page values from Value, 16-bit samples.
std::vector<uint8_t> Build(const FileLayout& layout) {
  Bytes f(layout.big);
  f.data.push_back(layout.big ? 'M' : 'I');
  f.data.push_back(layout.big ? 'M' : 'I');
  // The width of an offset, and also of an entry's count and value fields.
  const unsigned off = layout.bigTiff ? 8 : 4;
  // BigTIFF has its own version number, then the size of its offsets and a reserved zero.
  if (layout.bigTiff) {
    f.Put(43, 2);
    f.Put(8, 2);
    f.Put(0, 2);
  } else {
    f.Put(42, 2);
  }
  // The first directory's offset is unknown until its page data is written, so a zero holds the
  // place. linkAt keeps the position of the link to fill in next.
  const size_t firstIfdAt = f.data.size();
  f.Put(0, off);
  size_t linkAt = firstIfdAt;
  const bool tiled = layout.tileWidth != 0;
  // A strip is treated as a tile as wide as the image, so one loop writes both kinds.
  const uint32_t uw = tiled ? layout.tileWidth : layout.width;
  const uint32_t uh = tiled ? layout.tileLength : layout.rowsPerStrip;
  // Rounded up to cover the edges: with 16 by 16 tiles, 37 by 29 takes 3 across and 2 down.
  const uint32_t across = (layout.width + uw - 1) / uw;
  const uint32_t down = (layout.height + uh - 1) / uh;
  // Planar files repeat the whole grid of units once per sample, with one value a pixel; others
  // have one grid with n values a pixel.
  const uint32_t planes = layout.planar ? layout.samples : 1;
  const uint32_t n = layout.planar ? 1 : layout.samples;
  for (uint32_t p = 0; p < layout.pages; ++p) {
    std::vector<uint64_t> offsets, counts;
    for (uint32_t sp = 0; sp < planes; ++sp) {
      for (uint32_t ty = 0; ty < down; ++ty) {
        for (uint32_t tx = 0; tx < across; ++tx) {
          Bytes unit(layout.big);
          // The last strip stops at the image's end, while tiles are stored at full size.
          const uint32_t rows = tiled ? uh : std::min(uh, layout.height - ty * uh);
          for (uint32_t r = 0; r < rows; ++r) {
            for (uint32_t c = 0; c < uw; ++c) {
              for (uint32_t s = 0; s < n; ++s) {
                const uint32_t x = tx * uw + c, y = ty * uh + r;
                const bool inside = x < layout.width && y < layout.height;
                // Padding outside the image gets a fixed filler, so a reader that crops a tile
                // wrongly returns values that Value did not give.
                unit.Put(inside ? Value(p, x, y, layout.planar ? sp : s) : 0xEEEE, 2);
              }
            }
          }
          const std::vector<uint8_t> stored = layout.deflate ? StoredZlib(unit.data) : unit.data;
          // Taken before the unit is appended. The count is the stored size, after any
          // compression.
          offsets.push_back(f.data.size());
          counts.push_back(stored.size());
          f.data.insert(f.data.end(), stored.begin(), stored.end());
        }
      }
    }
    // The tables, then the directory.
    const unsigned tableType = layout.bigTiff ? 16 : 4;
    const unsigned tableBytes = layout.bigTiff ? 8 : 4;
    const size_t offsetsAt = f.data.size();
    for (uint64_t v : offsets) f.Put(v, tableBytes);
    const size_t countsAt = f.data.size();
    for (uint64_t v : counts) f.Put(v, tableBytes);
    const size_t bitsAt = f.data.size();
    for (uint32_t s = 0; s < layout.samples; ++s) f.Put(16, 2);
    // TIFF wants directories to start at an even offset, and a compressed unit can have an odd
    // length.
    if (f.data.size() % 2) f.data.push_back(0);
    const size_t ifd = f.data.size();
    // Fills in the header's link for the first page and the previous directory's link for later
    // ones.
    f.PutAt(linkAt, ifd, off);
    struct E {
      uint32_t tag, type;
      uint64_t count, value;
    };
    // For several samples BitsPerSample holds the offset of the values written above; the entry
    // loop below puts the values in the field instead when they fit.
    std::vector<E> entries = {{256, 4, 1, layout.width},
                              {257, 4, 1, layout.height},
                              {258, 3, layout.samples, layout.samples == 1 ? 16u : bitsAt},
                              {259, 3, 1, layout.deflate ? 8u : 1u},
                              {262, 3, 1, 1},
                              {277, 3, 1, layout.samples},
                              {284, 3, 1, layout.planar ? 2u : 1u},
                              {339, 3, 1, layout.format}};
    const uint64_t units = offsets.size();
    const auto table = [&](uint32_t tag, size_t at, const std::vector<uint64_t>& values) {
      // A table of one value must stand in the entry itself; an offset there would be read as the
      // value.
      const bool inline1 = units == 1;
      entries.push_back({tag, tableType, units, inline1 ? values[0] : at});
    };
    if (tiled) {
      entries.push_back({322, 4, 1, uw});
      entries.push_back({323, 4, 1, uh});
      table(324, offsetsAt, offsets);
      table(325, countsAt, counts);
    } else {
      table(273, offsetsAt, offsets);
      entries.push_back({278, 4, 1, uh});
      table(279, countsAt, counts);
    }
    // TIFF requires ascending tags, while the strip and tile tags were appended last.
    std::sort(entries.begin(), entries.end(), [](const E& a, const E& b) { return a.tag < b.tag; });
    f.Put(entries.size(), layout.bigTiff ? 8 : 2);
    for (const E& e : entries) {
      f.Put(e.tag, 2);
      f.Put(e.type, 2);
      f.Put(e.count, off);
      // A SHORT value stands in the field's first two bytes.
      if (e.type == 3 && e.count * 2 <= off) {
        // BitsPerSample of several samples: the values themselves.
        for (uint64_t i = 0; i < e.count; ++i) f.Put(e.count == 1 ? e.value : 16, 2);
        // Fills the rest of the field, which is empty when two samples take all four bytes of a
        // classic one.
        f.Put(0, static_cast<unsigned>(off - 2 * e.count));
      } else if (e.type == 4 && e.count == 1 && layout.bigTiff) {
        // The value takes the first four bytes of the eight. Written as one 8-byte number it would
        // land in the last four in big order.
        f.Put(e.value, 4);
        f.Put(0, 4);
      } else {
        f.Put(e.value, off);
      }
    }
    // The next page, if there is one, patches this link; the last page leaves it zero, which ends
    // the chain.
    linkAt = f.data.size();
    f.Put(0, off);
  }
  return f.data;
}

// The files the cases write, removed when the tests end.
struct WrittenFiles {
  // A set, because the broken-file test writes the same path again and again.
  std::set<std::string> paths;
  ~WrittenFiles() {
    for (const std::string& path : paths) std::remove(path.c_str());
  }
};
WrittenFiles written;

std::string Write(const std::vector<uint8_t>& data, const std::string& name) {
  // The process id keeps test processes running at once from sharing files.
  const std::string path = ::testing::TempDir() + std::to_string(getpid()) + "-" + name;
  written.paths.insert(path);
  // The temporary stream closes at the end of the statement, so the file is complete before its
  // path is returned.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return path;
}

// Rows taken one at a time, as a streaming caller takes them.
class RowByRow final : public PlaneTarget {
 public:
  bool Allocate(uint32_t values, uint32_t rows, SampleKind kind) override {
    // Damaged sizes can ask for huge planes; above 2^24 values the target refuses, so the test
    // does not try to hold them.
    if (uint64_t{values} * rows > (uint64_t{1} << 24)) return false;
    row_.assign(values * SampleBytes(kind), 0);
    bytes.clear();
    return true;
  }
  // Every row gets the same buffer, so its bytes last just until the next row is written. RowDone
  // saves them in the order of the calls, and rows delivered out of order would show up as
  // different bytes.
  void* Row(uint32_t) override { return row_.data(); }
  void RowDone(uint32_t) override { bytes.insert(bytes.end(), row_.begin(), row_.end()); }
  std::vector<uint8_t> bytes;

 private:
  std::vector<uint8_t> row_;
};

// Every page of the series and everything said, as one text.
std::string ReadAll(const std::string& path, unsigned threads, bool whole) {
  TiffReader reader;
  reader.SetProfile(TiffProfile::kEveryPage);
  reader.SetThreads(threads);
  // `whole` picks two things at once: a whole plane without mapping, or single rows with mapping
  // allowed. Comparing both settings therefore covers both ways to the bytes.
  reader.SetMapping(!whole);
  HeldWarnings warnings;
  TiffSeries series;
  Status status = reader.ReadSeries(path.c_str(), series, warnings);
  std::string out = status.message() + "|" + series.axes + "|";
  // Ends at the first page that fails, and after eight pages, so a damaged file can't make the
  // test run long.
  for (uint64_t i = 0; status.ok() && i < series.pages.size() && i < 8; ++i) {
    std::vector<uint8_t> bytes;
    if (whole) {
      PlaneBlock block;
      status = reader.ReadSeriesPage(path.c_str(), series, i, block, warnings);
      if (status.ok()) bytes.assign(block.data(), block.data() + block.size());
    } else {
      RowByRow rows;
      status = reader.ReadSeriesPage(path.c_str(), series, i, rows, warnings);
      bytes = rows.bytes;
    }
    out += status.message() + "|";
    // Pixels of a failed page are left out, since the number of rows delivered before the failure
    // may depend on the target; its message is kept.
    if (status.ok()) out.append(bytes.begin(), bytes.end());
  }
  // Warnings are part of the text, so they must agree too.
  return out + warnings.Take();
}

// The tile length of 48 exceeds the image height, and the last row puts each sample plane in a
// single strip, which exercises one-value tables.
const FileLayout kLayouts[] = {
    {},
    {.big = true},
    {.bigTiff = true},
    {.big = true, .bigTiff = true, .tileWidth = 16, .tileLength = 16},
    {.tileWidth = 16, .tileLength = 48, .deflate = true},
    {.big = true, .pages = 2, .samples = 3, .tileWidth = 32, .tileLength = 16, .deflate = true},
    {.bigTiff = true, .pages = 2, .samples = 3, .tileWidth = 16, .tileLength = 16, .planar = true},
    {.big = true, .pages = 1, .samples = 2, .rowsPerStrip = 29, .deflate = true, .planar = true},
};

TEST(TiffPages, EveryLayoutGivesTheSamePlanes) {
  int k = 0;
  for (const FileLayout& layout : kLayouts) {
    SCOPED_TRACE(k);
    const std::string path = Write(Build(layout), "pages" + std::to_string(k++) + ".tif");
    TiffReader reader;
    reader.SetProfile(TiffProfile::kEveryPage);
    HeldWarnings warnings;
    TiffSeries series;
    if (layout.deflate && !tiff::HaveDeflate()) {
      // A build without libdeflate names what it cannot read.
      EXPECT_EQ(reader.ReadSeries(path.c_str(), series, warnings).message(),
                path + " : Deflate compression not supported in this build.");
      continue;
    }
    ASSERT_TRUE(reader.ReadSeries(path.c_str(), series, warnings).ok());
    EXPECT_EQ(series.channels, layout.samples);
    EXPECT_EQ(series.slices, layout.pages);
    std::string axes = layout.pages > 1 ? "I" : "";
    axes += layout.samples > 1 && layout.planar ? "SYX" : layout.samples > 1 ? "YXS" : "YX";
    EXPECT_EQ(series.axes, axes);
    for (uint32_t threads : {1u, 3u}) {
      reader.SetThreads(threads);
      for (uint32_t z = 0; z < layout.pages; ++z) {
        for (uint32_t c = 0; c < layout.samples; ++c) {
          PlaneBlock plane;
          ASSERT_TRUE(reader.ReadPlane(path.c_str(), series, c, z, 0, plane, warnings).ok());
          ASSERT_EQ(plane.size(), size_t{layout.width} * layout.height * 2);
          // Planes come back in the machine's own byte order, whichever order the file has.
          const auto* v = reinterpret_cast<const uint16_t*>(plane.data());
          for (uint32_t y = 0; y < layout.height; ++y) {
            for (uint32_t x = 0; x < layout.width; ++x) ASSERT_EQ(v[y * layout.width + x], Value(z, x, y, c));
          }
        }
      }
    }
    // Opposite settings compared: one thread and whole planes against four threads and single
    // rows.
    EXPECT_EQ(ReadAll(path, 1, true), ReadAll(path, 4, false));
    EXPECT_EQ(warnings.Take(), "");
  }
}

// Every byte of a small file set to 0xFF and to 0, and every length it can
// be cut to: the same outcome (message, pixels, warnings) whatever the
// threads and the target, and no crash.
TEST(TiffPages, BrokenFilesReadAlikeEverywhere) {
  // The images are tiny because the work grows with the square of the file size: each byte
  // position gives up to three files, each read twice.
  for (const FileLayout& layout :
       {FileLayout{
            .bigTiff = true, .width = 9, .height = 7, .pages = 2, .tileWidth = 16, .tileLength = 16, .deflate = true},
        FileLayout{.big = true, .width = 9, .height = 7, .pages = 2, .samples = 2, .rowsPerStrip = 3}}) {
    const std::vector<uint8_t> good = Build(layout);
    // Position good.size() cuts nothing off, so the undamaged file is compared as well.
    for (size_t at = 0; at <= good.size(); ++at) {
      std::vector<std::vector<uint8_t>> broken;
      broken.emplace_back(good.begin(), good.begin() + static_cast<ptrdiff_t>(at));
      if (at < good.size()) {
        for (uint8_t v : {uint8_t{0xFF}, uint8_t{0}}) {
          broken.push_back(good);
          broken.back()[at] = v;
        }
      }
      for (const std::vector<uint8_t>& data : broken) {
        const std::string path = Write(data, "broken.tif");
        const std::string one = ReadAll(path, 1, true);
        ASSERT_EQ(one, ReadAll(path, 3, false)) << at;
      }
    }
  }
}

TEST(TiffPages, FirstImageOfTheWiderProfile) {
  FileLayout layout;
  // Signed samples: this reader call refuses them even in the wider profile.
  layout.format = 2;
  const std::string signedPath = Write(Build(layout), "int16.tif");
  const std::string plainPath = Write(Build(FileLayout{.tileWidth = 16, .tileLength = 16}), "tiled.tif");
  TiffReader reader;
  reader.SetProfile(TiffProfile::kEveryPage);
  HeldWarnings warnings;
  ImageBlock image;
  EXPECT_EQ(reader.ReadImage(signedPath.c_str(), image, warnings).message(),
            signedPath + " : int16 samples not supported.");
  ASSERT_TRUE(reader.ReadImage(plainPath.c_str(), image, warnings).ok());
  EXPECT_EQ(image.width(), 37);
  // The last pixel, 3920, lies in a corner tile cropped on both sides.
  EXPECT_EQ(image.Row(28)[36], Value(0, 36, 28, 0));
  const std::string folder = ::testing::TempDir() + std::to_string(getpid()) + "-folder.tif";
  mkdir(folder.c_str(), 0700);
  EXPECT_EQ(reader.ReadImage(folder.c_str(), image, warnings).message(), folder + " : is a directory.");
  // The first-image profile reads only what it read before.
  TiffReader first;
  // A reader left on its default profile does not use the tile tables, so it misses the strip
  // offsets that a tiled file lacks.
  EXPECT_EQ(first.ReadImage(plainPath.c_str(), image, warnings).message(), plainPath + " : missing strip offset.");
  EXPECT_NE(first.ReadImage(folder.c_str(), image, warnings).message(), folder + " : is a directory.");
}

}  // namespace

namespace {

// A FIFO is read once: the series, then its planes, from the bytes kept;
// the next series read takes what the FIFO gives then, not those bytes.
TEST(TiffPages, AFifoIsReadOnce) {
  const std::string path = ::testing::TempDir() + std::to_string(getpid()) + "-fifo.tif";
  // mkfifo fails on an existing path, so a leftover from an earlier run is removed first.
  unlink(path.c_str());
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  TiffReader reader;
  reader.SetProfile(TiffProfile::kEveryPage);
  reader.SetThreads(3);
  HeldWarnings warnings;
  // The second round has one page more, so bytes kept from the first could not supply its last
  // page.
  for (const uint32_t pages : {2u, 3u}) {
    const FileLayout layout{.pages = pages, .tileWidth = 16, .tileLength = 16};
    const std::vector<uint8_t> data = Build(layout);
    // Opening a FIFO for writing blocks until a reader opens it, so the writer needs its own
    // thread.
    std::thread writer([&] {
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    });
    TiffSeries series;
    const Status read = reader.ReadSeries(path.c_str(), series, warnings);
    // Joined before any ASSERT can return from the test: destroying a thread that is still
    // joinable ends the program.
    writer.join();
    ASSERT_TRUE(read.ok()) << read.message();
    EXPECT_EQ(series.axes, "IYX");
    EXPECT_EQ(series.slices, pages);
    PlaneBlock plane;
    // The writer is gone by now, so the plane can come just from the bytes the reader kept.
    ASSERT_TRUE(reader.ReadPlane(path.c_str(), series, 0, pages - 1, 0, plane, warnings).ok());
    const auto* v = reinterpret_cast<const uint16_t*>(plane.data());
    EXPECT_EQ(v[28 * layout.width + 36], Value(pages - 1, 36, 28, 0));
  }
  unlink(path.c_str());
}

}  // namespace

namespace {

// A file already open is read in place, named by the path given, and left
// open: its series and planes as from the path itself.
TEST(TiffPages, AnOpenFileIsReadAndLeftOpen) {
  const FileLayout layout{.bigTiff = true, .pages = 2, .tileWidth = 16, .tileLength = 16};
  const std::string path = Write(Build(layout), "open.tif");
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  TiffReader reader;
  reader.SetProfile(TiffProfile::kEveryPage);
  HeldWarnings warnings;
  TiffSeries series;
  // "named.tif" is just a label for messages; the bytes must come from the descriptor.
  ASSERT_TRUE(reader.ReadSeries(fd, "named.tif", series, warnings).ok());
  EXPECT_EQ(series.slices, 2u);
  PlaneBlock plane;
  ASSERT_TRUE(reader.ReadPlane(fd, "named.tif", series, 0, 1, 0, plane, warnings).ok());
  const auto* v = reinterpret_cast<const uint16_t*>(plane.data());
  EXPECT_EQ(v[28 * layout.width + 36], Value(1, 36, 28, 0));
  // fcntl gives -1 for a closed descriptor, so getting the flag back shows that it is open and
  // unchanged.
  EXPECT_EQ(fcntl(fd, F_GETFD), FD_CLOEXEC);  // still open
  close(fd);
  // A read that fails names the path given.
  const int none = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const Status failed = reader.ReadSeries(none, "named.tif", series, warnings);
  // rfind from position 0 returns 0 when the message starts with the name.
  EXPECT_EQ(failed.message().rfind("named.tif : ", 0), 0u) << failed.message();
  // A failed read must leave the descriptor open too.
  EXPECT_GE(fcntl(none, F_GETFD), 0);
  close(none);
  unlink(path.c_str());
}

}  // namespace
