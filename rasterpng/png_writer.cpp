/*
 * Encodes rows of 8-bit pixels with libpng and puts the finished picture in place only once it is
 * complete. The constructor opens a temporary file, Start writes the header, WriteRow takes the
 * rows from the top down, and Finish must come last. libpng hands its output to WriteData, which
 * gathers it in one buffer that Drain empties to the file. Errors, libpng's included, go through
 * Fail and end the process, so no method returns a status.
 */
#include "png_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "fail.h"

namespace {

bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t put = write(fd, data, size);
    // A signal that arrives before any byte is written is no failure, so the same write is tried
    // again.
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    // A write may take only part of the data: if 4 of 10 bytes go out, the next turn sends the
    // other 6.
    data += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

// Where a fresh file would get its permissions from.
mode_t CreationMode() {
  // The mask can be read only by setting it, so it is put back at once. A mask of 022 gives 0644.
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

PngWriter::PngWriter(std::string path) : path_(std::move(path)), buffer_(new uint8_t[kSize]) {
  if (path_ == "-") {
    std::FILE* scratch = std::tmpfile();
    if (scratch == nullptr) Fail(path_ + " : file not open.");
    fd_ = fileno(scratch);  // closed with the process
    return;
  }
  // The temporary name lies beside the final one, so the rename in Finish stays within one file
  // system. mkstemp replaces the X's in place, and temporary_ then holds the real name.
  temporary_ = path_ + ".XXXXXX";
  fd_ = mkstemp(temporary_.data());
  if (fd_ < 0) Fail(path_ + " : file not open.");
  RemoveOnExit(temporary_);
  // mkstemp makes a file that only its owner can read or write, so the usual permissions are given
  // here.
  fchmod(fd_, CreationMode());
}

PngWriter::~PngWriter() {
  if (png_ != nullptr) png_destroy_write_struct(&png_, &info_);
}

void PngWriter::Start(uint32_t width, uint32_t height, PixelFormat format, const ColourMap& map) {
  // LibraryError does not return, so the libpng calls need no setjmp around them.
  png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, this, LibraryError, LibraryWarning);
  if (png_ == nullptr) Fail("memory allocation error.");
  info_ = png_create_info_struct(png_);
  if (info_ == nullptr) Fail("memory allocation error.");
  // libpng refuses widths and heights above a million unless told otherwise.
  png_set_user_limits(png_, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  png_set_write_fn(png_, this, WriteData, FlushData);
  // Histograms are mostly runs of one colour and label maps regions of one:
  // run-length matching finds nearly all there is to find, several times
  // faster than the default search.
  png_set_compression_strategy(png_, Z_RLE);
  const int type = format == PixelFormat::kPalette ? PNG_COLOR_TYPE_PALETTE
                   : format == PixelFormat::kGrey  ? PNG_COLOR_TYPE_GRAY
                                                   : PNG_COLOR_TYPE_RGB;
  png_set_IHDR(png_, info_, width, height, 8, type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (format == PixelFormat::kPalette) {
    png_color palette[256];
    for (size_t i = 0; i < 256; ++i) palette[i] = {map[i].r, map[i].g, map[i].b};
    png_set_PLTE(png_, info_, palette, 256);
    // Palette indices are not amounts, so differences between neighbours mean little, and
    // filtering would break up the runs that Z_RLE looks for.
    png_set_filter(png_, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  } else if (format == PixelFormat::kGrey) {
    png_set_filter(png_, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  }
  png_write_info(png_, info_);
}

void PngWriter::WriteRow(const uint8_t* row) { png_write_row(png_, row); }

void PngWriter::Finish() {
  png_write_end(png_, info_);
  // png_write_end still sends its last chunks through Put, so the buffer can be emptied only after
  // it.
  Drain();
  if (path_ == "-") {
    CopyToStandardOutput();
    return;
  }
  // Closing can report a write error that was held back, so it is checked before the rename
  // replaces an existing picture.
  if (close(fd_) != 0) FailWrite();
  fd_ = -1;
  if (rename(temporary_.c_str(), path_.c_str()) != 0) Fail(path_ + " : file not open.");
  KeepTemporaryFile();
}

void PngWriter::CopyToStandardOutput() {
  // Writing left the offset at the end of the scratch file. The buffer is free for the copy, as
  // Finish has just drained it.
  if (lseek(fd_, 0, SEEK_SET) != 0) FailWrite();
  for (;;) {
    const ssize_t got = read(fd_, buffer_.get(), kSize);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) FailWrite();
    if (got == 0) break;
    if (!WriteAll(STDOUT_FILENO, buffer_.get(), static_cast<size_t>(got))) Fail("output write error.");
  }
}

void PngWriter::Put(const uint8_t* data, size_t size) {
  if (size >= kSize) {
    // A large block skips the buffer, but the bytes already waiting there must go first to keep
    // the stream in order.
    Drain();
    if (!WriteAll(fd_, data, size)) FailWrite();
    return;
  }
  // After this the data fits, because size is below kSize and an emptied buffer holds kSize bytes.
  if (kSize - used_ < size) Drain();
  std::memcpy(buffer_.get() + used_, data, size);
  used_ += size;
}

void PngWriter::Drain() {
  if (!WriteAll(fd_, buffer_.get(), used_)) FailWrite();
  used_ = 0;
}

void PngWriter::FailWrite() const {
  Fail(path_ == "-" ? std::string("output write error.") : path_ + " : output write error.");
}

void PngWriter::WriteData(png_structp png, png_bytep data, size_t size) {
  static_cast<PngWriter*>(png_get_io_ptr(png))->Put(data, size);
}

// Does nothing, as Drain decides when bytes are written. It must still be passed to libpng, whose
// default flush would treat the writer as a FILE.
void PngWriter::FlushData(png_structp) {}

void PngWriter::LibraryError(png_structp png, png_const_charp message) {
  const auto* self = static_cast<const PngWriter*>(png_get_error_ptr(png));
  Fail(self->path_ + " : " + message + ".");
}
