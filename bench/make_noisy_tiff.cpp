// Writes a deterministic noisy grey image as an uncompressed little-endian
// TIFF (one strip), for the compressed-strip benchmark to re-encode.
//
//   make_noisy_tiff OUT WIDTH HEIGHT BITS(8|16) SEED [mirror]
//
// With "mirror" every sample v is written as its complement (2^BITS - 1 - v).
//
// Smooth tiles and ramps with a few bits of noise on top: roughly what a
// camera gives, and hard enough that LZW gains little.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

void Put(std::FILE* f, const void* p, size_t n) {
  if (std::fwrite(p, 1, n, f) != n) {
    std::perror("write");
    std::exit(1);
  }
}

void Put2(std::FILE* f, uint16_t v) { Put(f, &v, 2); }
void Put4(std::FILE* f, uint32_t v) { Put(f, &v, 4); }

void Entry(std::FILE* f, uint16_t tag, uint16_t type, uint32_t value) {
  Put2(f, tag);
  Put2(f, type);
  Put4(f, 1);
  if (type == 3) {
    Put2(f, static_cast<uint16_t>(value));
    Put2(f, 0);
  } else {
    Put4(f, value);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool mirror = argc == 7 && std::string_view(argv[6]) == "mirror";
  if (argc != 6 && !mirror) {
    std::fprintf(stderr, "usage: make_noisy_tiff OUT WIDTH HEIGHT BITS SEED [mirror]\n");
    return 1;
  }
  const uint32_t width = static_cast<uint32_t>(std::atol(argv[2]));
  const uint32_t height = static_cast<uint32_t>(std::atol(argv[3]));
  const uint32_t bits = static_cast<uint32_t>(std::atol(argv[4]));
  uint64_t state = 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(std::atoll(argv[5]));
  std::FILE* f = std::fopen(argv[1], "wb");
  if (f == nullptr || (bits != 8 && bits != 16)) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  const uint16_t entries = 9;
  const uint32_t dataOffset = 8 + 2 + 12u * entries + 4;
  Put(f, "II*\0", 4);
  Put4(f, 8);
  Put2(f, entries);
  Entry(f, 256, 4, width);
  Entry(f, 257, 4, height);
  Entry(f, 258, 3, bits);
  Entry(f, 259, 3, 1);
  Entry(f, 262, 3, 1);
  Entry(f, 273, 4, dataOffset);
  Entry(f, 277, 3, 1);
  Entry(f, 278, 4, height);
  Entry(f, 279, 4, width * height * (bits / 8));
  Put4(f, 0);

  std::vector<uint8_t> row(size_t{width} * (bits / 8));
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      uint32_t base = ((x / 256 + y / 256) % 8) * 300 + ((x + 2 * y) & 1023);
      uint32_t v = base * 16 + static_cast<uint32_t>(state & 255);  // below 65536
      if (mirror) v = 65535 - v;
      if (bits == 8) {
        const auto b = static_cast<uint8_t>((base >> 3) + (state & 31));
        row[x] = mirror ? static_cast<uint8_t>(255 - b) : b;
      } else {
        row[2 * x] = static_cast<uint8_t>(v);
        row[2 * x + 1] = static_cast<uint8_t>(v >> 8);
      }
    }
    Put(f, row.data(), row.size());
  }
  return std::fclose(f) == 0 ? 0 : 1;
}
