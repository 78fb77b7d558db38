// Reads every page of each TIFF file whole with the suite's reader in its
// every-page profile, on the threads the process may run on: the reader's
// side of the tiled-file benchmark.
//
//   read_series FILE...
#include <cstdint>
#include <cstdio>

#include "machine_threads.h"
#include "messages.h"
#include "tiff_reader.h"

int main(int argc, char** argv) {
  uint64_t sum = 0;
  qs::TiffReader reader;
  reader.SetProfile(qs::TiffProfile::kEveryPage);
  reader.SetThreads(qs::MachineThreads());
  reader.SetMapping(true);
  qs::StderrWarnings warnings;
  for (int i = 1; i < argc; ++i) {
    qs::TiffSeries series;
    qs::ExitIfFailed(reader.ReadSeries(argv[i], series, warnings));
    qs::PlaneBlock page;
    for (uint64_t p = 0; p < series.pages.size(); ++p) {
      qs::ExitIfFailed(reader.ReadSeriesPage(argv[i], series, p, page, warnings));
      sum += page.data()[page.size() / 2];
    }
  }
  std::printf("%llu\n", static_cast<unsigned long long>(sum));
  return 0;
}
