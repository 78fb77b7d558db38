// Undoing horizontal differencing eight samples at a time must give exactly
// what the one-sample-at-a-time reference gives, for every depth and for
// widths around the block size.
#include "tiff_predictor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

using namespace qs;

TEST(UndoPredictor, MatchesReferenceForEveryDepthAndWidth) {
  std::mt19937 random(7);
  std::vector<uint32_t> widths;
  for (uint32_t w = 1; w <= 40; ++w) widths.push_back(w);
  widths.insert(widths.end(), {255, 256, 257, 8191, 8192, 8193});
  for (uint32_t bits = 1; bits <= 16; ++bits) {
    const uint32_t top = (1u << bits) - 1;
    for (const uint32_t width : widths) {
      std::vector<uint16_t> row(width);
      // Noise, then the largest values, whose sums wrap at every step.
      for (const bool largest : {false, true}) {
        for (auto& v : row) v = static_cast<uint16_t>(largest ? top : random() & top);
        std::vector<uint16_t> expected = row;
        tiff::UndoPredictorPlain(expected.data(), width, bits);
        tiff::UndoPredictor(row.data(), width, bits);
        ASSERT_EQ(row, expected) << "bits " << bits << ", width " << width << (largest ? ", largest values" : "");
      }
    }
  }
}
