// A failure as a value.  Library code never prints a failure or ends the
// process: it returns a Status holding the exact line that a program prints
// for it (without the newline), and the program's main decides.
#pragma once

#include <string>
#include <utility>

namespace qs {

class [[nodiscard]] Status {
 public:
  Status() = default;  // success

  static Status Failure(std::string line) { return Status(std::move(line)); }

  bool ok() const { return !failed_; }
  // The message line; empty on success.
  const std::string& message() const { return message_; }

 private:
  explicit Status(std::string line) : failed_(true), message_(std::move(line)) {}

  bool failed_ = false;
  std::string message_;
};

}  // namespace qs
