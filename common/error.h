// Program-wide fatal error: the message and a newline on standard error,
// then exit status 1.
#pragma once

[[noreturn]] void Error(const char* message);
