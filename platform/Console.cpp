/*
 * Sends diagnostic lines to one process-wide sink, or to standard error when no sink is set. The
 * sink and its mutex are function-local statics, created on first use, so code that logs during
 * static initialisation finds them ready. A capture swaps in a sink that appends to its own state
 * and puts the earlier one back when destroyed, so nested captures have to end in reverse order.
 */
#include "platform/Console.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace platform {
namespace {
std::mutex& sinkMutex() {
  static std::mutex m;
  return m;
}
std::function<void(const std::string&)>& sink() {
  static std::function<void(const std::string&)> s;
  return s;
}
}  // namespace

void Console::log(std::string_view line) {
  std::string text(line);
  std::lock_guard<std::mutex> lock(sinkMutex());
  if (sink()) {
    // Runs with the mutex held, so a sink must not log or replace the sink: std::mutex is not
    // recursive.
    sink()(text);
  } else {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
  }
}

void Console::logf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Measuring consumes a va_list, so it works on a copy and args stays unread for the second pass.
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
  va_end(args);
  log(text);
}

void Console::setSink(std::function<void(const std::string&)> s) {
  std::lock_guard<std::mutex> lock(sinkMutex());
  sink() = std::move(s);
}

struct ConsoleCapture::State {
  mutable std::mutex mutex;
  std::vector<std::string> lines;
  std::function<void(const std::string&)> previous;
};

ConsoleCapture::ConsoleCapture() : state_(std::make_shared<State>()) {
  std::lock_guard<std::mutex> lock(sinkMutex());
  state_->previous = sink();
  // The sink shares ownership of the state, so a copy of it can outlive the capture.
  auto state = state_;
  sink() = [state](const std::string& line) {
    std::lock_guard<std::mutex> l(state->mutex);
    state->lines.push_back(line);
  };
}

ConsoleCapture::~ConsoleCapture() {
  std::lock_guard<std::mutex> lock(sinkMutex());
  sink() = state_->previous;
}

std::vector<std::string> ConsoleCapture::lines() const {
  std::lock_guard<std::mutex> l(state_->mutex);
  return state_->lines;
}

bool ConsoleCapture::contains(std::string_view fragment) const {
  std::lock_guard<std::mutex> l(state_->mutex);
  for (const auto& line : state_->lines)
    if (line.find(fragment) != std::string::npos) return true;
  return false;
}

void ConsoleCapture::clear() {
  std::lock_guard<std::mutex> l(state_->mutex);
  state_->lines.clear();
}

}  // namespace platform
