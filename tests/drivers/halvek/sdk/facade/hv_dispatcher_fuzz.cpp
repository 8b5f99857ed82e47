// Fuzz target: generic callback wrappers made from arbitrary bytes, through the facade's dispatcher to a delegate
// that takes every method, with debug lines on (so the masking of every line runs too), and the main queue drained.
// Input: [name pick][entries ...]; the name is one of the handler names the controller raises, or raw text; each
// entry is a key (a wrapper key, a settings key or raw text) and a value of any type, nested lists and
// dictionaries included.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "drivers/halvek/sdk/emv/CAPK.h"
#include "drivers/halvek/sdk/facade/HVDeviceController.h"
#include "platform/Console.h"
#include "platform/core/DispatchQueue.h"
#include "tests/drivers/halvek/sdk/emv/ZazEvezovTestChannel.h"

namespace {

using platform::Array;
using platform::Dictionary;
using platform::Value;

// The low seven bits of an input's first byte index this table, so entries past 128 could not be
// reached; it holds 121. Inserting or reordering names changes what saved inputs mean. The last
// row holds odd shapes: a name without prefix or colon, a prefix with nothing after it, a lone
// colon and a doubled prefix.
constexpr const char* kNames[] = {
"PS_onAudioInterrupted:",
"PS_onAudioNoDeviceDetected:",
"PS_onAudioPlugged:",
"PS_onAudioUnplugged:",
"PS_onBTConnectTimeout:",
"PS_onBTConnected:",
"PS_onBTDeviceListRefresh:",
"PS_onBTDisconnected:",
"PS_onBTRequestPairing:",
"PS_onBTScanStopped:",
"PS_onBTScanTimeout:",
"PS_onBTv2Connected:",
"PS_onBTv2DeviceListRefresh:",
"PS_onBTv2Disconnected:",
"PS_onBTv2ScanTimeout:",
"PS_onBTv4ConnectTimeout:",
"PS_onBTv4Connected:",
"PS_onBTv4DeviceListRefresh:",
"PS_onBTv4Disconnected:",
"PS_onBTv4ScanTimeout:",
"PS_onBatteryLow:",
"PS_onDeviceDisplayingPrompt:",
"PS_onDeviceReset:",
"PS_onEnterStandbyMode:",
"PS_onError:",
"PS_onPowerButtonPressed:",
"PS_onPowerDown:",
"PS_onPrintDataCancelled:",
"PS_onPrintDataEnd:",
"PS_onRequestCheckServerConnectivity:",
"PS_onRequestClearDisplay:",
"PS_onRequestDisplayText:",
"PS_onRequestEnableBluetoothInSettings:",
"PS_onRequestFinalConfirm:",
"PS_onRequestKeypadResponse:",
"PS_onRequestOnlineProcess:",
"PS_onRequestPanConfirm:",
"PS_onRequestPinEntry:",
"PS_onRequestPrintData:",
"PS_onRequestSelectApplication:",
"PS_onRequestSetAmount:",
"PS_onRequestStartEmv:",
"PS_onRequestTerminalTime:",
"PS_onRequestVerifyID:",
"PS_onReturnAccountSelectionResult:",
"PS_onReturnAmount:",
"PS_onReturnAmountConfirmResult:",
"PS_onReturnApduResult:",
"PS_onReturnBatchData:",
"PS_onReturnCAPKDetail:",
"PS_onReturnCAPKList:",
"PS_onReturnCAPKLocation:",
"PS_onReturnCancelCheckCardResult:",
"PS_onReturnChannelStatus:",
"PS_onReturnCheckCardResult:",
"PS_onReturnControlLEDResult:",
"PS_onReturnDeviceHere:",
"PS_onReturnDeviceInfo:",
"PS_onReturnDisableAccountSelectionResult:",
"PS_onReturnDisableInjectMasterKeyResult:",
"PS_onReturnDisableInputAmountResult:",
"PS_onReturnDisplayPromptResult:",
"PS_onReturnEchoResult:",
"PS_onReturnEmvCardBalance:",
"PS_onReturnEmvCardDataResult:",
"PS_onReturnEmvCardNumber:",
"PS_onReturnEmvLoadLog:",
"PS_onReturnEmvReport:",
"PS_onReturnEmvReportList:",
"PS_onReturnEmvTransactionLog:",
"PS_onReturnEnableAccountSelectionResult:",
"PS_onReturnEnableBluetoothByAudioResult:",
"PS_onReturnEnableInputAmountResult:",
"PS_onReturnEncryptDataResult:",
"PS_onReturnEncryptPinResult:",
"PS_onReturnFirmwareDebugMessage:",
"PS_onReturnInjectMasterKeyResult:",
"PS_onReturnInjectSessionKeyResult:",
"PS_onReturnIntegrityCheckResult:",
"PS_onReturnKeyExchangeResult:",
"PS_onReturnKsn:",
"PS_onReturnMagStripeCardNumber:",
"PS_onReturnNfcDataExchangeResult:",
"PS_onReturnNfcDetectCardResult:",
"PS_onReturnPanConfirmResult:",
"PS_onReturnPhoneNumber:",
"PS_onReturnPinEntryResult:",
"PS_onReturnPowerOffIccResult:",
"PS_onReturnPowerOnIccResult:",
"PS_onReturnPrintResult:",
"PS_onReturnReadAIDResult:",
"PS_onReturnReadGprsSettingsResult:",
"PS_onReturnReadTerminalSettingResult:",
"PS_onReturnReadWiFiSettingsResult:",
"PS_onReturnRemoveCAPKResult:",
"PS_onReturnReversalData:",
"PS_onReturnTransactionResult:",
"PS_onReturnUpdateAIDResult:",
"PS_onReturnUpdateCAPKResult:",
"PS_onReturnUpdateGprsSettingsResult:",
"PS_onReturnUpdateTerminalSettingResult:",
"PS_onReturnUpdateWiFiSettingsResult:",
"PS_onReturnVASResult:",
"PS_onReturnVirarBatchExchangeApduResult:",
"PS_onReturnVirarExchangeApduResult:",
"PS_onSPoCAttestationInProgress:",
"PS_onSPoCError:",
"PS_onSPoCRequestSetupSecureSession:",
"PS_onSPoCSetupSecureSessionCompleted:",
"PS_onSessionError:",
"PS_onSessionInitialized:",
"PS_onSessionReset:",
"PS_onUsbConnected:",
"PS_onUsbDisconnected:",
"PS_onWaitingForCard:",
"PS_onWaitingReprintOrPrintNext:",
    "PS_onRequestClearDisplayText:", "onError", "PS_", ":", "PS_PS_onBTConnected:callFrom:"};
// The callback name key is among these, so a dictionary can supply its own name, with a value of
// any type.
constexpr const char* kKeys[] = {
    "kZazEvezov3_Wrapper_CallbackName", "kZazEvezov3_Wrapper_EnumValue1", "kZazEvezov3_Wrapper_BoolStatus1",
    "kZazEvezov3_Wrapper_IntValue1",    "kZazEvezov3_Wrapper_StringData1", "kZazEvezov3_Wrapper_StringData2",
    "kZazEvezov3_Wrapper_DictData",     "kZazEvezov3_Wrapper_ArrayData1", "kZazEvezov3_Wrapper_ArrayData2",
    "kZazEvezov3_Wrapper_NSObject",     "firmwareVersion",                 "5A",
    "57",                               "track2",                          "tlv",
    "70"};
constexpr int64_t kNumbers[] = {0, 1, 3, 51, 64, 118, 124, 207, 238, 283, 284, -1, 9771000, 9771002, 9771016,
                                INT32_MAX, INT64_MIN};
// The second entry is one string, its three literals joined: length 14 hex is 20 bytes, the two
// 10-byte fields that follow. The third declares 8 bytes but carries 4, to try a value cut short.
constexpr const char* kTexts[] = {"", "7014" "5A084761739001010119" "5708476173900101011D", "5A0847617390",
                                  "ZazEvezov3_GlobalEnum_ErrorType_CommError - ZazEvezov", "9F0206000000001000",
                                  "not hex", "70FF"};

// Reads the input once, front to back; past the end every read is zero.
class Cursor {
 public:
  // Keeps a view, not a copy, so the input bytes must outlive the cursor.
  explicit Cursor(std::span<const uint8_t> in) : in_(in) {}
  uint8_t next() { return at_ < in_.size() ? in_[at_++] : 0; }
  // Gives fewer bytes than asked for, or an empty string, when the input runs short: raw(8) with 3
  // bytes left returns 3.
  std::string raw(size_t length) {
    // The subtraction cannot wrap, because neither read moves at_ past the size.
    length = std::min(length, in_.size() - at_);
    std::string out(reinterpret_cast<const char*>(in_.data() + at_), length);
    at_ += length;
    return out;
  }
  bool done() const { return at_ >= in_.size(); }

 private:
  std::span<const uint8_t> in_;
  size_t at_ = 0;
};

// Declared early because values and dictionaries read each other recursively.
Dictionary readDictionary(Cursor& c, int depth);

// One byte picks both type and detail: its remainder by ten selects the type, its high bits an
// index, a length or a flag. Pick 85 (0x55) gives case 5 with up to 5 raw bytes. Depth counts the
// containers around the value inside the outermost dictionary.
Value readValue(Cursor& c, int depth) {
  const uint8_t pick = c.next();
  switch (pick % 10) {
    case 0: return Value();
    // Bit 4 is the flag: pick 1 is false, pick 21 (0x15) is true.
    case 1: return (pick & 0x10) != 0;
    case 2: return kNumbers[(pick >> 4) % std::size(kNumbers)];
    // Any bit pattern may come out, NaN and infinities included. With fewer than eight bytes left,
    // the rest of d keeps its zeros.
    case 3: {
      const std::string b = c.raw(8);
      double d = 0;
      std::memcpy(&d, b.data(), std::min(b.size(), sizeof d));
      return d;
    }
    case 4: return std::string(kTexts[(pick >> 4) % std::size(kTexts)]);
    case 5: return c.raw(pick >> 4);
    case 6: {
      const std::string b = c.raw(pick >> 4);
      return platform::Bytes(b.begin(), b.end());
    }
    case 7: {
      // The limit bounds the recursion: from depth 4 on, a scalar stands in for the list and no
      // more input is consumed.
      if (depth >= 4) return Value(1);
      Array a;
      const int n = c.next() % 5;
      // Stops early at the end of input, so the list may be shorter than n.
      for (int i = 0; i < n && !c.done(); ++i) a.push_back(readValue(c, depth + 1));
      return a;
    }
    // Depth grows here and not inside readDictionary, so each nested dictionary counts once.
    case 8: return depth < 4 ? Value(readDictionary(c, depth + 1)) : Value("deep");
    default: return std::make_shared<drennik::CAPK>();
  }
}

// Reads up to eight entries. A repeated key overwrites the earlier value, so the result can hold
// fewer.
Dictionary readDictionary(Cursor& c, int depth) {
  Dictionary d;
  const int entries = c.next() % 9;
  for (int i = 0; i < entries && !c.done(); ++i) {
    const uint8_t pick = c.next();
    // An even pick takes a known key, an odd one raw text of up to 15 bytes, possibly empty. Pick
    // 22 gives index 11, "5A"; pick 0x31 reads 3 bytes.
    std::string key = (pick & 1) == 0 ? kKeys[(pick >> 1) % std::size(kKeys)] : c.raw(pick >> 4);
    d[std::move(key)] = readValue(c, depth);
  }
  return d;
}

// Takes every method the facade may call, and does nothing with it.
class AnyDelegate final : public drennik::HVDeviceControllerDelegate {
 public:
  // The facade calls only methods reported as implemented, so a false here would cut off the code
  // behind that call.
  bool implements(drennik::HVDelegateMethod) const override { return true; }
};

// Created on first use and never deleted, so the pointer handed to the controller stays valid
// through process exit.
zaz_test::TestChannel& channel() {
  static auto* c = new zaz_test::TestChannel(false);
  return *c;
}

}  // namespace

// libFuzzer calls this many times in one process, so the statics carry over between inputs. Bit 7
// of the first byte switches debug lines, the other bits pick the name, and the remaining bytes
// feed two dictionaries in turn. First byte 0x87 means debug lines on and index 7,
// "PS_onBTDisconnected:".
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using drennik::HVDeviceController;
  static zaz_test::Recorder recorder;
  // The facade holds its delegate weakly; this static is the owner that keeps it alive until the
  // queued calls have run.
  static const auto delegate = std::make_shared<AnyDelegate>();
  static const bool once = [] {
    platform::Console::setSink([](const std::string&) {});
    return true;
  }();
  (void)once;
  // Without this, an empty input would be read at data[0] and size - 1 would wrap.
  if (size < 1) return 0;
  zaz_test::prepareController(&channel(), &recorder);
  auto& facade = HVDeviceController::sharedController();
  facade.setDelegate(delegate);
  facade.setDebugLogEnabled((data[0] & 0x80) != 0);

  Cursor cursor(std::span<const uint8_t>(data + 1, size - 1));
  Dictionary wrapper = readDictionary(cursor, 0);
  // Indices 121 to 127 match no name and leave the wrapper with whatever name its own entries gave
  // it, or none.
  if ((data[0] & 0x7F) < std::size(kNames)) {
    wrapper["kZazEvezov3_Wrapper_CallbackName"] = kNames[data[0] & 0x7F];
  }
  facade.onZazEvezovGenericCallback(wrapper);
  // A second wrapper sees what the first left (the disconnection gate).
  facade.onZazEvezovGenericCallback(readDictionary(cursor, 0));
  // Delegate calls wait on the main queue, and running them may queue more, so it drains until a
  // pass runs nothing. Work left behind would run during the next input.
  while (platform::drainMainQueue() != 0) {
  }
  return 0;
}
