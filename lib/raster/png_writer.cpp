/*
 * Encodes a picture with libpng and sends its bytes through a one-megabyte buffer to a scratch
 * descriptor. The calls must come in order: Open, Start, WriteRow once for each row, then Complete
 * and Commit, or Finish for both. libpng hands its output to WriteData, which passes it to Put;
 * Put and Drain empty the buffer through WriteAll. Errors inside libpng come back by longjmp to
 * the setjmp of the method that is running, which returns the status kept in failure_.
 */
#include "png_writer.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace qs {

namespace {

// Loops because write may take only part of the data: if 4 of 10 bytes are taken, the next turn
// offers the other 6. A result of 0 counts as failure, so the loop cannot spin without progress.
bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t put = write(fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

}  // namespace

PngWriter::PngWriter() = default;

PngWriter::~PngWriter() {
  if (png_ != nullptr) png_destroy_write_struct(&png_, &info_);
  // For a named path the descriptor belongs to file_, which closes it itself; only the duplicate
  // made for "-" is closed here.
  if (path_ == "-" && fd_ >= 0) close(fd_);
}

Status PngWriter::Open(std::string path, bool removeOnExit) {
  path_ = std::move(path);
  buffer_.reset(new (std::nothrow) uint8_t[kSize]);
  if (buffer_ == nullptr) return Status::OutOfMemory();
  if (path_ == "-") {
    // Anonymous, and above the standard streams: were standard output
    // closed, the copy must fail rather than land in the scratch file.
    std::FILE* scratch = std::tmpfile();
    if (scratch == nullptr) return Status::Failure(path_ + " : file not open.");
    fd_ = fcntl(fileno(scratch), F_DUPFD, STDERR_FILENO + 1);
    // The duplicate keeps the nameless file alive after the stream is closed.
    std::fclose(scratch);
    if (fd_ < 0) return Status::Failure(path_ + " : file not open.");
    return Status();
  }
  if (Status s = file_.Create(path_, removeOnExit); !s.ok()) return s;
  fd_ = file_.fd();
  return Status();
}

Status PngWriter::Start(uint32_t width, uint32_t height, PixelFormat format, const ColourMap& map) {
  png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, this, LibraryError, LibraryWarning);
  if (png_ == nullptr) return Status::OutOfMemory();
  info_ = png_create_info_struct(png_);
  if (info_ == nullptr) return Status::OutOfMemory();
  if (setjmp(png_jmpbuf(png_))) return failure_;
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
    png_set_filter(png_, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  } else if (format == PixelFormat::kGrey) {
    png_set_filter(png_, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  }
  png_write_info(png_, info_);
  return Status();
}

Status PngWriter::WriteRow(const uint8_t* row) {
  // Set again in each method that calls libpng: a jump to a setjmp whose function has already
  // returned would be undefined.
  if (setjmp(png_jmpbuf(png_))) return failure_;
  png_write_row(png_, row);
  return Status();
}

Status PngWriter::Complete() {
  if (setjmp(png_jmpbuf(png_))) return failure_;
  png_write_end(png_, info_);
  // png_write_end leaves the last bytes in the buffer, and FlushData does nothing, so they reach
  // the file only here.
  if (Status s = Drain(); !s.ok()) return s;
  if (path_ != "-") {
    // file_ is about to close this descriptor, so the copy of its number is dropped.
    fd_ = -1;
    if (Status s = file_.Close(); !s.ok()) return s;
  }
  complete_ = true;
  return Status();
}

Status PngWriter::Commit() {
  if (!complete_) return Status::Internal(path_ + " : picture not complete.");
  // Cleared before the attempt, so a second Commit is refused even if this one fails.
  complete_ = false;
  return path_ == "-" ? CopyToStandardOutput() : file_.Commit();
}

Status PngWriter::Finish() {
  if (Status s = Complete(); !s.ok()) return s;
  return Commit();
}

Status PngWriter::CopyToStandardOutput() {
  // Writing left the offset at the end of the scratch file; without the rewind the first read
  // would return 0 and nothing would be copied.
  if (lseek(fd_, 0, SEEK_SET) != 0) return WriteFailure();
  for (;;) {
    const ssize_t got = read(fd_, buffer_.get(), kSize);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return WriteFailure();
    if (got == 0) break;
    if (!WriteAll(STDOUT_FILENO, buffer_.get(), static_cast<size_t>(got))) {
      return Status::Failure("output write error.");
    }
  }
  return Status();
}

// Called from inside libpng: a failure leaves through libpng's error path,
// with nothing in this frame to destroy.
void PngWriter::Put(const uint8_t* data, size_t size) {
  // A block as large as the buffer is written directly, but after the buffered bytes, to keep the
  // stream in order.
  if (size >= kSize) {
    if (!Drained() || !WriteAll(fd_, data, size)) {
      if (failure_.ok()) failure_ = WriteFailure();
      png_error(png_, "write");
    }
    return;
  }
  // With 1048000 bytes used, 576 more fit exactly; 577 would drain the buffer first.
  if (kSize - used_ < size && !Drained()) png_error(png_, "write");
  std::memcpy(buffer_.get() + used_, data, size);
  used_ += size;
}

bool PngWriter::Drained() {
  if (!WriteAll(fd_, buffer_.get(), used_)) {
    failure_ = WriteFailure();
    return false;
  }
  used_ = 0;
  return true;
}

Status PngWriter::Drain() { return Drained() ? Status() : failure_; }

Status PngWriter::WriteFailure() const {
  return Status::Failure(path_ == "-" ? std::string("output write error.") : path_ + " : output write error.");
}

void PngWriter::WriteData(png_structp png, png_bytep data, size_t size) {
  static_cast<PngWriter*>(png_get_io_ptr(png))->Put(data, size);
}

void PngWriter::FlushData(png_structp) {}

void PngWriter::LibraryError(png_structp png, png_const_charp message) {
  auto* self = static_cast<PngWriter*>(png_get_error_ptr(png));
  // A failure recorded by Put or Drained is kept, so the caller sees the output error and not the
  // bare "write" text passed to png_error.
  if (self->failure_.ok()) self->failure_ = Status::Failure(self->path_ + " : " + message + ".");
  longjmp(png_jmpbuf(png), 1);
}

}  // namespace qs
