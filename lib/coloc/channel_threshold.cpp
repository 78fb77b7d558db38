#include "channel_threshold.h"

#include <array>
#include <charconv>
#include <cmath>
#include <system_error>

namespace qs {

namespace {

__extension__ typedef unsigned __int128 U128;

// An unsigned integer of six 64-bit limbs, least first: wide enough for a
// square of 100 bits times a product of 84.
using Wide = std::array<uint64_t, 6>;

Wide Multiply(const Wide& a, U128 b) {
  Wide out{};
  const uint64_t bl[2] = {static_cast<uint64_t>(b), static_cast<uint64_t>(b >> 64)};
  for (size_t i = 0; i < a.size(); ++i) {
    U128 carry = 0;
    for (size_t j = 0; j < 2 && i + j < out.size(); ++j) {
      const U128 t = U128{a[i]} * bl[j] + out[i + j] + carry;
      out[i + j] = static_cast<uint64_t>(t);
      carry = t >> 64;
    }
    for (size_t k = i + 2; carry != 0 && k < out.size(); ++k) {
      const U128 t = U128{out[k]} + carry;
      out[k] = static_cast<uint64_t>(t);
      carry = t >> 64;
    }
  }
  return out;
}

Wide FromU128(U128 v) { return Wide{static_cast<uint64_t>(v), static_cast<uint64_t>(v >> 64), 0, 0, 0, 0}; }

bool Less(const Wide& a, const Wide& b) {
  for (size_t i = a.size(); i-- > 0;) {
    if (a[i] != b[i]) return a[i] < b[i];
  }
  return false;
}

// |n S0 - n0 S|, which over n is the gap between the classes' sums that
// the between-class variance squares.
U128 Gap(uint64_t n, U128 s0, uint64_t n0, U128 s) {
  const U128 a = U128{n} * s0, b = U128{n0} * s;
  return a > b ? a - b : b - a;
}

}  // namespace

bool ParseChannelThreshold(std::string_view text, ChannelThreshold& out) {
  if (text == "costes") {
    out = ChannelThreshold();
    return true;
  }
  if (text == "otsu") {
    out = ChannelThreshold{ThresholdForm::kOtsu, 0, 0};
    return true;
  }
  if (!text.empty() && text.back() == '%') {
    // Digits, then at most six decimals after a point, as an exact count
    // of millionths.
    const std::string_view p = text.substr(0, text.size() - 1);
    const size_t point = p.find('.');
    const std::string_view whole = p.substr(0, point);
    const std::string_view decimals = point == std::string_view::npos ? std::string_view() : p.substr(point + 1);
    auto digits = [](std::string_view s) {
      for (char c : s) {
        if (c < '0' || c > '9') return false;
      }
      return true;
    };
    if (whole.empty() || whole.size() > 3 || !digits(whole) || !digits(decimals)) return false;
    if (point != std::string_view::npos && decimals.empty()) return false;
    if (decimals.size() > static_cast<size_t>(kPercentDecimals)) return false;
    uint64_t millionths = 0;
    for (char c : whole) millionths = millionths * 10 + static_cast<uint64_t>(c - '0');
    for (int i = 0; i < kPercentDecimals; ++i) {
      const size_t at = static_cast<size_t>(i);
      millionths = millionths * 10 + (at < decimals.size() ? static_cast<uint64_t>(decimals[at] - '0') : 0);
    }
    if (millionths > 100'000'000) return false;
    out = ChannelThreshold{ThresholdForm::kPercent, 0, millionths};
    return true;
  }
  if (text.empty() || text.front() == '+') return false;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return false;
  out = ChannelThreshold::Value(value);
  return true;
}

std::string FormText(const ChannelThreshold& form) {
  switch (form.form) {
    case ThresholdForm::kCostes: return "costes";
    case ThresholdForm::kOtsu: return "otsu";
    case ThresholdForm::kPercent: {
      std::string text = std::to_string(form.millionths / 1'000'000);
      std::string decimals = std::to_string(form.millionths % 1'000'000 + 1'000'000).substr(1);
      while (!decimals.empty() && decimals.back() == '0') decimals.pop_back();
      if (!decimals.empty()) text += "." + decimals;
      return text + "%";
    }
    case ThresholdForm::kValue: break;
  }
  return std::string();
}

double PercentOfMaximum(uint64_t millionths, uint16_t maximum) {
  // Both below 2^53: exact, and the quotient rounded once.
  return static_cast<double>(millionths * maximum) / 1e8;
}

uint16_t OtsuThreshold(const std::vector<LevelCount>& levels) {
  uint64_t n = 0;
  U128 s = 0;
  for (const LevelCount& l : levels) {
    n += l.count;
    s += U128{l.count} * l.value;
  }
  // The between-class variance at level k is (n S0 - n0 S)^2 / (n^3 n0 n1)
  // with n0, S0 the count and sum under k and n1 = n - n0: compared as
  // gap^2 n0' n1' against gap'^2 n0 n1.
  uint16_t best = levels.front().value;
  Wide bestSquare{};
  U128 bestProduct = 1;
  uint64_t n0 = 0;
  U128 s0 = 0;
  for (size_t k = 1; k < levels.size(); ++k) {
    n0 += levels[k - 1].count;
    s0 += U128{levels[k - 1].count} * levels[k - 1].value;
    const U128 gap = Gap(n, s0, n0, s);
    const U128 product = U128{n0} * (n - n0);
    const Wide square = Multiply(FromU128(gap), gap);
    // Strictly larger only: a tie keeps the lower level.
    if (k == 1 || Less(Multiply(bestSquare, product), Multiply(square, bestProduct))) {
      best = levels[k].value;
      bestSquare = square;
      bestProduct = product;
    }
  }
  return best;
}

ChannelCut FixedThreshold(const ChannelThreshold& form, const std::vector<LevelCount>& levels) {
  constexpr uint64_t kWhole = 100'000'000;  // 100% in millionths
  switch (form.form) {
    case ThresholdForm::kValue: {
      const double v = form.value;
      const uint32_t least = v <= 0 ? 0 : v > 65535 ? 65536 : static_cast<uint32_t>(std::ceil(v));
      return {v, least};
    }
    case ThresholdForm::kPercent: {
      // The least x with x 10^8 >= p M.
      const uint64_t scaled = form.millionths * levels.back().value;
      return {PercentOfMaximum(form.millionths, levels.back().value),
              static_cast<uint32_t>((scaled + kWhole - 1) / kWhole)};
    }
    case ThresholdForm::kOtsu: {
      const uint16_t t = OtsuThreshold(levels);
      return {static_cast<double>(t), t};
    }
    case ThresholdForm::kCostes: break;
  }
  return {form.value, 0};
}

}  // namespace qs
