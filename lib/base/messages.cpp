/*
 * Every message here funnels into one function that runs the optional hook, then writes to
 * standard error; held warnings are replayed through another sink.
 */
#include "messages.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace qs {

namespace {

// Set by a program once, before it starts any thread that writes messages.
std::atomic<void (*)()> beforeMessage{nullptr};

}  // namespace

void SetBeforeMessage(void (*hook)()) { beforeMessage.store(hook, std::memory_order_release); }

void WriteMessageText(std::string_view text) {
  if (auto* hook = beforeMessage.load(std::memory_order_acquire)) hook();
  std::fwrite(text.data(), 1, text.size(), stderr);
}

void WriteMessage(std::string_view line) {
  // Joined first so that one fwrite carries both, and another thread's message cannot land between
  // them.
  std::string text(line);
  text.push_back('\n');
  WriteMessageText(text);
}

void ExitWithFailure(const Status& failure) {
  WriteMessage(failure.message());
  std::exit(1);
}

void HeldWarnings::PassTo(WarningSink& sink) {
  const std::string text = Take();
  for (size_t begin = 0; begin < text.size();) {
    // Always found, since Warning ends each held line with a newline: "a\nb\n" moves begin through
    // 0, 2, 4.
    const size_t end = text.find('\n', begin);
    sink.Warning(std::string_view(text).substr(begin, end - begin));
    begin = end + 1;
  }
}

}  // namespace qs
