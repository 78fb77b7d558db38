// The slice list: directory listing, inline list or name file; the headers
// of all images; the numeric and byte orders.
//
// Every source is read twice, once to count the names and once to take
// them, so the list is allocated once at its exact size.  The paths and the
// inline words are strings of any length.
#include "slice_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "tiff_reader.h"

namespace qs {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "TEXT : message."
Status Failure(std::string_view text, const char* message) {
  return Status::Failure(std::string(text).append(" : ").append(message).append("."));
}

// The state of one listing: the paths so far, the running maxima, and the
// first failure, after which nothing more is read.
class SliceList {
 public:
  SliceList(const char* directory, WarningSink& warnings, bool rastersToo = false)
      : directory_(std::string(directory) + '/'), warnings_(warnings), rastersToo_(rastersToo) {}

  bool failed() const { return !status_.ok(); }
  void Fail(std::string_view text, const char* message) {
    if (!failed()) status_ = Failure(text, message);
  }

  // Room for count paths.
  void Alloc(size_t count) {
    try {
      paths_.reserve(count);
    } catch (const std::exception&) {
      Fail(directory_, "no memory for paths");
    }
  }

  // Adds the path of one image, after its header has been read and tested.
  void Peep(std::string_view name) {
    if (failed()) return;
    std::string path;
    try {
      path.reserve(directory_.size() + name.size());
      path.append(directory_).append(name);
    } catch (const std::exception&) {
      return Fail(directory_, "no memory for path");
    }
    if (rastersToo_ && !StartsAsTiff(path.c_str())) {
      paths_.push_back(std::move(path));
      return;
    }
    TiffInfo info;
    Status read = reader_.ReadInfo(path.c_str(), TiffFields{.size = true, .depth = true}, info, warnings_);
    if (!read.ok()) {
      status_ = std::move(read);
      return;
    }
    nx = std::max(nx, info.width);
    ny = std::max(ny, info.height);
    bps = std::max(bps, info.bitsPerSample);
    paths_.push_back(std::move(path));
  }

  const std::string& directory() const { return directory_; }
  std::vector<std::string>& paths() { return paths_; }
  Status& status() { return status_; }

  int32_t nx = 0;   // largest width so far
  int32_t ny = 0;   // largest height so far
  int32_t bps = 0;  // largest bits per sample so far

 private:
  // True unless the file can be opened and its first two bytes are not
  // those of a TIFF file.
  static bool StartsAsTiff(const char* path) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    char magic[2] = {0, 0};
    const ssize_t got = read(fd, magic, 2);
    close(fd);
    return got < 2 || (magic[0] == 'I' && magic[1] == 'I') || (magic[0] == 'M' && magic[1] == 'M');
  }

  std::string directory_;  // the directory argument and '/'
  WarningSink& warnings_;
  bool rastersToo_;  // label slices: text rasters are listed unread
  TiffReader reader_;
  std::vector<std::string> paths_;
  Status status_;
};

// ---- orders ----

enum class Order { Normal, Reverse, Ascending, Descending, Unknown };

// The order that a list argument of "-" or "--..." asks for.  After the two
// '-' the first letter must be 'n' or 'r', and the next character the end
// or the other letter; anything after that is not looked at.
Order ChooseOrder(const char* list) {
  if (list[1] == '\0') return Order::Normal;
  const char first = list[2];
  if (first != 'n' && first != 'r') return Order::Unknown;
  const char second = list[3];
  if (second == '\0') return first == 'n' ? Order::Ascending : Order::Reverse;
  if (second == (first == 'n' ? 'r' : 'n')) return Order::Descending;
  return Order::Unknown;
}

// The first number of an image name: from the first '+', '-' or digit, the
// longest decimal number (sign, digits with an optional fraction, optional
// exponent).  A sign that no number follows means the name has none; the
// scan does not go on.
bool Numeric(std::string_view name, double* value) {
  const size_t start = name.find_first_of("+-0123456789");
  if (start == std::string_view::npos) return false;
  const size_t n = name.size();
  size_t j = start;
  if (name[j] == '+' || name[j] == '-') ++j;
  size_t digits = 0;
  for (; j < n && IsDigit(name[j]); ++j) ++digits;
  if (j < n && name[j] == '.') {
    for (++j; j < n && IsDigit(name[j]); ++j) ++digits;
  }
  if (digits == 0) return false;
  if (j < n && (name[j] == 'e' || name[j] == 'E')) {
    size_t k = j + 1;
    if (k < n && (name[k] == '+' || name[k] == '-')) ++k;
    if (k < n && IsDigit(name[k])) {
      while (k < n && IsDigit(name[k])) ++k;
      j = k;
    }
  }
  // Only plain decimal text reaches strtod, so it never reads hexadecimal
  // or words such as "inf".
  *value = std::strtod(std::string(name.substr(start, j - start)).c_str(), nullptr);
  return true;
}

struct SortKey {
  std::string_view name;
  bool numbered;
  double number;
  size_t index;  // into the unsorted list
};

// Unnumbered names first, in byte order, then by increasing number; names
// with equal numbers keep byte order among themselves.
bool AscendingLess(const SortKey& a, const SortKey& b) {
  if (a.numbered != b.numbered) return b.numbered;
  if (a.numbered && a.number != b.number) return a.number < b.number;
  return a.name < b.name;
}

// Sorts the paths by their image names (each path with the directory and its
// '/' skipped).  std::string_view compares bytes as unsigned values.
void SortPaths(std::vector<std::string>& paths, size_t directoryLength, Order order) {
  std::vector<SortKey> keys;
  keys.reserve(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    SortKey key{std::string_view(paths[i]).substr(directoryLength), false, 0.0, i};
    key.numbered = Numeric(key.name, &key.number);
    keys.push_back(key);
  }
  auto sortBy = [&keys](auto less) { std::sort(keys.begin(), keys.end(), less); };
  switch (order) {
    case Order::Normal: sortBy([](const SortKey& a, const SortKey& b) { return a.name < b.name; }); break;
    case Order::Reverse: sortBy([](const SortKey& a, const SortKey& b) { return b.name < a.name; }); break;
    case Order::Ascending: sortBy(AscendingLess); break;
    case Order::Descending: sortBy([](const SortKey& a, const SortKey& b) { return AscendingLess(b, a); }); break;
    case Order::Unknown: break;
  }
  std::vector<std::string> sorted;
  sorted.reserve(paths.size());
  for (const SortKey& key : keys) sorted.push_back(std::move(paths[key.index]));
  paths = std::move(sorted);
}

// ---- the three sources ----

bool DotOrDotDot(const char* name) { return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0; }

class Directory {
 public:
  explicit Directory(const char* path) : dir_(opendir(path)) {}
  ~Directory() {
    if (dir_ != nullptr) closedir(dir_);
  }
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  DIR* get() const { return dir_; }

 private:
  DIR* dir_;
};

void ListDirectory(SliceList& list, const char* directory, const char* order) {
  Directory dir(directory);
  if (dir.get() == nullptr) return list.Fail(directory, "directory not open");
  size_t count = 0;
  while (const dirent* entry = readdir(dir.get())) {
    if (!DotOrDotDot(entry->d_name)) ++count;
  }
  if (count == 0) return list.Fail(directory, "no image file name");
  list.Alloc(count);
  rewinddir(dir.get());
  while (!list.failed() && list.paths().size() < count) {
    const dirent* entry = readdir(dir.get());
    if (entry == nullptr) break;
    if (!DotOrDotDot(entry->d_name)) list.Peep(entry->d_name);
  }
  if (list.failed()) return;
  if (list.paths().size() < count) return list.Fail(directory, "missing image file name");

  const Order chosen = ChooseOrder(order);
  if (chosen == Order::Unknown) return list.Fail(order + 1, "unknown sorting option");
  SortPaths(list.paths(), list.directory().size(), chosen);
}

// Calls take(word) for each word of text, in order.
template <class Take>
void ForEachWord(std::string_view text, Take take) {
  size_t i = 0;
  const size_t n = text.size();
  for (;;) {
    while (i < n && IsSpace(text[i])) ++i;
    if (i == n) return;
    size_t end = i;
    while (end < n && !IsSpace(text[end])) ++end;
    take(text.substr(i, end - i));
    i = end;
  }
}

void ListInline(SliceList& list, const char* text) {
  size_t count = 0;
  ForEachWord(text, [&count](std::string_view) { ++count; });
  if (count == 0) return list.Fail(text, "no image file name");
  list.Alloc(count);
  ForEachWord(text, [&list](std::string_view word) { list.Peep(word); });
}

// One line of a name file at a time, at most kLineRead characters per read
// (the newline included).  A read that starts with a NUL byte is ignored.
constexpr int kLineRead = 1022;

class NameFile {
 public:
  NameFile(const char* path, SliceList& list) : path_(path), file_(std::fopen(path, "r")), list_(list) {
    if (file_ == nullptr) list.Fail(path, "name file not open");
  }
  ~NameFile() {
    if (file_ != nullptr) std::fclose(file_);
  }
  NameFile(const NameFile&) = delete;
  NameFile& operator=(const NameFile&) = delete;

  // The first word of the next line that has one; false at the end and
  // after a failure.
  bool NextName(std::string_view* name) {
    if (list_.failed()) return false;
    while (std::fgets(line_, sizeof line_, file_) != nullptr) {
      const size_t length = std::strlen(line_);
      if (length == 0) continue;
      if (length == kLineRead && line_[length - 1] != '\n') {
        list_.Fail(path_, "too long line");
        return false;
      }
      bool found = false;
      ForEachWord(std::string_view(line_, length), [&](std::string_view word) {
        if (!found) *name = word;
        found = true;
      });
      if (found) return true;
    }
    return false;
  }
  void Rewind() { std::rewind(file_); }

 private:
  const char* path_;
  FILE* file_;
  SliceList& list_;
  char line_[kLineRead + 1];
};

void ListNameFile(SliceList& list, const char* path) {
  NameFile file(path, list);
  size_t count = 0;
  std::string_view name;
  while (file.NextName(&name)) ++count;
  if (list.failed()) return;
  if (count == 0) return list.Fail(path, "no image file name");
  list.Alloc(count);
  file.Rewind();
  while (list.paths().size() < count && file.NextName(&name)) list.Peep(name);
  if (list.failed()) return;
  if (list.paths().size() < count) return list.Fail(path, "missing image file name");
}

// The list the argument asks for, into slices.
SliceList& ListSlices(SliceList& slices, const char* directory, const char* list) {
  if (list[0] != '-') {
    ListNameFile(slices, list);
  } else if (list[1] != '-' && list[1] != '\0') {
    ListInline(slices, list + 1);
  } else {
    ListDirectory(slices, directory, list);
  }
  return slices;
}

}  // namespace

Status ListLabelSlices(const char* directory, const char* list, std::vector<std::string>* paths,
                       WarningSink& warnings) {
  SliceList slices(directory, warnings, true);
  if (ListSlices(slices, directory, list).failed()) return std::move(slices.status());
  *paths = std::move(slices.paths());
  return Status();
}

Status CheckSliceImages(const char* directory, const char* list, std::vector<std::string>* paths, int32_t* width,
                        int32_t* height, int32_t* count, int32_t* bits, WarningSink& warnings) {
  SliceList slices(directory, warnings);
  if (ListSlices(slices, directory, list).failed()) return std::move(slices.status());
  if (width != nullptr) *width = slices.nx;
  if (height != nullptr) *height = slices.ny;
  if (count != nullptr) *count = static_cast<int32_t>(slices.paths().size());
  if (bits != nullptr) *bits = slices.bps;
  *paths = std::move(slices.paths());
  return Status();
}

}  // namespace qs
