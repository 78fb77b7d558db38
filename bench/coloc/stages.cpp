// Where coloc's time goes on one image pair: reading, building the
// distribution, and each stage of the measures.
//
//   coloc_stages X Y [GRID]
//
// With GRID, the image is cut into GRID x GRID rectangles, each a region
// with its own label (GRID = 100 gives 10,000 regions).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "coloc_measures.h"
#include "joint_distribution.h"
#include "machine_threads.h"
#include "messages.h"
#include "tiff_reader.h"

using namespace qs;

namespace {

// Processor seconds of every thread so far, user and system.
double ProcessorSeconds() {
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec); };
  return seconds(use.ru_utime) + seconds(use.ru_stime);
}

// Wall and processor seconds since the last call.
struct Stage {
  double wall;
  double cpu;
};
Stage Since(std::chrono::steady_clock::time_point& start, double& cpuStart) {
  const auto now = std::chrono::steady_clock::now();
  const double cpu = ProcessorSeconds();
  const Stage stage{std::chrono::duration<double>(now - start).count(), cpu - cpuStart};
  start = now;
  cpuStart = cpu;
  return stage;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: coloc_stages X Y [GRID]\n");
    return 1;
  }
  const unsigned threads = MachineThreads();
  StderrWarnings warnings;
  auto clock = std::chrono::steady_clock::now();
  double cpu = ProcessorSeconds();
  TiffReader reader;
  reader.SetThreads(threads);
  ImageBlock x, y;
  ExitIfFailed(reader.ReadImage(argv[1], x, warnings));
  ExitIfFailed(reader.ReadImage(argv[2], y, warnings));
  const int32_t w = x.width(), h = x.height();
  const Stage read = Since(clock, cpu);
  qs::JointDistribution d;
  if (argc == 4) {
    const int32_t grid = std::atoi(argv[3]);
    std::vector<int32_t> labels(x.size());
    for (int32_t r = 0; r < h; ++r) {
      for (int32_t c = 0; c < w; ++c) {
        labels[static_cast<size_t>(r) * static_cast<size_t>(w) + static_cast<size_t>(c)] =
            1 + static_cast<int32_t>(int64_t{r} * grid / h) * grid + static_cast<int32_t>(int64_t{c} * grid / w);
      }
    }
    Since(clock, cpu);
    ExitIfFailed(qs::BuildDistribution(x.Row(0), y.Row(0), labels.data(), x.size(), threads, d));
  } else {
    ExitIfFailed(qs::BuildDistribution(x.Row(0), y.Row(0), x.size(), threads, d));
  }
  const Stage build = Since(clock, cpu);
  std::vector<qs::RegionMeasures> rows;
  qs::MeasureTimes times;
  ExitIfFailed(qs::MeasureRegions(d, std::nullopt, threads, rows, &times));
  const Stage measure = Since(clock, cpu);
  std::printf("%zu regions, %zu distinct pairs, %u threads\n", d.regions(), d.cells(), threads);
  std::printf("%-34s %8s %8s\n", "stage", "wall s", "cpu s");
  std::printf("%-34s %8.3f %8.3f\n", "read both images", read.wall, read.cpu);
  std::printf("%-34s %8.3f %8.3f\n", "build the distribution", build.wall, build.cpu);
  std::printf("%-34s %8.3f %8.3f\n", "measures, all", measure.wall, measure.cpu);
  std::printf("%-34s %8.3f\n", "  sums (wall, summed over regions)", times.sums);
  std::printf("%-34s %8.3f\n", "  ranks, Spearman, ICQ", times.ranks);
  std::printf("%-34s %8.3f\n", "  Kendall", times.kendall);
  std::printf("%-34s %8.3f\n", "  Costes", times.costes);
  return 0;
}
