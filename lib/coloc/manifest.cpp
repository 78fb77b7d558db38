/*
 * Turns a tab-separated manifest into a list of image sets and confirms that the files they name
 * exist. ReadManifest chains the steps: the text is read whole, ParseManifest splits it into sets,
 * then CheckManifestPaths stats each path, and the first failure ends the chain. Parsing touches
 * no file, so it can run on text from elsewhere. Paths stay as written in the sets and are joined
 * to the manifest's folder only through Resolve, which relies on the folder that parsing stored.
 */
#include "manifest.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "parallel_tasks.h"

namespace qs {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The fields are views into `line`, valid only while its buffer lives. Empty fields are kept, so n
// tabs give n + 1 fields: "a\t\tb" gives "a", "" and "b".
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (size_t start = 0;;) {
    const size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
    if (tab == std::string_view::npos) return fields;
    start = tab + 1;
  }
}

class LineFailure {
 public:
  explicit LineFailure(std::string_view path) : path_(path) {}
  Status operator()(uint64_t line, const std::string& message) const {
    return Status::Failure(path_ + ":" + std::to_string(line) + ": " + message);
  }

 private:
  std::string path_;
};

// Any stat failure counts as absent, a folder without search permission included; a directory
// counts as present.
bool Present(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

}  // namespace

// An empty path stays empty, so an omitted y or labels doesn't turn into the folder itself. With
// the manifest at "runs/m.tsv", "a.tif" becomes "runs/a.tif".
std::string Manifest::Resolve(const std::string& written) const {
  if (written.empty() || written.front() == '/') return written;
  return folder + written;
}

Status ParseManifest(std::string_view path, std::string_view text, Manifest& out, bool yMayBeEmpty) {
  const LineFailure failure(path);
  // Cleared first; after a failure it holds whatever was parsed before the faulty line.
  out = Manifest();
  out.path = std::string(path);
  const size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) out.folder = std::string(path.substr(0, slash + 1));
  // Left in place, the mark would become part of the first column's name, and "image" there would
  // not match.
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) text.remove_prefix(kByteOrderMark.size());

  enum { kImage, kX, kY, kLabels, kRoles };
  size_t role[kRoles];
  const size_t none = SIZE_MAX;
  std::fill(std::begin(role), std::end(role), none);
  std::vector<size_t> copied;  // the header's copied columns
  size_t columns = 0;
  bool header = false;
  // The keys are views into the caller's text; remove_prefix below moves only the view, so they
  // stay valid.
  std::unordered_map<std::string_view, uint64_t> lineOf;  // each image name's line
  uint64_t number = 0;
  while (!text.empty()) {
    ++number;
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The last line may lack its newline: npos + 1 would wrap to 0, remove nothing and loop
    // forever.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Skipped only after counting, so later line numbers still match the file.
    if (line.empty()) continue;
    const std::vector<std::string_view> fields = Fields(line);
    if (!header) {
      header = true;
      out.headerLine = number;
      columns = fields.size();
      for (size_t i = 0; i < fields.size(); ++i) {
        const std::string_view name = fields[i];
        if (name.empty()) return failure(number, "column " + std::to_string(i + 1) + " has no name.");
        for (size_t j = 0; j < i; ++j) {
          if (fields[j] == name) return failure(number, "column " + std::string(name) + " named twice.");
        }
        const int r = name == "image" ? kImage : name == "x" ? kX : name == "y" ? kY : name == "labels" ? kLabels : -1;
        if (r >= 0) role[r] = i;
        // The image column has a role and is copied too: the header "image, x, y, dose" gives
        // copied columns 0 and 3.
        if (r != kX && r != kY && r != kLabels) {
          copied.push_back(i);
          out.copied.emplace_back(name);
        }
      }
      for (auto [r, name] : {std::pair{kImage, "image"}, {kX, "x"}, {kY, "y"}}) {
        if (role[r] == none) return failure(number, std::string("no column named ") + name + ".");
      }
      continue;
    }
    // Must come before the role lookups, which index `fields` by the header's positions.
    if (fields.size() != columns) {
      return failure(number,
                     std::to_string(fields.size()) + " fields where the header names " + std::to_string(columns) + ".");
    }
    ManifestSet set;
    set.line = number;
    set.image = std::string(fields[role[kImage]]);
    set.x = std::string(fields[role[kX]]);
    set.y = std::string(fields[role[kY]]);
    if (role[kLabels] != none) set.labels = std::string(fields[role[kLabels]]);
    if (set.image.empty()) return failure(number, "the image name is empty.");
    if (set.x.empty()) return failure(number, "the x path is empty.");
    if (set.y.empty() && !yMayBeEmpty) return failure(number, "the y path is empty.");
    // emplace keeps an existing entry, so `at` gives the line that first used the name.
    const auto [at, added] = lineOf.emplace(fields[role[kImage]], number);
    if (!added) return failure(number, "image " + set.image + " is also on line " + std::to_string(at->second) + ".");
    set.copied.reserve(copied.size());
    for (size_t c : copied) set.copied.emplace_back(fields[c]);
    out.sets.push_back(std::move(set));
  }
  if (!header) return failure(1, "empty manifest.");
  if (out.sets.empty()) return failure(number + 1, "no image sets.");
  return Status();
}

Status ReadManifestText(const char* path, std::string& text) {
  return Guarded([&]() -> Status {
    struct stat info;
    // Checked first because fopen can open a directory for reading, with only the read failing
    // later.
    if (stat(path, &info) == 0 && S_ISDIR(info.st_mode))
      return Status::Failure(std::string(path) + " : is a directory.");
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return Status::Failure(std::string(path) + " : file not open.");
    text.clear();
    char buffer[1 << 16];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    // fread returns 0 both at the end and on an error; ferror tells them apart and must be asked
    // before fclose.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return Status::Failure(std::string(path) + " : read error.");
    return Status();
  });
}

Status ReadManifest(const char* path, Manifest& out, bool yMayBeEmpty) {
  return Guarded([&]() -> Status {
    std::string text;
    if (Status s = ReadManifestText(path, text); !s.ok()) return s;
    if (Status s = ParseManifest(path, text, out, yMayBeEmpty); !s.ok()) return s;
    return CheckManifestPaths(out);
  });
}

Status CheckManifestPaths(const Manifest& manifest) {
  const LineFailure failure(manifest.path);
  for (const ManifestSet& set : manifest.sets) {
    for (const std::string* written : {&set.x, &set.y, &set.labels}) {
      // Empty y and labels are passed over here, as parsing has already decided whether they are
      // allowed.
      if (!written->empty() && !Present(manifest.Resolve(*written))) {
        return failure(set.line, *written + " : not found.");
      }
    }
  }
  return Status();
}

}  // namespace qs
