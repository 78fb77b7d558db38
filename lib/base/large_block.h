// Large zero-filled blocks straight from the kernel.
//
// Fresh pages cost several microseconds each on first touch, so big blocks
// ask for transparent huge pages, and pages that are never touched (an image
// whose file ends early, say) cost nothing.  A size that cannot be
// represented is reported as a failed allocation.
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

// ThreadSanitizer follows mmap and munmap but not mremap: the range a move
// leaves keeps the old accesses in its shadow, which a later mapping at the
// same address (made by another thread) would then be reported as racing
// with.  Under it a block grows by a copy instead.
#if defined(__SANITIZE_THREAD__)
#define QS_GROW_BY_COPY 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QS_GROW_BY_COPY 1
#endif
#endif

namespace qs {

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

// A block from AllocateLarge (or nullptr) grown from oldCount to newCount
// elements of `size` bytes, contents kept: the kernel moves the pages rather
// than copying them.  nullptr when the kernel refuses or the size overflows;
// the old block is then still valid.
inline void* GrowLarge(void* p, uint64_t oldCount, uint64_t newCount, uint64_t size) {
  if (p == nullptr) return AllocateLarge(newCount, size);
  if (size != 0 && newCount > std::numeric_limits<size_t>::max() / 2 / size) return nullptr;
  const size_t oldBytes = oldCount * size == 0 ? 1 : static_cast<size_t>(oldCount * size);
  const size_t bytes = newCount * size == 0 ? 1 : static_cast<size_t>(newCount * size);
#ifdef QS_GROW_BY_COPY
  void* grown = AllocateLarge(newCount, size);
  if (grown == nullptr) return nullptr;
  std::memcpy(grown, p, std::min(oldBytes, bytes));
  munmap(p, oldBytes);
  return grown;
#else
  void* grown = mremap(p, oldBytes, bytes, MREMAP_MAYMOVE);
  if (grown == MAP_FAILED) return nullptr;
  if (bytes >= (size_t{2} << 20)) madvise(grown, bytes, MADV_HUGEPAGE);
  return grown;
#endif
}

inline void ReleaseLarge(void* p, uint64_t count, uint64_t size) {
  if (p == nullptr) return;
  size_t bytes = static_cast<size_t>(count * size);
  munmap(p, bytes == 0 ? 1 : bytes);
}

// An owned block of `count` zero-filled values of T from AllocateLarge,
// released by its destructor: the size is kept with the pointer, so no
// caller repeats it.  Empty (false) when the block could not be had.
template <class T>
class LargeBlock {
 public:
  LargeBlock() = default;
  explicit LargeBlock(uint64_t count) : data_(static_cast<T*>(AllocateLarge(count, sizeof(T)))) {
    if (data_ != nullptr) count_ = count;
  }
  ~LargeBlock() { ReleaseLarge(data_, count_, sizeof(T)); }
  LargeBlock(LargeBlock&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), count_(std::exchange(other.count_, 0)) {}
  LargeBlock& operator=(LargeBlock&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(count_, other.count_);
    return *this;
  }

  explicit operator bool() const { return data_ != nullptr; }
  T* get() const { return data_; }
  uint64_t size() const { return count_; }
  T& operator[](uint64_t i) const { return data_[i]; }
  // Gives back the whole pages of [begin, end): they read as zeros again.
  // A block on huge pages gives back whole huge pages only, since giving
  // back part of one splits it, which holds the page tables' lock.
  // Returns where the pages given back end (begin when there are none), so
  // that the next release can start there.
  uint64_t Release(uint64_t begin, uint64_t end) const {
    const uintptr_t kPage = count_ * sizeof(T) >= (size_t{2} << 20) ? uintptr_t{2} << 20 : 4096;
    const auto base = reinterpret_cast<uintptr_t>(data_);
    const auto first = (base + begin * sizeof(T) + kPage - 1) & ~(kPage - 1);
    const auto last = (base + end * sizeof(T)) & ~(kPage - 1);
    if (data_ == nullptr || last <= first) return begin;
    madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
    return (last - base) / sizeof(T);
  }

 private:
  T* data_ = nullptr;
  uint64_t count_ = 0;
};

}  // namespace qs
