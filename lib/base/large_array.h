// A growable array of trivially copyable values in one large block: pages
// come zero-filled from the kernel and are moved, not copied, when the block
// grows.  Growth reports failure instead of throwing, so a caller can give
// its own message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "large_block.h"

namespace qs {

template <class T>
class LargeArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  LargeArray() = default;
  ~LargeArray() { ReleaseLarge(data_, capacity_, sizeof(T)); }
  LargeArray(LargeArray&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  LargeArray& operator=(LargeArray&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    return *this;
  }

  // Room for at least n values; false when it cannot be had (the array is
  // then unchanged).
  bool Reserve(uint64_t n) {
    if (n <= capacity_ && data_ != nullptr) return true;
    void* grown = GrowLarge(data_, capacity_, n, sizeof(T));
    if (grown == nullptr) return false;
    data_ = static_cast<T*>(grown);
    capacity_ = n;
    return true;
  }
  // Appends a value, doubling the block when it is full; false when it
  // cannot grow.
  bool Append(const T& value) {
    if (size_ == capacity_ && !Reserve(capacity_ < 1024 ? 1024 : 2 * capacity_)) return false;
    data_[size_++] = value;
    return true;
  }
  void Clear() { size_ = 0; }

  T* data() { return data_; }
  const T* data() const { return data_; }
  uint64_t size() const { return size_; }
  uint64_t capacity() const { return capacity_; }
  T& operator[](uint64_t i) { return data_[i]; }
  const T& operator[](uint64_t i) const { return data_[i]; }

 private:
  T* data_ = nullptr;
  uint64_t size_ = 0;
  uint64_t capacity_ = 0;
};

}  // namespace qs
