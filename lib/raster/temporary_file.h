// A file being written under a temporary name is removed if the process
// ends before it is kept: by any exit, or by a signal that ends the process.
// One file at a time.
#pragma once

#include <string>

#include "status.h"

namespace qs {

// Fails (with "PATH : file not open.") only for a path too long to keep.
Status RemoveOnExit(const std::string& path);
void KeepTemporaryFile();

}  // namespace qs
