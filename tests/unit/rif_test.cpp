// The reader's outputs that no program asks for: the description, and the
// probe that reads sizes without decoding.
#include "rif.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// One 12-byte directory entry. `value` holds the data itself when it fits in four bytes, otherwise
// its offset in the file.
struct Entry {
  uint16_t tag, type;
  uint32_t count, value;
};

// Low byte first; bits above the sixteenth are dropped.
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
  // A zero link to the next directory: the file has one image.
  Put4(s, 0);
  return s + tail;
}

// Where File puts `tail`: header, entry count, entries and closing link. With one entry that is 8
// + 2 + 12 + 4 = 26. It must change along with File.
uint32_t TailOffset(size_t entries) { return static_cast<uint32_t>(8 + 2 + 12 * entries + 4); }

std::string Save(const std::string& name, const std::string& bytes) {
  std::string path = ::testing::TempDir() + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  return path;
}

std::string Description(const std::string& path) {
  // A null text means no description and becomes "(none)", so that it differs from an empty one.
  // The text belongs to the caller, who releases it with free.
  char* text = nullptr;
  ReadImageFile(path.c_str(), nullptr, nullptr, nullptr, nullptr, &text);
  if (text == nullptr) return "(none)";
  std::string s(text);
  std::free(text);
  return s;
}

TEST(ReadImageFile, DescriptionInTheEntryOrAtAnOffset) {
  // The count of 3 includes the closing NUL, so the text fits in the value field: the bytes are a,
  // b, 0, 0.
  EXPECT_EQ(Description(Save("d1.tif", File({{270, 2, 3, 'a' | 'b' << 8}}))), "ab");
  // Twelve bytes don't fit in the field, so it holds offset 26. Both closing NULs are left out of
  // the result.
  EXPECT_EQ(Description(Save("d2.tif", File({{270, 2, 12, TailOffset(1)}}, std::string("cell stack\0\0", 12)))),
            "cell stack");
  EXPECT_EQ(Description(Save("d3.tif", File({{270, 2, 0, 0}}))), "");
  // Type 3 is a number, not text, so the entry does not count as a description.
  EXPECT_EQ(Description(Save("d4.tif", File({{270, 3, 1, 7}}))), "(none)");
  EXPECT_EQ(Description(Save("d5.tif", File({{256, 4, 1, 5}}))), "(none)");
}

TEST(ReadImageFileDeathTest, DescriptionCutShort) {
  // The entry promises 40 bytes but five follow. The reader ends the process on this error, hence
  // the death test.
  std::string path = Save("d6.tif", File({{270, 2, 40, TailOffset(1)}}, "short"));
  EXPECT_EXIT(Description(path), ::testing::ExitedWithCode(1), "d6.tif : missing image description.\n");
}

TEST(ReadImageFile, ProbeReadsOnlySizeAndDepth) {
  // LZW with an illegal predictor and no strips: a probe does not care.
  std::string path = Save("p1.tif", File({{256, 3, 1, 300}, {257, 4, 1, 200}, {258, 3, 1, 12},
                                          {259, 3, 1, 5}, {317, 3, 1, 9}}));
  // Width is stored as a 16-bit and height as a 32-bit number; both types must be read.
  int32_t w = 0, h = 0, b = 0;
  EXPECT_EQ(ReadImageFile(path.c_str(), &w, &h, &b, nullptr, nullptr), 0);
  EXPECT_EQ(w, 300);
  EXPECT_EQ(h, 200);
  EXPECT_EQ(b, 12);
}

TEST(ReadImageFileDeathTest, HeightAloneStillTestsTheWidth) {
  std::string path = Save("p2.tif", File({{257, 4, 1, 200}}));
  int32_t h = 0;
  // The width is not asked for, yet its absence must still be an error.
  EXPECT_EXIT(ReadImageFile(path.c_str(), nullptr, &h, nullptr, nullptr, nullptr), ::testing::ExitedWithCode(1),
              "p2.tif : missing image size.\n");
}

}  // namespace
