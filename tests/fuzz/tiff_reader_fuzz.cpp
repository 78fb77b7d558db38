// libFuzzer target for the TIFF reader.
//
// Each input is a file.  The reader ends a failed read through EndProcess,
// which the fuzz build turns into a jump back here; the reader releases what
// the failed read held when the next read starts.
#include <sys/mman.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "rif.h"
#include "terminate.h"

namespace {

// Keeps images small enough for the fuzzer's memory limit; a larger image
// takes the failed-allocation path.
class CappedTarget final : public RowTarget {
 public:
  bool Allocate(int32_t width, int32_t height) override {
    if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > (uint64_t{1} << 24)) return false;
    width_ = width;
    samples_.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    return true;
  }
  uint16_t* Row(int32_t r) override { return samples_.data() + static_cast<size_t>(r) * static_cast<size_t>(width_); }

 private:
  std::vector<uint16_t> samples_;
  int32_t width_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int fd = memfd_create("tiff", 0);
  static char path[64];
  if (path[0] == '\0') std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;

  static CappedTarget target;
  // Static: a failed read after the description was handed out jumps past
  // any local that held it.
  static char* description = nullptr;
  std::free(description);
  description = nullptr;
  int32_t width = 0, height = 0, bits = 0;
  if (setjmp(qsFuzzJump) == 0) {
    // The probe first (header tags only), then the whole image.
    ReadImageFile(path, &width, &height, &bits, nullptr, nullptr);
    ReadImageFile(path, &width, &height, &bits, &target, &description);
  }
  return 0;
}
