// The marker file of fidaudit: text, read in pieces of at most 2047
// characters (a line, or the front part of a longer line whose rest is the
// next piece).  A piece is a marker pair when it begins with six numbers, as
// the scan "%lf %lf %lf %lf %lf %lf" would read them; anything else is
// skipped without a message.
#pragma once

#include <cstddef>
#include <cstdio>

#include "fit.h"
#include "large_array.h"

namespace qs {

// The longest piece; a longer line is cut into pieces of this length.
constexpr size_t kMarkerPieceLength = 2047;

// The accepted pairs in file order, each coordinate as read plus 0.5.
using MarkerTable = LargeArray<MarkerPair>;

// Reads the numbers of one piece, which ends at its first NUL character:
// true and all six values when sscanf(piece, "%lf %lf %lf %lf %lf %lf", ...)
// would convert all six, with the very same values; false otherwise.
bool ScanSixNumbers(const char* piece, double values[6]);

// Reads pieces from the stream until its end or a read error and appends
// every accepted one to the table.  False when there is no memory for the
// table or the reader's window.
bool ReadMarkerFile(std::FILE* in, MarkerTable& table);

// The same for bytes in memory.
bool ReadMarkerBytes(const char* data, size_t size, MarkerTable& table);

}  // namespace qs
