// Output files written safely: what may be replaced, the two-phase write of
// a picture, and the temporary file's removal on every way a process ends.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "picture_file.h"
#include "temporary_file.h"

using namespace qs;
namespace fs = std::filesystem;

namespace {

// Sanitizers report the synchronous faults themselves and then exit.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
// The nesting is needed: a preprocessor without __has_feature cannot parse a call to it, even
// after a false defined() on the same line. Such compilers end up here.
constexpr bool kSanitized = false;
#endif

// A fresh folder for each test, removed after it; the tests run in it.
class OutputFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X's, so this has to be a writable array and not
    // a pointer to a literal.
    char name[] = "/tmp/output_file_test.XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    folder_ = name;
    // The working directory belongs to the whole process, so the tests can use bare names like
    // "old.png", and forked children inherit it.
    ASSERT_EQ(chdir(folder_.c_str()), 0);
  }
  void TearDown() override {
    // Step out first, so that the process is not left standing in a folder that no longer exists.
    ASSERT_EQ(chdir("/"), 0);
    fs::remove_all(folder_);
  }
  // The names in the folder, sorted.
  std::vector<std::string> Names() const {
    // Directory order is unspecified, hence the sort before comparing. Names starting with a dot
    // are listed too, so a leftover temporary file shows up whatever it is called.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  static std::string Read(const std::string& path) {
    // A file that cannot be opened reads as an empty string, the same as an empty file; a caller
    // comparing two reads has to rule that out itself.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before the next line of a test looks at it.
  static void Put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

  std::string folder_;
};

void MakeSocket(const char* path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path);
  // bind creates the name in the folder, and it stays there after the descriptor is closed. The
  // path must be short enough for sun_path, as strcpy does not check.
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(fd);
}

// A character device at path: a null device of the test's own where the
// test may make one (as root, who could replace /dev/null itself if the
// code were wrong), else a link to /dev/null.
void MakeDevice(const char* path) {
  if (geteuid() == 0) {
    ASSERT_EQ(mknod(path, S_IFCHR | 0666, makedev(1, 3)), 0);
  } else {
    fs::create_symlink("/dev/null", path);
  }
}

TEST_F(OutputFile, OnlyRegularFilesAreReplaced) {
  Put("old.png", "old");
  Put("file.txt", "text");
  fs::create_directory("folder");
  ASSERT_EQ(mkfifo("fifo", 0600), 0);
  MakeSocket("socket");
  fs::create_symlink("old.png", "link.png");
  MakeDevice("device");
  fs::create_symlink("device", "null-link");
  fs::create_symlink("nowhere", "dangling");
  // Taken once all nine names exist, so that each later count and the final comparison start from
  // the same set.
  const std::vector<std::string> before = Names();
  const struct {
    const char* path;
    const char* message;  // "" for a path that may be written
  } cases[] = {
      {"new.png", ""},
      {"old.png", ""},
      {"link.png", ""},
      {"-", ""},
      {"folder", "folder : not a regular file."},
      {"fifo", "fifo : not a regular file."},
      {"socket", "socket : not a regular file."},
      {"device", "device : not a regular file."},
      {"null-link", "null-link : not a regular file."},
      {"dangling", "dangling : file not open."},
      {"none/p.png", "none/p.png : file not open."},
      {"file.txt/p.png", "file.txt/p.png : file not open."},
      {"", " : file not open."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CheckOutputFile(c.path).message(), c.message) << c.path;
    // "-" is put to CheckOutputFile alone; the other paths must get the same answer from Create.
    if (std::string(c.path) == "-") continue;
    TemporaryFile file;
    const Status made = file.Create(c.path, false);
    EXPECT_EQ(made.message(), c.message) << c.path;
    if (made.ok()) {
      // The file lives for one pass of the loop and its destructor removes it, so the count is ten
      // names each time and does not grow from case to case.
      EXPECT_EQ(Names().size(), before.size() + 1) << c.path;
    }
  }
  EXPECT_EQ(Names(), before);  // nothing made, nothing replaced
  EXPECT_EQ(Read("old.png"), "old");
  struct stat st {};
  // stat follows links, so this holds both for a device made here and for a link to /dev/null.
  ASSERT_EQ(stat("device", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST_F(OutputFile, CommitReplacesTheFileAndKeepsItsPermissions) {
  Put("old.png", "old");
  // A mode unlike the usual 0600 of a private temporary file or 0644 of a new one, so that a match
  // at the end shows it was carried over.
  ASSERT_EQ(chmod("old.png", 0640), 0);
  Put("target.png", "target");
  fs::create_symlink("target.png", "link.png");
  for (const char* path : {"old.png", "link.png", "new.png"}) {
    TemporaryFile file;
    ASSERT_TRUE(file.Create(path, false).ok()) << path;
    ASSERT_EQ(write(file.fd(), "picture", 7), 7);
    EXPECT_TRUE(file.Commit().ok()) << path;
  }
  EXPECT_EQ(Names(), (std::vector<std::string>{"link.png", "new.png", "old.png", "target.png"}));
  EXPECT_EQ(Read("old.png"), "picture");
  EXPECT_EQ(Read("target.png"), "picture");
  EXPECT_TRUE(fs::is_symlink("link.png"));  // written through, the link kept
  struct stat st {};
  ASSERT_EQ(stat("old.png", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(OutputFile, UncommittedFileIsRemovedAndTheOlderKept) {
  Put("old.png", "old");
  {
    TemporaryFile file;
    ASSERT_TRUE(file.Create("old.png", false).ok());
    ASSERT_EQ(write(file.fd(), "partial", 7), 7);
    // Closing is not committing: the destructor must still remove the file after a successful
    // Close.
    ASSERT_TRUE(file.Close().ok());
  }
  EXPECT_EQ(Names(), std::vector<std::string>{"old.png"});
  EXPECT_EQ(Read("old.png"), "old");
}

TEST_F(OutputFile, WhatTookTheNameMeanwhileIsNotReplaced) {
  TemporaryFile file;
  ASSERT_TRUE(file.Create("p.png", false).ok());
  // The name was free when Create looked, so Commit has to look again just before it replaces
  // anything.
  ASSERT_EQ(mkfifo("p.png", 0600), 0);
  EXPECT_EQ(file.Commit().message(), "p.png : not a regular file.");
  struct stat st {};
  // lstat looks at the name itself, without following a link.
  ASSERT_EQ(lstat("p.png", &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(OutputFile, NeverStandsInForAClosedStandardStream) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    // A newly opened file gets the lowest free descriptor, which is now 1. Without care the
    // temporary file would take it, and whatever is printed to standard output would land in the
    // picture.
    close(STDOUT_FILENO);
    bool apart = false;
    {
      TemporaryFile file;
      apart = file.Create("p.png", false).ok() && file.fd() > STDERR_FILENO && write(STDOUT_FILENO, "x", 1) < 0;
    }
    // _exit runs no destructors, so the file has to go out of scope above for the folder to be
    // empty afterwards.
    _exit(apart ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(Names(), std::vector<std::string>{});
}

Drawing SmallPicture() {
  Drawing d;
  d.width = 20, d.height = 10;
  d.Add(DrawRect{2, 2, 8, 4});
  d.Add(DrawLine{0, 0, 19, 9, Rgb{0, 90, 255}});
  // The image is 2 by 1 pixels at three bytes each, hence six values: one red pixel and one green.
  d.Add(DrawImage{10, 0, 10, 10, 2, 1, {255, 0, 0, 0, 255, 0}});
  return d;
}

TEST_F(OutputFile, PreparedPictureAppearsOnlyWhenCommitted) {
  const Drawing picture = SmallPicture();
  for (PictureFormat format : {PictureFormat::kPng, PictureFormat::kSvg}) {
    // The one-step write supplies the bytes that the prepared file must match.
    ASSERT_TRUE(WritePicture("written", picture, format).ok());
    {
      PreparedFile file;
      ASSERT_TRUE(file.PreparePicture("prepared", picture, format, false).ok());
      EXPECT_EQ(Names().size(), 2u);  // the written picture and a temporary file
      EXPECT_FALSE(fs::exists("prepared"));
      ASSERT_TRUE(file.Commit().ok());
    }
    // Two missing files would compare equal below, so check first that there is something to
    // compare.
    EXPECT_FALSE(Read("prepared").empty());
    EXPECT_EQ(Read("prepared"), Read("written"));
    {
      PreparedFile file;
      ASSERT_TRUE(file.PreparePicture("dropped", picture, format, false).ok());
    }
    EXPECT_EQ(Names(), (std::vector<std::string>{"prepared", "written"}));
    MakeDevice("device");
    PreparedFile file;
    EXPECT_EQ(file.PreparePicture("device", picture, format, false).message(), "device : not a regular file.");
    // A failed preparation leaves nothing to commit, and Commit must say so.
    EXPECT_FALSE(file.Commit().ok());
    // The second format starts from an empty folder again; leftovers would upset the count of two
    // and the making of the device.
    for (const char* name : {"prepared", "written", "device"}) fs::remove(name);
  }
}

// How a child that prepared a picture (with removal at exit) ended.
struct Ending {
  bool signalled;
  int number;  // the signal, or the exit status
};

// Forks, prepares p.png in the child and hands it to then. Status 90 means the preparation failed
// and 99 that then returned, both distinct from the 0 and 1 that the callers expect.
template <typename Then>
Ending PrepareInChild(Then then) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    const rlimit noCore{0, 0};
    // Signals such as SIGQUIT and SIGSEGV may dump core, and a core file in the folder would be
    // taken for a leftover.
    setrlimit(RLIMIT_CORE, &noCore);
    PreparedFile file;
    if (!file.PreparePicture("p.png", SmallPicture(), PictureFormat::kPng, true).ok()) _exit(90);
    then(file);
    _exit(99);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFSIGNALED(status) ? Ending{true, WTERMSIG(status)} : Ending{false, WEXITSTATUS(status)};
}

TEST_F(OutputFile, FatalSignalRemovesTheFileAndEndsTheProcessBySignal) {
  std::vector<int> signals = {SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,  SIGBUS,  SIGFPE,
                              SIGUSR1,   SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,  SIGXCPU, SIGXFSZ,
                              SIGVTALRM, SIGPROF, SIGSYS,  SIGPOLL, SIGPWR,  SIGRTMIN, SIGRTMAX};
  for (int signal : signals) {
    // If the signal does not end the child, the lambda returns and the child exits with 99, which
    // fails the check below.
    const Ending ending = PrepareInChild([signal](PreparedFile&) { kill(getpid(), signal); });
    const bool synchronous = signal == SIGSEGV || signal == SIGBUS || signal == SIGFPE || signal == SIGILL;
    if (!(kSanitized && synchronous)) {
      EXPECT_TRUE(ending.signalled && ending.number == signal) << strsignal(signal) << ": " << ending.number;
    }
    EXPECT_EQ(Names(), std::vector<std::string>{}) << strsignal(signal);
  }
}

TEST_F(OutputFile, ExitRemovesTheFileAndIgnoredSignalsStayIgnored) {
  // std::exit does not destroy local objects, so the destructor of the prepared file never runs
  // here; the removal has to come from what was set up for process exit.
  const Ending exited = PrepareInChild([](PreparedFile&) { std::exit(1); });
  EXPECT_FALSE(exited.signalled);
  EXPECT_EQ(exited.number, 1);
  EXPECT_EQ(Names(), std::vector<std::string>{});

  // Ignored before the picture (as nohup does), a hang-up ends nothing.
  std::signal(SIGHUP, SIG_IGN);
  // The child inherits the ignored signal through fork. It must survive the hang-up with its
  // temporary file intact, or the Commit after it would fail.
  const Ending kept = PrepareInChild([](PreparedFile& file) {
    kill(getpid(), SIGHUP);
    _exit(file.Commit().ok() ? 0 : 1);
  });
  // Restored before the checks, since the disposition would otherwise carry over to later tests in
  // this process.
  std::signal(SIGHUP, SIG_DFL);
  EXPECT_FALSE(kept.signalled);
  EXPECT_EQ(kept.number, 0);
  EXPECT_EQ(Names(), std::vector<std::string>{"p.png"});
}

TEST_F(OutputFile, EachOfSeveralPreparedFilesIsRemovedAtExitUnlessCommitted) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    PreparedFile picture, report, third;
    if (!picture.PreparePicture("p.svg", SmallPicture(), PictureFormat::kSvg, true).ok()) _exit(90);
    if (!report.PrepareText("r.html", "<p>report</p>", true).ok()) _exit(91);
    if (!third.PrepareText("t.txt", "text", true).ok()) _exit(92);
    // The middle one of the three is committed, so the exit must still remove one file prepared
    // before it and one after, and leave r.html alone.
    if (!report.Commit().ok()) _exit(93);
    std::exit(1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  EXPECT_EQ(Names(), std::vector<std::string>{"r.html"});
  EXPECT_EQ(Read("r.html"), "<p>report</p>");
}

}  // namespace
