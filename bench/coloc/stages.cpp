// Where coloc's time goes on one image pair: reading, then each stage of
// the run (building the distribution, the measures and their own stages),
// as the run's context notes them.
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

#include "coloc_run.h"
#include "machine_threads.h"
#include "messages.h"
#include "parallel_tasks.h"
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
  qs::StageTimes times;
  qs::ColocOptions options;
  options.labelled = argc == 4;
  qs::ColocRun run(options, qs::RunContext{.threads = threads, .times = &times});
  qs::PlaneView view;
  view.x = x.Row(0);
  view.y = y.Row(0);
  view.width = static_cast<uint64_t>(w);
  view.height = static_cast<uint64_t>(h);
  std::vector<int64_t> labels;
  if (argc == 4) {
    const int32_t grid = std::atoi(argv[3]);
    labels.resize(x.size());
    for (int32_t r = 0; r < h; ++r) {
      for (int32_t c = 0; c < w; ++c) {
        labels[static_cast<size_t>(r) * static_cast<size_t>(w) + static_cast<size_t>(c)] =
            1 + static_cast<int64_t>(int64_t{r} * grid / h) * grid + static_cast<int64_t>(int64_t{c} * grid / w);
      }
    }
    view.labels.i64 = labels.data();
  }
  Since(clock, cpu);
  ExitIfFailed(run.AddPlane(view));
  qs::ColocResult result;
  ExitIfFailed(run.Finish(result));
  const Stage all = Since(clock, cpu);
  std::printf("%zu regions, %zu distinct pairs, %u threads\n", result.distribution.regions(),
              result.distribution.cells(), threads);
  std::printf("%-38s %8s %8s\n", "stage", "wall s", "cpu s");
  std::printf("%-38s %8.3f %8.3f\n", "read both images", read.wall, read.cpu);
  std::printf("%-38s %8.3f %8.3f\n", "the run, all", all.wall, all.cpu);
  for (const auto& [name, seconds] : times.seconds) std::printf("  %-36s %8.3f\n", name.c_str(), seconds);
  return 0;
}
