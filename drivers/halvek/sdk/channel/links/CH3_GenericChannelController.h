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
#include <deque>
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
#include "drivers/halvek/sdk/channel/links/detail/CH3_HeldDeliveries.h"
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

  // The process-wide controller, built (with its two worker threads) on first use.
  static CH3_GenericChannelController& sharedController();
  // Back to a fresh controller: new worker threads, new child objects, no delegates, the link controllers
  // released. Call it inside a live simulation after installing the simulated links.
  static void resetForTesting();
  // Stops the worker threads and releases everything (before a simulation ends).
  static void tearDownForTesting();

  // --- Life cycle ---
  // Resets the flags and the project code to their defaults (code 2, audio state 0) and rebuilds the children.
  void initAllObject();
  // Stops the audio unit, builds new child objects (builder, validator, player and recorder, generator), empties
  // the history and the reassembly buffers, sets up the audio session and registers the audio observers.
  void initAndSetupChildController();
  // Not retained. Setting one after releaseAudioResource() rebuilds the child objects.
  void setDelegate(CH3_GenericChannelControllerDelegate* delegate);
  CH3_GenericChannelControllerDelegate* delegate() const;
  // Scan-and-connection delegates of the three links; none is retained.
  void setBTv2ScanAndConnectionDelegate(CH3_BTv2ScanAndConnectionDelegate* d);
  void setBTv4ScanAndConnectionDelegate(CH3_BTv4ScanAndConnectionDelegate* d);
  void setUsbScanAndConnectionDelegate(CH3_UsbScanAndConnectionDelegate* d);
  CH3_BTv2ScanAndConnectionDelegate* BTv2ScanAndConnectionDelegate() const;
  CH3_BTv4ScanAndConnectionDelegate* BTv4ScanAndConnectionDelegate() const;
  // Releases the audio, Bluetooth classic and Bluetooth LE resources; nothing once the audio ones are released.
  void releaseSharedController();
  // Stops the audio, drops the child objects, the history and the reassembly buffers. Once only.
  void releaseAudioResource();
  // Detaches from and releases the Bluetooth classic link controller, if there is one.
  void releaseBTv2Resource();
  // Detaches from and releases the Bluetooth LE link controller, if there is one.
  void releaseBTv4Resource();
  bool isReleasedAudioResource() const { return isReleasedAudioResource_.load(); }

  // --- Project code and settings ---
  // Sets the reader's project code, loads its default settings into the builder and applies them.
  void setHVProjectCode(int code);
  void setHVProjectCode(int code, const platform::Dictionary* optionDict);
  int objHVProjectCode() const { return objHVProjectCode_.load(); }
  // Applies the builder's settings to the audio children and attaches the enabled Bluetooth links to this
  // controller; `optionDict` may give "decoderDataRate2" for project codes 4, 7 and 13.
  void updateHVProjectSettings();
  void updateHVProjectSettings(const platform::Dictionary* optionDict);
  // The C11 sub-protocol version the builder frames with.
  void setSubProtocol(int version);
  // Hands the command table to the validator, which keeps it.
  void setCmdSetDictForValidation(const platform::Dictionary& dict);
  // Decoder input data rate (Hz), then the settings applied again.
  void setInputFrequency(int frequency);
  // Command output frequency (Hz), then the settings applied again.
  void setOutputFrequency(int frequency);
  // The builder's output frequency; 0 once the child objects are released.
  int getOutputFrequency() const;
  // Output volume (0 to 1), then the settings applied again.
  void setOutputVolume(double volume);
  // The generator's command output frequency, without touching the builder.
  void setAudioOutputFrequency(float frequency);
  // How many frames the audio decoder collects before it reports.
  void setBatchMode(int count);
  // Whether the saved volume is restored while the application is in the background.
  void enableRestoreVolumeInBackground(bool enable);
  bool isEnableCommandHistory() const { return isEnableCommandHistory_.load(); }
  void setIsEnableCommandHistory(bool enable) { isEnableCommandHistory_.store(enable); }
  bool detectDeviceChange() const { return detectDeviceChange_.load(); }
  // Whether audio route changes are reported as device detection events.
  void setDetectDeviceChange(bool detect);

  // --- Threads ---
  // Runs `work` on the named worker thread without waiting: "timerThread" selects the timer thread, any other
  // name the send-and-decode thread.
  void addToThread(const std::string& threadName, std::function<void()> work);
  // The run loops of the two worker threads; nullptr while the threads are stopped or once they have ended (a
  // simulation that ended unwound them). The handle keeps the loop alive while a caller posts to or cancels on it,
  // however the threads are stopped meanwhile.
  std::shared_ptr<platform::RunLoop> sendAndDecodeRunLoop();
  std::shared_ptr<platform::RunLoop> timerRunLoop();
  // Nothing: the worker threads live as long as the controller.
  void stopAllThread() {}

  // --- Audio ---
  // Activates the audio session and starts the player and recorder (once); false when the session refuses.
  bool CH3_startAudio();
  // Restores the volume on the send-and-decode thread, stops the audio and reports audio error 8.
  void CH3_stopAudio();
  void hideSystemVolumePopupAndSaveCurrentVolume();
  void showSystemVolumePopupAndRestoreVolume();
  // Stops tones, the player and recorder and the volume polling, deactivates the session; audio state 0.
  void stopPlayerAndRecorderAndReset();
  // Cancels delayed callbacks of this thread and clears the validator's last result.
  void clearChildControllerTempData();
  // Plays the reader's power tone without end, when the audio checks pass.
  void startPowerSignal();
  // Silences the generator.
  void stopPowerSignal();
  // False, with an audio error or a device detection event, when the audio is released, no headset is plugged
  // in or the session refuses; otherwise starts the audio if needed.
  bool isPassedSignalGenerateChecking();
  void forceResetIsStartedAudioPlayerAndRecorder() { isStartedAudioPlayerAndRecorder_.store(false); }
  // Records the audio state (1 only notes whether the audio runs) and tells the delegate of a change; state 2
  // (sending) is told every time.
  void TriggerCallback_AudioStateChange(int state);
  int audioState() const { return audioState_.load(); }

  // --- Status queries and forwards ---
  // Forwards to the audio controller.
  bool isDevicePresent();
  bool isAllowMicrophoneUsage();
  bool IsOtherAudioIsPlaying();
  std::string getAudioEngineVersion() const;
  std::string getAudioDecoderVersion() const;
  // How long the last command tone played (s); 0 once the child objects are released.
  double getSignalPlayingTime() const;
  // The validator's old-protocol prefix check; false once the validator is released.
  bool isOldCommandProtocolPrefix(const platform::Bytes& data) const;
  // The last sent and last received frame as text for diagnostics; empty once released.
  std::string getDebugHexString_SendByte() const;
  std::string getDebugHexString_ReceivedByte() const;
  // Forwards to the Bluetooth classic link controller.
  bool isConnectedBTv2Device() const;
  bool isConnectedBTv2DeviceWithProtocolOfHALVEK() const;
  void closeBTv2SessionAndReset();
  void stopScanBTv2();
  AccessoryPtr getConnectedEAAccessory() const;
  // Applies the project settings, then scans for accessories of the given names and protocols.
  void scanBTv2Device(const std::vector<std::string>& names, const std::vector<std::string>& protocols,
                      int pollingTimeout);
  // Applies the project settings, then connects the accessory (an AccessoryPtr).
  void connectBTv2(const std::any& accessory);
  // Forwards to the Bluetooth LE link controller and its discovery.
  int getCBCentralManagerState() const;
  bool isConnectedBTv4Device() const;
  bool isBTv4DeviceConnected() const { return isConnectedBTv4Device(); }
  bool isFoundCharacteristic_SendDataWithoutResponse() const;
  void stopScanBTv4();
  void disconnectBT4_CH();
  // Connects the peripheral (a PeripheralPtr), with the link's default time-outs or the ones given (s).
  void connectBTv4(const std::any& peripheral);
  void connectBTv4(const std::any& peripheral, int connectTimeout, int characteristicNotFoundTimeout);
  void clearFoundPeripherals();
  // Known peripherals by identifier text, or connected ones offering the service; nullopt when none can be had.
  std::optional<std::vector<PeripheralPtr>> retrievePeripheralsWithUUID(const std::string& identifier);
  std::optional<std::vector<PeripheralPtr>> retrieveConnectedPeripheralsWithServices(const platform::ble::UUID& s);
  bool isConnectingPeripheral() const;
  // Asks the connected peripheral for its RSSI (answered by onBTv4ReceivedRSSI); error 10 when none is connected.
  void readRssiOfConnectedDevice();
  bool isBluetoothEnabled() const;
  bool isBTv4Unsupported() const;
  bool isCBCentralManagerStatePoweredOff() const;
  // The peripheral's identifier as text.
  std::string convertPeripheralUUIDToNSString(const PeripheralPtr& peripheral) const;
  PeripheralPtr getConnectedPeripheral() const;
  // Applies the project settings, then scans for peripherals of the given names at or above `minRSSI`,
  // refreshing the found list every `refreshInterval` s (1 s by default), for `scanTimeout` s.
  void scanBTv4Devices(const std::vector<std::string>& names, int scanTimeout, int minRSSI, float refreshInterval);
  void scanBTv4Devices(const std::vector<std::string>& names, int scanTimeout, int minRSSI);
  // Writes with response (false) or without (true) from now on.
  void selectWriteWithOrWithoutResponse(bool withoutResponse);
  // Pause between writes without response, in steps of 1.25 ms (45 by default).
  void setDelayForWriteWithoutResponse(double delay);
  // Largest piece of a C08 frame in one Bluetooth LE packet (1 to 255 bytes).
  void setBleSubDataSize(int size) { subDataSizeInBle_.store(size); }
  static int subDataSizeInBle() { return subDataSizeInBle_.load(); }
  static int writeResponseMode() { return writeResponseMode_.load(); }
  // The builder's C11 channel record of a command; empty once the child objects are released.
  platform::Dictionary getChannelData_C11(const platform::Dictionary& commandDict);
  // Checks one C11 frame through the validator (its verdict reaches the delegate).
  void decodeReceivedChannelData_C11(const platform::Bytes& data);

  // "A1B1B1_C2031".
  static std::string getCH3_GenericChannelControllerVersion();
  // Every link is built in; there is no USB link, so its queries answer false and its calls do nothing.
  bool getBuildSetting_EnabledAudio() const { return true; }
  bool getBuildSetting_EnabledBTv2() const { return true; }
  bool getBuildSetting_EnabledBTv4() const { return true; }
  bool isConnectedUsbDevice() const { return false; }
  bool isConnectedUsbDevice_PP1() const { return false; }
  bool isUsingUsbHidDriver() const { return false; }
  void connectUsb() {}
  void disconnectUsb(bool /*isForce*/) {}
  // Nothing: application life-cycle events reach the audio controller directly.
  void addObserver_WillResignActiveNotification() {}
  void addObserver_WillEnterForegroundNotification() {}
  void Notif_WillResignActive() {}
  void Notif_WillEnterForeground() {}

  // --- Sending: audio jack ---
  // Frames the command (C05, or the project's own format for codes 4 and 13) and plays it; audio state 2. Does
  // nothing when the audio checks fail.
  void GenerateCommand(uint8_t cCmdID, bool isResend, const platform::Bytes& dataOut);
  void GenerateCommand(uint8_t cCmdID, bool isResend, const platform::Bytes& dataOut, int commandFormat,
                       const platform::Dictionary* commandDataDict);
  // Plays a C11 command record (project code 13 only; "isFSK" selects the FSK modulation).
  void GenerateAudioCommand(const platform::Dictionary& dict);
  // Plays a tone of `frequency` for `freqPlayTimeInSecond` s, then the framed command; format 2 under project
  // code 0 sends the payload encrypted.
  void GenerateTone_FreqAndCommand(double frequency, double freqPlayTimeInSecond, uint8_t cCmdId, bool isResend,
                                   const platform::Bytes& dataOut);
  void GenerateTone_FreqAndCommand(double frequency, double freqPlayTimeInSecond, uint8_t cCmdId, bool isResend,
                                   const platform::Bytes& dataOut, int commandFormat);
  // Plays one tone, or two after each other.
  void GenerateTone_Frequency(double frequency, double playTimeInSecond);
  void GenerateTone_Frequency(double frequency1, double playTimeInSecond1, double frequency2,
                              double playTimeInSecond2);
  // The encrypted payload of a format-2 audio command under project code 0 (padded, CRC-8, triple DES CBC).
  [[nodiscard]] static platform::Bytes encryptAudioPayload(const platform::Bytes& payload);

  // --- Sending: Bluetooth classic ---
  // Sends a command record over a connected Bluetooth classic link (project codes 7 and 13; "55" raw, "50"
  // stuffed, others as C11), or raw bytes with "isSendBT2DataWithoutCommandProtocol"; audio state 2.
  void sendBTv2Data(const platform::Dictionary& dict);
  // Sends "cCmdID", "isResend" and "data" in the old command format, stuffed under project codes 7 and 13, in
  // blocks ("sendNextBlockDelay" s apart).
  void sendBTv2Data_OldCmdFormat(const platform::Dictionary& dict);
  // Sends `data` in pieces, one every `sendNextBlockDelay` s on the calling thread's run loop (default pieces and
  // pace for accessories that do not speak the HALVEK protocol).
  void sendBTv2DataByBlock(const platform::Bytes& data, int blockSize, float sendNextBlockDelay);
  // Sends one piece at once.
  void performSelector_sendBTv2Data(const platform::Bytes& data);

  // --- Sending: Bluetooth LE ---
  // Sends a command record to the connected peripheral (project codes 7 and 13), waiting up to
  // kWriteConfirmationTimeout for each write confirmation; raw bytes with "isSendBT4DataWithoutCommandProtocol".
  void sendBTv4Data(const platform::Dictionary& dict);
  // Sends a framed command (as C08 packets where the reader needs them).
  void sendBTv4Data(uint8_t cCmdID, bool isResend, const platform::Bytes& dataOut);
  void sendBTv4Data(uint8_t cCmdID, bool isResend, const platform::Bytes& dataOut, int commandFormat,
                    bool isWithResponse, const platform::Dictionary* commandDataDict);
  // The C08 packets of a frame: its body cut in pieces of subDataSizeInBle() bytes, each F0, length, piece,
  // checksum; an F1 acknowledgement goes as one packet. Empty for a frame without a body.
  static std::vector<platform::Bytes> repackageForC08_BLE_Array(const platform::Bytes& frame);
  // The byte that makes the first `length` bytes of `data` sum to zero modulo 256.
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
  // Keeps the history short: at its limit, the oldest entries are dropped.
  void checkCommandHistorySize();
  void clearCommandHistory();
  // Sent and received commands ("cCmdID", "isReceived", "isResend"), oldest first, while the history is enabled.
  platform::Array commandHistory() const;

  // --- Reception (the Bluetooth buffers belong to "sendAndDecodeThread": call these there) ---
  // Appends a chunk to the reassembly buffer and decodes every complete C11 frame in it; an old-protocol frame
  // is decoded whole. An incomplete rest is dropped after kReassemblyTimeout without new bytes.
  void concatAndDecodeReceivedBTData_C11(const platform::Bytes& chunk);
  // Decodes the first complete C11 frame of `buffer` and goes on with the rest.
  void decodeTempReceivedBTData(const platform::Bytes& buffer);
  // Empties the reassembly buffer (its idle time-out).
  void clearTempReceivedBTDataAfterDelay();
  // Collects AABB-stuffed chunks and decodes each frame as soon as its end is in; bytes outside a frame and a frame
  // cut short by the next one's start are dropped, and a frame still open past kMaxStuffedFrameLength too.
  void handleAnalyseByteStuffingData_AABB(const platform::Bytes& chunk);
  // Cuts the collected stuffed bytes into frames, unstuffs and decodes each complete one; keeps the one still open.
  void validateByteStuffingForBT_AABB();
  // Whether hexadecimal text starts a stuffed frame (AA) or ends one (BB not escaped by CC).
  static bool validateHeaderForBT(const std::string& hex);
  static bool validateFooterForBT(const std::string& hex);
  // Decodes a C08 packet (F0 or F1 first); anything else is Bluetooth LE error 8.
  void validateByteStuffing_C08(const platform::Bytes& data);
  // Empty the reassembly buffers.
  void clearTempReceivedBTData();
  void cleartempReceivedLevel2_BTData();
  // Keeps the first `length` bytes as the received audio data and checks them as a frame of the project's
  // format (C11 for code 13, C05 for 4 and 7; other codes keep them only).
  void decodeReceivedChannelData(int length, const platform::Bytes& byteResult);
  // The same for a packet of the audio-jack decoder, which is all that arrived of its frame (see
  // CH3_ValidateSignalResult::decodeReceivedWholeChannelData_C11).
  void decodeReceivedAudioPacket(const platform::Bytes& packet);
  // A copy of the reassembly buffer, read on its thread.
  platform::Bytes tempReceivedBTData() const;
  // The last frame taken from the audio decoder.
  platform::Bytes receivedAudioData() const;
  // The frequency of the last decoded audio signal (Hz).
  double receivedFrequency() const { return receivedFrequency_.load(); }

  // The decoder's signal start and end, moved to the main queue (to "sendAndDecodeThread" under project code 4).
  void decoderStateChangeHandler_SignalStart();
  void decoderStateChangeHandler_SignalEnd();
  // Audio state 3 (signal heard).
  void performInMainThread_SignalStart();
  // Audio state 4, then decodes the decoder's signal result as a frame.
  void performInMainThread_SignalEnd();
  // Holds back for the delegate the validator's verdict (data for states 1 and 5, events 12 to 14 for errors),
  // then resets the verdict to 0. The delegate hears it once the outermost DecodeScope of the thread has let go.
  void KvoResultHandler_ValidateSignalResult();
  // Turns an audio controller event code into the delegate's audio error or device detection call.
  void KvoResultHandler_AudioController(int32_t eventCode);
  // Tells the delegate of a device detection; 2 (no headset plugged in) also clears the last result.
  void TriggerCallback_DeviceDetection(int detection);
  // Tells the delegate of an audio error.
  void TriggerCallback_AudioError(int error);
  // Cancels the calling thread's delayed work posted for this controller.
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
  // Scan and connection events go to the Bluetooth classic delegate, raw bytes to the delegate. Data is
  // reassembled on "sendAndDecodeThread" (AABB stuffing under project code 7, C11 under 13), sent without
  // command protocol is handed over whole, and decoded at once under other codes.
  void onBTv2ScanTimeout() override;
  void onBTv2DeviceListRefresh(const AccessoryPtr& connected, const std::vector<AccessoryPtr>& found) override;
  void onBTv2DeviceConnectedAndOpenedSession() override;
  void onBTv2DeviceDisconnected() override;
  void onBTv2Error(int32_t errorCode) override;
  void onBTv2RawDataSent(const platform::Bytes& data) override;
  void onBTv2RawDataReceived(const platform::Bytes& data) override;
  void onBTv2DataReceived(const platform::Bytes& data) override;

  // --- Bluetooth LE channel events ---
  // Forwarded to the Bluetooth LE delegate (on the main queue, at once under project codes 11 and 12);
  // connections and disconnections empty the reassembly buffers; data of project codes 7 and 13 is reassembled
  // as for Bluetooth classic; a write confirmation or refusal releases a sender waiting for it.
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
  std::shared_ptr<CH3_AE_AudioPlayerAndRecorder> sharedPlayerAndRecorder() EXCLUDES(lock_);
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
  // `whole`: the frame is all that will arrive of it (an audio packet).
  void decodeFrame(const platform::Bytes& frame, bool whole);
  // (Re)schedules the 1.4 s clear of the reassembly buffer on the current (send-and-decode) thread.
  void armReassemblyClear();
  // Cuts the first complete C11 frame off the reassembly buffer and decodes it. True when bytes remain to be
  // examined.
  bool decodeOneC11Frame();
  // An empty frame at the front of the buffer (`sound`: its check byte is right): taken, or let go as line filler
  // or noise. True when bytes remain to be examined.
  bool takeEmptyC11Frame(const platform::Bytes& frame, bool sound);
  // Out of step, looks for whole frames that end the reassembly buffer, the first of them starting one of the
  // reader's writes: found, the bytes before them go and the buffer is in step again (true); not found, the buffer
  // is kept no longer than a frame for the next bytes.
  bool findC11StepAgain();
  // In step, waiting for the rest of a frame whose header may be false: whether whole frames that start one of the
  // reader's later writes already end the buffer; the bytes before them go.
  bool findC11FramesBehindAPendingHeader();
  // In step, a whole frame with a right check byte at the front: whether whole frames that start one of the reader's
  // later writes inside its span end the buffer (the frame was noise); the bytes before them go.
  bool findC11FramesInsideASoundFrame(std::size_t frameSize);
  // The C11 buffer's bookkeeping of the reader's writes: a chunk appended, bytes let go from the front.
  void appendC11Write(const platform::Bytes& chunk);
  void dropC11Head(std::size_t n);
  // Whether one of the reader's writes began at this offset of the buffer.
  bool c11WriteStartsAt(std::size_t offset) const;
  // After the reader went quiet in the middle of a frame: whether whole frames lay behind its header, which was
  // then a false one; the bytes before them go.
  bool findC11FrameAfterStall();

  // The validator in use (kept alive for a decode that outlives a release).
  std::shared_ptr<CH3_ValidateSignalResult> validator() const;

  // Guards the delegates, the child objects, the command history and the received audio bytes.
  mutable platform::RecursiveMutex lock_;
  // Serialises everything that reads or writes the validator's results: frame decodes with their verdict calls
  // (audio frames on the main thread, Bluetooth frames on "sendAndDecodeThread") and the clears and debug-text
  // resets of other threads. Taken before lock_, never while lock_ is held.
  mutable platform::RecursiveMutex decodeLock_ ACQUIRED_BEFORE(lock_);
  // decodeLock_ for a scope. The delegate may wait on other threads, so it is never called under decodeLock_: the
  // verdicts decoded in a thread's outermost scope are told to it once that scope has let go.
  class DecodeScope {
   public:
    explicit DecodeScope(const CH3_GenericChannelController& owner);
    ~DecodeScope();
    DecodeScope(const DecodeScope&) = delete;
    DecodeScope& operator=(const DecodeScope&) = delete;

   private:
    const CH3_GenericChannelController& owner_;
  };
  // How deep the holder of decodeLock_ is in DecodeScopes, and whether a verdict waits for its outermost one to
  // end (both read and written under decodeLock_ only).
  mutable int decodeDepth_ = 0;
  mutable bool verdictsHeld_ = false;
  mutable detail::CH3_HeldDeliveries heldForDelegate_;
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
  // Shared so that a caller can start or stop it after letting go of lock_ (that joins its threads).
  std::shared_ptr<CH3_AE_AudioPlayerAndRecorder> playerAndRecorder_ GUARDED_BY(lock_);
  std::unique_ptr<CH3_AE_CommandGenerator> generator_ GUARDED_BY(lock_);
  platform::Bytes receivedAudioData_ GUARDED_BY(lock_);
  platform::Array commandHistory_ GUARDED_BY(lock_);
  platform::Bytes tempReceivedBTData_;         // reassembly buffer: "sendAndDecodeThread" only
  // C11 reassembly after a frame that failed its check: no header's length is trusted until the buffer ends in
  // whole frames with right check bytes ("sendAndDecodeThread" only, like the buffer, and reset when it is emptied).
  bool c11StepLost_ = false;
  // Bytes let go from the front of the C11 buffer since the link came up, and where (counted the same way) each
  // write of the reader still in the buffer began, oldest first: a reader starts each write with a frame, so a
  // frame found after noise is trusted from a write's start ("sendAndDecodeThread" only).
  uint64_t c11Dropped_ = 0;
  std::deque<uint64_t> c11WriteStarts_;
  // Whether the chunks are the reader's writes, as Bluetooth LE notifications are; the accessory's stream reads
  // split and join them as they come, so there every offset may start one.
  bool c11WritesKept_ = true;
  platform::Bytes tempReceivedLevel2_BTData_;  // "sendAndDecodeThread" only
  // Shared with the run-loop handles handed out: a caller holding one keeps the thread's loop alive.
  std::shared_ptr<platform::Thread> timerThread_;
  std::shared_ptr<platform::Thread> sendAndDecodeThread_;
  platform::ObserverToken signalStartObserver_;
  platform::ObserverToken signalEndObserver_;
  uint64_t audioObserverToken_ = 0;
  // Replaced under lock_ at each step between worlds, while threads of the world before may still report: read
  // through aliveToken().
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  [[nodiscard]] std::weak_ptr<bool> aliveToken() const;

  static std::atomic<int> subDataSizeInBle_;
  static std::atomic<int> writeResponseMode_;
};

}  // namespace drennik
