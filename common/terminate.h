// The one way a fatal error ends a program of the suite.
#pragma once

#include <cstdlib>

#ifdef QS_FUZZ_SEAM
#include <csetjmp>
// An in-process fuzzer sets this jump buffer before each input; a fatal error
// jumps back to it instead of ending the process.
inline std::jmp_buf qsFuzzJump;
#endif

[[noreturn]] inline void EndProcess(int status) {
#ifdef QS_FUZZ_SEAM
  std::longjmp(qsFuzzJump, status == 0 ? 1 : status);
#else
  std::exit(status);
#endif
}
