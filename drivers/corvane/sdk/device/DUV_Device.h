#pragma once
// The Corvane SDK's one reader object: knows the kind of reader in use (the device type), owns the link to it
// (accessory session, Bluetooth LE, the audio jack through RezIdo, or a bypass delegate that carries the frames),
// frames and exchanges commands, and reports to its delegate.
//
// Threads: commands run on their caller's thread and block it, spinning its run loop, for the exchange; one
// command at a time (a second one gets FF14). Bluetooth LE callbacks and accessory notifications arrive on the
// main queue, accessory streams on the event thread, audio hooks on RezIdo's threads. Flags shared between
// them are atomic; the reply list, delegates, texts and the Bluetooth LE and accessory objects are under locks.
// Unsolicited reader data go to DataReceived_posted on the main thread.
//
// Results are 32-bit return codes (DUV_ReturnCodes.h); answers come back through optional out arguments.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "drivers/corvane/MorvaskExport.h"
#include "drivers/corvane/sdk/APDUResponse.h"
#include "drivers/corvane/sdk/DUVEMVData.h"
#include "drivers/corvane/sdk/device/DUV_BleReassembler.h"
#include "drivers/corvane/sdk/device/DUV_Device_Delegate.h"
#include "drivers/corvane/sdk/device/DUV_EmvConfigRecords.h"
#include "drivers/corvane/sdk/device/DUV_OwedAnswers.h"
#include "drivers/corvane/sdk/device/DUV_ReaderAnswers.h"
#include "drivers/corvane/sdk/device/DUV_ReturnCodes.h"
#include "platform/NotificationCenter.h"
#include "platform/Value.h"
#include "platform/accessory/Accessory.h"
#include "platform/accessory/Stream.h"
#include "platform/ble/CentralManager.h"
#include "platform/ble/Peripheral.h"
#include "platform/core/Mutex.h"
#include "platform/core/ThreadAnnotations.h"

namespace morvask {

class EventThreadStarter;
class RezIdo_Delegate;

// The reader's stripe mask and encryption settings as getMaskAndEncryption last read them (one process-wide
// record; a later read overwrites what an earlier caller's pointer shows). Clear-digit counts are ASCII digits.
struct MaskAndEncryption {
  uint8_t preClearDigits = 0;
  uint8_t postClearDigits = 0;
  uint8_t maskCharacter = 0;
  uint8_t expiryMasking = 0;
  uint8_t msrFormat = 0;
  uint8_t encryptionType = 0;
  uint8_t encryptionOption = 0;
  uint8_t maskingOption = 0;
};

// The contact-card slot as getICCReaderStatus last read it (one process-wide record).
struct ICCReaderStatus {
  bool flag0 = false;
  bool cardSeated = false;
  bool flag2 = false;
  bool flag3 = false;
  bool flag4 = false;
};

class MORVASK_EXPORT DUV_Device final : public platform::ble::CentralManagerDelegate,
                                        public platform::ble::PeripheralDelegate,
                                        public platform::accessory::StreamDelegate {
 public:
  using Bytes = platform::Bytes;
  static constexpr const char* kSDKVersion = "1.1.135";
  static constexpr const char* kDefaultBLEFriendlyName = "CORVANE";

  // ---- class-wide ----
  // The one reader object; made on first use, when it at once attempts a connection for the current type.
  static DUV_Device& sharedController();
  static void setDeviceType(int32_t type);
  static void disableBlocking(bool disable);
  static bool isBlockingDisabled();
  // Bypass mode on or off; either way the reader counts as connected.
  static void bypassOutput(bool on);
  static const char* SDK_version() { return kSDKVersion; }
  static void disableAudioDetection();
  static void cancelM_APDU();
  // Tears the object down and puts every process-wide value back to its start. For tests.
  static void resetForTesting();

  ~DUV_Device() override;
  DUV_Device(const DUV_Device&) = delete;
  DUV_Device& operator=(const DUV_Device&) = delete;

  // ---- delegates ----
  // When a connection was made while no delegate was set, the new delegate hears deviceConnected once.
  void setDelegate(std::shared_ptr<DUV_Device_Delegate> delegate);
  std::shared_ptr<DUV_Device_Delegate> delegate() const;
  void assignDelegate2(std::shared_ptr<DUV_Device_Delegate> d) { setDelegate2(std::move(d)); }
  void setDelegate2(std::shared_ptr<DUV_Device_Delegate> delegate);
  std::shared_ptr<DUV_Device_Delegate> delegate2() const;
  void assignBypassDelegate(std::shared_ptr<DUV_Device_Delegate> d) { setBypassDelegate(std::move(d)); }
  void setBypassDelegate(std::shared_ptr<DUV_Device_Delegate> delegate);
  std::shared_ptr<DUV_Device_Delegate> bypassDelegate() const;

  // ---- connection ----
  bool isConnected(int32_t type) const;
  bool anyConnected() const;
  bool deviceIsConnected() const { return anyConnected(); }
  int32_t getCurrentDevice() const;
  bool open();
  void close();
  void disconnect();
  // Detaches from notifications and the event thread; the next creation registers again.
  void destroy();
  void stayConnected(bool stay);
  void applicationDidEnterBackground();
  void applicationWillEnterForeground();
  void attemptConnect();
  int32_t connectCounter() const { return connectCounter_.load(); }
  std::string currentFirmware() const;

  // ---- messages ----
  void sendMessage(const std::string& text);
  // Hands the text to sendMessage on the main thread, without waiting.
  void deviceMessage(const std::string& text);
  void sendEMVTransactionData(const std::shared_ptr<DUVEMVData>& data, int32_t errorCode);

  // ---- texts (from the resource bundle's tables; see DUV_ResponseTexts.h) ----
  std::string getResponseCodeString(int64_t code) const;
  std::string getResponseCodeStringData(std::span<const uint8_t> code) const;
  std::string getResponseCodeStringFromInt(int32_t code) const;
  std::vector<std::string> getLCDMessage(int32_t number) const;
  static std::optional<std::string> getResourceBundleVersion();

  // ---- frames and checksums ----
  uint16_t CalculateCRC(std::span<const uint8_t> bytes) const;
  uint8_t computeLRC(std::span<const uint8_t> bytes) const;
  uint8_t computeSUM(std::span<const uint8_t> bytes) const;
  Bytes grsiP2Command(uint8_t command, uint8_t subCommand, const std::optional<Bytes>& data) const;
  Bytes grsiP1Command(uint8_t command, uint8_t subCommand, uint8_t data1, uint8_t data2) const;
  Bytes grsiSpecialFrame(uint8_t data1, uint8_t data2, uint8_t data3, uint8_t data4) const;
  // The data field of a ReVOdank2 reply; records the reply's reader code (lastReaderCode).
  [[nodiscard]] std::optional<Bytes> retrieveIDGData(std::span<const uint8_t> reply);
  uint32_t lastReaderCode() const { return lastReaderCode_.load(); }
  Bytes preparePacket(std::span<const uint8_t> body) const;
  Bytes preparePacket_uKel(std::span<const uint8_t> body) const;
  [[nodiscard]] bool IsEligible(std::span<const uint8_t> frame) const;
  [[nodiscard]] bool IsEligible_uKel(std::span<const uint8_t> frame) const;

  // ---- the exchange ----
  // Sends a frame over the current transport and waits for the reply; the answer goes to *answer when given.
  [[nodiscard]] uint32_t transmitPacket_RT2(std::span<const uint8_t> frame, std::optional<Bytes>* answer);
  // Bytes handed to the transport (0: nothing sent).
  std::size_t sendDataToDevice(std::span<const uint8_t> frame);
  // Whether the value (0.1...60.0 seconds) was taken.
  [[nodiscard]] bool setCmdTimeOutDuration(float seconds);
  float cmdTimeOutDuration() const { return cmdTimeout_.load(); }
  void minWaitTime(float seconds) { minWaitTime_ = seconds; }
  // Waits beside the exchange's own, which no command uses. pauseForResponse2: the one-shot minimum wait, then
  // waitingForTheResponse on a global queue while this thread blocks (its run loop does not run meanwhile).
  void pauseForResponse2(float seconds);
  // Sleeps in 0.1-second steps while a response is awaited, for at most `seconds`.
  void waitingForTheResponse(float seconds);
  // Spins this thread's run loop in 0.1-second slices while a response is awaited and no time-out has fired.
  void threadLoop();
  // The action of a wait's time-out timer. The wait looks once a slice: an answer already in when the time runs
  // out (its arrival ended the wait, which has not looked since) is the answer, not bytes of a timed-out exchange.
  void timeoutError3() {
    if (waitingForResponse_) timeoutReached3_ = true;
  }
  void setWaitingForResponse(bool waiting) { waitingForResponse_ = waiting; }
  bool getWaitingForResponse() const { return waitingForResponse_.load(); }
  // The busy code of the pending event type, or 0.
  [[nodiscard]] uint32_t inEvent() const;
  int32_t eventType() const { return eventType_.load(); }
  void setEventType(int32_t type) { eventType_ = type; }
  // Every received chunk enters here: the command in flight gets it, else the dispatcher.
  // `wholeFrame`: the link hands over whole frames (the jack): pieces of the answer to the command in flight are
  // joined until it is whole; a frame that opens no answer (in the legacy format, data not led by ACK or NAK) or
  // comes behind a whole one is the reader's own event, and the command waits on.
  void processReceivedData(const Bytes& data, bool wholeFrame = false);
  void receiveData(const Bytes& data) { processReceivedData(data); }
  void notifyDataReceived(const Bytes& data);
  // The dispatcher of unsolicited reader data; runs on the main thread.
  void DataReceived_posted(const Bytes& data);
  void sendSerialData(const Bytes& data);
  void receiveSerialData(const Bytes& data);
  void commandTimeout();
  void waitForRevo() {}
  uint32_t Do_Check_CMD(const std::string&) { return duv::kRcDisconnected; }
  void setCaptureLastResponse(bool on) { captureLastResponse_ = on; }
  std::string lastResponse() const;
  // The command in flight is a pass-through one: its raw reply is wanted even when the exchange fails.
  void setDirectIO(bool on) { isDirectIO_ = on; }
  void setPingRequest(bool on) { pingRequest_ = on; }

  // ---- accessory ----
  void sessionOpen(const std::shared_ptr<platform::accessory::Accessory>& accessory);
  void sessionClose();
  void accessoryConnected(const platform::Notification& note);
  void accessoryDisconnected(const platform::Notification& note);
  void handleEvent(platform::accessory::Stream& stream, platform::accessory::StreamEvent event) override;
  // Reports a PIN-pad reply to the delegate when it is a refused frame or a NAK; whether it did.
  bool checkPinPad(std::span<const uint8_t> reply);
  std::string protocolString() const;

  // ---- Bluetooth LE ----
  bool enableBLEDeviceSearch(int32_t type, std::optional<platform::ble::UUID> identifier);
  bool disableBLEDeviceSearch();
  void pauseScan();
  void resumeScan();
  void setBLEFriendlyName(const std::string& name);
  std::string getBLEFriendlyName() const;
  std::optional<platform::ble::UUID> connectedBLEDevice() const;
  void device_disconnectBLE();
  // Writes a frame in chunks (150 bytes for type 16, else 20, 0.07 s apart); false without a write characteristic.
  bool sendBLE(std::span<const uint8_t> frame);
  bool bleWriteKnown() const;
  // Whether part of a frame has come since the last write (an answer under way or broken off).
  bool bleAnswerBegun() const;
  int32_t bleType() const { return bleType_.load(); }

  void centralManagerDidUpdateState(platform::ble::CentralManager& central) override;
  void didDiscover(platform::ble::CentralManager& central, const std::shared_ptr<platform::ble::Peripheral>& p,
                   const platform::ble::AdvertisementData& adv, int rssi) override;
  void didConnect(platform::ble::CentralManager& central, const std::shared_ptr<platform::ble::Peripheral>& p) override;
  void didFailToConnect(platform::ble::CentralManager& central, const std::shared_ptr<platform::ble::Peripheral>& p,
                        const platform::ble::MaybeError& error) override;
  void didDisconnectPeripheral(platform::ble::CentralManager& central,
                               const std::shared_ptr<platform::ble::Peripheral>& p,
                               const platform::ble::MaybeError& error) override;
  void didDiscoverServices(const std::shared_ptr<platform::ble::Peripheral>& p,
                           const platform::ble::MaybeError& error) override;
  void didDiscoverCharacteristics(const std::shared_ptr<platform::ble::Peripheral>& p,
                                  const std::shared_ptr<platform::ble::Service>& service,
                                  const platform::ble::MaybeError& error) override;
  void didUpdateValue(const std::shared_ptr<platform::ble::Peripheral>& p,
                      const std::shared_ptr<platform::ble::Characteristic>& c,
                      const platform::ble::MaybeError& error) override;

  // ---- audio jack and bypass ----
  void RezIdo_EventFunctionAttachment();
  void RezIdo_EventFunctionDetachment();
  void RezIdo_EventFunctionConnect(int64_t event);
  void RezIdo_EventFunctionMessage(const std::string& text);
  void RezIdo_EventFunctionICC(uint8_t status);
  void RezIdo_ReceivedData(const Bytes& frame);
  [[nodiscard]] uint32_t connectToAudioReader();
  [[nodiscard]] uint32_t cancelConnectToAudioReader();
  [[nodiscard]] uint32_t setAudioVolume(float volume);
  bool isAudioReaderConnected() const;
  std::optional<Bytes> getVuzOduResponse();
  platform::Dictionary getEncryptedRezIdoTags() const;
  platform::Dictionary getMaskedRezIdoTags() const;
  void processBypassResponse(const Bytes& data);

  // ---- commands the connection handling uses ----
  [[nodiscard]] uint32_t getSerialNumber(std::string* serialNumber);
  [[nodiscard]] uint32_t getKSN(int32_t keyType, Bytes* ksn);
  // The answers of the last multi-part APDU exchange, in arrival order. While a legacy batch's answers are
  // awaited, waits for them up to 8 seconds; they are dispatched on the main thread, so call it from another.
  std::vector<Bytes> getMultiAPDU();

  // ---- reader control ----
  struct BeepTone {
    uint16_t frequency = 0;  // Hz
    uint16_t duration = 0;   // ms
  };
  [[nodiscard]] uint32_t burstModeOff();
  [[nodiscard]] uint32_t setBurstMode(int32_t mode);
  [[nodiscard]] uint32_t pollOnDemand();
  [[nodiscard]] uint32_t setPollMode(int32_t mode);
  [[nodiscard]] uint32_t setPassThrough(bool on);
  // Switches the pass-through mode only when it changes.
  void passThrough(bool on);
  [[nodiscard]] uint32_t cancelCTLSTransaction();
  [[nodiscard]] uint32_t activateTransaction(const platform::Dictionary& tags, int32_t timeout);
  [[nodiscard]] uint32_t enterSleepMode();
  [[nodiscard]] uint32_t setIdleTimeForSleep(int32_t seconds);
  [[nodiscard]] uint32_t rebootDevice();
  [[nodiscard]] uint32_t defaultSettingsPinPadRezIdo();
  [[nodiscard]] uint32_t backlightControl(bool on);
  [[nodiscard]] uint32_t getBacklightStatus(std::string* status);
  [[nodiscard]] uint32_t clearDisplay(int32_t line);
  [[nodiscard]] uint32_t displayMessageRezIdoII(const std::string& message, int32_t lineNumber);
  [[nodiscard]] uint32_t savePromptRezIdoII(const std::string& prompt, int32_t location);
  [[nodiscard]] uint32_t displayPromptRezIdoII(int32_t prompt, int32_t lineNumber);
  [[nodiscard]] uint32_t displayMessage(const std::string& line1, const std::string& line2, const std::string& line3,
                                        const std::string& line4);
  [[nodiscard]] uint32_t sendBeep(std::span<const BeepTone> tones, int32_t numberOfTones);
  [[nodiscard]] uint32_t sendBeepRezIdoII(int32_t frequency, int32_t duration);
  [[nodiscard]] uint32_t getEncryptedPIN(const std::string& PAN, int32_t keyType, const std::string& line1,
                                         const std::string& line2, const std::string& line3);
  // Returns at once; the key reaches pinpadData (event 19) on the main thread.
  [[nodiscard]] uint32_t getFunctionKeyRezIdo(std::string* ignored);
  [[nodiscard]] uint32_t cancelMSRSwipe();
  [[nodiscard]] uint32_t sendDataCommand(const Bytes& command, bool calcLRC, Bytes* response);
  [[nodiscard]] uint32_t sendVuzOduCommand(int32_t command);
  [[nodiscard]] uint32_t getNextKSN(Bytes* ksn);

  // ---- device information ----
  [[nodiscard]] uint32_t getFirmwareVersion(std::string* firmware);
  [[nodiscard]] uint32_t setSerialNumber(const std::string& serialNumber);
  [[nodiscard]] uint32_t getInterfaceDeviceSN(std::string* sn);
  [[nodiscard]] uint32_t setInterfaceDeviceSN(const std::string& sn);
  [[nodiscard]] uint32_t getTerminalIdentification(std::string* id);
  [[nodiscard]] uint32_t setTerminalIdentification(const std::string& id);
  [[nodiscard]] uint32_t getModelNumber(std::string* model);
  [[nodiscard]] uint32_t getEMVL1Version(std::string* version);
  [[nodiscard]] uint32_t getEMVL2Version(std::string* version);
  [[nodiscard]] uint32_t getEMVKernelVersion(std::string* version);
  [[nodiscard]] uint32_t getBatteryVoltage(std::string* voltage);
  [[nodiscard]] uint32_t getKeyStatus(Bytes* status);
  [[nodiscard]] uint32_t getDateTime(std::string* dateTime);
  [[nodiscard]] uint32_t setDateTime(const std::string& dateTime);
  [[nodiscard]] uint32_t setBluetoothAddress(const std::string& address);
  [[nodiscard]] uint32_t getLevelAndBaud(std::string* levelAndBaud);
  [[nodiscard]] uint32_t getICCReaderStatus(ICCReaderStatus** status);
  [[nodiscard]] uint32_t pingRevoDank();
  bool revoAlive() const { return revoAlive_.load(); }
  // The reader's extended firmware text, asked once and kept; "" while it cannot be asked.
  std::string getFirmwareVersionExtendedRezido();

  // ---- stripe and PAN settings (legacy readers) ----
  [[nodiscard]] uint32_t getBCDMaskChar(std::string* maskChar);
  [[nodiscard]] uint32_t setBCDMaskChar(uint8_t maskChar);
  [[nodiscard]] uint32_t getASCIIMaskChar(std::string* maskChar);
  [[nodiscard]] uint32_t setASCIIMaskChar(uint8_t maskChar);
  [[nodiscard]] uint32_t getExpiryDateOption(std::string* option);
  [[nodiscard]] uint32_t setExpiryDateOption(int32_t option);
  [[nodiscard]] uint32_t getPrePostFixPAN(std::string* prePost);
  [[nodiscard]] uint32_t setPrePostFixPAN(int32_t prefix, int32_t postfix);
  [[nodiscard]] uint32_t getCardOption(std::string* option);
  [[nodiscard]] uint32_t setCardOption(int32_t option);
  [[nodiscard]] uint32_t restoreDefaultSettings();
  [[nodiscard]] uint32_t getPrePostPANCtrlData(uint8_t** pre, uint8_t** post);
  [[nodiscard]] uint32_t setPrePostPANCtrlData(uint8_t pre, uint8_t post);
  [[nodiscard]] uint32_t getASCIIMaskData(std::string* maskChar);
  [[nodiscard]] uint32_t setASCIIMaskData(const std::string& maskChar);
  [[nodiscard]] uint32_t getBCDMaskData(uint32_t* maskChar);
  [[nodiscard]] uint32_t setBCDMaskData(int32_t maskChar);
  [[nodiscard]] uint32_t getSwipeMaskOption(std::string* option);
  [[nodiscard]] uint32_t getSwipeForcedEncryptionOption(std::string* option);
  [[nodiscard]] uint32_t getSwipeEncryption(std::string* encryption);
  [[nodiscard]] uint32_t getExpirationMask(std::string* mask);
  [[nodiscard]] uint32_t getClearPANID(std::string* digits);
  [[nodiscard]] uint32_t setSwipeMaskOption(bool track1, bool track2, bool track3);
  [[nodiscard]] uint32_t setSwipeForcedEncryptionOption(bool track1, bool track2, bool track3, bool track3card0);
  [[nodiscard]] uint32_t setSwipeEncryption(int32_t encryption);
  [[nodiscard]] uint32_t setExpirationMask(bool mask);
  [[nodiscard]] uint32_t setExpirationMaskII(bool mask);
  [[nodiscard]] uint32_t setClearPANID(int32_t digits);
  [[nodiscard]] uint32_t setClearPANIDII(int32_t digits);
  [[nodiscard]] uint32_t getEncryptMSRFormat(std::string* format);
  [[nodiscard]] uint32_t setEncryptMSRFormat(int32_t format);
  [[nodiscard]] uint32_t getCardDataEncryptedAlgorithm(std::string* algorithm);
  [[nodiscard]] uint32_t setCardDataEncryptedAlgorithm(int32_t algorithm);
  [[nodiscard]] uint32_t getMaskAndEncryption(MaskAndEncryption** record);
  [[nodiscard]] uint32_t restoreMaskAndEncryptionDefaults();
  [[nodiscard]] uint32_t setExpMasking(bool mask);
  [[nodiscard]] uint32_t setPANMaskingCharacter(uint8_t maskChar);
  [[nodiscard]] uint32_t setPrePANClearDigits(int32_t digits);
  [[nodiscard]] uint32_t setPostPANClearDigits(int32_t digits);
  [[nodiscard]] uint32_t setMaskingOption(uint8_t option);
  [[nodiscard]] uint32_t setEncryptionOption(uint8_t option);

  // ---- contact-card, DUKPT and reader settings (legacy readers) ----
  [[nodiscard]] uint32_t getLanguageType(uint32_t* language);
  [[nodiscard]] uint32_t setLanguageType(int32_t language);
  [[nodiscard]] uint32_t setDefaultICCGroupSettings();
  [[nodiscard]] uint32_t getICCConnector(uint32_t* connector);
  [[nodiscard]] uint32_t setICCConnector(int32_t connector);
  [[nodiscard]] uint32_t getDUKPTKeyVariant(uint32_t* variant);
  [[nodiscard]] uint32_t setDUKPTKeyVariant(int32_t variant);
  [[nodiscard]] uint32_t getDUKPTKeyEncryption(uint32_t* encryption);
  [[nodiscard]] uint32_t setDUKPTKeyEncryption(int32_t encryption);
  [[nodiscard]] uint32_t setICCNotification(bool on);
  [[nodiscard]] uint32_t getTransactionTimeout(std::string* seconds);
  [[nodiscard]] uint32_t setTransactionTimeout(int32_t seconds);
  [[nodiscard]] uint32_t getKeyFormatForICCDUKPT(std::string* format);
  [[nodiscard]] uint32_t setKeyFormatForICCDUKPT(int32_t format);
  [[nodiscard]] uint32_t getKeyTypeForICCDUKPT(std::string* type);
  [[nodiscard]] uint32_t setKeyTypeForICCDUKPT(int32_t type);
  [[nodiscard]] uint32_t getRKITimeout(std::optional<int32_t>* seconds);
  [[nodiscard]] uint32_t setRKITimeout(int32_t seconds);
  [[nodiscard]] uint32_t getAPDU_KSN(Bytes* ksn);

  // EMV and contactless transactions, configuration, pictures
  // Amounts are major units with two decimals; NaN, infinite, negative or above 9999999999.99 give FF04 and
  // nothing is sent. The reader's later results reach emvTransactionData / swipeMSRData through the dispatcher.
  // Contact when a card sits in the slot (types 8, 9), contactless otherwise and always on type 16.
  [[nodiscard]] uint32_t device_startTransaction(double amount, double amtOther, int32_t type, int32_t timeout,
                                                 const std::optional<Bytes>& tags, bool forceOnline, bool fallback);
  // Contact EMV start (60-10); time-out 1...65535 seconds.
  [[nodiscard]] uint32_t startTransaction(double amount, double amtOther, int32_t type, int32_t timeout,
                                          const std::optional<Bytes>& tags, bool forceOnline, bool fallback);
  // FF0E when a cancel went out while it waited for the reader.
  [[nodiscard]] uint32_t authenticateTransaction(const std::optional<Bytes>& tags);
  // When on, the application calls authenticateTransaction itself after the first EMV result.
  void disableAutoAuthenticateTransaction(bool disable);
  bool isAutoAuthenticateDisabled() const;
  // The host's answer (60-12); approved with no tags gives FF04.
  [[nodiscard]] uint32_t completeOnlineEMVTransaction(bool isSuccess, const std::optional<Bytes>& hostResponseTags);
  // Answers to the reader's PIN (61-02) and menu (61-01) requests; never wait for the reader.
  [[nodiscard]] uint32_t callbackResponsePIN(int32_t mode, const std::optional<Bytes>& KSN,
                                             const std::optional<Bytes>& PIN);
  [[nodiscard]] uint32_t callbackResponseLCD(int32_t mode, uint8_t selection);
  // Tags of the transaction under way (60-13): *retrievedTags gets "tags", "masked" and "encrypted".
  [[nodiscard]] uint32_t retrieveTransactionResult(const std::optional<Bytes>& tags,
                                                   platform::Dictionary* retrievedTags);
  // Legacy readers (types 0, 1, 2): start, and the completion allowed once per request for online processing.
  [[nodiscard]] uint32_t startEMVTransaction(double amount, double otherAmount, int32_t timeout,
                                             uint8_t transactionType, const platform::Dictionary& additionalTags);
  [[nodiscard]] uint32_t completeOnlineEMVTransaction(int32_t result, const platform::Dictionary& hostResponseTags,
                                                      std::shared_ptr<DUVEMVData>* responseTags);

  // Contactless start on types 8, 14, 15, 16 (02-40): 9F02 and 9C added when absent, and DFEF37/DFEF3C on 16.
  [[nodiscard]] uint32_t ctls_startTransaction(double amount, int32_t type, int32_t timeout,
                                               std::optional<platform::Dictionary> tags);
  // A read the reader made by itself (03-40); *result is set only with a whole answer.
  [[nodiscard]] uint32_t getAutoPollTransactionResults(std::shared_ptr<DUVEMVData>* result);
  // Mode 0...7, or 8 for mode 0 inside an EMV start.
  [[nodiscard]] uint32_t startMSRSwipe(int32_t mode);
  [[nodiscard]] uint32_t startMSRSwipeWithDisplay(const std::optional<std::string>& line1,
                                                  const std::optional<std::string>& line2,
                                                  const std::optional<std::string>& line3);
  void waitForSwipe();

  // Contactless configuration (types 8, 9, 16).
  [[nodiscard]] uint32_t ctls_getConfigurationGroup(int32_t group, platform::Dictionary* response);
  [[nodiscard]] uint32_t ctls_setConfigurationGroup(const std::optional<Bytes>& tlv);
  [[nodiscard]] uint32_t ctls_removeConfigurationGroup(int32_t group);
  [[nodiscard]] uint32_t ctls_retrieveAIDList(std::vector<Bytes>* response);
  [[nodiscard]] uint32_t ctls_retrieveApplicationData(const std::optional<std::string>& AID,
                                                      platform::Dictionary* response);
  [[nodiscard]] uint32_t ctls_setApplicationData(const std::optional<Bytes>& tlv);
  [[nodiscard]] uint32_t ctls_removeApplicationData(const std::optional<std::string>& AID);
  [[nodiscard]] uint32_t ctls_retrieveTerminalData(Bytes* response);
  [[nodiscard]] uint32_t ctls_setTerminalData(const std::optional<Bytes>& tlv);
  [[nodiscard]] uint32_t ctls_retrieveCAPK(const std::optional<Bytes>& key, Bytes* response);
  [[nodiscard]] uint32_t ctls_setCAPK(const std::optional<Bytes>& key);
  [[nodiscard]] uint32_t ctls_removeCAPK(const std::optional<Bytes>& key);
  [[nodiscard]] uint32_t ctls_removeAllCAPK();
  [[nodiscard]] uint32_t ctls_retrieveCAPKRIDList(Bytes* response);
  [[nodiscard]] uint32_t ctls_retrieveCAPKRIDIndexes(const std::optional<Bytes>& RID, Bytes* response);
  // RID + index (6 bytes) for every key, RID by RID.
  [[nodiscard]] uint32_t ctls_retrieveCAPKList(std::vector<Bytes>* response);
  // Type 16: Bluetooth name (1...25 characters) and six-digit pairing passwords; all three missing sends 77-81 bare.
  [[nodiscard]] uint32_t config_setBluetoothParameters(const std::optional<std::string>& name,
                                                       const std::optional<std::string>& oldPW,
                                                       const std::optional<std::string>& newPW);
  static bool IsDigitsOnly(const std::string& text);

  // Contact EMV configuration: ReVOdank2 (60-xx) and the legacy readers' fixed bodies.
  [[nodiscard]] uint32_t retrieveApplicationDataRezIdo(const std::string& AID, platform::Dictionary* response);
  [[nodiscard]] uint32_t removeApplicationData(const std::optional<std::string>& AID);
  [[nodiscard]] uint32_t setApplicationDataRezIdo(const std::string& AID, const platform::Dictionary& configData);
  [[nodiscard]] uint32_t retrieveTerminalDataRezIdo(platform::Dictionary* response);
  [[nodiscard]] uint32_t removeTerminalData();
  [[nodiscard]] uint32_t setTerminalDataRezIdo(const platform::Dictionary& tags);
  // AIDs as lower-case hex texts.
  [[nodiscard]] uint32_t retrieveAIDList(std::vector<std::string>* response);
  // *response points at one process-wide record, overwritten by the next call.
  [[nodiscard]] uint32_t retrieveCAPK(const std::string& RID, const std::string& index, CAPKRecord** response);
  [[nodiscard]] uint32_t retrieveCAPKFile(const std::string& RID, const std::string& index, Bytes* response);
  [[nodiscard]] uint32_t removeCAPK(const std::string& RID, const std::string& index);
  [[nodiscard]] uint32_t setCAPK(const CAPKRecord& key);
  [[nodiscard]] uint32_t setCAPKFile(const Bytes& file);
  // RID + index as lower-case hex texts.
  [[nodiscard]] uint32_t retrieveCAPKList(std::vector<std::string>* response);
  [[nodiscard]] uint32_t retrieveCRLList(std::vector<Bytes>* response);
  [[nodiscard]] uint32_t removeCRLList();
  [[nodiscard]] uint32_t setCRLEntries(const Bytes& entries);
  [[nodiscard]] uint32_t getTerminalMajorConfiguration(uint32_t* configuration);
  [[nodiscard]] uint32_t setTerminalMajorConfiguration(int32_t configuration);
  [[nodiscard]] uint32_t setApplicationData(const LegacyAIDRecord& record);
  [[nodiscard]] uint32_t retrieveApplicationData(const std::string& AID, LegacyAIDRecord* response);
  [[nodiscard]] uint32_t setTerminalData(const LegacyTerminalRecord& record);
  [[nodiscard]] uint32_t retrieveTerminalData(LegacyTerminalRecord* response);
  [[nodiscard]] uint32_t setCRL(const CRLEntry& entry);
  [[nodiscard]] uint32_t removeCRLUnit(const CRLEntry& entry);
  [[nodiscard]] uint32_t removeCRL(const CRLEntry& entry);
  [[nodiscard]] uint32_t retrieveCRLForRID(const std::string& RID, std::vector<CRLEntry>* response);

  // Any ReVOdank2 command; *response gets the reply's data field.
  [[nodiscard]] uint32_t sendIDGCommand(uint8_t command, uint8_t subCommand, const std::optional<Bytes>& data,
                                        Bytes* response);
  // Legacy readers with a display: store a picture in 500-byte blocks, show it in a rectangle.
  [[nodiscard]] uint32_t uploadJPEG(const std::optional<Bytes>& picture);
  [[nodiscard]] uint32_t showJPEG(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
  // Waits 2 seconds for the reader to come back from a reset, running the caller's run loop.
  void waitForReset();
  void timeoutError5();
  void resetUSB() {}

  void setEncryptedRezIdo(bool encrypted) { encryptedRezIdo_ = encrypted; }
  bool isEncryptedRezIdo() const { return encryptedRezIdo_.load(); }

  // Card, PIN pad, FeliCa and key commands
  // ---- card presence waits (block the caller, whose run loop runs the probes) and tag accessors ----
  void cardInsertTimeout(int32_t seconds);
  // YES when a card answered a power-on probe before the time-out.
  bool waitForCardInsert();
  // YES when the card stopped answering before the time-out.
  bool waitForCardRemoval();
  void checkForCardInsert();
  void checkForCardRemoval();
  void timeoutError4();
  // Types 8, 14 and 15: watches the slot once a second and reports the first change to RezIdo_EventFunctionICC.
  void loopCardCheck();
  void executeCardLoop();
  // The tags of the last EMV result (written by the EMV result handling); nothing before the first one.
  void setLastEMV(std::optional<platform::Dictionary> tags);
  std::optional<platform::Dictionary> lastEMV() const;
  [[nodiscard]] uint32_t getAllTags(std::optional<platform::Dictionary>* tags);
  [[nodiscard]] uint32_t getTagBT(const std::string& tag, std::optional<Bytes>* tagData);
  [[nodiscard]] uint32_t getTag(const std::string& tag, std::optional<Bytes>* tagData);
  static std::string dataToString(std::span<const uint8_t> data, bool forceBinary);
  static std::string charToHexString(std::span<const uint8_t> bytes);
  static std::string charToString(const char* text);

  // ---- contact card (ICC) ----
  struct PowerOnOptions {
    bool option01 = false;
    bool option02 = false;
    bool option40 = false;
    bool option80 = false;
    Bytes extraData;
    uint8_t extraDataLength = 0;  // bytes of extraData sent (never more than it holds)
  };
  // Starts a new card cycle (forgets the records read) and powers the card; *atr receives the answer to reset.
  [[nodiscard]] uint32_t powerOnICC(Bytes* atr);
  [[nodiscard]] uint32_t powerOnICC(const PowerOnOptions& options, Bytes* atr);
  [[nodiscard]] uint32_t powerOnICC(const PowerOnOptions& options, bool useOptions, Bytes* atr);
  [[nodiscard]] uint32_t powerOffICC(std::string* response);
  // One C-APDU; *response is filled only when the reader's answer decodes. A ReVOdank2 answer with a non-zero
  // status returns that status and fills nothing; a malformed answer gives FF02.
  [[nodiscard]] uint32_t exchangeAPDU(const Bytes& capdu, bool encrypted, const std::optional<Bytes>& ksn,
                                      APDUResponse* response);
  [[nodiscard]] uint32_t exchangeEncryptedAPDU(const Bytes& capdu, APDUResponse* response);
  // An encrypting audio reader's READ RECORD answer rebuilt as a plain record template; the masked and encrypted
  // items go to the audio reader's tag dictionaries.
  [[nodiscard]] Bytes parseR_APDU(std::span<const uint8_t> answer);
  // Marks an unrecognised CVM in the TVR and restores a cryptogram information data of 82; returns `data`.
  static std::shared_ptr<DUVEMVData> checkCID82(std::shared_ptr<DUVEMVData> data);

  // ---- PIN pad (type 16 captures, legacy lengths) ----
  [[nodiscard]] uint32_t pin_captureAmount(int32_t minPIN, int32_t maxPIN, const std::string& message,
                                           const Bytes& signature);
  [[nodiscard]] uint32_t pin_captureNumericInput(bool numeric, int32_t minPIN, int32_t maxPIN,
                                                 const std::string& message, const Bytes& signature);
  [[nodiscard]] uint32_t pin_captureAmountInput(int32_t minPIN, int32_t maxPIN, const std::string& message,
                                                const Bytes& signature);
  [[nodiscard]] uint32_t pin_capturePin(int32_t mode, const std::string& PAN, int32_t minPIN, int32_t maxPIN,
                                        const std::string& message);
  [[nodiscard]] uint32_t pin_captureFunctionKey();
  [[nodiscard]] uint32_t getPINpadStatus(Bytes* status);
  [[nodiscard]] uint32_t getPinLength(Bytes* lengths);
  [[nodiscard]] uint32_t getNumericLength(Bytes* lengths);
  [[nodiscard]] uint32_t setPinLength(int32_t minLength, int32_t maxLength);
  [[nodiscard]] uint32_t setNumericLength(int32_t minLength, int32_t maxLength);
  // Ends any keypad entry; a capture waiting on another thread then returns 0.
  [[nodiscard]] uint32_t cancelPin();

  // ---- keypad prompts of the legacy readers (pre-encrypted prompts from the bundle's XML files) ----
  [[nodiscard]] uint32_t getAmount(int32_t minLength, int32_t maxLength, int32_t messageID, int32_t language);
  [[nodiscard]] uint32_t getNumeric(bool mask, int32_t minLength, int32_t maxLength, int32_t messageID,
                                    int32_t language);
  [[nodiscard]] uint32_t getNumericRezIdoII(bool mask, int32_t messageID, int32_t language);
  [[nodiscard]] uint32_t getCardAccount(int32_t minLength, int32_t maxLength, const std::string& line1,
                                        const std::string& line2);
  [[nodiscard]] uint32_t getEncryptedData(bool mask, int32_t minLength, int32_t maxLength, int32_t messageID,
                                          int32_t language);
  [[nodiscard]] uint32_t getFunctionKey();
  [[nodiscard]] std::optional<Bytes> getEncryptedMessageFromXML(int32_t messageID, int32_t language) const;
  [[nodiscard]] std::optional<Bytes> getEncryptedMessageFromXMLRezIdoII(int32_t messageID, int32_t language,
                                                                        bool isMask) const;
  static Bytes floatToPadData(float amount, int32_t leftPadding);

  // ---- FeliCa (type 16) ----
  [[nodiscard]] uint32_t felica_authentication(const Bytes& key);
  [[nodiscard]] uint32_t felica_readWithMac(int32_t numBlocks, const Bytes& blockList, Bytes* blocks);
  [[nodiscard]] uint32_t felica_writeWithMac(int32_t blockNumber, const Bytes& data);
  [[nodiscard]] uint32_t felica_read(const Bytes& serviceCodeList, int32_t numBlocks, const Bytes& blockList,
                                     Bytes* blocks);
  [[nodiscard]] uint32_t felica_write(const Bytes& serviceCodeList, const Bytes& blockList, const Bytes& data,
                                      Bytes* statusFlag);
  [[nodiscard]] uint32_t felica_nfcCommand(const Bytes& command, Bytes* response);

  // ---- remote key injection and local DUKPT key load (block the caller for every exchange and request) ----
  // The key-injection service host (HTTPS port 8443); no host set: startRKI gives FF12.
  static void setKeyInjectionHost(const std::string& host);
  static std::string keyInjectionHost();
  [[nodiscard]] uint32_t startRKI();
  // GET with a 20-second time-out; the body, or nothing on any failure. On the main thread the main run loop
  // keeps turning while it waits.
  [[nodiscard]] std::optional<Bytes> contactHost(const std::string& url);
  [[nodiscard]] uint32_t loadDUKPTKey(int32_t keyType, const std::string& ksn, const std::string& initialKey);

  // ---- batched APDUs ----
  [[nodiscard]] uint32_t exchangeMultiAPDU(const std::vector<Bytes>& capdus, std::optional<Bytes>* response);
  // The SELECT C-APDUs built, as lower-case hex; sent at once (types 8, 14 from a detached thread). More than
  // 255 identifiers, or one of more than 249 bytes, give an empty list and send nothing.
  std::vector<std::string> multiAPP(const std::vector<std::string>& aids);
  std::vector<std::string> multiFile(const std::vector<Bytes>& commands);
  // Sends the batch frame kept by multiAPP / multiFile over the transport in use.
  void activateTransactionThread();

 private:
  // A keypad entry started by one exchange: the awaited event is set on success, the previous one put back
  // otherwise; a cancel during the exchange makes it 0 with nothing awaited.
  uint32_t startEntry(const Bytes& frame, int32_t event, int32_t savedEvent, bool revoStatus);
  uint32_t relayKeyInjectionCommand(const std::string& command);
  void sendBatch(const Bytes& revoData, const Bytes& legacyBody);

 public:

  // Tests watch unsolicited blocks reaching the dispatcher (main thread).
  void setDataReceivedHookForTesting(std::function<void(const Bytes&)> hook);

 private:
  DUV_Device();
  void init();
  // The world has changed: the object of the old one is let go of (freed a world later: its own call may still be
  // under way) and the process-wide values of its link put back, so the next use makes a fresh one.
  // Its slots are taken and put back under the singleton's lock, inside platform::releaseToRetired, where the lock
  // analysis cannot follow them.
  static void followWorld() NO_THREAD_SAFETY_ANALYSIS;
  // Takes the step to the live world when it is due. Every class method that sets a process-wide value takes it
  // first, as the first use of the object does: a value the application sets in a new world is never put back by a
  // step that comes after it.
  static void followLiveWorld();
  // Detaches from notifications and the event thread, and lets go of the Bluetooth LE central and peripheral.
  void closeLinks();
  // Detaches from everything of its world without waiting for any of it.
  void retire();
  void restoreLastDeviceType();
  uint32_t readVersionText(const Bytes& frame, std::string* text, bool keepResponse);
  uint32_t readAsciiRow(std::string_view name, std::string* text);
  void getFunctionKeyThread(const Bytes& frame);
  void returnFN(const Bytes& key);
  uint32_t transmitPacket_do_RT2(std::span<const uint8_t> frame, std::optional<Bytes>* reply, int32_t savedEvent);
  uint32_t DoReadCmd_RT2(std::optional<Bytes>* reply, int32_t savedEvent);
  void pauseForResponse(float seconds);
  void runMinimumWait();
  bool isEligible(std::span<const uint8_t> frame, int32_t eventType) const;
  // A whole Bluetooth LE frame that carries another command's code while a command waits: the reader's own data,
  // dispatched (or dropped when it crossed a cancel). A further reply to a command already answered is dropped,
  // whether its exchange still ends or has ended. False when it is for the command in flight, or nothing above.
  bool takeOtherCommandsFrame(const Bytes& frame);
  // Whether `frame` is a reply to `command` rather than one of the reader's own unasked frames.
  [[nodiscard]] static bool repliesTo(const std::optional<duv::RevoCommand>& command, const Bytes& frame);
  // A burst heard on the jack from a ReVOdank2 reader, from where the reader's own frame begins; no value for
  // stray bytes only. The rest of an open answer is kept whole.
  [[nodiscard]] std::optional<Bytes> placeJackBurst(const Bytes& burst);
  // Who a whole frame from Bluetooth LE or the jack answers, in the order of the sends still owed (the send it
  // answers, and those before it, are owed no longer).
  [[nodiscard]] duv::OwedAnswers::Owner ownerOf(std::span<const uint8_t> frame) REQUIRES(responseMutex_);
  // A whole Bluetooth LE frame that is the late answer to a command that ended (whether or not another waits), a
  // repeated reply owed to no send, or an answer no one is owed (answersNoOne): dropped.
  [[nodiscard]] bool dropsLateAnswer(const Bytes& frame);
  // A Bluetooth LE frame head that the next frame broke off, while a command whose sends are kept owed waits for
  // its answer or one that it cannot answer waits, or a whole frame whose checks fail, whatever waits: dropped.
  [[nodiscard]] bool dropsBrokenHead(const Bytes& frame);
  static void dropRepeatedReply();
  // The rule of both links for a whole frame whose owner is `owner`: owed to no send, not a command's reply said
  // again, a reply of a code the reader only ever sends as an answer, and no command of that code waits (nor an
  // answer to a command sent without waiting): it answers nothing.
  [[nodiscard]] bool answersNoOne(const Bytes& frame, duv::OwedAnswers::Owner owner) REQUIRES(responseMutex_);
  // Whether a whole frame whose checks fail, which may have been its answer, came while exchange `exchange` waited.
  [[nodiscard]] bool answerCameBroken(uint64_t exchange);
  static void dropAnswerOwedToNone();
  // The link went or was made anew: the reader answers nothing sent before.
  void forgetOwedAnswers();
  std::size_t writeToAccessory(std::span<const uint8_t> frame);
  void delayedConnection(uint64_t generation);
  // The jack's link went (the reader pulled out, or its connection ended): the connection ends when it is the
  // jack's; headphones or a jack reader given up leave a Bluetooth LE connection alone.
  void jackLinkGone();
  void reportToDelegate(const std::function<void(DUV_Device_Delegate&)>& call);
  void onMain(std::function<void()> fn);
  // The whole reply of a configuration or auto-poll command, as lower-case hex text, for lastResponse().
  void keepLastResponse(const std::optional<Bytes>& reply);

  // Exchange state.
  mutable platform::Mutex responseMutex_;
  std::vector<Bytes> cmdResponse_ GUARDED_BY(responseMutex_);
  // The code of the ReVOdank2 command in flight, which its reply repeats; none for other framings.
  std::optional<duv::RevoCommand> commandInFlight_ GUARDED_BY(responseMutex_);
  // Whole frames the reader sent after its answer, before the command's exchange ended: told once it has.
  std::vector<Bytes> framesAfterAnswer_ GUARDED_BY(responseMutex_);
  // The ReVOdank2 command of the last exchange that ended with its answer, until the next command goes out: the
  // reader answers a command once, so another reply to it is owed to no exchange.
  std::optional<duv::RevoCommand> answeredCommand_ GUARDED_BY(responseMutex_);
  // The sends over Bluetooth LE and the jack still owed an answer, and the exchange that waits (numbered).
  duv::OwedAnswers owedAnswers_ GUARDED_BY(responseMutex_);
  std::optional<uint64_t> exchangeInFlight_ GUARDED_BY(responseMutex_);
  // The last exchange, not kept owed, during which a frame whose checks fail came that may have been its answer.
  std::optional<uint64_t> brokenAnswerTo_ GUARDED_BY(responseMutex_);
  uint64_t exchanges_ GUARDED_BY(responseMutex_) = 0;
  std::atomic<int32_t> eventType_{0};
  // Counts the cancels sent: the reader's data taken in before a cancel went out belongs to the transaction it
  // ended, even when the main thread dispatches it only afterwards.
  std::atomic<uint64_t> cancelsSent_{0};
  std::atomic<bool> cmdFlag_{false};
  std::atomic<bool> asyncFlag_{false};
  std::atomic<bool> waitingForResponse_{false};
  std::atomic<float> cmdTimeout_{3.0f};
  std::atomic<bool> timeoutReached3_{false};
  std::atomic<float> minWaitTime_{0.0f};
  std::atomic<bool> pingRequest_{false};
  std::atomic<bool> isDirectIO_{false};
  std::atomic<bool> captureLastResponse_{false};
  std::atomic<bool> sentMultiAPDU_{false};
  std::atomic<uint32_t> lastReaderCode_{0};

  // Object state.
  mutable platform::Mutex mutex_;
  std::shared_ptr<DUV_Device_Delegate> delegate_ GUARDED_BY(mutex_);
  std::shared_ptr<DUV_Device_Delegate> delegate2_ GUARDED_BY(mutex_);
  std::shared_ptr<DUV_Device_Delegate> bypassDelegate_ GUARDED_BY(mutex_);
  std::string lastResponse_ GUARDED_BY(mutex_);
  std::string bleFriendlyName_ GUARDED_BY(mutex_) = kDefaultBLEFriendlyName;
  std::function<void(const Bytes&)> dataReceivedHook_ GUARDED_BY(mutex_);
  std::vector<platform::ObserverToken> observers_ GUARDED_BY(mutex_);
  std::atomic<bool> stayConnected_{false};
  std::atomic<bool> needConn_{false};
  std::atomic<bool> attemptConnect_{false};
  std::atomic<int32_t> connectCounter_{0};
  std::atomic<bool> notifyConnect_{false};
  std::atomic<bool> encryptedRezIdo_{false};
  std::atomic<bool> revoAlive_{false};
  std::atomic<bool> cancelPressed_{false};
  // The link the reader's connection stands on. A jack and a Bluetooth LE reader share the device type, so each
  // link's events (a jack pulled out, a peripheral gone) end the connection only when it is that link's.
  enum class Link { none, jack, ble };
  std::atomic<Link> linkInUse_{Link::none};

  // Accessory link.
  mutable platform::Mutex accessoryMutex_;
  std::shared_ptr<platform::accessory::Session> session_ GUARDED_BY(accessoryMutex_);
  std::shared_ptr<EventThreadStarter> etStarter_ GUARDED_BY(accessoryMutex_);

  // Bluetooth LE link.
  mutable platform::Mutex bleMutex_;
  std::shared_ptr<platform::ble::CentralManager> centralManager_ GUARDED_BY(bleMutex_);
  std::shared_ptr<platform::ble::Peripheral> bleDevice_ GUARDED_BY(bleMutex_);
  std::shared_ptr<platform::ble::Characteristic> bleWrite_ GUARDED_BY(bleMutex_);
  std::optional<platform::ble::UUID> bleIdentifier_ GUARDED_BY(bleMutex_);
  std::optional<platform::ble::UUID> foundIdentifier_ GUARDED_BY(bleMutex_);
  bool searchForBLE_ GUARDED_BY(bleMutex_) = false;
  bool keepScanning_ GUARDED_BY(bleMutex_) = false;
  bool isLERD_ GUARDED_BY(bleMutex_) = false;
  duv::DUV_BleReassembler bleData_ GUARDED_BY(bleMutex_);
  uint64_t linkGeneration_ GUARDED_BY(bleMutex_) = 0;
  std::atomic<int32_t> bleType_{-1};

  // Audio jack.
  std::shared_ptr<RezIdo_Delegate> rezidoHooks_;
  mutable platform::Mutex audioMutex_;
  std::optional<Bytes> vuzOduResponseData_ GUARDED_BY(audioMutex_);
  platform::Dictionary encryptedTags_ GUARDED_BY(audioMutex_);
  platform::Dictionary maskedTags_ GUARDED_BY(audioMutex_);
  std::atomic<bool> waitingForVuzOduResponse_{false};
  std::atomic<bool> inTimer_{false};
  std::atomic<bool> cmdTimedOut_{false};
};

}  // namespace morvask
