#include "gateway_client/core/TelvoraJournal.h"

#include <mutex>

#include "platform/Console.h"
#include "platform/dates/DateFormatter.h"

namespace {
std::mutex& clockMutex() {
  static std::mutex m;
  return m;
}
std::function<std::chrono::system_clock::time_point()>& clockOverride() {
  static std::function<std::chrono::system_clock::time_point()> clock;
  return clock;
}
std::chrono::system_clock::time_point journalNow() {
  std::lock_guard<std::mutex> lock(clockMutex());
  return clockOverride() ? clockOverride()() : std::chrono::system_clock::now();
}
}  // namespace

TelvoraJournal& TelvoraJournal::sharedInstance() {
  static TelvoraJournal journal;
  return journal;
}

void TelvoraJournal::setClockForTesting(std::function<std::chrono::system_clock::time_point()> clock) {
  std::lock_guard<std::mutex> lock(clockMutex());
  clockOverride() = std::move(clock);
}

std::string TelvoraJournal::shortDateTimeText(std::chrono::system_clock::time_point when) {
  // The short date and short time styles, in the device's zone and locale.
  return platform::dates::format(platform::dates::toDate(when), "M/d/yy, h:mm a");
}

void TelvoraJournal::writeEntry(const std::string& sourceText, std::string_view message) const {
  platform::Console::log("\n *** " + sourceText + " At- " + shortDateTimeText(journalNow()) + ":");
  platform::Console::log(message);
  platform::Console::log("--- \n");
}
