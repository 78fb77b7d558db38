/*
 * Tells TIFF label images from text rasters by their first two bytes and reads the text form into
 * 64-bit labels, returning any fault after opening through the raster reader's status.
 */
#include "label_raster.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>

#include "raster_reader.h"

bool LooksLikeTiff(const char* path) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return true;
  char magic[2] = {0, 0};
  const size_t got = std::fread(magic, 1, 2, file);
  std::fclose(file);
  // A file shorter than two bytes also counts as TIFF.
  return got < 2 || (magic[0] == 'I' && magic[1] == 'I') || (magic[0] == 'M' && magic[1] == 'M');
}

qs::Status ReadLabelRaster(const char* path, int32_t& width, int32_t& height, std::vector<int64_t>& labels) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return qs::Status::Failure(std::string(path) + " : file not found.");
  qs::RasterReader reader(fd, path);
  const qs::RasterHeader header = reader.ReadHeader();
  constexpr auto kSide = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
  // With both sides below 2^31 the casts are exact and the product fits in 64 bits.
  if (!reader.failed() && (header.width > kSide || header.height > kSide)) reader.FailHere("bad header.");
  if (!reader.failed()) {
    width = static_cast<int32_t>(header.width);
    height = static_cast<int32_t>(header.height);
    const uint64_t count = header.width * header.height;
    labels.clear();
    for (uint64_t i = 0; i < count && !reader.failed(); ++i) {
      const qs::RasterValue v = reader.Next();
      // The limit is 2^63 - 1, or 2^63 for a negative value.
      if (v.tooLarge || v.magnitude > (uint64_t{1} << 63) - !v.negative) {
        reader.FailHere("label out of range.");
      } else {
        // Negated while unsigned, so a magnitude of 2^63 gives the smallest int64_t without signed
        // overflow.
        labels.push_back(v.negative ? static_cast<int64_t>(~v.magnitude + 1) : static_cast<int64_t>(v.magnitude));
      }
    }
    if (!reader.failed()) reader.Finish();
  }
  close(fd);
  return reader.status();
}
