#include "label_image.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>
#include <thread>

#include "raster_reader.h"

namespace qs {

namespace {

// A descriptor closed with its owner.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { Close(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  void Reset(int fd) {
    Close();
    fd_ = fd;
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Up to n bytes, fewer only at the end or on a failure.
size_t ReadFully(int fd, char* to, size_t n) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = read(fd, to + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

bool WriteFully(int fd, const char* from, size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, from, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    from += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool LooksLikeTiff(const char* head, size_t got) {
  return got < 2 || (head[0] == 'I' && head[1] == 'I') || (head[0] == 'M' && head[1] == 'M');
}

// A TIFF file's offsets are 32 bits: nothing past this is ever read.
constexpr uint64_t kLargestTiff = uint64_t{1} << 33;

// The head already taken and the rest of a stream, into an anonymous file
// in memory that the TIFF reader reads in place.  -1 when none can be had.
int InMemory(const char* head, size_t got, int from) {
  const int fd = memfd_create("labels", MFD_CLOEXEC);
  if (fd < 0) return -1;
  bool ok = WriteFully(fd, head, got);
  static constexpr size_t kChunk = size_t{1} << 20;
  std::string chunk(kChunk, '\0');
  for (uint64_t total = got; ok && total < kLargestTiff;) {
    const size_t n = ReadFully(from, chunk.data(), kChunk);
    if (n == 0) break;
    ok = WriteFully(fd, chunk.data(), n);
    total += n;
  }
  if (!ok) {
    close(fd);
    return -1;
  }
  return fd;
}

// The head already taken, then the rest of a stream, as the read end of a
// pipe that a thread of its own feeds from a copy of the stream's
// descriptor.  The reader may stop early: the feeder then finds the pipe
// closed (SIGPIPE blocked on its thread) once the stream gives more, and
// ends; nobody waits for it, as the stream may never give more.
class PrefixedStream {
 public:
  PrefixedStream(const char* head, size_t got, int from) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return;
    read_.Reset(ends[0]);
    const int source = fcntl(from, F_DUPFD_CLOEXEC, 0);
    if (source < 0) {
      close(ends[1]);
      read_.Close();
      return;
    }
    try {
      std::thread([first = std::string(head, got), source, sink = ends[1]] { Feed(first, source, sink); }).detach();
    } catch (const std::exception&) {
      close(source);
      close(ends[1]);
      read_.Close();
    }
  }

  int fd() const { return read_.get(); }

 private:
  static void Feed(const std::string& first, int source, int sink) {
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    static constexpr size_t kChunk = size_t{1} << 16;
    std::string chunk(kChunk, '\0');
    bool ok = WriteFully(sink, first.data(), first.size());
    while (ok) {
      const size_t n = ReadFully(source, chunk.data(), kChunk);
      if (n == 0) break;
      ok = WriteFully(sink, chunk.data(), n);
    }
    close(sink);
    close(source);
  }

  Descriptor read_;
};

Status ReadRaster(int fd, const char* path, LabelImage& out) {
  RasterReader reader(fd, path);
  const RasterHeader header = reader.ReadHeader();
  constexpr auto kSide = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
  if (!reader.failed() && (header.width > kSide || header.height > kSide)) reader.FailHere("bad header.");
  if (reader.failed()) return reader.status();
  out.width = static_cast<int32_t>(header.width);
  out.height = static_cast<int32_t>(header.height);
  const uint64_t count = header.width * header.height;
  out.raster.clear();
  for (uint64_t i = 0; i < count && !reader.failed(); ++i) {
    const RasterValue v = reader.Next();
    if (v.tooLarge || v.magnitude > (uint64_t{1} << 63) - !v.negative) {
      reader.FailHere("label out of range.");
    } else {
      out.raster.push_back(v.negative ? static_cast<int64_t>(~v.magnitude + 1) : static_cast<int64_t>(v.magnitude));
    }
  }
  if (!reader.failed()) reader.Finish();
  return reader.status();
}

}  // namespace

Status ReadLabelImage(TiffReader& reader, const char* path, LabelImage& out, WarningSink& warnings) {
  Descriptor file(open(path, O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return Status::Failure(std::string(path) + " : file not found.");
  struct stat info;
  const bool inPlace = fstat(file.get(), &info) == 0 && (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode));
  char head[2] = {0, 0};
  size_t got = 0;
  if (inPlace) {
    for (ssize_t r; got < 2 && (r = pread(file.get(), head + got, 2 - got, static_cast<off_t>(got))) != 0;) {
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) break;
      got += static_cast<size_t>(r);
    }
  } else {
    got = ReadFully(file.get(), head, 2);
  }
  out.isRaster = !LooksLikeTiff(head, got);
  if (out.isRaster) {
    if (inPlace) return ReadRaster(file.get(), path, out);
    const PrefixedStream stream(head, got, file.get());
    if (stream.fd() < 0) return Status::Failure(std::string(path) + " : read error.");
    return ReadRaster(stream.fd(), path, out);
  }
  if (!inPlace) {
    file.Reset(InMemory(head, got, file.get()));
    if (file.get() < 0) return Status::OutOfMemory();
  }
  Status status = reader.ReadImage(file.get(), path, out.tiff, warnings);
  out.width = out.tiff.width();
  out.height = out.tiff.height();
  return status;
}

}  // namespace qs
