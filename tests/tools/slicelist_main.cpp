// Test driver for the slice list: for each DIR LIST pair, one line
// "width height count bits", then the paths, one per line.
//
//   slicelist DIR LIST [DIR LIST ...]
// Nothing is written before every list has been made, so a failed run
// leaves standard output empty.
#include <cstdio>
#include <string>

#include "csi.h"

int main(int argc, char** argv) {
  std::string out;
  for (int i = 1; i + 1 < argc; i += 2) {
    int32_t width = -1, height = -1, count = -1, bits = -1;
    for (const std::string& path : CheckSliceImages(argv[i], argv[i + 1], &width, &height, &count, &bits)) {
      out += path + "\n";
    }
    out += std::to_string(width) + " " + std::to_string(height) + " " + std::to_string(count) + " " +
           std::to_string(bits) + "\n";
  }
  std::fputs(out.c_str(), stdout);
  return 0;
}
