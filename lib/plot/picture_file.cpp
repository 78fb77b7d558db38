/*
 * Writes text and pictures to disk in two phases. The Prepare methods write everything and finish
 * with Close or Complete, and Commit then acts on whichever writer was used: text_ for text and
 * SVG, png_ for PNG, as isPng_ records. WritePicture and WriteTextFile run both phases and return
 * before Commit when the first one fails.
 */
#include "picture_file.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "cairo_render.h"
#include "png_writer.h"
#include "svg_writer.h"

namespace qs {

std::optional<PictureFormat> PictureFormatOf(std::string_view path) {
  if (path.size() < 4) return std::nullopt;
  std::string suffix(path.substr(path.size() - 4));
  for (char& c : suffix) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  if (suffix == ".png") return PictureFormat::kPng;
  if (suffix == ".svg") return PictureFormat::kSvg;
  return std::nullopt;
}

// Defined here, where PngWriter is a complete type, because destroying the unique_ptr needs it and
// the header only declares the class.
PreparedFile::PreparedFile() = default;
PreparedFile::~PreparedFile() = default;

Status PreparedFile::PrepareText(const std::string& path, std::string_view text, bool removeOnExit) {
  isPng_ = false;
  if (Status s = text_.Create(path, removeOnExit); !s.ok()) return s;
  const char* data = text.data();
  size_t left = text.size();
  while (left > 0) {
    // write may take fewer bytes than asked, so the loop goes on from where it stopped; a call
    // interrupted by a signal is repeated with the same bytes.
    const ssize_t put = write(text_.fd(), data, left);
    if (put < 0 && errno == EINTR) continue;
    // A return of 0 counts as an error too, or the loop might never end.
    if (put <= 0) return Status::Failure(path + " : output write error.");
    data += put;
    left -= static_cast<size_t>(put);
  }
  return text_.Close();
}

Status PreparedFile::PreparePicture(const std::string& path, const Drawing& drawing, PictureFormat format,
                                    bool removeOnExit) {
  if (format == PictureFormat::kSvg) {
    std::string svg;
    if (Status s = SvgDocument(drawing, svg); !s.ok()) return s;
    return PrepareText(path, svg, removeOnExit);
  }
  isPng_ = true;
  std::vector<uint8_t> rgb;
  // Rendering comes before Open, so a drawing that can't be rendered returns before the path is
  // touched.
  if (Status s = RenderDrawing(drawing, rgb); !s.ok()) return s;
  png_ = std::make_unique<PngWriter>();
  if (Status s = png_->Open(path, removeOnExit); !s.ok()) return s;
  if (Status s = png_->Start(drawing.width, drawing.height, PixelFormat::kRgb, ColourMap{}); !s.ok()) return s;
  for (uint32_t row = 0; row < drawing.height; ++row) {
    if (Status s = png_->WriteRow(&rgb[uint64_t{row} * drawing.width * 3]); !s.ok()) return s;
  }
  return png_->Complete();
}

Status PreparedFile::Commit() {
  // png_ is still null when rendering failed, since isPng_ is set before it.
  if (isPng_) return png_ ? png_->Commit() : Status::Internal("no picture prepared.");
  return text_.Commit();
}

Status WritePicture(const std::string& path, const Drawing& drawing, PictureFormat format) {
  PreparedFile file;
  if (Status s = file.PreparePicture(path, drawing, format, false); !s.ok()) return s;
  return file.Commit();
}

Status WriteTextFile(const std::string& path, std::string_view text) {
  PreparedFile file;
  if (Status s = file.PrepareText(path, text, false); !s.ok()) return s;
  return file.Commit();
}

}  // namespace qs
