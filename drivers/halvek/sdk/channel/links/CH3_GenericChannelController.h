#pragma once
// The one transport facade of the HALVEK reader SDK. Protocol controllers set the reader's project code here, hand
// over command payloads (sent over the audio jack, Bluetooth classic or Bluetooth LE, framed by
// CH3_CommandFormatBuilder) and get reassembled, validated replies and channel events back through
// CH3_GenericChannelControllerDelegate and the scan-and-connection delegates.
//
// Threads: two worker threads with run loops, "sendAndDecodeThread" and "timerThread"; protocol controllers post
// their sends and decodes to the first and their timers to the second (addToThread). Bluetooth reassembly, buffer
// clears and every frame decode of the Bluetooth links run on "sendAndDecodeThread", in arrival order. Audio signal
// events move to the main queue (to "sendAndDecodeThread" under project code 4).
#include "drivers/halvek/DrennikExport.h"
#include <any>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/halvek/sdk/channel/audio/CH3_AE_AudioPlayerAndRecorder.h"
#include "drivers/halvek/sdk/channel/audio/CH3_AE_CommandGenerator.h"
#include "drivers/halvek/sdk/channel/links/CH3_BT2_GenericBTv2Controller.h"
#include "drivers/halvek/sdk/channel/links/CH3_BT4_GenericBTv4Controller.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_CommandFormatBuilder.h"
#include "drivers/halvek/sdk/channel/links/CH3_GenericChannelControllerDelegate.h"
#include "drivers/halvek/sdk/channel/links/detail/CH3_ChannelControllerHelpers.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_ValidateSignalResult.h"
#include "platform/NotificationCenter.h"
#include "platform/Value.h"
#include "platform/core/Mutex.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/core/Thread.h"

namespace drennik {

inline constexpr const char* kCH3_SendAndDecodeThread = "sendAndDecodeThread";
inline constexpr const char* kCH3_TimerThread = "timerThread";
// A reply chunk holding this text is decoded on its own, bypassing reassembly (the reader's start-up answer).
inline constexpr const char* kCH3_SpecialReplyMarker = "6607003F000003E801BD";

class DRENNIK_EXPORT CH3_GenericChannelController final : public detail::CH3_ChannelControllerHelpers,
                                           public CH3_BT2_GenericBTv2ControllerDelegate,
                                           public CH3_BT4_GenericBTv4ControllerDelegate {
 public:
  using PeripheralPtr = std::shared_ptr<platform::ble::Peripheral>;
  using AccessoryPtr = std::shared_ptr<platform::accessory::Accessory>;

  // Longest wait for one Bluetooth LE write confirmation before the send goes on without it.
  static constexpr double kWriteConfirmationTimeout = 2.0;
  // Idle time after which a partial Bluetooth frame is discarded.
  static constexpr double kReassemblyTimeout = 1.4;
  static constexpr double kStuffingValidationDelay = 0.15;
  // Longest stuffed frame: a body of at most 0xFFFF + 8 bytes, every byte escaped, plus the two markers.
  static constexpr std::size_t kMaxStuffedFrameLength = 2 * (0xFFFF + 8) + 2;

  static CH3_GenericChannelController& sharedController();
  // Back to a fresh controller: new worker threads, new child objects, no delegates, the link controllers
  // released. Call it inside a live simulation after installing the simulated links.
  static void resetForTesting();
  // Stops the worker threads and releases everything (before a simulation ends).
  static void tearDownForTesting();

  // --- Life cycle ---
  void initAllObject();
  void initAndSetupChildController();
  void setDelegate(CH3_GenericChannelControllerDelegate* delegate);
  CH3_GenericChannelControllerDelegate* delegate() const;
  void setBTv2ScanAndConnectionDelegate(CH3_BTv2ScanAndConnectionDelegate* d);
  void setBTv4ScanAndConnectionDelegate(CH3_BTv4ScanAndConnectionDelegate* d);
  void setUsbScanAndConnectionDelegate(CH3_UsbScanAndConnectionDelegate* d);
  CH3_BTv2ScanAndConnectionDelegate* BTv2ScanAndConnectionDelegate() const;
  CH3_BTv4ScanAndConnectionDelegate* BTv4ScanAndConnectionDelegate() const;
  void releaseSharedController();
  void releaseAudioResource();
  void releaseBTv2Resource();
  void releaseBTv4Resource();
  bool isReleasedAudioResource() const { return isReleasedAudioResource_.load(); }

  // --- Project code and settings ---
  void setHVProjectCode(int code);
  void setHVProjectCode(int code, const platform::Dictionary* optionDict);
  int objHVProjectCode() const { return objHVProjectCode_.load(); }
  void updateHVProjectSettings();
  void updateHVProjectSettings(const platform::Dictionary* optionDict);
  void setSubProtocol(int version);
  void setCmdSetDictForValidation(const platform::Dictionary& dict);
  void setInputFrequency(int frequency);
  void setOutputFrequency(int frequency);
  int getOutputFrequency() const;
  void setOutputVolume(double volume);
  void setAudioOutputFrequency(float frequency);
  void setBatchMode(int count);
  void enableRestoreVolumeInBackground(bool enable);
  bool isEnableCommandHistory() const { return isEnableCommandHistory_.load(); }
  void setIsEnableCommandHistory(bool enable) { isEnableCommandHistory_.store(enable); }
  bool detectDeviceChange() const { return detectDeviceChange_.load(); }
  void setDetectDeviceChange(bool detect);

  // --- Threads ---
  // Runs `work` on the named worker thread without waiting: "timerThread" selects the timer thread, any other
  // name the send-and-decode thread.
  void addToThread(const std::string& threadName, std::function<void()> work);
  // The run loops of the two worker threads; nullptr while the threads are stopped.
  platform::RunLoop* sendAndDecodeRunLoop();
  platform::RunLoop* timerRunLoop();
  void stopAllThread() {}

  // --- Audio ---
  bool CH3_startAudio();
  void CH3_stopAudio();
  void hideSystemVolumePopupAndSaveCurrentVolume();
  void showSystemVolumePopupAndRestoreVolume();
  void stopPlayerAndRecorderAndReset();
  void clearChildControllerTempData();
  void startPowerSignal();
  void stopPowerSignal();
  bool isPassedSignalGenerateChecking();
  void forceResetIsStartedAudioPlayerAndRecorder() { isStartedAudioPlayerAndRecorder_.store(false); }
  void TriggerCallback_AudioStateChange(int state);
  int audioState() const { return audioState_.load(); }

  // --- Status queries and forwards ---
  bool isDevicePresent();
  bool isAllowMicrophoneUsage();
  bool IsOtherAudioIsPlaying();
  std::string getAudioEngineVersion() const;
  std::string getAudioDecoderVersion() const;
  double getSignalPlayingTime() const;
  bool isOldCommandProtocolPrefix(const platform::Bytes& data) const;
  std::string getDebugHexString_SendByte() const;
  std::string getDebugHexString_ReceivedByte() const;
  bool isConnectedBTv2Device() const;
  bool isConnectedBTv2DeviceWithProtocolOfHALVEK() const;
  void closeBTv2SessionAndReset();
  void stopScanBTv2();
  AccessoryPtr getConnectedEAAccessory() const;
  void scanBTv2Device(const std::vector<std::string>& names, const std::vector<std::string>& protocols,
                      int pollingTimeout);
  void connectBTv2(const std::any& accessory);
  int getCBCentralManagerState() const;
  bool isConnectedBTv4Device() const;
  bool isBTv4DeviceConnected() const { return isConnectedBTv4Device(); }
  bool isFoundCharacteristic_SendDataWithoutResponse() const;
  void stopScanBTv4();
  void disconnectBT4_CH();
  void connectBTv4(const std::any& peripheral);
  void connectBTv4(const std::any& peripheral, int connectTimeout, int characteristicNotFoundTimeout);
  void clearFoundPeripherals();
  std::optional<std::vector<PeripheralPtr>> retrievePeripheralsWithUUID(const std::string& identifier);
  std::optional<std::vector<PeripheralPtr>> retrieveConnectedPeripheralsWithServices(const platform::ble::UUID& s);
  bool isConnectingPeripheral() const;
  void readRssiOfConnectedDevice();
  bool isBluetoothEnabled() const;
  bool isBTv4Unsupported() const;
  bool isCBCentralManagerStatePoweredOff() const;
  std::string convertPeripheralUUIDToNSString(const PeripheralPtr& peripheral) const;
  PeripheralPtr getConnectedPeripheral() const;
  void scanBTv4Devices(const std::vector<std::string>& names, int scanTimeout, int minRSSI, float refreshInterval);
  void scanBTv4Devices(const std::vector<std::string>& names, int scanTimeout, int minRSSI);
  void selectWriteWithOrWithoutResponse(bool withoutResponse);
  void setDelayForWriteWithoutResponse(double delay);
  void setBleSubDataSize(int size) { subDataSizeInBle_.store(size); }
  static int subDataSizeInBle() { return subDataSizeInBle_.load(); }
  static int writeResponseMode() { return writeResponseMode_.load(); }
  platform::Dictionary getChannelData_C11(const platform::Dictionary& commandDict);
  void decodeReceivedChannelData_C11(const platform::Bytes& data);

  static std::string getCH3_GenericChannelControllerVersion();
  bool getBuildSetting_EnabledAudio() const { return true; }
  bool getBuildSetting_EnabledBTv2() const { return true; }
  bool getBuildSetting_EnabledBTv4() const { return true; }
  bool isConnectedUsbDevice() const { return false; }
  bool isConnectedUsbDevice_PP1() const { return false; }
  bool isUsingUsbHidDriver() const { return false; }
  void connectUsb() {}
  void disconnectUsb(bool /*isForce*/) {}
  void addObserver_WillResignActiveNotification() {}
  void addObserver_WillEnterForegroundNotification() {}
  void Notif_WillResignActive() {}
  void Notif_WillEnterForeground() {}

  // --- Sending: audio jack ---
  void GenerateCommand(uint8_t cCmdID, bool isResend, const platform::Bytes& dataOut);
  void GenerateCommand(uint8_t cCmdID, bool isResend, const platform::Bytes& dataOut, int commandFormat,
                       const platform::Dictionary* commandDataDict);
  void GenerateAudioCommand(const platform::Dictionary& dict);
  void GenerateTone_FreqAndCommand(double frequency, double freqPlayTimeInSecond, uint8_t cCmdId, bool isResend,
                                   const platform::Bytes& dataOut);
  void GenerateTone_FreqAndCommand(double frequency, double freqPlayTimeInSecond, uint8_t cCmdId, bool isResend,
                                   const platform::Bytes& dataOut, int commandFormat);
  void GenerateTone_Frequency(double frequency, double playTimeInSecond);
  void GenerateTone_Frequency(double frequency1, double playTimeInSecond1, double frequency2,
                              double playTimeInSecond2);
  // The encrypted payload of a format-2 audio command under project code 0 (padded, CRC-8, triple DES CBC).
  [[nodiscard]] static platform::Bytes encryptAudioPayload(const platform::Bytes& payload);

  // --- Sending: Bluetooth classic ---
  void sendBTv2Data(const platform::Dictionary& dict);
  void sendBTv2Data_OldCmdFormat(const platform::Dictionary& dict);
  void sendBTv2DataByBlock(const platform::Bytes& data, int blockSize, float sendNextBlockDelay);
  void performSelector_sendBTv2Data(const platform::Bytes& data);

  // --- Sending: Bluetooth LE ---
  void sendBTv4Data(const platform::Dictionary& dict);
  void sendBTv4Data(uint8_t cCmdID, bool isResend, const platform::Bytes& dataOut);
  void sendBTv4Data(uint8_t cCmdID, bool isResend, const platform::Bytes& dataOut, int commandFormat,
                    bool isWithResponse, const platform::Dictionary* commandDataDict);
  static std::vector<platform::Bytes> repackageForC08_BLE_Array(const platform::Bytes& frame);
  static uint8_t calculateC08_BleChecksum(const platform::Bytes& data, int length);
  bool isWritingValueBlock() const { return isWritingValueBlock_.load(); }

  // --- Sending: USB (nothing is sent) ---
  void sendUsbData(const platform::Dictionary& dict);
  void sendUsbData(uint8_t cCmdID, bool isResend, const platform::Bytes& dataOut, int commandFormat,
                   bool isWithResponse, const platform::Dictionary* commandDataDict);

  // --- Shared ---
  // AA, the frame with every AA, BB and CC byte escaped by CC, then BB; empty data and the start-up command
  // stay as they are.
  [[nodiscard]] static platform::Bytes addByteStuffing(const platform::Bytes& data);
  // The body between the AA and BB markers with its CC escapes undone.
  [[nodiscard]] static platform::Bytes removeByteStuffing_AABB(const platform::Bytes& body);
  void checkCommandHistorySize();
  void clearCommandHistory();
  platform::Array commandHistory() const;

  // --- Reception ---
  void concatAndDecodeReceivedBTData_C11(const platform::Bytes& chunk);
  void decodeTempReceivedBTData(const platform::Bytes& buffer);
  void clearTempReceivedBTDataAfterDelay();
  void handleAnalyseByteStuffingData_AABB(const platform::Bytes& chunk);
  void validateByteStuffingForBT_AABB();
  static bool validateHeaderForBT(const std::string& hex);
  static bool validateFooterForBT(const std::string& hex);
  void validateByteStuffing_C08(const platform::Bytes& data);
  void clearTempReceivedBTData();
  void cleartempReceivedLevel2_BTData();
  void decodeReceivedChannelData(int length, const platform::Bytes& byteResult);
  platform::Bytes tempReceivedBTData() const;
  platform::Bytes receivedAudioData() const;
  double receivedFrequency() const { return receivedFrequency_.load(); }

  void decoderStateChangeHandler_SignalStart();
  void decoderStateChangeHandler_SignalEnd();
  void performInMainThread_SignalStart();
  void performInMainThread_SignalEnd();
  void KvoResultHandler_ValidateSignalResult();
  void KvoResultHandler_AudioController(int32_t eventCode);
  void TriggerCallback_DeviceDetection(int detection);
  void TriggerCallback_AudioError(int error);
  void cancelAllCallbackSelector();

  // --- Utility operations: the stateless helpers of detail::CH3_ChannelControllerHelpers (substring, checksum
  // and padding helpers, mapping-byte payloads, the TLV codec, hexadecimal text, track data), plus: ---
  // Track-data packets of a magnetic-stripe read (under the current project code); nullopt for an unknown
  // format id, {"Error": ...} for a packet that does not decode.
  [[nodiscard]] std::optional<platform::Dictionary> decodeTrackDataPacketFormat(std::span<const uint8_t> packet) const;

  // Child objects (nullptr once the audio resources are released).
  CH3_CommandFormatBuilder* objCommandFormatBuilder();
  CH3_ValidateSignalResult* objValidateSignalResult() { return validator().get(); }
  CH3_AE_AudioPlayerAndRecorder* objAudioPlayerAndRecorder();
  CH3_AE_CommandGenerator* objAudioCommandGenerator();

  // --- Bluetooth classic channel events ---
  void onBTv2ScanTimeout() override;
  void onBTv2DeviceListRefresh(const AccessoryPtr& connected, const std::vector<AccessoryPtr>& found) override;
  void onBTv2DeviceConnectedAndOpenedSession() override;
  void onBTv2DeviceDisconnected() override;
  void onBTv2Error(int32_t errorCode) override;
  void onBTv2RawDataSent(const platform::Bytes& data) override;
  void onBTv2RawDataReceived(const platform::Bytes& data) override;
  void onBTv2DataReceived(const platform::Bytes& data) override;

  // --- Bluetooth LE channel events ---
  void onBTv4ScanTimeout(const std::vector<PeripheralPtr>& found, const std::vector<int>& rssi) override;
  void onBTv4DeviceConnected() override;
  void onBTv4DeviceDisconnectedWithDict(const platform::Dictionary* dict) override;
  void onBTv4DeviceDisconnected(const platform::ble::UUID& uuid) override;
  void onBTv4DataReceived(const platform::Bytes& data) override;
  void onBTv4RawDataReceived(const platform::Bytes& data) override;
  void onBTv4Error(int32_t errorCode, const std::string& errorMessage) override;
  void onBTv4DeviceListRefreshWithDict(const platform::Dictionary& dict) override;
  void onBTv4DeviceListRefresh(const PeripheralPtr& connected, const std::vector<PeripheralPtr>& found,
                               const std::vector<int>& rssi) override;
  void onBTv4ReceivedRSSI(int32_t rssi) override;
  void onBTv4DidWriteValue() override;
  void onBTv4DidUpdateState(int32_t state) override;
  void onBTv4WillRestoreState(const platform::Dictionary& dict) override;
  void onBTv4PeripheralRetrievedByUUID(const std::vector<PeripheralPtr>& list) override;

 private:
  CH3_AE_AudioPlayerAndRecorder* currentPlayerAndRecorder() EXCLUDES(lock_);
  CH3_GenericChannelController();
  void startThreads();
  void stopThreads();
  void registerObservers();
  void removeObservers();
  void clearSendDebugStrings();
  void appendHistory(platform::Dictionary entry);
  bool isBTv2Connected() const;
  void postToSendAndDecode(std::function<void()> work);
  // Runs `event` for the Bluetooth LE delegate through the main queue, or at once under project codes 11 and 12.
  void deliverBTv4Event(std::function<void(CH3_BTv4ScanAndConnectionDelegate&)> event);
  void waitForWriteConfirmation(double slice);
  int32_t audioWavLength(std::size_t frameLength) const;
  void decodeFrameNow(const platform::Bytes& frame);
  // (Re)schedules the 1.4 s clear of the reassembly buffer on the current (send-and-decode) thread.
  void armReassemblyClear();
  // Cuts one complete C11 frame off `buffer` and decodes it; the rest becomes the reassembly buffer. True when
  // bytes remain to be examined.
  bool decodeOneC11Frame(const platform::Bytes& buffer);

  // The validator in use (kept alive for a decode that outlives a release).
  std::shared_ptr<CH3_ValidateSignalResult> validator() const;

  // Guards the delegates, the child objects, the command history and the received audio bytes.
  mutable platform::RecursiveMutex lock_;
  // Serialises everything that reads or writes the validator's results: frame decodes with their verdict calls
  // (audio frames on the main thread, Bluetooth frames on "sendAndDecodeThread") and the clears and debug-text
  // resets of other threads. Taken before lock_, never while lock_ is held.
  mutable platform::RecursiveMutex decodeLock_ ACQUIRED_BEFORE(lock_);
  CH3_GenericChannelControllerDelegate* delegate_ GUARDED_BY(lock_) = nullptr;
  CH3_BTv2ScanAndConnectionDelegate* BTv2ScanAndConnectionDelegate_ GUARDED_BY(lock_) = nullptr;
  CH3_BTv4ScanAndConnectionDelegate* BTv4ScanAndConnectionDelegate_ GUARDED_BY(lock_) = nullptr;
  CH3_UsbScanAndConnectionDelegate* UsbScanAndConnectionDelegate_ GUARDED_BY(lock_) = nullptr;
  std::atomic<int> audioState_{0};
  std::atomic<int> objHVProjectCode_{2};
  std::atomic<bool> detectDeviceChange_{false};
  std::atomic<bool> isReleasedAudioResource_{false};
  std::atomic<bool> isEnableCommandHistory_{false};
  std::atomic<bool> isStartedAudioPlayerAndRecorder_{false};
  std::atomic<bool> isSendBT2DataWithoutCommandProtocol_{false};
  std::atomic<bool> isWritingValueBlock_{false};
  std::atomic<double> receivedFrequency_{0};
  std::unique_ptr<CH3_CommandFormatBuilder> builder_ GUARDED_BY(lock_);
  std::shared_ptr<CH3_ValidateSignalResult> validator_ GUARDED_BY(lock_);
  std::unique_ptr<CH3_AE_AudioPlayerAndRecorder> playerAndRecorder_ GUARDED_BY(lock_);
  std::unique_ptr<CH3_AE_CommandGenerator> generator_ GUARDED_BY(lock_);
  platform::Bytes receivedAudioData_ GUARDED_BY(lock_);
  platform::Array commandHistory_ GUARDED_BY(lock_);
  platform::Bytes tempReceivedBTData_;         // reassembly buffer: "sendAndDecodeThread" only
  platform::Bytes tempReceivedLevel2_BTData_;  // "sendAndDecodeThread" only
  std::unique_ptr<platform::Thread> timerThread_;
  std::unique_ptr<platform::Thread> sendAndDecodeThread_;
  platform::ObserverToken signalStartObserver_;
  platform::ObserverToken signalEndObserver_;
  uint64_t audioObserverToken_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  static std::atomic<int> subDataSizeInBle_;
  static std::atomic<int> writeResponseMode_;
};

}  // namespace drennik
