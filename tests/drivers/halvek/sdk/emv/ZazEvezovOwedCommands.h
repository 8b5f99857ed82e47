#pragma once
// The commands the owed-answer tests send, and where each one's result shows: the request that goes out, the call
// that sends it, the handler that reports it, and the result read off that handler's wrapper (the R-APDU of an
// APDU, the PIN KSN of a KSN request, the ATR of a power on, nothing for a power off).
#include <functional>
#include <string>

#include "drivers/halvek/sdk/emv/ZazEvezov3_DeviceCommands.h"
#include "platform/Value.h"

namespace zaz_test {

inline constexpr const char* kApduRequest = "8254";
inline constexpr const char* kKsnRequest = "8238";
inline constexpr const char* kPowerOffRequest = "8252";
inline constexpr const char* kPowerOnRequest = "8250";

struct OwedCommand {
  const char* request;
  std::function<void()> send;
  const char* handler;
};

// The result a handler's wrapper carries for a command of `request`.
inline std::string resultOf(const std::string& request, const platform::Dictionary& w) {
  if (request == kApduRequest || request == kPowerOnRequest) return platform::stringFor(w, "kZazEvezov3_Wrapper_StringData1").value_or("");
  if (request == kKsnRequest) {
    const platform::Value* d = platform::lookup(w, "kZazEvezov3_Wrapper_DictData");
    return d && d->isDictionary() ? platform::stringFor(*d->dictionaryValue(), "pinKsn").value_or("") : "";
  }
  return "";
}

inline OwedCommand apduCommand(const std::string& capdu) {
  return {kApduRequest,
          [capdu] {
            drennik::ZazEvezov3_DeviceCommands::sharedInstance().sendApdu(
                {{"kZazEvezov3_Wrapper_StringData1", capdu}, {"kZazEvezov3_Wrapper_IntValue1", 5}});
          },
          "PS_onReturnApduResult:"};
}
inline OwedCommand getKsnCommand() {
  return {kKsnRequest, [] { drennik::ZazEvezov3_DeviceCommands::sharedInstance().getKsn(); }, "PS_onReturnKsn:"};
}
inline OwedCommand powerOnCommand() {
  return {kPowerOnRequest, [] { drennik::ZazEvezov3_DeviceCommands::sharedInstance().powerOnIcc(nullptr); },
          "PS_onReturnPowerOnIccResult:"};
}
inline OwedCommand powerOffCommand() {
  return {kPowerOffRequest, [] { drennik::ZazEvezov3_DeviceCommands::sharedInstance().powerOffIcc(); },
          "PS_onReturnPowerOffIccResult:"};
}

}  // namespace zaz_test
