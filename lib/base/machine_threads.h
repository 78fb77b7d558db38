// How many threads the machine gives this process: the CPUs it may run on,
// so that a run under `taskset -c 0` works on one thread.
#pragma once

#include <sched.h>

#include <thread>

namespace qs {

inline unsigned MachineThreads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

}  // namespace qs
