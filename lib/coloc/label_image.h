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
#include <string>
#include <vector>

#include "coloc_run.h"
#include "messages.h"
#include "status.h"
#include "tiff_reader.h"

namespace qs {

struct LabelImage {
  ImageBlock tiff;               // a TIFF image's labels (the first-image reader)
  std::vector<int64_t> raster;   // or a text raster's, or a plane of wide labels
  std::vector<uint16_t> narrow;  // or a plane of labels of up to 16 bits
  int32_t width = 0;
  int32_t height = 0;
  // Planes of width x height labels: a TIFF file of several (the kEveryPage
  // reader) is read one plane at a time, the file kept open; plane `loaded`
  // of its series is the one held.
  uint32_t planes = 1;
  bool isRaster = false;
  bool isNarrow = false;
  int file = -1;
  std::string path;
  TiffSeries series;
  uint32_t loaded = 0;

  LabelImage() = default;
  ~LabelImage();
  LabelImage(const LabelImage&) = delete;
  LabelImage& operator=(const LabelImage&) = delete;

  uint64_t size() const { return static_cast<uint64_t>(width) * static_cast<uint64_t>(height); }
  // Plane `plane` held, read by `reader` unless it is already.
  Status Load(TiffReader& reader, uint32_t plane, WarningSink& warnings);
  // The labels of the plane held, as the run takes them.
  LabelView view() const {
    LabelView v;
    if (isRaster) {
      v.i64 = raster.data();
    } else if (isNarrow) {
      v.u16 = narrow.data();
    } else {
      v.u16 = tiff.Row(0);
    }
    return v;
  }
};

// With a reader of the kEveryPage profile, a TIFF file's labels are the
// planes of its first series, the first read here and the others by Load (one channel; unsigned or signed integers of
// up to 32 bits, a negative one failing with "PATH : negative label -3."; other samples with "PATH : float32 samples
// not supported." and the like), and a PNG file's are its 8- or 16-bit grey samples; otherwise the first image of a
// TIFF file, and PNG files are text rasters as any other.
//
// Fails with the TIFF reader's message for a TIFF image; a raster's fault
// is the raster reader's "PATH:LINE: message." ("bad header.", "not an
// integer.", "too few values.", "too many values.", "PATH : read error."),
// or "label out of range." for a value beyond 64 bits; a file that cannot
// be opened is "PATH : file not found.".
Status ReadLabelImage(TiffReader& reader, const char* path, LabelImage& out, WarningSink& warnings);

}  // namespace qs
