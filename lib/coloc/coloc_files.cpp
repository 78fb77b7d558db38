#include "coloc_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "label_image.h"
#include "slice_list.h"
#include "tiff_reader.h"

namespace qs {

namespace {

bool IsRegularFile(const char* path) {
  struct stat info;
  return stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

// Y's rows, as they are read, into the run's stream, X being whole: Y is
// never held whole.
class StreamedY final : public RowTarget {
 public:
  StreamedY(const ImageBlock& x, ColocRun& run) : x_(x), run_(run) {}

  bool Allocate(int32_t width, int32_t height) override {
    // Rows are handed over a batch of about a million positions at a time
    // (the whole image when it is smaller).
    const auto w = static_cast<size_t>(std::max(width, 1));
    batchRows_ = std::max<size_t>(1, std::min<size_t>((size_t{1} << 20) / w, static_cast<size_t>(height)));
    try {
      rows_.assign(batchRows_ * w, 0);
    } catch (const std::bad_alloc&) {
      return false;
    }
    width_ = w;
    height_ = static_cast<size_t>(std::max(height, 0));
    matches_ = width == x_.width() && height == x_.height();
    if (matches_) started_ = run_.StartStream(x_.Row(0), x_.size());
    return true;
  }
  uint16_t* Row(int32_t r) override { return rows_.data() + static_cast<size_t>(r) % batchRows_ * width_; }
  void RowDone(int32_t r) override {
    const auto row = static_cast<size_t>(r);
    if (!matches_ || !started_.ok() || (row % batchRows_ != batchRows_ - 1 && row + 1 != height_)) return;
    const size_t first = row - row % batchRows_;
    run_.AddStream(rows_.data(), first * width_, (row + 1 - first) * width_);
  }
  // After a read that succeeded: the checks a whole Y would have met, in
  // their order, then the distribution.
  Status Finish() {
    if (!matches_) return SizeMismatch();
    if (!started_.ok()) return started_;
    return run_.FinishStream();
  }

 private:
  const ImageBlock& x_;
  ColocRun& run_;
  std::vector<uint16_t> rows_;
  size_t batchRows_ = 1;
  size_t width_ = 0;
  size_t height_ = 0;
  bool matches_ = false;
  Status started_;
};

// One read on a thread of its own (on the caller's where no thread can be
// started), its warnings held until the caller passes them on.
class ReadBeside {
 public:
  template <class Read>
  explicit ReadBeside(Read read) {
    auto run = [this, read]() mutable { status_ = Guarded([&] { return read(warnings_); }); };
    try {
      thread_ = std::thread(run);
    } catch (const std::system_error&) {
      run();
    }
  }
  ~ReadBeside() { Wait(); }
  ReadBeside(const ReadBeside&) = delete;
  ReadBeside& operator=(const ReadBeside&) = delete;

  void Wait() {
    if (thread_.joinable()) thread_.join();
  }
  // Waits, passes the warnings on and returns the outcome.
  Status Finish(WarningSink& warnings) {
    Wait();
    warnings_.PassTo(warnings);
    return status_;
  }

 private:
  HeldWarnings warnings_;
  Status status_;
  std::thread thread_;
};

// The view of one image pair and its labels, all of one size.
Status ViewOf(const ImageBlock& x, const ImageBlock& y, const LabelImage* labels, PlaneView& view) {
  if (x.width() != y.width() || x.height() != y.height()) return SizeMismatch();
  if (labels != nullptr && (labels->width != x.width() || labels->height != x.height() || labels->planes != 1)) {
    return SizeMismatch();
  }
  view.x = x.Row(0);
  view.y = y.Row(0);
  if (labels != nullptr) view.labels = labels->view();
  view.width = static_cast<uint64_t>(x.width());
  view.height = static_cast<uint64_t>(x.height());
  return Status();
}

}  // namespace

Status AddImageFiles(ColocRun& run, const ColocFiles& files, unsigned threads, WarningSink& warnings) {
  const TiffProfile profile = files.everyPage ? TiffProfile::kEveryPage : TiffProfile::kFirstImage;
  TiffReader reader;
  reader.SetThreads(threads);
  reader.SetProfile(profile);
  std::optional<ImageBlock> x(std::in_place), y(std::in_place);
  std::optional<LabelImage> labels;
  if (run.streams()) {
    if (Status s = reader.ReadImage(files.x, *x, warnings); !s.ok()) return s;
    StreamedY streamed(*x, run);
    if (Status s = reader.ReadImage(files.y, streamed, warnings); !s.ok()) return s;
    // Every position of X has been placed: the distribution is finished
    // without it, and its room goes first.
    x.reset();
    return streamed.Finish();
  }
  Status status;
  {
    ReadBeside readY([&](WarningSink& held) {
      TiffReader own;
      own.SetThreads(threads);
      own.SetProfile(profile);
      return own.ReadImage(files.y, *y, held);
    });
    // Labels that are not a regular file (a pipe, a terminal) may never
    // end: they are read only once X and Y have been, so that a failure of
    // either is not held up waiting for them.
    std::optional<ReadBeside> readLabels;
    if (files.labels != nullptr) labels.emplace();
    if (files.labels != nullptr && IsRegularFile(files.labels)) {
      readLabels.emplace([&](WarningSink& held) {
        TiffReader own;
        own.SetThreads(threads);
        own.SetProfile(profile);
        return ReadLabelImage(own, files.labels, *labels, held);
      });
    }
    status = reader.ReadImage(files.x, *x, warnings);
    if (status.ok()) status = readY.Finish(warnings);
    if (status.ok() && readLabels) status = readLabels->Finish(warnings);
    if (status.ok() && labels && !readLabels) status = ReadLabelImage(reader, files.labels, *labels, warnings);
  }
  if (!status.ok()) return status;
  PlaneView view;
  if (Status s = ViewOf(*x, *y, labels ? &*labels : nullptr, view); !s.ok()) return s;
  if (Status s = run.Reserve(view.size()); !s.ok()) return s;
  return run.AddPlane(view, [&] {
    x.reset();
    y.reset();
    labels.reset();
  });
}

namespace {

Status ListSlices(const char* directory, std::vector<std::string>& slices, WarningSink& warnings) {
  int32_t width = 0, height = 0, count = 0;
  return CheckSliceImages(directory, "-", &slices, &width, &height, &count, nullptr, warnings);
}

}  // namespace

Status AddSliceSeries(ColocRun& run, const ColocFiles& files, unsigned threads, WarningSink& warnings) {
  std::vector<std::string> xs, ys, ls;
  Status status = ListSlices(files.x, xs, warnings);
  if (status.ok()) status = ListSlices(files.y, ys, warnings);
  if (status.ok() && files.labels != nullptr) status = ListLabelSlices(files.labels, "-", &ls, warnings);
  if (!status.ok()) return status;
  if (xs.size() != ys.size() || (files.labels != nullptr && ls.size() != xs.size())) return SizeMismatch();
  TiffReader reader;
  reader.SetThreads(threads);
  for (size_t n = 0; n < xs.size(); ++n) {
    ImageBlock x, y;
    LabelImage labels;
    status = reader.ReadImage(xs[n].c_str(), x, warnings);
    if (status.ok()) status = reader.ReadImage(ys[n].c_str(), y, warnings);
    if (status.ok() && files.labels != nullptr) status = ReadLabelImage(reader, ls[n].c_str(), labels, warnings);
    if (!status.ok()) return status;
    PlaneView view;
    if (Status s = ViewOf(x, y, files.labels != nullptr ? &labels : nullptr, view); !s.ok()) return s;
    if (Status s = run.AddSlice(view); !s.ok()) return s;
  }
  return Status();
}

}  // namespace qs
