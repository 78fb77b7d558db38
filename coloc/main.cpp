// coloc: colocalisation measures of two images, or of two series of slice
// images, for the whole image or for each region of a label image.
//
//   coloc [--labels FILE] [--thresholds T1,T2] [--randomize N] [--block B] [--seed S]
//         [--plot FILE.png] [--plot-size N] [--help] [--version] X Y
//
// Every input is read and checked before anything is written; the
// distribution of the sample pairs is built per image (per slice pair for
// series, summed as they come), and the table goes to standard output.  An
// unlabelled pair of files is read X whole, then Y a row at a time into the
// distribution.
#include <getopt.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "coloc_measures.h"
#include "joint_distribution.h"
#include "label_raster.h"
#include "machine_threads.h"
#include "messages.h"
#include "randomize.h"
#include "scatter_plot.h"
#include "slice_list.h"
#include "slice_reader.h"
#include "tiff_reader.h"

#ifndef QS_VERSION
#define QS_VERSION "unknown"
#endif

using namespace qs;

namespace {

constexpr char kUsage[] =
    "usage : coloc [--labels FILE] [--thresholds T1,T2] [--randomize N] [--block B] [--seed S] [--plot FILE.png] "
    "[--plot-size N] [--help] [--version] X Y";

constexpr char kHelp[] =
    "usage : coloc [--labels FILE] [--thresholds T1,T2] [--randomize N] [--block B] [--seed S] [--plot FILE.png] "
    "[--plot-size N] [--help] [--version] X Y\n"
    "Colocalisation measures of two equally sized TIFF images X and Y, or of\n"
    "two directories of slice images, one tab-separated line per region.\n"
    "\n"
    "  --labels FILE        one region per non-zero label of FILE (a TIFF image\n"
    "                       or a text raster; a directory of label slices\n"
    "                       when X and Y are directories); without it, one\n"
    "                       region, label 0, of every pixel\n"
    "  --thresholds T1,T2   the above set is x >= T1 and y >= T2, instead of\n"
    "                       Costes' automatic thresholds\n"
    "  --randomize N        Costes' significance test with N rounds of block\n"
    "                       permutations: random_rounds, random_pearson_mean,\n"
    "                       random_pearson_sd and p_value follow the measures\n"
    "  --block B            the blocks' side, B x B pixels (default 3)\n"
    "  --seed S             the draws' seed, 0 to 2^64 - 1 (default 0)\n"
    "  --plot FILE.png      the 2-D histogram of all regions' pixels, log scale,\n"
    "                       with Costes' line and thresholds when unlabelled\n"
    "  --plot-size N        the picture's largest side (default 512)\n"
    "  --help               this text\n"
    "  --version            the version\n";

struct Options {
  const char* x = nullptr;
  const char* y = nullptr;
  const char* labels = nullptr;
  std::optional<qs::Thresholds> thresholds;
  uint64_t rounds = 0;
  uint64_t block = 3;
  uint64_t seed = 0;
  const char* plot = nullptr;
  uint64_t plotSide = qs::kDefaultPlotSide;
};

[[noreturn]] void Usage() { ExitWithFailure(Status::Failure(kUsage)); }

// "T1,T2": two finite reals, nothing else.
bool ParseThresholds(const char* text, qs::Thresholds& out) {
  const std::string_view all(text);
  const size_t comma = all.find(',');
  if (comma == std::string_view::npos) return false;
  auto real = [](std::string_view part, double& value) {
    if (part.empty() || part.front() == '+') return false;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    return error == std::errc() && end == part.data() + part.size() && std::isfinite(value);
  };
  return real(all.substr(0, comma), out.x) && real(all.substr(comma + 1), out.y);
}

// A whole decimal number from least to most, digits only.
bool ParseWhole(const char* text, uint64_t least, uint64_t most, uint64_t& value) {
  const std::string_view all(text);
  const auto [end, error] = std::from_chars(all.data(), all.data() + all.size(), value);
  return !all.empty() && error == std::errc() && end == all.data() + all.size() && value >= least && value <= most;
}

Options ParseOptions(int argc, char** argv) {
  enum { kLabels = 256, kThresholds, kRandomize, kBlock, kSeed, kPlot, kPlotSize, kHelpOption, kVersion };
  static const option kLong[] = {
      {"labels", required_argument, nullptr, kLabels},       {"thresholds", required_argument, nullptr, kThresholds},
      {"randomize", required_argument, nullptr, kRandomize}, {"block", required_argument, nullptr, kBlock},
      {"seed", required_argument, nullptr, kSeed},           {"plot", required_argument, nullptr, kPlot},
      {"plot-size", required_argument, nullptr, kPlotSize},  {"help", no_argument, nullptr, kHelpOption},
      {"version", no_argument, nullptr, kVersion},           {nullptr, 0, nullptr, 0},
  };
  Options options;
  opterr = 0;  // one usage line instead of getopt's messages
  for (int c; (c = getopt_long(argc, argv, "", kLong, nullptr)) != -1;) {
    switch (c) {
      case kLabels: options.labels = optarg; break;
      case kThresholds: {
        qs::Thresholds t;
        if (!ParseThresholds(optarg, t)) Usage();
        options.thresholds = t;
        break;
      }
      case kRandomize:
        if (!ParseWhole(optarg, 0, UINT64_MAX, options.rounds)) Usage();
        break;
      case kBlock:
        if (!ParseWhole(optarg, 1, UINT64_MAX, options.block)) Usage();
        break;
      case kSeed:
        if (!ParseWhole(optarg, 0, UINT64_MAX, options.seed)) Usage();
        break;
      case kPlot:
        if (*optarg == '\0') Usage();
        options.plot = optarg;
        break;
      case kPlotSize:
        if (!ParseWhole(optarg, 1, UINT32_MAX, options.plotSide)) Usage();
        break;
      case kHelpOption: std::fputs(kHelp, stdout); std::exit(std::fflush(stdout) == 0 ? 0 : 1);
      case kVersion: std::printf("coloc %s\n", QS_VERSION); std::exit(std::fflush(stdout) == 0 ? 0 : 1);
      default: Usage();
    }
  }
  if (argc - optind != 2) Usage();
  options.x = argv[optind];
  options.y = argv[optind + 1];
  return options;
}

bool IsDirectory(const char* path) {
  struct stat info;
  return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

Status SizeMismatch() { return Status::Failure("image size not match."); }

// One image read whole.
Status ReadImage(TiffReader& reader, const char* path, ImageBlock& image, WarningSink& warnings) {
  return reader.ReadImage(path, image, warnings);
}

// The labels of one image: a TIFF image or a text raster.
struct LabelImage {
  ImageBlock tiff;
  std::vector<int64_t> raster;
  int32_t width = 0;
  int32_t height = 0;
  bool isRaster = false;

  Status Read(TiffReader& reader, const char* path, WarningSink& warnings) {
    isRaster = !LooksLikeTiff(path);
    if (isRaster) return ReadLabelRaster(path, width, height, raster);
    Status status = ReadImage(reader, path, tiff, warnings);
    width = tiff.width();
    height = tiff.height();
    return status;
  }
};

// The rows of one image pair, and their labels, into the permutation test's
// blocks.
Status Collect(const ImageBlock& x, const ImageBlock& y, const LabelImage* labels, qs::BlockPermutationTest& test) {
  const auto width = static_cast<uint64_t>(x.width());
  std::vector<int64_t> row;
  if (labels != nullptr && !labels->isRaster) row.resize(width);
  test.StartSlice(width);
  for (int32_t r = 0; r < x.height(); ++r) {
    const int64_t* l = nullptr;
    if (labels != nullptr && labels->isRaster) {
      l = labels->raster.data() + static_cast<uint64_t>(r) * width;
    } else if (labels != nullptr) {
      const uint16_t* t = labels->tiff.Row(r);
      for (uint64_t i = 0; i < width; ++i) row[i] = t[i];
      l = row.data();
    }
    if (Status s = test.AddRow(x.Row(r), y.Row(r), l); !s.ok()) return s;
  }
  return Status();
}

// The distribution of one image pair, by the labels when there are some;
// with a test, also its blocks.
Status Build(const ImageBlock& x, const ImageBlock& y, const LabelImage* labels, unsigned threads,
             qs::BlockPermutationTest* test, qs::JointDistribution& out, const qs::SamplesDone& samplesDone = nullptr) {
  if (x.width() != y.width() || x.height() != y.height()) return SizeMismatch();
  if (labels != nullptr && (labels->width != x.width() || labels->height != x.height())) return SizeMismatch();
  if (test != nullptr) {
    if (Status s = Collect(x, y, labels, *test); !s.ok()) return s;
  }
  const uint16_t* xs = x.Row(0);
  const uint16_t* ys = y.Row(0);
  const size_t n = x.size();
  if (labels == nullptr) return qs::BuildDistribution(xs, ys, n, threads, out, samplesDone);
  if (labels->isRaster) return qs::BuildDistribution(xs, ys, labels->raster.data(), n, threads, out, samplesDone);
  return qs::BuildDistribution(xs, ys, labels->tiff.Row(0), n, threads, out, samplesDone);
}

// Y's rows, as they are read, into the distribution of one region of every
// position, X being whole: Y is never held whole.
class StreamedY final : public RowTarget {
 public:
  StreamedY(const ImageBlock& x, unsigned threads) : x_(x), threads_(threads) {}

  bool Allocate(int32_t width, int32_t height) override {
    // Rows are handed over a batch of about a million positions at a time.
    const auto w = static_cast<size_t>(std::max(width, 1));
    batchRows_ = std::max<size_t>(1, (size_t{1} << 20) / w);
    try {
      rows_.assign(batchRows_ * w, 0);
    } catch (const std::bad_alloc&) {
      return false;
    }
    width_ = w;
    height_ = static_cast<size_t>(std::max(height, 0));
    matches_ = width == x_.width() && height == x_.height();
    if (matches_) started_ = builder_.Start(x_.Row(0), x_.size(), threads_);
    return true;
  }
  uint16_t* Row(int32_t r) override { return rows_.data() + static_cast<size_t>(r) % batchRows_ * width_; }
  void RowDone(int32_t r) override {
    const auto row = static_cast<size_t>(r);
    if (!matches_ || !started_.ok() || (row % batchRows_ != batchRows_ - 1 && row + 1 != height_)) return;
    const size_t first = row - row % batchRows_;
    builder_.Add(rows_.data(), first * width_, (row + 1 - first) * width_);
  }
  // After a read that succeeded: the checks a whole Y would have met, in
  // their order, then the distribution.
  Status Finish(qs::JointDistribution& out) {
    if (!matches_) return SizeMismatch();
    if (!started_.ok()) return started_;
    return builder_.Finish(out);
  }

 private:
  const ImageBlock& x_;
  const unsigned threads_;
  std::vector<uint16_t> rows_;
  size_t batchRows_ = 1;
  size_t width_ = 0;
  size_t height_ = 0;
  bool matches_ = false;
  Status started_;
  qs::WholeDistributionBuilder builder_;
};

// One read on a thread of its own (on the caller's where no thread can be
// started), its warnings held until the caller passes them on.
class ReadBeside {
 public:
  template <class Read>
  explicit ReadBeside(Read read) {
    auto run = [this, read]() mutable {
      try {
        status_ = read(warnings_);
      } catch (const std::bad_alloc&) {
        status_ = Status::OutOfMemory();
      }
    };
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

// The images are freed as soon as the distribution no longer reads them.
// Whole images are read at once, each by a reader of its own, their
// messages given as if one were read after the other: X's, Y's, then the
// labels', none after the first failure.
Status BuildFromFiles(const Options& options, unsigned threads, WarningSink& warnings, qs::BlockPermutationTest* test,
                      qs::JointDistribution& out) {
  TiffReader reader;
  reader.SetThreads(threads);
  std::optional<ImageBlock> x(std::in_place), y(std::in_place);
  std::optional<LabelImage> labels;
  if (test == nullptr && options.labels == nullptr) {
    if (Status s = ReadImage(reader, options.x, *x, warnings); !s.ok()) return s;
    StreamedY streamed(*x, threads);
    if (Status s = reader.ReadImage(options.y, streamed, warnings); !s.ok()) return s;
    x.reset();
    return streamed.Finish(out);
  }
  Status status;
  {
    ReadBeside readY([&](WarningSink& held) {
      TiffReader own;
      own.SetThreads(threads);
      return ReadImage(own, options.y, *y, held);
    });
    std::optional<ReadBeside> readLabels;
    if (options.labels != nullptr) {
      labels.emplace();
      readLabels.emplace([&](WarningSink& held) {
        TiffReader own;
        own.SetThreads(threads);
        return labels->Read(own, options.labels, held);
      });
    }
    status = ReadImage(reader, options.x, *x, warnings);
    if (status.ok()) status = readY.Finish(warnings);
    if (status.ok() && readLabels) status = readLabels->Finish(warnings);
  }
  if (!status.ok()) return status;
  if (test != nullptr) {
    if (Status s = test->Reserve(x->size()); !s.ok()) return s;
  }
  return Build(*x, *y, labels ? &*labels : nullptr, threads, test, out, [&] {
    x.reset();
    y.reset();
    labels.reset();
  });
}

Status ListSlices(const char* directory, std::vector<std::string>& slices, WarningSink& warnings) {
  int32_t width = 0, height = 0, count = 0;
  return CheckSliceImages(directory, "-", &slices, &width, &height, &count, nullptr, warnings);
}

// Slice pairs gathered into one run of positions, so that a distribution
// is built for many slices at once rather than merged slice by slice.
class SliceBatch {
 public:
  explicit SliceBatch(bool labelled) : labelled_(labelled) {}

  bool full() const { return x_.size() >= kBatch; }
  void Add(const ImageBlock& x, const ImageBlock& y, const LabelImage& labels) {
    x_.insert(x_.end(), x.Row(0), x.Row(0) + x.size());
    y_.insert(y_.end(), y.Row(0), y.Row(0) + y.size());
    if (!labelled_) return;
    if (labels.isRaster) {
      labels_.insert(labels_.end(), labels.raster.begin(), labels.raster.end());
    } else {
      labels_.insert(labels_.end(), labels.tiff.Row(0), labels.tiff.Row(0) + labels.tiff.size());
    }
  }
  // Builds the distribution of the batch into sum and empties the batch.
  Status Flush(unsigned threads, qs::DistributionSum& sum) {
    if (x_.empty()) return Status();
    qs::JointDistribution part;
    Status status = labelled_ ? qs::BuildDistribution(x_.data(), y_.data(), labels_.data(), x_.size(), threads, part)
                              : qs::BuildDistribution(x_.data(), y_.data(), x_.size(), threads, part);
    if (!status.ok()) return status;
    sum.Add(std::move(part));
    x_.clear();
    y_.clear();
    labels_.clear();
    return Status();
  }

 private:
  static constexpr size_t kBatch = size_t{1} << 24;

  bool labelled_;
  std::vector<uint16_t> x_, y_;
  std::vector<int64_t> labels_;
};

Status BuildFromSeries(const Options& options, unsigned threads, WarningSink& warnings, qs::BlockPermutationTest* test,
                       qs::JointDistribution& out) {
  std::vector<std::string> xs, ys, ls;
  Status status = ListSlices(options.x, xs, warnings);
  if (status.ok()) status = ListSlices(options.y, ys, warnings);
  if (status.ok() && options.labels != nullptr) status = ListSlices(options.labels, ls, warnings);
  if (!status.ok()) return status;
  if (xs.size() != ys.size() || (options.labels != nullptr && ls.size() != xs.size())) return SizeMismatch();
  TiffReader reader;
  reader.SetThreads(threads);
  qs::DistributionSum sum;
  SliceBatch batch(options.labels != nullptr);
  try {
    for (size_t n = 0; n < xs.size(); ++n) {
      ImageBlock x, y;
      LabelImage labels;
      status = ReadImage(reader, xs[n].c_str(), x, warnings);
      if (status.ok()) status = ReadImage(reader, ys[n].c_str(), y, warnings);
      if (status.ok() && options.labels != nullptr) status = labels.Read(reader, ls[n].c_str(), warnings);
      if (!status.ok()) return status;
      if (x.width() != y.width() || x.height() != y.height()) return SizeMismatch();
      if (options.labels != nullptr && (labels.width != x.width() || labels.height != x.height())) {
        return SizeMismatch();
      }
      if (test != nullptr && !(status = Collect(x, y, options.labels != nullptr ? &labels : nullptr, *test)).ok()) {
        return status;
      }
      batch.Add(x, y, labels);
      if (batch.full() && !(status = batch.Flush(threads, sum)).ok()) return status;
    }
    if (!(status = batch.Flush(threads, sum)).ok()) return status;
    out = sum.Take();
  } catch (const std::bad_alloc&) {
    return Status::OutOfMemory();
  }
  return Status();
}

// The picture of every region's pairs; Costes' lines only for the one
// region of an unlabelled image.
Status WritePlot(const Options& options, const qs::JointDistribution& distribution,
                 const std::vector<qs::RegionMeasures>& rows) {
#ifdef QS_NO_PLOT
  (void)distribution, (void)rows;
  return Status::Failure(std::string(options.plot) + " : no PNG support in this build.");
#else
  uint16_t maxX = 0, maxY = 0;
  for (uint32_t pair : distribution.pairs) {
    maxX = std::max(maxX, qs::PairX(pair));
    maxY = std::max(maxY, qs::PairY(pair));
  }
  qs::ScatterPlot plot(maxX, maxY, static_cast<uint32_t>(options.plotSide));
  for (size_t i = 0; i < distribution.cells(); ++i) {
    plot.Add(qs::PairX(distribution.pairs[i]), qs::PairY(distribution.pairs[i]), distribution.counts[i]);
  }
  std::optional<qs::PlotLines> lines;
  if (options.labels == nullptr && rows.size() == 1) {
    const qs::RegionMeasures& r = rows[0];
    lines = qs::PlotLines{r[qs::Measure::kCostesSlope], r[qs::Measure::kCostesIntercept], r[qs::Measure::kThresholdX],
                          r[qs::Measure::kThresholdY]};
  }
  return plot.Write(options.plot, lines, true);
#endif
}

// The shortest text that reads back as the same double; "nan" for NaN.
void AppendReal(std::string& line, double value) {
  if (std::isnan(value)) {
    line += "nan";
    return;
  }
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  line.append(text, result.ptr);
}

// The test's columns, after the measures.
constexpr const char* kRandomNames[] = {"random_rounds", "random_pearson_mean", "random_pearson_sd", "p_value"};

Status WriteTable(const std::vector<qs::RegionMeasures>& rows, const std::vector<qs::PermutationResult>& random) {
  std::string text = "label\tpixels";
  for (const char* name : qs::kMeasureNames) text.append("\t").append(name);
  if (!random.empty()) {
    for (const char* name : kRandomNames) text.append("\t").append(name);
  }
  text += '\n';
  for (size_t i = 0; i < rows.size(); ++i) {
    const qs::RegionMeasures& row = rows[i];
    text += std::to_string(row.label);
    text += '\t';
    text += std::to_string(row.pixels);
    for (double value : row.values) {
      text += '\t';
      AppendReal(text, value);
    }
    if (!random.empty()) {
      for (double value : {random[i].rounds, random[i].mean, random[i].sd, random[i].p_value}) {
        text += '\t';
        AppendReal(text, value);
      }
    }
    text += '\n';
  }
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    return Status::Failure("output write error.");
  }
  return Status();
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv);
  const unsigned threads = MachineThreads();
  StderrWarnings warnings;
  try {
    qs::JointDistribution distribution;
    std::optional<qs::BlockPermutationTest> test;
    if (options.rounds > 0) test.emplace(options.block, true, options.labels != nullptr);
    qs::BlockPermutationTest* blocks = test ? &*test : nullptr;
    const bool series = IsDirectory(options.x) && IsDirectory(options.y);
    ExitIfFailed(series ? BuildFromSeries(options, threads, warnings, blocks, distribution)
                        : BuildFromFiles(options, threads, warnings, blocks, distribution));
    std::vector<qs::RegionMeasures> rows;
    ExitIfFailed(qs::MeasureRegions(distribution, options.thresholds, threads, rows));
    std::vector<qs::PermutationResult> random;
    if (test) {
      std::vector<int64_t> labels;
      for (const qs::RegionMeasures& row : rows) labels.push_back(row.label);
      ExitIfFailed(test->Run(labels, options.rounds, options.seed, threads, random));
    }
    if (options.plot != nullptr) ExitIfFailed(WritePlot(options, distribution, rows));
    ExitIfFailed(WriteTable(rows, random));
  } catch (const std::bad_alloc&) {
    ExitWithFailure(Status::OutOfMemory());
  }
  return 0;
}
