#include "batch.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "coloc_batch.h"
#include "coloc_table.h"
#include "manifest.h"
#include "messages.h"
#ifndef QS_NO_PLOT
#include "coloc_figures.h"
#include "coloc_report.h"
#include "temporary_file.h"
#endif

#ifndef QS_VERSION
#define QS_VERSION "unknown"
#endif

using namespace qs;

namespace {

// "12 of 50 image sets, 0:03 elapsed, about 0:09 left" on standard error
// while the sets run, only when standard error is a terminal; erased before
// any message and at the end.
class BatchProgress {
 public:
  explicit BatchProgress(size_t total) : total_(total), start_(std::chrono::steady_clock::now()) {
    enabled_ = isatty(STDERR_FILENO) == 1;
    if (enabled_) SetBeforeMessage(Erase);
  }
  ~BatchProgress() {
    Erase();
    if (enabled_) SetBeforeMessage(nullptr);
  }
  BatchProgress(const BatchProgress&) = delete;
  BatchProgress& operator=(const BatchProgress&) = delete;

  void Show(size_t done) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    if (shown_ != 0 && now - shownAt_ < std::chrono::milliseconds(100) && done != total_) return;
    shownAt_ = now;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    std::string line =
        "\r" + std::to_string(done) + " of " + std::to_string(total_) + " image sets, " + Clock(elapsed) + " elapsed";
    if (done > 0 && done < total_) {
      line += ", about " + Clock(elapsed / static_cast<double>(done) * static_cast<double>(total_ - done)) + " left";
    }
    // Blanks cover a longer line shown before.
    const size_t length = line.size() - 1;
    if (length < shown_) line.append(shown_ - length, ' ');
    shown_ = std::max(shown_, length);
    WriteAll(line);
  }

  static void Erase() {
    if (shown_ == 0) return;
    std::string blank(shown_ + 2, ' ');
    blank.front() = blank.back() = '\r';
    WriteAll(blank);
    shown_ = 0;
  }

 private:
  static std::string Clock(double seconds) {
    const auto s = static_cast<uint64_t>(seconds);
    const uint64_t m = s / 60;
    std::string text = std::to_string(m / 60 > 0 ? m / 60 : m) + ":";
    if (m >= 60) text += (m % 60 < 10 ? "0" : "") + std::to_string(m % 60) + ":";
    text += (s % 60 < 10 ? "0" : "") + std::to_string(s % 60);
    return text;
  }
  static void WriteAll(const std::string& text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
      const ssize_t n = write(STDERR_FILENO, p, left);
      if (n <= 0) return;  // a terminal that refuses it loses only the indicator
      p += n;
      left -= static_cast<size_t>(n);
    }
  }

  size_t total_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point shownAt_;
  bool enabled_ = false;
  static inline size_t shown_ = 0;  // characters of the line on screen; 0 when none
};

// Each line of the text prefixed "NAME: ".
std::string Prefixed(const std::string& name, std::string_view text) {
  std::string out;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    out.append(name).append(": ").append(text.substr(0, end)).push_back('\n');
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return out;
}

Status Flushed() {
  if (std::fflush(stdout) != 0) return Status::Internal("output write error.");
  return Status();
}

// The set's lines of the batch's table: its copied fields (and with
// perFrame its frame) before each row.
void AppendSetRows(std::string& text, const ManifestSet& set, const BatchOutcome& outcome, bool perFrame, bool tested) {
  std::string copied;
  for (size_t c = 0; c < set.copied.size(); ++c) copied.append(c == 0 ? "" : "\t").append(set.copied[c]);
  std::vector<TablePart> parts;
  for (const FrameResult& frame : outcome.frames) {
    parts.push_back(
        {perFrame ? copied + "\t" + std::to_string(frame.frame) : copied, &frame.result.rows, &frame.result.random});
  }
  AppendTableRows(text, parts, tested, true);
}

#ifndef QS_NO_PLOT
Status WriteAll(int fd, std::string_view text, const char* path) {
  while (!text.empty()) {
    const ssize_t put = write(fd, text.data(), text.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return Status::Failure(std::string(path) + " : output write error.");
    text.remove_prefix(static_cast<size_t>(put));
  }
  return Status();
}

// The report's section of one set: its inputs as the manifest writes them,
// then its failure, or its table (the batch's columns, its rows), its
// scatter picture of every pixel taken and with a test its rounds'
// histograms.  Made on the thread that measured the set, from the sum of its
// distributions, which is then freed.
Status ReportSectionOf(const Manifest& manifest, const ManifestSet& set, const ColocOptions& options,
                       const ColocSelection& selection, uint32_t side, const std::string& header,
                       JointDistribution& sum, BatchOutcome& outcome) {
  ReportSet section;
  section.name = set.image;
  const std::string x = manifest.Resolve(set.x), y = manifest.Resolve(set.y), labels = manifest.Resolve(set.labels);
  section.inputs = {{"X", set.x, DescribeInput(x.c_str())}};
  if (!set.y.empty()) section.inputs.push_back({"Y", set.y, DescribeInput(y.c_str())});
  if (!set.labels.empty()) section.inputs.push_back({"labels", set.labels, DescribeInput(labels.c_str())});
  if (!outcome.status.ok()) {
    section.failure = outcome.status.message();
    return ReportSection(section, outcome.made);
  }
  const bool tested = options.rounds > 0;
  section.table = header;
  AppendSetRows(section.table, set, outcome, selection.perFrame, tested);
  ColocResult shown;
  shown.distribution = std::move(sum);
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
#endif

}  // namespace

int RunBatchTable(const char* path, const ColocOptions& options, const ColocSelection& selection, unsigned threads,
                  const BatchReport& report) {
#ifdef QS_NO_PLOT
  if (report.path != nullptr)
    ExitWithFailure(Status::Failure(std::string(report.path) + " : no PNG support in this build."));
#endif
  Manifest manifest;
  ExitIfFailed(ReadManifest(path, manifest, selection.channelX.has_value()));
  std::string leadNames;
  for (size_t c = 0; c < manifest.copied.size(); ++c) leadNames.append(c == 0 ? "" : "\t").append(manifest.copied[c]);
  if (selection.perFrame) leadNames.append("\tframe");
  const bool tested = options.rounds > 0;
  const std::string header = ColocTableHeader(leadNames, tested);
  const size_t total = manifest.sets.size();
  size_t failed = 0;
  bool headed = false;
  // The report: its head now, each set's section as it is taken, its end
  // after the last, in a temporary file put in place after the table.
  BatchFinish finish;
  std::vector<std::pair<std::string, std::string>> failures;
#ifndef QS_NO_PLOT
  TemporaryFile page;
  if (report.path != nullptr) {
    ExitIfFailed(page.Create(report.path, true));
    ReportHeader about{"coloc", QS_VERSION, report.commandLine, IsoDateNow(),
                       DescribeOptions(options, "the manifest's labels column", nullptr, report.plotSide)};
    about.options.insert(about.options.begin(), {"--batch", path});
    about.options.erase(
        std::remove_if(about.options.begin(), about.options.end(), [](const auto& o) { return o.first == "--plot"; }),
        about.options.end());
    DescribeSelection(selection, about.options);
    std::string head;
    ExitIfFailed(ReportHead(about, ReportTitle(about, total, manifest.sets.front().image), head));
    ExitIfFailed(WriteAll(page.fd(), head, report.path));
    finish = [&](size_t n, JointDistribution& sum, BatchOutcome& outcome) {
      return ReportSectionOf(manifest, manifest.sets[n], options, selection, report.plotSide, header, sum, outcome);
    };
  }
#endif
  BatchProgress progress(total);
  // Rows onto the terminal that shows the progress line go there only once
  // it is erased.
  const bool rowsOnTerminal = isatty(STDOUT_FILENO) == 1;
  auto take = [&](size_t n, BatchOutcome& outcome) {
    const ManifestSet& set = manifest.sets[n];
    std::string messages = Prefixed(set.image, outcome.warnings);
    if (!outcome.status.ok()) {
      ++failed;
      messages += Prefixed(set.image, outcome.status.message());
      if (report.path != nullptr) failures.emplace_back(set.image, outcome.status.message());
    }
    if (!messages.empty()) {
      if (Status s = Flushed(); !s.ok()) return s;
      WriteMessageText(messages);
    }
#ifndef QS_NO_PLOT
    if (report.path != nullptr) {
      if (Status s = WriteAll(page.fd(), outcome.made, report.path); !s.ok()) return s;
    }
#endif
    if (outcome.status.ok()) {
      std::string text;
      if (!headed) {
        headed = true;
        text = header;
      }
      AppendSetRows(text, set, outcome, selection.perFrame, tested);
      if (rowsOnTerminal) BatchProgress::Erase();
      if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
        return Status::Internal("output write error.");
      }
      if (rowsOnTerminal) {
        if (Status s = Flushed(); !s.ok()) return s;
      }
    }
    progress.Show(n + 1);
    return Status();
  };
  Status ended = RunBatch(manifest, options, selection, RunContext{.threads = threads}, take, finish);
  if (ended.ok()) ended = Flushed();
  BatchProgress::Erase();
  ExitIfFailed(ended);
#ifndef QS_NO_PLOT
  if (report.path != nullptr) {
    std::string end;
    ExitIfFailed(ReportEnd(failures, total, end));
    ExitIfFailed(WriteAll(page.fd(), end, report.path));
    ExitIfFailed(page.Commit());
  }
#endif
  if (failed == 0) return 0;
  WriteMessage(std::to_string(failed) + " of " + std::to_string(total) + " image sets failed.");
  return 1;
}
