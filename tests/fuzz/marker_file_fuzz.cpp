// libFuzzer target for fidaudit's marker file reader: the whole input as a
// file, and the input up to its first NUL as one piece, scanned both by the
// reader and by sscanf, which must agree bit for bit.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "marker_file.h"

using namespace qs;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MarkerTable table;
  ReadMarkerBytes(reinterpret_cast<const char*>(data), size, table);

  std::string piece(reinterpret_cast<const char*>(data), size);
  piece.resize(std::strlen(piece.c_str()));
  double ours[6] = {}, theirs[6] = {};
  bool accepted = ScanSixNumbers(piece.c_str(), ours);
  bool expected = std::sscanf(piece.c_str(), "%lf %lf %lf %lf %lf %lf", &theirs[0], &theirs[1], &theirs[2], &theirs[3],
                              &theirs[4], &theirs[5]) == 6;
  if (accepted != expected) __builtin_trap();
  if (accepted && std::memcmp(ours, theirs, sizeof ours) != 0) __builtin_trap();
  return 0;
}
