// The report of a batch: one page (coloc_report.h) of a section per set,
// written as the sets come into a temporary file beside its path and put
// in place by Commit, so that memory holds only the sections of the sets
// in flight, whatever the number of sets.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "coloc_batch.h"
#include "coloc_report.h"
#include "coloc_run.h"
#include "coloc_series.h"
#include "manifest.h"
#include "status.h"
#include "temporary_file.h"

namespace qs {

class BatchReport {
 public:
  // The page's head written: `header` with the options in effect for a
  // batch (the manifest, the thresholds, rounds, block, seed, the
  // pictures' width, the selection) added.  The manifest and selection
  // must outlive the report.
  Status Open(const std::string& path, ReportHeader header, const char* manifestPath, const Manifest& manifest,
              const ColocOptions& options, const ColocSelection& selection, uint32_t side, bool removeOnExit);
  // RunBatch's finish step: a set's section (its inputs as the manifest
  // writes them, then its failure, or its rows under the batch's columns,
  // its scatter picture of every pixel taken and its rounds' histograms),
  // made on the thread that measured it; its distributions are then freed.
  BatchFinish Finish() const;
  // A taken set's section onto the page, in manifest order.
  Status Take(size_t n, const BatchOutcome& outcome);
  // The failed sets with their messages and the page's end, then the file
  // put in place.
  Status Commit();

 private:
  Status Write(std::string_view text);

  std::string path_;
  const Manifest* manifest_ = nullptr;
  const ColocSelection* selection_ = nullptr;
  ColocOptions options_;
  uint32_t side_ = 0;
  std::string tableHeader_;
  TemporaryFile page_;
  std::vector<std::pair<std::string, std::string>> failures_;
};

}  // namespace qs
