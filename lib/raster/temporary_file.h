// Output files written safely: a file is written under a temporary name
// beside its path and renamed onto the path only when it is complete, so a
// failed run leaves nothing behind and never a partial file in place of an
// older one.  Only a regular file (or a symbolic link to one) is ever
// replaced: a device, a FIFO, a socket or a folder of that name is refused.
//
// For a program, the temporary file can also be removed when the process
// ends before it is kept: by any exit, or by any fatal signal that can be
// caught (the process then ends by that same signal).  Up to four such
// files at a time.
#pragma once

#include <string>

#include "status.h"

namespace qs {

// Whether a file may be written to path, checked before any work is done:
// "PATH : not a regular file." when something other than a regular file
// has that name, "PATH : file not open." when its folder is missing or
// cannot take a new file.  Ok for "-" (standard output).
Status CheckOutputFile(const std::string& path);

class TemporaryFile {
 public:
  TemporaryFile() = default;
  ~TemporaryFile();  // closes and removes the file unless it was committed
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  // Makes the temporary file beside path (beside the file that a symbolic
  // link names), after CheckOutputFile's checks.  With removeOnExit, the
  // file is also removed when the process ends early, by exit or signal;
  // that sets signal handlers, so it is for programs only.
  Status Create(const std::string& path, bool removeOnExit);
  int fd() const { return fd_; }
  // Closes the file: "PATH : output write error." when its last data did
  // not reach the disk.  The file stays temporary.
  Status Close();
  // Closes the file if open, and renames it onto the path.
  Status Commit();

 private:
  void Remove();

  std::string path_;       // as the caller named it: the messages' path
  std::string target_;     // the file replaced: path_, or what its link names
  std::string temporary_;  // empty when there is none
  int slot_ = -1;          // the removal at exit's slot, when it has one
  int fd_ = -1;
};

}  // namespace qs
