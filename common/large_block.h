// Large zero-filled blocks straight from the kernel.
//
// Fresh pages cost several microseconds each on first touch, so big blocks
// ask for transparent huge pages, and pages that are never touched (an image
// whose file ends early, say) cost nothing.  A size that cannot be
// represented is reported as a failed allocation.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <limits>

// count * size bytes, or nullptr when that product overflows or the kernel
// refuses.  The block is zero-filled.
inline void* AllocateLarge(uint64_t count, uint64_t size) {
  if (size != 0 && count > std::numeric_limits<size_t>::max() / 2 / size) return nullptr;
  size_t bytes = static_cast<size_t>(count * size);
  if (bytes == 0) bytes = 1;
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  if (bytes >= (size_t{2} << 20)) madvise(p, bytes, MADV_HUGEPAGE);
  return p;
}

inline void ReleaseLarge(void* p, uint64_t count, uint64_t size) {
  if (p == nullptr) return;
  size_t bytes = static_cast<size_t>(count * size);
  munmap(p, bytes == 0 ? 1 : bytes);
}
