// Result handlers (PS_on...), the generic callback and its wrapper, global enumeration conversion and the product
// capability checks.
#include <mutex>
#include <set>

#include "drivers/halvek/sdk/emv/ZazEvezov3_CmdTempData.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_CommModeController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_MainController.h"
#include "drivers/halvek/sdk/emv/detail/ZazEvezov3_Owner.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_SessionTokenUtility.h"
#include "platform/Console.h"
#include "platform/core/DispatchQueue.h"

namespace drennik {

namespace {
ZazEvezov3_CmdTempData& tmp() { return detail::ownedScratch(); }
ZazEvezov3_CommModeController& mode() { return ZazEvezov3_CommModeController::sharedController(); }
using platform::Dictionary;

constexpr const char* kName = "kZazEvezov3_Wrapper_CallbackName";

enum class Post { None, StopAudio, StopAudioClearHistory };

const std::set<std::string, std::less<>>& stopAudioHandlers() {
  static const std::set<std::string, std::less<>> s = {
      "PS_onReturnDeviceInfo:", "PS_onReturnKsn:", "PS_onReturnPowerOnIccResult:", "PS_onReturnPowerOffIccResult:",
      "PS_onReturnApduResult:", "PS_onReturnVirarExchangeApduResult:", "PS_onReturnVirarBatchExchangeApduResult:",
      "PS_onReturnEncryptPinResult:", "PS_onReturnEncryptDataResult:", "PS_onReturnReadTerminalSettingResult:",
      "PS_onReturnUpdateTerminalSettingResult:", "PS_onReturnUpdateTerminalSettingsResult:",
      "PS_onReturnReadGprsSettingsResult:", "PS_onReturnUpdateGprsSettingsResult:",
      "PS_onReturnReadWiFiSettingsResult:", "PS_onReturnUpdateWiFiSettingsResult:", "PS_onReturnReadAIDResult:",
      "PS_onReturnUpdateAIDResult:", "PS_onPrintDataEnd:", "PS_onPrintDataCancelled:", "PS_onReturnPhoneNumber:",
      "PS_onReturnInjectSessionKeyResult:", "PS_onReturnInjectMasterKeyResult:",
      "PS_onReturnDisableInjectMasterKeyResult:", "PS_onReturnKeyExchangeResult:",
      "PS_onReturnIntegrityCheckResult:", "PS_onReturnCAPKList:", "PS_onReturnCAPKDetail:",
      "PS_onReturnCAPKLocation:", "PS_onReturnUpdateCAPKResult:", "PS_onReturnRemoveCAPKResult:",
      "PS_onReturnEmvReportList:", "PS_onReturnEmvReport:", "PS_onReturnDisableBluetoothByAudioResult:",
      "PS_onSessionReset:", "PS_onSessionInitialized:",
  };
  return s;
}

const std::set<std::string, std::less<>>& stopAudioClearHistoryHandlers() {
  static const std::set<std::string, std::less<>> s = {
      "PS_onReturnEmvCardDataResult:", "PS_onReturnEmvCardNumber:", "PS_onReturnEmvCardBalance:",
      "PS_onReturnEmvTransactionLog:", "PS_onReturnEmvLoadLog:",
  };
  return s;
}

int spocReportCode(std::string_view selector) {
  static constexpr std::pair<const char*, int> kReports[] = {
      {"PS_onRequestOnlineProcess:", 8782014},   {"PS_onReturnReversalData:", 8782018},
      {"PS_onReturnBatchData:", 8782016},        {"PS_onAudioInterrupted:", 8782005},
      {"PS_onSPoCRequestSetupSecureSession:", 8782009},
  };
  for (const auto& [name, code] : kReports) {
    if (selector == name) return code;
  }
  return 0;
}

std::string productPrefix() {
  return platform::stringFor(tmp().currDeviceInfoDictionary, "kZazEvezov3_currDeviceInfoDictionary_deviceProductID")
      .value_or("");
}
}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// The generic callback

void ZazEvezov3_MainController::TriggerCallback_onZazEvezovGenericCallback(Dictionary wrapper) {
  const std::string name = platform::stringFor(wrapper, kName).value_or("");
  bool repeated = false;
  runOnOwnerAndWait([&] {
    const std::string& previous = tmp().previousCallbackName;
    repeated = !previous.empty() && previous == name && previous == "PS_onUsbConnected:";
  });
  if (repeated) return;
  // The diagnostic line "📦<name>" would go to the debug printer, which discards its messages.
  TriggerCallback_onZazEvezovGenericCallback_CurrentThread(std::move(wrapper));
}

void ZazEvezov3_MainController::TriggerCallback_onZazEvezovGenericCallback_CurrentThread(Dictionary wrapper) {
  const std::string name = platform::stringFor(wrapper, kName).value_or("");
  // The bookkeeping belongs to the owner; the delegate hears on the calling thread (the delayed disconnection
  // callbacks come from the main queue).
  runOnOwnerAndWait([&] {
    tmp().previousCallbackName = name;
    tmp().outCmdDictionary["kZazEvezov3_outCmdDictionaryKey_LastCallbackName"] = name;
  });
  ZazEvezov3_MainControllerDelegate* d = delegate();
  if (d != nullptr && d->implementsOnZazEvezovGenericCallback()) d->onZazEvezovGenericCallback(wrapper);
}

void ZazEvezov3_MainController::TriggerCallback_onError(int errorCode, const std::string& errorMessage) {
  performHandler("PS_onError:",
                 {{"kZazEvezov3_Wrapper_EnumValue1", errorCode}, {"kZazEvezov3_Wrapper_StringData1", errorMessage}});
}

void ZazEvezov3_MainController::TriggerCallback_onSPoCError(int errorCode, const std::string& errorMessage) {
  performHandler("PS_onSPoCError:",
                 {{"kZazEvezov3_Wrapper_EnumValue1", errorCode}, {"kZazEvezov3_Wrapper_StringData1", errorMessage}});
}

// ---------------------------------------------------------------------------------------------------------------
// Handlers

void ZazEvezov3_MainController::performHandler(const std::string& selector, Dictionary wrapper) {
  ZAZ_ON_OWNER(performHandler(selector, wrapper));
  auto hooks = bridgeHooks();
  const auto report = [&](int code) {
    if (hooks) hooks->reportHVDeviceCallback(code, {});
  };
  const auto clearHistory = [] { tmp().clearCommandHistory(); };

  if (selector == "PS_onBatteryLow:") {
    if (isUnknownProduct()) return;
  } else if (selector == "PS_onReturnCheckCardResult:") {
    bool magStripe = false;
    {
      magStripe = platform::boolFor(tmp().outCmdDictionary, "kZazEvezov3_outCmdDictionaryKey_IsGetMagStripeCardNumber")
                      .value_or(false);
      if (magStripe) tmp().outCmdDictionary["kZazEvezov3_outCmdDictionaryKey_IsGetMagStripeCardNumber"] = false;
    }
    if (magStripe) {
      performHandler("PS_onReturnMagStripeCardNumber:", std::move(wrapper));
      return;
    }
  } else if (selector == "PS_onReturnMagStripeCardNumber:") {
    const Dictionary data = getDictData_DictData(wrapper);
    std::string number = platform::stringFor(data, "pan").value_or("");
    if (platform::lookup(data, "pan") == nullptr) number = platform::stringFor(data, "maskedPAN").value_or("");
    wrapper["kZazEvezov3_Wrapper_StringData1"] = number;
  } else if (selector == "PS_onSessionError:") {
    wrapper[kName] = selector;
    report(8782003);
    ZazEvezov3_SessionTokenUtility::sharedInstance().clearSessionTokenData("PS_onSessionError");
    if (mode().isUnknownMode()) return;
    const Dictionary sessionError{
        {"HVDeviceSessionError", getDictData_ZazEvezov3_GlobalEnum(wrapper, "kZazEvezov3_Wrapper_EnumValue1")},
        {"errorMessage", getDictData_StringData(wrapper, "kZazEvezov3_Wrapper_StringData1")}};
    TriggerCallback_onZazEvezovGenericCallback(std::move(wrapper));
    stopAudioAutomaticallyInBackground();
    if (hooks) hooks->otaSessionError(sessionError);
    return;
  } else if (selector == "PS_onBTConnected:callFrom:" || selector == "PS_onBTv4Connected:" ||
             selector == "PS_onBTv2Connected:" || selector == "PS_onUsbConnected:") {
    stopTimerInAllThread();
    updateControllerState(selector, kState_Idle);
    if (selector == "PS_onBTConnected:callFrom:") {
      tmp().currDeviceInfoDictionary["kZazEvezov3_currDeviceInfoDictionary_PreviousBatteryStatus"] = 34;
      tmp().BLEAutoConfigDictionary.clear();
      tmp().BTConnectionRecoveryDict["reconnectCount"] = 0;
      tmp().IsInitCompleted = true;
    }
    if (selector == "PS_onBTConnected:callFrom:" && mode().isUnknownMode()) {
      if (channel().isConnectedBTv2Device()) {
        mode().setCommMode(selector, 2);
      } else if (channel().isConnectedBTv4Device()) {
        mode().setCommMode(selector, 3);
      }
    }
    if (selector == "PS_onBTv4Connected:") {
      mode().setCommMode(selector, 3);
      {
        tmp().tempConnectingPeripheral.clear();
      }
      channel().clearFoundPeripherals();
    }
    if (selector != "PS_onUsbConnected:" && selector != "PS_onBTv2Connected:") {
      const std::string fw =
          tmp().getCurrDeviceInfoDictionaryWithKey("kZazEvezov3_currDeviceInfoDictionary_FirmwareVersion")
              .value_or(platform::Value(""))
              .asString()
              .value_or("");
      if (!fw.empty()) wrapper["firmwareVersion"] = fw;
    }
    if (selector == "PS_onBTConnected:callFrom:") report(8782001);
  } else if (selector == "PS_onUsbDisconnected:") {
    tmp().IsInitCompleted = false;
  } else if (selector == "PS_onReturnEnableBluetoothByAudioResult:") {
    bool autoEnable = false;
    {
      autoEnable = tmp().isEnableBluetoothByAudio_AutoEnableAudio;
    }
    if (autoEnable) stopAudioAutomaticallyInBackground();
  } else if (selector == "PS_onReturnCancelCheckCardResult:") {
    report(8782011);
  } else if (selector == "PS_onReturnTransactionResult:") {
    report(8782019);
  } else if (selector == "PS_onAudioNoDeviceDetected:") {
    report(8782006);
    if (hooks) hooks->otaConnectionStatus("onNoAudioDeviceDetected");
  } else if (selector == "PS_onAudioPlugged:" || selector == "PS_onAudioUnplugged:") {
    const bool plugged = selector == "PS_onAudioPlugged:";
    resetAfterAudioPluggedAndUnplugged();
    stopAudioAutomaticallyInBackground();
    if (hooks) hooks->otaConnectionStatus(plugged ? "onAudioPlugged" : "onAudioUnplugged");
    report(plugged ? 8782007 : 8782008);
    if (selector == "PS_onAudioUnplugged:" && mode().isAudioMode() && hooks) hooks->stopOtaImmediately();
    if (!detectAudioPlugged()) return;
  } else if (selector == "PS_onReturnDeviceHere:") {
    platform::Console::logf("ProductID: %s", productPrefix().c_str());
  } else if (const int code = spocReportCode(selector); code != 0) {
    report(code);
  }

  wrapper[kName] = selector;
  if (selector == "PS_onReturnEchoResult:") {
    TriggerCallback_onZazEvezovGenericCallback_CurrentThread(std::move(wrapper));
    return;
  }
  TriggerCallback_onZazEvezovGenericCallback(std::move(wrapper));

  if (selector == "PS_onReturnCheckCardResult:" || selector == "PS_onReturnMagStripeCardNumber:" ||
      selector == "PS_onReturnTransactionResult:" || stopAudioClearHistoryHandlers().count(selector) != 0) {
    stopAudioAutomaticallyInBackground();
    clearHistory();
  } else if (selector == "PS_onReturnCancelCheckCardResult:") {
    stopAudioAutomaticallyInBackground();
    tmp().clearPresetAmountData();
  } else if (selector == "PS_onReturnDeviceHere:" || selector == "PS_onReturnEnableBluetoothByAudioResult:" ||
             stopAudioHandlers().count(selector) != 0) {
    stopAudioAutomaticallyInBackground();
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Wrapper readers

int ZazEvezov3_MainController::getDictData_ZazEvezov3_GlobalEnum(const Dictionary& wrapper, const std::string& keyName) {
  if (wrapper.empty()) return 0;
  const platform::Value* v = platform::lookup(wrapper, keyName);
  if (v == nullptr || !v->isNumber()) return 4;
  return static_cast<int>(v->asInteger().value_or(static_cast<int64_t>(v->asDouble().value_or(4))));
}

std::string ZazEvezov3_MainController::getDictData_StringData(const Dictionary& wrapper, const std::string& keyName) {
  if (keyName != "kZazEvezov3_Wrapper_StringData1" && keyName != "kZazEvezov3_Wrapper_StringData2" &&
      keyName != "kZazEvezov3_Wrapper_StringData3") {
    return "";
  }
  return platform::stringFor(wrapper, keyName).value_or("");
}

bool ZazEvezov3_MainController::getDictData_BoolValue(const Dictionary& wrapper) {
  const platform::Value* v = platform::lookup(wrapper, "kZazEvezov3_Wrapper_BoolStatus1");
  return v != nullptr && v->asBool().value_or(v->asInteger().value_or(0) != 0);
}

int ZazEvezov3_MainController::getDictData_IntValue(const Dictionary& wrapper, const std::string& keyName) {
  if (keyName != "kZazEvezov3_Wrapper_IntValue1" && keyName != "kZazEvezov3_Wrapper_IntValue2") return 0;
  return static_cast<int>(platform::integerFor(wrapper, keyName).value_or(0));
}

Dictionary ZazEvezov3_MainController::getDictData_DictData(const Dictionary& wrapper) {
  const Dictionary* d = platform::dictionaryFor(wrapper, "kZazEvezov3_Wrapper_DictData");
  return d != nullptr ? *d : Dictionary{};
}

platform::Array ZazEvezov3_MainController::getDictData_ArrayData(const Dictionary& wrapper) {
  const platform::Array* a = platform::arrayFor(wrapper, "kZazEvezov3_Wrapper_ArrayData1");
  return a != nullptr ? *a : platform::Array{};
}

int ZazEvezov3_MainController::convertZazEvezov3_GlobalEnumToZazEvezovEnum(const Dictionary& wrapper,
                                                                          const std::string& keyName) {
  const int v = getDictData_ZazEvezov3_GlobalEnum(wrapper, keyName);
  // Runs of consecutive global values, each numbering one enumeration from 0. The error-type run skips 57 and
  // 65..67, and 77/78 are swapped.
  if (v == 0) return 0;
  if (v >= 1 && v <= 3) return v;
  if (v >= 51 && v <= 82 && v != 57 && !(v >= 65 && v <= 67)) {
    if (v <= 56) return v - 51;
    if (v <= 64) return v - 52;
    if (v <= 76) return v - 55;
    if (v == 77) return 23;
    if (v == 78) return 22;
    return v - 55;
  }
  static constexpr std::pair<int, int> kRuns[] = {{35, 36},   {39, 49},   {87, 106},  {117, 118}, {119, 154},
                                                  {204, 211}, {212, 216}, {217, 223}, {225, 229}, {239, 241},
                                                  {249, 250}, {251, 254}};
  for (const auto& [first, last] : kRuns) {
    if (v >= first && v <= last) return v - first;
  }
  platform::Console::logf("ERROR - API Enum Mapping Error C11 (%d)", v);
  return 0;
}

// ---------------------------------------------------------------------------------------------------------------
// Product

int ZazEvezov3_MainController::getApiCoreFormat() const {
  ZAZ_ON_OWNER_RETURN(int, getApiCoreFormat());
  const std::string product = productPrefix();
  if (product == "ProductID_OldFW_ZodEzire") return 1;
  if (product == "ProductID_OldFW_DadiDar") return 3;
  return 10;
}

bool ZazEvezov3_MainController::isUnknownProduct() const {
  ZAZ_ON_OWNER_RETURN(bool, isUnknownProduct());
  const platform::Value* v =
      platform::lookup(tmp().currDeviceInfoDictionary, "kZazEvezov3_currDeviceInfoDictionary_deviceProductID");
  return v == nullptr || !v->isString() || v->stringValue()->empty();
}

bool ZazEvezov3_MainController::isProductHasLCD() const {
  ZAZ_ON_OWNER_RETURN(bool, isProductHasLCD());
  const std::string product = productPrefix();
  if (product == "ProductID_OldFW_DadiDar") return true;
  const std::string p = product.size() >= 4 ? product.substr(0, 4) : "";
  for (const char* id : {"0300", "0500", "0900", "0C00", "0D00", "0E00", "0F00", "PPC1", "PPC2", "PPP2"}) {
    if (p == id) return true;
  }
  return false;
}

bool ZazEvezov3_MainController::isProductHasKeypad() const {
  ZAZ_ON_OWNER_RETURN(bool, isProductHasKeypad());
  const std::string product = productPrefix();
  if (product == "ProductID_OldFW_DadiDar") return true;
  const std::string p = product.size() >= 4 ? product.substr(0, 4) : "";
  for (const char* id : {"0300", "0500", "0900", "0C00", "0D00", "0E00", "0F00"}) {
    if (p == id) return true;
  }
  return false;
}

}  // namespace drennik

// ---------------------------------------------------------------------------------------------------------------
// Disconnection

namespace drennik {

bool ZazEvezov3_MainController::isBTConnectionRecoveryEnabled() const {
  ZAZ_ON_OWNER_RETURN(bool, isBTConnectionRecoveryEnabled());
  return platform::boolFor(tmp().BTConnectionRecoveryDict, "isBTConnectionRecoveryMode").value_or(false);
}

void ZazEvezov3_MainController::resetAfterBTDisconnected() {
  ZAZ_ON_OWNER(resetAfterBTDisconnected());
  ResetTimerAndResetTempData();
  channel().clearFoundPeripherals();
  mode().setCommMode("resetAfterBTDisconnected", 0);
  updateControllerState("resetAfterBTDisconnected", kState_CommLinkUninitialized);
  tmp().clearCurrDeviceInfoDictionary();
  if (auto hooks = bridgeHooks()) {
    hooks->stopOtaImmediately();
    hooks->Spoc_Reset();
    hooks->reportHVDeviceCommandError(8773003, "resetAfterBTDisconnected");
  }
}

void ZazEvezov3_MainController::TriggerCallback_onZazEvezovGenericCallback_withDelay(Dictionary wrapper) {
  TriggerCallback_onZazEvezovGenericCallback(std::move(wrapper));
}

void ZazEvezov3_MainController::disconnectedCommon(Dictionary& wrapper, const std::string& selector, bool isReset,
                                                   bool isGeneric) {
  wrapper[kName] = selector;
  bool serialPending = false;
  {
    if (isGeneric) tmp().BLEAutoConfigDictionary.clear();
    serialPending = !tmp().SubAction_connectBT_deviceSerialNumber.empty();
  }
  ZazEvezov3_SessionTokenUtility::sharedInstance().clearSessionTokenData(selector);
  if (isReset) resetAfterBTDisconnected();
  mode().setCommMode(selector, 0);
  {
    tmp().IsInitCompleted = false;
  }
  if (isGeneric && isBTConnectionRecoveryEnabled()) return;
  bool replacement = false;
  {
    replacement = tmp().callbackReplacementDictionary.has_value();
  }
  if (replacement) {
    triggerCallback_onErrorByCallbackReplacementDictionary();
    return;
  }
  if (serialPending) return;
  // Disconnections reach the delegate from the main thread, one second late.
  platform::mainQueue().async([this, copy = wrapper] {
    postToLoop(platform::RunLoop::main(), "TriggerCallback_onZazEvezovGenericCallback_withDelay:", 1.0,
               [this, copy] { TriggerCallback_onZazEvezovGenericCallback_withDelay(copy); });
  });
}

void ZazEvezov3_MainController::PS_onBTDisconnected(Dictionary wrapper, bool isReset, const std::string& callFrom) {
  ZAZ_ON_OWNER(PS_onBTDisconnected(wrapper, isReset, callFrom));
  disconnectedCommon(wrapper, "PS_onBTDisconnected:isReset:callFrom:", isReset, true);
}

void ZazEvezov3_MainController::PS_onBTv4Disconnected(Dictionary wrapper, bool isReset, const std::string& callFrom) {
  ZAZ_ON_OWNER(PS_onBTv4Disconnected(wrapper, isReset, callFrom));
  disconnectedCommon(wrapper, "PS_onBTv4Disconnected:isReset:callFrom:", isReset, false);
}

void ZazEvezov3_MainController::PS_onBTv2Disconnected(Dictionary wrapper) {
  ZAZ_ON_OWNER(PS_onBTv2Disconnected(wrapper));
  ResetTimerAndResetTempData();
  channel().stopScanBTv2();
  mode().setCommMode("PS_onBTv2Disconnected", 0);
  updateControllerState("PS_onBTv2Disconnected", kState_CommLinkUninitialized);
  wrapper[kName] = "PS_onBTv2Disconnected:";
  platform::mainQueue().async([this, copy = wrapper] {
    postToLoop(platform::RunLoop::main(), "TriggerCallback_onZazEvezovGenericCallback_withDelay:", 1.0,
               [this, copy] { TriggerCallback_onZazEvezovGenericCallback_withDelay(copy); });
  });
}

void ZazEvezov3_MainController::sendBT2DataWithoutCommandProtocol(const Dictionary& dict) {
  if (!platform::boolFor(dict, "isDuroveZudevAdi").value_or(false)) return;
  const platform::Value* data = platform::lookup(dict, "data");
  channel().sendBTv2Data({{"isSendBT2DataWithoutCommandProtocol", true},
                          {"apiCommandID", "sendBT2DataWithoutCommandProtocol"},
                          {"apiCommandName", "sendBT2DataWithoutCommandProtocol"},
                          {"apiCommandData", data != nullptr ? *data : platform::Value(platform::Bytes{})},
                          {"BT2ChannelBlockSize", 218},
                          {"sendNextBlockDelay", -1.0}});
}

}  // namespace drennik
