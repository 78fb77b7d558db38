#include "real_bins.h"

#include <algorithm>

#if QS_SSE2_BINS
#include <emmintrin.h>
#endif

namespace qs {

namespace {

// The double decision of values [i, n) into bins, kUndecided where the
// margin leaves the value to the rule; true when it left any.
bool DecidePlain(const RealAxis& a, const double* v, size_t i, size_t n, int32_t* bins) {
  const double base = a.axis.base, reciprocal = a.reciprocal, count = a.axis.pels;
  int32_t undecided = 0;
  for (; i < n; ++i) {
    const double q = (v[i] - base) * reciprocal;
    const double margin = q * 0x1p-50 + 0x1p-1000;
    const double low = q - margin, high = q + margin;
    // Clamped into [0, count] (not a number to 0) before the conversions.
    const auto lowBin = static_cast<int32_t>(std::min(std::max(0.0, low), count));
    const auto highBin = static_cast<int32_t>(std::min(std::max(0.0, high), count));
    const bool decided = (low >= 0) & (high < count) & (lowBin == highBin);  // false for not a number
    const bool none = !(v[i] >= base) | (low >= count);
    const int32_t bin = decided ? lowBin : none ? kNoBin : kUndecided;
    undecided |= static_cast<int32_t>(bin == kUndecided);
    bins[i] = bin;
  }
  return undecided != 0;
}

// The values the decision left, binned by the rule.
void SettleUndecided(const RealAxis& a, const double* v, size_t n, int32_t* bins) {
  for (size_t k = 0; k < n; ++k) {
    if (bins[k] == kUndecided) bins[k] = a.Bin(v[k]);
  }
}

}  // namespace

void RealBinsPlain(const RealAxis& a, const double* v, size_t n, int32_t* bins) {
  if (!a.fast) {
    for (size_t i = 0; i < n; ++i) bins[i] = a.Bin(v[i]);
    return;
  }
  if (DecidePlain(a, v, 0, n, bins)) SettleUndecided(a, v, n, bins);
}

#if QS_SSE2_BINS
// The plain decision two values at a time; the plain loop takes an odd last
// value.
void RealBinsSse2(const RealAxis& a, const double* v, size_t n, int32_t* bins) {
  if (!a.fast) {
    for (size_t i = 0; i < n; ++i) bins[i] = a.Bin(v[i]);
    return;
  }
  const __m128d vBase = _mm_set1_pd(a.axis.base), vReciprocal = _mm_set1_pd(a.reciprocal);
  const __m128d vCount = _mm_set1_pd(a.axis.pels);
  const __m128d zero = _mm_setzero_pd(), relative = _mm_set1_pd(0x1p-50), tiny = _mm_set1_pd(0x1p-1000);
  const __m128i noBin = _mm_set1_epi32(kNoBin), undecidedBin = _mm_set1_epi32(kUndecided);
  __m128i anyUndecided = _mm_setzero_si128();
  size_t i = 0;
  for (; i + 2 <= n; i += 2) {
    const __m128d value = _mm_loadu_pd(v + i);
    const __m128d q = _mm_mul_pd(_mm_sub_pd(value, vBase), vReciprocal);
    const __m128d margin = _mm_add_pd(_mm_mul_pd(q, relative), tiny);
    const __m128d low = _mm_sub_pd(q, margin), high = _mm_add_pd(q, margin);
    // maxpd gives its second operand, 0, for not a number.
    const __m128i lowBin = _mm_cvttpd_epi32(_mm_min_pd(_mm_max_pd(low, zero), vCount));
    const __m128i highBin = _mm_cvttpd_epi32(_mm_min_pd(_mm_max_pd(high, zero), vCount));
    // The 64-bit lane masks narrowed to the two 32-bit lanes of the bins.
    const __m128i inside =
        _mm_shuffle_epi32(_mm_castpd_si128(_mm_and_pd(_mm_cmpge_pd(low, zero), _mm_cmplt_pd(high, vCount))), 0x08);
    const __m128i none =
        _mm_shuffle_epi32(_mm_castpd_si128(_mm_or_pd(_mm_cmpnge_pd(value, vBase), _mm_cmpge_pd(low, vCount))), 0x08);
    const __m128i decided = _mm_and_si128(inside, _mm_cmpeq_epi32(lowBin, highBin));
    const __m128i other = _mm_or_si128(_mm_and_si128(none, noBin), _mm_andnot_si128(none, undecidedBin));
    const __m128i bin = _mm_or_si128(_mm_and_si128(decided, lowBin), _mm_andnot_si128(decided, other));
    anyUndecided = _mm_or_si128(anyUndecided, _mm_cmpeq_epi32(bin, undecidedBin));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(bins + i), bin);
  }
  const bool pairsLeft = _mm_movemask_epi8(_mm_unpacklo_epi64(anyUndecided, _mm_setzero_si128())) != 0;
  const bool tailLeft = DecidePlain(a, v, i, n, bins);
  if (pairsLeft || tailLeft) SettleUndecided(a, v, n, bins);
}
#endif

void RealBins(const RealAxis& a, const double* v, size_t n, int32_t* bins) {
#if QS_SSE2_BINS
  RealBinsSse2(a, v, n, bins);
#else
  RealBinsPlain(a, v, n, bins);
#endif
}

}  // namespace qs
