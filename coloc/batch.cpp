/*
 * Runs every image set of a manifest and prints the results as one table, with an optional report
 * page beside it. RunBatch hands each outcome to a callback, which sends out the set's messages,
 * then its report section, then its rows, and last redraws the progress line. Standard output,
 * standard error and the progress line may share one terminal, so rows are flushed before messages
 * and the line is erased before either appears. A set that fails is counted and the batch goes on;
 * the count decides the exit status.
 */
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
#include "batch_report.h"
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
  // Erases first, while the line's length is still known, then takes the hook away so that later
  // messages no longer call it.
  ~BatchProgress() {
    Erase();
    if (enabled_) SetBeforeMessage(nullptr);
  }
  BatchProgress(const BatchProgress&) = delete;
  BatchProgress& operator=(const BatchProgress&) = delete;

  void Show(size_t done) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    // Redraws at most every 100 ms, so that quick sets don't flood the terminal. The first line,
    // the last one and the one after an erase (shown_ is 0) are drawn at once.
    if (shown_ != 0 && now - shownAt_ < std::chrono::milliseconds(100) && done != total_) return;
    shownAt_ = now;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    std::string line =
        "\r" + std::to_string(done) + " of " + std::to_string(total_) + " image sets, " + Clock(elapsed) + " elapsed";
    // The time left assumes the mean time per set so far: 12 of 50 sets in 3 s give 3 / 12 * 38 =
    // 9.5 s, shown as 0:09. With no set done there is no mean to take.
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
    // The first and last characters become carriage returns, which leaves exactly shown_ blanks
    // between them and the cursor back at the line's start.
    std::string blank(shown_ + 2, ' ');
    blank.front() = blank.back() = '\r';
    WriteAll(blank);
    shown_ = 0;
  }

 private:
  // Whole seconds, the fraction dropped; hours appear only from 60 minutes on, and the minutes are
  // then padded. 3 gives "0:03", 3725 gives "1:02:05".
  static std::string Clock(double seconds) {
    const auto s = static_cast<uint64_t>(seconds);
    const uint64_t m = s / 60;
    std::string text = std::to_string(m / 60 > 0 ? m / 60 : m) + ":";
    if (m >= 60) text += (m % 60 < 10 ? "0" : "") + std::to_string(m % 60) + ":";
    text += (s % 60 < 10 ? "0" : "") + std::to_string(s % 60);
    return text;
  }
  // Goes past stdio straight to the descriptor, and loops because write may take only part of the
  // text.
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
  // Static because Erase is passed as a plain function, with no object to reach; all instances
  // therefore share one line.
  static inline size_t shown_ = 0;  // characters of the line on screen; 0 when none
};

// Each line of the text prefixed "NAME: ".
std::string Prefixed(const std::string& name, std::string_view text) {
  std::string out;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    // Without a newline left, end is npos and substr takes the rest, so a last line lacking its
    // newline gains one. Empty text gives an empty result.
    out.append(name).append(": ").append(text.substr(0, end)).push_back('\n');
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return out;
}

// Buffered rows may fail only when they are flushed, so a write error can first show here.
Status Flushed() {
  if (std::fflush(stdout) != 0) return Status::Internal("output write error.");
  return Status();
}

}  // namespace

int RunBatchTable(const char* path, const ColocOptions& options, const ColocSelection& selection, unsigned threads,
                  const BatchReportRequest& report) {
#ifdef QS_NO_PLOT
  if (report.path != nullptr)
    ExitWithFailure(Status::Failure(std::string(report.path) + " : no PNG support in this build."));
#endif
  Manifest manifest;
  ExitIfFailed(ReadManifest(path, manifest, selection.channelX.has_value()));
  const bool tested = options.rounds > 0;
  const std::string header = ColocTableHeader(BatchLeadNames(manifest, selection.perFrame), tested);
  const size_t total = manifest.sets.size();
  size_t failed = 0;
  bool headed = false;
  // The report: its head now, each set's section as it is taken, its end
  // after the last, in a temporary file put in place after the table.
  BatchFinish finish;
#ifndef QS_NO_PLOT
  BatchReport page;
  if (report.path != nullptr) {
    ExitIfFailed(page.Open(report.path, ReportHeader{"coloc", QS_VERSION, report.commandLine, IsoDateNow(), {}}, path,
                           manifest, options, selection, report.plotSide, true));
    finish = page.Finish();
  }
#endif
  BatchProgress progress(total);
  // Rows onto the terminal that shows the progress line go there only once
  // it is erased.
  const bool rowsOnTerminal = isatty(STDOUT_FILENO) == 1;
  // A failed set still returns OK; a failure is returned only when the output or the report can't
  // be written.
  auto take = [&](size_t n, BatchOutcome& outcome) {
    const ManifestSet& set = manifest.sets[n];
    std::string messages = Prefixed(set.image, outcome.warnings);
    if (!outcome.status.ok()) {
      ++failed;
      messages += Prefixed(set.image, outcome.status.message());
    }
    if (!messages.empty()) {
      // Rows of earlier sets leave the buffer first, so that they stand before this set's messages
      // where both streams meet.
      if (Status s = Flushed(); !s.ok()) return s;
      WriteMessageText(messages);
    }
#ifndef QS_NO_PLOT
    if (report.path != nullptr) {
      if (Status s = page.Take(n, outcome); !s.ok()) return s;
    }
#endif
    if (outcome.status.ok()) {
      std::string text;
      // The header waits for the first set that succeeds, so a batch in which every set fails
      // prints no table at all.
      if (!headed) {
        headed = true;
        text = header;
      }
      AppendBatchRows(text, set, outcome, selection.perFrame, tested);
      if (rowsOnTerminal) BatchProgress::Erase();
      if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
        return Status::Internal("output write error.");
      }
      // Flushed now, or the buffered rows could come out after Show has drawn the progress line
      // again, and land on top of it.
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
  // Reached only once the table has been flushed without error; sets that failed don't keep the
  // report from being put in place.
  if (report.path != nullptr) ExitIfFailed(page.Commit());
#endif
  if (failed == 0) return 0;
  WriteMessage(std::to_string(failed) + " of " + std::to_string(total) + " image sets failed.");
  return 1;
}
