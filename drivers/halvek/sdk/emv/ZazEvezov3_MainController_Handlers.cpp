// The result handlers (PS_on...): one table row per handler with what runs before its generic callback, the code
// reported to the secure-PIN bridge, and what follows the callback. A handler without a row only stamps its name
// and raises the callback.
#include <string_view>

#include "drivers/halvek/sdk/emv/ZazEvezov3_CmdTempData.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_CommModeController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_Codes.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_MainController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_SessionTokenUtility.h"
#include "drivers/halvek/sdk/emv/detail/ZazEvezov3_DeviceInfoHandOver.h"
#include "drivers/halvek/sdk/emv/detail/ZazEvezov3_Owner.h"
#include "platform/Console.h"

namespace drennik {

namespace {
ZazEvezov3_CmdTempData& tmp() { return detail::ownedScratch(); }
ZazEvezov3_CommModeController& mode() { return ZazEvezov3_CommModeController::sharedController(); }
using platform::Dictionary;

constexpr const char* kName = zaz3::kWrapper_CallbackName;
// Names one handler in two places, its table row and the test in performHandler that ends the
// device-info hand-over, so the two can't drift apart.
constexpr std::string_view kDeviceInfoHandler = "PS_onReturnDeviceInfo:";
}  // namespace

// Returns a pointer into a static table, so it stays valid after the call, or null when the
// selector has no row. performHandler takes null as no report, no step before and nothing after.
const ZazEvezov3_MainController::HandlerRow* ZazEvezov3_MainController::findHandlerRow(std::string_view selector) {
  using C = ZazEvezov3_MainController;
  using After = HandlerAfter;
  // Steps before the callback; false ends the handler there (no callback, nothing after).
  static constexpr auto kBatteryLow = [](C& c, const std::string&, Dictionary&) { return !c.isUnknownProduct(); };
  static constexpr auto kCheckCardResult = [](C& c, const std::string&, Dictionary& w) {
    // A check-card result while the card number was asked for is that number (the request is spent).
    auto& out = tmp().outCmdDictionary;
    if (!platform::boolFor(out, "kZazEvezov3_outCmdDictionaryKey_IsGetMagStripeCardNumber").value_or(false)) return true;
    // The flag is cleared before the nested call, so the next check-card result is delivered as
    // itself. The nested handler runs its own row in full (number extraction, callback, audio
    // stop, history clear); false then keeps performHandler from raising a second callback with
    // the wrapper moved away here.
    out["kZazEvezov3_outCmdDictionaryKey_IsGetMagStripeCardNumber"] = false;
    c.performHandler("PS_onReturnMagStripeCardNumber:", std::move(w));
    return false;
  };
  static constexpr auto kMagStripeCardNumber = [](C&, const std::string&, Dictionary& w) {
    const Dictionary data = getDictData_DictData(w);
    std::string number = platform::stringFor(data, "pan").value_or("");
    // The masked number stands in only when the pan key is absent, not when it is empty:
    // {maskedPAN: "12**34"} gives "12**34", while {pan: "", maskedPAN: "12**34"} gives "". With
    // neither key the callback still goes out, with an empty number.
    if (platform::lookup(data, "pan") == nullptr) number = platform::stringFor(data, "maskedPAN").value_or("");
    w[zaz3::kWrapper_StringData1] = number;
    return true;
  };
  // Raises its callback itself and returns false on both paths, since the over-the-air hook has to
  // come after the callback. performHandler therefore does nothing more for this selector, and the
  // name is stamped here instead.
  static constexpr auto kSessionError = [](C& c, const std::string& selector, Dictionary& w) {
    w[kName] = selector;
    auto hooks = c.bridgeHooks();
    if (hooks) hooks->reportHVDeviceCallback(zaz3::kReport_SessionError, {});
    ZazEvezov3_SessionTokenUtility::sharedInstance().clearSessionTokenData("PS_onSessionError");
    // With no communication mode the error ends here: the bridge has its report and the session
    // token data is cleared, but neither the generic callback nor the over-the-air hook is raised.
    if (mode().isUnknownMode()) return false;
    // Read out of the wrapper now, because the callback below moves the wrapper away.
    const Dictionary sessionError{
        {"HVDeviceSessionError", getDictData_ZazEvezov3_GlobalEnum(w, zaz3::kWrapper_EnumValue1)},
        {"errorMessage", getDictData_StringData(w, zaz3::kWrapper_StringData1)}};
    c.TriggerCallback_onZazEvezovGenericCallback(std::move(w));
    c.stopAudioAutomaticallyInBackground();
    if (hooks) hooks->otaSessionError(sessionError);
    return false;
  };
  // Four rows share this step and the selector picks the branches. Each stops the timer and sets
  // the state to Idle; USB and BTv2 do no more, BTv4 also sets its mode and clears the found
  // peripherals, and the generic Bluetooth one resets the connection marks and reports to the
  // bridge. The firmware test excludes by name, so a new selector added here would pass it.
  static constexpr auto kConnected = [](C& c, const std::string& selector, Dictionary& w) {
    c.stopTimerInAllThread();
    c.updateControllerState(selector, kState_Idle);
    const bool generic = selector == "PS_onBTConnected:callFrom:";
    if (generic) {
      tmp().currDeviceInfoDictionary["kZazEvezov3_currDeviceInfoDictionary_PreviousBatteryStatus"] = 34;
      tmp().BLEAutoConfigDictionary.clear();
      tmp().BTConnectionRecoveryDict["reconnectCount"] = 0;
      tmp().IsInitCompleted = true;
      // A mode already set is kept. Otherwise BTv2 is tested first and gives 2, BTv4 gives 3, and
      // with neither connected the mode stays unknown.
      if (mode().isUnknownMode()) {
        if (c.channel().isConnectedBTv2Device()) {
          mode().setCommMode(selector, 2);
        } else if (c.channel().isConnectedBTv4Device()) {
          mode().setCommMode(selector, 3);
        }
      }
    }
    if (selector == "PS_onBTv4Connected:") {
      mode().setCommMode(selector, 3);
      tmp().tempConnectingPeripheral.clear();
      c.channel().clearFoundPeripherals();
    }
    if (selector != "PS_onUsbConnected:" && selector != "PS_onBTv2Connected:") {
      const std::string fw =
          tmp().getCurrDeviceInfoDictionaryWithKey("kZazEvezov3_currDeviceInfoDictionary_FirmwareVersion")
              .value_or(platform::Value(""))
              .asString()
              .value_or("");
      // The key is added only for a cached, non-empty version, so the receiver finds no
      // firmwareVersion rather than an empty one.
      if (!fw.empty()) w["firmwareVersion"] = fw;
    }
    if (generic) {
      if (auto hooks = c.bridgeHooks()) hooks->reportHVDeviceCallback(zaz3::kReport_BTConnected, {});
    }
    return true;
  };
  static constexpr auto kUsbDisconnected = [](C&, const std::string&, Dictionary&) {
    tmp().IsInitCompleted = false;
    return true;
  };
  static constexpr auto kEnableBluetoothByAudio = [](C& c, const std::string&, Dictionary&) {
    if (tmp().isEnableBluetoothByAudio_AutoEnableAudio) c.stopAudioAutomaticallyInBackground();
    return true;
  };
  static constexpr auto kAudioNoDevice = [](C& c, const std::string&, Dictionary&) {
    if (auto hooks = c.bridgeHooks()) hooks->otaConnectionStatus("onNoAudioDeviceDetected");
    return true;
  };
  static constexpr auto kAudioPlugChange = [](C& c, const std::string& selector, Dictionary&) {
    const bool plugged = selector == "PS_onAudioPlugged:";
    c.resetAfterAudioPluggedAndUnplugged();
    c.stopAudioAutomaticallyInBackground();
    auto hooks = c.bridgeHooks();
    if (hooks) hooks->otaConnectionStatus(plugged ? "onAudioPlugged" : "onAudioUnplugged");
    if (hooks) hooks->reportHVDeviceCallback(plugged ? zaz3::kReport_AudioPlugged : zaz3::kReport_AudioUnplugged, {});
    // Pulling the jack stops an update only in audio mode; in another mode the unplug leaves it
    // alone.
    if (!plugged && mode().isAudioMode() && hooks) hooks->stopOtaImmediately();
    // The reset, status and report above happen either way; the detect flag decides only whether
    // the callback follows. initAllObject sets that flag to false, so the callback stays off until
    // setFlag_detectAudioPlugged(true).
    return c.detectAudioPlugged();
  };
  static constexpr auto kDeviceHere = [](C& c, const std::string&, Dictionary&) {
    const std::string product =
        platform::stringFor(tmp().currDeviceInfoDictionary, "kZazEvezov3_currDeviceInfoDictionary_deviceProductID")
            .value_or("");
    (void)c;
    platform::Console::logf("ProductID: %s", product.c_str());
    return true;
  };

  // selector, bridge report code (0: none), steps before, what follows the callback, echo (no repeat check).
  static constexpr HandlerRow kRows[] = {
      {"PS_onBatteryLow:", 0, kBatteryLow, After::Nothing},
      {"PS_onReturnCheckCardResult:", 0, kCheckCardResult, After::StopAudioClearHistory},
      {"PS_onReturnMagStripeCardNumber:", 0, kMagStripeCardNumber, After::StopAudioClearHistory},
      {"PS_onSessionError:", 0, kSessionError, After::Nothing},
      {"PS_onBTConnected:callFrom:", 0, kConnected, After::Nothing},
      {"PS_onBTv4Connected:", 0, kConnected, After::Nothing},
      {"PS_onBTv2Connected:", 0, kConnected, After::Nothing},
      {"PS_onUsbConnected:", 0, kConnected, After::Nothing},
      {"PS_onUsbDisconnected:", 0, kUsbDisconnected, After::Nothing},
      {"PS_onReturnEnableBluetoothByAudioResult:", 0, kEnableBluetoothByAudio, After::StopAudio},
      {"PS_onReturnCancelCheckCardResult:", zaz3::kReport_CancelCheckCardResult, nullptr, After::StopAudioClearPresetAmount},
      {"PS_onReturnTransactionResult:", zaz3::kReport_TransactionResult, nullptr, After::StopAudioClearHistory},
      {"PS_onAudioNoDeviceDetected:", zaz3::kReport_AudioNoDeviceDetected, kAudioNoDevice, After::Nothing},
      {"PS_onAudioPlugged:", 0, kAudioPlugChange, After::Nothing},
      {"PS_onAudioUnplugged:", 0, kAudioPlugChange, After::Nothing},
      {"PS_onReturnDeviceHere:", 0, kDeviceHere, After::StopAudio},
      {"PS_onRequestOnlineProcess:", zaz3::kReport_RequestOnlineProcess, nullptr, After::Nothing},
      {"PS_onReturnReversalData:", zaz3::kReport_ReversalData, nullptr, After::Nothing},
      {"PS_onReturnBatchData:", zaz3::kReport_BatchData, nullptr, After::Nothing},
      {"PS_onAudioInterrupted:", zaz3::kReport_AudioInterrupted, nullptr, After::Nothing},
      {"PS_onSPoCRequestSetupSecureSession:", zaz3::kReport_RequestSetupSecureSession, nullptr, After::Nothing},
      {"PS_onReturnEchoResult:", 0, nullptr, After::Nothing, true},
      // Results after which an audio-jack reader in the background is stopped.
      {kDeviceInfoHandler, 0, nullptr, After::StopAudio},
      {"PS_onReturnKsn:", 0, nullptr, After::StopAudio},
      {"PS_onReturnPowerOnIccResult:", 0, nullptr, After::StopAudio},
      {"PS_onReturnPowerOffIccResult:", 0, nullptr, After::StopAudio},
      {"PS_onReturnApduResult:", 0, nullptr, After::StopAudio},
      {"PS_onReturnVirarExchangeApduResult:", 0, nullptr, After::StopAudio},
      {"PS_onReturnVirarBatchExchangeApduResult:", 0, nullptr, After::StopAudio},
      {"PS_onReturnEncryptPinResult:", 0, nullptr, After::StopAudio},
      {"PS_onReturnEncryptDataResult:", 0, nullptr, After::StopAudio},
      {"PS_onReturnReadTerminalSettingResult:", 0, nullptr, After::StopAudio},
      {"PS_onReturnUpdateTerminalSettingResult:", 0, nullptr, After::StopAudio},
      {"PS_onReturnUpdateTerminalSettingsResult:", 0, nullptr, After::StopAudio},
      {"PS_onReturnReadGprsSettingsResult:", 0, nullptr, After::StopAudio},
      {"PS_onReturnUpdateGprsSettingsResult:", 0, nullptr, After::StopAudio},
      {"PS_onReturnReadWiFiSettingsResult:", 0, nullptr, After::StopAudio},
      {"PS_onReturnUpdateWiFiSettingsResult:", 0, nullptr, After::StopAudio},
      {"PS_onReturnReadAIDResult:", 0, nullptr, After::StopAudio},
      {"PS_onReturnUpdateAIDResult:", 0, nullptr, After::StopAudio},
      {"PS_onPrintDataEnd:", 0, nullptr, After::StopAudio},
      {"PS_onPrintDataCancelled:", 0, nullptr, After::StopAudio},
      {"PS_onReturnPhoneNumber:", 0, nullptr, After::StopAudio},
      {"PS_onReturnInjectSessionKeyResult:", 0, nullptr, After::StopAudio},
      {"PS_onReturnInjectMasterKeyResult:", 0, nullptr, After::StopAudio},
      {"PS_onReturnDisableInjectMasterKeyResult:", 0, nullptr, After::StopAudio},
      {"PS_onReturnKeyExchangeResult:", 0, nullptr, After::StopAudio},
      {"PS_onReturnIntegrityCheckResult:", 0, nullptr, After::StopAudio},
      {"PS_onReturnCAPKList:", 0, nullptr, After::StopAudio},
      {"PS_onReturnCAPKDetail:", 0, nullptr, After::StopAudio},
      {"PS_onReturnCAPKLocation:", 0, nullptr, After::StopAudio},
      {"PS_onReturnUpdateCAPKResult:", 0, nullptr, After::StopAudio},
      {"PS_onReturnRemoveCAPKResult:", 0, nullptr, After::StopAudio},
      {"PS_onReturnEmvReportList:", 0, nullptr, After::StopAudio},
      {"PS_onReturnEmvReport:", 0, nullptr, After::StopAudio},
      {"PS_onReturnDisableBluetoothByAudioResult:", 0, nullptr, After::StopAudio},
      {"PS_onSessionReset:", 0, nullptr, After::StopAudio},
      {"PS_onSessionInitialized:", 0, nullptr, After::StopAudio},
      // Card results that end a transaction: the reader is stopped and the command history cleared.
      {"PS_onReturnEmvCardDataResult:", 0, nullptr, After::StopAudioClearHistory},
      {"PS_onReturnEmvCardNumber:", 0, nullptr, After::StopAudioClearHistory},
      {"PS_onReturnEmvCardBalance:", 0, nullptr, After::StopAudioClearHistory},
      {"PS_onReturnEmvTransactionLog:", 0, nullptr, After::StopAudioClearHistory},
      {"PS_onReturnEmvLoadLog:", 0, nullptr, After::StopAudioClearHistory},
  };
  // The whole string must match, colons included: "PS_onReturnKsn:" finds its row,
  // "PS_onReturnKsn" doesn't. The first match wins, so a second row for the same selector would
  // have no effect.
  for (const HandlerRow& row : kRows) {
    if (row.selector == selector) return &row;
  }
  return nullptr;
}

void ZazEvezov3_MainController::performHandler(const std::string& selector, Dictionary wrapper) {
  ZAZ_ON_OWNER(performHandler(selector, wrapper));
  const HandlerRow* row = findHandlerRow(selector);
  if (row != nullptr && row->report != 0) {
    // Sent before the step below, so a step that returns false can't hold this report back.
    if (auto hooks = bridgeHooks()) hooks->reportHVDeviceCallback(row->report, {});
  }
  // The step works on this wrapper by reference and may add keys or move it away. A step that
  // moves it has to return false, as the lines below use it again.
  if (row != nullptr && row->before != nullptr && !row->before(*this, selector, wrapper)) return;

  wrapper[kName] = selector;
  // An echo goes out through the current-thread callback and returns here, so its row's after
  // value is not read.
  if (row != nullptr && row->isEcho) {
    TriggerCallback_onZazEvezovGenericCallback_CurrentThread(std::move(wrapper));
    return;
  }
  TriggerCallback_onZazEvezovGenericCallback(std::move(wrapper));
  // Has to follow the callback: the end is queued on the main queue behind the delegate call, then
  // on the owner. Ended earlier, a card read started by the delegate could be missed by the
  // background check, which would then wait 3 seconds instead of 10 before the stop.
  if (selector == kDeviceInfoHandler) detail::endDeviceInfoHandOver(*this);

  switch (row != nullptr ? row->after : HandlerAfter::Nothing) {
    case HandlerAfter::Nothing:
      break;
    case HandlerAfter::StopAudio:
      // Only queues work on the main queue. That work acts in the background, in audio mode and
      // with no command under way; in the foreground it changes nothing.
      stopAudioAutomaticallyInBackground();
      break;
    case HandlerAfter::StopAudioClearHistory:
      stopAudioAutomaticallyInBackground();
      // Cleared at once, whether or not audio gets stopped. A start-EMV or check-card entry left
      // in the sent history would make the background stop treat a finished read as still under
      // way.
      tmp().clearCommandHistory();
      break;
    case HandlerAfter::StopAudioClearPresetAmount:
      stopAudioAutomaticallyInBackground();
      tmp().clearPresetAmountData();
      break;
  }
}

}  // namespace drennik
