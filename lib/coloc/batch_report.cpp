/*
 * Builds the report page of a batch piece by piece. Open starts the file with the page's head, the
 * function given by Finish turns a measured set into section text in outcome.made, and Take
 * appends that text in the order it is called. Commit adds the page's end and puts the file in
 * place, so Open must have succeeded before the rest. The section step reads members that Open
 * set, while writing to the file is left to Open, Take and Commit.
 */
#include "batch_report.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "coloc_figures.h"
#include "coloc_table.h"

namespace qs {

namespace {

Status Section(const Manifest& manifest, const ManifestSet& set, const ColocOptions& options,
               const ColocSelection& selection, uint32_t side, const std::string& tableHeader, JointDistribution& sum,
               BatchOutcome& outcome) {
  ReportSet section;
  section.name = set.image;
  const std::string x = manifest.Resolve(set.x), y = manifest.Resolve(set.y), labels = manifest.Resolve(set.labels);
  section.inputs = {{"X", set.x, DescribeInput(x.c_str())}};
  if (!set.y.empty()) section.inputs.push_back({"Y", set.y, DescribeInput(y.c_str())});
  if (!set.labels.empty()) section.inputs.push_back({"labels", set.labels, DescribeInput(labels.c_str())});
  // A failed set still gets a section, with its inputs and its message but without table or
  // pictures.
  if (!outcome.status.ok()) {
    section.failure = outcome.status.message();
    return ReportSection(section, outcome.made);
  }
  const bool tested = options.rounds > 0;
  section.table = tableHeader;
  AppendBatchRows(section.table, set, outcome, selection.perFrame, tested);
  ColocResult shown;
  // RunScatterInput keeps a pointer to this distribution, so shown must live until the pictures
  // are made.
  shown.distribution = std::move(sum);
  // The rows of all frames go together. RunScatterInput takes the lines and r only from a single
  // row, so three frames give a picture without them.
  for (const FrameResult& frame : outcome.frames) {
    shown.rows.insert(shown.rows.end(), frame.result.rows.begin(), frame.result.rows.end());
    shown.random.insert(shown.random.end(), frame.result.random.begin(), frame.result.random.end());
  }
  ColocOptions setOptions = options;
  setOptions.labelled = !set.labels.empty();
  const ScatterFigureInput scatter =
      RunScatterInput(shown, setOptions, set.image, AxisTitle(x.c_str(), selection.channelX),
                      AxisTitle(set.y.empty() ? x.c_str() : y.c_str(), selection.channelY), side);
  if (Status s = AddSetPictures(scatter, shown, section); !s.ok()) return s;
  return ReportSection(section, outcome.made);
}

}  // namespace

Status BatchReport::Open(const std::string& path, ReportHeader header, const char* manifestPath,
                         const Manifest& manifest, const ColocOptions& options, const ColocSelection& selection,
                         uint32_t side, bool removeOnExit) {
  return Guarded([&]() -> Status {
    path_ = path;
    manifest_ = &manifest;
    selection_ = &selection;
    options_ = options;
    side_ = side;
    tableHeader_ = ColocTableHeader(BatchLeadNames(manifest, selection.perFrame), options.rounds > 0);
    header.options = DescribeOptions(options, "the manifest's labels column", nullptr, side);
    header.options.erase(
        std::remove_if(header.options.begin(), header.options.end(), [](const auto& o) { return o.first == "--plot"; }),
        header.options.end());
    header.options.insert(header.options.begin(), {"--batch", manifestPath});
    DescribeSelection(selection, header.options);
    if (Status s = page_.Create(path, removeOnExit); !s.ok()) return s;
    std::string head;
    const std::string only = manifest.sets.empty() ? "" : manifest.sets.front().image;
    if (Status s = ReportHead(header, ReportTitle(header, manifest.sets.size(), only), head); !s.ok()) return s;
    return Write(head);
  });
}

BatchFinish BatchReport::Finish() const {
  // The function holds this report's address and runs on the measuring threads, so the report must
  // outlive the batch and stay where it is.
  return [this](size_t n, JointDistribution& sum, BatchOutcome& outcome) {
    return Section(*manifest_, manifest_->sets[n], options_, *selection_, side_, tableHeader_, sum, outcome);
  };
}

Status BatchReport::Take(size_t n, const BatchOutcome& outcome) {
  return Guarded([&]() -> Status {
    // Copied, because RunBatch resets the outcome once it is taken; Commit passes the list to the
    // page's end.
    if (!outcome.status.ok()) failures_.emplace_back(manifest_->sets[n].image, outcome.status.message());
    return Write(outcome.made);
  });
}

Status BatchReport::Commit() {
  return Guarded([&]() -> Status {
    std::string end;
    if (Status s = ReportEnd(failures_, manifest_->sets.size(), end); !s.ok()) return s;
    if (Status s = Write(end); !s.ok()) return s;
    return page_.Commit();
  });
}

Status BatchReport::Write(std::string_view text) {
  while (!text.empty()) {
    // A write may take part of the text: if 4096 of 10000 bytes go, the loop comes round with the
    // other 5904. A return of 0 counts as a failure, since no progress was made.
    const ssize_t put = write(page_.fd(), text.data(), text.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return Status::Failure(path_ + " : output write error.");
    text.remove_prefix(static_cast<size_t>(put));
  }
  return Status();
}

}  // namespace qs
