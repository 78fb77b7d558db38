// A batch of coloc runs, one per image set of a manifest: a few sets at a
// time, each its own ColocRun on a share of the threads, the outcomes taken
// in manifest order as they are ready.  Memory is that of the sets running
// at once and of the few outcomes waiting to be taken, whatever the number
// of sets.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "coloc_run.h"
#include "coloc_series.h"
#include "manifest.h"
#include "messages.h"
#include "status.h"

namespace qs {

// One set's outcome: one result per time point taken (several only with
// perFrame), in frame order, their distributions freed.  A time point
// without a region has one row of label 0, 0 pixels and every measure NaN
// (with a test of 0 rounds when asked for).
struct BatchOutcome {
  std::string warnings;  // message text (whole lines), paths as the manifest writes them
  Status status;         // the set's failure, a path as the manifest writes it
  std::vector<FrameResult> frames;
  std::string made;  // what the caller's finish step made of the set (its report section, say)
};

// The batch table's lead columns: the manifest's copied columns, then with
// perFrame "frame".
std::string BatchLeadNames(const Manifest& manifest, bool perFrame);

// A measured set's lines of the batch table: its copied fields (and with
// perFrame its frame) before each row.
void AppendBatchRows(std::string& text, const ManifestSet& set, const BatchOutcome& outcome, bool perFrame,
                     bool tested);

// How many sets run at once on this many threads.
unsigned BatchSetsAtOnce(unsigned threads, size_t sets);

// One set's files measured as a single run measures them: two slice
// directories into one run, else files through RunColocFiles with the
// selection (an empty y: both channels of x).  The one place where a set's
// files are read; messages name the paths as the manifest writes them.
// With `sum`, the distribution of every pixel taken (of every frame) goes
// there.
Status MeasureSet(const Manifest& manifest, const ManifestSet& set, const ColocOptions& options,
                  const ColocSelection& selection, const RunContext& context, WarningSink& warnings,
                  std::vector<FrameResult>& out, JointDistribution* sum = nullptr);

// take(n, outcome) is called for each set n in manifest order, on the
// calling thread; a failure it returns ends the batch and is given back.
using BatchTake = std::function<Status(size_t, BatchOutcome&)>;

// finish(n, sum, outcome) is called for each set n on the thread that
// measured it, with the sum of its distributions (empty when it failed;
// the step may take it), to fill outcome.made; a failure it returns is the
// set's failure.
using BatchFinish = std::function<Status(size_t, JointDistribution&, BatchOutcome&)>;

// Every set of the manifest, with these options (labelled per set) and the
// channels and time points of `selection` in each set's files; the
// context's stop flag ends the batch with "stopped.".  The sets' failures
// are their outcomes, not the batch's.
Status RunBatch(const Manifest& manifest, const ColocOptions& options, const ColocSelection& selection,
                const RunContext& context, const BatchTake& take, const BatchFinish& finish = nullptr);

}  // namespace qs
