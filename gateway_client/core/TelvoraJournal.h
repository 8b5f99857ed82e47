#pragma once
// The console journal: a dated, framed entry per call, used to trace decisions such as the refund check.
#include "gateway_client/TelvoraExport.h"
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

#include "gateway_client/core/TelvoraObject.h"

class TELVORA_EXPORT TelvoraJournal : public TelvoraObject {
 public:
  static TelvoraJournal& sharedInstance();
  TelvoraJournal() = default;

  // Writes "\n *** <source> At- <date>:", the message and "--- \n" as three console lines. The source text is
  // the object's description; any other kind of source (or none) reads "---".
  template <typename Source>
  void logToConsole(const Source* inSource, std::string_view inMessage) const {
    if constexpr (std::is_base_of_v<TelvoraObject, Source>) {
      writeEntry(inSource != nullptr ? inSource->description() : std::string("---"), inMessage);
    } else {
      writeEntry("---", inMessage);
    }
  }
  void logToConsole(std::nullptr_t, std::string_view inMessage) const { writeEntry("---", inMessage); }

  // Short date and short time in the device's locale and zone, as the journal writes them ("12/12/26, 9:05 AM"
  // in en_US).
  static std::string shortDateTimeText(std::chrono::system_clock::time_point when);

  // Tests pin the journal's clock; an empty function restores the wall clock.
  static void setClockForTesting(std::function<std::chrono::system_clock::time_point()> clock);

 private:
  void writeEntry(const std::string& sourceText, std::string_view message) const;
};
