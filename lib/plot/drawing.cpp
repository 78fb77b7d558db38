/*
 * Appends shapes to a drawing and makes text fit for both writers. ValidText goes through the
 * bytes once, copying valid sequences whole and replacing what is malformed one byte at a time.
 */
#include "drawing.h"

#include <utility>

namespace qs {

void Drawing::Add(DrawItem item) { items.push_back(std::move(item)); }

std::string ValidText(std::string_view text) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      if (lead < 0x20 && lead != '\t' && lead != '\n') {
        out += kReplacement;
      } else {
        out += static_cast<char>(lead);
      }
      ++i;
      continue;
    }
    // The sequence's length and the least code point it may encode.
    size_t length = 0;
    uint32_t code = 0, least = 0;
    // C0, C1 and F5 upwards can't start valid UTF-8; like stray continuation bytes they leave
    // length at 0 and so count as invalid.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, code = lead & 0x1Fu, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, code = lead & 0x0Fu, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, code = lead & 0x07u, least = 0x10000;
    }
    bool valid = length > 0 && i + length <= text.size();
    for (size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      code = code << 6 | (next & 0x3Fu);
    }
    // Rejects overlong forms and surrogates: E0 80 80 decodes to 0, below the least 0x800.
    valid = valid && code >= least && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
    if (valid) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      out += kReplacement;
      // Skips only the lead byte, so E2 41 becomes U+FFFD and then "A".
      ++i;
    }
  }
  return out;
}

}  // namespace qs
