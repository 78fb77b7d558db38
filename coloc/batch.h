// coloc --batch MANIFEST: one table of every image set of a manifest.
#pragma once

#include <cstdint>
#include <string>

#include "coloc_run.h"
#include "coloc_series.h"

// Runs the batch and gives the exit status: 0 when every set was measured,
// 1 when any failed (after the table) or the manifest is bad.  With
// selection.perFrame a column frame follows the copied columns.
// --report for a batch: one page of every set, written as the sets come
// into a temporary file and put in place once the table is out.
struct BatchReportRequest {
  const char* path = nullptr;  // none: no report
  uint32_t plotSide = 800;     // the pictures' width
  std::string commandLine;
};

int RunBatchTable(const char* manifest, const qs::ColocOptions& options, const qs::ColocSelection& selection,
                  unsigned threads, const BatchReportRequest& report);
