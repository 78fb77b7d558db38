/*
 * Paints a drawing's items in list order onto an in-memory Cairo surface, then copies the surface
 * out as packed RGB bytes. RenderDrawing sets the font options and paints the background before
 * std::visit picks the Draw overload for each item, so later items cover earlier ones. All
 * overloads work on one context, and none leaves a path, dash, clip or transform behind for the
 * next. The surfaces and the context are held by unique_ptr, which frees them on early returns
 * too.
 */
#include "cairo_render.h"

#include <cairo.h>

#include <memory>
#include <new>
#include <numbers>
#include <type_traits>

namespace qs {

namespace {

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
using Context = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;

void SetColour(cairo_t* cr, Rgb colour) {
  cairo_set_source_rgb(cr, colour.r / 255.0, colour.g / 255.0, colour.b / 255.0);
}

void Draw(cairo_t* cr, const DrawLine& line) {
  SetColour(cr, line.colour);
  cairo_set_line_width(cr, line.width);
  const double dashes[] = {6, 4};
  // A dash count of 0 means a solid line; 6 on and 4 off is the same pattern that the SVG writer
  // puts in stroke-dasharray.
  cairo_set_dash(cr, dashes, line.dashed ? 2 : 0, 0);
  cairo_move_to(cr, line.x0, line.y0);
  cairo_line_to(cr, line.x1, line.y1);
  cairo_stroke(cr);
  cairo_set_dash(cr, nullptr, 0, 0);
}

void Draw(cairo_t* cr, const DrawRect& rect) {
  cairo_rectangle(cr, rect.x, rect.y, rect.width, rect.height);
  if (rect.filled) {
    SetColour(cr, rect.fill);
    if (rect.outlined) {
      // A plain fill would consume the path, leaving the stroke below nothing to outline.
      cairo_fill_preserve(cr);
    } else {
      cairo_fill(cr);
    }
  }
  if (rect.outlined) {
    SetColour(cr, rect.outline);
    cairo_set_line_width(cr, rect.outlineWidth);
    cairo_stroke(cr);
  }
  // Drops the path of a rectangle neither filled nor outlined, which would otherwise join the next
  // shape.
  cairo_new_path(cr);
}

bool Draw(cairo_t* cr, const DrawImage& image) {
  // Nothing to draw counts as success. Going on with a zero size would give cairo_scale a matrix
  // it can't invert, and that error would stay in the context and fail the whole drawing.
  if (image.columns == 0 || image.rows == 0 || image.width <= 0 || image.height <= 0) return true;
  const int columns = static_cast<int>(image.columns), rows = static_cast<int>(image.rows);
  Surface pixels(cairo_image_surface_create(CAIRO_FORMAT_RGB24, columns, rows), cairo_surface_destroy);
  if (cairo_surface_status(pixels.get()) != CAIRO_STATUS_SUCCESS) return false;
  cairo_surface_flush(pixels.get());
  unsigned char* data = cairo_image_surface_get_data(pixels.get());
  const int stride = cairo_image_surface_get_stride(pixels.get());
  for (uint32_t row = 0; row < image.rows; ++row) {
    // Rows are found by Cairo's stride, in bytes, which may be larger than columns * 4.
    auto* out = reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(row) * stride);
    const uint8_t* in = &image.rgb[uint64_t{row} * image.columns * 3];
    for (uint32_t column = 0; column < image.columns; ++column, in += 3) {
      // RGB24 holds a pixel as one native 32-bit word with red in bits 16 to 23, so these shifts
      // hold in either byte order: 255, 128, 0 becomes 0xFF8000.
      out[column] = uint32_t{in[0]} << 16 | uint32_t{in[1]} << 8 | in[2];
    }
  }
  // Tells Cairo that the pixels were changed behind its back; it pairs with the flush made before
  // writing.
  cairo_surface_mark_dirty(pixels.get());
  cairo_save(cr);
  cairo_rectangle(cr, image.x, image.y, image.width, image.height);
  // Without the clip, the padded source below would spread its edge colours over the whole
  // surface.
  cairo_clip(cr);
  cairo_translate(cr, image.x, image.y);
  // After scaling, one unit is one image pixel: 4 columns on a width of 200 give cells 50 wide.
  cairo_scale(cr, image.width / columns, image.height / rows);
  cairo_set_source_surface(cr, pixels.get(), 0, 0);
  // Filter and extend belong to the current source pattern, so they must be set after the source.
  // Nearest keeps cells sharp, and padding stops the outer cells from fading at the border.
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_paint(cr);
  cairo_restore(cr);
  return true;
}

void Draw(cairo_t* cr, const DrawText& text) {
  const std::string shown = ValidText(text.text);
  cairo_select_font_face(cr, kDrawingFont, CAIRO_FONT_SLANT_NORMAL,
                         text.bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, text.size);
  cairo_text_extents_t extents;
  cairo_text_extents(cr, shown.c_str(), &extents);
  // How far the text starts before its anchor: an advance of 30 gives 0, 15 or 30 for start,
  // middle or end.
  const double shift = text.anchor == Anchor::kStart    ? 0
                       : text.anchor == Anchor::kMiddle ? extents.x_advance / 2
                                                        : extents.x_advance;
  cairo_save(cr);
  cairo_translate(cr, text.x, text.y);
  // The rotation comes before the move by -shift, so the anchor shift runs along the baseline even
  // for vertical text. With y downwards, a negative angle turns anticlockwise.
  if (text.vertical) cairo_rotate(cr, -std::numbers::pi / 2);
  SetColour(cr, text.colour);
  cairo_move_to(cr, -shift, 0);
  cairo_show_text(cr, shown.c_str());
  cairo_new_path(cr);
  cairo_restore(cr);
}

}  // namespace

Status RenderDrawing(const Drawing& drawing, std::vector<uint8_t>& rgb) {
  // Cairo's image surfaces go no further than 32767 pixels a side; the check also keeps the casts
  // to int in range.
  if (drawing.width == 0 || drawing.height == 0 || drawing.width > 32767 || drawing.height > 32767) {
    return Status::OutOfMemory();
  }
  const int width = static_cast<int>(drawing.width), height = static_cast<int>(drawing.height);
  Surface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height), cairo_surface_destroy);
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return Status::OutOfMemory();
  Context cr(cairo_create(surface.get()), cairo_destroy);
  if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return Status::OutOfMemory();
  // Outlines unhinted and metrics unrounded: the pixels of a text then
  // depend only on the drawing, never on what the process drew before.
  {
    std::unique_ptr<cairo_font_options_t, decltype(&cairo_font_options_destroy)> font(cairo_font_options_create(),
                                                                                      cairo_font_options_destroy);
    cairo_font_options_set_hint_style(font.get(), CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(font.get(), CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_antialias(font.get(), CAIRO_ANTIALIAS_GRAY);
    cairo_set_font_options(cr.get(), font.get());
  }
  SetColour(cr.get(), drawing.background);
  cairo_paint(cr.get());
  for (const DrawItem& item : drawing.items) {
    bool drawn = true;
    std::visit(
        [&](const auto& shape) {
          if constexpr (std::is_same_v<std::decay_t<decltype(shape)>, DrawImage>) {
            drawn = Draw(cr.get(), shape);
          } else {
            Draw(cr.get(), shape);
          }
        },
        item);
    // An error in a Cairo context is sticky and turns later calls into no-ops, so the first failed
    // item ends the rendering.
    if (!drawn || cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return Status::OutOfMemory();
  }
  cairo_surface_flush(surface.get());
  const unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  try {
    rgb.resize(uint64_t{drawing.width} * drawing.height * 3);
  } catch (const std::bad_alloc&) {
    return Status::OutOfMemory();
  }
  uint8_t* out = rgb.data();
  for (int row = 0; row < height; ++row) {
    const auto* in = reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(row) * stride);
    for (int column = 0; column < width; ++column, out += 3) {
      const uint32_t p = in[column];
      out[0] = static_cast<uint8_t>(p >> 16), out[1] = static_cast<uint8_t>(p >> 8), out[2] = static_cast<uint8_t>(p);
    }
  }
  return Status();
}

}  // namespace qs
