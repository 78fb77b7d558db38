// How rasterpng ends on a bad input, and how it leaves no picture behind.
#pragma once

#include <string>

// The message and a newline on standard error, then exit status 1.  The one
// place rasterpng prints an error.
[[noreturn]] void Fail(const std::string& message);

// The partly written picture at path is removed if the program ends before
// KeepTemporaryFile(): by Fail, by any other exit, or by a signal that ends
// the process.  One file at a time.
void RemoveOnExit(const std::string& path);
void KeepTemporaryFile();
