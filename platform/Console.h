#pragma once
// Diagnostic lines, the equivalent of the platform's console log. Lines go to standard error, so that a program's
// own output on standard output stays its own, unless a sink is set: setSink([](const std::string&) {}) silences
// them. Never write card data, keys or credentials here.
#include "platform/PlatformExport.h"
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class PLATFORM_EXPORT Console {
 public:
  // Writes one line (a trailing newline is added).
  static void log(std::string_view line);
  // printf-style convenience.
  static void logf(const char* format, ...) __attribute__((format(printf, 1, 2)));

  // Replaces the sink (nullptr restores standard error). Thread-safe.
  static void setSink(std::function<void(const std::string&)> sink);
};

// Captures every console line while alive; restores the previous sink when destroyed. For tests.
class PLATFORM_EXPORT ConsoleCapture {
 public:
  ConsoleCapture();
  ~ConsoleCapture();
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

  std::vector<std::string> lines() const;
  bool contains(std::string_view fragment) const;
  void clear();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace platform
