// Decodes every strip of each TIFF file with libtiff and nothing else: the
// baseline of the compressed-strip benchmark.
//
//   libtiff_decode FILE...
#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  uint64_t sum = 0;
  for (int i = 1; i < argc; ++i) {
    TIFF* tif = TIFFOpen(argv[i], "r");
    if (tif == nullptr) return 1;
    std::vector<uint8_t> buf(static_cast<size_t>(TIFFStripSize(tif)));
    for (tstrip_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
      tmsize_t got = TIFFReadEncodedStrip(tif, s, buf.data(), static_cast<tmsize_t>(buf.size()));
      if (got < 0) return 1;
      sum += buf[static_cast<size_t>(got) / 2];
    }
    TIFFClose(tif);
  }
  std::printf("%llu\n", static_cast<unsigned long long>(sum));
  return 0;
}
