/*
 * Picks tick positions for an axis and formats numbers for labels; the functions share no state,
 * and TickLabel takes its decimals from the step between ticks, not from the value.
 */
#include "axis_ticks.h"

#include <cmath>
#include <cstdio>

namespace qs {

std::vector<double> NiceTicks(double low, double high, int count) {
  std::vector<double> ticks;
  if (!std::isfinite(low) || !std::isfinite(high) || high < low || count < 1) return ticks;
  if (high == low) return {low};
  const double rough = (high - low) / count;
  const double power = std::pow(10.0, std::floor(std::log10(rough)));
  double step = power;
  // From 0 to 7 with count 5, rough is 1.4 and power is 1, so 2 is the first step large enough:
  // ticks 0, 2, 4, 6.
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    step = m * power;
    if (step >= rough) break;
  }
  // The tolerance keeps an end tick that rounding in the division would push just outside the
  // range.
  const double first = std::ceil(low / step - 1e-9);
  const double last = std::floor(high / step + 1e-9);
  for (double k = first; k <= last && ticks.size() < 1000; k += 1) ticks.push_back(k * step);
  return ticks;
}

std::string TickLabel(double value, double step) {
  if (std::fabs(value) < step * 1e-6) value = 0;
  int decimals = 0;
  // A step of 0.05 gives 1.3, rounded up to 2 decimals.
  if (step < 1) decimals = static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string ShortNumber(double value) {
  if (std::isnan(value)) return "nan";
  char text[64];
  std::snprintf(text, sizeof text, "%.4g", value == 0 ? 0.0 : value);
  return text;
}

}  // namespace qs
