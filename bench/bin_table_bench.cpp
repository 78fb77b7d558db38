// The cost of one axis's bin table (the binning rule for all 65536 sample
// values), in microseconds.  Built twice: with the hardware extended format
// where there is one, and with the software one (QS_SOFT_EXTENDED).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <type_traits>
#include <vector>

#include "bin_index.h"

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
  return 0;
}
