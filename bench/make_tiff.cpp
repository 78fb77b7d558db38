// Writes a deterministic uncompressed grey TIFF for the benchmarks.
//
//   make_tiff OUT WIDTH HEIGHT BITS(8|16) SEED [ROWS_PER_STRIP]
//
// The picture is a smooth pattern plus noise, so that it compresses a little,
// as microscope images do.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Low byte first whatever the machine's own byte order, to match the "II" header: 0x1234 becomes
// 34 12. Bits above the sixteenth are dropped.
void Put2(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
// The low half goes first, so 0x00012345 becomes 45 23 01 00.
void Put4(std::vector<uint8_t>& b, uint32_t v) {
  Put2(b, v & 0xFFFF);
  Put2(b, v >> 16);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage : make_tiff OUT WIDTH HEIGHT BITS SEED [ROWS_PER_STRIP]\n");
    return 1;
  }
  const uint32_t width = static_cast<uint32_t>(std::atol(argv[2]));
  const uint32_t height = static_cast<uint32_t>(std::atol(argv[3]));
  const uint32_t bits = static_cast<uint32_t>(std::atol(argv[4]));
  // The added 1 makes seed 0 start at state 1; the xorshift below would stay at zero for ever from
  // a zero state.
  uint64_t state = std::strtoull(argv[5], nullptr, 10) * 0x9E3779B97F4A7C15ull + 1;
  const uint32_t rps = argc > 6 ? static_cast<uint32_t>(std::atol(argv[6])) : 16;
  const uint32_t bytesPerSample = bits / 8;
  // Rounded up, so a shorter last strip counts: 100 rows at 16 per strip give 115 / 16 = 7 strips.
  const uint32_t strips = (height + rps - 1) / rps;

  FILE* f = std::fopen(argv[1], "wb");
  if (f == nullptr) return 1;
  // Header; the directory goes after the pixels.
  const uint64_t pixelBytes = uint64_t{width} * height * bytesPerSample;
  // The pixels start right after the 8-byte header, so the directory begins 8 bytes beyond their
  // total size.
  const uint32_t ifd = static_cast<uint32_t>(8 + pixelBytes);
  std::vector<uint8_t> head = {'I', 'I', 42, 0};
  Put4(head, ifd);
  std::fwrite(head.data(), 1, head.size(), f);

  std::vector<uint8_t> row(size_t{width} * bytesPerSample);
  for (uint32_t r = 0; r < height; ++r) {
    for (uint32_t i = 0; i < width; ++i) {
      // One xorshift step per sample, in row order, so the pixels depend on the seed and the
      // image's size and depth but not on the strip length.
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      // Tiles of 64 x 64 pixels in eight levels. With the noise the largest sample is 7 * 6000 +
      // 4095 = 46095, or 7 * 24 + 31 = 199 at 8 bits, so no sample wraps.
      uint32_t smooth = ((r / 64 + i / 64) % 8) * (bits == 16 ? 6000 : 24);
      uint32_t noise = static_cast<uint32_t>(state % (bits == 16 ? 4096 : 32));
      uint32_t v = smooth + noise;
      if (bits == 16) {
        row[2 * i] = static_cast<uint8_t>(v);
        row[2 * i + 1] = static_cast<uint8_t>(v >> 8);
      } else {
        row[i] = static_cast<uint8_t>(v);
      }
    }
    std::fwrite(row.data(), 1, row.size(), f);
  }

  // Directory: 9 entries; the strip tables follow it.
  std::vector<uint8_t> d;
  // The directory takes 2 bytes of entry count, nine entries of 12 bytes and a 4-byte link, 114 in
  // all. Adding an entry means changing the 9 here and in the count written below.
  const uint32_t tables = ifd + 2 + 9 * 12 + 4;
  auto entry = [&](uint32_t tag, uint32_t type, uint32_t count, uint32_t value) {
    Put2(d, tag);
    Put2(d, type);
    Put4(d, count);
    Put4(d, value);
  };
  // TIFF wants the entries in ascending order of tag.
  Put2(d, 9);
  entry(256, 4, 1, width);
  entry(257, 4, 1, height);
  entry(258, 3, 1, bits);
  entry(259, 3, 1, 1);
  entry(262, 3, 1, 1);
  // A single value is stored in the entry itself, so one strip gives its offset, 8, directly;
  // several strips give the position of their table.
  entry(273, 4, strips, strips == 1 ? 8 : tables);
  entry(277, 3, 1, 1);
  entry(278, 4, 1, rps);
  // The byte counts follow the offsets, which take 4 bytes per strip. The two loops below must
  // write in that order.
  entry(279, 4, strips, strips == 1 ? static_cast<uint32_t>(pixelBytes) : tables + 4 * strips);
  Put4(d, 0);
  if (strips > 1) {
    const uint64_t stripBytes = uint64_t{rps} * width * bytesPerSample;
    for (uint32_t s = 0; s < strips; ++s) Put4(d, static_cast<uint32_t>(8 + s * stripBytes));
    for (uint32_t s = 0; s < strips; ++s) {
      // The last strip has what is left: for 100 rows at 16 per strip, 100 - 6 * 16 = 4.
      uint32_t rows = s + 1 < strips ? rps : height - s * rps;
      Put4(d, static_cast<uint32_t>(uint64_t{rows} * width * bytesPerSample));
    }
  }
  std::fwrite(d.data(), 1, d.size(), f);
  // Closing writes out what is still buffered, so a failure there gives exit code 1.
  return std::fclose(f) == 0 ? 0 : 1;
}
