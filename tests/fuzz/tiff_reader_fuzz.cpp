// libFuzzer target for the TIFF reader.
//
// Each input is a file, read by one reader kept across inputs (as a program
// reading many slices keeps it): the probe, then the whole image, then the
// whole image again, which must give the same outcome and pixels; then the
// whole image by a reader that decodes its strips on two threads, which must
// give the same outcome, warnings and pixels as well.  Then the every-page
// profile: the series and each of its first pages, on one thread into a
// whole block and on three row by row, which must agree.  The mapped build
// maps every file.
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

// Rows taken one at a time, capped like CappedTarget.
class CappedRows final : public PlaneTarget {
 public:
  bool Allocate(uint32_t values, uint32_t rows, SampleKind kind) override {
    if (uint64_t{values} * rows * SampleBytes(kind) > (uint64_t{1} << 25)) return false;
    row_.assign(values * SampleBytes(kind), 0);
    bytes.clear();
    return true;
  }
  void* Row(uint32_t) override { return row_.data(); }
  void RowDone(uint32_t) override { bytes.insert(bytes.end(), row_.begin(), row_.end()); }
  std::vector<uint8_t> bytes;

 private:
  std::vector<uint8_t> row_;
};

class CappedBlock final : public PlaneTarget {
 public:
  bool Allocate(uint32_t values, uint32_t rows, SampleKind kind) override {
    if (uint64_t{values} * rows * SampleBytes(kind) > (uint64_t{1} << 25)) return false;
    rowBytes_ = values * SampleBytes(kind);
    bytes.assign(rowBytes_ * rows, 0);
    return true;
  }
  void* Row(uint32_t r) override { return bytes.data() + r * rowBytes_; }
  bool Whole() const override { return true; }
  std::vector<uint8_t> bytes;

 private:
  size_t rowBytes_ = 0;
};

// The series and its first pages, everything said as one text.
std::string EveryPage(TiffReader& reader, const char* path, bool whole) {
  HeldWarnings warnings;
  TiffSeries series;
  Status status = reader.ReadSeries(path, series, warnings);
  std::string out = status.message() + "|" + series.axes + "|";
  for (uint64_t i = 0; status.ok() && i < series.pages.size() && i < 4; ++i) {
    if (whole) {
      CappedBlock block;
      status = reader.ReadSeriesPage(path, series, i, block, warnings);
      out += status.message() + "|";
      if (status.ok()) out.append(block.bytes.begin(), block.bytes.end());
    } else {
      CappedRows rows;
      status = reader.ReadSeriesPage(path, series, i, rows, warnings);
      out += status.message() + "|";
      if (status.ok()) out.append(rows.bytes.begin(), rows.bytes.end());
    }
  }
  return out + warnings.Take();
}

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

  static TiffReader every, everyParallel;
  every.SetProfile(TiffProfile::kEveryPage);
  every.SetMapping(kMapped);
  everyParallel.SetProfile(TiffProfile::kEveryPage);
  everyParallel.SetMapping(kMapped);
  everyParallel.SetThreads(3);
  if (EveryPage(every, path, true) != EveryPage(everyParallel, path, false)) std::abort();
  return 0;
}
