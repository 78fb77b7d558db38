#include "temporary_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace qs {

namespace {

// --- removal at exit and on fatal signals ----------------------------------

// Fixed buffers, not std::strings: the signal handler may only read them.
// A few files at a time (a picture and a report, say), one slot each.
constexpr int kSlots = 4;
char temporaryPath[kSlots][4096];
// Lock-free, so the handler may read them on any thread: 0 for a free slot,
// 1 for a file to remove, 2 while a slot is being filled.
std::atomic<int> haveTemporary[kSlots];

// Every signal whose default action ends the process and that can be
// caught; the real-time signals are added at run time.
constexpr int kFatalSignals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV,
    SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

constexpr int kSignalSlots = 128;
// What each signal did before the handler was set, to hand it back.
struct sigaction previous[kSignalSlots];

void RemoveTemporary() {
  for (int slot = 0; slot < kSlots; ++slot) {
    int kept = 1;
    if (haveTemporary[slot].compare_exchange_strong(kept, 0)) unlink(temporaryPath[slot]);
  }
}

// Async-signal-safe: removes the file, gives the signal back its former
// action (the default, unless a sanitizer's handler was there) and raises
// it again, which ends the process by that signal once this returns.
extern "C" void RemoveAndReraise(int signal) {
  const int saved = errno;
  RemoveTemporary();
  if (signal > 0 && signal < kSignalSlots) sigaction(signal, &previous[signal], nullptr);
  raise(signal);
  errno = saved;
}

void Catch(int signal) {
  if (signal <= 0 || signal >= kSignalSlots) return;
  struct sigaction old {};
  if (sigaction(signal, nullptr, &old) != 0) return;
  // A signal ignored by whoever started the program (nohup, a background
  // job's SIGINT) stays ignored: it does not end the process.
  if ((old.sa_flags & SA_SIGINFO) == 0 && old.sa_handler == SIG_IGN) return;
  previous[signal] = old;
  struct sigaction action {};
  action.sa_handler = RemoveAndReraise;
  sigfillset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(signal, &action, nullptr);
}

void CatchFatalSignals() {
  for (int signal : kFatalSignals) Catch(signal);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) Catch(signal);
}

// Signals held off on this thread for a scope: a file made and recorded in
// it is never left between the two.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &saved_);
  }
  ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t saved_;
};

// --- where an output file goes ---------------------------------------------

Status NotOpen(const std::string& path) { return Status::Failure(path + " : file not open."); }

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The file that a write to path replaces or makes (path itself, or the
// file its symbolic link names), and that file's permissions when it
// exists (0 when it does not, or has none).
Status Target(const std::string& path, std::string& target, mode_t& mode) {
  mode = 0;
  if (path.empty()) return NotOpen(path);
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0) {
    target = path;
    if (S_ISLNK(st.st_mode)) {
      // Written through: the link stays and the file it names is replaced.
      // A link to nothing is refused, as is a link to a link to nothing.
      std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
      if (resolved == nullptr || stat(resolved.get(), &st) != 0) return NotOpen(path);
      target = resolved.get();
    }
    if (!S_ISREG(st.st_mode)) return Status::Failure(path + " : not a regular file.");
    mode = st.st_mode & 0777;
  } else if (errno == ENOENT) {
    target = path;
    if (stat(FolderOf(path).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return NotOpen(path);
  } else {
    return NotOpen(path);
  }
  if (access(FolderOf(target).c_str(), W_OK | X_OK) != 0) return NotOpen(path);
  return Status();
}

// Where a fresh file would get its permissions from.
mode_t CreationMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// The process-wide removal behind TemporaryFile's removeOnExit, a few files
// at a time: the slot taken, or -1 for a path too long to keep or when
// every slot is in use.
int RemoveOnExit(const std::string& path) {
  static const bool registered = [] {
    std::atexit(RemoveTemporary);
    CatchFatalSignals();
    return true;
  }();
  (void)registered;
  if (path.size() >= sizeof temporaryPath[0]) return -1;
  for (int slot = 0; slot < kSlots; ++slot) {
    int free = 0;
    if (!haveTemporary[slot].compare_exchange_strong(free, 2)) continue;
    std::memcpy(temporaryPath[slot], path.c_str(), path.size() + 1);
    haveTemporary[slot] = 1;
    return slot;
  }
  return -1;
}

void KeepTemporaryFile(int slot) {
  if (slot >= 0) haveTemporary[slot] = 0;
}

}  // namespace

Status CheckOutputFile(const std::string& path) {
  if (path == "-") return Status();
  std::string target;
  mode_t mode = 0;
  return Target(path, target, mode);
}

TemporaryFile::~TemporaryFile() { Remove(); }

void TemporaryFile::Remove() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (temporary_.empty()) return;
  KeepTemporaryFile(slot_);
  slot_ = -1;
  unlink(temporary_.c_str());
  temporary_.clear();
}

Status TemporaryFile::Create(const std::string& path, bool removeOnExit) {
  Remove();
  path_ = path;
  mode_t mode = 0;
  if (Status s = Target(path_, target_, mode); !s.ok()) return s;
  std::string temporary = target_ + ".XXXXXX";
  if (removeOnExit && temporary.size() >= sizeof temporaryPath[0]) return NotOpen(path_);
  {
    const SignalsHeld held;
    fd_ = mkstemp(temporary.data());
    if (fd_ >= 0 && fd_ <= STDERR_FILENO) {
      // A standard stream was closed: the file must not stand in for it,
      // or the program's output would go into the picture.
      const int moved = fcntl(fd_, F_DUPFD, STDERR_FILENO + 1);
      close(fd_);
      fd_ = moved;
      if (fd_ < 0) unlink(temporary.c_str());
    }
    if (fd_ < 0) return NotOpen(path_);
    temporary_ = std::move(temporary);
    if (removeOnExit) {
      slot_ = RemoveOnExit(temporary_);
      if (slot_ < 0) {
        Remove();
        return NotOpen(path_);
      }
    }
  }
  // An existing file keeps its permissions; a new one gets what the umask
  // gives any new file.
  fchmod(fd_, mode != 0 ? mode : CreationMode());
  return Status();
}

Status TemporaryFile::Close() {
  if (fd_ < 0) return Status();
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0 && errno != EINTR) return Status::Failure(path_ + " : output write error.");
  return Status();
}

Status TemporaryFile::Commit() {
  if (temporary_.empty()) return NotOpen(path_);
  if (Status s = Close(); !s.ok()) return s;
  // Checked again at the last moment: whatever took the name meanwhile is
  // replaced only if it is a regular file.
  struct stat st {};
  if (lstat(target_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    return Status::Failure(path_ + " : not a regular file.");
  }
  if (rename(temporary_.c_str(), target_.c_str()) != 0) return NotOpen(path_);
  KeepTemporaryFile(slot_);
  slot_ = -1;
  temporary_.clear();
  return Status();
}

}  // namespace qs
