// libFuzzer target for the TIFF reader.
//
// Each input is a file, read by one reader kept across inputs (as a program
// reading many slices keeps it): the probe, then the whole image, then the
// whole image again, which must give the same outcome and pixels; then the
// whole image by a reader that decodes its strips on two threads, which must
// give the same outcome, warnings and pixels as well.  The mapped build maps
// every file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tiff_reader.h"

using namespace qs;

namespace {

// Files mapped rather than read, in the build that maps every file.
#ifdef FUZZ_MAPPED
constexpr bool kMapped = true;
#else
constexpr bool kMapped = false;
#endif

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
  const std::vector<uint16_t>& samples() const { return samples_; }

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

  static TiffReader reader;
  reader.SetMapping(kMapped);
  TiffInfo info;
  HeldWarnings warnings;
  (void)reader.ReadInfo(path, TiffFields{.size = true, .depth = true, .description = true}, info, warnings);
  (void)warnings.Take();

  CappedTarget first, second;
  const Status a = reader.ReadImage(path, first, warnings, &info);
  const std::string warned = warnings.Take();
  const Status b = reader.ReadImage(path, second, warnings, &info);
  if (a.message() != b.message() || warned != warnings.Take() || (a.ok() && first.samples() != second.samples())) {
    std::abort();
  }

  static TiffReader parallel;
  parallel.SetThreads(2);
  parallel.SetMapping(kMapped);
  CappedTarget third;
  const Status c = parallel.ReadImage(path, third, warnings, &info);
  if (c.message() != a.message() || warned != warnings.Take() || (a.ok() && first.samples() != third.samples())) {
    std::abort();
  }
  return 0;
}
