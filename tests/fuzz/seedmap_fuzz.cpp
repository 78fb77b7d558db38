// libFuzzer target for seedmap: the point line reader against sscanf, and
// the fast nearest-seed fill against the plain rule on small maps whose
// seeds are made for ties and near-ties (eighth-pixel grids, neighbours one
// rounding step apart, far-away, huge and non-finite coordinates).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "nearest_seed.h"
#include "point_file.h"
#include "seed_rule_reference.h"

using namespace qs;

namespace {

// Both parsers get the same C string: at most kPointLineBuffer - 1 bytes, cut at the first NUL.
void CheckLineReader(const uint8_t* data, size_t size) {
  std::string line(reinterpret_cast<const char*>(data), std::min<size_t>(size, kPointLineBuffer - 1));
  line.resize(std::strlen(line.c_str()));
  VoronoiPoint ours{}, theirs{};
  bool accepted = ParsePointLine(line.c_str(), &ours);
  // An empty line makes sscanf return EOF, which counts as a rejection like any result below 3.
  bool expected = std::sscanf(line.c_str(), "%lf %lf %d", &theirs.x, &theirs.y, &theirs.label) == 3;
  if (accepted != expected) __builtin_trap();
  // Comparing bytes tells -0 from 0 and lets equal NaNs match, which == would not.
  if (accepted && (std::memcmp(&ours.x, &theirs.x, sizeof(double)) != 0 ||
                   std::memcmp(&ours.y, &theirs.y, sizeof(double)) != 0 || ours.label != theirs.label)) {
    __builtin_trap();
  }
}

// Bytes lo and hi form a signed count of eighths: 4 and 0 give 0.5, 0xFC and 0xFF give -0.5. Bits
// of kind then nudge x up or y down by one double, and scale by 1e6.
double Coordinate(uint8_t kind, uint8_t lo, uint8_t hi, bool isX) {
  double v = static_cast<int16_t>(lo | hi << 8) / 8.0;
  if (kind & (isX ? 1 : 2)) v = std::nextafter(v, isX ? 1e300 : -1e300);
  if (kind & (isX ? 4 : 8)) v *= 1e6;
  switch (kind) {
    case 0xFF: return std::numeric_limits<double>::quiet_NaN();
    case 0xFE: return isX ? std::numeric_limits<double>::infinity() : v;
    // Kind 0xFD has bit 4 set, so x is already scaled by 1e6; beyond about 180 pixels the product
    // overflows to infinity.
    case 0xFD: return isX ? v * 1e300 : v;
    default: return v;
  }
}

void CheckFill(const uint8_t* data, size_t size) {
  // Two size bytes and one five-byte seed are the least that makes a map.
  if (size < 7) return;
  const int32_t width = 1 + data[0] % 48, height = 1 + data[1] % 48;
  std::vector<VoronoiPoint> seeds;
  for (size_t at = 2; at + 5 <= size && seeds.size() < 300; at += 5) {
    const uint8_t* p = data + at;
    seeds.push_back({Coordinate(p[0], p[1], p[2], true), Coordinate(p[0], p[3], p[4], false), p[0]});
  }
  // Labels are kind bytes, 0 to 255, so a pixel left at -1 cannot pass for a seed's label.
  std::vector<int32_t> fast(static_cast<size_t>(width) * static_cast<size_t>(height), -1);
  if (!FillNearestSeed(seeds.data(), seeds.size(), fast.data(), width, height).ok()) __builtin_trap();
  if (fast != BruteFill(seeds, width, height)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckLineReader(data, size);
  CheckFill(data, size);
  return 0;
}
