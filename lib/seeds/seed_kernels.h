// The inner loops of the nearest-seed fill, chosen once per fill: vector
// kernels where the processor has them (x86-64, AVX2 asked at run time),
// the plain C++ loops everywhere else or when QS_PLAIN_KERNELS is defined.
// Every choice gives the same numbers, hence the same labels.
#pragma once

#include <cstddef>
#include <cstdint>

#include "seed_kernels_plain.h"

#if defined(__x86_64__) && !defined(QS_PLAIN_KERNELS)
#define SEEDMAP_X86_KERNELS 1
#include "seed_kernels_x86.h"
#endif

namespace qs {

namespace seed_kernels {

// Which kernels a fill uses.
struct Choice {
  bool blocks;  // 4 x 4 blocks of pixels in one kernel call
};

// The plain block loop has 16 independent lanes, which compilers vectorize
// for whatever the target has.
inline Choice ChooseKernels() {
#ifdef SEEDMAP_X86_KERNELS
  return {CpuHasAvx2()};
#else
  return {true};
#endif
}

inline void NearestTwoRow(const double* x, const double* q, size_t n, double column0, double* best, double* second,
                          double* arg) {
#ifdef SEEDMAP_X86_KERNELS
  NearestTwoRowSse2(x, q, n, column0, best, second, arg);
#else
  NearestTwoRowPlain(x, q, n, column0, best, second, arg);
#endif
}

inline void NearestTwoBlock(const double* x, const double* y, size_t n, double column0, double row0, double* best,
                            double* second, double* arg) {
#ifdef SEEDMAP_X86_KERNELS
  NearestTwoBlockAvx2(x, y, n, column0, row0, best, second, arg);
#else
  NearestTwoBlockPlain(x, y, n, column0, row0, best, second, arg);
#endif
}

inline bool LabelFourClear(const double* best, const double* second, const double* arg, const int32_t* labels,
                           int32_t* out) {
#ifdef SEEDMAP_X86_KERNELS
  return LabelFourClearAvx2(best, second, arg, labels, out);
#else
  return LabelFourClearPlain(best, second, arg, labels, out);
#endif
}

inline void SplitSeeds(const double* x, const double* y, const uint32_t* list, size_t n, const SplitBox& box,
                       uint32_t* const* to, size_t* kept) {
#ifdef SEEDMAP_X86_KERNELS
  SplitSeedsSse2(x, y, list, n, box, to, kept);
#else
  SplitSeedsPlain(x, y, list, n, box, to, kept);
#endif
}

}  // namespace seed_kernels

}  // namespace qs
