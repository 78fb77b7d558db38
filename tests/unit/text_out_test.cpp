#include "text_out.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

using namespace qs;

namespace {

TEST(TextOut, FormatsUnsignedLikePrintf) {
  const uint64_t small[] = {0, 1, 9, 10, 99, 100, 101, 999, 1000};
  const uint64_t large[] = {4294967295u, 4294967296u, 10000000000000000000u, std::numeric_limits<uint64_t>::max()};
  std::vector<uint64_t> values(std::begin(small), std::end(small));
  values.insert(values.end(), std::begin(large), std::end(large));
  for (uint64_t v : values) {
    char out[24];
    size_t n = TextOut::FormatUnsigned(v, out);
    EXPECT_EQ(std::string(out, n), std::to_string(v));
  }
}

}  // namespace

namespace {

// Zero runs of every length, also across the 1 MiB buffer's end at odd and
// even fill levels, read back from a file.
TEST(TextOut, ZeroLinesMatchOneByOne) {
  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  std::string want;
  {
    TextOut out(fileno(file));
    const uint64_t runs[] = {1, 2, 3, 2047, 2048, 2049, 700000, 5, 1 << 20};
    uint64_t value = 7;
    for (uint64_t run : runs) {
      out.PutUnsigned(value);  // one or two digits, so the fill level changes parity
      out.PutChar('\n');
      want += std::to_string(value) + "\n";
      value = value == 7 ? 12 : 7;
      out.PutZeroLines(run);
      for (uint64_t k = 0; k < run; ++k) want += "0\n";
    }
    out.Flush();
  }
  std::string got(want.size() + 1, '\0');
  std::rewind(file);
  got.resize(std::fread(got.data(), 1, got.size(), file));
  std::fclose(file);
  EXPECT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want);
}

}  // namespace
