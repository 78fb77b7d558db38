/*
 * Builds an SVG document in a single string. SvgDocument writes the header and a background
 * rectangle, then sends each item to the Append overload for its type, so list order is painting
 * order. Images are encoded as PNG and embedded as base64, and text passes through XmlEscaped on
 * its way in. Only the image overload returns a Status; when the string itself can't grow, the
 * bad_alloc travels up to SvgDocument, which turns it into one.
 */
#include "svg_writer.h"

#include <png.h>

#include <charconv>
#include <cmath>
#include <new>
#include <type_traits>

namespace qs {

namespace {

// A coordinate: at most two decimals, no trailing zeros.
void AppendNumber(std::string& out, double value) {
  // Infinity and NaN have no form as SVG numbers, so they are written as 0.
  if (!std::isfinite(value)) value = 0;
  const double rounded = std::round(value * 100) / 100;
  char text[40];
  // The comparison with 0 also catches negative zero: -0.001 rounds to -0 and is written "0".
  // to_chars gives the shortest form, 2.5 and not 2.50, with a point whatever the locale.
  const auto result = std::to_chars(text, text + sizeof text, rounded == 0 ? 0.0 : rounded);
  out.append(text, result.ptr);
}

void AppendColour(std::string& out, Rgb colour) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '#';
  for (uint8_t v : {colour.r, colour.g, colour.b}) {
    // High digit first, always two a channel: 10 becomes "0a".
    out += kHex[v >> 4];
    out += kHex[v & 15];
  }
}

// name="value" with a number.
void Attribute(std::string& out, const char* name, double value) {
  out.append(" ").append(name).append("=\"");
  AppendNumber(out, value);
  out += '"';
}

void ColourAttribute(std::string& out, const char* name, Rgb colour) {
  out.append(" ").append(name).append("=\"");
  AppendColour(out, colour);
  out += '"';
}

void Append(std::string& out, const DrawLine& line) {
  out += "<line";
  Attribute(out, "x1", line.x0);
  Attribute(out, "y1", line.y0);
  Attribute(out, "x2", line.x1);
  Attribute(out, "y2", line.y1);
  ColourAttribute(out, "stroke", line.colour);
  Attribute(out, "stroke-width", line.width);
  if (line.dashed) out += " stroke-dasharray=\"6 4\"";
  out += "/>\n";
}

void Append(std::string& out, const DrawRect& rect) {
  out += "<rect";
  Attribute(out, "x", rect.x);
  Attribute(out, "y", rect.y);
  Attribute(out, "width", rect.width);
  Attribute(out, "height", rect.height);
  if (rect.filled) {
    ColourAttribute(out, "fill", rect.fill);
  } else {
    // Must be said outright, because SVG fills a shape black when no fill is given.
    out += " fill=\"none\"";
  }
  if (rect.outlined) {
    ColourAttribute(out, "stroke", rect.outline);
    Attribute(out, "stroke-width", rect.outlineWidth);
  }
  out += "/>\n";
}

Status Append(std::string& out, const DrawImage& image) {
  std::string uri;
  // Encoded before the element is begun, so a failure adds nothing to out.
  if (Status s = PngDataUri(image.columns, image.rows, image.rgb.data(), uri); !s.ok()) return s;
  out += "<image";
  Attribute(out, "x", image.x);
  Attribute(out, "y", image.y);
  Attribute(out, "width", image.width);
  Attribute(out, "height", image.height);
  // Without "none" the image would keep its proportions instead of filling the rectangle. A
  // renderer ignores an image-rendering value it doesn't know, so either of the two can take
  // effect.
  out += " preserveAspectRatio=\"none\" style=\"image-rendering:pixelated;image-rendering:crisp-edges\" href=\"";
  out += uri;
  out += "\"/>\n";
  return Status();
}

void Append(std::string& out, const DrawText& text) {
  out += "<text";
  Attribute(out, "x", text.x);
  Attribute(out, "y", text.y);
  Attribute(out, "font-size", text.size);
  ColourAttribute(out, "fill", text.colour);
  if (text.anchor == Anchor::kMiddle) out += " text-anchor=\"middle\"";
  if (text.anchor == Anchor::kEnd) out += " text-anchor=\"end\"";
  if (text.bold) out += " font-weight=\"bold\"";
  if (text.vertical) {
    // Turns about the text's own (x, y), so the anchor point stays where it is; -90 makes the text
    // read upwards.
    out += " transform=\"rotate(-90 ";
    AppendNumber(out, text.x);
    out += ' ';
    AppendNumber(out, text.y);
    out += ")\"";
  }
  out += '>';
  out += XmlEscaped(text.text);
  out += "</text>\n";
}

}  // namespace

std::string XmlEscaped(std::string_view raw) {
  // Repaired first, so the loop can work byte by byte: in valid UTF-8 the bytes of a multi-byte
  // character are all 0x80 or above and never match a case.
  const std::string text = ValidText(raw);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

Status PngBytesOf(uint32_t width, uint32_t height, const uint8_t* rgb, std::string& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  // With no buffer, libpng only reports the size needed; the second call writes the bytes. A row
  // stride of 0 means rows packed without gaps.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgb, 0, nullptr)) return Status::OutOfMemory();
  try {
    png.resize(size);
  } catch (const std::bad_alloc&) {
    return Status::OutOfMemory();
  }
  if (!png_image_write_to_memory(&image, png.data(), &size, 0, rgb, 0, nullptr)) return Status::OutOfMemory();
  // The second call sets size to the bytes actually written.
  png.resize(size);
  return Status();
}

Status PngDataUri(uint32_t width, uint32_t height, const uint8_t* rgb, std::string& out) {
  std::string png;
  if (Status s = PngBytesOf(width, height, rgb, png); !s.ok()) return s;
  const size_t size = png.size();
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  out = "data:image/png;base64,";
  // Each group of up to 3 bytes becomes 4 characters: 4 bytes need 8.
  out.reserve(out.size() + (size + 2) / 3 * 4);
  for (size_t i = 0; i < size; i += 3) {
    const size_t left = size - i;
    const uint32_t a = static_cast<uint8_t>(png[i]);
    const uint32_t b = left > 1 ? static_cast<uint8_t>(png[i + 1]) : 0u;
    const uint32_t c = left > 2 ? static_cast<uint8_t>(png[i + 2]) : 0u;
    // Three bytes form 24 bits, cut into four 6-bit digits. A last group of one byte, 0x4D, gives
    // digits 19 and 16 and two pads: "TQ==".
    const uint32_t v = a << 16 | b << 8 | c;
    out += kDigits[v >> 18];
    out += kDigits[(v >> 12) & 63];
    out += left > 1 ? kDigits[(v >> 6) & 63] : '=';
    out += left > 2 ? kDigits[v & 63] : '=';
  }
  return Status();
}

Status SvgDocument(const Drawing& drawing, std::string& out) {
  try {
    out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\"";
    Attribute(out, "width", drawing.width);
    Attribute(out, "height", drawing.height);
    out += " viewBox=\"0 0 ";
    AppendNumber(out, drawing.width);
    out += ' ';
    AppendNumber(out, drawing.height);
    out += "\" font-family=\"";
    out += kDrawingFont;
    out += ", sans-serif\">\n";
    // An SVG canvas is transparent by itself, so the background is a rectangle written before the
    // items, beneath them.
    out += "<rect width=\"100%\" height=\"100%\"";
    ColourAttribute(out, "fill", drawing.background);
    out += "/>\n";
    for (const DrawItem& item : drawing.items) {
      Status s;
      std::visit(
          [&](const auto& shape) {
            if constexpr (std::is_same_v<std::decay_t<decltype(shape)>, DrawImage>) {
              s = Append(out, shape);
            } else {
              Append(out, shape);
            }
          },
          item);
      // On failure out holds an unfinished document, so callers may use it only when the status is
      // ok.
      if (!s.ok()) return s;
    }
    out += "</svg>\n";
  } catch (const std::bad_alloc&) {
    return Status::OutOfMemory();
  }
  return Status();
}

}  // namespace qs
