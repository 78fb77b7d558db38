// Times the nearest-seed fill of a map and, for scale, two ways of writing
// that map as a text raster: printf per value and the fast formatter.
//
//   seedmap_bench seeds.txt width height > /dev/null
//
// Figures go to standard error in milliseconds of processor time: the fill
// once (in a fresh process, as the program meets it: memory that has never
// been touched costs a page fault per page), the writers the best of three.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "large_block.h"
#include "nearest_seed.h"
#include "point_file.h"
#include "text_raster.h"

using namespace qs;

namespace {

// Processor time of this thread: the machine may be shared, and waiting for
// a processor is no part of the cost.
double Now() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double Milliseconds(double since) { return Now() - since; }

void PrintfRaster(const int32_t* labels, int32_t width, int32_t height) {
  size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  int32_t maximum = 0;
  for (size_t k = 0; k < count; ++k) maximum = labels[k] > maximum ? labels[k] : maximum;
  std::printf("%d\t%d\t%d\n", width, height, maximum);
  for (size_t k = 0; k < count; ++k) std::printf("%d\n", labels[k]);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: seedmap_bench seeds.txt width height\n");
    return 2;
  }
  std::FILE* file = std::fopen(argv[1], "r");
  if (file == nullptr) return 2;
  std::vector<VoronoiPoint> seeds;
  VoronoiPoint p;
  while (ReadPointLine(file, &p) && p.label >= 0) seeds.push_back(p);
  std::fclose(file);
  const int32_t width = std::atoi(argv[2]), height = std::atoi(argv[3]);
  const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  if (seeds.empty() || width <= 0 || height <= 0) return 2;

  LargeBlock<int32_t> block(pixels);
  if (!block) return 2;
  int32_t* const labels = block.get();
  auto start = Now();
  if (!FillNearestSeed(seeds.data(), seeds.size(), labels, width, height).ok()) return 2;
  const double fill = Milliseconds(start);
  double printfWrite = 1e300, fastWrite = 1e300;
  for (int run = 0; run < 3; ++run) {
    double begin = Now();
    PrintfRaster(labels, width, height);
    printfWrite = std::min(printfWrite, Milliseconds(begin));
    begin = Now();
    if (!WriteTextRaster(labels, width, height).ok()) return 2;
    fastWrite = std::min(fastWrite, Milliseconds(begin));
  }
  std::fprintf(stderr, "%zu %.1f %.1f %.1f\n", seeds.size(), fill, printfWrite, fastWrite);
  return 0;
}
