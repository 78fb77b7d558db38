// rasterpng: a text raster as a PNG picture.
//
//   rasterpng [options] RASTER.txt OUT.png
//
// One pass over the raster: the header's maximum fixes the scale before the
// first value, so each row is coloured and written as soon as it is read,
// and memory holds a row and the colour map (with --flip, the picture,
// since a PNG is stored top row first).
#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "colours.h"
#include "fail.h"
#include "messages.h"
#include "png_writer.h"
#include "raster_reader.h"

using namespace qs;

#ifndef QS_VERSION
#define QS_VERSION "unknown"
#endif

namespace {

constexpr char kUsage[] = "usage : rasterpng [options] RASTER.txt OUT.png";

constexpr char kHelp[] =
    "usage : rasterpng [options] RASTER.txt OUT.png\n"
    "A text raster (a header line \"width height maximum\", then one integer\n"
    "per cell, row 0 first) as a PNG picture.  \"-\" reads standard input or\n"
    "writes standard output.\n"
    "\n"
    "  --linear     counts scaled as v / maximum (default log(1 + v) / log(1 + maximum))\n"
    "  --grey       counts in grey (default a black-red-yellow-white map)\n"
    "  --labels     labels: each its own colour, 0 black, below 0 grey\n"
    "  --flip       row 0 at the bottom, as in a plot of Y against X\n"
    "  --scale N    each cell as N x N pixels\n"
    "  --help       this text\n"
    "  --version    the version\n";

// A PNG side is a 31-bit number.
constexpr uint64_t kMaxSide = 0x7fffffff;

struct Options {
  bool labels = false;
  bool grey = false;
  bool linear = false;
  bool flip = false;
  uint64_t scale = 1;
  std::string input;
  std::string output;
};

// A whole decimal number from 1 to kMaxSide, or 0.
uint64_t ParseScale(const char* text) {
  uint64_t value = 0;
  if (*text == '\0') return 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return 0;
    value = value * 10 + static_cast<uint64_t>(*p - '0');
    if (value > kMaxSide) return 0;
  }
  return value;
}

Options ParseOptions(int argc, char** argv) {
  enum { kLinear = 256, kGrey, kLabels, kFlip, kScale, kHelpOption, kVersion };
  static const option kLong[] = {
      {"linear", no_argument, nullptr, kLinear},     {"grey", no_argument, nullptr, kGrey},
      {"labels", no_argument, nullptr, kLabels},     {"flip", no_argument, nullptr, kFlip},
      {"scale", required_argument, nullptr, kScale}, {"help", no_argument, nullptr, kHelpOption},
      {"version", no_argument, nullptr, kVersion},   {nullptr, 0, nullptr, 0},
  };
  Options options;
  opterr = 0;  // one usage line instead of getopt's messages
  for (int c; (c = getopt_long(argc, argv, "", kLong, nullptr)) != -1;) {
    switch (c) {
      case kLinear: options.linear = true; break;
      case kGrey: options.grey = true; break;
      case kLabels: options.labels = true; break;
      case kFlip: options.flip = true; break;
      case kScale:
        options.scale = ParseScale(optarg);
        if (options.scale == 0) Fail("bad scale.");
        break;
      case kHelpOption: std::fputs(kHelp, stdout); std::exit(std::fflush(stdout) == 0 ? 0 : 1);
      case kVersion: std::printf("rasterpng %s\n", QS_VERSION); std::exit(std::fflush(stdout) == 0 ? 0 : 1);
      default: Fail(kUsage);
    }
  }
  if (argc - optind != 2) Fail(kUsage);
  if (options.labels && (options.grey || options.linear)) Fail("conflicting options.");
  options.input = argv[optind];
  options.output = argv[optind + 1];
  return options;
}

int OpenInput(const std::string& path) {
  if (path == "-") return STDIN_FILENO;
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) Fail(path + " : file not open.");
  return fd;
}

std::unique_ptr<uint8_t[]> Allocate(uint64_t size) {
  if (size > SIZE_MAX) Fail("memory allocation error.");
  auto* block = new (std::nothrow) uint8_t[static_cast<size_t>(size)];
  if (block == nullptr) Fail("memory allocation error.");
  return std::unique_ptr<uint8_t[]>(block);
}

// Reads a row of cells from the raster and gives their pixel bytes.
class CellColours {
 public:
  CellColours(RasterReader& reader, const Options& options, uint64_t maximum)
      : reader_(reader), labels_(options.labels), maximum_(maximum), scale_(maximum, options.linear) {}

  int BytesPerCell() const { return labels_ ? 3 : 1; }

  // Stops at the first fault, which the reader then holds.
  void ReadRow(uint64_t width, uint8_t* out) {
    if (labels_) {
      for (uint64_t i = 0; i < width && !reader_.failed(); ++i, out += 3) PutLabel(reader_.Next(), out);
    } else {
      for (uint64_t i = 0; i < width && !reader_.failed();) {
        const uint64_t zeros = reader_.SkipZeroLines(width - i);
        std::memset(out, 0, zeros);
        out += zeros;
        i += zeros;
        if (i < width) *out++ = CountIndex(reader_.Next()), ++i;
      }
    }
  }

 private:
  uint8_t CountIndex(const RasterValue& v) {
    if (v.negative && v.magnitude != 0) return Refuse("negative count.");
    if (v.tooLarge || v.magnitude > maximum_) return Refuse("count above the maximum.");
    return scale_.Index(v.magnitude);
  }
  uint8_t Refuse(const char* message) {
    reader_.FailHere(message);
    return 0;
  }
  void PutLabel(const RasterValue& v, uint8_t* out) {
    Rgb colour;
    if (v.negative && v.magnitude != 0) {
      colour = kNegativeLabelGrey;
    } else if (v.tooLarge) {
      reader_.FailHere("label out of range.");
      colour = kBlack;
    } else if (v.magnitude == 0) {
      colour = kBlack;
    } else {
      // A label map is made of regions: most cells repeat the label before.
      if (v.magnitude != lastLabel_) lastLabel_ = v.magnitude, lastColour_ = LabelColour(v.magnitude);
      colour = lastColour_;
    }
    out[0] = colour.r, out[1] = colour.g, out[2] = colour.b;
  }

  RasterReader& reader_;
  bool labels_;
  uint64_t maximum_;
  CountScale scale_;
  uint64_t lastLabel_ = 0;
  Rgb lastColour_ = kBlack;
};

// Each cell of a row repeated scale times across.
void Widen(const uint8_t* cells, uint64_t width, int bytesPerCell, uint64_t scale, uint8_t* out) {
  const auto bytes = static_cast<size_t>(bytesPerCell);
  for (uint64_t i = 0; i < width; ++i, cells += bytes) {
    for (uint64_t k = 0; k < scale; ++k, out += bytes) std::memcpy(out, cells, bytes);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv);
  RasterReader reader(OpenInput(options.input), options.input);
  const RasterHeader header = reader.ReadHeader();
  ExitIfFailed(reader.status());
  if (header.width == 0 || header.height == 0) reader.FailHere("empty raster.");
  if (header.width > kMaxSide / options.scale || header.height > kMaxSide / options.scale) {
    reader.FailHere("picture too large.");
  }
  ExitIfFailed(reader.status());
  const uint64_t width = header.width;
  const uint64_t height = header.height;
  const uint64_t scale = options.scale;

  CellColours colours(reader, options, header.maximum);
  const int bytesPerCell = colours.BytesPerCell();
  const uint64_t cellRowBytes = width * static_cast<uint64_t>(bytesPerCell);
  const PixelFormat format = options.labels ? PixelFormat::kRgb
                             : options.grey ? PixelFormat::kGrey
                                            : PixelFormat::kPalette;
  // With --flip every row is kept until the last is read; the product
  // cannot wrap, as each factor is below 2^31 and bytesPerCell at most 3.
  auto cells = Allocate(options.flip ? cellRowBytes * height : cellRowBytes);
  auto pixels = Allocate(scale == 1 ? 0 : cellRowBytes * scale);

  qs::PngWriter png;
  qs::ExitIfFailed(png.Open(options.output, true));
  qs::ExitIfFailed(
      png.Start(static_cast<uint32_t>(width * scale), static_cast<uint32_t>(height * scale), format, qs::FireMap()));
  auto emit = [&](const uint8_t* row) {
    if (scale == 1) return qs::ExitIfFailed(png.WriteRow(row));
    Widen(row, width, bytesPerCell, scale, pixels.get());
    for (uint64_t k = 0; k < scale; ++k) qs::ExitIfFailed(png.WriteRow(pixels.get()));
  };
  for (uint64_t r = 0; r < height; ++r) {
    uint8_t* row = options.flip ? cells.get() + (height - 1 - r) * cellRowBytes : cells.get();
    colours.ReadRow(width, row);
    ExitIfFailed(reader.status());
    if (!options.flip) emit(row);
  }
  reader.Finish();
  ExitIfFailed(reader.status());
  if (options.flip) {
    for (uint64_t r = 0; r < height; ++r) emit(cells.get() + r * cellRowBytes);
  }
  qs::ExitIfFailed(png.Finish());
  return 0;
}
