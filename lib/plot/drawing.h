// A picture described once as a list of shapes, in pixels with the origin at
// the top left and y downwards, and rendered by two writers: to pixels
// through Cairo (cairo_render.h) and to SVG with its text kept as text
// (svg_writer.h).  Both draw the same shapes at the same places.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "colours.h"

namespace qs {

struct DrawLine {
  double x0, y0, x1, y1;
  Rgb colour;
  double width = 1;
  bool dashed = false;
};

// A rectangle filled, outlined, or both.
struct DrawRect {
  double x, y, width, height;
  bool filled = true;
  Rgb fill{255, 255, 255};
  bool outlined = false;
  Rgb outline{0, 0, 0};
  double outlineWidth = 1;
};

// An image of columns x rows RGB pixels (top row first), stretched onto the
// rectangle and drawn without smoothing: each pixel stays a sharp cell.
struct DrawImage {
  double x, y, width, height;
  uint32_t columns = 0, rows = 0;
  std::vector<uint8_t> rgb;
};

enum class Anchor { kStart, kMiddle, kEnd };

// One line of text in the sans-serif face, its baseline through (x, y) and
// anchored there at its start, middle or end; turned a quarter left (read
// upwards) when vertical.
struct DrawText {
  double x, y;
  std::string text;  // UTF-8
  double size = 12;  // pixels
  Rgb colour{0, 0, 0};
  Anchor anchor = Anchor::kStart;
  bool bold = false;
  bool vertical = false;
};

using DrawItem = std::variant<DrawLine, DrawRect, DrawImage, DrawText>;

struct Drawing {
  uint32_t width = 0, height = 0;
  Rgb background{255, 255, 255};
  std::vector<DrawItem> items;  // in drawing order

  // Appends a shape (out of line: the vector of variants grows in one
  // place).
  void Add(DrawItem item);
};

// text as valid UTF-8 that XML may hold: each byte of a malformed sequence
// (a file name in another encoding, say) and each control character other
// than tab and line feed becomes U+FFFD.
std::string ValidText(std::string_view text);

// The face every text is drawn in.
inline constexpr char kDrawingFont[] = "DejaVu Sans";

// About how wide text of this size is in that face, for laying out a
// picture the same way whatever renders it: DejaVu Sans averages a little
// under 0.6 em a character.
inline double TextWidthEstimate(const std::string& text, double size) {
  double characters = 0;
  for (char c : text) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;  // UTF-8 lead bytes
  return characters * 0.6 * size;
}

}  // namespace qs
