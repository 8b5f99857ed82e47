#pragma once
// The controller of ZodEzire readers (the audio-jack card reader on the old firmware). The current controller
// switches to it when the reader answers the init in old frames, makes itself its delegate and forwards its
// operations here under the same names; results go back through the onZodEzire0* callbacks on the main queue.
//
// One command is in flight at a time. A public operation passes the send gate, writes the command into the
// scratch record and queues its send on the channel's "sendAndDecodeThread"; when the signal has played, the
// response timer starts on "timerThread" and plays the command again until its resends run out, then reports the
// time-out. Received frames are acknowledged, checked for repeats and decoded on "sendAndDecodeThread".
//
// Locking: one mutex (lock_) guards the scratch record and the timer bookkeeping. Nothing is called out of the
// controller (channel, current controller, delegate) while it is held. A timer check carries the generation it
// was armed in, so a check that outlives a stop or a newer command is ignored; a check that runs at or before its
// deadline waits for the rest.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "drivers/halvek/DrennikExport.h"
#include "drivers/halvek/sdk/channel/links/CH3_GenericChannelControllerDelegate.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_EmvSwOldProtocl_MainControllerDelegate.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_LegacyControllerPort.h"
#include "drivers/halvek/sdk/legacy/LegacyRepeatRule.h"
#include "drivers/halvek/sdk/legacy/zodezire0/ZazEvezov3_EmvSwOldProtocl_CmdTempData.h"
#include "platform/NotificationCenter.h"
#include "platform/Value.h"
#include "platform/core/Mutex.h"
#include "platform/core/RunLoop.h"
#include "platform/core/ThreadAnnotations.h"

namespace drennik {

class DRENNIK_EXPORT ZazEvezov3_EmvSwOldProtocl_MainController final : public ZazEvezov3_LegacyController,
                                                                       public CH3_GenericChannelControllerDelegate {
 public:
  using Dictionary = platform::Dictionary;
  using Bytes = platform::Bytes;
  using Delegate = ZazEvezov3_EmvSwOldProtocl_MainControllerDelegate;

  // Project code of this reader family in the channel layer.
  static constexpr int kHVProjectCode = 4;

  static ZazEvezov3_EmvSwOldProtocl_MainController& sharedController();
  // The singleton as the legacy port holds it.
  static std::shared_ptr<ZazEvezov3_EmvSwOldProtocl_MainController> sharedPointer();
  // Back to a fresh controller and record: no delegate, no timers, no observers (tests).
  void resetForTesting();

  // --- Binding and lifecycle ---
  using ZazEvezov3_LegacyController::setDelegate;
  void setDelegate(Delegate* delegate) override;
  Delegate* delegate() const { return delegate_.load(); }
  void initAllObject();
  void updateAudioSetting();
  void updateControllerDelegateSetting(int unused) override;
  void updateControllerDelegateSetting() { updateControllerDelegateSetting(0); }
  bool detectDeviceChange() const { return detectDeviceChange_.load(); }
  void setDetectDeviceChange(bool detect) { detectDeviceChange_.store(detect); }
  bool isReleasedAudioResource() const { return isReleasedAudioResource_.load(); }
  void setIsReleasedAudioResource(bool released) { isReleasedAudioResource_.store(released); }
  void releaseAudioResource();
  void releaseZazEvezov3_EmvSwOldProtocl_MainController();
  void resetZazEvezov3_EmvSwOldProtocl_MainController();
  // The link to the reader went down or came up anew: nothing sent before is answered over it.
  void linkChanged() override;
  void ResetTimerAndResetTempData();
  void ResetTimerAndResetTempData_WithoutCancelPerformSelector();
  [[nodiscard]] bool CH3_startAudio();
  void CH3_stopAudio();
  [[nodiscard]] bool isDevicePresent();
  [[nodiscard]] bool isAllowMicrophoneUsage();
  [[nodiscard]] static std::string getControllerStateString(int state);

  // --- Application lifecycle: the audio is stopped in the background ---
  void WillResignActiveNotification();
  void WillEnterForegroundNotification();
  // Cancels a pending background stop; schedules it anew after `delay` seconds when the delay is 0 or more.
  void performSelector_stopAudioAfterPressedHome(double delay);
  void stopAudioAfterPressedHome();
  void stopAudioAfterPressedHome_WithoutBackgroundError();
  [[nodiscard]] static bool isTriggerBackgroundTimeoutError(const platform::Array& history);

  // --- Channel events ---
  void onEvent(int eventCode) override;
  void onAudioStateChange(int audioState) override;
  void onDataReceived(uint8_t cCmdID, const Bytes& data, uint8_t cResendByte) override;
  void onDevicePlugged() override;
  void onDeviceUnplugged() override;

  // --- Sending, timers and resends ---
  [[nodiscard]] bool isPassedCheckingBeforeSendCommand(const std::string& cmdName);
  void GenerateCommandUsingTempDataWithIsResendStatus(bool isResend);
  void handleWaitingForResultCmd();
  // Starts the wait for the answer of the request in flight, with the resends its kind allows.
  void startAckWait(const std::string& name, bool probe);
  void stopTimerInAllThread();
  void handleTimeout();
  void performSelector_onWaitingForCard();
  void performSelector_onErrorForSetAmount();
  [[nodiscard]] bool isWaitingResultCmdAndReceivedAck();
  [[nodiscard]] static double getDelayByReceivedFrequency(int receivedFrequency, int delayCode);
  void cancelAllCallbackSelector();
  // Whether a command went out, nothing came back, and no timer, queued send or signal still playing can end the
  // wait (never true in a sound state).
  [[nodiscard]] bool isCommandWaitingWithoutTimer() const;
  [[nodiscard]] bool isTimerArmed() const;
  // Signals handed to the channel whose end of playing has not been reported yet.
  [[nodiscard]] int signalsInPlay() const;

  // --- Command history checks ---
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
  [[nodiscard]] static bool isAlreadyStartEMV(const platform::Array& history);

  // --- Transaction commands ---
  void checkCard();
  void checkCard(const Dictionary& options) override;
  void startEmv(int emvOption) override;
  void startEmv(int emvOption, const std::string& terminalTime);
  void startEmvWithData(const Dictionary& data) override;
  bool setAmount(const Dictionary& amountData) override;
  void cancelSetAmount() override;
  void selectApplication(int index) override;
  void cancelSelectApplication() override;
  void sendPinEntryResult(const std::string& pin) override;
  void bypassPinEntry() override;
  void cancelPinEntry() override;
  void sendServerConnectivity(bool isConnected) override;
  void sendOnlineProcessResult(const std::string& tlv) override;
  void sendOnlineProcessResultAgain();
  void sendReferProcessResult(int result);
  void cancelReferProcess();
  void sendFinalConfirmResult(bool isConfirmed) override;
  void sendTerminalTime(const std::string& terminalTime) override;
  void cancelCheckCard() override;
  void getEmvCardData() override;
  void getEmvCardData(const Dictionary& options);
  void getEmvCardNumber() override;
  void encryptPin(const std::string& pin, const std::string& pan) override;
  // The amount payload of an amount dictionary; std::nullopt (error reported) when the rules refuse it.
  [[nodiscard]] std::optional<Bytes> getAmountPayload_CompletedAmount_StartEmvOrSetAmount(const Dictionary& amountData);
  [[nodiscard]] bool isValidAmount_InputData_StartEmvOrSetAmount(const Dictionary& amountData);

  // --- Device and maintenance commands ---
  void getDeviceInfo() override;
  void isDeviceHere() override;
  void readTerminalSetting(const std::string& tlv) override;
  void updateTerminalSetting(const std::string& tlv) override;
  void powerOnIcc() override;
  void powerOffIcc() override;
  void sendApdu(const std::string& apdu, int64_t apduLength) override;
  void sendApduWithPkcs7Padding(const std::string& apdu) override;
  void getKsn() override;
  void getCAPKList() override;
  void getCAPKDetail(const Bytes& data) override;
  void findCAPKLocation(const Bytes& data) override;
  void updateCAPK(const Bytes& data) override;
  void getEmvReportList() override;
  void getEmvReport(const Bytes& data) override;
  void sendVerifyIDResult(bool isVerified) override;
  void encryptData(const std::string& data) override;
  void sendCommand_encryptData(int index);
  void sendCommand_updateCAPK(int index);
  void virarExchangeApdu(const std::string& apdu) override;
  void virarBatchExchangeApdu(const Dictionary& batch) override;
  void sendOneCommandFromBatch(const std::string& cmdName);

  // --- Receive path and command-format probe ---
  // {"cCmdID": identifier, "cResendByte": status byte, "commandPayload": payload bytes}
  void ZodEzire0DecodeCommandData(const Dictionary& frame);
  [[nodiscard]] bool isSupportNewCommandFormat() const;
  [[nodiscard]] bool isReceivedNewCommandFormat() const;
  void setCommandFormat(int format);
  [[nodiscard]] bool isCheckedDeviceCommandFormat(const std::string& cmdName);
  void init0x50();
  void sendCommandAfterCheckedDeviceCommandFormat();
  void printDebugMessage(const std::string& /*message*/) {}

  // The scratch record, read under the lock (tests).
  template <typename Fn>
  auto withRecord(Fn&& fn) {
    platform::MutexLock g(lock_);
    return fn(record());
  }
  // The controller state last reported (0 to 2).
  [[nodiscard]] int lastReportedState() const { return lastState_.load(); }
  bool isUsingGetEmvCardNumber() const { return isUsingGetEmvCardNumber_.load(); }

 private:
  // Appends the stored preset amount to a start payload: 01 and its amount, or 00 when none is stored or usable.
  void appendPresetAmount(Bytes& payload);
  // One received frame on its way through the decoder.
  struct Frame {
    uint8_t id = 0;
    uint8_t status = 0;
    std::string received;  // R
    std::string inFlight;  // S
    Bytes payload;         // P
    std::string hex;       // H
  };

  ZazEvezov3_EmvSwOldProtocl_MainController();
  ZazEvezov3_EmvSwOldProtocl_CmdTempData& record() REQUIRES(lock_) {
    return ZazEvezov3_EmvSwOldProtocl_CmdTempData::sharedInstance();
  }
  void observeApplication();
  void reportState(const std::string& callFrom, int state);
  // Queues `fn` for the delegate on the main queue; the delegate is read when it runs.
  void deliver(const char* selector, std::function<void(Delegate&)> fn);
  void reportError(unsigned errorType, const std::string& message);
  // Resets the command and reports an error.
  void failWith(unsigned errorType, const std::string& message);
  // Runs `fn` on "sendAndDecodeThread" after `delay`, replacing a pending run of the same name.
  void performAfter(const std::string& name, double delay, std::function<void()> fn);
  void performAfterDelayCode(const std::string& name, int delayCode, std::function<void()> fn);
  void cancelPerform(const std::string& name);
  void postTo(const char* threadName, std::function<void()> fn);
  std::shared_ptr<platform::RunLoop> loopOf(const char* threadName);
  double delayFor(int delayCode);
  // Sets the command in flight and queues its first send; false when the gate refused it.
  bool sendCommand(const std::string& cmdName, const Bytes& payload);
  void prepareCommand(const std::string& cmdName, const Bytes& payload) REQUIRES(lock_);
  void generateCommandNow(bool isResend, uint64_t commandSeq, uint64_t timerGeneration);
  void armTimer(int maxResendCount, double maxSecondToWait);
  void timerCheck(uint64_t generation);
  void restartAudioAfterTimeout();
  void queueAck(uint8_t id);
  void generateAckNow();
  void scheduleAudioStopWithoutError();
  bool checkHexInput(const std::string& hex, bool allowEmpty);
  // Whether the text fits in the blocks one send allows; reports "Data is too long." when not.
  [[nodiscard]] bool fitsInBlocks(const std::string& hex);
  bool sendBlocks(const char* cmdName, const std::string& hex);
  void sendBlock(const char* cmdName, int index);
  [[nodiscard]] static bool isTwelveDigits(const std::string& text);
  void appendAdditionalDataByte(Bytes& data, uint8_t mappingByte, const std::string& cmdName);

  // Receive path (ZazEvezov3_EmvSwOldProtocl_Receive.cpp) and replies (…_Replies.cpp, …_Apdu.cpp).
  void handleAck(const Frame& f);
  void decodeReply(const Frame& f);
  void decodeCheckCard(const Frame& f);
  void decodeApplicationList(const Frame& f);
  void decodeEncryptedData(const Frame& f);
  void decodeTlvGroup(const Frame& f);
  void deliverTlvGroup(const Frame& f, const std::string& tlv);
  void decodeTransactionResult(const Frame& f);
  void decodeDeviceInformation(const Frame& f);
  void decodeSetAmountRequest(const Frame& f);
  void decodeCapk(const Frame& f);
  void decodeExchangeApdu(const Frame& f);
  void dataLengthNotMatch(const std::string& which);
  // Applies the numbered-frame rule; std::nullopt when the frame is dropped, else {N, n}.
  std::optional<std::pair<int, int>> acceptNumberedFrame(const Frame& f) REQUIRES(lock_);
  void restartResultWait(double seconds);

  // Delayed deliveries.
  void performSelector_onDeviceHere();
  void performSelector_onReturnKsn();
  void performSelector_onReturnDeviceInfo();
  void performSelector_onRequestSetAmount();
  void performSelector_onRequestTerminalTime();
  void performSelector_onRequestSelectApplication();
  void performSelector_onRequestPinEntry();
  void performSelector_onRequestCheckServerConnectivity();
  void performSelector_onRequestOnlineProcess();
  void performSelector_onRequestFinalConfirm();
  void performSelector_onRequestVerifyID();
  void performSelector_onReturnCheckCardResult();
  void performSelector_onReturnTransactionResult();
  void performSelector_onReturnEncryptDataResult();
  void performSelector_onZodEzire0ReturnVirarBatchExchangeApduResult(const Dictionary& results);

  mutable platform::Mutex lock_;
  std::atomic<Delegate*> delegate_{nullptr};
  std::atomic<bool> detectDeviceChange_{true};
  std::atomic<bool> isReleasedAudioResource_{false};
  std::atomic<bool> isUsingGetEmvCardNumber_{false};
  std::atomic<int> lastState_{0};
  std::atomic<bool> initialised_{false};
  std::vector<platform::ObserverToken> observers_;
  // Bumped by every stop: a timer check or resend of an older generation is stale.
  uint64_t timerGeneration_ GUARDED_BY(lock_) = 0;
  bool timerArmed_ GUARDED_BY(lock_) = false;
  // A command went out and nothing has come back for it yet.
  bool awaitingAnswer_ GUARDED_BY(lock_) = false;
  // Signals handed to the channel whose end of playing has not been reported yet.
  int playing_ GUARDED_BY(lock_) = 0;
  // Bumped by every prepared command: a queued first send of an older command is dropped.
  uint64_t commandSeq_ GUARDED_BY(lock_) = 0;
  int pendingSends_ GUARDED_BY(lock_) = 0;
  // Delayed steps that end in a timer (waiting for card).
  int pendingTimerStarts_ GUARDED_BY(lock_) = 0;
  // The numbered reply being joined: frames of another reply never join it.
  std::string blockReplyName_ GUARDED_BY(lock_);
  legacy_repeat::LineRecord line_ GUARDED_BY(lock_);
  legacy_repeat::AnswerRecord answers_ GUARDED_BY(lock_);
};

}  // namespace drennik
