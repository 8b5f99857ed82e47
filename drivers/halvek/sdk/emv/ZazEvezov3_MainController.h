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
// controller state is atomic so that anyone may read it; it is read off the exchange record
// (ZazEvezov3_Exchange, in the scratch record), in which a command can wait only with its time-out armed, and
// changes only on the owner. Callbacks to the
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

  // The one controller of the process, built on first use.
  static ZazEvezov3_MainController& sharedController();

  // ---------------- ownership ----------------
  // Whether the calling thread is the owner of the controller's state.
  bool isOnOwner() const;
  // Runs `work` on the owner and waits for it; inline when already there.
  void runOnOwnerAndWait(const std::function<void()>& work) const;
  // The owner's run loop ("sendAndDecodeThread", or the caller's loop when the channel runs no worker thread).
  std::shared_ptr<platform::RunLoop> ownerLoop() const;
  // Counts (and logs) a touch of the scratch record off its owner; on in debug builds or when a test turns it on.
  static void checkScratchOnOwner();
  // Turns the owner checks on or off.
  static void setOwnerChecksEnabled(bool enabled);
  // Scales every time-out and handler delay (1: as specified). Tests on real threads and clocks only.
  static void setTimeScaleForTesting(double scale);
  // How many touches off the owner have been counted.
  static uint64_t ownerViolations();
  // A fresh controller and scratch record over `port` (nullptr: the shared channel controller). Tests only.
  static void resetForTesting(ZazEvezov3_ChannelPort* port = nullptr);

  // The channel layer the controller sends through and hears from.
  ZazEvezov3_ChannelPort& channel() const { return *port_; }

  // ---------------- lifecycle and state ----------------
  // The controller build number reported in device information ("2126").
  static std::string getZazEvezovBuildNumber() { return "2126"; }
  // Clears the command queue, the scratch record and the init marks; the bridges stay as they are.
  void initAllObject();
  // Sets the receiver of the generic callback (nullptr: results are dropped).
  void setDelegate(ZazEvezov3_MainControllerDelegate* delegate);
  // The receiver of the generic callback, or nullptr.
  ZazEvezov3_MainControllerDelegate* delegate() const { return delegate_.load(); }
  // Points the channel layer at this controller: project code, command set, and the background audio rules.
  void updateHVProjectSettings();
  // Whether the channel reports audio-jack plug and unplug events to the controller.
  void setFlag_detectAudioPlugged(bool detect);
  // The last value given to setFlag_detectAudioPlugged.
  bool detectAudioPlugged() const { return detectAudioPlugged_.load(); }
  // Hands over the secure-PIN and update objects; the controller keeps them until replaced here.
  void setBridgeHooks(std::shared_ptr<ZazEvezov3_BridgeHooks> hooks);
  // The secure-PIN and update objects, or nullptr.
  std::shared_ptr<ZazEvezov3_BridgeHooks> bridgeHooks() const;
  // Hands over the amount module used by set amount, check card and start EMV.
  void setAmountCodec(std::shared_ptr<ZazEvezov3_AmountCodec> codec);

  // The controller state (kState_*); readable from any thread.
  int getZazEvezovState() const { return state_.load(); }
  // The same state as getZazEvezovState.
  int getZazEvezov3_MainControllerState() const { return getZazEvezovState(); }
  // Moves the controller to `newState` (kState_*); `callFrom` names the caller in the debug log.
  void updateControllerState(const std::string& callFrom, int newState);
  // Waiting or printing goes back to idle; any other state stays.
  void resetZazEvezovControllerState();
  // The state's name for logs ("Idle", ...).
  static std::string getControllerStateString(int state);
  // Turns the state-change debug lines on or off.
  void setStateChangeDebugLogEnabled(bool enabled);

  // Drops the command under way, its time-out and pending handlers, then idle; true also forgets the init.
  void ResetTimerAndResetTempData(bool isResetInitCompleted);
  void ResetTimerAndResetTempData() { ResetTimerAndResetTempData(true); }
  // As ResetTimerAndResetTempData, but handlers already scheduled still run.
  void ResetTimerAndResetTempData_WithoutCancelPerformSelector();
  // Full reset: command under way, pending handlers, history; true also forgets the reader (current protocol).
  void resetZazEvezovController(bool isSwitchToCurrentProtocol);
  void resetZazEvezovController() { resetZazEvezovController(true); }
  // Resets the controller when the link is the audio jack.
  void resetAfterAudioPluggedAndUnplugged();
  // Cancels every handler and delayed step this controller has pending on any loop.
  void cancelAllCallbackSelector();
  // Resets the command under way and stops the audio link.
  void stopZazEvezov();
  // Releases the audio link once: cancels pending work, resets and stops audio.
  void releaseAudioResource();

  // Application lifecycle (audio-jack readers are stopped in the background).
  void WillResignActiveNotification();
  // The application is back: cancels the pending background stop.
  void WillEnterForegroundNotification();
  // Still in the background on audio: resets, stops audio and reports the audio background time-out.
  void stopAudioAfterPressedHome();
  // As stopAudioAfterPressedHome, skipped while a reader update runs; a card read started since the move to the
  // background waits out the read's background wait first.
  void stopAudioAfterPressedHome_WithoutBackgroundError();
  // In the background on audio with no command under way: resets and stops audio without an error.
  void stopAudioAutomaticallyInBackground();

  // ---------------- forwarding helpers ----------------
  // A TLV text as a tag-to-value dictionary; empty when it does not parse.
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
  // Tags and values as TLV text.
  std::string encodeTlv(const Dictionary& tagsAndValues) const;
  // One TLV item's bytes; std::nullopt when the tag or value is not valid.
  std::optional<Bytes> getTlvData(const std::string& tag, const std::string& value) const;
  std::optional<Bytes> getTlvData(const std::string& tag, const Bytes& value) const;
  // The tag of a named field ("" when unknown).
  std::string getTagIdByTagName(const std::string& name) const;
  // The name of a tag ("" when unknown).
  std::string getTagNameByTagID(const std::string& tag) const;
  // The command enum of a wire identifier, given the command sent last; 0 when unknown.
  int getCommandNameByCommandID(const std::string& cmdID);

  // ---------------- send path ----------------
  // The send gate: false (and the reason reported) when the command may not go now.
  bool isAllowToSendCommand(int cmdEnum, const std::string& functionName, const Dictionary* functionInputDict);
  // Loads `cmdEnum` with its payload as the command under way.
  void setOutCommandDictionary(int cmdEnum, const Bytes& cmdData);
  // Forgets the command under way and the blocks received so far.
  void clearTempCommandDataAndDictionary();
  // Sends the command under way from its first block.
  void generateCommandBlock();
  // Sends block `blockIndex` of the command under way.
  void generateCommandBlockWithBlockIndex(int blockIndex);
  // Sends (or resends) the command under way, counting down its sends and arming its time-out as asked.
  void sendCommandWithIsResendFlag(bool isResend, bool isDecreaseTotalRemainingSendCount, bool isStartNewTimer,
                                   const std::optional<std::string>& NACKMessage);
  // Hands the loaded frame to the link in use and arms the command's time-out.
  void sendCommandInCurrentCommChannel();
  // Records the command sent and moves the exchange on by its kind: waiting for the reply on the time-out just
  // armed, or Idle.
  void handleWaitingForResultCmd();
  // Arms the time-out the table gives `cmdEnum`.
  void startCommandTimeoutTimer(int cmdEnum);
  // Arms the time-out: `seconds` per send, `totalRemainingSendCount` sends, optionally a NACK on expiry.
  void startNewTimer(double seconds, int totalRemainingSendCount, bool isSendNackAfterTimeout,
                     const std::string& triggerFrom);
  // Stops the command's time-out.
  void stopTimerInAllThread();
  // Sends the channel acknowledgement (status 0) or refusal of a received block.
  void generateChannelAck(int channelStatus, int currentBlockIndex, int maxBlockIndex, const std::string& triggerFrom);
  // Sends the host's answer `ackEnum` to a reader event.
  void generateResponseAckWithAckName(int ackEnum);
  // Sends `ackEnum` for a reader event that answers no command (a repeat, or an event while a command is under
  // way), leaving the command under way as it is.
  void acknowledgeEventLeavingWait(int ackEnum);
  // The command block size the reader gave at init, or the link's default.
  int getCommCmdBlockSizeFromInitResult();
  // Whether the link in use is the audio jack.
  bool isAudioMode() const;
  // Always false: no internal log.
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
  // The time-out table: sends and seconds for `cmdEnum` in `context`.
  static TimeoutSetting timeoutSettingForCommand(int cmdEnum, const TimeoutContext& context);

  // ---------------- receive path ----------------
  // A frame, block or link report from the channel layer; queued to the owner.
  void onDataReceived(const Dictionary& dict) override;
  // A channel event code.
  void onEvent(int eventCode) override;
  // The audio-jack reader was plugged in.
  void onDevicePlugged() override;
  // The audio-jack reader was unplugged.
  void onDeviceUnplugged() override;
  // Checks a reply payload (length, CRC, status); the decoded reply, or an "ApiCmdValidationError" entry.
  Dictionary validatePayloadCommand(const Bytes& payload, bool isEnabledChannelEncryption);
  // The fields of a channel payload; empty when it is too short.
  static Dictionary decodeChannelPayload(const Bytes& payload);
  // The command identifier of a first block; "" when it is too short.
  static std::string getCommandIdBeforeReceivedAllBlocks(const Bytes& wholeFrame);
  // The first tag of a first block; "" when it is too short.
  static std::string getFirstTagIdBeforeReceivedAllBlocks(const Bytes& wholeFrame);
  // On the first block of a large online-process or batch reply, tells the application it is coming.
  void TriggerCallback_onDetectedLargeTlvData(const Bytes& wholeFrame, int currentBlockIndex);
  // Whether the init command waits for its init result.
  bool isWaiting0x50Result();
  // Appends a sent command to the history.
  void addCommandHistory_Sent(int cmdEnum);
  // Appends a received reply to the history.
  void addCommandHistory_Received(int cmdEnum);
  // The command's last send expired: resets and reports the time-out its kind calls for.
  void handleOutCmdTimeout();
  // The message of an unknown status value of `status`.
  static std::string getErrorMessage_UnknownStatus(const std::string& status, const std::string& tagValue);
  // The message of a reply that lacks `tag`.
  static std::string getErrorMessage_MissingMandatoryTag(const std::string& tag);
  // Reports the error an init refusal left for the next callback, if any.
  void triggerCallback_onErrorByCallbackReplacementDictionary();
  // Sends the reader's test command (the legacy controller's on a third-generation reader).
  void testCommandFormat() { testCommandFormat_Internal(nullptr); }

  // ---------------- reply decoding ----------------
  // Decodes a checked reply: acknowledgement, status bits, then its reply row or built-in handling.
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
  // The reply being decoded is a reader event that answers no command under way (see isEventUnderCommand): what
  // it ends (an earlier transaction) is not that command's, whose wait and resends go on.
  bool isCurrentReplyEventUnderCommand() const { return currentReplyIsEventUnderCommand_; }
  // Dropping the Bluetooth LE link after the reader resets, powers down or says it disconnects: connection
  // management installs the operation; without it the reader events only raise their handlers.
  void setDisconnectBT4Operation(std::function<void(ZazEvezov3_MainController&)> operation);
  // Drops the Bluetooth LE link through the operation connection management installed.
  void disconnectBT4_ZazEvezov();
  // The text of a "DF822D" status for rows that carry it as their message (the status decoder installs it);
  // without it the unknown-status text.
  using StatusMessageDecoder = std::function<std::string(const std::string& df822dValue)>;
  // Installs the decoder of "DF822D" message texts.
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
  // The Bluetooth LE link dropped: as PS_onBTDisconnected, with the Bluetooth LE callback.
  void PS_onBTv4Disconnected(Dictionary wrapper, bool isReset, const std::string& callFrom);
  // The Bluetooth classic link dropped: the Bluetooth classic disconnection callback.
  void PS_onBTv2Disconnected(Dictionary wrapper);
  // Resets the controller, the mode and the device cache after a Bluetooth link loss.
  void resetAfterBTDisconnected();
  // Unframed bytes to a print-only Bluetooth classic device ("isDuroveZudevAdi" must be true).
  void sendBT2DataWithoutCommandProtocol(const Dictionary& dict);
  // Raises the generic callback with `wrapper` (a repeated USB-connected result is dropped).
  void TriggerCallback_onZazEvezovGenericCallback(Dictionary wrapper);
  // As TriggerCallback_onZazEvezovGenericCallback.
  void TriggerCallback_onZazEvezovGenericCallback_withDelay(Dictionary wrapper);
  // Raises the generic callback on the calling thread.
  void TriggerCallback_onZazEvezovGenericCallback_CurrentThread(Dictionary wrapper);
  // Reports error `errorCode` with `errorMessage` through the generic callback.
  void TriggerCallback_onError(int errorCode, const std::string& errorMessage);
  // Reports a secure-PIN error through the generic callback.
  void TriggerCallback_onSPoCError(int errorCode, const std::string& errorMessage);

  // A wrapper's enum value under `keyName`; 0 for an empty wrapper, 4 when absent.
  static int getDictData_ZazEvezov3_GlobalEnum(const Dictionary& wrapper, const std::string& keyName);
  // A wrapper's text under a StringData key; "" when absent or another key.
  static std::string getDictData_StringData(const Dictionary& wrapper, const std::string& keyName);
  // A wrapper's boolean status; false when absent.
  static bool getDictData_BoolValue(const Dictionary& wrapper);
  // A wrapper's integer under an IntValue key; 0 when absent or another key.
  static int getDictData_IntValue(const Dictionary& wrapper, const std::string& keyName);
  // A wrapper's dictionary; empty when absent.
  static Dictionary getDictData_DictData(const Dictionary& wrapper);
  // A wrapper's array; empty when absent.
  static platform::Array getDictData_ArrayData(const Dictionary& wrapper);
  // A wrapper's global enum value as the value of its own enumeration.
  static int convertZazEvezov3_GlobalEnumToZazEvezovEnum(const Dictionary& wrapper, const std::string& keyName);

  // The protocol generation of the reader: 1 or 3 for old firmware, else 10.
  int getApiCoreFormat() const;
  // Whether the reader has not yet said what it is.
  bool isUnknownProduct() const;
  // Whether the reader has a display.
  bool isProductHasLCD() const;
  // Whether the reader has a keypad.
  bool isProductHasKeypad() const;
  // The PIN-entry key source: the reader's keypad when it has one.
  int getDefaultValueByProductID_pinEntryKeySource() const { return isProductHasKeypad() ? 250 : 249; }
  // Always 1: the generic callback.
  int getApiCallbackFormat() const { return 1; }
  // Keeps the generic callback (the argument is ignored).
  void setCallbackType(int ignored);

  // ---------------- init handshake ----------------
  // Sends the init command; `isCheckAllowed` asks the send gate first.
  void init0x50(bool isCheckAllowed, const std::string& callFrom, bool isInitSession = false);
  // The payload of the init command (USB session or plain).
  Bytes getInit0x50Data(bool isUsbSession) const;
  // Whether an init after start-up is under way.
  bool getInit0x50Or0x5001Flag(const std::string& callFrom) const;
  // Marks an init after start-up as under way.
  void setInit0x50Or0x5001Flag(bool value, const std::string& callFrom);
  // Clears the init-after-start-up mark.
  void removeInit0x50Or0x5001Flag(const std::string& callFrom);
  // The command loaded for sending (3: the init command), read on the owner.
  uint64_t currentSentCommandName() const;
  // Replays the call that waited for the init handshake, with its own input.
  void continuePreviousCommandAfterInit(const std::string& callFrom);
  // Sends the amount the application gave before the reader was known again, through the protocol now bound;
  // nothing when none is stored.
  void resendPresetAmount();
  // Operations that may be deferred until the handshake: name -> call with the stored input (nullptr: none).
  using DeferredCall = std::function<void(ZazEvezov3_MainController&, const Dictionary* input)>;
  void registerDeferrableFunction(const std::string& functionName, DeferredCall call);
  // The registered operation of that name; empty when none.
  DeferredCall deferrableFunction(std::string_view functionName) const;

  // ---------------- session mode (ZazEvezov3_MainController_Session.cpp) ----------------
  // Starts a session with the vendor token (even-length hex, else a session error): reset, then init.
  void initSession(const std::string& vendorToken);
  void resetSession(bool isTriggerCallback = true);  // the store emptied; PS_onSessionReset: when asked
  // Whether a session is set up.
  bool isSessionInitialized() const;
  // Whether the init under way was started by initSession; `isRemove` clears that mark.
  bool isRequestingSessionToken(bool isRemove, const std::string& callFrom);
  void triggerCallback_onSessionError(const Dictionary& result);  // nothing in the unknown mode

  // ---------------- transaction commands ----------------
  // Sends the amount; false when the amount or the controller's state refuses it (the reason reported).
  bool setAmount(const Dictionary& amountDict);
  // Cancels the amount request.
  void cancelSetAmount();
  // Cancels the card read.
  void cancelCheckCard();
  // Cancels the application choice.
  void cancelSelectApplication();
  // Starts a card read with the check-card dictionary (nullptr: defaults).
  void checkCard(const Dictionary* checkCardDict);
  // Reads the card number of a swiped card.
  void getMagStripeCardNumber();
  // Starts an EMV transaction with default time-outs.
  void startEmv(int emvOption);
  // Starts an EMV transaction with the transaction dictionary.
  void startEmvWithData(const Dictionary& data);
  // Sends the terminal time ("YYMMDDhhmmss").
  void sendTerminalTime(const std::string& terminalTime);
  // Sends the chosen application index.
  void selectApplication(int applicationIndex);
  // Starts PIN entry on the reader.
  void startPinEntry() { startPinEntry(nullptr); }
  void startPinEntry(const Dictionary* data);
  // Sends the PIN entered on the host.
  void sendPinEntryResult(const std::string& pin);
  // Sends the PIN result in `input` (kStringData1); the secure-PIN bridge calls it too.
  void sendPinEntryResult_Internal(const Dictionary& input);
  // Cancels PIN entry.
  void cancelPinEntry();
  // Cancels PIN entry; the secure-PIN bridge calls it too.
  void cancelPinEntry_Internal();
  // Bypasses PIN entry.
  void bypassPinEntry();
  // Answers the final confirmation.
  void sendFinalConfirmResult(bool isConfirmed);
  // Answers the final confirmation with TLV data.
  void sendFinalConfirmResult_withData(bool isConfirmed, const std::string& data);
  // Tells the reader whether the host reaches its server.
  void sendServerConnectivity(int isConnected);
  // Sends the issuer host's response TLV (std::nullopt: no answer).
  void sendOnlineProcessResult(const std::optional<std::string>& tlv);
  // Ends the transaction on the reader, when the secure-PIN bridge asks for it.
  void terminateTransaction_Internal(const Dictionary* input);

  // ---------------- scan-and-connection delegates (connection management builds on these) ----------------
  void onBTv2DeviceDisconnected() override {}
  void onBTv4DeviceDisconnectedWithDict(const Dictionary* /*dict*/) override {}

 private:
  ZazEvezov3_MainController();

  // Owner checks and the controller's own helpers.
  // Counts (and logs) a touch of the state off its owner; checks are on in debug builds and when a test turns
  // them on.
  void checkOnOwner() const;
  // Whether Bluetooth connection recovery is on (it then owns reporting the disconnection).
  bool isBTConnectionRecoveryEnabled() const;
  bool decodeInitResult_Session(const Dictionary& tlv);  // the init reply of a session set-up; true: handled

  // The steps of the public commands, run on the owner once the call has been posted there.
  void checkCardWithData_Internal(const Dictionary& input);
  void startEmvWithData_Internal(const Dictionary& data);
  // The third generation's void/refund and card-scheme groups of a start EMV.
  void addVoidOrRefundGroups(const Dictionary& input, Dictionary& tlvDataDict);
  void sendTerminalTime_Internal(const Dictionary& input);
  void selectApplication_Internal(const Dictionary& input);
  void startPinEntry_Internal(const Dictionary& data);
  void bypassPinEntry_Internal();
  void sendFinalConfirmResult_Internal(const Dictionary& input);
  void sendServerConnectivity_Internal(const Dictionary& input);
  void sendOnlineProcessResult_Internal(const Dictionary& input);
  void testCommandFormat_Internal(const Dictionary* input);

  // Check-card mode and terminal capability values to their wire bytes.
  static std::string getCheckCardModeByte(const Dictionary& input);
  static std::string getTerminalCapabilitiesValue(int64_t value);
  // "231209153000" -> 17 0C 09 0F 1E 00; std::nullopt unless twelve decimal digits.
  static std::optional<Bytes> getTerminalTimeBytes(const std::string& terminalTime);
  // Seconds 0..9999 as four decimal digits packed two per byte (120 -> 01 20); std::nullopt outside the range.
  static std::optional<Bytes> getTimeoutBytes(int64_t seconds);

  void scheduleDelayed(const std::string& name, double delay, std::function<void()> work);
  void postToLoop(platform::RunLoop& loop, const std::string& name, double delay, std::function<void()> work);
  // A lost link's report to the delegate: from the main thread a second later, in the world it was lost in only.
  void reportDisconnectionLate(const platform::Dictionary& wrapper);
  static double scaled(double seconds);
  void Timer_StartTimerWithMaxResendCount();
  // Answers true when the command's last send has expired.
  bool Timer_isTimeout();
  void Timer_CheckAndNotifyTimeout();
  void Timer_StopTimer();
  void restartAudioAfterTimeout();
  void sendResponseAck(int ackEnum, bool endsExchange);
  void sendAckInCurrCommChannel(bool endsExchange);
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
  // A wait that the frame just handled held (stopped its time-out without moving on) resumes on its deadline.
  void resumeHeldWait();
  // Publishes the state read off the exchange record.
  void publishState();
  void handleReceivedAckOrNack(const Dictionary& dict, int status, int currentBlockIndex, int maxBlockIndex);
  void handleDataBlock(const Dictionary& dict, const Bytes& channelData, int currentBlockIndex, int maxBlockIndex);
  void handleReplyPayload(const Dictionary& dict, const Bytes& payload, int currentBlockIndex, int maxBlockIndex);
  // Whether a reply is the reader's online request (event "0248" with its request tag).
  static bool isOnlineRequest(int receivedEnum, const Dictionary& tlv);
  // Whether a checked reply (its enum and data) repeats a reader event already taken.
  bool isRepeatedEvent(int receivedEnum, const Bytes& data, bool isResendFromFw, bool isEqualToPrevious) const;
  // Acknowledges and drops a repeated reader event before it touches the command under way; false for any other
  // reply, which the receive path goes on with.
  bool dropRepeatedEvent(const Dictionary& reply);
  // Drops an answer (a reply or an error status) with the identifier `cmdID` owed to a command that was answered
  // already (an answer to one of its resends) or gave up, before it touches the command under way; false for any
  // other frame.
  bool dropAnswerToAnsweredCommand(const std::string& cmdID);
  // Where the decoder's own gates decide what a frame means (the init exchange, a reader or command not known, the
  // stop-NFC handshake, a jack or USB link with nothing sent): no frame is taken as a reader event there.
  bool isFrameLeftToDecoderGates(int receivedEnum);
  // Whether a checked reply is a reader event that arrived while a command is under way: it answers no command, so
  // it is handled as an event and leaves the command's wait, resends and queued send alone.
  bool isEventUnderCommand(const Dictionary& reply);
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
  // A call deferred for init is being replayed; owned by the owner's loop.
  bool isReplayingAfterInit_ = false;
  Bytes currentReplyData_;  // owned by the owner's loop
  bool currentReplyIsEventUnderCommand_ = false;  // owned by the owner's loop
  uint64_t resignActiveObserver_ = 0;
  uint64_t enterForegroundObserver_ = 0;
};

}  // namespace drennik
