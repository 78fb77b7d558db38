/*
 * Holds the marker reader to plain C library behaviour: the number scanner must agree with sscanf
 * on single lines, and the whole-file readers must agree with a loop of fgets and sscanf. Each
 * check runs the same text through both sides and compares the resulting doubles as raw bytes.
 * Hand-picked inputs come first, then generated ones from generators with fixed seeds. The
 * comparing helpers are void functions, so a fatal assertion inside one ends that helper alone and
 * the calling test goes on unless it looks at HasFailure.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "marker_file.h"
#include "marker_file_reference.h"

using namespace qs;

namespace {

// The six values that sscanf reads from the text, or none.
struct Scan {
  bool accepted;
  double values[6];
};

// The %lf conversions skip leading white space and sscanf ignores whatever follows the sixth
// number. Fewer than six conversions, or EOF on blank text, count as refusal.
Scan ByScanf(const std::string& text) {
  Scan s{};
  double* v = s.values;
  s.accepted = std::sscanf(text.c_str(), "%lf %lf %lf %lf %lf %lf", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) == 6;
  return s;
}

Scan ByScanner(const std::string& text) {
  Scan s{};
  s.accepted = ScanSixNumbers(text.c_str(), s.values);
  return s;
}

// Same acceptance, and the very same bits (nan and the sign of zero
// included).
void ExpectSameScan(const std::string& text) {
  const Scan want = ByScanf(text), got = ByScanner(text);
  ASSERT_EQ(got.accepted, want.accepted) << "\"" << text << "\"";
  // Values are compared for accepted lines only, since sscanf may have stored the first few
  // numbers before it failed.
  if (want.accepted) {
    // Comparing with == would let 0 pass for -0 and would fail on two equal nans, so the bytes are
    // compared.
    EXPECT_EQ(std::memcmp(got.values, want.values, sizeof want.values), 0) << "\"" << text << "\"";
  }
}

TEST(ScanSixNumbers, AgreesWithScanfOnTrickyLines) {
  // What looks malformed may still be accepted. In "1.2.3 4 5 6 7" the first number ends at the
  // second point, which gives 1.2, .3, 4, 5, 6 and 7.
  const char* lines[] = {
      "1 2 3 4 5 6",
      "  1\t2 \t3\r4\v5\f6 and more",
      "1 2 3 4 5",
      "x y z h v d",
      "1,2,3,4,5,6",
      "+1 -2 +.5 5. -.5e1 .5",
      "1 2 3 4 5 .",
      "1 2 3 4 5 -",
      "1 2 3 4 5 - 6",
      "1e 2 3 4 5 6",
      "1e+ 2 3 4 5 6",
      "1e+x2 3 4 5 6 7",
      "1.5e-x 2 3 4 5 6",
      "1E5 2e-3 3E+2 4e0 5e00000000000000000001 6e-400",
      "0x1p3 0X1.8P-2 0x.8 0xa 0x1e5 0x10",
      "0x 2 3 4 5 6",
      "0x. 2 3 4 5 6",
      "0xp3 2 3 4 5 6",
      "0x1p 2 3 4 5 6",
      "0x1pz 2 3 4 5 6",
      "inf -inf INF Infinity -INFINITY +inf",
      "infin 2 3 4 5 6",
      "infx 2 3 4 5 6",
      "nan -nan NaN NAN nan(12) 6",
      "na 2 3 4 5 6",
      "nax 2 3 4 5 6",
      "1.2.3 4 5 6 7",
      "1..2 3 4 5 6",
      "--1 2 3 4 5 6",
      "+-1 2 3 4 5 6",
      "1e+-5 2 3 4 5 6",
      "0e 0e5 00.5 000 -0 -0.0",
      "12345678901234567890 1234567890123456789 9007199254740993 9007199254740992 9007199254740991 2",
      "0.1234567890123456789 0.12345678901234567890123 1.0000000000000000000001 3 4 5",
      "0.0000000000000000000001 0.00000000000000000000001 1e22 1e23 4 5",
      "1.7976931348623157e308 1.8e308 4.9e-324 2e-324 2.2250738585072011e-308 6",
      "0.1 0.2 0.3 1.1 2.675 123456.789",
      "-1234567890123456.7 17.99999999999999999 3 4 5 6",
      "1 2 3 4 5 6 7 8",
      "\x80 1 2 3 4 5 6",
      "1 2 3 4 5 6\xa0",
      ("1\xa0"
       "2 3 4 5 6 7"),  // two literals: \xa02 would be one escape
      "",
      "   ",
  };
  for (const char* line : lines) ExpectSameScan(line);
}

// Random lines of fragments, numbers and otherwise, joined by assorted
// separators; and random plain decimals around the limits of the quick
// conversion.
TEST(ScanSixNumbers, AgreesWithScanfOnRandomLines) {
  const char* fragments[] = {"1",
                             "-2.5",
                             "+.5",
                             "5.",
                             ".",
                             "-",
                             "+",
                             "0",
                             "-0",
                             "00",
                             "0.",
                             "7e",
                             "1e+",
                             "1e-5",
                             "1E5",
                             "2e+3x",
                             "0x1p3",
                             "0x",
                             "0x.",
                             "0X1.8P-2",
                             "0xe",
                             "0xp3",
                             "0x1pz",
                             "0x1P+",
                             "inf",
                             "INF",
                             "infinity",
                             "infin",
                             "-nan",
                             "nan(12)",
                             "NaN",
                             "na",
                             "i",
                             "n",
                             "1.2.3",
                             "1..2",
                             "--1",
                             "+-1",
                             "1e+-5",
                             "e5",
                             ".e5",
                             "12345678901234567890",
                             "0.1234567890123456789012",
                             "9007199254740993",
                             "4.9e-324",
                             "1e400",
                             ",",
                             "x",
                             "\x80",
                             "\xa0",
                             "\x85",
                             "\xff"};
  // The empty separator runs neighbours together, so "1" and "-2.5" become "1-2.5", still two
  // numbers. The comma stops the scan, while the white space is skipped.
  const char* separators[] = {" ", "  ", "\t", "\r", "\v", "\f", "", ",", "\n"};
  std::mt19937_64 random(2024);
  // n must not be zero, as it is the divisor; the result lies in 0 to n - 1.
  auto pick = [&random](size_t n) { return static_cast<size_t>(random() % n); };
  for (int i = 0; i < 100000; ++i) {
    std::string line;
    // Four to nine items, so lines fall short of six numbers as well as run past them.
    const size_t count = 4 + pick(6);
    for (size_t k = 0; k < count; ++k) {
      line += separators[pick(std::size(separators))];
      const int whole = static_cast<int>(pick(2000)) - 1000;
      // One item in four is a fragment, the others are whole numbers from -1000 to 999.
      line += pick(4) == 0 ? fragments[pick(std::size(fragments))] : std::to_string(whole);
    }
    ExpectSameScan(line);
    // Stops at the first line that differs, which ExpectSameScan has already printed.
    if (HasFailure()) return;
  }
  for (int i = 0; i < 100000; ++i) {
    std::string line;
    for (int k = 0; k < 6; ++k) {
      std::string digits;
      // One to 25 digits, so the longest runs do not fit a 64-bit integer.
      const size_t length = 1 + pick(25);
      for (size_t d = 0; d < length; ++d) digits += static_cast<char>('0' + pick(10));
      switch (pick(3)) {
        // The point may land before the first digit or after the last: "123" can become ".123" or
        // "123.".
        case 0: digits.insert(pick(length + 1), "."); break;
        // Up to 24 zeros after the point push the leading digit down without adding significant
        // digits.
        case 1: digits = "0." + std::string(pick(25), '0') + digits; break;
        default: break;
      }
      line += (pick(3) == 0 ? "-" : "") + digits + " ";
    }
    ExpectSameScan(line);
    if (HasFailure()) return;
  }
}

std::vector<MarkerPair> ByFgets(const std::string& file) {
  // The cast only satisfies fmemopen's signature; a stream opened with "r" does not write to the
  // buffer.
  std::FILE* in = fmemopen(const_cast<char*>(file.data()), file.size(), "r");
  if (in == nullptr) return {};  // fmemopen refuses an empty buffer
  std::vector<MarkerPair> pairs = ReadMarkersByFgets(in);
  std::fclose(in);
  return pairs;
}

void ExpectSamePairs(const MarkerTable& got, const std::vector<MarkerPair>& want) {
  ASSERT_EQ(got.size(), want.size());
  // An empty vector's data() may be null, which memcmp must not be given even for zero bytes.
  if (want.empty()) return;
  EXPECT_EQ(std::memcmp(got.data(), want.data(), want.size() * sizeof(MarkerPair)), 0);
}

void ExpectSameAsFgets(const std::string& file) {
  MarkerTable table;
  // The read must succeed for every file, even an empty one or one without a single marker line.
  ASSERT_TRUE(ReadMarkerBytes(file.data(), file.size(), table));
  ExpectSamePairs(table, ByFgets(file));
}

const std::string kPair = "1 2 3 4 5 6";

TEST(ReadMarkerBytes, CutsPiecesAsFgetsDoes) {
  const std::string pad2040(2040, ' ');
  struct Case {
    const char* name;
    std::string file;
  };
  // fgets with a 2048-byte buffer takes at most 2047 characters and stops after a newline. So 2046
  // characters and their newline make one piece, while after 2047 characters the newline becomes a
  // piece of its own, holding no number; both files give two pairs. After 2047 letters x the pair
  // starts a fresh piece and counts. A NUL after "1 2 3" leaves sscanf three numbers, so that
  // piece is refused and only the next line counts.
  const Case cases[] = {
      {"empty", ""},
      {"no final newline", kPair + "\n" + kPair},
      {"crlf", kPair + "\r\n7 8 9 10 11 12\r\n"},
      {"blank, heading, five numbers, seven numbers", "\nx y z h v d\n1 2 3 4 5\n1 2 3 4 5 6 7\n# 1 2 3 4 5 6\n"},
      {"line of 2046 characters and its newline", std::string(2046 - kPair.size(), ' ') + kPair + "\n" + kPair},
      {"line of 2047 characters leaves its newline", std::string(2047 - kPair.size(), ' ') + kPair + "\n" + kPair},
      {"second piece of a long line is a pair", std::string(2047, 'x') + kPair + "\n"},
      {"a number cut at the piece boundary", pad2040 + "1 2 3 4 5 6789 8 9 10 11 12\n"},
      {"three pieces", std::string(2047, '#') + std::string(2047, '#') + kPair},
      {"a NUL ends the text of its piece", kPair.substr(0, 5) + std::string(1, '\0') + kPair.substr(5) + "\n" + kPair},
      {"a NUL after six numbers", kPair + std::string(1, '\0') + "junk\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectSameAsFgets(c.file);
  }
}

// Random files with lines of every length around a piece and past the
// reader's window, through both entries.
TEST(ReadMarkerBytes, AgreesWithFgetsOnRandomFiles) {
  std::mt19937_64 random(7);
  auto pick = [&random](size_t n) { return static_cast<size_t>(random() % n); };
  for (int round = 0; round < 20; ++round) {
    std::string file;
    while (file.size() < 700000) {
      // Blanks, 2030 to 2069 of them, move the piece boundary across the numbers that follow.
      // Letters make sscanf refuse a piece unless a cut falls between them and the numbers. The
      // single byte may be anything, NUL and newline included.
      switch (pick(5)) {
        case 0: file += std::string(2030 + pick(40), ' '); break;
        case 1: file += std::string(pick(5000), 'a'); break;
        case 2: file.push_back(static_cast<char>(pick(256))); break;
        default: break;
      }
      for (int k = 0; k < 6; ++k) {
        // A point joins the two integers into one number and a blank leaves two, so each group
        // holds six to twelve numbers.
        file += std::to_string(pick(100000)) + (pick(2) ? "." : " ") + std::to_string(pick(10)) + " ";
      }
      // Without the newline the next group continues the same line, which can then spread over
      // several pieces.
      if (pick(3) != 0) file += "\n";
    }
    SCOPED_TRACE(round);
    ExpectSameAsFgets(file);

    // The same bytes now go through the stream entry, into a fresh table. The stream is closed
    // here, after ReadMarkerFile returns.
    std::FILE* in = fmemopen(file.data(), file.size(), "r");
    ASSERT_NE(in, nullptr);
    MarkerTable table;
    ASSERT_TRUE(ReadMarkerFile(in, table));
    std::fclose(in);
    ExpectSamePairs(table, ByFgets(file));
  }
}

}  // namespace
