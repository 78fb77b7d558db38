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

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "batch.h"
#include "coloc_files.h"
#include "coloc_run.h"
#include "machine_threads.h"
#include "messages.h"
#include "parallel_tasks.h"
#include "scatter_plot.h"
#ifndef QS_NO_PLOT
#include "png_writer.h"
#include "temporary_file.h"
#endif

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
    "                       Costes' automatic thresholds, and Manders' M1 and\n"
    "                       M2 are taken at them; each a value, P% of the\n"
    "                       channel's maximum, otsu or costes\n"
    "  --randomize N        Costes' significance test with N rounds of block\n"
    "                       permutations: random_rounds, random_pearson_mean,\n"
    "                       random_pearson_sd and p_value follow the measures\n"
    "  --block B            the blocks' side, B x B pixels (default 3)\n"
    "  --seed S             the draws' seed, 0 to 2^64 - 1 (default 0)\n"
    "  --plot FILE.png      the 2-D histogram of all regions' pixels, log scale,\n"
    "                       with Costes' line and thresholds when unlabelled\n"
    "  --plot-size N        the picture's largest side (default 512)\n"
    "  --batch MANIFEST     (with no X Y) one table of every image set of the\n"
    "                       tab-separated MANIFEST: columns image, x, y and\n"
    "                       optionally labels, the other columns copied\n"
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
  const char* batch = nullptr;  // the manifest of a batch
};

const std::string kThresholdsMessage = std::string("T1 and T2 must each be ") + qs::kThresholdForms + ".";

[[noreturn]] void Usage() { ExitWithFailure(Status::Usage(kUsage)); }

// "OPTION : message", the failure of one option.
[[noreturn]] void OptionFailure(std::string_view option, const char* message) {
  ExitWithFailure(Status::Usage(std::string(option) + " : " + message));
}

// "T1,T2", each a finite real, P%, otsu or costes; costes,costes is none.
bool ParseThresholds(const char* text, std::optional<qs::Thresholds>& out) {
  const std::string_view all(text);
  const size_t comma = all.find(',');
  if (comma == std::string_view::npos) return false;
  qs::ChannelThreshold x, y;
  if (!qs::ParseChannelThreshold(all.substr(0, comma), x) || !qs::ParseChannelThreshold(all.substr(comma + 1), y)) {
    return false;
  }
  out.reset();
  if (!x.costes() || !y.costes()) out = qs::Thresholds(x, y);
  return true;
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
  enum { kLabels = 256, kThresholds, kRandomize, kBlock, kSeed, kPlot, kPlotSize, kHelpOption, kVersion, kBatch };
  static const option kLong[] = {
      {"labels", required_argument, nullptr, kLabels},
      {"thresholds", required_argument, nullptr, kThresholds},
      {"randomize", required_argument, nullptr, kRandomize},
      {"block", required_argument, nullptr, kBlock},
      {"seed", required_argument, nullptr, kSeed},
      {"plot", required_argument, nullptr, kPlot},
      {"plot-size", required_argument, nullptr, kPlotSize},
      {"help", no_argument, nullptr, kHelpOption},
      {"version", no_argument, nullptr, kVersion},
      {"batch", required_argument, nullptr, kBatch},
      {nullptr, 0, nullptr, 0},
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
      case kThresholds:
        if (!ParseThresholds(optarg, options.thresholds)) OptionFailure("--thresholds", kThresholdsMessage.c_str());
        break;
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
      case kBatch: options.batch = optarg; break;
      case kHelpOption: PrintAndExit(kHelp);
      case kVersion: PrintAndExit(std::string("coloc ") + QS_VERSION + "\n");
      case ':': OptionFailure(name(optopt), "missing operand.");
      default:
        // A known option given an operand it does not take, or an unknown one.
        if (optopt >= 256) OptionFailure(name(optopt), "takes no operand.");
        OptionFailure(name(optopt), "unknown option.");
    }
  }
  if (options.batch != nullptr) {
    // The manifest gives each set's files and labels.
    if (options.labels != nullptr) OptionFailure("--labels", "not taken with --batch (the manifest's labels column).");
    if (options.plot != nullptr) OptionFailure("--plot", "not taken with --batch.");
    if (argc != optind) Usage();
    return options;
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

// The picture, made before the table into a temporary file and put in
// place only once the table is written: a failed run leaves none.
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
    return plot.Prepare(png_, path_, lines, true);
#endif
  }

  // After the table: the picture put in place when the table was written
  // (otherwise its temporary file goes with the writer).  Gives the first
  // failure.
  Status Finish(Status written) {
#ifdef QS_NO_PLOT
    return written;
#else
    if (!written.ok()) return written;
    return png_.Commit();
#endif
  }

 private:
  const char* path_;
#ifndef QS_NO_PLOT
  qs::PngWriter png_;
#endif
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
#ifndef QS_NO_PLOT
  // A picture that could never be put in place is refused before any work.
  if (options.plot != nullptr) ExitIfFailed(qs::CheckOutputFile(options.plot));
#endif
  const unsigned threads = MachineThreads();
  StderrWarnings warnings;
  qs::ColocOptions settings;
  settings.thresholds = options.thresholds;
  settings.rounds = options.rounds;
  settings.block = options.block;
  settings.seed = options.seed;
  settings.labelled = options.labels != nullptr;
  if (options.batch != nullptr) return RunBatchTable(options.batch, settings, threads);
  qs::ColocRun run(settings, RunContext{.threads = threads});
  const bool series = IsDirectory(options.x) && IsDirectory(options.y);
  const qs::ColocFiles files{options.x, options.y, options.labels};
  ExitIfFailed(Guarded([&] {
    return series ? AddSliceSeries(run, files, threads, warnings) : AddImageFiles(run, files, threads, warnings);
  }));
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
