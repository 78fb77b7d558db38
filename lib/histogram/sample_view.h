// A view of samples held by someone else: uint8, uint16, int8, int16, int32,
// uint32, float32 or float64, of any shape, layout and byte order, read in C
// order block by block.  uint8 and uint16 samples are read as uint16 (the
// programs' samples; a C-contiguous aligned native uint16 array in place);
// every kind is also read as double, which holds each of its values
// exactly.  Nothing is ever copied whole: a block at a time goes into a
// small buffer the caller owns, so one view may be read by many threads.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qs {

enum class SampleKind { kUInt8, kUInt16, kInt8, kInt16, kInt32, kUInt32, kFloat32, kFloat64 };

class SampleView {
 public:
  // The samples from `data`, `shape[d]` along dimension d, `strides[d]`
  // bytes apart (negative or zero as well); no dimensions is one sample.
  // `swapped`: multi-byte samples are stored in the other byte order.
  SampleView(const void* data, SampleKind kind, bool swapped, std::vector<ptrdiff_t> shape,
             std::vector<ptrdiff_t> strides);

  size_t size() const { return size_; }
  // The samples [start, start + n) in C order: a pointer into the samples
  // themselves when they are read in place, otherwise into buffer (n
  // samples).
  const uint16_t* Get(size_t start, size_t n, uint16_t* buffer) const;
  // True when Get never writes to its buffer.
  bool in_place() const { return inPlace_; }
  // True for uint8 and uint16 samples, which Get reads; GetReal reads any.
  bool sixteen_bit() const { return kind_ == Kind::kByte || kind_ == Kind::kNative16 || kind_ == Kind::kSwapped16; }
  // The samples [start, start + n) in C order as doubles, into buffer.
  const double* GetReal(size_t start, size_t n, double* buffer) const;

  // Samples read by their bit patterns: int8 and int16 as their 16 bits
  // (sixteen_pattern()), float32 as its 32 (float_pattern()); the value of
  // a pattern is PatternValue's.  GetPatterns puts those of [start,
  // start + n) in C order, in this machine's byte order, into buffer.
  bool sixteen_pattern() const { return kind_ == Kind::kInt8 || kind_ == Kind::kInt16; }
  bool float_pattern() const { return kind_ == Kind::kFloat32; }
  double PatternValue(uint32_t pattern) const {
    if (kind_ == Kind::kFloat32) return static_cast<double>(std::bit_cast<float>(pattern));
    return static_cast<double>(static_cast<int16_t>(static_cast<uint16_t>(pattern)));
  }
  const uint32_t* GetPatterns(size_t start, size_t n, uint32_t* buffer) const;

 private:
  enum class Kind { kByte, kNative16, kSwapped16, kInt8, kInt16, kInt32, kUInt32, kFloat32, kFloat64 };

  uint16_t Sample(const char* p) const;
  // Calls run(at, address, count, stride) for each run of the samples
  // [start, start + n) in C order along the last dimension: `count` samples
  // from `address`, `stride` bytes apart, the first of them sample
  // start + at.
  template <class Run>
  void Walk(size_t start, size_t n, Run&& run) const;

  const char* data_;
  std::vector<ptrdiff_t> shape_;
  std::vector<ptrdiff_t> strides_;  // in bytes, may be negative or zero
  size_t size_ = 1;
  Kind kind_;
  bool swapped_ = false;  // multi-byte samples in the other byte order
  bool inPlace_ = false;
};

}  // namespace qs
