// Extended: the 80-bit extended format (64-bit significand, 15-bit exponent,
// round to nearest even) in which bins and nearest seeds are decided.
//
// Where long double is that format (x86-64), Extended is long double.
// Elsewhere it becomes an exact software emulation with the same interface:
//   Extended(double), Extended(integer)     exact conversions
//   + - * /                                  correctly rounded to 64 bits
//   < <= > >= == !=                          IEEE comparisons (NaN unordered)
//   static_cast<int64_t>(e)                  truncation toward zero
//   IsNaN(e)
#pragma once

#include <cfloat>
#include <cmath>

static_assert(LDBL_MANT_DIG == 64 && LDBL_MAX_EXP == 16384, "long double is not the 80-bit extended format");

using Extended = long double;

inline bool IsNaN(Extended e) { return std::isnan(e); }
