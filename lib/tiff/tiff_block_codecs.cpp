// Deflate (Compression 8 and 32946, a zlib stream) through libdeflate and
// Zstd (Compression 50000) through libzstd, each a whole strip or tile at a
// time.  A build without one of the libraries refuses its files by name.
#include <cstddef>
#include <cstdint>

#include "tiff_pages.h"

#ifdef QS_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif
#ifdef QS_HAVE_LIBZSTD
#include <zstd.h>
#endif

namespace qs {

namespace tiff {

#ifdef QS_HAVE_LIBDEFLATE
bool HaveDeflate() { return true; }
#else
bool HaveDeflate() { return false; }
#endif

#ifdef QS_HAVE_LIBZSTD
bool HaveZstd() { return true; }
#else
bool HaveZstd() { return false; }
#endif

BlockDecoder::~BlockDecoder() {
#ifdef QS_HAVE_LIBDEFLATE
  if (deflate_ != nullptr) libdeflate_free_decompressor(static_cast<libdeflate_decompressor*>(deflate_));
#endif
#ifdef QS_HAVE_LIBZSTD
  if (zstd_ != nullptr) ZSTD_freeDCtx(static_cast<ZSTD_DCtx*>(zstd_));
#endif
}

bool BlockDecoder::Deflate(const uint8_t* src, size_t n, uint8_t* dst, size_t want) {
#ifdef QS_HAVE_LIBDEFLATE
  if (deflate_ == nullptr) deflate_ = libdeflate_alloc_decompressor();
  if (deflate_ == nullptr) return false;
  size_t got = 0;
  const libdeflate_result r =
      libdeflate_zlib_decompress(static_cast<libdeflate_decompressor*>(deflate_), src, n, dst, want, &got);
  return r == LIBDEFLATE_SUCCESS && got == want;
#else
  (void)src, (void)n, (void)dst, (void)want;
  return false;
#endif
}

bool BlockDecoder::Zstd(const uint8_t* src, size_t n, uint8_t* dst, size_t want) {
#ifdef QS_HAVE_LIBZSTD
  if (zstd_ == nullptr) zstd_ = ZSTD_createDCtx();
  if (zstd_ == nullptr) return false;
  const size_t got = ZSTD_decompressDCtx(static_cast<ZSTD_DCtx*>(zstd_), dst, want, src, n);
  return ZSTD_isError(got) == 0 && got == want;
#else
  (void)src, (void)n, (void)dst, (void)want;
  return false;
#endif
}

}  // namespace tiff

}  // namespace qs
