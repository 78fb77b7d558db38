// The reader's outputs that no program asks for (the description, and the
// probe that reads sizes without decoding), and the reader as an object.
#include "tiff_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

using namespace qs;

namespace {

struct Entry {
  uint16_t tag, type;
  uint32_t count, value;
};

void Put2(std::string& s, uint32_t v) { s += {char(v & 255), char(v >> 8 & 255)}; }
void Put4(std::string& s, uint32_t v) {
  Put2(s, v & 0xFFFF);
  Put2(s, v >> 16);
}

// A little-endian file: header, the directory at offset 8, then `tail`.
std::string File(const std::vector<Entry>& entries, const std::string& tail = "") {
  std::string s = "II";
  Put2(s, 42);
  Put4(s, 8);
  Put2(s, static_cast<uint32_t>(entries.size()));
  for (const Entry& e : entries) {
    Put2(s, e.tag);
    Put2(s, e.type);
    Put4(s, e.count);
    Put4(s, e.value);
  }
  Put4(s, 0);
  return s + tail;
}

uint32_t TailOffset(size_t entries) { return static_cast<uint32_t>(8 + 2 + 12 * entries + 4); }

std::string Save(const std::string& name, const std::string& bytes) {
  std::string path = ::testing::TempDir() + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  return path;
}

std::string Description(const std::string& path) {
  TiffInfo info;
  HeldWarnings warnings;
  TiffReader reader;
  Status read =
      reader.ReadInfo(path.c_str(), TiffFields{.size = false, .depth = false, .description = true}, info, warnings);
  if (!read.ok()) return read.message();
  return info.description ? *info.description : "(none)";
}

TEST(TiffReader, DescriptionInTheEntryOrAtAnOffset) {
  EXPECT_EQ(Description(Save("d1.tif", File({{270, 2, 3, 'a' | 'b' << 8}}))), "ab");
  EXPECT_EQ(Description(Save("d2.tif", File({{270, 2, 12, TailOffset(1)}}, std::string("cell stack\0\0", 12)))),
            "cell stack");
  EXPECT_EQ(Description(Save("d3.tif", File({{270, 2, 0, 0}}))), "");
  EXPECT_EQ(Description(Save("d4.tif", File({{270, 3, 1, 7}}))), "(none)");
  EXPECT_EQ(Description(Save("d5.tif", File({{256, 4, 1, 5}}))), "(none)");
}

TEST(TiffReader, DescriptionCutShortFails) {
  std::string path = Save("d6.tif", File({{270, 2, 40, TailOffset(1)}}, "short"));
  EXPECT_EQ(Description(path), path + " : missing image description.");
}

TEST(TiffReader, ProbeReadsOnlySizeAndDepth) {
  // LZW with an illegal predictor and no strips: a probe does not care.
  std::string path =
      Save("p1.tif", File({{256, 3, 1, 300}, {257, 4, 1, 200}, {258, 3, 1, 12}, {259, 3, 1, 5}, {317, 3, 1, 9}}));
  TiffInfo info;
  HeldWarnings warnings;
  TiffReader reader;
  EXPECT_TRUE(reader.ReadInfo(path.c_str(), TiffFields{}, info, warnings).ok());
  EXPECT_EQ(info.width, 300);
  EXPECT_EQ(info.height, 200);
  EXPECT_EQ(info.bitsPerSample, 12);
}

TEST(TiffReader, SizeAloneStillTestsBoth) {
  std::string path = Save("p2.tif", File({{257, 4, 1, 200}}));
  TiffInfo info;
  HeldWarnings warnings;
  TiffReader reader;
  Status read = reader.ReadInfo(path.c_str(), TiffFields{.size = true, .depth = false}, info, warnings);
  EXPECT_EQ(read.message(), path + " : missing image size.");
}

// A 3 x 2 8-bit image in one uncompressed strip whose byte count is `count`
// (6 is exact; more gives a warning, less a failure).
std::string Image(const std::string& name, uint32_t count) {
  const uint32_t pixels = TailOffset(7);
  return Save(name, File({{256, 3, 1, 3},
                          {257, 3, 1, 2},
                          {258, 3, 1, 8},
                          {262, 3, 1, 1},
                          {273, 4, 1, pixels},
                          {278, 3, 1, 2},
                          {279, 4, 1, count}},
                         std::string("\x01\x02\x03\x04\x05\x06", 6)));
}

struct Outcome {
  std::string status;
  std::string warnings;
  std::vector<uint16_t> pixels;
  bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* out) {
  *out << '"' << o.status << "\" \"" << o.warnings << "\" " << ::testing::PrintToString(o.pixels);
}

Outcome Read(TiffReader& reader, const std::string& path) {
  ImageBlock block;
  HeldWarnings warnings;
  Status read = reader.ReadImage(path.c_str(), block, warnings);
  Outcome o{read.ok() ? "ok" : read.message(), warnings.Take(), {}};
  if (read.ok()) o.pixels.assign(block.Row(0), block.Row(0) + block.size());
  return o;
}

// All of a read's state starts afresh: one reader gives the same pixels and
// messages for the same file, whatever it read before, a failed read included.
TEST(TiffReader, EachReadStartsAfresh) {
  const std::string exact = Image("r1.tif", 6), longer = Image("r2.tif", 7), shorter = Image("r3.tif", 5);
  TiffReader fresh;
  const Outcome expectExact = Read(fresh, exact);
  EXPECT_EQ(expectExact, (Outcome{"ok", "", {1, 2, 3, 4, 5, 6}}));
  const Outcome expectLonger = Read(fresh, longer);
  EXPECT_EQ(expectLonger, (Outcome{"ok", longer + " : too many codes (warning).\n", {1, 2, 3, 4, 5, 6}}));
  const Outcome expectShorter = Read(fresh, shorter);
  EXPECT_EQ(expectShorter, (Outcome{shorter + " : too few codes.", "", {}}));

  TiffReader reused;
  for (const std::string* path : {&shorter, &exact, &longer, &shorter, &longer, &exact}) {
    const Outcome& expected = path == &exact ? expectExact : path == &longer ? expectLonger : expectShorter;
    EXPECT_EQ(Read(reused, *path), expected) << *path;
  }
}

}  // namespace

// An uncompressed 5 x 40 image of one-row strips; kinds[k] is the kind of
// strip k: 'g' exact, 'w' one byte too many (a warning), 'f' one too few (a
// failure).  Row r holds r * 5 + 0..4.
std::string StripImage(const std::string& name, const std::string& kinds) {
  const auto strips = static_cast<uint32_t>(kinds.size());
  const uint32_t tables = TailOffset(8);
  std::string offsets, counts, pixels;
  uint32_t at = tables + 8 * strips;
  for (uint32_t k = 0; k < strips; ++k) {
    const uint32_t count = kinds[k] == 'w' ? 6 : kinds[k] == 'f' ? 4 : 5;
    Put4(offsets, at);
    Put4(counts, count);
    for (uint32_t i = 0; i < count; ++i) pixels.push_back(static_cast<char>(k * 5 + i));
    at += count;
  }
  return Save(name, File({{256, 3, 1, 5},
                          {257, 3, 1, strips},
                          {258, 3, 1, 8},
                          {262, 3, 1, 1},
                          {273, 4, strips, tables},
                          {277, 3, 1, 1},
                          {278, 3, 1, 1},
                          {279, 4, strips, tables + 4 * strips}},
                         offsets + counts + pixels));
}

// Strips decoded on several threads give what one thread gives: the same
// pixels, the warnings in strip order, and at a failed strip the warnings of
// the strips before it, then its failure, and nothing of the strips after it.
TEST(TiffReader, StripsOnSeveralThreadsReadAsOnOne) {
  const std::string kinds[] = {
      std::string(40, 'g'),
      "gwggggggwggggggggggggggggggggggggggggggw",
      "gwgggggggggggggggggfwwwwwwwwwwwwwwwwwwww",
      "fwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww",
      "wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwf",
  };
  int n = 0;
  for (const std::string& k : kinds) {
    const std::string path = StripImage("strips" + std::to_string(n++) + ".tif", k);
    std::string warnings;
    std::string status = "ok";
    for (char kind : k) {
      if (kind == 'w') warnings += path + " : too many codes (warning).\n";
      if (kind == 'f') {
        status = path + " : too few codes.";
        break;
      }
    }
    std::vector<uint16_t> pixels;
    if (status == "ok") {
      for (uint16_t v = 0; v < 200; ++v) pixels.push_back(v);
    }
    const Outcome expected{status, warnings, pixels};
    TiffReader one;
    EXPECT_EQ(Read(one, path), expected) << k;
    for (unsigned threads : {2u, 3u, 8u}) {
      TiffReader several;
      several.SetThreads(threads);
      EXPECT_EQ(Read(several, path), expected) << k << " on " << threads << " threads";
      EXPECT_EQ(Read(several, path), expected) << k << " on " << threads << " threads, read again";
    }
  }
}
