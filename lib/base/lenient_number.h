// Lenient conversion of numeric command-line words, as atoi and atof do:
// leading white space is skipped, the longest leading number is taken, the
// rest is ignored, and a word without a number counts as 0.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdlib>

namespace qs {

// Like atoi, but a value beyond the 32-bit range saturates at its limit
// instead of wrapping, so 4294967297 means "very many", never 1.
inline int32_t LenientInt(const char* text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (std::isspace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  int64_t value = 0;
  const int64_t limit = negative ? int64_t{INT32_MAX} + 1 : int64_t{INT32_MAX};
  for (; std::isdigit(*p); ++p) {
    value = value * 10 + (*p - '0');
    if (value > limit) value = limit;
  }
  return static_cast<int32_t>(negative ? -value : value);
}

inline double LenientDouble(const char* text) { return std::strtod(text, nullptr); }

}  // namespace qs
