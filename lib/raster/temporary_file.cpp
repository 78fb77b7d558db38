/*
 * Keeps one path in static storage and unlinks it from an exit hook or a signal handler while
 * haveTemporary is set.
 */
#include "temporary_file.h"

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

namespace qs {

namespace {

// A fixed buffer, not a std::string: the signal handler may only read it.
char temporaryPath[4096];
volatile std::sig_atomic_t haveTemporary = 0;

void RemoveTemporary() {
  if (haveTemporary) {
    unlink(temporaryPath);
    haveTemporary = 0;
  }
}

extern "C" void RemoveAndReraise(int signal) {
  RemoveTemporary();
  // With the default action restored, the process still dies of the signal, as its parent expects.
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

}  // namespace

Status RemoveOnExit(const std::string& path) {
  static const bool registered = [] {
    std::atexit(RemoveTemporary);
    for (int signal : {SIGHUP, SIGINT, SIGPIPE, SIGTERM}) std::signal(signal, RemoveAndReraise);
    return true;
  }();
  (void)registered;
  if (path.size() >= sizeof temporaryPath) return Status::Failure(path + " : file not open.");
  // Cleared during the copy, so a signal arriving midway cannot unlink a half-written path.
  haveTemporary = 0;
  std::memcpy(temporaryPath, path.c_str(), path.size() + 1);
  haveTemporary = 1;
  return Status();
}

void KeepTemporaryFile() { haveTemporary = 0; }

}  // namespace qs
