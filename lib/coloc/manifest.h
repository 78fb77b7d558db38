// The manifest of a batch of coloc runs: tab-separated UTF-8 text, as
// spreadsheets export it, one image set a line after a header line that
// names the columns.
//
// The header must name `image` (each set's name, unique, not empty), `x` and
// `y` (paths relative to the manifest's folder unless absolute; see
// ParseManifest for an empty y); `labels`
// is optional, and an empty labels field is a set without labels.  Any
// further column is copied to the output as it is.  A byte-order mark and
// CRLF line ends are read as if absent; empty lines are skipped.  Every
// failure names its line, "PATH:LINE: message", an empty manifest line 1.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "status.h"

namespace qs {

struct ManifestSet {
  uint64_t line = 0;                // the set's line in the manifest, from 1
  std::string image;                // the set's name
  std::string x, y;                 // the paths as written
  std::string labels;               // as written; empty for none
  std::vector<std::string> copied;  // the copied columns' fields, in order
};

struct Manifest {
  std::string path;                 // the manifest's path as given
  std::string folder;               // the paths' folder with its '/', or empty
  std::vector<std::string> copied;  // the columns copied to the output, in order (image among them)
  std::vector<ManifestSet> sets;
  uint64_t headerLine = 0;  // the header's line, from 1

  // A path as written, as the program opens it.
  std::string Resolve(const std::string& written) const;
};

// The manifest of this text, read from the file at `path` (which names the
// lines of any failure and gives the paths' folder); no file is touched.
// With `yMayBeEmpty` (two channels of one file chosen), a set's y may be
// empty: both channels come from x.
Status ParseManifest(std::string_view path, std::string_view text, Manifest& out, bool yMayBeEmpty = false);

// Every set's paths, present ("PATH:LINE: FILE : not found." for the first
// that is not).
Status CheckManifestPaths(const Manifest& manifest);

// The text of the manifest at `path`, read whole.
Status ReadManifestText(const char* path, std::string& text);

// The manifest at `path`, read whole, then its paths checked, before
// anything runs.
Status ReadManifest(const char* path, Manifest& out, bool yMayBeEmpty = false);

}  // namespace qs
