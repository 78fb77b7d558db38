// Reads every page of each tiled TIFF file whole with libtiff: each tile
// decoded and its rows copied into the page, the baseline of the tiled-file
// benchmark.
//
//   libtiff_tiles FILE...
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
  uint64_t sum = 0;
  for (int i = 1; i < argc; ++i) {
    TIFF* tif = TIFFOpen(argv[i], "r");
    if (tif == nullptr || !TIFFIsTiled(tif)) return 1;
    do {
      uint32_t width = 0, height = 0, tw = 0, tl = 0;
      uint16_t bits = 0, spp = 1;
      TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
      TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
      TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
      TIFFGetField(tif, TIFFTAG_TILELENGTH, &tl);
      TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
      TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
      // Bytes of one pixel with its samples interleaved: 16 bits and 3 samples give 2 * 3 = 6.
      const size_t pixel = static_cast<size_t>(bits / 8) * spp;
      std::vector<uint8_t> image(static_cast<size_t>(width) * height * pixel);
      std::vector<uint8_t> tile(static_cast<size_t>(TIFFTileSize(tif)));
      for (uint32_t y = 0; y < height; y += tl) {
        for (uint32_t x = 0; x < width; x += tw) {
          if (TIFFReadTile(tif, tile.data(), x, y, 0, 0) < 0) return 1;
          // Tiles on the right and bottom edges are stored at full size, so the copy is clipped to
          // the page. With width 1000 and tiles 256 wide, the last column starts at x = 768 and
          // gives min(256, 232) = 232 pixels a row.
          const uint32_t rows = std::min(tl, height - y);
          const size_t bytes = std::min(tw, width - x) * pixel;
          for (uint32_t r = 0; r < rows; ++r) {
            // The two strides differ: page rows are width pixels apart, tile rows tw pixels, even
            // where the clipped copy takes fewer.
            std::memcpy(image.data() + ((static_cast<size_t>(y) + r) * width + x) * pixel,
                        tile.data() + static_cast<size_t>(r) * tw * pixel, bytes);
          }
        }
      }
      // One byte of each page goes into the printed sum, so the decoded pixels count as used.
      sum += image[image.size() / 2];
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
  }
  std::printf("%llu\n", static_cast<unsigned long long>(sum));
  return 0;
}
