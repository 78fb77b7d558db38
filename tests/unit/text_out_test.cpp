#include "text_out.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

TEST(TextOut, FormatsUnsignedLikePrintf) {
  const uint64_t values[] = {0, 1, 9, 10, 99, 100, 101, 999, 1000, 4294967295u, 4294967296u,
                             10000000000000000000u, std::numeric_limits<uint64_t>::max()};
  for (uint64_t v : values) {
    char out[24];
    size_t n = TextOut::FormatUnsigned(v, out);
    EXPECT_EQ(std::string(out, n), std::to_string(v));
  }
}

}  // namespace
