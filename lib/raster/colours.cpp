/*
 * Turns numbers into colours by two separate routes. For counts, FireMap interpolates between
 * stops and converts each result with ToRgb, while CountScale picks the index into such a map,
 * filling its table with the same Compute that serves counts beyond it. For labels, LabelColour
 * mixes the bits of the number into hue, saturation and value and hands them to FromHsv.
 */
#include "colours.h"

#include <algorithm>
#include <cmath>

namespace qs {

namespace {

struct Lab {
  double l, a, b;
};

// sRGB, 8 bits, of a CIE L*a*b* colour (D65 white); out-of-gamut channels
// are clipped.
Rgb ToRgb(Lab lab) {
  constexpr double kEpsilon = 216.0 / 24389.0;
  constexpr double kKappa = 24389.0 / 27.0;
  const double fy = (lab.l + 16.0) / 116.0;
  const double fx = fy + lab.a / 500.0;
  const double fz = fy - lab.b / 200.0;
  auto inverse = [&](double f) { return f * f * f > kEpsilon ? f * f * f : (116.0 * f - 16.0) / kKappa; };
  const double x = 0.95047 * inverse(fx);
  // The cube and the straight line meet at l = 8: fy is then 24 / 116, whose cube is 216 / 24389,
  // equal to 8 / kKappa, so y has no jump there.
  const double y = lab.l > 8.0 ? fy * fy * fy : lab.l / kKappa;
  const double z = 1.08883 * inverse(fz);
  const double linear[3] = {
      3.2404542 * x - 1.5371385 * y - 0.4985314 * z,
      -0.9692660 * x + 1.8760108 * y + 0.0415560 * z,
      0.0556434 * x - 0.2040259 * y + 1.0572252 * z,
  };
  uint8_t out[3];
  for (int i = 0; i < 3; ++i) {
    const double c = std::clamp(linear[i], 0.0, 1.0);
    const double encoded = c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
    out[i] = static_cast<uint8_t>(std::lround(encoded * 255.0));
  }
  return {out[0], out[1], out[2]};
}

// HSV (each in [0, 1]) to sRGB, 8 bits.
Rgb FromHsv(double hue, double saturation, double value) {
  const double h6 = hue * 6.0;
  // A hue of exactly 1 gives h6 = 6, which wraps to sector 0 with f = 0, the same colour as hue 0.
  const int sector = static_cast<int>(h6) % 6;
  const double f = h6 - std::floor(h6);
  const double p = value * (1.0 - saturation);
  const double q = value * (1.0 - saturation * f);
  const double t = value * (1.0 - saturation * (1.0 - f));
  double r, g, b;
  switch (sector) {
    case 0: r = value, g = t, b = p; break;
    case 1: r = q, g = value, b = p; break;
    case 2: r = p, g = value, b = t; break;
    case 3: r = p, g = q, b = value; break;
    case 4: r = t, g = p, b = value; break;
    default: r = value, g = p, b = q; break;
  }
  auto byte = [](double c) { return static_cast<uint8_t>(std::lround(c * 255.0)); };
  return {byte(r), byte(g), byte(b)};
}

}  // namespace

ColourMap FireMap() {
  // Chroma (a*, b*) at points along the map; lightness is 100 * t.
  struct Stop {
    double t, a, b;
  };
  static constexpr Stop kStops[] = {
      {0.00, 0, 0}, {0.15, 30, 20}, {0.35, 60, 50}, {0.55, 55, 70}, {0.75, 20, 75}, {0.90, 0, 70}, {1.00, 0, 0},
  };
  ColourMap map;
  size_t stop = 0;
  for (int i = 0; i < 256; ++i) {
    const double t = i / 255.0;
    while (t > kStops[stop + 1].t) ++stop;
    // The last t is 255 / 255 = 1, not above the final stop, so stop + 1 stays in range. For i =
    // 51, t = 0.2 is a quarter of the way from 0.15 to 0.35, giving a = 37.5 and b = 27.5.
    const Stop& lo = kStops[stop];
    const Stop& hi = kStops[stop + 1];
    const double u = (t - lo.t) / (hi.t - lo.t);
    map[static_cast<size_t>(i)] = ToRgb({100.0 * t, lo.a + u * (hi.a - lo.a), lo.b + u * (hi.b - lo.b)});
  }
  return map;
}

Rgb LabelColour(uint64_t label) {
  const uint64_t key = label;
  // The fraction of label * golden ratio, from the top 53 bits of a 64-bit
  // fixed-point product: exact, whatever the label.
  const double hue = static_cast<double>((key * 0x9E3779B97F4A7C15u) >> 11) * 0x1p-53;
  uint64_t mixed = key * 0xFF51AFD7ED558CCDu;
  mixed ^= mixed >> 33;
  static constexpr double kSaturation[3] = {0.85, 0.55, 0.95};
  // The largest channel equals the value, so even 0.70 gives about 178, clear of black and of the
  // grey's 128.
  static constexpr double kValue[3] = {0.95, 0.85, 0.70};
  const auto level = static_cast<size_t>(mixed % 3);
  return FromHsv(hue, kSaturation[level], kValue[level]);
}

CountScale::CountScale(uint64_t maximum, bool linear)
    : denominator_(linear ? static_cast<double>(maximum) : std::log1p(static_cast<double>(maximum))), linear_(linear) {
  const uint64_t cached = std::min<uint64_t>(maximum, 65535) + 1;
  table_.resize(cached);
  for (uint64_t count = 0; count < cached; ++count) table_[count] = Compute(count);
}

uint8_t CountScale::Compute(uint64_t count) const {
  // Zero must leave here: the clamp below would lift it to 1, and with maximum 0 the division
  // would be 0 / 0.
  if (count == 0) return 0;
  const double v = static_cast<double>(count);
  const double scaled = 255.0 * (linear_ ? v : std::log1p(v)) / denominator_;
  // With maximum 1000, a count of 1 gives 26 on the log scale; the linear 0.255 rounds to 0 and is
  // lifted to 1.
  return static_cast<uint8_t>(std::clamp(std::floor(scaled + 0.5), 1.0, 255.0));
}

}  // namespace qs
