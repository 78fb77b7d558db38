#include "marker_file.h"

#include <cfloat>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "large_array.h"

namespace qs {

// The quick conversion below relies on each operation being rounded once,
// to double.
static_assert(FLT_EVAL_METHOD == 0, "double arithmetic must not be evaluated in a wider format");

namespace {

// Character classes of the C locale, which the program never leaves.
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool IsHexDigit(char c) { return IsDigit(c) || (Lower(c) >= 'a' && Lower(c) <= 'f'); }

// Does the text at p begin with the lower-case word, in any case?
bool StartsWithWord(const char* p, const char* word) {
  for (; *word != '\0'; ++p, ++word) {
    if (Lower(*p) != *word) return false;  // also stops at the terminating NUL
  }
  return true;
}

// The end of the number that the scanf family takes from the text at p, or
// nullptr when it refuses the text there.  scanf reads one character past
// what it can use and cannot put more than that one back, so it takes
// characters that strtod would leave: "1e+" is taken whole (and converts to
// 1), "infin" and "0x" are refused.
const char* EndOfScannedNumber(const char* p) {
  const char* const start = p;
  const bool sign = *p == '-' || *p == '+';
  if (sign) ++p;
  if (Lower(*p) == 'n') return StartsWithWord(p, "nan") ? p + 3 : nullptr;
  if (Lower(*p) == 'i') {
    if (!StartsWithWord(p, "inf")) return nullptr;
    p += 3;
    if (Lower(*p) != 'i') return p;
    return StartsWithWord(p, "inity") ? p + 5 : nullptr;
  }
  bool hex = false, gotDigit = false, gotDot = false, gotExponent = false;
  if (*p == '0') {
    ++p;
    if (Lower(*p) == 'x') {
      hex = true;
      ++p;
    } else {
      gotDigit = true;
    }
  }
  const char exponent = hex ? 'p' : 'e';
  for (;; ++p) {
    const char c = *p;
    if (IsDigit(c) || (hex && !gotExponent && IsHexDigit(c))) {
      gotDigit = true;
    } else if (gotExponent && Lower(p[-1]) == exponent && (c == '-' || c == '+')) {
    } else if (gotDigit && !gotExponent && Lower(c) == exponent) {
      gotExponent = gotDot = true;
    } else if (!gotDot && c == '.') {
      gotDot = true;
    } else {
      break;
    }
  }
  const ptrdiff_t length = p - start;
  if (length == sign || (hex && length == 2 + sign)) return nullptr;
  return p;
}

// The general case: the text that scanf takes, converted by strtod; refused
// when strtod can use none of it.
const char* ScanNumberByStrtod(const char* p, double* value) {
  const char* end = EndOfScannedNumber(p);
  if (end == nullptr) return nullptr;
  // A number never runs past its piece; the string is for callers that
  // hand over longer text.
  const size_t length = static_cast<size_t>(end - p);
  char local[kMarkerPieceLength + 1];
  std::string heap;
  char* token = local;
  if (length >= sizeof local) {
    heap.assign(p, length);
    token = heap.data();
  } else {
    std::memcpy(token, p, length);
    token[length] = '\0';
  }
  char* used;
  *value = std::strtod(token, &used);
  return used == token ? nullptr : end;
}

// 10^0 .. 10^19, every one exact in a double (5^19 < 2^53).
constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,
                                   1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19};
constexpr int kQuickDigits = 19;  // any 19 digits fit in 64 bits

// A plain decimal number, [sign] digits [. digits], converted at once when
// the result is exact by construction: a mantissa of at most 2^53 and a
// power of ten of at most 10^19 are two exact doubles, and their one
// correctly rounded quotient is the correctly rounded value that strtod
// returns.  Everything else (exponents, hex, inf, nan, more than 19 digits,
// text that is no number) goes to strtod.
const char* ScanNumber(const char* p, double* value) {
  const char* q = p;
  const bool negative = *q == '-';
  if (*q == '-' || *q == '+') ++q;
  if (q[0] == '0' && Lower(q[1]) == 'x') return ScanNumberByStrtod(p, value);
  uint64_t mantissa = 0;
  int digits = 0, fraction = 0;
  for (; IsDigit(*q) && digits < kQuickDigits; ++q, ++digits) {
    mantissa = mantissa * 10 + static_cast<unsigned>(*q - '0');
  }
  if (*q == '.') {
    for (++q; IsDigit(*q) && digits < kQuickDigits; ++q, ++digits, ++fraction) {
      mantissa = mantissa * 10 + static_cast<unsigned>(*q - '0');
    }
  }
  if (digits == 0 || IsDigit(*q) || *q == '.' || Lower(*q) == 'e' || mantissa > (uint64_t{1} << 53)) {
    return ScanNumberByStrtod(p, value);
  }
  const double magnitude = static_cast<double>(mantissa) / kPowersOfTen[fraction];
  *value = negative ? -magnitude : magnitude;
  return q;
}

}  // namespace

bool ScanSixNumbers(const char* piece, double values[6]) {
  const char* p = piece;
  for (int i = 0; i < 6; ++i) {
    while (IsSpace(*p)) ++p;
    p = ScanNumber(p, &values[i]);
    if (p == nullptr) return false;
  }
  return true;
}

namespace {

// Input is read through a window far larger than a piece; a piece that
// reaches the end of the window is moved to its front before the next fill.
// Each read has a window of its own, so reads on several threads share
// nothing.
constexpr size_t kWindowSize = size_t{1} << 18;
static_assert(kWindowSize > kMarkerPieceLength);

// The window, with one byte more for the NUL that ends the last piece.
class PieceWindow {
 public:
  bool Allocate() { return bytes_.Reserve(kWindowSize + 1); }
  char* data() { return bytes_.data(); }

 private:
  LargeArray<char> bytes_;
};

bool AppendPair(MarkerTable& table, const double values[6]) {
  return table.Append(
      {values[0] + 0.5, values[1] + 0.5, values[2] + 0.5, values[3] + 0.5, values[4] + 0.5, values[5] + 0.5});
}

// Scans the piece [begin, end) of a writable window whose byte at end may be
// borrowed for the terminating NUL.
bool TakePiece(char* begin, char* end, MarkerTable& table) {
  const char saved = *end;
  *end = '\0';
  double values[6];
  const bool accepted = ScanSixNumbers(begin, values);
  *end = saved;
  return !accepted || AppendPair(table, values);
}

// Splits the input into pieces as fgets with a 2048-byte buffer does: up to
// and including a newline, at most 2047 characters, and whatever is left at
// the end.  fill(into, room) returns the number of bytes it put there, 0 at
// the end of the input.
template <class Fill>
bool ReadPieces(Fill fill, MarkerTable& table) {
  PieceWindow storage;
  if (!storage.Allocate()) return false;
  char* const window = storage.data();
  size_t begin = 0, end = 0;
  bool inputEnded = false;
  for (;;) {
    const size_t available = end - begin;
    const size_t reach = available < kMarkerPieceLength ? available : kMarkerPieceLength;
    const char* newline = static_cast<const char*>(std::memchr(window + begin, '\n', reach));
    size_t length;
    if (newline != nullptr) {
      length = static_cast<size_t>(newline - (window + begin)) + 1;
    } else if (available >= kMarkerPieceLength || (inputEnded && available > 0)) {
      length = reach;
    } else if (inputEnded) {
      return true;
    } else {
      std::memmove(window, window + begin, available);
      begin = 0;
      end = available;
      const size_t got = fill(window + end, kWindowSize - end);
      if (got == 0) inputEnded = true;
      end += got;
      continue;
    }
    if (!TakePiece(window + begin, window + begin + length, table)) return false;
    begin += length;
  }
}

}  // namespace

bool ReadMarkerFile(std::FILE* in, MarkerTable& table) {
  return ReadPieces([in](char* into, size_t room) { return std::fread(into, 1, room, in); }, table);
}

bool ReadMarkerBytes(const char* data, size_t size, MarkerTable& table) {
  return ReadPieces(
      [&data, &size](char* into, size_t room) {
        const size_t n = size < room ? size : room;
        if (n > 0) std::memcpy(into, data, n);
        data += n;
        size -= n;
        return n;
      },
      table);
}

}  // namespace qs
