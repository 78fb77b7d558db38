// Reading one slice into a frame of fixed size.
#pragma once

#include <cstddef>
#include <cstdint>

// A slice frame: height rows of width samples in one block, allocated once
// and refilled for every slice.
class SliceFrame {
 public:
  SliceFrame() = default;
  ~SliceFrame();
  SliceFrame(const SliceFrame&) = delete;
  SliceFrame& operator=(const SliceFrame&) = delete;

  // False when the block cannot be had (its size in bytes included).
  bool Allocate(int32_t width, int32_t height);

  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  uint64_t size() const { return static_cast<uint64_t>(width_) * static_cast<uint64_t>(height_); }
  uint16_t* Row(int32_t r) { return samples_ + static_cast<size_t>(r) * static_cast<size_t>(width_); }
  const uint16_t* Row(int32_t r) const { return samples_ + static_cast<size_t>(r) * static_cast<size_t>(width_); }

 private:
  uint16_t* samples_ = nullptr;
  int32_t width_ = 0;
  int32_t height_ = 0;
};

// Reads the image at path into the frame's top left corner and sets every
// other sample of the frame to 0.  A read that fails ends the program with
// the reader's message; an image wider or higher than the frame (a file
// that grew since its header was read) with "PATH : bad image size.".
void ReadSliceImage(const char* path, SliceFrame& frame);
