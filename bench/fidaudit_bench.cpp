// fidaudit benchmark: reading a marker file of a million lines, against a
// plain fgets + sscanf loop over the same file, and the angle search.
//
//   fidaudit_bench [lines]        (default 1000000)
//
// The file is generated deterministically in the temporary directory; both
// readers must produce bit-identical tables.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fit.h"
#include "marker_file.h"
#include "marker_file_reference.h"

using namespace qs;

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  // The clock is steady, so a change of the system time during a run cannot distort the figure.
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Exits with a message when the file cannot be created, so the caller always gets the path of a
// file that was opened for writing.
std::string WriteMarkerFile(long lines) {
  const char* dir = std::getenv("TMPDIR");
  std::string path = std::string(dir != nullptr ? dir : "/tmp") + "/fidaudit_bench_markers.txt";
  std::FILE* out = std::fopen(path.c_str(), "w");
  if (out == nullptr) {
    std::perror(path.c_str());
    std::exit(1);
  }
  // The fixed seed gives the same draws in every run, so timings of different builds with the same
  // library are taken on the same input.
  std::mt19937_64 random(42);
  std::uniform_real_distribution<double> coordinate(-500, 500);
  std::fprintf(out, "x\ty\tz\th\tv\td\n");
  for (long i = 0; i < lines; ++i) {
    // Separate declarations fix the order of the draws as x, y, z, h, v, d. Drawn inside the
    // fprintf call, their order would be left to the compiler.
    const double x = coordinate(random), y = coordinate(random), z = coordinate(random);
    const int h = static_cast<int>(random() % 2048), v = static_cast<int>(random() % 2048);
    const int d = static_cast<int>(random() % 300);
    std::fprintf(out, "%.3f\t%.3f\t%.3f\t%d\t%d\t%d\n", x, y, z, h, v, d);
  }
  std::fclose(out);
  return path;
}

std::vector<MarkerPair> ReadBySscanf(const std::string& path) {
  std::FILE* in = std::fopen(path.c_str(), "r");
  std::vector<MarkerPair> pairs = ReadMarkersByFgets(in);
  std::fclose(in);
  return pairs;
}

// The floor for both parsers: the same bytes are read with nothing done to them. The 256 KiB
// buffer is static, which keeps it off the stack.
size_t ReadBytesOnly(const std::string& path) {
  static char buffer[1 << 18];
  std::FILE* in = std::fopen(path.c_str(), "r");
  size_t total = 0, got;
  while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) total += got;
  std::fclose(in);
  return total;
}

MarkerTable ReadByScanner(const std::string& path) {
  MarkerTable table;
  std::FILE* in = std::fopen(path.c_str(), "r");
  if (!ReadMarkerFile(in, table)) std::exit(1);
  std::fclose(in);
  return table;
}

// The smallest of the wall times of the runs, since other work on the machine can only lengthen a
// run. f returns nothing here; callers take its results through captured variables, which hold
// those of the last run.
template <class F>
double Best(int runs, F f) {
  double best = 1e300;
  for (int r = 0; r < runs; ++r) {
    const auto start = std::chrono::steady_clock::now();
    f();
    const double s = Seconds(start);
    if (s < best) best = s;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const long lines = argc > 1 ? std::atol(argv[1]) : 1000000;
  const std::string path = WriteMarkerFile(lines);

  std::vector<MarkerPair> reference;
  MarkerTable table;
  size_t bytes = 0;
  // This pass comes first, so whatever it brings into the page cache is there for both parsers.
  const double tBytes = Best(3, [&] { bytes = ReadBytesOnly(path); });
  const double tSscanf = Best(3, [&] { reference = ReadBySscanf(path); });
  const double tScanner = Best(3, [&] { table = ReadByScanner(path); });
  // The sizes are compared first, so memcmp runs only over tables of equal length. It compares
  // bits, not values: 0.0 and -0.0 would count as different.
  const bool same = table.size() == reference.size() &&
                    std::memcmp(table.data(), reference.data(), reference.size() * sizeof(MarkerPair)) == 0;

  UnitRatios ratios{{{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}};
  std::vector<MarkerPair> four(reference.begin(), reference.begin() + 4);
  const double tFitFour = Best(3, [&] {
    // Each run fits a fresh copy, so all three start from the same markers whatever FitRotation
    // does to its argument.
    std::vector<MarkerPair> p = four;
    FitRotation(p.data(), p.size(), ratios);
  });
  // One run only, and after the comparison above, so the verdict is settled before FitRotation is
  // given the table itself.
  const double tFitAll = Best(1, [&] { FitRotation(table.data(), table.size(), ratios); });

  std::printf("marker file: %ld lines, %zu bytes\n", lines, bytes);
  std::printf("  %-34s %8.3f s\n", "read bytes only (fread)", tBytes);
  std::printf("  %-34s %8.3f s   (baseline)\n", "fgets + sscanf loop", tSscanf);
  // The factor is baseline time over scanner time: 0.6 s against 0.2 s prints as 3.0x.
  std::printf("  %-34s %8.3f s   %.1fx faster, tables %s\n", "ReadMarkerFile", tScanner, tSscanf / tScanner,
              same ? "identical" : "DIFFER");
  std::printf("angle search (12 x 37^3 evaluations)\n");
  std::printf("  %-34s %8.3f s\n", "FitRotation, 4 markers", tFitFour);
  std::printf("  %-34s %8.3f s\n", "FitRotation, all markers", tFitAll);
  std::remove(path.c_str());
  // A difference between the tables also shows in the exit code, so a script need not read the
  // text.
  return same ? 0 : 1;
}
