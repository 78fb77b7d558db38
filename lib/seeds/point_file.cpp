#include "point_file.h"

#include <charconv>
#include <cstring>

namespace qs {

namespace {

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

const char* SkipSpace(const char* p) {
  while (IsSpace(*p)) ++p;
  return p;
}

// A plain decimal number, [+-] digits [. digits] or [+-] . digits, that
// white space follows.  Such a field means the same to sscanf as to
// from_chars; anything else (exponents, hexadecimal, infinities, numbers
// out of range, a field glued to other text) is left to sscanf.
bool PlainDouble(const char*& p, double* value) {
  const char* start = p;
  const char* q = p;
  if (*q == '+' || *q == '-') ++q;
  const char* digits = q;
  while (IsDigit(*q)) ++q;
  bool any = q != digits;
  if (*q == '.') {
    const char* fraction = ++q;
    while (IsDigit(*q)) ++q;
    any = any || q != fraction;
  }
  if (!any || !IsSpace(*q)) return false;
  if (*start == '+') ++start;
  auto [end, error] = std::from_chars(start, q, *value, std::chars_format::fixed);
  if (error != std::errc() || end != q) return false;
  p = q;
  return true;
}

// [+-] and one to nine digits: no overflow, and whatever follows is ignored.
bool PlainInt(const char* p, int32_t* value) {
  bool negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  int32_t v = 0;
  int n = 0;
  for (; IsDigit(*p); ++p, ++n) {
    if (n == 9) return false;
    v = v * 10 + (*p - '0');
  }
  if (n == 0) return false;
  *value = negative ? -v : v;
  return true;
}

bool FastParse(const char* line, VoronoiPoint* point) {
  const char* p = SkipSpace(line);
  if (!PlainDouble(p, &point->x)) return false;
  p = SkipSpace(p);
  if (!PlainDouble(p, &point->y)) return false;
  return PlainInt(SkipSpace(p), &point->label);
}

}  // namespace

bool ParsePointLine(const char* line, VoronoiPoint* point) {
  if (FastParse(line, point)) return true;
  double x = 0, y = 0;
  int label = 0;
  if (std::sscanf(line, "%lf %lf %d", &x, &y, &label) != 3) return false;
  *point = VoronoiPoint{x, y, label};
  return true;
}

bool ReadPointLine(std::FILE* file, VoronoiPoint* point) {
  char line[kPointLineBuffer];
  if (std::fgets(line, sizeof line, file) == nullptr) return false;
  return ParsePointLine(line, point);
}

std::FILE* OpenPointFile(const char* argument) {
  if (argument[0] == '-') return stdin;
  return std::fopen(argument, "r");
}

void ClosePointFile(std::FILE* file) {
  if (file != stdin) std::fclose(file);
}

}  // namespace qs
