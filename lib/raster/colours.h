// The colours of rasterpng: a 256-entry map for counts, and one colour per
// label.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace qs {

struct Rgb {
  uint8_t r, g, b;
};
using ColourMap = std::array<Rgb, 256>;

// Black through dark red, orange and yellow to white, with CIE lightness
// rising evenly from 0 to 100: equal steps of the map look like equal steps.
ColourMap FireMap();

inline constexpr Rgb kBlack{0, 0, 0};
inline constexpr Rgb kNegativeLabelGrey{128, 128, 128};

// The colour of a label above 0: a function of the label alone, so a label
// has the same colour in every picture.  Hues step by the golden ratio
// (consecutive labels are far apart on the colour circle), and saturation
// and brightness take one of three levels from a hash of the label, which
// separates labels whose hues come close.  Never black nor the grey of
// negative labels.
Rgb LabelColour(uint64_t label);

// The index into a 256-entry map of a count from 0 to maximum:
// round(255 * log(1 + v) / log(1 + maximum)), or round(255 * v / maximum)
// when linear; 0 is 0, and any count above 0 is at least 1 so that it never
// looks empty.  Counts below 65536 are looked up in a table made once.
class CountScale {
 public:
  CountScale(uint64_t maximum, bool linear);
  uint8_t Index(uint64_t count) const { return count < table_.size() ? table_[count] : Compute(count); }

 private:
  uint8_t Compute(uint64_t count) const;

  double denominator_;
  bool linear_;
  std::vector<uint8_t> table_;
};

}  // namespace qs
