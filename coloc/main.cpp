// coloc: colocalisation measures of two images, or of two series of slice
// images, for the whole image or for each region of a label image.
//
//   coloc [--labels FILE] [--thresholds T1,T2] [--randomize N] [--block B] [--seed S]
//         [--plot FILE.png] [--plot-size N] [--help] [--version] X Y
//
// Every input is read and checked before anything is written; the run
// (lib/coloc) builds the distribution of the sample pairs per image (per
// slice pair for series, summed as they come), measures and tests, and the
// table goes to standard output.  An unlabelled pair of files without a
// test is read X whole, then Y a row at a time into the run.
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "coloc_run.h"
#include "label_image.h"
#include "machine_threads.h"
#include "messages.h"
#include "parallel_tasks.h"
#include "scatter_plot.h"
#include "slice_list.h"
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

[[noreturn]] void Usage() { ExitWithFailure(Status::Usage(kUsage)); }

// "OPTION : message", the failure of one option.
[[noreturn]] void OptionFailure(std::string_view option, const char* message) {
  ExitWithFailure(Status::Usage(std::string(option) + " : " + message));
}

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

// The text on standard output, or "output write error.".
[[noreturn]] void PrintAndExit(const std::string& text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    ExitWithFailure(Status::Internal("output write error."));
  }
  std::exit(0);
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
  // The name of the option getopt has just taken or refused.
  auto name = [&](int value) -> std::string {
    for (const option& o : kLong) {
      if (o.name != nullptr && o.val == value) return std::string("--") + o.name;
    }
    if (value > 0 && value < 256) return std::string("-") + static_cast<char>(value);
    const std::string_view given = argv[optind - 1];
    return std::string(given.substr(0, given.find('=')));
  };
  Options options;
  opterr = 0;  // the messages below instead of getopt's
  for (int c; (c = getopt_long(argc, argv, ":", kLong, nullptr)) != -1;) {
    switch (c) {
      case kLabels: options.labels = optarg; break;
      case kThresholds: {
        qs::Thresholds t;
        if (!ParseThresholds(optarg, t)) OptionFailure("--thresholds", "T1,T2 must be two finite reals.");
        options.thresholds = t;
        break;
      }
      case kRandomize:
        if (!ParseWhole(optarg, 0, qs::kLargestRounds, options.rounds)) {
          OptionFailure("--randomize", "N must be a whole number from 0 to 4294967295.");
        }
        break;
      case kBlock:
        if (!ParseWhole(optarg, 1, UINT64_MAX, options.block)) {
          OptionFailure("--block", "B must be a whole number from 1 to 18446744073709551615.");
        }
        break;
      case kSeed:
        if (!ParseWhole(optarg, 0, UINT64_MAX, options.seed)) {
          OptionFailure("--seed", "S must be a whole number from 0 to 18446744073709551615.");
        }
        break;
      case kPlot:
        if (*optarg == '\0') OptionFailure("--plot", "the file name is empty.");
        if (std::strcmp(optarg, "-") == 0) OptionFailure("--plot", "the picture cannot go to standard output.");
        options.plot = optarg;
        break;
      case kPlotSize:
        if (!ParseWhole(optarg, 1, UINT32_MAX, options.plotSide)) {
          OptionFailure("--plot-size", "N must be a whole number from 1 to 4294967295.");
        }
        break;
      case kHelpOption: PrintAndExit(kHelp);
      case kVersion: PrintAndExit(std::string("coloc ") + QS_VERSION + "\n");
      case ':': OptionFailure(name(optopt), "missing operand.");
      default:
        // A known option given an operand it does not take, or an unknown one.
        if (optopt >= 256) OptionFailure(name(optopt), "takes no operand.");
        OptionFailure(name(optopt), "unknown option.");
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

// Y's rows, as they are read, into the run's stream, X being whole: Y is
// never held whole.
class StreamedY final : public RowTarget {
 public:
  StreamedY(const ImageBlock& x, qs::ColocRun& run) : x_(x), run_(run) {}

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
    if (!matches_) return qs::SizeMismatch();
    if (!started_.ok()) return started_;
    return run_.FinishStream();
  }

 private:
  const ImageBlock& x_;
  qs::ColocRun& run_;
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
  if (x.width() != y.width() || x.height() != y.height()) return qs::SizeMismatch();
  if (labels != nullptr && (labels->width != x.width() || labels->height != x.height())) return qs::SizeMismatch();
  view.x = x.Row(0);
  view.y = y.Row(0);
  if (labels != nullptr) view.labels = labels->view();
  view.width = static_cast<uint64_t>(x.width());
  view.height = static_cast<uint64_t>(x.height());
  return Status();
}

// An image pair, streamed when the run allows, else read whole: at once,
// each by a reader of its own, their messages given as if one were read
// after the other (X's, Y's, then the labels', none after the first
// failure).  The images are freed as soon as the distribution no longer
// reads them.
Status AddFiles(const Options& options, unsigned threads, WarningSink& warnings, qs::ColocRun& run) {
  TiffReader reader;
  reader.SetThreads(threads);
  std::optional<ImageBlock> x(std::in_place), y(std::in_place);
  std::optional<LabelImage> labels;
  if (run.streams()) {
    if (Status s = reader.ReadImage(options.x, *x, warnings); !s.ok()) return s;
    StreamedY streamed(*x, run);
    if (Status s = reader.ReadImage(options.y, streamed, warnings); !s.ok()) return s;
    Status status = streamed.Finish();
    x.reset();
    return status;
  }
  Status status;
  {
    ReadBeside readY([&](WarningSink& held) {
      TiffReader own;
      own.SetThreads(threads);
      return own.ReadImage(options.y, *y, held);
    });
    std::optional<ReadBeside> readLabels;
    if (options.labels != nullptr) {
      labels.emplace();
      readLabels.emplace([&](WarningSink& held) {
        TiffReader own;
        own.SetThreads(threads);
        return ReadLabelImage(own, options.labels, *labels, held);
      });
    }
    status = reader.ReadImage(options.x, *x, warnings);
    if (status.ok()) status = readY.Finish(warnings);
    if (status.ok() && readLabels) status = readLabels->Finish(warnings);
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

Status ListSlices(const char* directory, std::vector<std::string>& slices, WarningSink& warnings) {
  int32_t width = 0, height = 0, count = 0;
  return CheckSliceImages(directory, "-", &slices, &width, &height, &count, nullptr, warnings);
}

// Two series of slices, and their label slices, a slice of each at a time.
Status AddSeries(const Options& options, unsigned threads, WarningSink& warnings, qs::ColocRun& run) {
  std::vector<std::string> xs, ys, ls;
  Status status = ListSlices(options.x, xs, warnings);
  if (status.ok()) status = ListSlices(options.y, ys, warnings);
  if (status.ok() && options.labels != nullptr) status = ListLabelSlices(options.labels, "-", &ls, warnings);
  if (!status.ok()) return status;
  if (xs.size() != ys.size() || (options.labels != nullptr && ls.size() != xs.size())) return qs::SizeMismatch();
  TiffReader reader;
  reader.SetThreads(threads);
  for (size_t n = 0; n < xs.size(); ++n) {
    ImageBlock x, y;
    LabelImage labels;
    status = reader.ReadImage(xs[n].c_str(), x, warnings);
    if (status.ok()) status = reader.ReadImage(ys[n].c_str(), y, warnings);
    if (status.ok() && options.labels != nullptr) status = ReadLabelImage(reader, ls[n].c_str(), labels, warnings);
    if (!status.ok()) return status;
    PlaneView view;
    if (Status s = ViewOf(x, y, options.labels != nullptr ? &labels : nullptr, view); !s.ok()) return s;
    if (Status s = run.AddSlice(view); !s.ok()) return s;
  }
  return Status();
}

// The picture of every region's pairs, Costes' lines only for the one
// region of an unlabelled image: made before the table, and kept only once
// the table is written.
class PendingPlot {
 public:
  explicit PendingPlot(const char* path) : path_(path) {}

  Status Prepare(const Options& options, const qs::JointDistribution& distribution,
                 const std::vector<qs::RegionMeasures>& rows) {
#ifdef QS_NO_PLOT
    (void)options, (void)distribution, (void)rows;
    return Status::Failure(std::string(path_) + " : no PNG support in this build.");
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
    Status status = plot.Write(path_, lines, true);
    prepared_ = status.ok();
    return status;
#endif
  }

  // After the table: the picture kept when the table was written, else
  // removed (a regular file only: never what stood there before as a
  // device or other node).  Gives the table's outcome.
  Status Finish(Status written) {
    if (written.ok() || !prepared_) return written;
    struct stat info;
    if (lstat(path_, &info) == 0 && S_ISREG(info.st_mode)) unlink(path_);
    return written;
  }

 private:
  const char* path_;
  bool prepared_ = false;
};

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
    return Status::Internal("output write error.");
  }
  return Status();
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv);
  const unsigned threads = MachineThreads();
  StderrWarnings warnings;
  qs::ColocOptions settings;
  settings.thresholds = options.thresholds;
  settings.rounds = options.rounds;
  settings.block = options.block;
  settings.seed = options.seed;
  settings.labelled = options.labels != nullptr;
  qs::ColocRun run(settings, RunContext{.threads = threads});
  const bool series = IsDirectory(options.x) && IsDirectory(options.y);
  ExitIfFailed(Guarded(
      [&] { return series ? AddSeries(options, threads, warnings, run) : AddFiles(options, threads, warnings, run); }));
  qs::ColocResult result;
  ExitIfFailed(run.Finish(result));
  // The picture is made before the table and kept only once the table is
  // out.
  std::optional<PendingPlot> plot;
  if (options.plot != nullptr) {
    plot.emplace(options.plot);
    ExitIfFailed(Guarded([&] { return plot->Prepare(options, result.distribution, result.rows); }));
  }
  Status written = WriteTable(result.rows, result.random);
  if (plot) written = plot->Finish(written);
  ExitIfFailed(written);
  return 0;
}
