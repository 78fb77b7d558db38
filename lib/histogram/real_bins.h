// The binning rule on samples of any kind, read as doubles (each of their
// values is exact as one): one value at a time through RealAxis::Bin, or a
// block at a time through RealBins, which decides nearly every value in
// doubles and leaves only those near an edge to the rule.
#pragma once

#include <cfloat>
#include <cstddef>
#include <cstdint>

#include "bin_index.h"

// Two values at a time with SSE2 on x86-64; everywhere else, and in the
// plain builds, the plain loop, which gives the same bins.
#if defined(__x86_64__) && !defined(QS_PLAIN_KERNELS)
#define QS_SSE2_BINS 1
#endif

namespace qs {

// The bin of a value of any kind under the rule, for an axis prepared once:
// decided in doubles wherever their error bound allows, as
// BinIndexWithDoubleBound decides it for 16-bit samples, and by the rule in
// extended precision near an edge.  The double quotient, formed as the
// difference times the rounded reciprocal of the step, is within 2^-51 of
// the exact quotient, relative (three roundings of 2^-53), inside the margin
// of 2^-50.  Not a number falls in no bin.
struct RealAxis {
  explicit RealAxis(const Axis& a) : axis(a), reciprocal(1 / a.step), fast(a.step > 0 && a.step <= DBL_MAX) {}

  int32_t Bin(double value) const {
    if (!(value >= axis.base)) return kNoBin;  // below base, or not a number
    int32_t bin = kNoBin;
    if (fast && BinFromDoubleQuotient((value - axis.base) * reciprocal, axis.pels, &bin)) return bin;
    return static_cast<int32_t>(ExtendedBin(value, axis.base, axis.step, axis.pels));
  }

  Axis axis;
  double reciprocal;
  bool fast;
};

// What the double decision of a block marks a value it leaves to the rule.
inline constexpr int32_t kUndecided = kNoBin - 1;

// bins[i] = a.Bin(v[i]) for the n values: the same decision in doubles,
// made without branches, and every value the margin leaves undecided (near
// an edge, or too large for the quotient) then binned by RealAxis::Bin
// itself.  RealBins is RealBinsSse2 where that is built, else RealBinsPlain.
void RealBins(const RealAxis& a, const double* v, size_t n, int32_t* bins);
void RealBinsPlain(const RealAxis& a, const double* v, size_t n, int32_t* bins);
#if QS_SSE2_BINS
void RealBinsSse2(const RealAxis& a, const double* v, size_t n, int32_t* bins);
#endif

}  // namespace qs
