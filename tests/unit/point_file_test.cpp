// The point line reader against sscanf itself, and the pieces that a
// 1024-byte line buffer cuts a stream into.
#include "point_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace qs;

namespace {

// When ok is false, p has no meaning: ReadAll stores whatever the point held at that moment, so
// test ok before reading p.
struct Scan {
  bool ok;
  VoronoiPoint p;
};

// Only three conversions count as success. "1 2" returns 2 and an empty line returns EOF, and both
// become ok == false.
Scan BySscanf(const char* line) {
  double x = 0, y = 0;
  int label = 0;
  bool ok = std::sscanf(line, "%lf %lf %d", &x, &y, &label) == 3;
  return {ok, {x, y, label}};
}

// The ASSERT on the return value leaves only this helper, not the test that called it, so the
// callers with long loops look at HasFailure themselves.
void ExpectLikeSscanf(const std::string& line) {
  Scan want = BySscanf(line.c_str());
  VoronoiPoint got{};
  ASSERT_EQ(ParsePointLine(line.c_str(), &got), want.ok) << "[" << line << "]";
  // For a rejected line only the verdict has to agree; what the parser left in got is not
  // compared.
  if (!want.ok) return;
  // Bit for bit: -0 and 0 differ, and so do neighbouring doubles.
  EXPECT_EQ(std::memcmp(&got.x, &want.p.x, sizeof(double)), 0) << "[" << line << "]";
  // Comparing bytes also lets a NaN match the same NaN, which == would refuse.
  EXPECT_EQ(std::memcmp(&got.y, &want.p.y, sizeof(double)), 0) << "[" << line << "]";
  EXPECT_EQ(got.label, want.p.label) << "[" << line << "]";
}

// No expected values are listed: sscanf supplies them at run time, so a new line can be added by
// itself. In "3 4 3.7", for example, %d stops at the point and the label is 3.
TEST(PointLine, TrickyLinesReadAsSscanfReads) {
  const char* lines[] = {
      "1 2 3",
      "  1.5\t-2.25  7 trailing words",
      "3 4 3.7",
      "3 4 -1",
      "1 2",
      "",
      "\n",
      "# x y label",
      "x 1 2",
      "1,2,3",
      "1 ,2 3",
      "1 2,3",
      "1. .5 0",
      ". 1 2",
      "- 1 2",
      "+1 +2 +3",
      "-0 -0.0 -0",
      "1e3 2E-2 5",
      "1e 2 3",
      "1e+ 2 3",
      "0x1p3 0x10 3",
      "inf -INF 1",
      "nan nan(123) 2",
      "infinity 1 1",
      "1e400 -1e-400 1",
      "4e-320 2 3",
      "0.1 0.2 2147483647",
      "0 0 2147483648",
      "0 0 4294967297",
      "0 0 99999999999999999999",
      "0 0 -2147483649",
      "0 0 0000000000012",
      "0 0 123456789",
      "0 0 1234567890",
      "00000000000000000000000000000.1000000000000000055511151231257827 1 1",
      "179769313486231570814527423731704356798070567525844996598917476803157276 0 1",
      "2.4703282292062327208828439643411068618252990130716238221279284125033775363510437593264991818081799"
      "618989828234772285886546332835517796989819938739800539093906315035659515570226392290858392449105184"
      "435931802849936536152500319370457678249219365623669863658480757001585769269903706311928279558551332"
      "9 0 1",
      "1\v2\f3",
      "1\r2\r3\r\n",
      "\t\t1 2 3",
      "1 2 3\x01",
      "1\xa0 2 3",
  };
  for (const char* line : lines) ExpectLikeSscanf(line);
}

TEST(PointLine, RandomLinesReadAsSscanfReads) {
  std::mt19937_64 rng(7);
  const std::string pieces[] = {"0", "1", "9",   "12",  "007", ".",  "-",  "+", "e", "E",     "5",
                                "x", "p", "inf", "nan", " ",   "\t", "  ", ",", "3", "99999", "1234567890"};
  for (int k = 0; k < 50000; ++k) {
    std::string line;
    // Between 0 and 13 pieces, so empty lines occur too.
    int n = static_cast<int>(rng() % 14);
    for (int j = 0; j < n; ++j) line += pieces[rng() % std::size(pieces)];
    ExpectLikeSscanf(line);
    // Stops at the first differing line instead of reporting up to 50000 of them.
    if (HasFailure()) return;
  }
  for (int k = 0; k < 20000; ++k) {  // plain numbers, where the fast path reads
    char line[128];
    // The longest result has 30 + 1 + 23 + 1 + 7 = 62 characters, well within the buffer: nine
    // digits at most before the first point, three before the second, 19 decimals each, and a
    // label from -1000 to 1998999.
    std::snprintf(line, sizeof line, "%.*f %.*f %d", static_cast<int>(rng() % 20),
                  static_cast<double>(rng()) / 1e10 - 9e8, static_cast<int>(rng() % 20),
                  static_cast<double>(rng() % 5000) / 7.0, static_cast<int>(rng() % 2000000) - 1000);
    ExpectLikeSscanf(line);
    if (HasFailure()) return;
  }
}

std::vector<Scan> ReadAll(const std::string& text) {
  std::FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  std::vector<Scan> lines;
  VoronoiPoint p{};
  for (;;) {
    bool ok = ReadPointLine(f, &p);
    // False before the end of the file is a piece that did not parse, and it is kept as a failed
    // entry. True at the end of the file is a last line without a newline, and is kept as well.
    if (!ok && std::feof(f)) break;
    lines.push_back({ok, p});
  }
  std::fclose(f);
  return lines;
}

TEST(PointLine, LongLinesComeInPiecesOf1023) {
  // 1020 blanks then "1 2 3": the first piece ends inside the fields.
  std::string text = std::string(1020, ' ') + "1 2 3\n" + std::string(1023, ' ') + "4 5 6\n7 8 9";
  std::vector<Scan> lines = ReadAll(text);
  // Must be an ASSERT, because the fixed indexes below would run past a shorter vector.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_FALSE(lines[0].ok);  // "   ...1 2"
  EXPECT_FALSE(lines[1].ok);  // " 3\n" alone
  EXPECT_FALSE(lines[2].ok);  // 1023 blanks
  EXPECT_TRUE(lines[3].ok);   // "4 5 6\n"
  EXPECT_EQ(lines[3].p.label, 6);
  EXPECT_TRUE(lines[4].ok);  // last line without a newline
  EXPECT_EQ(lines[4].p.x, 7);
}

TEST(PointLine, NulEndsTheLineForTheScan) {
  // The length is explicit because a plain C string would end at the NUL: 7 bytes up to the first
  // newline and 6 after it.
  std::string text("1 2\0 3\n4 5 6\n", 13);
  std::vector<Scan> lines = ReadAll(text);
  // Two entries, not three: the " 3" behind the NUL is consumed with its line and does not come
  // back as a line of its own.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_FALSE(lines[0].ok);
  EXPECT_TRUE(lines[1].ok);
}

}  // namespace
