// The colocalisation measures of each region of a value distribution, of
// any sample kind, with the columns and undefined cases of MeasureRegions.
//
// Every sum is exact: the values of a region are integers once scaled by the
// smallest power of two among them (integer kinds are not scaled), and the
// sums of the scaled values are 128-bit integers where they fit, else of any
// width.  Integer kinds make each real from the exact sums as MeasureRegions
// does, so that 8- and 16-bit unsigned data give its very bits; real kinds
// form each measure from the exact sums in about 106 bits and round it once.
// Ranks and ties are by exact equality of values.
//
// Costes' walk goes down from the largest x: through every integer to 0 for
// unsigned kinds, to the smallest x where that is below 0 for signed integer
// kinds, and through the region's distinct x values for reals; where no
// level ends it, T1 is the last level.
#pragma once

#include <optional>
#include <vector>

#include "coloc_measures.h"
#include "parallel_tasks.h"
#include "status.h"
#include "value_distribution.h"

namespace qs {

// The measures of every region, in the distribution's order; the regions
// are measured side by side on the context's threads.  A region of no
// positions has pixels 0 and every measure NaN.  Fails with "region too
// large.", "memory allocation error." and "stopped.".
Status MeasureValueRegions(const ValueDistribution& distribution, const std::optional<Thresholds>& given,
                           const RunContext& context, std::vector<RegionMeasures>& out);

}  // namespace qs
