// The margins beyond which a bound on squared distances is trusted.
#pragma once

#include "extended.h"

namespace qs {

// Bounds are computed in Real (double, or Extended when coordinates are so
// large that their squares would overflow a double), and a computed value
// is trusted to decide against the rule only when it beats the other side
// by more than the margin.
//
// Why 1e-12 relative is safe for the double bounds.  Every bound is a sum of
// two squares of differences, d = (a - x)^2 + (b - y)^2, with a and b pixel
// coordinates (exact integers) or rectangle edges and x, y seed coordinates
// (doubles).  With unit roundoff u = 2^-53 and no underflow, each difference
// carries a relative error of at most u, its square at most (1 + u)^3 - 1,
// and the sum at most (1 + u)^4 - 1 < 4.01 u < 4.5e-16.  The maximum of two
// differences, or the clamp to zero, introduces no error.  The rule itself
// rounds the same exact quantity in Extended, with u' = 2^-64: its value is
// within (1 + u')^4 - 1 < 2.2e-19 of the exact one.  So when two computed
// double values satisfy second > best * (1 + 1e-12), the exact values differ
// by a factor of at least (1 + 1e-12) / (1 + 4.5e-16)^2 > 1 + 9.9e-13, far
// more than the 4.4e-19 by which the rule's two roundings could close the
// gap: the order the doubles show is the order the rule gives.  The product
// best * (1 + 1e-12) and its sum with the absolute term are rounded too,
// upward or downward by at most 2u relative, which the 1e-12 also dwarfs.
// Below 1e150 no square or sum overflows.  Squares that fall into the
// subnormal range lose relative accuracy but keep an absolute error of at
// most 2^-1075 per operation, a few times 2^-1074 < 1e-322 in all; the
// absolute term 1e-300 covers that.  The rule in Extended never underflows
// for squares of doubles (its exponent reaches 2^-16445), so it is exact
// there up to its relative 2.2e-19.
//
// The Extended variant.  The bounds are then computed in the very format
// of the rule, u = 2^-64, exactly as the rule does for pixel corners and
// as close for rectangle edges: each value is within (1 + 2^-64)^4 - 1 <
// 2.2e-19 of the exact one, on both sides 4.4e-19 in all, and 2^-53
// (1.1e-16) relative is 250 times that; 1 + 2^-53 is exact in Extended, so
// the factor itself carries no error.  Extended has a 15-bit exponent on
// every platform (the software emulation included): a nonzero difference
// of doubles is at least 2^-1074, its square at least 2^-2148, far above
// the smallest normal Extended (2^-16382), and no square of a double comes
// near its largest, so no absolute term is needed.
//
// Differences.  Where two seeds a and b lie close together, their distances
// to a pixel agree in more digits than a double holds, and the bounds above
// cannot order them; their difference can.  In exact arithmetic
//   d_b - d_a = (x_a - x_b)(2i - x_a - x_b) + (y_a - y_b)(2r - y_a - y_b),
// and computed in this form (the sums as (2i - x_a) - x_b) each factor
// carries an error of at most 2.01 u times |2i| + |x_a| + |x_b| (the first
// factor u of its own value), so the whole at most 5.2 u times
//   |x_a - x_b| (|2i| + |x_a| + |x_b|) + |y_a - y_b| (|2r| + |y_a| + |y_b|)
// plus a few 2^-1075 where a product falls below the normal range (kAbsolute
// covers those; Extended has no underflow here).  kError is at least 8 u
// (double: 1e-15 for 8.9e-16; Extended: 2^-60, 16 u), which also covers
// the rounding of the bound itself.  The rule's two distances are each
// within a relative 2.2e-19 of the exact ones, so the rule makes b strictly
// farther than a wherever the exact difference exceeds 2.2e-19 (d_a + d_b);
// kRule is 1e-18, four times that and more, which also covers the rounding
// of d_a + d_b computed in Real.  Larger stand-ins for |2i|, d_a and d_b
// (their largest over a rectangle) only make the test stricter.
template <class Real>
struct Margin;
template <>
struct Margin<double> {
  static constexpr double kRelative = 1e-12;
  static constexpr double kAbsolute = 1e-300;
  static constexpr double kError = 1e-15;
  static constexpr double kRule = 1e-18;
};
template <>
struct Margin<Extended> {
  static constexpr double kRelative = 0x1p-53;
  static constexpr double kAbsolute = 0;
  static constexpr double kError = 0x1p-60;
  static constexpr double kRule = 1e-18;
};

// A value surely larger than anything within the margin of d.
inline double Beyond(double d) { return d * (1 + Margin<double>::kRelative) + Margin<double>::kAbsolute; }
inline Extended Beyond(Extended d) { return d * (Extended(1) + Extended(Margin<Extended>::kRelative)); }

}  // namespace qs
