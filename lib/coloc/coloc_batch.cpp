/*
 * Measures the sets of a manifest, several at once, and hands their outcomes to the caller in
 * manifest order. RunBatch shares out the threads, has workers fill outcomes through MeasureSet
 * and the optional finish step, and calls take on its own thread; if no worker starts, it does the
 * same work in a plain loop. A set's failure stays in its outcome, whereas a stop or a failed take
 * ends the batch. Messages pass through a rewriting step that puts paths back as the manifest
 * writes them.
 */
#include "coloc_batch.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>

#include "coloc_files.h"
#include "coloc_table.h"
#include "ordered_pipeline.h"

namespace qs {

namespace {

// More sets at once only multiply the memory held; a set's own run uses
// the threads beyond these.
constexpr unsigned kMostSetsAtOnce = 4;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A path that stat cannot read counts as no directory, so MeasureSet then treats it as an image
// file.
bool IsDirectory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The paths a set's messages may begin with, as opened and as written.
class WrittenPaths {
 public:
  WrittenPaths(const Manifest& manifest, const ManifestSet& set) {
    for (const std::string* written : {&set.x, &set.y, &set.labels}) {
      std::string opened = manifest.Resolve(*written);
      if (!written->empty() && opened != *written) paths_.emplace_back(std::move(opened), *written);
    }
    // The longest first, so that a path that begins another is tried last.
    std::sort(paths_.begin(), paths_.end(),
              [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  }
  // The line with its leading path as written.
  std::string operator()(std::string_view line) const {
    for (const auto& [opened, written] : paths_) {
      // The character after the path must end it. With "/data/a.tif" written as "a.tif", the line
      // "/data/a.tif : bad" becomes "a.tif : bad", but "/data/a.tiff : bad" stays as it is. A '/'
      // lets through a file inside a slice directory.
      if (line.size() > opened.size() && line.substr(0, opened.size()) == opened) {
        const char next = line[opened.size()];
        if (next == ' ' || next == ':' || next == '/') return written + std::string(line.substr(opened.size()));
      }
    }
    return std::string(line);
  }

 private:
  std::vector<std::pair<std::string, std::string>> paths_;
};

// Passes each warning on with its path rewritten. It holds references, so the paths and the sink
// must outlive it.
class WrittenWarnings final : public WarningSink {
 public:
  WrittenWarnings(const WrittenPaths& paths, WarningSink& sink) : paths_(paths), sink_(sink) {}
  void Warning(std::string_view line) override { sink_.Warning(paths_(line)); }

 private:
  const WrittenPaths& paths_;
  WarningSink& sink_;
};

// The row of a set without a region.
void AddEmptyRow(const ColocOptions& options, ColocResult& result) {
  RegionMeasures row;
  row.values.fill(kNaN);
  result.rows.push_back(row);
  if (options.rounds > 0) result.random.push_back(PermutationResult{0, kNaN, 0, kNaN, kNaN, kNaN});
}

struct NoContext {};

}  // namespace

// These names must match, in number and order, the fields that AppendBatchRows puts before each
// row.
std::string BatchLeadNames(const Manifest& manifest, bool perFrame) {
  std::string names;
  for (size_t c = 0; c < manifest.copied.size(); ++c) names.append(c == 0 ? "" : "\t").append(manifest.copied[c]);
  if (perFrame) names.append("\tframe");
  return names;
}

void AppendBatchRows(std::string& text, const ManifestSet& set, const BatchOutcome& outcome, bool perFrame,
                     bool tested) {
  std::string copied;
  for (size_t c = 0; c < set.copied.size(); ++c) copied.append(c == 0 ? "" : "\t").append(set.copied[c]);
  std::vector<TablePart> parts;
  for (const FrameResult& frame : outcome.frames) {
    // The part points into the outcome's frames, which must stay unchanged until the rows are
    // appended.
    parts.push_back(
        {perFrame ? copied + "\t" + std::to_string(frame.frame) : copied, &frame.result.rows, &frame.result.random});
  }
  AppendTableRows(text, parts, tested, true);
}

// The least of the threads, the fixed limit and the sets, each taken as at least 1: 8 threads and
// 3 sets give 3, and no sets give 1. The result is never 0, which RunBatch relies on when it
// divides by it.
unsigned BatchSetsAtOnce(unsigned threads, size_t sets) {
  const size_t most = std::min<size_t>({std::max(threads, 1u), kMostSetsAtOnce, std::max<size_t>(sets, 1)});
  return static_cast<unsigned>(most);
}

Status MeasureSet(const Manifest& manifest, const ManifestSet& set, const ColocOptions& options,
                  const ColocSelection& selection, const RunContext& context, WarningSink& warnings,
                  std::vector<FrameResult>& out, JointDistribution* sum) {
  out.clear();
  const WrittenPaths written(manifest, set);
  WrittenWarnings sink(written, warnings);
  Status status = Guarded([&]() -> Status {
    ColocOptions setOptions = options;
    setOptions.labelled = !set.labels.empty();
    const std::string x = manifest.Resolve(set.x), y = manifest.Resolve(set.y), labels = manifest.Resolve(set.labels);
    const ColocFiles files{x.c_str(), y.empty() ? nullptr : y.c_str(), set.labels.empty() ? nullptr : labels.c_str()};
    if (!y.empty() && IsDirectory(x) && IsDirectory(y)) {
      if (selection.given()) {
        return Status::Usage("--channels, --frame and --per-frame take image files, not directories.");
      }
      ColocRun run(setOptions, context);
      if (Status s = AddSliceSeries(run, files, context.threads, sink); !s.ok()) return s;
      out.emplace_back();
      if (Status s = run.Finish(out.back().result); !s.ok()) return s;
      // The sum must be moved out here, before the loop below empties each frame's distribution.
      if (sum != nullptr) *sum = std::move(out.back().result.distribution);
    } else if (Status s = RunColocFiles(setOptions, context, files, selection, sink, out, sum); !s.ok()) {
      return s;
    }
    for (FrameResult& frame : out) {
      frame.result.distribution = JointDistribution();
      if (frame.result.rows.empty()) AddEmptyRow(setOptions, frame.result);
    }
    return Status();
  });
  // A stop goes back unchanged, and out may then hold partial results. Any other failure clears
  // out and sum, so that a failed set leaves no rows behind.
  if (status.ok() || status.kind() == StatusKind::kStopped) return status;
  out.clear();
  if (sum != nullptr) *sum = JointDistribution();
  return Status::Failure(written(status.message()), status.kind());
}

Status RunBatch(const Manifest& manifest, const ColocOptions& options, const ColocSelection& selection,
                const RunContext& context, const BatchTake& take, const BatchFinish& finish) {
  const size_t sets = manifest.sets.size();
  // The pipeline numbers sets in 32 bits, so a larger count would be cut short by the cast below.
  if (sets > UINT32_MAX) return Status::OutOfMemory();
  // Sets running at once, which is also the divisor of the threads: 10 threads over 4 sets give
  // (10 + 3) / 4 = 3 each, 12 in all.
  const unsigned atOnce = BatchSetsAtOnce(context.threads, sets);
  // Each set a share of the threads, rounded up so that every CPU works.
  const RunContext inner{std::max(1u, (context.threads + atOnce - 1) / atOnce), context.stop, nullptr};
  auto produce = [&](size_t n, BatchOutcome& outcome) {
    // On a worker thread: nothing may escape.
    outcome.status = Guarded([&] {
      // Slots are used again for later sets, so nothing of an earlier one may remain.
      outcome = BatchOutcome();
      HeldWarnings warnings;
      JointDistribution sum;
      outcome.status = MeasureSet(manifest, manifest.sets[n], options, selection, inner, warnings, outcome.frames,
                                  finish ? &sum : nullptr);
      outcome.warnings = warnings.Take();
      // The finish step also runs for a failed set, so that it can report the failure; only a
      // stopped set skips it. Its own failure never replaces an earlier one, and it drops the
      // frames of a set that had measured well.
      if (finish && outcome.status.kind() != StatusKind::kStopped) {
        if (Status s = finish(n, sum, outcome); !s.ok() && outcome.status.ok()) {
          outcome.status = s;
          outcome.frames.clear();
        }
      }
      return outcome.status;
    });
  };
  // Starts as success, which is what a manifest without sets returns.
  Status ended;
  auto taken = [&](size_t n, BatchOutcome& outcome) {
    // The context is asked too, so that a set finished before the stop is not handed over after
    // it.
    if (outcome.status.kind() == StatusKind::kStopped || context.stopped()) {
      ended = Status::Stopped();
      return false;
    }
    ended = take(n, outcome);
    // Frees the set's results at once instead of holding them until the slot is used again.
    outcome = BatchOutcome();
    return ended.ok();
  };
  // Twice as many outcomes as sets at once, so that workers go on while
  // the caller writes.
  std::vector<std::unique_ptr<BatchOutcome>> held;
  // Plain pointers to what held owns; held is declared before the pipeline and so is destroyed
  // after it.
  std::vector<BatchOutcome*> slots;
  Status made = Guarded([&] {
    for (unsigned i = 0; i < 2 * atOnce; ++i) {
      held.push_back(std::make_unique<BatchOutcome>());
      slots.push_back(held.back().get());
    }
  });
  if (!made.ok()) return made;
  OrderedPipeline<BatchOutcome, NoContext> pipeline(slots, static_cast<uint32_t>(sets));
  const bool started = pipeline.Start(
      atOnce, [] { return std::make_unique<NoContext>(); },
      [&](NoContext&, uint32_t n, BatchOutcome& outcome) { produce(n, outcome); });
  if (started) {
    pipeline.Run([&](uint32_t n, BatchOutcome& outcome) { return taken(n, outcome); });
    return ended;
  }
  // No thread could start: one set after another here.
  BatchOutcome& outcome = *held.front();
  // One slot is enough here, since each outcome is taken before the next set is measured.
  for (size_t n = 0; n < sets; ++n) {
    produce(n, outcome);
    if (!taken(n, outcome)) break;
  }
  return ended;
}

}  // namespace qs
