/*
 * Writes framed console entries stamped with the time in the device's locale and zone. The time
 * comes from a replaceable clock, is formatted with ICU and goes out with the message in three
 * console calls. The clock and its mutex belong to the process and not to a journal object, so a
 * clock set by a test affects every instance.
 */
#include "gateway_client/core/TelvoraJournal.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <memory>
#include <mutex>

#include "platform/Console.h"
#include "platform/dates/Date.h"

namespace {
// A function-local static is built on first use, so the mutex is ready even for a call made during
// static initialization.
std::mutex& clockMutex() {
  static std::mutex m;
  return m;
}
std::function<std::chrono::system_clock::time_point()>& clockOverride() {
  static std::function<std::chrono::system_clock::time_point()> clock;
  return clock;
}
std::chrono::system_clock::time_point journalNow() {
  // The replacement clock runs with the mutex held, which keeps it from being swapped during the
  // call. It must therefore not write to the journal or set the clock itself, since the mutex is
  // not recursive.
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
  // The short date and short time styles of the device's locale, in its zone: the locale decides the pattern
  // ("1/1/70, 12:00 AM" in the United States, "01.01.70, 00:00" in Germany).
  const std::string localeId = platform::dates::defaultLocale();
  const icu::Locale locale = localeId.empty() ? icu::Locale::getDefault() : icu::Locale::createFromName(localeId.c_str());
  std::unique_ptr<icu::DateFormat> formatter(
      icu::DateFormat::createDateTimeInstance(icu::DateFormat::kShort, icu::DateFormat::kShort, locale));
  // ICU can return null here; the entry is then written with an empty date and its message is
  // kept.
  if (!formatter) return "";
  const std::string zoneId = platform::dates::defaultTimeZone();
  // The formatter takes ownership of the zone, so it must not be deleted here. An empty zone
  // setting falls back to ICU's default.
  formatter->adoptTimeZone(zoneId.empty() ? icu::TimeZone::createDefault()
                                          : icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zoneId)));
  // UDate counts milliseconds since 1970, and the cast drops anything finer: 1999 microseconds
  // become 1.
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  icu::UnicodeString text;
  formatter->format(static_cast<UDate>(millis), text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

void TelvoraJournal::writeEntry(const std::string& sourceText, std::string_view message) const {
  platform::Console::log("\n *** " + sourceText + " At- " + shortDateTimeText(journalNow()) + ":");
  platform::Console::log(message);
  platform::Console::log("--- \n");
}
