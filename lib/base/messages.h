// The one path by which the suite writes to standard error.
//
// Library code reports warnings to a WarningSink chosen by its caller and
// failures as a Status; a program prints them through WriteMessage and ends
// through ExitWithFailure.  A program that keeps a transient line on standard
// error (a progress indicator on a terminal) sets a hook that clears it, and
// every message passes that hook first.
#pragma once

#include <string>
#include <string_view>

#include "status.h"

namespace qs {

// Routine that clears a transient line before a message; null for none.
void SetBeforeMessage(void (*hook)());
// Runs the hook, then writes text (one or more whole lines, each ending in a
// newline) to standard error.
void WriteMessageText(std::string_view text);
// The line and a newline.
void WriteMessage(std::string_view line);

// The failure's line on standard error, then exit status 1.
[[noreturn]] void ExitWithFailure(const Status& failure);

inline void ExitIfFailed(const Status& status) {
  if (!status.ok()) ExitWithFailure(status);
}

// Where library code puts a warning line (without its newline).
class WarningSink {
 public:
  virtual ~WarningSink() = default;
  virtual void Warning(std::string_view line) = 0;
};

// Writes each warning at once.
class StderrWarnings final : public WarningSink {
 public:
  void Warning(std::string_view line) override { WriteMessage(line); }
};

// Keeps the warnings, in order, until the caller releases them.
class HeldWarnings final : public WarningSink {
 public:
  void Warning(std::string_view line) override { text_.append(line).push_back('\n'); }
  // Everything held, as message text; then nothing is held.
  std::string Take() { return std::exchange(text_, std::string()); }
  bool empty() const { return text_.empty(); }
  // Everything held, line by line, to another sink; then nothing is held.
  void PassTo(WarningSink& sink);

 private:
  std::string text_;
};

}  // namespace qs
