// Point files: one point per line, "x y label", read as sscanf reads
// "%lf %lf %d" from each piece that fgets gives with a 1024-byte buffer.
#pragma once

#include <cstdint>
#include <cstdio>

namespace qs {

struct VoronoiPoint {
  double x;  // column coordinate, pixel centres at whole numbers
  double y;  // row coordinate
  int32_t label;
};

// The longest piece of a line taken by one read, plus its terminating NUL.
constexpr int kPointLineBuffer = 1024;

// Reads the three fields of one line; true when all three were read, as
// sscanf(line, "%lf %lf %d", ...) == 3.  The line ends at its first NUL.
bool ParsePointLine(const char* line, VoronoiPoint* point);

// The next line of the stream that gives a point; false at the end of the
// input, on a read failure, or on a line without three fields.  A negative
// label is returned like any other: the caller decides.
bool ReadPointLine(std::FILE* file, VoronoiPoint* point);

// Standard input for an argument that starts with '-', otherwise the file
// opened for reading; nullptr when it cannot be opened.
std::FILE* OpenPointFile(const char* argument);
void ClosePointFile(std::FILE* file);

}  // namespace qs
