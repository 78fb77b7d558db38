// The cost of one axis's bin table (the binning rule for all 65536 sample
// values), in microseconds, and of binning a million real values by the
// plain loop of RealBins and, on x86-64, by its SSE2 loop.  Built twice: with
// the hardware extended format where there is one, and with the software one
// (QS_SOFT_EXTENDED).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <type_traits>
#include <vector>

#include "bin_index.h"
#include "real_bins.h"

using namespace qs;

int main() {
  const Axis axes[] = {{0, 1.1, 100}, {-32767 * 0x1p-51, 1 + 0x1p-52, 65536}, {-3.7, 257.3, 256}, {100, 1, 4096}};
  const char* kind = std::is_same_v<Extended, long double> ? "hardware" : "software";
  for (const Axis& axis : axes) {
    double best = 1e30;
    int64_t check = 0;
    for (int round = 0; round < 20; ++round) {
      const auto start = std::chrono::steady_clock::now();
      const std::vector<int32_t> table = BinTable(axis);
      const auto stop = std::chrono::steady_clock::now();
      best = std::min(best, std::chrono::duration<double, std::micro>(stop - start).count());
      check += table[65535];
    }
    std::printf("%s extended: base %g step %.17g bins %d: %.0f us per table (last bin %lld)\n", kind, axis.base,
                axis.step, axis.pels, best, static_cast<long long>(check / 20));
  }
  // Real values spread over each axis and a tenth beyond it, so that some
  // fall in no bin.
  std::mt19937_64 random(1);
  std::vector<double> values(1 << 20);
  std::vector<int32_t> bins(values.size());
  for (const Axis& axis : axes) {
    std::uniform_real_distribution<double> spread(axis.base - axis.step, axis.base + 1.1 * axis.step * axis.pels);
    for (double& v : values) v = spread(random);
    const RealAxis real(axis);
    const auto time = [&](void (*kernel)(const RealAxis&, const double*, size_t, int32_t*)) {
      double best = 1e30;
      for (int round = 0; round < 10; ++round) {
        const auto start = std::chrono::steady_clock::now();
        kernel(real, values.data(), values.size(), bins.data());
        const auto stop = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::micro>(stop - start).count());
      }
      return best;
    };
    const double plain = time(RealBinsPlain);
#if QS_SSE2_BINS
    const double sse2 = time(RealBinsSse2);
    std::printf("%s extended: base %g step %.17g bins %d: real bins %.0f us plain, %.0f us SSE2 per million\n", kind,
                axis.base, axis.step, axis.pels, plain, sse2);
#else
    std::printf("%s extended: base %g step %.17g bins %d: real bins %.0f us plain per million\n", kind, axis.base,
                axis.step, axis.pels, plain);
#endif
  }
  return 0;
}
