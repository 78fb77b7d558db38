#include "label_image.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "raster_reader.h"
#ifdef QS_PNG_LABELS
#include <png.h>
#endif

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

bool LooksLikePng(const char* head, size_t got) {
  return got == 2 && static_cast<unsigned char>(head[0]) == 0x89 && head[1] == 'P';
}

// Samples of one plane into the labels, plane z of them.
template <class T>
Status TakeLabels(const PlaneBlock& plane, const char* path, LabelImage& out, uint32_t z) {
  const auto* from = reinterpret_cast<const T*>(plane.data());
  const size_t n = static_cast<size_t>(out.size());
  const size_t at = static_cast<size_t>(z) * n;
  if constexpr (sizeof(T) <= 2 && std::is_unsigned_v<T>) {
    std::copy(from, from + n, out.narrow.begin() + static_cast<std::ptrdiff_t>(at));
  } else {
    for (size_t i = 0; i < n; ++i) {
      if constexpr (std::is_signed_v<T>) {
        if (from[i] < 0)
          return Status::Failure(std::string(path) + " : negative label " + std::to_string(from[i]) + ".");
      }
      out.raster[at + i] = static_cast<int64_t>(from[i]);
    }
  }
  return Status();
}

// Plane `index` (time point, then Z plane, in the file's order) of the
// series into the labels' one plane.
Status LoadLabelPlane(TiffReader& reader, int fd, LabelImage& out, uint32_t index, WarningSink& warnings) {
  const TiffSeries& series = out.series;
  PlaneBlock plane;
  const char* path = out.path.c_str();
  const uint32_t z = index % series.slices, t = index / series.slices;
  if (Status s = reader.ReadPlane(fd, path, series, 0, z, t, plane, warnings); !s.ok()) return s;
  out.loaded = index;
  switch (series.kind) {
    case SampleKind::kUInt8: return TakeLabels<uint8_t>(plane, path, out, 0);
    case SampleKind::kUInt16: return TakeLabels<uint16_t>(plane, path, out, 0);
    case SampleKind::kUInt32: return TakeLabels<uint32_t>(plane, path, out, 0);
    case SampleKind::kInt8: return TakeLabels<int8_t>(plane, path, out, 0);
    case SampleKind::kInt16: return TakeLabels<int16_t>(plane, path, out, 0);
    default: return TakeLabels<int32_t>(plane, path, out, 0);
  }
}

// The first series of a TIFF file (one channel, integers of up to 32
// bits): its first plane read, the file kept open for the others.
Status ReadLabelSeries(TiffReader& reader, int fd, const char* path, LabelImage& out, WarningSink& warnings) {
  TiffSeries& series = out.series;
  if (Status s = reader.ReadSeries(fd, path, series, warnings); !s.ok()) return s;
  const std::string name(path);
  if (series.channels != 1) {
    return Status::Failure(name + " : " + std::to_string(series.channels) + " channels; labels have one.");
  }
  switch (series.kind) {
    case SampleKind::kUInt8:
    case SampleKind::kUInt16:
    case SampleKind::kUInt32:
    case SampleKind::kInt8:
    case SampleKind::kInt16:
    case SampleKind::kInt32: break;
    default: return Status::Failure(name + " : " + KindName(series.kind) + " samples not supported.");
  }
  constexpr auto kSide = static_cast<uint32_t>(std::numeric_limits<int32_t>::max());
  if (series.width > kSide || series.height > kSide) return Status::Failure(name + " : image too large.");
  out.path = name;
  out.width = static_cast<int32_t>(series.width);
  out.height = static_cast<int32_t>(series.height);
  out.planes = series.slices * series.frames;
  out.isNarrow = series.kind == SampleKind::kUInt8 || series.kind == SampleKind::kUInt16;
  out.isRaster = !out.isNarrow;
  if (out.isNarrow) {
    out.narrow.assign(static_cast<size_t>(out.size()), 0);
  } else {
    out.raster.assign(static_cast<size_t>(out.size()), 0);
  }
  if (Status s = LoadLabelPlane(reader, fd, out, 0, warnings); !s.ok()) return s;
  if (out.planes > 1) {
    out.file = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (out.file < 0) return Status::Failure(name + " : file not found.");
  }
  return Status();
}

#ifdef QS_PNG_LABELS
// libpng reads the file through pread from its start; its failures end in
// a longjmp back to ReadPngLabels.
struct PngSource {
  int fd;
  off_t at = 0;
};

void PngRead(png_structp png, png_bytep to, size_t n) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  size_t got = 0;
  while (got < n) {
    const ssize_t r = pread(source->fd, to + got, n - got, source->at + static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) png_error(png, "unexpected end of file.");
    got += static_cast<size_t>(r);
  }
  source->at += static_cast<off_t>(n);
}

[[noreturn]] void PngFailure(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void PngWarning(png_structp, png_const_charp) {}

// An 8- or 16-bit grey PNG image's samples, one plane of labels.  Nothing
// between the setjmp and a jump owns memory of its own: the row table and
// the status live in the caller's frame.
Status ReadPngRows(png_structp png, png_infop info, int fd, const std::string& name, LabelImage& out,
                   std::vector<png_bytep>& rows, Status& result) {
  PngSource source{fd};
  png_set_read_fn(png, &source, PngRead);
  if (setjmp(png_jmpbuf(png)) != 0) {
    out.narrow.clear();
    return result.ok() ? Status::Failure(name + " : bad PNG data.") : result;
  }
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  const int depth = png_get_bit_depth(png, info);
  if (png_get_color_type(png, info) != PNG_COLOR_TYPE_GRAY || (depth != 8 && depth != 16)) {
    result = Status::Failure(name + " : PNG labels must be 8- or 16-bit grey.");
    png_longjmp(png, 1);
  }
  if (depth == 16 && std::endian::native == std::endian::little) png_set_swap(png);  // PNG is big-endian
  png_read_update_info(png, info);
  // A compressed row holds at most about a thousand samples per byte: a
  // file claiming far more than its size can hold is refused before its
  // room is reserved.
  const uint64_t values = uint64_t{width} * height;
  struct stat st;
  bool fits = !(fstat(fd, &st) == 0 && values / 1032 > static_cast<uint64_t>(st.st_size) + 1);
  if (fits) {
    try {
      out.narrow.assign(static_cast<size_t>(values), 0);
      rows.resize(height);
    } catch (const std::bad_alloc&) {
      fits = false;
      result = Status::OutOfMemory();
    }
  }
  if (!fits) png_longjmp(png, 1);
  // 8-bit samples are read into the first half of each row, then widened.
  for (png_uint_32 r = 0; r < height; ++r) rows[r] = reinterpret_cast<png_bytep>(out.narrow.data() + size_t{r} * width);
  png_read_image(png, rows.data());
  if (depth == 8) {
    for (png_uint_32 r = 0; r < height; ++r) {
      uint16_t* row = out.narrow.data() + size_t{r} * width;
      const auto* bytes = reinterpret_cast<const uint8_t*>(row);
      for (png_uint_32 j = width; j-- > 0;) row[j] = bytes[j];
    }
  }
  out.width = static_cast<int32_t>(width);
  out.height = static_cast<int32_t>(height);
  out.planes = 1;
  out.isNarrow = true;
  return Status();
}

Status ReadPngLabels(int fd, const char* path, LabelImage& out) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngFailure, PngWarning);
  if (png == nullptr) return Status::OutOfMemory();
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return Status::OutOfMemory();
  }
  const std::string name(path);
  std::vector<png_bytep> rows;
  Status result;
  Status read = ReadPngRows(png, info, fd, name, out, rows, result);
  png_destroy_read_struct(&png, &info, nullptr);
  return read;
}
#else
Status ReadPngLabels(int, const char* path, LabelImage&) {
  return Status::Failure(std::string(path) + " : no PNG support in this build.");
}
#endif

}  // namespace

LabelImage::~LabelImage() {
  if (file >= 0) close(file);
}

Status LabelImage::Load(TiffReader& reader, uint32_t plane, WarningSink& warnings) {
  if (file < 0 || plane == loaded) return Status();
  return LoadLabelPlane(reader, file, *this, plane, warnings);
}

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
  const bool everyPage = reader.profile() == TiffProfile::kEveryPage;
  const bool png = everyPage && LooksLikePng(head, got);
  out.isRaster = !png && !LooksLikeTiff(head, got);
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
  if (png) {
    out.isRaster = false;
    return ReadPngLabels(file.get(), path, out);
  }
  if (everyPage) {
    out.isRaster = false;
    return ReadLabelSeries(reader, file.get(), path, out, warnings);
  }
  Status status = reader.ReadImage(file.get(), path, out.tiff, warnings);
  out.width = out.tiff.width();
  out.height = out.tiff.height();
  return status;
}

}  // namespace qs
