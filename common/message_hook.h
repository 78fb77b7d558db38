// A program that keeps a transient line on standard error (a progress
// indicator on a terminal) sets beforeMessage to a routine that clears it.
// Every message and warning of the suite's shared code calls
// BeforeMessage() before it writes, so the line never mixes with them.
#pragma once

inline void (*beforeMessage)() = nullptr;

inline void BeforeMessage() {
  if (beforeMessage != nullptr) beforeMessage();
}
