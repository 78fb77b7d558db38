// A drawing as an SVG document: shapes as SVG shapes, text as <text>
// elements (searchable, editable, read by screen readers), the image as an
// embedded PNG drawn without smoothing.
#pragma once

#include <string>
#include <string_view>

#include "drawing.h"
#include "status.h"

namespace qs {

// text with &, <, > and both quotes as entities, as ValidText: safe in XML
// and HTML text and attribute values.
std::string XmlEscaped(std::string_view text);

// The document; fails only when memory runs out.
Status SvgDocument(const Drawing& drawing, std::string& out);

// An RGB image, top row first, as the bytes of a PNG file.
Status PngBytesOf(uint32_t width, uint32_t height, const uint8_t* rgb, std::string& png);

// "data:image/png;base64,..." of an RGB image, top row first.
Status PngDataUri(uint32_t width, uint32_t height, const uint8_t* rgb, std::string& out);

}  // namespace qs
