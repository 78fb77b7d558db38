// The reference for jointcount's own cost: what any program that reads both
// images and writes a joint histogram must do.  Reads the files as cat does
// (128 KiB reads into one buffer, the bytes unused) and writes a
// width x height text raster of zeros through the suite's formatter.
//
//   read_and_write WIDTH HEIGHT FILE...
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "text_raster.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: read_and_write WIDTH HEIGHT FILE...\n");
    return 1;
  }
  const int32_t width = std::atoi(argv[1]);
  const int32_t height = std::atoi(argv[2]);
  std::vector<char> buffer(size_t{128} << 10);
  for (int i = 3; i < argc; ++i) {
    const int fd = open(argv[i], O_RDONLY);
    if (fd < 0) {
      std::perror(argv[i]);
      return 1;
    }
    while (read(fd, buffer.data(), buffer.size()) > 0) {
    }
    close(fd);
  }
  const std::vector<uint64_t> counts(static_cast<size_t>(width) * static_cast<size_t>(height));
  return qs::WriteTextRaster(counts.data(), width, height).ok() ? 0 : 1;
}
