#pragma once
// The controller of DadiDar readers on the old firmware (PIN pads with display, keypad and printer, over the audio
// jack, Bluetooth classic or Bluetooth LE). The current controller binds it when the reader answers in the old
// frames, makes itself its delegate and forwards its operations here under the same names.
//
// One command is in flight at a time. A public operation passes the send gate, writes the command into the
// scratch record and queues its send on the channel's "sendAndDecodeThread"; the first send arms the response
// timer on "timerThread", which resends the command until its resends run out and then reports the time-out.
// Received frames are acknowledged, checked for repeats and session encryption, joined from numbered blocks and
// decoded on "sendAndDecodeThread".
//
// Locking: one mutex (lock_) guards the scratch record, the timer generation and the delegate-free bookkeeping.
// Nothing is called out of the controller (channel, current controller, delegate) while it is held: every step
// decides under the lock and acts after. Every callback goes to the delegate through the main queue, in order.
// A timer check carries the generation it was armed in, so a check that outlives a stop or a newer command is
// ignored; a check that runs before its deadline waits for the rest.
//
// Replies of the device and maintenance commands go to the device decoder, replies in the mapping-byte format to
// the mapping-byte decoder (only while isSupportBitMapCommandFormat answers true, which it does not unless switched
// on). Tests may put other decoders in their place with setDeviceReplyDecoder and setMappingByteReplyDecoder.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "drivers/halvek/DrennikExport.h"
#include "drivers/halvek/sdk/channel/links/CH3_GenericChannelControllerDelegate.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_LegacyControllerPort.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_PPOldProtocl_MainControllerDelegate.h"
#include "drivers/halvek/sdk/legacy/LegacyRepeatRule.h"
#include "drivers/halvek/sdk/legacy/dadidar0/ZazEvezov3_PPOldProtocl_CmdTempData.h"
#include "platform/Value.h"
#include "platform/core/Mutex.h"
#include "platform/core/RunLoop.h"
#include "platform/core/ThreadAnnotations.h"

namespace drennik {

class DRENNIK_EXPORT ZazEvezov3_PPOldProtocl_MainController final : public ZazEvezov3_LegacyController,
                                                                    public CH3_GenericChannelControllerDelegate {
 public:
  using Dictionary = platform::Dictionary;
  using Bytes = platform::Bytes;
  using Delegate = ZazEvezov3_PPOldProtocl_MainControllerDelegate;

  // Project code of this reader family in the channel layer.
  static constexpr int kHVProjectCode = 7;

  // One received frame on its way through the decoder: identifier, status byte, received and in-flight command
  // names, the payload as received and after session decryption (bytes and upper-case hexadecimal text).
  struct ReceivedFrame {
    uint8_t id = 0;
    uint8_t status = 0;
    std::string receivedName;
    std::string commandInFlight;
    Bytes rawPayload;
    Bytes payload;
    std::string hex;
  };
  // Decodes one reply; false when it does not take the reply.
  using ReplyDecoder = std::function<bool(ZazEvezov3_PPOldProtocl_MainController&, const ReceivedFrame&)>;

  static ZazEvezov3_PPOldProtocl_MainController& sharedController();
  // The singleton as the legacy port holds it.
  static std::shared_ptr<ZazEvezov3_PPOldProtocl_MainController> sharedPointer();
  // Back to a fresh controller and record: no delegate, no timers, no hooks (tests).
  void resetForTesting();

  // --- Binding and lifecycle ---
  using ZazEvezov3_LegacyController::setDelegate;
  void setDelegate(Delegate* delegate) override;
  Delegate* delegate() const { return delegate_.load(); }
  void initAllObject();
  void updateHVProjectSettings();
  void updateControllerDelegateSetting(int unused) override;
  void releaseAudioResource();
  void releaseZazEvezov3_PPOldProtocl_MainController();
  void stopDadiDar0();
  void ResetTimerAndResetTempData();
  void resetZazEvezov3_PPOldProtocl_MainController();
  void clearCurrDeviceInfoDictionary() override;
  // The link to the reader went down or came up anew: nothing sent before is answered over it.
  void linkChanged() override;
  [[nodiscard]] bool isDevicePresent();
  [[nodiscard]] bool isAllowMicrophoneUsage();
  void triggerInvalidModeError_Unknown();
  void triggerInvalidModeError_Audio();
  void triggerInvalidModeError_BTv2();
  void triggerInvalidModeError_BTv4();
  int setAmountErrorType() const { return setAmountErrorType_.load(); }
  void setSetAmountErrorType(int type) { setAmountErrorType_.store(type); }

  // --- Channel events ---
  void onEvent(int eventCode) override;
  void onAudioStateChange(int /*audioState*/) override {}
  void onDataReceived(uint8_t cCmdID, const Bytes& data, uint8_t cResendByte) override;
  void onDevicePlugged() override;
  void onDeviceUnplugged() override;
  void onBTv2RawDataSent(const Bytes& data) override;
  void onBTv2RawDataReceived(const Bytes& data) override;

  // --- Reply intake (runs on "sendAndDecodeThread") ---
  // {"cCmdID": identifier, "cResendByte": status byte, "commandPayload": payload bytes}
  void DadiDar0DecodeCommandData(const Dictionary& frame);
  void setDeviceReplyDecoder(ReplyDecoder decoder);
  void setMappingByteReplyDecoder(ReplyDecoder decoder);
  // No reader of this family is known to answer in the mapping-byte format, so it stays off unless switched on.
  [[nodiscard]] bool isSupportBitMapCommandFormat() const;
  void setSupportBitMapCommandFormat(bool isSupported);
  // A reply in the mapping-byte format: its command-table name and its payload from the header byte on.
  void decodeMappingByteCommandFormatData(const std::string& cmdName, const Bytes& commandData);

  // --- Sending ---
  [[nodiscard]] bool isPassedCheckingBeforeSendCommand(const std::string& cmdName);
  // Sets the command in flight and queues its first send; false when the gate refused it.
  bool sendCommand(const std::string& cmdName, const Bytes& payload, bool clearHistory = false);
  void GenerateCommandUsingTempDataWithIsResendStatus(bool isResend);
  void resendCmdByCmdName() { GenerateCommandUsingTempDataWithIsResendStatus(true); }
  void stopTimerInAllThread();
  void performSelector_onWaitingForCard();
  void handleTimeout();
  void cancelAllCallbackSelector();
  // Whether a command went out, nothing came back, and no timer or queued send could end the wait (never true in
  // a sound state).
  [[nodiscard]] bool isCommandWaitingWithoutTimer() const;
  [[nodiscard]] bool isTimerArmed() const;
  // The answers still owed to the sends of the command loaded last: one per send that went out on the line.
  [[nodiscard]] std::size_t answersOwedToCurrentCommand() const;

  // --- Checks for the reply decoder ---
  [[nodiscard]] bool isWaitingResultCmdAndReceivedAck();
  [[nodiscard]] static bool isCmdSeparatedIntoPieces(const std::string& cmdName);
  // Whether the frame is the reader's resend of the message decoded last (acknowledge it again, decode nothing).
  [[nodiscard]] bool isReceivedDuplicatedCmd(const std::string& cmdName, uint8_t cResendByte, const Bytes& payload);
  // Gives a frame that is no repeat of the moment to the record of what is owed, and records it as the reader's
  // last message. True when it is to be dropped: an answer owed to a request answered already (the reader answered
  // a resend as well), or the reader's resend of its last message that answers no request still waiting.
  [[nodiscard]] bool dropOwedOrResentFrame(uint8_t cmdId, const std::string& cmdName, uint8_t cResendByte,
                                           const Bytes& payload, bool acknowledged);
  // The reader refused the send under way (it asks for it again): that send owes no answer.
  void answerRefused();
  // The reader says request `acked` is not available now. True when, by order, that status is for a send of a
  // request that gave up or was answered: it ends nothing, and is dropped.
  [[nodiscard]] bool dropStatusOfEndedRequest(uint8_t acked);
  [[nodiscard]] bool isAlreadyCheckCard();
  [[nodiscard]] bool isReceivedIncorrectCmd(const std::string& cmdName);

  // --- Transaction commands ---
  void checkCard();
  void checkCard(const Dictionary& options) override;
  void startSwipe();
  void cancelCheckCard() override;
  void startEmvWithData(const Dictionary& data, const Dictionary& tlvDataDict) override;
  bool setAmount(const Dictionary& amountData) override;
  bool setAmount(const std::string& amount, const std::string& cashbackAmount, const std::string& currencyCode,
                 int transactionType, const platform::Array& currencyCharacters);
  void cancelSetAmount() override;
  void selectApplication(int index) override;
  void cancelSelectApplication() override;
  void bypassPinEntry() override;
  void cancelPinEntry() override;
  void startPinEntry(const Bytes& data) override;
  void getEmvCardData() override;
  // The reader's own check of the old command format.
  void testCommandFormat() override;
  void forceDisconnectBTv2_OldCmdFormat() override;
  void sendVerifyIDResult(bool isVerified) override;
  void sendServerConnectivity(bool isConnected) override;
  void sendOnlineProcessResult(const std::string& tlv) override;
  void sendReferProcessResult(int result);
  void cancelReferProcess();
  void sendFinalConfirmResult(bool isConfirmed) override;
  void sendTerminalTime(const std::string& terminalTime) override;
  void startGetPhoneNumber() override;
  void cancelGetPhoneNumber() override;
  void performSelector_onDadiDar0RequestConfirmAmount();
  void performSelector_onErrorForSetAmount();
  // Reported by batch and failure messages; the reader gives no way to tell, so it has no effect.
  void checkPaperSignatureRequired(const std::string& /*tlv*/) {}

  // --- Device and key management commands ---
  void getDeviceInfo() override;
  void testStateWithTimer() {}
  void readTerminalSetting(const std::string& tag) override;
  void updateTerminalSetting(const std::string& tlv) override;
  void powerOnIcc() override;
  void powerOffIcc() override;
  // The length goes out as given, even when it differs from the APDU's own length.
  void sendApdu(const std::string& apdu, int64_t apduLength) override;
  void sendApduWithPkcs7Padding(const std::string& apdu) override;
  void dadiDar0Ota(const std::string& hexData) override;
  void keyInjection(const std::string& key);
  // {"data": DF827D value} or {"encSK", "kcv", "index"}.
  void injectSessionKey(const Dictionary& keys) override;
  void keyExchange(const std::optional<Bytes>& data) override;
  void getCAPKList() override;
  void getCAPKDetail(const Bytes& payload) override;
  void findCAPKLocation(const Bytes& payload) override;
  void updateCAPK(const Bytes& data) override;
  void sendCommand_updateCAPK(int blockNumber);
  void getEmvReportList() override;
  void getEmvReport(const Bytes& payload) override;
  // Hexadecimal text, sent in blocks of 240 bytes (at most 255 blocks).
  void encryptData(const std::string& data) override;
  void sendCommand_encryptData(int blockNumber);
  void BTv4PowerOff();
  [[nodiscard]] static Dictionary decodeTlv(const std::string& tlv);
  [[nodiscard]] static Dictionary convertTlvHexStringToDict(const std::string& tlv);
  // The low 32 bits, high byte first.
  [[nodiscard]] static Bytes longIntToNSData(int64_t value);
  // Appends tag (2 bytes), value length (2 bytes) and value; false (nothing appended) for a value that is not
  // hexadecimal text or does not fit.
  [[nodiscard]] static bool appendTagDataToCmdDataWithTagId(uint16_t tagId, Bytes& cmdData, const std::string& hexString);
  [[nodiscard]] static int countOccurencesOfString(const std::string& text, const std::string& searchString);

  // --- Printing and keypad amount ---
  void startPrinting(int numberOfData, int printNextDataTimeout, int noPaperTimeout);
  // A receipt: printed in blocks of 240 bytes (at most 255 blocks), each sent after the reader answered the last.
  void PP0_sendPrintData(const Bytes& receipt) override;
  // The same for an untyped value; anything but bytes is refused.
  void PP0_sendPrintData(const platform::Value& receipt);
  void PP0_sendCommand_sendPrintData(int blockNumber);
  void enableInputAmount(const Dictionary& input) override;
  void enableInputAmount(const std::string& currencyCode, const platform::Array& currencyCharacters);
  void disableInputAmount() override;

  // --- Amount text and firmware test ---
  // Twelve digits of minor units ("%012.0f" of the amount rounded to the currency's decimals).
  [[nodiscard]] static std::string appendLeadingZeroForSetAmount(double amount, const std::string& currencyCode);
  [[nodiscard]] bool isDadiDar0FirmwareSupportMoreParameter(float version, const std::string& desc);

  // --- Reassembly, delayed results and small services ---
  [[nodiscard]] bool isReceivedAllSeparatedDataCommand(const Dictionary& part);
  [[nodiscard]] std::string getCommandConcatenatedDataString();
  [[nodiscard]] std::optional<platform::Array> getCommandSeparatedDataArray();
  [[nodiscard]] static std::optional<std::vector<std::string>> substringWithHexString(
      const std::string& hex, const std::vector<int>& dataLengthArray);
  [[nodiscard]] static std::string batteryVoltageToPercentage(const std::string& voltage);
  [[nodiscard]] static std::string getSessionToken_PP0_Fixed() { return "0B5E72C91F"; }
  void performSelector_onReturnDeviceInfo();
  void performSelector_onReturnTransactionResult();
  void performSelector_onReturnEncryptDataResult();
  void performSelector_onRequestVerifyID();
  void triggerCallback_onDadiDar0BTv2Connected();
  void triggerCallback_onDadiDar0BTv4Connected();
  void triggerCallback_onDadiDar0UsbConnected();
  void printDebugMessage(const std::string& /*message*/) {}

  // The scratch record, read under the lock (tests and the device decoders).
  template <typename Fn>
  auto withRecord(Fn&& fn) {
    platform::MutexLock g(lock_);
    return fn(record());
  }
  // The controller state last reported (0 to 3).
  [[nodiscard]] int lastReportedState() const { return lastState_.load(); }

 private:
  ZazEvezov3_PPOldProtocl_MainController();
  friend class ZazEvezov3_PPOldProtocl_Intake;
  friend class ZazEvezov3_PPOldProtocl_DeviceReplies;
  friend class ZazEvezov3_PPOldProtocl_MappingByte;

  ZazEvezov3_PPOldProtocl_CmdTempData& record() REQUIRES(lock_) { return ZazEvezov3_PPOldProtocl_CmdTempData::sharedInstance(); }
  void ensureInitialised();
  void reportState(const std::string& callFrom, int state);
  // Queues `fn` for the delegate on the main queue.
  void deliver(const char* selector, std::function<void(Delegate&)> fn);
  void reportError(int errorType, const std::string& message);
  // Runs `fn` on "sendAndDecodeThread" after `delay`, replacing a pending run of the same name.
  void performAfter(const std::string& name, double delay, std::function<void()> fn);
  void cancelPerform(const std::string& name);
  // Runs `fn` on the named channel thread, or on the caller's run loop while the channel runs no worker threads.
  void postTo(const char* threadName, std::function<void()> fn);
  std::shared_ptr<platform::RunLoop> loopOf(const char* threadName);
  void startResultWaitTimer(double seconds);
  void armTimer(int maxResendCount, double maxSecondToWait, bool forSentCommand);
  void timerCheck(uint64_t generation);
  void generateCommandNow(bool isResend, uint64_t commandSeq, uint64_t timerGeneration);
  void sendAck(const Bytes& ack);
  void handleWaitingForResultCmd(bool isResend);
  void sendFrame(uint8_t id, bool isResend, const Bytes& data, const std::string& name, bool isAck);
  // Sets the command in flight and queues its first send, past the gate.
  void setCommandInFlightAndSend(const std::string& cmdName, const Bytes& payload);
  // The gate, then the text cut into blocks for encryption or a key update; false when refused.
  bool startBlockTransfer(const std::string& cmdName, const std::string& hex, const char* tooLong);
  void sendBlock(const std::string& cmdName, int blockNumber);
  void installDefaultDecoders() REQUIRES(lock_);

  mutable platform::Mutex lock_;
  std::atomic<Delegate*> delegate_{nullptr};
  std::atomic<int> setAmountErrorType_{51};
  std::atomic<int> lastState_{0};
  std::atomic<bool> initialised_{false};
  // Bumped by every stop: a timer check or resend of an older generation is stale.
  uint64_t timerGeneration_ GUARDED_BY(lock_) = 0;
  bool timerArmed_ GUARDED_BY(lock_) = false;
  // A command went out and nothing has come back for it yet.
  bool awaitingAnswer_ GUARDED_BY(lock_) = false;
  // Bumped by every prepared command: a queued first send of an older command is dropped.
  uint64_t commandSeq_ GUARDED_BY(lock_) = 0;
  int pendingSends_ GUARDED_BY(lock_) = 0;
  // The numbered-block reply in progress: blocks of another reply never join it.
  std::string blockReplyName_ GUARDED_BY(lock_);
  ReplyDecoder deviceReplyDecoder_ GUARDED_BY(lock_);
  ReplyDecoder mappingByteReplyDecoder_ GUARDED_BY(lock_);
  bool supportBitMap_ GUARDED_BY(lock_) = false;
  legacy_repeat::LineRecord line_ GUARDED_BY(lock_);
  legacy_repeat::AnswerRecord answers_ GUARDED_BY(lock_);
};

}  // namespace drennik
