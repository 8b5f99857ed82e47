#pragma once
// The public entry of the HALVEK reader SDK. Every request runs on the caller's thread and goes on to the protocol
// controller (ZazEvezov3_MainController and its companions) after the facade has turned its public enumeration
// values into the controller's codes and checked what it checks itself. Results come back as one generic callback
// from the controller, which the dispatcher (HVDeviceController_Dispatch.cpp) turns into calls of the delegate, on
// the main queue, in order.
//
// The delegate is held weakly: the facade never keeps an application object alive, and a delegate gone by the time
// a queued call runs receives nothing. Argument errors of the facade's own reach the delegate as onError with
// InvalidInput (controller code 51) or InvalidInput_InputValueOutOfRange (53).
//
// Two process-wide instances exist (sharedController, sharedController2); both drive the one controller.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/halvek/DrennikExport.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_ChannelPort.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_MainController.h"
#include "drivers/halvek/sdk/facade/HVDeviceControllerDelegate.h"
#include "drivers/halvek/sdk/facade/HVDeviceEnums.h"
#include "platform/Value.h"
#include "platform/core/Mutex.h"
#include "platform/core/ThreadAnnotations.h"

namespace drennik {

class CAPK;
class ZazEvezov3_SpocLibrary;
class ZazEvezov3_OTALibrary;

class DRENNIK_EXPORT HVDeviceController final : public platform::Object, public ZazEvezov3_MainControllerDelegate {
 public:
  using Dictionary = platform::Dictionary;
  using Array = platform::Array;
  using Bytes = platform::Bytes;
  using Names = std::vector<std::string>;
  using PeripheralPtr = ZazEvezov3_ChannelPort::PeripheralPtr;
  using AccessoryPtr = ZazEvezov3_ChannelPort::AccessoryPtr;

  static constexpr const char* kApiVersion = "3.6.4";
  static constexpr const char* kApiBuildTag = "W342";
  static constexpr const char* kControllerName = "HVDeviceController";
  static constexpr const char* kIntegratedVersionKey = "HVDevice";
  static constexpr int kConnectTimeout = 12;

  // ---------------- object ----------------
  static HVDeviceController& sharedController();
  // A second, independent instance for hosts that need two facade objects.
  static HVDeviceController& sharedController2();
  HVDeviceController(const HVDeviceController&) = delete;
  HVDeviceController& operator=(const HVDeviceController&) = delete;

  // Held weakly. A delegate makes the facade the controller's receiver; nullptr resets the controller and detaches
  // it. Setting the same delegate again resets nothing (the driver adapters set it before every request).
  void setDelegate(const std::shared_ptr<HVDeviceControllerDelegate>& delegate);
  // The delegate, or nullptr when none is set or it is gone.
  std::shared_ptr<HVDeviceControllerDelegate> delegate() const;
  bool isDebugLogEnabled() const;
  void setDebugLogEnabled(bool enabled);
  bool isDetectAudioDevicePlugged() const;
  void setDetectAudioDevicePlugged(bool detect);

  ZazEvezov3_MainController& getMainController() const;
  std::string getApiVersion() const { return kApiVersion; }
  std::string getApiBuildNumber() const;
  Dictionary getIntegratedApiVersion() const;
  Dictionary getIntegratedApiBuildNumber() const;
  std::string getCurrentControllerName() const { return kControllerName; }
  // The controller's state; printing (or any other state) reads as CommLinkUninitialized.
  HVDeviceControllerState getHVDeviceControllerState() const;
  // Bluetooth and USB count only once the reader's start-up exchange succeeded; audio as soon as it is open.
  HVDeviceConnectionMode getConnectionMode() const;
  // 0 unknown, 1 audio, 2 Bluetooth classic, 3 Bluetooth LE, 4 USB.
  int getCurrentCommMode() const;
  // Prints which of the two instances this is.
  void testMultipleInstance1() const;
  void testMultipleInstance2() const { testMultipleInstance1(); }

  // ---------------- state and session ----------------
  bool isAllowMicrophoneUsage();
  void enterStandbyMode();
  void powerDown();
  void initSession(const std::string& vendorToken);
  void resetSession();
  bool isSessionInitialized();
  // The answer arrives as onReturnDeviceInfo.
  void getDeviceInfo();
  // The answer arrives as onDeviceHere.
  void isDeviceHere();
  bool isDevicePresent();
  bool isAudioDevicePlugged();
  void resetHVDeviceController() { resetHVDeviceController(false); }
  void resetHVDeviceController(bool isSwitchToCurrentProtocol);
  void releaseHVDeviceController();
  void stopAudioInBackgroundAndResetState();

  // ---------------- connection ----------------
  // Every call that starts or ends a Bluetooth connection re-arms the one disconnection report that follows it; a
  // report of the connection before it, still on its way to the delegate, is dropped.
  [[nodiscard]] bool startAudio();
  void stopAudio();
  void startBTScan(const Names& deviceNames, int scanTimeout);
  void stopBTScan();
  // `device`: an accessory or peripheral value from onBTReturnScanResults.
  void connectBT(const platform::Value& device);
  void connectBT(const platform::Value& device, const std::string& deviceSerialNumber);
  void connectBTWithUUID(const std::string& uuid);
  void connectBTWithUUID(const std::string& uuid, const std::string& deviceSerialNumber);
  void disconnectBT();
  void forceDisconnectBT();
  void scanBTv2(const Names& deviceNames, const Names& protocolStringArray);
  void stopScanBTv2();
  void connectBTv2(const AccessoryPtr& accessory);
  void disconnectBTv2();
  void scanBTv4(const Names& deviceNames);
  void scanBTv4(const Names& deviceNames, int scanTimeout);
  void stopScanBTv4();
  void connectBTv4(const PeripheralPtr& peripheral);
  void connectBTv4(const PeripheralPtr& peripheral, int connectTimeout);
  void connectBTv4withUUID(const std::string& uuid, int connectTimeout);
  void disconnectBTv4();
  std::string getPeripheralUUID(const PeripheralPtr& peripheral);
  bool isConnectedBTv2Device();
  bool isConnectedBTv4Device();
  void startUsb();
  void stopUsb();

  // ---------------- card and EMV ----------------
  void checkCard();
  void startSwipe();
  // A request whose "transactionType" is no whole number (NaN, infinity, 1.5, text) is refused with onError
  // "Invalid transactionType" and sends nothing.
  void checkCard(const Dictionary& data);
  // Thirty-second time-outs, no check-card mode.
  void startEmv(int emvOption);
  void startEmvWithData(const Dictionary& data);
  void getMagStripeCardNumber();
  void getEmvCardData();
  void getEmvCardNumber();
  void getEmvCardBalance(const Dictionary& data);
  void getEmvTransactionLog(const Dictionary& data);
  void getEmvLoadLog(const Dictionary& data);
  void getKsn();

  // False when the facade refused the request ("transactionType" missing or no whole number, "currencyCharacters"
  // not a list), else the controller's answer.
  [[nodiscard]] bool setAmount(const Dictionary& data);
  // An absent text leaves its key out; absent currency characters are the dollar sign.
  [[nodiscard]] bool setAmount(const std::optional<std::string>& amount, const std::optional<std::string>& cashbackAmount,
                               const std::optional<std::string>& currencyCode, int transactionType,
                               const std::optional<Array>& currencyCharacters);
  [[nodiscard]] bool setAmount_Internal(const Dictionary& data);
  void enableInputAmount(const Dictionary& data);
  void enableInputAmount(const std::optional<std::string>& currencyCode, const std::optional<Array>& currencyCharacters);
  void enableInputAmount_Internal(const Dictionary& data);
  void disableInputAmount();

  void selectApplication(int applicationIndex);
  void startPinEntry();
  void startPinEntry(const Dictionary& data);
  void sendPinEntryResult(const std::string& pin);
  void cancelPinEntry();
  void bypassPinEntry();
  void sendTerminalTime(const std::string& terminalTime);
  void sendFinalConfirmResult(bool isConfirmed);
  void sendFinalConfirmResult(bool isConfirmed, const std::string& withData);
  void sendServerConnectivity(bool isConnected);
  // std::nullopt: no answer from the issuer host.
  void sendOnlineProcessResult(const std::optional<std::string>& tlv);
  void cancelCheckCard();
  void cancelSetAmount();
  void cancelSelectApplication();
  void cancelReferProcess();
  void powerOnIcc();
  void powerOnIcc(const Dictionary& data);
  void powerOffIcc();
  void enableAccountSelection(const Dictionary& data);
  void disableAccountSelection();
  void sendVerifyIDResult(bool isVerified);
  std::string virarGetIccData(const std::string& tlv);
  void virarExchangeApdu(const std::string& apdu);
  void virarBatchExchangeApdu(const Dictionary& batch);
  // {"apdu", optional "apduLength"}; nothing is sent without "apdu".
  void sendApdu(const Dictionary& data);
  void sendApdu(const std::string& apdu, int apduLength);
  void sendApduWithPkcs7Padding(const std::string& apdu);

  // ---------------- device services ----------------
  void startPrint(int64_t numOfData, int64_t reprintOrPrintNextTimeout);
  void sendPrintData(const Bytes& data);
  // Printer command bytes as hexadecimal text; "" when the input is refused (the reason reported).
  std::string getBarcodeCommand(const Dictionary& data);
  std::string getImageCommand(const platform::Value& image);
  std::string getUnicodeCommand(const std::string& text);
  void startGetPhoneNumber();
  void cancelGetPhoneNumber();
  void encryptPin(const Dictionary& data);
  void encryptPin(const std::string& pin, const std::string& pan);
  // `data`: hexadecimal text.
  void encryptData(const std::string& data);
  void encryptDataWithSettings(const Dictionary& settings);
  void injectSessionKey(const Dictionary& data);
  void injectMasterKey(const Dictionary& data);
  void disableInjectMasterKey();
  void keyExchange(const Dictionary& data);
  void integrityCheck();
  std::string encrypt_TDES(const std::string& data, const std::string& keyString, bool isCBC);
  std::string decrypt_TDES(const std::string& data, const std::string& keyString, bool isCBC);
  void startNfcDetection(const Dictionary& data);
  void stopNfcDetection(const Dictionary& data);
  void nfcDataExchange(const Dictionary& data);
  // These four are not supported by current readers: they only write their debug line.
  void powerOnNfc(const Dictionary& data);
  void powerOffNfc();
  void nfcDataExchange(const Dictionary& data, int dataLength);
  void readFelicaCardData(const Dictionary& data);
  void readTerminalSetting(const std::string& tags);
  void updateTerminalSetting(const std::string& tlv);
  void updateTerminalSettings(const std::string& tlv);
  void readGprsSettings();
  void updateGprsSettings(const Dictionary& data);
  void readWiFiSettings();
  void updateWiFiSettings(const Dictionary& data);
  void readAID(const std::string& applicationIndex);
  void updateAID(const Dictionary& data);
  void getCAPKList();
  void getCAPKDetail(const std::string& location);
  void findCAPKLocation(const Dictionary& data);
  void updateCAPK(const std::shared_ptr<CAPK>& capk);
  void removeCAPK(const Dictionary& data);
  void getEmvReportList();
  void getEmvReport(const std::string& applicationIndex);
  void controlLED(const Dictionary& data);
  // {"option": 0-2, ...}
  void displayPrompt(const Dictionary& data);
  void cancelDisplayPrompt();
  void enableBluetoothByAudio_AutoEnableAudio();
  void enableBluetoothByAudio();
  void disableBluetoothByAudio();
  // Tags and values (hexadecimal text) as TLV text; std::nullopt when they do not encode.
  [[nodiscard]] std::optional<std::string> encodeTlv(const Dictionary& tagsAndValues);
  // TLV text as tags and values; std::nullopt when it does not decode.
  [[nodiscard]] std::optional<Dictionary> decodeTlv(const std::string& tlv);
  void echo_Internal(const Bytes& data);
  void init0x50();
  void sendBT4DataWithoutCommandProtocol(const Bytes& data);

  // ---------------- secure PIN on glass ----------------
  // A null library is refused (InvalidInput "Invalid SPOC controller") and the one set before stays.
  void setSPoCController(std::shared_ptr<ZazEvezov3_SpocLibrary> library);
  void setSPoCPinPadData(const platform::ExchangeDictionary& data);
  void setupSPoCSecureSession(const platform::ExchangeDictionary& data);
  void appDecommission();
  // The library's requests; any thread.
  platform::ExchangeDictionary genericDataExchange_SPoC(const platform::Value& request);
  // Delivers onSPoCError on the main queue.
  void HVDeviceTC_onSPoCError(HVDeviceSPoCError error, const std::string& errorMessage);
  // 9771002..9771016 give 1..15; any other code 0.
  static HVDeviceSPoCError convertToSPoCErrorEnum(int64_t code);
  static std::string getSPoCErrorString(int error);

  // ---------------- over-the-air update ----------------
  [[nodiscard]] static bool validateHVDeviceController(const Dictionary& controllerInfo);
  void setOTAController(std::shared_ptr<ZazEvezov3_OTALibrary> controller);
  std::shared_ptr<ZazEvezov3_OTALibrary> getOTAController() const;
  void sendOTACommand(const Dictionary& data);
  Dictionary FromOTALib_exchangeOTAData(const Dictionary& data);

  // ---------------- enumerations ----------------
  // The controller's global value as the facade's value for `callbackName` (HVDeviceEnumConversion.h).
  static int convertGlobalEnumToHVDeviceEnum(int64_t globalValue, std::string_view callbackName);
  // A request's public values as the controller's codes; std::nullopt (and InvalidInput reported) when
  // "currencyCharacters" is not a list.
  [[nodiscard]] std::optional<Dictionary> convertHVDeviceEnumToGlobalEnum(const Dictionary& data);
  static int convertToGlobalEnum_CheckCardMode(int64_t mode);
  static int convertToGlobalEnum_TransactionType(int64_t type);
  static int convertToGlobalEnum_CurrencyCharacter(int64_t character);
  static Array convertToGlobalEnum_CurrencyCharacters(const Array& characters);
  static std::string getControllerStateString(int value);
  static std::string getConnectionModeString(int value);
  static std::string getEnumString_HVDeviceErrorType(int value);
  static std::string getBatteryStatusString(int value);
  static std::string getCheckCardModeString(int value);
  static std::string getCheckCardResultString(int value);
  static std::string getDisplayTextString(int value);
  static std::string getTransactionResultString(int value);
  static std::string getNfcDetectCardResultString(int value);
  static std::string getPrintResultString(int value);
  static std::string getTerminalSettingStatusString(int value);
  static std::string getAccountSelectionResultString(int value);
  static std::string getVASResultString(int value);
  static std::string getDisplayPromptResultString(int value);
  // Reports a facade-side error (controller code 51 or 53) to the delegate on the main queue.
  void TriggerCallback_onError(int errorCode, const std::string& errorMessage);

  // ---------------- the controller's generic callback ----------------
  // Any thread; returns once the delegate calls are queued to the main queue.
  void onZazEvezovGenericCallback(const Dictionary& wrapper) override;
  // -1 when `wrapper` has no `keyName`, else its global value as the facade's value for `callbackName`.
  static int getHVDeviceEnumWithKeyName(const std::string& keyName, const Dictionary& wrapper,
                                        std::string_view callbackName);
  // "PS_onBTConnected:callFrom:" -> "onBTConnected".
  static std::string removeCallbackNamePrefix(std::string_view callbackName);

  // The debug-line headers: marker, this object, the name.
  std::string getDebugLogHeaderString(std::string_view name, bool isCallback) const;
  std::string getDebugLogHeaderString_Function(std::string_view name) const {
    return getDebugLogHeaderString(name, false);
  }
  std::string getDebugLogHeaderString_Callback(std::string_view name) const {
    return getDebugLogHeaderString(name, true);
  }

  // platform::Object: the facade travels to the secure-PIN library as a value.
  std::string className() const override { return kControllerName; }
  // "<HVDeviceController: 0x...>"
  std::string description() const;

  // Both instances back to their first state (no delegate, logging off). Tests only.
  static void resetForTesting();

 private:
  HVDeviceController();
  ~HVDeviceController() override;
  // Writes `line` after the call header of `name` when debug logging is on.
  void logCall(std::string_view name, std::string_view format = "") const;
  void allowDisconnectReport();
  // The facade's own shared pointer (it lives for the process) for values that carry it.
  platform::Value selfValue() const;

  // The delegate is set on the application's thread and read by queued blocks on the main queue.
  mutable platform::Mutex mutex_;
  std::weak_ptr<HVDeviceControllerDelegate> delegate_ GUARDED_BY(mutex_);
  std::atomic<bool> debugLogEnabled_{false};
  std::atomic<bool> detectAudioDevicePlugged_{false};
};

}  // namespace drennik
