// The inner loops of the nearest-seed fill in x86-64 vector instructions:
// SSE2 (part of every x86-64 processor) for the row and split loops, AVX2
// (chosen at run time) for blocks of 4 x 4 pixels.  Lane for lane they
// perform the operations of seed_kernels_plain.h in the same order, so
// they give the same numbers; only included when compiling for x86-64.
#pragma once

#if !defined(__x86_64__)
#error "x86-64 kernels included for another processor"
#endif

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <limits>

#include "seed_kernels_plain.h"

namespace qs {

namespace seed_kernels {

// Whether the processor running this has AVX2 (asked once per fill).
inline bool CpuHasAvx2() {
  // Fills in the processor data that the next call reads, which matters if this runs before static
  // constructors have.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}

// The four pixels sit in two registers, L for columns column0 and column0 + 1, R for the next two.
// With n == 0 the loop is skipped, leaving best and second infinite and arg 0.
inline void NearestTwoRowSse2(const double* x, const double* q, size_t n, double column0, double* best, double* second,
                              double* arg) {
  static_assert(kLanes == 4, "two pairs of lanes");
  const __m128d inf = _mm_set1_pd(std::numeric_limits<double>::infinity());
  // _mm_set_pd takes the high lane first, so column0 lands in lane 0 and the stores below come out
  // in column order.
  const __m128d left = _mm_set_pd(column0 + 1, column0), right = _mm_set_pd(column0 + 3, column0 + 2);
  __m128d bestL = inf, bestR = inf, secondL = inf, secondR = inf, argL = _mm_setzero_pd(), argR = argL;
  for (size_t j = 0; j < n; ++j) {
    // The index travels as a double so that the comparison masks, which are 64 bits wide, can
    // select it.
    const __m128d xj = _mm_set1_pd(x[j]), qj = _mm_set1_pd(q[j]), at = _mm_set1_pd(static_cast<double>(j));
    __m128d dxL = _mm_sub_pd(left, xj), dxR = _mm_sub_pd(right, xj);
    __m128d dL = _mm_add_pd(_mm_mul_pd(dxL, dxL), qj), dR = _mm_add_pd(_mm_mul_pd(dxR, dxR), qj);
    // Taken before best changes; the strict comparison keeps the earlier index on a tie.
    __m128d nearerL = _mm_cmplt_pd(dL, bestL), nearerR = _mm_cmplt_pd(dR, bestR);
    // Needs the old best. With best 4 and second 9, d = 1 gives second min(9, max(4, 1)) = 4 and
    // then best 1, while d = 6 gives second 6 and leaves best at 4.
    secondL = _mm_min_pd(secondL, _mm_max_pd(bestL, dL));
    secondR = _mm_min_pd(secondR, _mm_max_pd(bestR, dR));
    bestL = _mm_min_pd(bestL, dL);
    bestR = _mm_min_pd(bestR, dR);
    // SSE2 has no blend instruction, so the mask picks at where the candidate is nearer and the
    // old index elsewhere.
    argL = _mm_or_pd(_mm_and_pd(nearerL, at), _mm_andnot_pd(nearerL, argL));
    argR = _mm_or_pd(_mm_and_pd(nearerR, at), _mm_andnot_pd(nearerR, argR));
  }
  _mm_storeu_pd(best, bestL);
  _mm_storeu_pd(best + 2, bestR);
  _mm_storeu_pd(second, secondL);
  _mm_storeu_pd(second + 2, secondR);
  _mm_storeu_pd(arg, argL);
  _mm_storeu_pd(arg + 2, argR);
}

// One row of the block below: d holds the distances of candidate at.
__attribute__((target("avx2"))) inline void Nearest16Row(__m256d d, __m256d at, __m256d& best, __m256d& second,
                                                         __m256d& arg) {
  // The mask and second both depend on the old best, so best is updated after them.
  const __m256d nearer = _mm256_cmp_pd(d, best, _CMP_LT_OQ);
  second = _mm256_min_pd(second, _mm256_max_pd(best, d));
  best = _mm256_min_pd(best, d);
  arg = _mm256_blendv_pd(arg, at, nearer);
}

// Must run only where CpuHasAvx2() returned true, since nothing here checks it. Each row of the
// block has its own best, second and index registers.
__attribute__((target("avx2"))) inline void NearestTwoBlockAvx2(const double* x, const double* y, size_t n,
                                                                double column0, double row0, double* best,
                                                                double* second, double* arg) {
  const __m256d inf = _mm256_set1_pd(std::numeric_limits<double>::infinity());
  const __m256d columns = _mm256_set_pd(column0 + 3, column0 + 2, column0 + 1, column0);
  const __m256d rows = _mm256_set_pd(row0 + 3, row0 + 2, row0 + 1, row0);
  __m256d b0 = inf, b1 = inf, b2 = inf, b3 = inf, s0 = inf, s1 = inf, s2 = inf, s3 = inf;
  __m256d a0 = _mm256_setzero_pd(), a1 = a0, a2 = a0, a3 = a0;
  for (size_t j = 0; j < n; ++j) {
    const __m256d at = _mm256_set1_pd(static_cast<double>(j));
    const __m256d dx = _mm256_sub_pd(columns, _mm256_set1_pd(x[j]));
    const __m256d dy = _mm256_sub_pd(rows, _mm256_set1_pd(y[j]));
    const __m256d dx2 = _mm256_mul_pd(dx, dx), dy2 = _mm256_mul_pd(dy, dy);
    // The squared column differences serve all four rows. The permute copies one lane of dy2 to
    // every lane, two selector bits each: 0x55 is 01 four times, so it spreads lane 1, the square
    // for row0 + 1.
    Nearest16Row(_mm256_add_pd(dx2, _mm256_permute4x64_pd(dy2, 0x00)), at, b0, s0, a0);
    Nearest16Row(_mm256_add_pd(dx2, _mm256_permute4x64_pd(dy2, 0x55)), at, b1, s1, a1);
    Nearest16Row(_mm256_add_pd(dx2, _mm256_permute4x64_pd(dy2, 0xAA)), at, b2, s2, a2);
    Nearest16Row(_mm256_add_pd(dx2, _mm256_permute4x64_pd(dy2, 0xFF)), at, b3, s3, a3);
  }
  const __m256d bs[4] = {b0, b1, b2, b3}, ss[4] = {s0, s1, s2, s3}, as[4] = {a0, a1, a2, a3};
  for (int r = 0; r < 4; ++r) {
    _mm256_storeu_pd(best + 4 * r, bs[r]);
    _mm256_storeu_pd(second + 4 * r, ss[r]);
    _mm256_storeu_pd(arg + 4 * r, as[r]);
  }
}

__attribute__((target("avx2"))) inline bool LabelFourClearAvx2(const double* best, const double* second,
                                                               const double* arg, const int32_t* labels, int32_t* out) {
  const __m256d b = _mm256_loadu_pd(best);
  // Beyond() written out for four lanes, with the multiplication before the addition as there.
  const __m256d beyond = _mm256_add_pd(_mm256_mul_pd(b, _mm256_set1_pd(1 + Margin<double>::kRelative)),
                                       _mm256_set1_pd(Margin<double>::kAbsolute));
  // A lone candidate passes, its second being infinite. With no candidates infinity > infinity is
  // false, so labels is not read.
  if (_mm256_movemask_pd(_mm256_cmp_pd(_mm256_loadu_pd(second), beyond, _CMP_GT_OQ)) != 0xF) return false;
  // The indices are whole numbers, so truncation is exact, but they must fit in an int32_t.
  const __m128i at = _mm256_cvttpd_epi32(_mm256_loadu_pd(arg));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_i32gather_epi32(labels, at, 4));
  return true;
}

// Appends after whatever kept already counts, so the caller sets its starting values. Each to[c]
// needs room for n more entries, even if few are kept.
inline void SplitSeedsSse2(const double* xs, const double* ys, const uint32_t* list, size_t n, const SplitBox& box,
                           uint32_t* const* to, size_t* kept) {
  const __m128d left = _mm_loadu_pd(box.left), right = _mm_loadu_pd(box.right);
  const __m128d top = _mm_loadu_pd(box.top), bottom = _mm_loadu_pd(box.bottom);
  const __m128d limitUp = _mm_loadu_pd(box.limit), limitDown = _mm_loadu_pd(box.limit + 2);
  const __m128d zero = _mm_setzero_pd();
  for (size_t j = 0; j < n; ++j) {
    const uint32_t k = list == nullptr ? static_cast<uint32_t>(j) : list[j];
    const __m128d x = _mm_set1_pd(xs[k]), y = _mm_set1_pd(ys[k]);
    // Distance from x to each column range, zero inside. For left 10 and right 20, x = 7 gives
    // max(3, -13) = 3, and x = 15 gives -5, clamped to 0.
    __m128d dx = _mm_max_pd(_mm_max_pd(_mm_sub_pd(left, x), _mm_sub_pd(x, right)), zero);
    __m128d dy = _mm_max_pd(_mm_max_pd(_mm_sub_pd(top, y), _mm_sub_pd(y, bottom)), zero);
    dx = _mm_mul_pd(dx, dx);
    dy = _mm_mul_pd(dy, dy);
    // Pairs both column distances with the first row distance for children 0 and 1; the next line
    // does so with the second for children 2 and 3.
    const __m128d up = _mm_add_pd(dx, _mm_unpacklo_pd(dy, dy));
    const __m128d down = _mm_add_pd(dx, _mm_unpackhi_pd(dy, dy));
    // Bit c is set when child c keeps the seed; the shift binds before the |. A limit of -1 fails
    // because the sums are not negative.
    const int near = _mm_movemask_pd(_mm_cmple_pd(up, limitUp)) | _mm_movemask_pd(_mm_cmple_pd(down, limitDown)) << 2;
    for (int c = 0; c < 4; ++c) {
      // Stored without a branch; if the count does not advance, the next seed overwrites the
      // entry.
      to[c][kept[c]] = k;
      kept[c] += static_cast<size_t>((near >> c) & 1);
    }
  }
}

}  // namespace seed_kernels

}  // namespace qs
