// Test driver for the slice list and the slice reader.
//
//   slices list DIR LIST [DIR LIST ...]
//     for each pair, the paths one per line, then "width height count bits"
//   slices read WIDTH HEIGHT PATH [PATH ...]
//     reads each image in turn into one frame of that size and prints the
//     frame after each: one line of samples per row
//
// Nothing is written before every step has succeeded, so a failed run
// leaves standard output empty; a failure is printed as the programs print
// it, with exit status 1.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "messages.h"
#include "slice_list.h"
#include "slice_reader.h"

using namespace qs;

namespace {

std::string List(int argc, char** argv) {
  std::string out;
  for (int i = 0; i + 1 < argc; i += 2) {
    int32_t width = -1, height = -1, count = -1, bits = -1;
    std::vector<std::string> paths;
    StderrWarnings warnings;
    ExitIfFailed(CheckSliceImages(argv[i], argv[i + 1], &paths, &width, &height, &count, &bits, warnings));
    for (const std::string& path : paths) out += path + "\n";
    out += std::to_string(width) + " " + std::to_string(height) + " " + std::to_string(count) + " " +
           std::to_string(bits) + "\n";
  }
  return out;
}

std::string Read(int argc, char** argv) {
  ImageBlock frame;
  if (argc < 2 || !frame.Allocate(std::atoi(argv[0]), std::atoi(argv[1]))) return "no frame\n";
  std::string out;
  TiffReader reader;
  StderrWarnings warnings;
  for (int i = 2; i < argc; ++i) {
    ExitIfFailed(ReadSliceImage(reader, argv[i], frame, warnings));
    for (int32_t r = 0; r < frame.height(); ++r) {
      for (int32_t c = 0; c < frame.width(); ++c) out += (c ? " " : "") + std::to_string(frame.Row(r)[c]);
      out += "\n";
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const bool list = std::strcmp(argv[1], "list") == 0;
  const std::string out = list ? List(argc - 2, argv + 2) : Read(argc - 2, argv + 2);
  std::fputs(out.c_str(), stdout);
  return 0;
}
