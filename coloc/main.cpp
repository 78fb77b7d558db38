// coloc: colocalisation measures of two images, two channels of one image
// file, or two series of slice images, for the whole image or for each
// region of a label image.
//
//   coloc [--labels FILE] [--thresholds T1,T2] [--randomize N] [--block B] [--seed S]
//         [--plot FILE.png|FILE.svg] [--plot-size N] [--report FILE.html] [--channels A,B] [--frame N]
//         [--per-frame] [--help] [--version] X [Y]
//
// Every input is read and checked before anything is written; the run
// (lib/coloc) builds the distribution of the sample pairs per image (per
// slice pair for series, summed as they come), measures and tests, and the
// table goes to standard output.  An unlabelled pair of files without a
// test is read X whole, then Y a row at a time into the run.
#include <getopt.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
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
#include "coloc_series.h"
#include "coloc_table.h"
#include "machine_threads.h"
#include "messages.h"
#include "parallel_tasks.h"
#ifndef QS_NO_PLOT
#include "coloc_figures.h"
#include "coloc_report.h"
#include "picture_file.h"
#include "temporary_file.h"
#endif

#ifndef QS_VERSION
#define QS_VERSION "unknown"
#endif

using namespace qs;

namespace {

constexpr char kUsage[] =
    "usage : coloc [--labels FILE] [--thresholds T1,T2] [--randomize N] [--block B] [--seed S] [--plot FILE.png] "
    "[--plot-size N] [--report FILE.html] [--channels A,B] [--frame N] [--per-frame] [--help] [--version] X [Y]";

constexpr char kHelp[] =
    "usage : coloc [--labels FILE] [--thresholds T1,T2] [--randomize N] [--block B] [--seed S] [--plot FILE.png] "
    "[--plot-size N] [--report FILE.html] [--channels A,B] [--frame N] [--per-frame] [--help] [--version] X [Y]\n"
    "Colocalisation measures of two equally sized TIFF images X and Y, of two\n"
    "channels of one TIFF file X, or of two directories of slice images, one\n"
    "tab-separated line per region.  Every Z plane of a file adds to each\n"
    "region.\n"
    "\n"
    "  --labels FILE        one region per non-zero label of FILE (a TIFF file\n"
    "                       of one plane or one per Z plane, a PNG image or a\n"
    "                       text raster; a directory of label slices when X\n"
    "                       and Y are directories); without it, one region,\n"
    "                       label 0, of every pixel\n"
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
    "                       with Costes' line and thresholds when unlabelled;\n"
    "                       PNG or SVG by the name's suffix (.png, .svg)\n"
    "  --plot-size N        the picture's width, 100 to 8192 (default 800)\n"
    "  --report FILE.html   a report to open in a browser: the inputs, the\n"
    "                       options, the table and the pictures in one file\n"
    "  --channels A,B       channel A of X and B of Y, or A and B of X alone:\n"
    "                       0-based indices or channel names from the metadata\n"
    "  --frame N            time point N (from 0) of files of several\n"
    "  --per-frame          every time point, a first column frame\n"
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
  uint64_t plotSide = 800;
  const char* report = nullptr;
  const char* batch = nullptr;  // the manifest of a batch
  qs::ColocSelection selection;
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

// ".png" or ".svg", in either case.
bool PictureSuffix(std::string_view path) {
  if (path.size() < 4) return false;
  std::string suffix(path.substr(path.size() - 4));
  for (char& c : suffix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return suffix == ".png" || suffix == ".svg";
}

// The text on standard output, or "output write error.".
[[noreturn]] void PrintAndExit(const std::string& text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    ExitWithFailure(Status::Internal("output write error."));
  }
  std::exit(0);
}

Options ParseOptions(int argc, char** argv) {
  enum {
    kLabels = 256,
    kThresholds,
    kRandomize,
    kBlock,
    kSeed,
    kPlot,
    kPlotSize,
    kReport,
    kChannels,
    kFrame,
    kPerFrame,
    kHelpOption,
    kVersion,
    kBatch
  };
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
      {"report", required_argument, nullptr, kReport},
      {"channels", required_argument, nullptr, kChannels},
      {"frame", required_argument, nullptr, kFrame},
      {"per-frame", no_argument, nullptr, kPerFrame},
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
        if (!PictureSuffix(optarg)) {
          ExitWithFailure(Status::Failure(std::string(optarg) + " : a picture's name must end in .png or .svg."));
        }
        options.plot = optarg;
        break;
      case kPlotSize:
        if (!ParseWhole(optarg, 100, 8192, options.plotSide)) {
          OptionFailure("--plot-size", "N must be a whole number from 100 to 8192.");
        }
        break;
      case kReport:
        if (*optarg == '\0') OptionFailure("--report", "the file name is empty.");
        if (std::strcmp(optarg, "-") == 0) OptionFailure("--report", "the report cannot go to standard output.");
        options.report = optarg;
        break;
      case kChannels: {
        const std::string_view all(optarg);
        const size_t comma = all.find(',');
        if (comma == std::string_view::npos || comma == 0 || comma + 1 == all.size() ||
            all.find(',', comma + 1) != std::string_view::npos) {
          OptionFailure("--channels", "A,B must be two channels, indices or names.");
        }
        options.selection.channelX = std::string(all.substr(0, comma));
        options.selection.channelY = std::string(all.substr(comma + 1));
        break;
      }
      case kFrame: {
        uint64_t frame = 0;
        if (!ParseWhole(optarg, 0, UINT32_MAX, frame)) {
          OptionFailure("--frame", "N must be a whole number from 0 to 4294967295.");
        }
        options.selection.frame = frame;
        break;
      }
      case kPerFrame: options.selection.perFrame = true; break;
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
    if (options.selection.frame && options.selection.perFrame) {
      OptionFailure("--per-frame", "not with --frame.");
    }
    return options;
  }
  // One file only with --channels.
  const int files = argc - optind;
  if (files != 2 && !(files == 1 && options.selection.channelX)) Usage();
  if (options.selection.frame && options.selection.perFrame) {
    OptionFailure("--per-frame", "not with --frame.");
  }
  options.x = argv[optind];
  options.y = files == 2 ? argv[optind + 1] : nullptr;
  return options;
}

bool IsDirectory(const char* path) {
  struct stat info;
  return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

#ifndef QS_NO_PLOT
// The final part of a path.
std::string FileName(const char* path) {
  const std::string_view all(path);
  const size_t slash = all.find_last_of('/');
  return std::string(slash == std::string_view::npos ? all : all.substr(slash + 1));
}
#endif

// The picture and the report, made before the table into temporary files
// and put in place only once the table is written: a failed run leaves
// none.
class PendingFiles {
 public:
  Status Prepare(const Options& options, const qs::ColocOptions& settings, const qs::ColocResult& result,
                 const std::string& table, int argc, char** argv) {
#ifdef QS_NO_PLOT
    (void)settings, (void)result, (void)table, (void)argc, (void)argv;
    const char* path = options.plot != nullptr ? options.plot : options.report;
    return Status::Failure(std::string(path) + " : no PNG support in this build.");
#else
    // The axes titled with the channels' names from the metadata, else the
    // files' names.  One file with --channels is both X and Y.
    const char* y = options.y != nullptr ? options.y : options.x;
    const qs::ScatterFigureInput scatter =
        qs::RunScatterInput(result, settings, FileName(options.x), qs::AxisTitle(options.x, options.selection.channelX),
                            qs::AxisTitle(y, options.selection.channelY), static_cast<uint32_t>(options.plotSide));
    if (options.plot != nullptr) {
      qs::Drawing picture;
      if (Status s = qs::ScatterFigure(scatter, picture); !s.ok()) return s;
      const qs::PictureFormat format = qs::PictureFormatOf(options.plot).value_or(qs::PictureFormat::kPng);
      if (Status s = plot_.PreparePicture(options.plot, picture, format, true); !s.ok()) return s;
    }
    if (options.report != nullptr) {
      qs::ReportHeader header{
          "coloc", QS_VERSION, qs::ShellCommandLine(argc, argv), qs::IsoDateNow(),
          qs::DescribeOptions(settings, options.labels, options.plot, static_cast<uint32_t>(options.plotSide))};
      qs::DescribeSelection(options.selection, header.options);
      std::vector<qs::ReportSet> sets(1);
      qs::ReportSet& set = sets[0];
      set.name = FileName(options.x);
      set.inputs = {{"X", options.x, qs::DescribeInput(options.x)}};
      if (options.y != nullptr) set.inputs.push_back({"Y", options.y, qs::DescribeInput(options.y)});
      if (options.labels != nullptr)
        set.inputs.push_back({"labels", options.labels, qs::DescribeInput(options.labels)});
      set.table = table;
      if (Status s = qs::AddSetPictures(scatter, result, set); !s.ok()) return s;
      std::string html;
      if (Status s = qs::ReportHtml(header, sets, html); !s.ok()) return s;
      if (Status s = report_.PrepareText(options.report, html, true); !s.ok()) return s;
    }
    return Status();
#endif
  }

  // After the table: the files put in place when the table was written
  // (otherwise their temporary files go with them).  Gives the first
  // failure.
  Status Finish(const Options& options, Status written) {
#ifdef QS_NO_PLOT
    (void)options;
    return written;
#else
    if (!written.ok()) return written;
    if (options.plot != nullptr) {
      if (Status s = plot_.Commit(); !s.ok()) return s;
    }
    if (options.report != nullptr) return report_.Commit();
    return Status();
#endif
  }

#ifndef QS_NO_PLOT
 private:
  qs::PreparedFile plot_, report_;
#endif
};

Status WriteTable(const std::string& text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    return Status::Internal("output write error.");
  }
  return Status();
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv);
#ifndef QS_NO_PLOT
  // A picture or report that could never be put in place is refused
  // before any work.
  if (options.plot != nullptr) ExitIfFailed(qs::CheckOutputFile(options.plot));
  if (options.report != nullptr) ExitIfFailed(qs::CheckOutputFile(options.report));
#endif
  const unsigned threads = MachineThreads();
  StderrWarnings warnings;
  qs::ColocOptions settings;
  settings.thresholds = options.thresholds;
  settings.rounds = options.rounds;
  settings.block = options.block;
  settings.seed = options.seed;
  settings.labelled = options.labels != nullptr;
  const RunContext context{.threads = threads};
  if (options.batch != nullptr) {
    BatchReportRequest report;
    report.path = options.report;
    report.plotSide = static_cast<uint32_t>(options.plotSide);
#ifndef QS_NO_PLOT
    if (options.report != nullptr) report.commandLine = qs::ShellCommandLine(argc, argv);
#endif
    return RunBatchTable(options.batch, settings, options.selection, threads, report);
  }
  const bool series = options.y != nullptr && IsDirectory(options.x) && IsDirectory(options.y);
  const qs::ColocFiles files{options.x, options.y, options.labels};
  const bool pending = options.plot != nullptr || options.report != nullptr;
  std::vector<qs::FrameResult> results;
  // The run the picture and report show: the one run, or with several time
  // points the sum of their distributions and all their rows.
  qs::ColocResult shown;
  if (series) {
    if (options.selection.given()) {
      ExitWithFailure(Status::Usage("--channels, --frame and --per-frame take image files, not directories."));
    }
    qs::ColocRun run(settings, context);
    ExitIfFailed(Guarded([&] { return AddSliceSeries(run, files, threads, warnings); }));
    results.emplace_back();
    ExitIfFailed(run.Finish(results.back().result));
  } else {
    qs::JointDistribution* sum = pending ? &shown.distribution : nullptr;
    ExitIfFailed(
        Guarded([&] { return RunColocFiles(settings, context, files, options.selection, warnings, results, sum); }));
    NanWarnings(files, results, warnings);
  }
  std::vector<qs::TablePart> parts;
  bool tested = false;
  for (const qs::FrameResult& frame : results) {
    parts.push_back({std::to_string(frame.frame), &frame.result.rows, &frame.result.random});
    tested = tested || !frame.result.random.empty();
  }
  std::string table;
  ExitIfFailed(Guarded([&] {
    table = qs::ColocTableText(options.selection.perFrame ? "frame" : "", parts, tested);
    return Status();
  }));
  // The picture and report are made before the table and kept only once
  // the table is out.
  PendingFiles outputs;
  if (pending) {
    ExitIfFailed(Guarded([&] {
      if (series) {
        shown = std::move(results.front().result);
      } else {
        for (const qs::FrameResult& frame : results) {
          shown.rows.insert(shown.rows.end(), frame.result.rows.begin(), frame.result.rows.end());
          shown.random.insert(shown.random.end(), frame.result.random.begin(), frame.result.random.end());
        }
      }
      return outputs.Prepare(options, settings, shown, table, argc, argv);
    }));
  }
  ExitIfFailed(outputs.Finish(options, WriteTable(table)));
  return 0;
}
