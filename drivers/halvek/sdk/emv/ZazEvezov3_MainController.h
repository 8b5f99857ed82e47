#pragma once
// The controller of the current HALVEK reader protocol. Commands are admitted by the send gate, loaded into the
// scratch record, split into blocks and handed to the channel layer; a time-out timer resends them. Replies come
// back through onDataReceived, are acknowledged, reassembled, checked and decoded, and every result leaves as one
// generic callback (onZazEvezovGenericCallback) carrying a wrapper dictionary with the "kZazEvezov3_Wrapper_" keys.
//
// One owner: the scratch record (ZazEvezov3_CmdTempData), the command queue, the init marks and the time-out
// timer belong to the run loop of the channel layer's "sendAndDecodeThread". Commands and received frames made on
// another thread are queued there and the call returns at once (results come back as callbacks); every other
// public call made elsewhere runs there and waits, so its effect is visible when it returns. The time-out timer
// is delayed work on that same loop, so stopping it is an exact cancel and an expiry never meets a newer exchange.
// When the channel runs no worker thread (tests that drive the controller inline), the caller is the owner. The
// controller state is atomic so that anyone may read it; it changes only on the owner. Callbacks to the
// application leave from the owner (the facade moves them to the main queue, in order); the delayed disconnection
// callbacks alone are raised on the main queue.
//
// The legacy protocol controllers share the scratch record (ZazEvezov3_CmdTempData) and follow the same rule: they
// read and write it only on "sendAndDecodeThread" (posting there with the channel's addToThread, or waiting with
// RunLoop::postAndWait when they need an answer at once), keep no reference to a field across a post, and never
// arm or stop the command's time-out themselves: they call stopTimerInAllThread / startNewTimer, which run on the
// owner.
//
// Extending it: a command is a row of ZazEvezov3_FormatProtocol's table plus its send call; a reply row is one
// registerReplyDecoder call; a handler with steps of its own is one row of the handler table
// (ZazEvezov3_MainController_Handlers.cpp).
#include "drivers/halvek/DrennikExport.h"
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "drivers/halvek/sdk/channel/links/CH3_GenericChannelControllerDelegate.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_ChannelPort.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_CmdRecords.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_CmdTempData.h"
#include "platform/Value.h"

namespace drennik {

class CAPK;

// The receiver of the generic callback (the SDK facade).
class DRENNIK_EXPORT ZazEvezov3_MainControllerDelegate {
 public:
  virtual ~ZazEvezov3_MainControllerDelegate() = default;
  // Whether onZazEvezovGenericCallback is implemented; without it events are dropped.
  virtual bool implementsOnZazEvezovGenericCallback() const { return true; }
  virtual void onZazEvezovGenericCallback(const platform::Dictionary& /*wrapper*/) {}
  virtual bool implementsOnZazEvezovReturnBT2Data() const { return false; }
  virtual void onZazEvezovReturnBT2Data(const platform::Bytes& /*data*/) {}
};

// The secure-PIN-on-glass and over-the-air-update objects the application hands over. The controller keeps what
// it is given and never replaces it behind the application's back.
class DRENNIK_EXPORT ZazEvezov3_BridgeHooks {
 public:
  virtual ~ZazEvezov3_BridgeHooks() = default;
  virtual bool Spoc_isValidExecPermission(int /*cmdEnum*/, const std::string& /*functionName*/,
                                          const platform::Dictionary* /*data*/) {
    return true;
  }
  virtual bool Spoc_isSPoCTransactionFlow() { return false; }
  // Data keyed by the library's report numbers (8775015, ...).
  virtual void reportHVDeviceCallback(int /*code*/, const platform::ExchangeDictionary& /*data*/) {}
  virtual void reportHVDeviceCommandError(int /*code*/, const std::string& /*message*/) {}
  virtual void stopOtaImmediately() {}
  // Whether a secure-PIN library is set, and whether it runs a firmware update of its own.
  virtual bool Spoc_isSetSpocCommController() { return false; }
  virtual bool isSPoCOTAInProgress() { return false; }
  virtual void reportSpocCommandResult(const platform::Dictionary& /*tlv*/) {}
  // Whether an update object is set; its reader responses, false when no update object takes them.
  virtual bool isSetOTAController() { return false; }
  virtual bool receiveOTAResponse(const platform::Dictionary& /*response*/) { return false; }
  // The update object hears of the link ("onAudioPlugged", "onAudioUnplugged", "onNoAudioDeviceDetected") and of
  // session errors ({"HVDeviceSessionError": type, "errorMessage": text}).
  virtual void otaConnectionStatus(const std::string& /*status*/) {}
  virtual void otaSessionError(const platform::Dictionary& /*error*/) {}
  // The secure-PIN flow is reset when the Bluetooth link is reset, and its held-back command on a controller reset.
  virtual void Spoc_Reset() {}
  virtual void Spoc_resetCachedCommand() {}
  // Device information the secure-PIN bridge asked for: decoded, and the reply's tags.
  virtual void reportDeviceInfo(const platform::Dictionary& /*deviceInfo*/, const platform::Dictionary& /*tlv*/) {}
};

// Amount validation and encoding for set amount, check card and start EMV, provided by the amount module.
class DRENNIK_EXPORT ZazEvezov3_AmountCodec {
 public:
  virtual ~ZazEvezov3_AmountCodec() = default;
  // Reports its own error and answers false when the amount input is not acceptable.
  virtual bool isValidAmount_InputData_StartEmvOrSetAmount(const platform::Dictionary& input) = 0;
  virtual platform::Bytes getAmountPayload_CompletedAmount_StartEmvOrSetAmount(const platform::Dictionary& input) = 0;
  // Check card: currency code check, exponent, amount check and the twelve-digit 9F02 value.
  virtual bool isValidAmount_CurrencyCode(const std::string& currencyCode) = 0;
  virtual int getNumberOfExponent(const std::string& currencyCode) = 0;
  virtual bool isValidAmount_AmountOrCashbackFormat(const std::string& amount, int numberOfExponent) = 0;
  virtual std::string getAmountTagValue_AmountOrCashback(const std::string& amount, int numberOfExponent) = 0;
  virtual std::string getAmountTagValue_TransactionType(int64_t transactionType) = 0;
};

class DRENNIK_EXPORT ZazEvezov3_MainController final : public CH3_GenericChannelControllerDelegate,
                                        public CH3_BTv2ScanAndConnectionDelegate,
                                        public CH3_BTv4ScanAndConnectionDelegate,
                                        public CH3_UsbScanAndConnectionDelegate {
 public:
  using Dictionary = platform::Dictionary;
  using Bytes = platform::Bytes;

  // Controller states.
  static constexpr int kState_CommLinkUninitialized = 0;
  static constexpr int kState_Idle = 1;
  static constexpr int kState_WaitingForResponse = 2;
  static constexpr int kState_Printing = 3;
  // Delay before a decoded result reaches its handler.
  static constexpr double kHandlerDelay = 0.12;

  static ZazEvezov3_MainController& sharedController();

  // ---------------- ownership ----------------
  // Whether the calling thread is the owner of the controller's state.
  bool isOnOwner() const;
  // Runs `work` on the owner and waits for it; inline when already there.
  void runOnOwnerAndWait(const std::function<void()>& work) const;
  // The owner's run loop ("sendAndDecodeThread", or the caller's loop when the channel runs no worker thread).
  platform::RunLoop& ownerLoop() const;
  // Counts (and logs) a touch of the state off its owner; checks are on in debug builds and when a test turns
  // them on.
  void checkOnOwner() const;
  static void checkScratchOnOwner();
  static void setOwnerChecksEnabled(bool enabled);
  // Scales every time-out and handler delay (1: as specified). Tests on real threads and clocks only.
  static void setTimeScaleForTesting(double scale);
  static uint64_t ownerViolations();
  // A fresh controller and scratch record over `port` (nullptr: the shared channel controller). Tests only.
  static void resetForTesting(ZazEvezov3_ChannelPort* port = nullptr);

  ZazEvezov3_ChannelPort& channel() const { return *port_; }

  // ---------------- lifecycle and state ----------------
  static std::string getZazEvezovBuildNumber() { return "2126"; }
  void initAllObject();
  void setDelegate(ZazEvezov3_MainControllerDelegate* delegate);
  ZazEvezov3_MainControllerDelegate* delegate() const { return delegate_.load(); }
  void updateHVProjectSettings();
  void setFlag_detectAudioPlugged(bool detect);
  bool detectAudioPlugged() const { return detectAudioPlugged_.load(); }
  void setBridgeHooks(std::shared_ptr<ZazEvezov3_BridgeHooks> hooks);
  std::shared_ptr<ZazEvezov3_BridgeHooks> bridgeHooks() const;
  void setAmountCodec(std::shared_ptr<ZazEvezov3_AmountCodec> codec);

  int getZazEvezovState() const { return state_.load(); }
  int getZazEvezov3_MainControllerState() const { return getZazEvezovState(); }
  void updateControllerState(const std::string& callFrom, int newState);
  void resetZazEvezovControllerState();
  static std::string getControllerStateString(int state);
  void setStateChangeDebugLogEnabled(bool enabled);

  void ResetTimerAndResetTempData(bool isResetInitCompleted);
  void ResetTimerAndResetTempData() { ResetTimerAndResetTempData(true); }
  void ResetTimerAndResetTempData_WithoutCancelPerformSelector();
  void resetZazEvezovController(bool isSwitchToCurrentProtocol);
  void resetZazEvezovController() { resetZazEvezovController(true); }
  void resetAfterAudioPluggedAndUnplugged();
  void cancelAllCallbackSelector();
  void stopZazEvezov();
  void releaseAudioResource();

  // Application lifecycle (audio-jack readers are stopped in the background).
  void WillResignActiveNotification();
  void WillEnterForegroundNotification();
  void stopAudioAfterPressedHome();
  void stopAudioAfterPressedHome_WithoutBackgroundError();
  void stopAudioAutomaticallyInBackground();

  // ---------------- forwarding helpers ----------------
  Dictionary decodeTlv(const std::string& tlv) const;
  // The ICC data tags an issuer host needs, filtered out of a TLV string in their fixed order.
  std::string virarGetIccData(const std::string& tlv) const;
  // CA public key list ("FF8241" of "FF8242" keys: location, RID, index), one key's detail (nullptr when no item
  // decodes), and the list with the first key of each location kept (ZazEvezov3_MainController_Capk.cpp).
  platform::Array CAPKUtility_getCAPKListArray(const std::string& tlv) const;
  std::shared_ptr<CAPK> CAPKUtility_getCAPKListDetailObject(const std::string& tlv) const;
  static platform::Array CAPKUtility_filterDuplicatedCAPKListArray(const platform::Array& list);
  // "DF824A" of a CA public key location reply; "" when absent.
  std::string CAPKUtility_findCAPKLocationString(const std::string& tlv) const;
  // "FF8240" EMV report items: application index ("DF24") to AID ("9F06"); items without an index are skipped.
  Dictionary EmvReportUtility_getEmvReportDict(const std::string& tlv) const;
  std::string encodeTlv(const Dictionary& tagsAndValues) const;
  std::optional<Bytes> getTlvData(const std::string& tag, const std::string& value) const;
  std::optional<Bytes> getTlvData(const std::string& tag, const Bytes& value) const;
  std::string getTagIdByTagName(const std::string& name) const;
  std::string getTagNameByTagID(const std::string& tag) const;
  int getCommandNameByCommandID(const std::string& cmdID);

  // ---------------- send path ----------------
  bool isAllowToSendCommand(int cmdEnum, const std::string& functionName, const Dictionary* functionInputDict);
  void setOutCommandDictionary(int cmdEnum, const Bytes& cmdData);
  void clearTempCommandDataAndDictionary();
  void generateCommandBlock();
  void generateCommandBlockWithBlockIndex(int blockIndex);
  void sendCommandWithIsResendFlag(bool isResend, bool isDecreaseTotalRemainingSendCount, bool isStartNewTimer,
                                   const std::optional<std::string>& NACKMessage);
  void sendCommandInCurrentCommChannel();
  void handleWaitingForResultCmd();
  void startCommandTimeoutTimer(int cmdEnum);
  void startNewTimer(double seconds, int totalRemainingSendCount, bool isSendNackAfterTimeout,
                     const std::string& triggerFrom);
  void stopTimerInAllThread();
  void generateChannelAck(int channelStatus, int currentBlockIndex, int maxBlockIndex, const std::string& triggerFrom);
  void generateResponseAckWithAckName(int ackEnum);
  int getCommCmdBlockSizeFromInitResult();
  bool isAudioMode() const;
  bool isInternalLogEnabled() const { return false; }

  // What the time-out table gives a command: sends in all, seconds to wait, or no timer at all.
  struct TimeoutSetting {
    int sends = 0;
    double wait = 2.0;
    bool noTimer = false;
  };
  struct TimeoutContext {
    int commMode = 0;
    int currentSends = 4;
    uint64_t currDeviceInfoType = 0;
    bool isRequestingSessionToken = false;
    bool isBLEAutoConfigRunning = false;
    std::string machineName;
    std::optional<int> otaResendCount;
    std::optional<double> otaResendTimeout;
  };
  static TimeoutSetting timeoutSettingForCommand(int cmdEnum, const TimeoutContext& context);

  // ---------------- receive path ----------------
  void onDataReceived(const Dictionary& dict) override;
  void onEvent(int eventCode) override;
  void onDevicePlugged() override;
  void onDeviceUnplugged() override;
  Dictionary validatePayloadCommand(const Bytes& payload, bool isEnabledChannelEncryption);
  static Dictionary decodeChannelPayload(const Bytes& payload);
  static std::string getCommandIdBeforeReceivedAllBlocks(const Bytes& wholeFrame);
  static std::string getFirstTagIdBeforeReceivedAllBlocks(const Bytes& wholeFrame);
  void TriggerCallback_onDetectedLargeTlvData(const Bytes& wholeFrame, int currentBlockIndex);
  bool isWaiting0x50Result();
  void addCommandHistory_Sent(int cmdEnum);
  void addCommandHistory_Received(int cmdEnum);
  void handleOutCmdTimeout();
  static std::string getErrorMessage_UnknownStatus(const std::string& status, const std::string& tagValue);
  static std::string getErrorMessage_MissingMandatoryTag(const std::string& tag);
  void triggerCallback_onErrorByCallbackReplacementDictionary();
  void testCommandFormat() { testCommandFormat_Internal(nullptr); }
  void testCommandFormat_Internal(const Dictionary* input);

  // ---------------- reply decoding ----------------
  void decodeTlvCommandFormat(const Dictionary& reply);
  // The acknowledgement the host owes for a reply or reader event; 0 when none.
  static int getResponseAckEnum(int receivedEnum);
  // Decoders of the replies whose rows live with their feature modules (EMV flow, device information, keys,
  // printer, settings). A decoder fills the wrapper and schedules its own handler; it runs after the common
  // pre-dispatch steps, in place of the built-in rows.
  using ReplyDecoder = std::function<void(ZazEvezov3_MainController& controller, int receivedEnum,
                                          const Dictionary& tlv, Dictionary& wrapper)>;
  // Enum 0 is the slot of the status-tag decoder that turns a "DF822D" into its error.
  void registerReplyDecoder(int receivedEnum, ReplyDecoder decoder);
  // The whole data field of the reply being decoded, for rows that parse it as it came (repeated items).
  const Bytes& currentReplyData() const { return currentReplyData_; }
  // Dropping the Bluetooth LE link after the reader resets, powers down or says it disconnects: connection
  // management installs the operation; without it the reader events only raise their handlers.
  void setDisconnectBT4Operation(std::function<void(ZazEvezov3_MainController&)> operation);
  void disconnectBT4_ZazEvezov();
  // The text of a "DF822D" status for rows that carry it as their message (the status decoder installs it);
  // without it the unknown-status text.
  using StatusMessageDecoder = std::function<std::string(const std::string& df822dValue)>;
  void setStatusMessageDecoder(StatusMessageDecoder decoder);
  std::string getStatusMessage_DF822D(const std::string& df822dValue) const;
  // Whether the Bluetooth controller raises the Bluetooth classic / Bluetooth LE callbacks of its own
  // (`isTriggerBTv2Callback`, `isTriggerBTv4Callback`); connection management sets them. Both NO until then.
  void setTriggerBTCallbacks(bool isTriggerBTv2Callback, bool isTriggerBTv4Callback);
  // Schedules the handler `selector` ("PS_onError:") on the calling thread's run loop after `delay` seconds.
  void scheduleHandler(const std::string& selector, Dictionary wrapper, double delay = kHandlerDelay);

  // ---------------- result handlers and the generic callback ----------------
  // Runs the handler named by its full selector ("PS_onReturnKsn:"): stamps the name, runs its steps, raises the
  // generic callback.
  void performHandler(const std::string& selector, Dictionary wrapper);
  // Disconnection events: state and mode back to none, then the callback one second later on the main queue.
  void PS_onBTDisconnected(Dictionary wrapper, bool isReset, const std::string& callFrom);
  void PS_onBTv4Disconnected(Dictionary wrapper, bool isReset, const std::string& callFrom);
  void PS_onBTv2Disconnected(Dictionary wrapper);
  void resetAfterBTDisconnected();
  // Whether Bluetooth connection recovery is on (it then owns reporting the disconnection).
  bool isBTConnectionRecoveryEnabled() const;
  // Unframed bytes to a print-only Bluetooth classic device ("isDuroveZudevAdi" must be true).
  void sendBT2DataWithoutCommandProtocol(const Dictionary& dict);
  void TriggerCallback_onZazEvezovGenericCallback(Dictionary wrapper);
  void TriggerCallback_onZazEvezovGenericCallback_withDelay(Dictionary wrapper);
  void TriggerCallback_onZazEvezovGenericCallback_CurrentThread(Dictionary wrapper);
  void TriggerCallback_onError(int errorCode, const std::string& errorMessage);
  void TriggerCallback_onSPoCError(int errorCode, const std::string& errorMessage);

  static int getDictData_ZazEvezov3_GlobalEnum(const Dictionary& wrapper, const std::string& keyName);
  static std::string getDictData_StringData(const Dictionary& wrapper, const std::string& keyName);
  static bool getDictData_BoolValue(const Dictionary& wrapper);
  static int getDictData_IntValue(const Dictionary& wrapper, const std::string& keyName);
  static Dictionary getDictData_DictData(const Dictionary& wrapper);
  static platform::Array getDictData_ArrayData(const Dictionary& wrapper);
  static int convertZazEvezov3_GlobalEnumToZazEvezovEnum(const Dictionary& wrapper, const std::string& keyName);

  int getApiCoreFormat() const;
  bool isUnknownProduct() const;
  bool isProductHasLCD() const;
  bool isProductHasKeypad() const;
  int getDefaultValueByProductID_pinEntryKeySource() const { return isProductHasKeypad() ? 250 : 249; }
  int getApiCallbackFormat() const { return 1; }
  void setCallbackType(int ignored);

  // ---------------- init handshake ----------------
  void init0x50(bool isCheckAllowed, const std::string& callFrom, bool isInitSession = false);
  Bytes getInit0x50Data(bool isUsbSession) const;
  bool getInit0x50Or0x5001Flag(const std::string& callFrom) const;
  void setInit0x50Or0x5001Flag(bool value, const std::string& callFrom);
  void removeInit0x50Or0x5001Flag(const std::string& callFrom);
  // The command loaded for sending (3: the init command), read on the owner.
  uint64_t currentSentCommandName() const;
  // Replays the call that waited for the init handshake, with its own input.
  void continuePreviousCommandAfterInit(const std::string& callFrom);
  // Operations that may be deferred until the handshake: name -> call with the stored input (nullptr: none).
  using DeferredCall = std::function<void(ZazEvezov3_MainController&, const Dictionary* input)>;
  void registerDeferrableFunction(const std::string& functionName, DeferredCall call);
  // The registered operation of that name; empty when none.
  DeferredCall deferrableFunction(std::string_view functionName) const;

  // ---------------- session mode (ZazEvezov3_MainController_Session.cpp) ----------------
  void initSession(const std::string& vendorToken);
  void resetSession(bool isTriggerCallback = true);  // the store emptied; PS_onSessionReset: when asked
  bool isSessionInitialized() const;
  bool isRequestingSessionToken(bool isRemove, const std::string& callFrom);
  void triggerCallback_onSessionError(const Dictionary& result);  // nothing in the unknown mode
  bool decodeInitResult_Session(const Dictionary& tlv);  // the init reply of a session set-up; true: handled

  // ---------------- transaction commands ----------------
  bool setAmount(const Dictionary& amountDict);
  void cancelSetAmount();
  void cancelCheckCard();
  void cancelSelectApplication();
  void checkCard(const Dictionary* checkCardDict);
  void getMagStripeCardNumber();
  void checkCardWithData_Internal(const Dictionary& input);
  void startEmv(int emvOption);
  void startEmvWithData(const Dictionary& data);
  void startEmvWithData_Internal(const Dictionary& data);
  // The third generation's void/refund and card-scheme groups of a start EMV.
  void addVoidOrRefundGroups(const Dictionary& input, Dictionary& tlvDataDict);
  void sendTerminalTime(const std::string& terminalTime);
  void sendTerminalTime_Internal(const Dictionary& input);
  void selectApplication(int applicationIndex);
  void selectApplication_Internal(const Dictionary& input);
  void startPinEntry() { startPinEntry(nullptr); }
  void startPinEntry(const Dictionary* data);
  void startPinEntry_Internal(const Dictionary& data);
  void sendPinEntryResult(const std::string& pin);
  void sendPinEntryResult_Internal(const Dictionary& input);
  void cancelPinEntry();
  void cancelPinEntry_Internal();
  void bypassPinEntry();
  void bypassPinEntry_Internal();
  void sendFinalConfirmResult(bool isConfirmed);
  void sendFinalConfirmResult_withData(bool isConfirmed, const std::string& data);
  void sendFinalConfirmResult_Internal(const Dictionary& input);
  void sendServerConnectivity(int isConnected);
  void sendServerConnectivity_Internal(const Dictionary& input);
  void sendOnlineProcessResult(const std::optional<std::string>& tlv);
  void sendOnlineProcessResult_Internal(const Dictionary& input);
  void terminateTransaction_Internal(const Dictionary* input);

  // Check-card mode and terminal capability values to their wire bytes.
  static std::string getCheckCardModeByte(const Dictionary& input);
  static std::string getTerminalCapabilitiesValue(int64_t value);
  // "231209153000" -> 17 0C 09 0F 1E 00; std::nullopt unless twelve decimal digits.
  static std::optional<Bytes> getTerminalTimeBytes(const std::string& terminalTime);
  // Seconds 0..9999 as four decimal digits packed two per byte (120 -> 01 20); std::nullopt outside the range.
  static std::optional<Bytes> getTimeoutBytes(int64_t seconds);

  // ---------------- scan-and-connection delegates (connection management builds on these) ----------------
  void onBTv2DeviceDisconnected() override {}
  void onBTv4DeviceDisconnectedWithDict(const Dictionary* /*dict*/) override {}

 private:
  ZazEvezov3_MainController();

  void scheduleDelayed(const std::string& name, double delay, std::function<void()> work);
  void postToLoop(platform::RunLoop& loop, const std::string& name, double delay, std::function<void()> work);
  static double scaled(double seconds);
  void Timer_StartTimerWithMaxResendCount();
  // Answers true when the command's last send has expired.
  bool Timer_isTimeout();
  void Timer_CheckAndNotifyTimeout();
  void Timer_StopTimer();
  void restartAudioAfterTimeout();
  void sendAckInCurrCommChannel();
  // One row of the handler table: steps before the generic callback (false: the handler ends there), the code
  // reported to the secure-PIN bridge first, and what follows the callback.
  enum class HandlerAfter { Nothing, StopAudio, StopAudioClearHistory, StopAudioClearPresetAmount };
  using HandlerBefore = bool (*)(ZazEvezov3_MainController&, const std::string& selector, Dictionary& wrapper);
  struct HandlerRow {
    std::string_view selector;
    int report = 0;
    HandlerBefore before = nullptr;
    HandlerAfter after = HandlerAfter::Nothing;
    bool isEcho = false;  // raised on the calling thread without the repeated-callback check
  };
  static const HandlerRow* findHandlerRow(std::string_view selector);
  void handleReceivedFrame(const Dictionary& dict);
  void keepWaitingWithItsTimer(const ZazEvezov3_TimerRecord& before, int sendsBefore);
  void handleReceivedAckOrNack(const Dictionary& dict, int status, int currentBlockIndex, int maxBlockIndex);
  void handleDataBlock(const Dictionary& dict, const Bytes& channelData, int currentBlockIndex, int maxBlockIndex);
  void handleReplyPayload(const Dictionary& dict, const Bytes& payload, int currentBlockIndex, int maxBlockIndex);
  void reportChannelStatus(int status);
  void decodeInitResult(int receivedEnum, const Dictionary& tlv);
  bool decodeBuiltInRow(int receivedEnum, const Dictionary& tlv, Dictionary& wrapper);
  void raiseDeviceBusy(const Bytes& data);
  void onPsBatteryAndStatusBits(uint8_t statusByte, const std::string& cmdID, int receivedEnum);
  bool gate(int cmdEnum, const std::string& functionName, const Dictionary* input);
  void sendCommand(int cmdEnum, const Bytes& payload);
  bool appendTimeout(Bytes& payload, const Dictionary& input, const char* key, const char* tagName);
  bool appendHexItem(Bytes& payload, const Dictionary& input, const char* key, const std::string& tag,
                     const std::string& errorMessage, bool setIdleOnError);
  bool appendKeyItems(Bytes& payload, const Dictionary& input, bool setIdleOnError);
  void appendTlv(Bytes& payload, const std::string& tag, const Bytes& value);
  void appendTlvHex(Bytes& payload, const std::string& tag, const std::string& value);
  bool appendEncryptedTagList(Bytes& payload, const Dictionary& input, const char* key, const std::string& tag);
  void setOutCmdFlag(const std::string& key, bool value);
  bool outCmdFlag(const std::string& key) const;
  void registerTransactionCommands();
  void disconnectedCommon(Dictionary& wrapper, const std::string& selector, bool isReset, bool isGeneric);
  bool reportNoAmountCodec();

  std::atomic<ZazEvezov3_ChannelPort*> port_;
  std::atomic<ZazEvezov3_MainControllerDelegate*> delegate_{nullptr};
  std::atomic<int> state_{kState_CommLinkUninitialized};
  std::atomic<bool> detectAudioPlugged_{false};
  ZazEvezov3_CmdQueue objCmdQueue;  // owned by the owner's loop
  mutable platform::Mutex extensionsMutex_;
  std::shared_ptr<ZazEvezov3_BridgeHooks> bridgeHooks_;
  std::shared_ptr<ZazEvezov3_AmountCodec> amountCodec_;
  std::map<int, ReplyDecoder> replyDecoders_;
  std::map<std::string, DeferredCall, std::less<>> deferrableFunctions_;
  std::function<void(ZazEvezov3_MainController&)> disconnectBT4Operation_;
  StatusMessageDecoder statusMessageDecoder_;
  std::atomic<bool> isTriggerBTv2Callback_{false};
  std::atomic<bool> isTriggerBTv4Callback_{false};
  Dictionary initFlags_;  // init handshake marks; owned by the owner's loop
  Bytes currentReplyData_;  // owned by the owner's loop
  uint64_t resignActiveObserver_ = 0;
  uint64_t enterForegroundObserver_ = 0;
};

}  // namespace drennik
