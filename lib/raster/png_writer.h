// Writes a PNG row by row through libpng, to a temporary file that becomes
// the output only when the picture is complete and committed: a failed run
// leaves no picture behind, and never a partial one in place of an older
// one.  Only a regular file is ever replaced (see temporary_file.h).
#pragma once

#include <png.h>

#include <cstdint>
#include <memory>
#include <string>

#include "colours.h"
#include "status.h"
#include "temporary_file.h"

namespace qs {

enum class PixelFormat { kPalette, kGrey, kRgb };

class PngWriter {
 public:
  PngWriter();
  ~PngWriter();  // removes the temporary file unless it was committed
  PngWriter(const PngWriter&) = delete;
  PngWriter& operator=(const PngWriter&) = delete;

  // path "-" is standard output: the picture goes to an anonymous temporary
  // file and is copied out when complete, so a failed run writes nothing.
  // Otherwise the temporary file is made beside path, and renamed to it.
  // With removeOnExit, the temporary file is also removed when the process
  // ends early, by exit or signal (for programs; it sets signal handlers).
  Status Open(std::string path, bool removeOnExit);
  // 8 bits per sample; the map is the palette of kPalette.
  Status Start(uint32_t width, uint32_t height, PixelFormat format, const ColourMap& map);
  Status WriteRow(const uint8_t* row);
  // The two phases of the end: Complete writes the picture's last bytes
  // and closes the temporary file; Commit puts it in place (for "-",
  // copies it to standard output).  Between them a program can finish its
  // other output, and commit the picture only if that succeeded.
  Status Complete();
  Status Commit();
  // Complete, then Commit.
  Status Finish();

 private:
  static void WriteData(png_structp png, png_bytep data, size_t size);
  static void FlushData(png_structp png);
  [[noreturn]] static void LibraryError(png_structp png, png_const_charp message);
  static void LibraryWarning(png_structp, png_const_charp) {}

  void Put(const uint8_t* data, size_t size);
  bool Drained();  // false, with failure_ set, when the file cannot take the buffer
  Status Drain();
  Status WriteFailure() const;
  Status CopyToStandardOutput();

  static constexpr size_t kSize = size_t{1} << 20;
  std::string path_;
  TemporaryFile file_;  // unused for "-"
  int fd_ = -1;         // the file's, or the anonymous one's for "-"
  bool complete_ = false;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t used_ = 0;
  Status failure_;  // what stopped libpng
};

}  // namespace qs
