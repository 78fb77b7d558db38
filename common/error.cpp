#include "error.h"

#include <cstdio>

#include "terminate.h"

void Error(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  EndProcess(1);
}
