// Pictures and other whole files written safely: made complete in a
// temporary file beside the path (temporary_file.h), and put in place only
// by Commit, so that a program can finish its other output first and a
// failed run leaves nothing behind.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "drawing.h"
#include "status.h"
#include "temporary_file.h"

namespace qs {

class PngWriter;  // png_writer.h, which needs libpng's headers

enum class PictureFormat { kPng, kSvg };

// The format a file name's suffix asks for: ".png" or ".svg", in either
// case; none for any other name.
std::optional<PictureFormat> PictureFormatOf(std::string_view path);

class PreparedFile {
 public:
  PreparedFile();
  ~PreparedFile();  // removes the temporary file unless it was committed
  PreparedFile(const PreparedFile&) = delete;
  PreparedFile& operator=(const PreparedFile&) = delete;

  // The first phase: the whole file written under a temporary name; with
  // removeOnExit (programs only) also removed when the process ends early.
  Status PrepareText(const std::string& path, std::string_view text, bool removeOnExit);
  Status PreparePicture(const std::string& path, const Drawing& drawing, PictureFormat format, bool removeOnExit);
  // The second: the file put in place.
  Status Commit();

 private:
  std::unique_ptr<PngWriter> png_;
  TemporaryFile text_;
  bool isPng_ = false;
};

// The two phases at once.
Status WritePicture(const std::string& path, const Drawing& drawing, PictureFormat format);
Status WriteTextFile(const std::string& path, std::string_view text);

}  // namespace qs
