// coloc --batch MANIFEST: one table of every image set of a manifest.
#pragma once

#include "coloc_run.h"
#include "coloc_series.h"

// Runs the batch and gives the exit status: 0 when every set was measured,
// 1 when any failed (after the table) or the manifest is bad.  With
// selection.perFrame a column frame follows the copied columns.
int RunBatchTable(const char* manifest, const qs::ColocOptions& options, const qs::ColocSelection& selection,
                  unsigned threads);
