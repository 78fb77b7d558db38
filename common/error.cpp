/*
 * Runs the message hook before printing, then leaves through EndProcess.
 */
#include "error.h"

#include <cstdio>

#include "message_hook.h"
#include "terminate.h"

void Error(const char* message) {
  BeforeMessage();
  std::fprintf(stderr, "%s\n", message);
  EndProcess(1);
}
