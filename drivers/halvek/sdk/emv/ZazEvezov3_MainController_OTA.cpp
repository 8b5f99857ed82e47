// The main controller's side of the over-the-air-update bridge: the update object's commands and
// device-information requests, and what the controller tells the object.
#include <cmath>
#include <cstdio>

#include "drivers/halvek/sdk/emv/ZazEvezov3_CmdTempData.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_Codes.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_DeviceCommands.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_LegacyControllerPort.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_MainController_Spoc.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_SpocCodes.h"
#include "drivers/halvek/sdk/emv/detail/ZazEvezov3_Owner.h"
#include "platform/Console.h"
#include "platform/Hex.h"

namespace drennik {

using platform::Bytes;
using platform::Dictionary;
using platform::Value;

namespace {
// The scratch record is touched here only from code already running on the owner: the task handed
// to onOwner, and OTA_sendOTACommand_Internal after its isOnOwner check.
ZazEvezov3_CmdTempData& tmp() { return detail::ownedScratch(); }
constexpr int kCurrentProtocol = 10;
constexpr int kDadiDarProtocol = 3;
constexpr int kCmd_OtaCommand = 106;
constexpr const char* kResendCount = zaz3::kOutCmdKey_OTA_resendCount;
constexpr const char* kResendTimeout = zaz3::kOutCmdKey_OTA_resendTimeout;
constexpr const char* kSendEncFirmware = "kOtaAction_FirmwareCmd_SendEncFirmware";
// The encrypted-firmware step on an iPad Pro with the chipsets that drop writes: fixed sends and wait.
constexpr int kIpadProResendCount = 5;
constexpr double kIpadProResendTimeout = 2.0;

// "any, used as text": a text as it is, a number in decimal.
std::string asText(const Value* value) {
  // A missing key reads as empty text, so a request without getDeviceInfoDOL still goes out, with
  // an empty DOL.
  if (value == nullptr) return "";
  if (const auto* s = value->stringValue()) return *s;
  if (const auto* i = value->integerValue()) return std::to_string(*i);
  if (value->isDouble()) return value->description();
  return "";
}
}  // namespace

bool ZazEvezov3_MainController_Spoc::validateHVDeviceController(const Dictionary& controllerInfo) {
  return ZazEvezov3_OTACommController::validateHVDeviceController(controllerInfo);
}

// The caller's share of the controller is moved on to the bridge, so no extra reference stays
// behind here.
void ZazEvezov3_MainController_Spoc::setOTAController(std::shared_ptr<ZazEvezov3_OTALibrary> controller) {
  ota().setOTAController(std::move(controller));
}

std::shared_ptr<ZazEvezov3_OTALibrary> ZazEvezov3_MainController_Spoc::getOTAController() const {
  return ota().getOTAController();
}

Dictionary ZazEvezov3_MainController_Spoc::FromOTALib_exchangeOTAData(const Dictionary& data) {
  return ota().FromOTALib_exchangeOTAData(data);
}

// The keys are tried in a fixed order and the first one present decides the route: function, then
// otaData_PP0, then otaData_ZazEvezov. An input with both function and otaData_ZazEvezov therefore
// only asks for device information, and one with none of the three does nothing.
void ZazEvezov3_MainController_Spoc::OTA_sendOTACommand(const Dictionary& input) {
  if (platform::lookup(input, "function") != nullptr) {
    const std::string dol = asText(platform::lookup(input, "getDeviceInfoDOL"));
    // The text is captured by value, so the task does not depend on input outliving this call. DOL
    // and type are set in the same task as the request, ahead of it.
    onOwner([dol] {
      tmp().tempDeviceInfoDOL = dol;
      tmp().tempDeviceInfoType = ZazEvezov3_DeviceCommands::kDeviceInfoType_Ota;
      ZazEvezov3_DeviceCommands::sharedInstance().getDeviceInfo_Internal(nullptr);
    });
    return;
  }
  if (const Value* data = platform::lookup(input, "otaData_PP0")) {
    // Text is passed on as it stands, while bytes are turned into hex first: 0A 1B becomes "0A1B".
    std::string hex;
    if (const auto* s = data->stringValue()) hex = *s;
    if (const auto* b = data->bytesValue()) hex = platform::toHex(*b);
    if (auto legacy = ZazEvezov3_LegacyControllerPort::shared().controllerFor(kDadiDarProtocol)) {
      legacy->dadiDar0Ota(hex);
    } else {
      platform::Console::log("No legacy controller for the DadiDar0 update");
    }
    return;
  }
  if (platform::lookup(input, "otaData_ZazEvezov") != nullptr) OTA_sendOTACommand_Internal(input);
}

void ZazEvezov3_MainController_Spoc::OTA_sendOTACommand_Internal(const Dictionary& input) {
  // Off the owner, the method hands itself over with its own copy of input and returns at once;
  // everything below runs on the owner.
  if (!controller().isOnOwner()) {
    onOwner([this, input] { OTA_sendOTACommand_Internal(input); });
    return;
  }
  auto& c = controller();
  // Both checks come before the scratch data is cleared, so a command turned away here does not
  // get as far as replacing what is stored there.
  if (!c.isAllowToSendCommand(kCmd_OtaCommand, "OTA_sendOTACommand_Internal:", &input) ||
      c.getApiCoreFormat() != kCurrentProtocol) {
    return;
  }
  const Value* data = platform::lookup(input, "otaData_ZazEvezov");
  if (data == nullptr) {
    platform::Console::log("Error 8300");
    return;
  }
  // The payload stays unset when the value is neither bytes nor text, which ends in the
  // invalid-input error below, still ahead of the clearing.
  std::optional<Bytes> payload;
  if (const auto* b = data->bytesValue()) payload = *b;
  if (const auto* s = data->stringValue()) payload = platform::fromHex(*s);
  if (!payload) {
    c.TriggerCallback_onError(zaz3::kErrorType_InvalidInput, "ErrorType_InvalidInput: Invalid OTA command data.");
    return;
  }
  c.clearTempCommandDataAndDictionary();
  auto& out = tmp().outCmdDictionary;
  // A command without resend values of its own gets the send path's defaults, never the previous command's.
  out.erase(kResendCount);
  out.erase(kResendTimeout);
  c.setOutCommandDictionary(kCmd_OtaCommand, *payload);

  if (const auto action = platform::stringFor(input, "otaAction")) {
    platform::Console::log(std::string(62, '-'));
    platform::Console::logf("OtaAction: %s", action->c_str());
    auto& device = ZazEvezov3_DeviceCommands::sharedInstance();
    // This case returns before otaData_resendCount and otaData_resendTimeout are read, so the
    // fixed values win: an input asking for 8 sends still goes out with 5 and a wait of 2.0.
    if (*action == kSendEncFirmware && (device.is501TaviroAndIpadPro() || device.is503TaviroAndIpadPro())) {
      out[kResendCount] = kIpadProResendCount;
      out[kResendTimeout] = kIpadProResendTimeout;
      platform::Console::log("🖍Override resend parameter");
      platform::Console::logf("resendCount: %d", kIpadProResendCount);
      platform::Console::logf("resendTimeout: %.1f", kIpadProResendTimeout);
      c.generateCommandBlock();
      return;
    }
  }
  // Values that cannot drive a timer (no send, a wait that is not a positive finite time) are left out.
  if (const Value* count = platform::lookup(input, "otaData_resendCount")) {
    const auto sends = count->asInteger();
    // The upper bound also keeps the cast to int in the log line exact. A count of 0 or 3000000000
    // is skipped, and the key stays erased.
    if (sends && *sends >= 1 && *sends <= INT32_MAX) {
      out[kResendCount] = *sends;
      platform::Console::logf("resendCount: %d", static_cast<int>(*sends));
    }
  }
  if (const Value* timeout = platform::lookup(input, "otaData_resendTimeout")) {
    // A bool is ruled out before asDouble is asked, so true cannot pass as a number.
    const auto wait = timeout->isBool() ? std::nullopt : timeout->asDouble();
    // Longer than the timers' nanosecond clock can count is unusable too.
    constexpr double kLongestWait = 1e9;
    // The wait is judged apart from the count, so either may be stored without the other. For
    // example, 0.5 is kept, while 0, -1 and 2e9 are dropped.
    if (wait && std::isfinite(*wait) && *wait > 0 && *wait <= kLongestWait) {
      out[kResendTimeout] = *wait;
      platform::Console::logf("resendTimeout: %.1f", *wait);
    }
  }
  // Sending comes last because the payload and resend values must already be in the dictionary.
  c.generateCommandBlock();
}

void ZazEvezov3_MainController_Spoc::instantStopOtaController() { ota().instantStopOtaAction(); }

void ZazEvezov3_MainController_Spoc::OTAController_updateConnectionStatus(const std::string& status) {
  ota().updateConnectionStatus(status);
}

// The bridge's own verdict on the response is returned unchanged.
bool ZazEvezov3_MainController_Spoc::receiveOTAResponse(const Dictionary& response) {
  return ota().receiveOTAResponse(response);
}

void ZazEvezov3_MainController_Spoc::otaSessionError(const Dictionary& error) { ota().handleSessionError(error); }

// Start and completion travel the other way from the calls above: they go out as device reports
// through spoc(), not into ota().
void ZazEvezov3_MainController_Spoc::OTA_onOTAReportStarted() { spoc().reportHVDeviceCallback(zaz3::spoc::kReport_OtaStarted); }

void ZazEvezov3_MainController_Spoc::OTA_onOTAReportCompleted() {
  spoc().reportHVDeviceCallback(zaz3::spoc::kReport_OtaCompleted);
}

}  // namespace drennik
