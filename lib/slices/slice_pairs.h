// Counting a run of slice pairs into one histogram: slice n of series X
// with slice n of series Y, each read into a frame of the series' size (X
// first, then Y), every pair counted into the caller's histogram.  stackcount
// and the Python package both count slices through this.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "joint_histogram.h"
#include "messages.h"
#include "status.h"

namespace qs {

// Counts the pairs (xSlices[n], ySlices[n]) into histogram, reading each
// into frames of width x height.  With threads > 1 and memory for more
// frame pairs, several threads read the next pairs while this one counts;
// each pair's warnings and failure are held until this thread takes the pair
// in slice order, so `warnings` gets what a run in turn would give, and
// nothing of the pairs after a failed one.  beforePair(n), when given, is
// called on this thread before pair n is taken.  Fails with "memory
// allocation error." when not even one frame pair can be had (nothing is
// read then), or with the first failed read's message.  When `stop` is
// given and becomes true, the count ends within about a million positions
// (or the read under way) with the failure "stopped.", the histogram part
// counted, for a caller that gives up on it (a Python call interrupted by
// Ctrl-C).
Status CountSlicePairs(const std::vector<std::string>& xSlices, const std::vector<std::string>& ySlices, int32_t width,
                       int32_t height, unsigned threads, JointHistogram& histogram, WarningSink& warnings,
                       const std::function<void(int32_t)>& beforePair = {}, const std::atomic<bool>* stop = nullptr);

}  // namespace qs
