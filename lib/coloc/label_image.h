// The labels of one image, from a file of any kind (a regular file, a FIFO,
// standard input): a TIFF image, or a text raster as seedmap writes it (the
// header line "width<TAB>height<TAB>maximum", then width * height integers,
// one per line, row 0 first; blanks around a number, "\r\n" line ends and a
// last line without its newline are accepted).
//
// The file is opened once and its first bytes decide: "II" or "MM" (or
// fewer than two bytes) is a TIFF image, anything else a text raster.  A
// regular file is then read in place; any other is read as it comes, a TIFF
// image into memory first (its directories may point anywhere), a raster a
// buffer at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "coloc_run.h"
#include "messages.h"
#include "status.h"
#include "tiff_reader.h"

namespace qs {

struct LabelImage {
  ImageBlock tiff;              // a TIFF image's labels
  std::vector<int64_t> raster;  // or a text raster's
  int32_t width = 0;
  int32_t height = 0;
  bool isRaster = false;

  uint64_t size() const { return static_cast<uint64_t>(width) * static_cast<uint64_t>(height); }
  // The labels as the run takes them.
  LabelView view() const {
    LabelView v;
    if (isRaster) {
      v.i64 = raster.data();
    } else {
      v.u16 = tiff.Row(0);
    }
    return v;
  }
};

// Fails with the TIFF reader's message for a TIFF image; a raster's fault
// is the raster reader's "PATH:LINE: message." ("bad header.", "not an
// integer.", "too few values.", "too many values.", "PATH : read error."),
// or "label out of range." for a value beyond 64 bits; a file that cannot
// be opened is "PATH : file not found.".
Status ReadLabelImage(TiffReader& reader, const char* path, LabelImage& out, WarningSink& warnings);

}  // namespace qs
