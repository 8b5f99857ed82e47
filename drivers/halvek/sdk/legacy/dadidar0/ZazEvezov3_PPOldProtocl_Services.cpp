// Small services shared by the DadiDar0 decoders and commands: multi-part reassembly, delayed result callbacks,
// link-connected callbacks, the battery table, the twelve-digit amount text and the firmware-version test.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "drivers/halvek/sdk/channel/links/CH3_GenericChannelController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_Amount.h"
#include "drivers/halvek/sdk/legacy/dadidar0/ZazEvezov3_PPOldProtocl_MainController.h"

namespace drennik {

namespace {

CH3_GenericChannelController& channel() { return CH3_GenericChannelController::sharedController(); }

// Cell voltage of each 5 % step, ascending; at or below the first the battery is empty.
constexpr std::array<double, 21> kBatteryVoltages = {3.402, 3.561, 3.609, 3.630, 3.653, 3.671, 3.689,
                                                     3.700, 3.713, 3.726, 3.745, 3.762, 3.783, 3.807,
                                                     3.833, 3.864, 3.893, 3.927, 3.963, 4.002, 4.044};

// Started anew after each part that is stored but is not the last, so the limit applies to the gap
// between two parts and not to the whole message.
constexpr double kNextPartWait = 2.0;

// Accepts one to six plain digits, which keeps std::stoi from throwing or overflowing. "12" gives
// 12; an empty text, "-1" and "1234567" give no value.
std::optional<int> decimalText(const platform::Dictionary& d, const char* key) {
  const auto text = platform::stringFor(d, key);
  if (!text || text->empty() || text->find_first_not_of("0123456789") != std::string::npos || text->size() > 6) {
    return std::nullopt;
  }
  return std::stoi(*text);
}

}  // namespace

// Collects the parts of a long reply in the record, keyed by part number, and returns true once
// the message is whole. A reply without separatedData is whole already. With a total of 3, parts 1
// and 2 return false and restart the wait; part 3 joins all three. The joined text is then read
// through the two getters below.
bool ZazEvezov3_PPOldProtocl_MainController::isReceivedAllSeparatedDataCommand(const Dictionary& part) {
  const auto data = platform::stringFor(part, "separatedData");
  if (!data) return true;
  const auto total = decimalText(part, "totalPacket");
  const auto current = decimalText(part, "currPacket");
  if (!total || !current) return false;
  bool complete = false;
  {
    platform::MutexLock g(lock_);
    auto& store = record().tempCommandSeparatedDataDict;
    // Part 1 starts a new message, so parts and joined text left from an earlier one must go, or
    // they could fill a gap in this one.
    if (*current == 1) store.clear();
    // The key is made from the parsed number, so "02" and "2" are the same part, and a part that
    // comes twice replaces its earlier copy.
    store[std::to_string(*current)] = *data;
    // Joining is tried only when the part numbered as the total arrives; the others may come in
    // any order after part 1, but must be in by then.
    if (*current == *total) {
      std::string joined;
      platform::Array parts;
      for (int n = 1; n <= *total; ++n) {
        const auto text = platform::stringFor(store, std::to_string(n));
        if (!text) return false;  // a part is missing: the message cannot be completed
        joined += *text;
        parts.emplace_back(*text);
      }
      // These names share the store with the parts but cannot clash with them, since part keys are
      // digits only.
      store["concatenatedData"] = joined;
      store["separatedDataArray"] = parts;
      complete = true;
    }
  }
  if (complete) {
    stopTimerInAllThread();
    return true;
  }
  startResultWaitTimer(kNextPartWait);
  return false;
}

// Empty until a message has been joined. The text lasts until the next part 1 clears the store, so
// read it before another multi-part reply comes in.
std::string ZazEvezov3_PPOldProtocl_MainController::getCommandConcatenatedDataString() {
  platform::MutexLock g(lock_);
  return platform::stringFor(record().tempCommandSeparatedDataDict, "concatenatedData").value_or("");
}

std::optional<platform::Array> ZazEvezov3_PPOldProtocl_MainController::getCommandSeparatedDataArray() {
  platform::MutexLock g(lock_);
  const platform::Value* v = platform::lookup(record().tempCommandSeparatedDataDict, "separatedDataArray");
  if (v == nullptr || v->arrayValue() == nullptr) return std::nullopt;
  return *v->arrayValue();
}

// Cuts hex text into fields whose lengths are given in bytes, with one entry per length. "A1B2C3"
// with {1, 2} gives "A1" and "B2C3". A negative length, or one longer than what is left, gives an
// empty entry and does not move the position: {2, 2, 1} gives "A1B2", "" and "C3".
std::optional<std::vector<std::string>> ZazEvezov3_PPOldProtocl_MainController::substringWithHexString(
    const std::string& hex, const std::vector<int>& dataLengthArray) {
  if (hex.empty()) return std::nullopt;
  std::vector<std::string> out;
  std::size_t position = 0;
  for (int count : dataLengthArray) {
    const std::size_t digits = count < 0 ? 0 : static_cast<std::size_t>(count) * 2;
    // The position never passes the end of the text, so the unsigned subtraction cannot wrap.
    if (count >= 0 && hex.size() - position >= digits) {
      out.push_back(hex.substr(position, digits));
      position += digits;
    } else {
      out.emplace_back();
    }
  }
  return out;
}

// Counts the table steps above the first that lie strictly below the voltage, 5 % each. "3.75"
// passes ten of them, up to 3.745, and gives "50"; anything above 4.044 gives "100". Text that is
// not a number reads as 0 and gives "0".
std::string ZazEvezov3_PPOldProtocl_MainController::batteryVoltageToPercentage(const std::string& voltage) {
  const double v = std::strtod(voltage.c_str(), nullptr);
  if (v <= kBatteryVoltages.front()) return "0";
  int k = 0;
  for (std::size_t i = 1; i < kBatteryVoltages.size() && kBatteryVoltages[i] < v; ++i) ++k;
  return std::to_string(5 * k);
}

void ZazEvezov3_PPOldProtocl_MainController::performSelector_onReturnDeviceInfo() {
  reportState("performSelector_onReturnDeviceInfo", 1);
  Dictionary info;
  {
    platform::MutexLock g(lock_);
    info = record().deviceInfo;
  }
  // The copy is captured by value, so the callback holds its own data and the lock is not held
  // while the application runs.
  deliver("onDadiDar0ReturnDeviceInfo:", [info](Delegate& d) { d.onDadiDar0ReturnDeviceInfo(info); });
}

void ZazEvezov3_PPOldProtocl_MainController::performSelector_onReturnTransactionResult() {
  ResetTimerAndResetTempData();
  int result = 0;
  {
    platform::MutexLock g(lock_);
    // Cleared before the application is told, so an amount it sets from within the callback is not
    // wiped by this call. A missing result counts as 0.
    record().clearPresetAmountData();
    result = static_cast<int>(platform::integerFor(record().tempTransactionResultData, "TransactionResult").value_or(0));
  }
  deliver("onDadiDar0ReturnTransactionResult:data:",
          [result](Delegate& d) { d.onDadiDar0ReturnTransactionResult(static_cast<unsigned>(result), Dictionary{}); });
}

void ZazEvezov3_PPOldProtocl_MainController::performSelector_onReturnEncryptDataResult() {
  reportState("performSelector_onReturnEncryptDataResult", 1);
  std::string data;
  std::string ksn;
  {
    platform::MutexLock g(lock_);
    data = record().tempEncryptDataResult;
    ksn = record().tempEncryptDataKsn;
  }
  deliver("onDadiDar0ReturnEncryptDataResult:ksn:", [data, ksn](Delegate& d) { d.onDadiDar0ReturnEncryptDataResult(data, ksn); });
}

void ZazEvezov3_PPOldProtocl_MainController::performSelector_onRequestVerifyID() {
  reportState("performSelector_onRequestVerifyID", 1);
  std::string payload;
  {
    platform::MutexLock g(lock_);
    payload = record().cmdPayloadString;
    // The payload is taken out as it is read, so a later call cannot deliver the same one again.
    record().cmdPayloadString.clear();
  }
  deliver("onDadiDar0RequestVerifyID:", [payload](Delegate& d) { d.onDadiDar0RequestVerifyID(payload); });
}

void ZazEvezov3_PPOldProtocl_MainController::triggerCallback_onDadiDar0BTv2Connected() {
  stopTimerInAllThread();
  reportState("triggerCallback_onDadiDar0BTv2Connected", 1);
  deliver("onDadiDar0BTv2Connected", [](Delegate& d) { d.onDadiDar0BTv2Connected(); });
}

void ZazEvezov3_PPOldProtocl_MainController::triggerCallback_onDadiDar0UsbConnected() {
  stopTimerInAllThread();
  reportState("triggerCallback_onDadiDar0UsbConnected", 1);
  deliver("onDadiDar0UsbConnected", [](Delegate& d) { d.onDadiDar0UsbConnected(); });
}

void ZazEvezov3_PPOldProtocl_MainController::triggerCallback_onDadiDar0BTv4Connected() {
  stopTimerInAllThread();
  reportState("triggerCallback_onDadiDar0BTv4Connected", 1);
  deliver("onDadiDar0BTv4Connected", [](Delegate& d) { d.onDadiDar0BTv4Connected(); });
  // The peripheral is read when the call runs, as the link stands then.
  deliver("onDadiDar0BTv4Connected:", [](Delegate& d) { d.onDadiDar0BTv4Connected(channel().getConnectedPeripheral()); });
}

// Turns an amount into minor units, padded to twelve digits. 12.5 in a currency with two decimals
// prints as "12.50", loses its point and becomes "000000001250"; with no decimals 1250 gives the
// same text. Twelve is a minimum width, so a larger amount comes out longer and the caller must
// check the size.
std::string ZazEvezov3_PPOldProtocl_MainController::appendLeadingZeroForSetAmount(double amount,
                                                                                  const std::string& currencyCode) {
  int e = -1;
  // At most six digits reach std::stoll, so it can neither throw nor overflow. Any other code
  // leaves -1, which means two decimals below.
  if (!currencyCode.empty() && currencyCode.size() <= 6 &&
      currencyCode.find_first_not_of("0123456789") == std::string::npos) {
    e = ZazEvezov3_Amount::getNumberOfExponentByCode(std::stoll(currencyCode));
  }
  const int decimals = e == 4 ? 4 : e == 3 ? 3 : e == 0 ? 0 : 2;
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, amount);
  std::string digits(text);
  // The decimal separator printed by snprintf follows the C locale, hence both signs are removed.
  digits.erase(std::remove_if(digits.begin(), digits.end(), [](char c) { return c == '.' || c == ','; }), digits.end());
  char padded[64];
  std::snprintf(padded, sizeof padded, "%012.0f", std::strtod(digits.c_str(), nullptr));
  return padded;
}

// Versions are compared as decimal numbers, not part by part: "3.4" counts as newer than 3.34.
// Both sides are float, so "3.34" equals 3.34F exactly. With no firmware version stored the value
// is 0 and the test fails for any positive version.
bool ZazEvezov3_PPOldProtocl_MainController::isDadiDar0FirmwareSupportMoreParameter(float version,
                                                                                    const std::string& /*desc*/) {
  std::string firmware;
  {
    platform::MutexLock g(lock_);
    firmware = platform::stringFor(record().unifiedDeviceInfoDict, "firmwareVersion").value_or("");
  }
  const float current = std::strtof(firmware.c_str(), nullptr);
  return current >= version;
}

}  // namespace drennik
