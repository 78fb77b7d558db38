// How rasterpng ends on a bad input.
#pragma once

#include <string>

// The message and a newline on standard error, then exit status 1.  The one
// place rasterpng prints an error.
[[noreturn]] void Fail(const std::string& message);
