// How each channel's threshold is chosen: a value, a percentage of the
// channel's maximum, Otsu's threshold, or Costes' search.
//
// A sample is above its channel's threshold T when it is at or over T.
// P% of a maximum M is P M / 100, decided exactly: with P in millionths
// p, x is at or over it when x 10^8 >= p M, in integers; the printed
// value is p M / 10^8 rounded once.  Otsu's threshold is the level whose split of the values
// into those under it and those at or over it has the largest
// between-class variance, compared as exact integers, the lowest such
// level on a tie; a channel of one value has that value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qs {

enum class ThresholdForm : uint8_t { kCostes, kValue, kPercent, kOtsu };

struct ChannelThreshold {
  ThresholdForm form = ThresholdForm::kCostes;
  double value = 0;         // kValue: the threshold
  uint64_t millionths = 0;  // kPercent: P in millionths of a percent, 0 to 10^8

  static ChannelThreshold Value(double v) { return {ThresholdForm::kValue, v, 0}; }
  bool costes() const { return form == ThresholdForm::kCostes; }
};

// The percentage's largest count of decimals.
inline constexpr int kPercentDecimals = 6;

// What each of the two forms may be, for messages.
inline constexpr char kThresholdForms[] = "a finite real, P% (P from 0 to 100, at most 6 decimals), otsu or costes";

// One channel's form as written: a finite real ("12.5", no leading '+'),
// "P%" (P from 0 to 100, at most six decimals, nothing between P and '%'),
// "otsu" or "costes".  False for anything else.
bool ParseChannelThreshold(std::string_view text, ChannelThreshold& out);

// The text of a form other than a value, as it is written: "P%" (P without
// trailing zeros), "otsu" or "costes"; empty for a value, which the caller
// writes in its own form.
std::string FormText(const ChannelThreshold& form);

// A value of a channel and the positions holding it.
struct LevelCount {
  uint16_t value;
  uint64_t count;
};

// P% of maximum, P in millionths of a percent.
double PercentOfMaximum(uint64_t millionths, uint16_t maximum);

// Otsu's threshold of the values (increasing, each count above 0, at least
// one; at most 2^42 positions in all): the smallest value of the upper
// class.
uint16_t OtsuThreshold(const std::vector<LevelCount>& levels);

// A threshold of a form other than Costes': the value printed, and the
// least sample at or over it (0 to 65536), found in integers so that the
// decision is exact whatever the printed value's rounding.
struct ChannelCut {
  double printed = 0;
  uint32_t least = 0;
};

// The threshold of a channel whose form is not Costes', from its values
// (increasing, as for OtsuThreshold).
ChannelCut FixedThreshold(const ChannelThreshold& form, const std::vector<LevelCount>& levels);

}  // namespace qs
