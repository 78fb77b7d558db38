// A failure as a value.  Library code never prints a failure or ends the
// process: it returns a Status holding the exact line that a program prints
// for it (without the newline) and the kind of failure, and the program's
// main decides (a Python binding chooses its exception class by the kind).
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace qs {

enum class StatusKind {
  kNone,      // success
  kUsage,     // the call itself is wrong: arguments, options
  kInput,     // the data or a file is bad or unreadable
  kMemory,    // no room
  kStopped,   // the caller's stop flag was raised
  kInternal,  // a fault of the system itself (a write that failed, say)
};

class [[nodiscard]] Status {
 public:
  Status() = default;  // success

  static Status Failure(std::string line, StatusKind kind = StatusKind::kInput) {
    return Status(std::move(line), kind);
  }
  static Status Usage(std::string line) { return Status(std::move(line), StatusKind::kUsage); }
  static Status Internal(std::string line) { return Status(std::move(line), StatusKind::kInternal); }
  // The one spelling of each of these lines.
  static Status OutOfMemory() { return Status("memory allocation error.", StatusKind::kMemory); }
  static Status Stopped() { return Status("stopped.", StatusKind::kStopped); }

  bool ok() const { return kind_ == StatusKind::kNone; }
  StatusKind kind() const { return kind_; }
  // The message line; empty on success.
  const std::string& message() const { return message_; }

  // The same failure with its line prefixed (a path, a set's name).
  Status Prefixed(std::string_view prefix) const {
    if (ok()) return *this;
    return Status(std::string(prefix) + message_, kind_);
  }

 private:
  Status(std::string line, StatusKind kind) : kind_(kind), message_(std::move(line)) {}

  StatusKind kind_ = StatusKind::kNone;
  std::string message_;
};

}  // namespace qs
