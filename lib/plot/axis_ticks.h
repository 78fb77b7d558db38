// Tick values for an axis: nice steps of 1, 2 or 5 times a power of ten.
#pragma once

#include <string>
#include <vector>

namespace qs {

// The multiples of the nice step that lie in [low, high], about `count` of
// them (at least 2 when the range allows); none when the range is not
// finite or high < low.
std::vector<double> NiceTicks(double low, double high, int count);

// A tick's label: as short as the step allows, no exponent for whole
// numbers, "-0" never.
std::string TickLabel(double value, double step);

// A value in a legend or title: 4 significant digits, "nan" for NaN.
std::string ShortNumber(double value);

}  // namespace qs
