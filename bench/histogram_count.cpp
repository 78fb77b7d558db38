// Counting alone: the joint histogram of two images already in memory, as
// JointHistogram counts it, against the plain loop of one increment per
// pixel straight into the counters.  Best of N runs each, CPU seconds of
// this thread, so that other work on the machine disturbs little.
//
//   histogram_count X.tif Y.tif STEP PELS [RUNS]
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bin_index.h"
#include "joint_histogram.h"
#include "large_block.h"
#include "tiff_reader.h"

using namespace qs;

namespace {

double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

template <class Run>
double Best(int runs, Run run) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    const double start = ThreadSeconds();
    run();
    best = std::min(best, ThreadSeconds() - start);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: histogram_count X.tif Y.tif STEP PELS [RUNS]\n");
    return 1;
  }
  ImageBlock x, y;
  StderrWarnings warnings;
  for (auto [path, block] : {std::pair{argv[1], &x}, std::pair{argv[2], &y}}) {
    TiffReader reader;
    const Status read = reader.ReadImage(path, *block, warnings);
    if (!read.ok()) ExitWithFailure(read);
  }
  if (x.size() != y.size()) ExitWithFailure(Status::Failure("image size not match."));
  const Axis axis{0, std::atof(argv[3]), std::atoi(argv[4])};
  const int runs = argc > 5 ? std::atoi(argv[5]) : 5;

  uint64_t total = 0;
  const double counted = Best(runs, [&] {
    JointHistogram h;
    if (!h.Allocate(axis, axis)) ExitWithFailure(Status::OutOfMemory());
    for (int32_t r = 0; r < x.height(); ++r) h.CountRow(x.Row(r), y.Row(r), static_cast<size_t>(x.width()));
    h.Add(h);  // flushes any batch (and doubles every count, harmlessly)
  });
  const std::vector<int32_t> bins = BinTable(axis);
  const uint64_t cells = static_cast<uint64_t>(axis.pels) * static_cast<uint64_t>(axis.pels);
  std::vector<uint64_t> xo(65536, cells), yo(65536, cells);
  for (size_t v = 0; v < 65536; ++v) {
    if (bins[v] != kNoBin) xo[v] = static_cast<uint64_t>(bins[v]);
    if (bins[v] != kNoBin) yo[v] = static_cast<uint64_t>(bins[v]) * static_cast<uint64_t>(axis.pels);
  }
  const double plain = Best(runs, [&] {
    LargeBlock<uint64_t> counts(cells + 1);
    if (!counts) ExitWithFailure(Status::OutOfMemory());
    const uint16_t* xs = x.Row(0);
    const uint16_t* ys = y.Row(0);
    for (uint64_t i = 0; i < x.size(); ++i) {
      const uint64_t k = xo[xs[i]] + yo[ys[i]];
      ++counts[k < cells ? k : cells];
    }
    total = counts[0];
  });
  std::printf("%d x %d bins, %llu pixels: JointHistogram %.3f s, plain loop %.3f s (best of %d, thread CPU)\n",
              axis.pels, axis.pels, static_cast<unsigned long long>(x.size()), counted, plain, runs);
  return total == 0xFFFFFFFFFFFFFFFFull;
}
