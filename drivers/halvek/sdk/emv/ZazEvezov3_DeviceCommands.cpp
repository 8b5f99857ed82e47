/*
 * Sends reader commands from the controller's owner loop and routes each by protocol generation. A
 * command called elsewhere is queued to that loop, while a query waits for its answer. There the
 * usual path is run(): the gate, the payload check, then a command block for the current protocol,
 * or a legacy request, a refusal or silence for an older one. The scratch record carries the
 * device info type, print blocks and LE probe state from one step to the next.
 * registerDeviceCommands has to run before a deferred command can be replayed by name.
 */
#include "drivers/halvek/sdk/emv/ZazEvezov3_DeviceCommands.h"

#include <functional>
#include <mutex>

#include "drivers/halvek/sdk/channel/protocol/CH3_UtilityController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_Amount.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_CmdRecords.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_CmdTempData.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_DeviceReplyRows.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_FormatProtocol.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_LegacyControllerPort.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_MainController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_PrinterUtility.h"
#include "drivers/halvek/sdk/emv/detail/ZazEvezov3_Owner.h"
#include "platform/Console.h"

namespace drennik {

using platform::Bytes;
using platform::Dictionary;
using platform::Value;
using Payload = ZazEvezov3_Payload;
using P = ZazEvezov3_DevicePayloads;
using Commands = ZazEvezov3_DeviceCommands;

namespace {

// The scratch record belongs to the controller's owner loop; every public call here hops there first.
ZazEvezov3_CmdTempData& tmp() { return detail::ownedScratch(); }

// Queues the enclosing call on the controller's owner and returns (arguments are copied).
#define ZAZ_DEVICE_ON_OWNER(call)                                                    \
  do {                                                                               \
    auto& owner_ = ZazEvezov3_MainController::sharedController();                    \
    if (!owner_.isOnOwner()) {                                                       \
      owner_.ownerLoop()->post([=] { ZazEvezov3_DeviceCommands::sharedInstance().call; }); \
      return;                                                                        \
    }                                                                                \
  } while (0)
// Answers the enclosing query from the owner.
#define ZAZ_DEVICE_ON_OWNER_RETURN(T, call)                                          \
  do {                                                                               \
    auto& owner_ = ZazEvezov3_MainController::sharedController();                    \
    if (!owner_.isOnOwner()) {                                                       \
      T result_{};                                                                   \
      owner_.runOnOwnerAndWait([&] { result_ = call; });                             \
      return result_;                                                                \
    }                                                                                \
  } while (0)

// The getApiCoreFormat() value for which run() sends the payload itself; with other values it
// turns to forwardToLegacy. getDeviceInfo_Internal tests for 1 and 3 instead, so there a further
// value also takes the direct path.
constexpr int kCurrentProtocol = 10;
constexpr const char* kNotSupported = "Device not support this function";
constexpr const char* kFirmwareNotSupported =
    "ZazEvezov3_GlobalEnum_ErrorType_CommandNotAvailable: Firmware do not support this function.";
// These keys hold a command's plain arguments in the wrapper handed to the gate, and the replay
// table at the end reads them back by the same names. Writer and reader have to change together.
constexpr const char* kStringData1 = "kZazEvezov3_Wrapper_StringData1";
constexpr const char* kIntValue1 = "kZazEvezov3_Wrapper_IntValue1";
constexpr const char* kIntValue2 = "kZazEvezov3_Wrapper_IntValue2";
constexpr const char* kEnumValue1 = "kZazEvezov3_Wrapper_EnumValue1";
constexpr const char* kBoolStatus1 = "kZazEvezov3_Wrapper_BoolStatus1";
constexpr const char* kDictData = "kZazEvezov3_Wrapper_DictData";
constexpr const char* kNSDataData = "kZazEvezov3_Wrapper_NSDataData";
constexpr const char* kPrintBlocks = "Printer_xByteDataStringArray";
constexpr const char* kBLEIsStarted = "kZazEvezov3_BLEAutoConfigDictionary_IsStarted";
constexpr const char* kBLEIsWithoutResponseWorking = "kZazEvezov3_BLEAutoConfigDictionary_IsWithoutResponseWorking";
constexpr const char* kBLEIsRunning = "kZazEvezov3_BLEAutoConfigDictionary_IsRunning";
constexpr const char* kBLESuccessCounter = "kZazEvezov3_BLEAutoConfigDictionary_SuccessReceivedCounter";
constexpr const char* kBLEResult = "kZazEvezov3_BLEAutoConfigDictionary_ReturnDeviceInfoResultDict";
// Tells a card number request from a card data request, since both go out as kCmd_GetEmvCardData.
constexpr const char* kIsGetEmvCardNumber = "kZazEvezov3_outCmdDictionaryKey_IsGetEmvCardNumber";

using LegacyCall = std::function<void(ZazEvezov3_LegacyController&)>;

// What an older generation gets: the legacy controller's request, error 61, or nothing.
struct LegacyAction {
  // Drop is the default, so a default-constructed action does nothing and reports nothing.
  enum class Kind { Drop, Refuse, Forward } kind = Kind::Drop;
  std::string message;
  LegacyCall call;
  static LegacyAction drop() { return {}; }
  static LegacyAction refuse(std::string message = kNotSupported) { return {Kind::Refuse, std::move(message), {}}; }
  // An empty call means that the generation has no counterpart for the command. It becomes Drop,
  // because a Forward with an empty std::function would throw std::bad_function_call when invoked.
  static LegacyAction forward(LegacyCall call) {
    return call ? LegacyAction{Kind::Forward, "", std::move(call)} : LegacyAction{};
  }
};

// One action per legacy branch: zodEzire answers format 1, dadiDar the other legacy formats. Both
// are filled in up front and forwardToLegacy picks one.
struct Legacy {
  LegacyAction zodEzire, dadiDar;

  static Legacy drop() { return {}; }
  static Legacy refuse(std::string message = kNotSupported) {
    return {LegacyAction::refuse(message), LegacyAction::refuse(message)};
  }
  static Legacy both(LegacyCall call) { return {LegacyAction::forward(call), LegacyAction::forward(call)}; }
  // Passing {} for a side makes that generation ignore the command silently; it does not produce
  // error 61. Use refuse() where the application should hear about it.
  static Legacy only(LegacyCall zodEzire, LegacyCall dadiDar) {
    return {LegacyAction::forward(std::move(zodEzire)), LegacyAction::forward(std::move(dadiDar))};
  }
};

void forwardToLegacy(ZazEvezov3_MainController& c, int format, const Legacy& legacy) {
  const LegacyAction& action = format == 1 ? legacy.zodEzire : legacy.dadiDar;
  switch (action.kind) {
    case LegacyAction::Kind::Drop: return;
    case LegacyAction::Kind::Refuse: c.TriggerCallback_onError(61, action.message); return;
    case LegacyAction::Kind::Forward:
      if (auto controller = ZazEvezov3_LegacyControllerPort::shared().controllerFor(format)) {
        action.call(*controller);
      } else {
        // A missing legacy controller is logged and nothing more: the application gets no error
        // callback for the command.
        platform::Console::logf("No legacy controller for protocol generation %d", format);
      }
  }
}

// Reports what the payload builder refused, or delivers the result it answers itself; true when the payload
// may be sent.
bool accept(ZazEvezov3_MainController& c, const Payload& p) {
  // An error is looked at before a local result, and either one stops the send. The local result's
  // enum value and status travel under the EnumValue1 and BoolStatus1 keys.
  if (p.error) {
    c.TriggerCallback_onError(p.error->code, p.error->message);
    return false;
  }
  if (p.localResult) {
    c.scheduleHandler(p.localResult->handler,
                      Dictionary{{kEnumValue1, p.localResult->enumValue}, {kBoolStatus1, p.localResult->status}});
    return false;
  }
  return true;
}

void send(ZazEvezov3_MainController& c, int cmdEnum, const Bytes& payload) {
  // The order is fixed: the previous command's data is cleared, the new command and payload are
  // stored, and the block is generated last.
  c.clearTempCommandDataAndDictionary();
  c.setOutCommandDictionary(cmdEnum, payload);
  c.generateCommandBlock();
}

// The common shape: gate, input check, then the send for the current protocol or the legacy branch.
void run(ZazEvezov3_MainController& c, int cmdEnum, const std::string& functionName, const Dictionary* input,
         const std::function<Payload()>& build, const Legacy& legacy, bool gated = true) {
  // A refusal by the gate ends the call before build() runs, so side effects placed inside a
  // builder happen for admitted commands only. The function name and input given here are what a
  // deferred command is replayed with. Callers pass gated=false when they have asked the gate
  // themselves or when the command is not subject to it.
  if (gated && !c.isAllowToSendCommand(cmdEnum, functionName, input)) return;
  const Payload payload = build();
  // The payload is checked before the generation is looked at, so bad input for an older reader is
  // reported by the current protocol's rules too. The legacy branch then ignores the bytes and
  // passes its own arguments.
  if (!accept(c, payload)) return;
  const int format = c.getApiCoreFormat();
  if (format != kCurrentProtocol) {
    forwardToLegacy(c, format, legacy);
    return;
  }
  send(c, cmdEnum, payload.bytes);
}

// For commands that consist of their id alone.
Payload empty() { return Payload::of({}); }

std::string cmdID(int cmdEnum) { return ZazEvezov3_FormatProtocol::getCmdIDByCmdEnum(cmdEnum); }

}  // namespace

ZazEvezov3_DeviceCommands& Commands::sharedInstance() {
  // Allocated on first use and never deleted, so work still queued on the owner loop at process
  // exit can reach it. The static local makes concurrent first calls initialise it once.
  static Commands* instance = new Commands();
  return *instance;
}

ZazEvezov3_MainController& Commands::controller() const { return ZazEvezov3_MainController::sharedController(); }

// ---------------------------------------------------------------------------------------------------------------
// Phone number, amount entry, accounts, LEDs, prompts, ID

void Commands::startGetPhoneNumber() {
  // Off the owner loop the macro posts this same call and returns from the method; the posted call
  // enters again from the top, passes the check and runs the body. The caller therefore gets
  // control back before anything is sent, and errors arrive through the callback.
  ZAZ_DEVICE_ON_OWNER(startGetPhoneNumber());
  run(controller(), kCmd_StartGetPhoneNumber, "startGetPhoneNumber", nullptr, P::startGetPhoneNumber,
      Legacy::only({}, [](auto& l) { l.startGetPhoneNumber(); }));
}

void Commands::cancelGetPhoneNumber() {
  ZAZ_DEVICE_ON_OWNER(cancelGetPhoneNumber());
  // Cancelling has no command of its own here: a generic cancel goes out whose payload is built
  // from the id of the command to stop. disableInputAmount and cancelDisplayPrompt work the same
  // way with other ids.
  run(controller(), kCmd_GenericCancel, "cancelGetPhoneNumber", nullptr,
      [] { return P::cancelCommand(cmdID(kCmd_StartGetPhoneNumber)); },
      Legacy::only({}, [](auto& l) { l.cancelGetPhoneNumber(); }));
}

void Commands::enableInputAmount(const Dictionary& input) {
  ZAZ_DEVICE_ON_OWNER(enableInputAmount(input));
  // The amount is validated inside the builder, hence after the gate, so a deferred command is
  // checked when it is replayed. The amount payload is built only from input that passed the
  // check.
  run(controller(), kCmd_EnableInputAmount, "enableInputAmount:", &input,
      [&] {
        if (auto error = ZazEvezov3_Amount::check_InputData_EnableInputAmount(input)) {
          return Payload::failure(error->errorType, error->errorMessage);
        }
        return Payload::of(ZazEvezov3_Amount::getAmountPayload_CompletedAmount_EnableInputAmount(input, false));
      },
      Legacy::only({}, [input](auto& l) { l.enableInputAmount(input); }));
}

void Commands::disableInputAmount() {
  ZAZ_DEVICE_ON_OWNER(disableInputAmount());
  run(controller(), kCmd_GenericCancel, "disableInputAmount", nullptr,
      [] { return P::cancelCommand(cmdID(kCmd_EnableInputAmount)); },
      Legacy::only({}, [](auto& l) { l.disableInputAmount(); }));
}

void Commands::enableAccountSelection(const Dictionary& input) {
  ZAZ_DEVICE_ON_OWNER(enableAccountSelection(input));
  run(controller(), kCmd_EnableAccountSelection, "enableAccountSelection_Internal:", &input,
      [&] { return P::enableAccountSelection(input); }, Legacy::drop());
}

void Commands::disableAccountSelection() {
  ZAZ_DEVICE_ON_OWNER(disableAccountSelection());
  // The payload names the enabling command as the other cancels do, but the command goes out under
  // its own enum, not kCmd_GenericCancel.
  run(controller(), kCmd_DisableAccountSelection, "disableAccountSelection_Internal:", nullptr,
      [] { return P::cancelCommand(cmdID(kCmd_EnableAccountSelection)); }, Legacy::drop());
}

void Commands::controlLED(const Dictionary& input) {
  ZAZ_DEVICE_ON_OWNER(controlLED(input));
  run(controller(), kCmd_ControlLED, "controlLED_Internal:", &input, [&] { return P::controlLED(input); },
      Legacy::refuse());
}

void Commands::displayPrompt(const Dictionary& input) {
  ZAZ_DEVICE_ON_OWNER(displayPrompt(input));
  run(controller(), kCmd_DisplayPrompt, "displayPrompt", &input,
      [&] {
        std::optional<bool> displayOnly;
        Payload p = P::displayPrompt(input, &displayOnly);
        // The option is overwritten only when the payload is valid and the builder has set
        // displayOnly. Otherwise the value from an earlier prompt stays in place.
        if (p.ok() && displayOnly) ZazEvezov3_InputOption::sharedInstance().displayPromptOption_isDisplayOnly = *displayOnly;
        return p;
      },
      Legacy::refuse());
}

void Commands::cancelDisplayPrompt() {
  ZAZ_DEVICE_ON_OWNER(cancelDisplayPrompt());
  run(controller(), kCmd_GenericCancel, "cancelDisplayPrompt", nullptr,
      [] { return P::cancelCommand(cmdID(kCmd_DisplayPrompt)); }, Legacy::refuse());
}

void Commands::sendVerifyIDResult(bool isVerified) {
  ZAZ_DEVICE_ON_OWNER(sendVerifyIDResult(isVerified));
  // The gate takes arguments as a dictionary, so the flag is wrapped here. The replay row unwraps
  // it again and reads a missing key as false.
  const Dictionary wrapper{{kBoolStatus1, isVerified}};
  run(controller(), kCmd_SendVerifyIDResult, "sendVerifyIDResult_Internal:", &wrapper,
      [&] { return P::sendVerifyIDResult(isVerified); },
      Legacy::both([isVerified](auto& l) { l.sendVerifyIDResult(isVerified); }));
}

// ---------------------------------------------------------------------------------------------------------------
// Printing

void Commands::startPrinting(int64_t numOfData, int64_t printNextDataTimeout) {
  ZAZ_DEVICE_ON_OWNER(startPrinting(numOfData, printNextDataTimeout));
  startPrinting_Internal({{kIntValue1, numOfData}, {kIntValue2, printNextDataTimeout}});
}

void Commands::startPrinting_Internal(const Dictionary& wrapper) {
  ZAZ_DEVICE_ON_OWNER(startPrinting_Internal(wrapper));
  auto& c = controller();
  // The gate is asked here and not in run(), because print mode must not be recorded for a command
  // that was turned away. The later run() gets gated=false, so the gate is not asked a second time
  // for the same command.
  if (!c.isAllowToSendCommand(kCmd_StartPrinting, "startPrinting_Internal:", &wrapper)) return;
  const int64_t numOfData = platform::integerFor(wrapper, kIntValue1).value_or(0);
  const int64_t timeout = platform::integerFor(wrapper, kIntValue2).value_or(0);
  {
    // Print mode is recorded for every generation: the reader asks for the data blocks itself.
    tmp().printModeDict = {{"numOfData", numOfData}, {"isCalledStartPrinting", true}, {"printNextDataTimeout", timeout}};
  }
  run(c, kCmd_StartPrinting, "startPrinting_Internal:", &wrapper, [&] { return P::startPrinting(numOfData, timeout); },
      Legacy::drop(), /*gated=*/false);
}

// Print mode lasts from an admitted startPrinting_Internal until the record is emptied, which
// clearPrintModeDict does; a missing key reads as false. Off the owner loop the query blocks the
// caller until the owner has answered.
bool Commands::isPrintingMode() const {
  ZAZ_DEVICE_ON_OWNER_RETURN(bool, isPrintingMode());
  return platform::boolFor(tmp().printModeDict, "isCalledStartPrinting").value_or(false);
}

namespace {
// Reports a failure through the error callback and returns the command text in either case. The
// getters below build text for the caller and send nothing; the result reaches the reader when the
// application passes it on as print data.
std::string reported(const ZazEvezov3_PrinterCommand& command) {
  if (command.error) {
    ZazEvezov3_MainController::sharedController().TriggerCallback_onError(command.error->code, command.error->message);
  }
  return command.command;
}
}  // namespace

std::string Commands::getBarcodeCommand(const Dictionary& input) {
  return reported(ZazEvezov3_PrinterUtility::sharedInstance().getBarcodeCommand_RozizeRedid(input));
}
std::string Commands::getImageCommand(const Value& image) {
  return getImageCommand(image, ZazEvezov3_PrinterUtility::kDefaultImageThreshold);
}
std::string Commands::getImageCommand(const Value& image, int threshold) {
  return reported(ZazEvezov3_PrinterUtility::sharedInstance().getBWImageCommand_RozizeRedid(image, threshold));
}
std::string Commands::getUnicodeCommand(const std::string& text) {
  return reported(ZazEvezov3_PrinterUtility::sharedInstance().getUnicodeCommand_RozizeRedid(text));
}

void Commands::clearPrintModeDict() {
  ZAZ_DEVICE_ON_OWNER(clearPrintModeDict());
  tmp().printModeDict.clear();
}

void Commands::sendPrintData(const Bytes& data) {
  ZAZ_DEVICE_ON_OWNER(sendPrintData(data));
  // Empty data is ignored without an error, and the blocks stored by an earlier call are left
  // alone.
  if (data.empty()) return;
  ZazEvezov3_CommandError error;
  // A failed split is reported before anything is stored, so it does not disturb the previous list
  // either.
  const auto blocks = P::splitPrintData(data, &error);
  if (!blocks) {
    controller().TriggerCallback_onError(error.code, error.message);
    return;
  }
  platform::Array stored;
  for (const Bytes& block : *blocks) stored.emplace_back(block);
  {
    // The whole list replaces the previous one before the first block goes out, so it is already
    // in place when the reader reacts to that block.
    tmp().printerCommandDataDict[kPrintBlocks] = stored;
  }
  // The wrapper carries the block, its zero-based index and the index of the last block. Three
  // blocks start with 0 and 2; a single block has 0 for both. front() relies on the split giving
  // at least one block for non-empty data.
  sendPrintData_Internal({{kNSDataData, blocks->front()},
                          {kIntValue1, 0},
                          {kIntValue2, static_cast<int64_t>(blocks->size()) - 1}});
}

void Commands::sendPrintData_Internal(const Dictionary& wrapper) {
  ZAZ_DEVICE_ON_OWNER(sendPrintData_Internal(wrapper));
  const Value* data = platform::lookup(wrapper, kNSDataData);
  // A missing entry, or one that holds something other than bytes, becomes an empty block, which
  // is left for the payload builder to judge.
  const Bytes block = data != nullptr && data->bytesValue() != nullptr ? *data->bytesValue() : Bytes{};
  const int64_t index = platform::integerFor(wrapper, kIntValue1).value_or(0);
  const int64_t last = platform::integerFor(wrapper, kIntValue2).value_or(0);
  // The position goes into the current protocol's payload only; the legacy request takes the block
  // without index or last index.
  run(controller(), kCmd_SendPrintData, "sendPrintData_Internal:", &wrapper,
      [&] { return P::printDataBlock(block, index, last); },
      // ZodEzire readers have no printer.
      Legacy{LegacyAction::refuse("ErrorType_CommandNotAvailable: ZodEzire do not support printer function."),
             LegacyAction::forward([block](auto& l) { l.PP0_sendPrintData(block); })});
}

// ---------------------------------------------------------------------------------------------------------------
// Contactless

void Commands::startNfcDetection(const Dictionary& input) {
  ZAZ_DEVICE_ON_OWNER(startNfcDetection(input));
  run(controller(), kCmd_StartNfcDetection, "startNfcDetection_Internal:", &input,
      [&] { return P::startNfcDetection(input); }, Legacy::refuse());
}

void Commands::nfcDataExchange(const Dictionary& input) {
  ZAZ_DEVICE_ON_OWNER(nfcDataExchange(input));
  run(controller(), kCmd_NfcDataExchange, "nfcDataExchange_Internal:", &input, [&] { return P::nfcDataExchange(input); },
      Legacy::refuse());
}

void Commands::stopNfcDetection(const Dictionary& input) {
  ZAZ_DEVICE_ON_OWNER(stopNfcDetection(input));
  run(controller(), kCmd_StopNfcDetection, "stopNfcDetection_Internal:", &input,
      [&] {
        Payload p = P::stopNfcDetection(input);
        // Set only when the stop command will really go to the reader. An older generation is
        // refused below, so no acknowledgement would come and the flag would remain set.
        if (p.ok() && controller().getApiCoreFormat() == kCurrentProtocol) {
          tmp().isWaitingStopNfcDetectionAck = true;
        }
        return p;
      },
      Legacy::refuse());
}

// ---------------------------------------------------------------------------------------------------------------
// Terminal settings, AIDs, GPRS, Wi-Fi, integrity

void Commands::readTerminalSetting(const std::string& tags) {
  ZAZ_DEVICE_ON_OWNER(readTerminalSetting(tags));
  auto& c = controller();
  const Dictionary wrapper{{kStringData1, tags}};
  // This command does not use run(), because its legacy branch depends on how many tags the
  // builder decoded from the text.
  if (!c.isAllowToSendCommand(kCmd_ReadTerminalSetting, "readTerminalSetting_Internal:", &wrapper)) return;
  std::vector<std::string> decoded;
  const Payload p = P::readTerminalSetting(tags, &decoded);
  if (!decoded.empty()) {
    // The tag is remembered only when exactly one was asked for: a request for 9F1A stores "9F1A",
    // one for 9F1A and 5F2A stores "". If nothing was decoded, the earlier value stays.
    ZazEvezov3_InputOption::sharedInstance().readTerminalSetting_inputTag = decoded.size() == 1 ? decoded.front() : "";
  }
  if (!accept(c, p)) return;
  const int format = c.getApiCoreFormat();
  if (format == kCurrentProtocol) {
    send(c, kCmd_ReadTerminalSetting, p.bytes);
  } else if (decoded.size() > 1) {
    // The legacy request takes a single tag, so a longer list is refused as a whole; its first tag
    // is not sent alone.
    c.TriggerCallback_onError(51, "Invalid Input. Read multiple tags not supported.");
  } else {
    // Relies on an accepted payload having at least one decoded tag, as front() on an empty vector
    // is undefined.
    const std::string tag = decoded.front();
    forwardToLegacy(c, format, Legacy::both([tag](auto& l) { l.readTerminalSetting(tag); }));
  }
}

void Commands::updateTerminalSetting(const std::string& tlv) {
  ZAZ_DEVICE_ON_OWNER(updateTerminalSetting(tlv));
  const Dictionary wrapper{{kStringData1, tlv}};
  run(controller(), kCmd_UpdateTerminalSetting, "updateTerminalSetting_Internal:", &wrapper,
      [&] {
        // Records whether one setting or several are being updated, the counterpart being set in
        // updateTerminalSettings. It is set in the builder, after the gate, so a command turned
        // away does not change the flag of an update already under way.
        isUpdatingSeveralSettings_ = false;
        return P::updateTerminalSetting(tlv);
      },
      Legacy::both([tlv](auto& l) { l.updateTerminalSetting(tlv); }));
}

void Commands::updateTerminalSettings(const std::string& tlv) {
  ZAZ_DEVICE_ON_OWNER(updateTerminalSettings(tlv));
  const Dictionary wrapper{{kStringData1, tlv}};
  // An older reader updates one setting per request: it gets the caller's TLV as is.
  run(controller(), kCmd_UpdateTerminalSettings, "updateTerminalSettings_Internal:", &wrapper,
      [&] {
        isUpdatingSeveralSettings_ = true;
        return P::updateTerminalSettings(tlv);
      },
      Legacy::both([tlv](auto& l) { l.updateTerminalSetting(tlv); }));
}

void Commands::readAID(const std::string& page) {
  ZAZ_DEVICE_ON_OWNER(readAID(page));
  const Dictionary wrapper{{kStringData1, page}};
  run(controller(), kCmd_ReadAID, "readAID_Internal:", &wrapper, [&] { return P::readAID(page); }, Legacy::refuse());
}

void Commands::updateAID(const Dictionary& input) {
  ZAZ_DEVICE_ON_OWNER(updateAID(input));
  run(controller(), kCmd_UpdateAID, "updateAID_Internal:", &input, [&] { return P::updateAID(input); },
      Legacy::refuse());
}

void Commands::readGprsSettings() {
  ZAZ_DEVICE_ON_OWNER(readGprsSettings());
  run(controller(), kCmd_ReadGprsSettings, "readGprsSettings_Internal:", nullptr, P::readGprsSettings,
      Legacy::refuse());
}

void Commands::updateGprsSettings(const Dictionary& input) {
  ZAZ_DEVICE_ON_OWNER(updateGprsSettings(input));
  run(controller(), kCmd_UpdateGprsSettings, "updateGprsSettings_Internal:", &input,
      [&] { return P::updateGprsSettings(input); }, Legacy::refuse());
}

void Commands::readWiFiSettings() {
  ZAZ_DEVICE_ON_OWNER(readWiFiSettings());
  run(controller(), kCmd_ReadWiFiSettings, "readWiFiSettings_Internal:", nullptr, P::readWiFiSettings,
      Legacy::refuse());
}

void Commands::updateWiFiSettings(const Dictionary& input) {
  ZAZ_DEVICE_ON_OWNER(updateWiFiSettings(input));
  run(controller(), kCmd_UpdateWiFiSettings, "updateWiFiSettings_Internal:", &input,
      [&] { return P::updateWiFiSettings(input); }, Legacy::refuse());
}

void Commands::integrityCheck() {
  ZAZ_DEVICE_ON_OWNER(integrityCheck());
  run(controller(), kCmd_IntegrityCheck, "integrityCheck_Internal:", nullptr, empty, Legacy::refuse());
}

// ---------------------------------------------------------------------------------------------------------------
// VIRAR

void Commands::virarExchangeApdu(const std::string& apdu) {
  ZAZ_DEVICE_ON_OWNER(virarExchangeApdu(apdu));
  const Dictionary wrapper{{kStringData1, apdu}};
  run(controller(), kCmd_VirarExchangeApdu, "virarExchangeApdu_Internal:", &wrapper,
      [&] {
        Payload p = P::virarExchangeApdu(apdu);
        // A single APDU does not belong to a batch, so the key of the batch entry sent last is
        // cleared. An APDU that fails the check goes nowhere and leaves that key alone.
        if (p.ok()) ZazEvezov3_DeviceReplyRows::clearCurrKeyOfSentBatch();
        return p;
      },
      Legacy::only([apdu](auto& l) { l.virarExchangeApdu(apdu); }, {}));
}

void Commands::virarBatchExchangeApdu(const Dictionary& batch) {
  ZAZ_DEVICE_ON_OWNER(virarBatchExchangeApdu(batch));
  auto& c = controller();
  // The entries go out as kCmd_VirarExchangeApdu, so the gate is asked for that command. The
  // function name is the batch's own, which lets a deferred call be replayed as a whole batch and
  // not as a single APDU.
  if (!c.isAllowToSendCommand(kCmd_VirarExchangeApdu, "virarBatchExchangeApdu:", &batch)) return;
  // The whole batch is checked before its first entry is sent, for legacy readers as well, so a
  // malformed batch is not left half executed.
  if (auto error = P::checkVirarBatch(batch)) {
    c.TriggerCallback_onError(error->code, error->message);
    return;
  }
  const int format = c.getApiCoreFormat();
  if (format != kCurrentProtocol) {
    forwardToLegacy(c, format, Legacy::only([batch](auto& l) { l.virarBatchExchangeApdu(batch); }, {}));
    return;
  }
  // The batch has to be stored first, since the next call takes its entry from there.
  ZazEvezov3_DeviceReplyRows::startVirarBatch(batch);
  sendOneVirarBatchApduCommand(kCmd_VirarExchangeApdu);
}

// Sends one entry per call and returns true if it went out; false means that no entry was left or
// that this one was refused. It neither moves to the owner loop nor asks the gate, so the caller
// must already be on that loop with the batch started.
bool Commands::sendOneVirarBatchApduCommand(int cmdEnum) {
  const auto entry = ZazEvezov3_DeviceReplyRows::takeNextVirarBatchEntry();
  if (!entry) return false;
  const Payload p = P::virarBatchEntry(*entry);
  if (!accept(controller(), p)) return false;
  send(controller(), cmdEnum, p.bytes);
  return true;
}

// ---------------------------------------------------------------------------------------------------------------
// Device and utility

void Commands::forceDisconnectBT() { forceDisconnectBT_Internal(); }

void Commands::forceDisconnectBT_Internal() {
  ZAZ_DEVICE_ON_OWNER(forceDisconnectBT_Internal());
  {
    // Set before the send, so the reader's answer finds it in place. The command bypasses the gate
    // and is therefore never deferred, which is why it has no row in the replay table.
    tmp().isWaitingForceDisconnectResult = true;
  }
  run(controller(), kCmd_ForceDisconnectBT, "forceDisconnectBT_Internal", nullptr, empty,
      Legacy::only({}, [](auto& l) { l.forceDisconnectBTv2_OldCmdFormat(); }), /*gated=*/false);
}

void Commands::isDeviceHere2() {
  ZAZ_DEVICE_ON_OWNER(isDeviceHere2());
  run(controller(), kCmd_IsDeviceHere2, "isDeviceHere2", nullptr, empty, Legacy::refuse());
}

void Commands::isDeviceHere() {
  ZAZ_DEVICE_ON_OWNER(isDeviceHere());
  {
    // Presence is asked for with the ordinary device info command; the type noted here is what
    // sets it apart from getDeviceInfo. It is stored as pending and becomes current in
    // getDeviceInfo_Internal.
    tmp().tempDeviceInfoType = kDeviceInfoType_Presence;
  }
  getDeviceInfo_Internal(nullptr);
}

void Commands::getDeviceInfo() {
  ZAZ_DEVICE_ON_OWNER(getDeviceInfo());
  {
    tmp().tempDeviceInfoType = kDeviceInfoType_Plain;
  }
  getDeviceInfo_Internal(nullptr);
}

void Commands::getDeviceInfo_Internal(const Dictionary* input) {
  if (!controller().isOnOwner()) {
    // A raw pointer could dangle by the time the queued call runs, so the dictionary is copied.
    // The optional keeps "no input" distinct from an empty dictionary, and the replayed call gets
    // a null pointer again.
    std::optional<Dictionary> copy = input != nullptr ? std::optional(*input) : std::nullopt;
    controller().ownerLoop()->post([copy] { sharedInstance().getDeviceInfo_Internal(copy ? &*copy : nullptr); });
    return;
  }
  auto& c = controller();
  // Asked before the pending type and tags are moved, so a request that is turned away leaves them
  // pending and a replay can still pick them up.
  if (!c.isAllowToSendCommand(kCmd_GetDeviceInfo, "getDeviceInfo_Internal:", input)) return;
  uint64_t type = 0;
  std::string bridgeDOL;
  {
    // The pending request becomes the current one.
    tmp().currDeviceInfoDOL = tmp().tempDeviceInfoDOL;
    tmp().currDeviceInfoType = tmp().tempDeviceInfoType;
    // Cleared so that the next request, if it sets no type or tags, does not inherit these.
    tmp().tempDeviceInfoDOL.clear();
    tmp().tempDeviceInfoType = 0;
    type = tmp().currDeviceInfoType;
    // For these two types the tag list is taken out of the current record and used once, for this
    // request. It also overrides a "DOL" entry in the input further down.
    if ((type == kDeviceInfoType_Ota || type == kDeviceInfoType_Spoc) && !tmp().currDeviceInfoDOL.empty()) {
      bridgeDOL = tmp().currDeviceInfoDOL;
      tmp().currDeviceInfoDOL.clear();
    }
  }
  const int format = c.getApiCoreFormat();
  // Format 1 has separate requests for information and presence. Other types, such as the LE
  // probe, have no counterpart and end here without a send or an error.
  if (format == 1) {
    if (type == kDeviceInfoType_Plain || type == kDeviceInfoType_Ota) {
      forwardToLegacy(c, format, Legacy::both([](auto& l) { l.getDeviceInfo(); }));
    } else if (type == kDeviceInfoType_Presence) {
      forwardToLegacy(c, format, Legacy::both([](auto& l) { l.isDeviceHere(); }));
    }
    return;
  }
  // Format 3 gets the same request whatever the type, presence included.
  if (format == 3) {
    forwardToLegacy(c, format, Legacy::both([](auto& l) { l.getDeviceInfo(); }));
    return;
  }
  // Null input or a missing "DOL" entry gives an empty tag list, which is passed to the builder as
  // such. With "DOL" in the input and a bridge list pending, the bridge list wins.
  std::string dol = input != nullptr ? platform::stringFor(*input, "DOL").value_or("") : "";
  if (!bridgeDOL.empty()) dol = bridgeDOL;
  const Payload p = P::deviceInfo(dol);
  if (!accept(c, p)) return;
  send(c, kCmd_GetDeviceInfo, p.bytes);
}

void Commands::powerDown() {
  ZAZ_DEVICE_ON_OWNER(powerDown());
  run(controller(), kCmd_PowerDown, "powerDown_Internal:", nullptr, empty, Legacy::refuse());
}

void Commands::enterStandbyMode() {
  ZAZ_DEVICE_ON_OWNER(enterStandbyMode());
  run(controller(), kCmd_EnterStandbyMode, "enterStandbyMode_Internal:", nullptr, empty, Legacy::refuse());
}

void Commands::getKsn() {
  ZAZ_DEVICE_ON_OWNER(getKsn());
  // Format 1 has its own request for this; the other legacy branch is asked for device information
  // instead.
  run(controller(), kCmd_GetKsn, "getKsn", nullptr, P::getKsn,
      Legacy::only([](auto& l) { l.getKsn(); }, [](auto& l) { l.getDeviceInfo(); }));
}

void Commands::genericCancel(const Dictionary& input) {
  ZAZ_DEVICE_ON_OWNER(genericCancel(input));
  run(controller(), kCmd_GenericCancel, "genericCancel:", &input, [&] { return P::genericCancel(input); },
      Legacy::refuse());
}

void Commands::heartbeat_Internal() {
  ZAZ_DEVICE_ON_OWNER(heartbeat_Internal());
  // Sent without asking the gate, so it is never deferred and needs no replay row. Older
  // generations ignore it silently.
  run(controller(), kCmd_Heartbeat, "heartbeat_Internal:", nullptr, P::heartbeat, Legacy::drop(), /*gated=*/false);
}

void Commands::powerOnIcc(const Dictionary* input) {
  if (!controller().isOnOwner()) {
    // Null input is treated as an empty dictionary. The lambda owns the copy, so the pointer it
    // passes on stays valid for the length of the posted call.
    const Dictionary copy = input != nullptr ? *input : Dictionary{};
    controller().ownerLoop()->post([copy] { sharedInstance().powerOnIcc(&copy); });
    return;
  }
  const Dictionary copy = input != nullptr ? *input : Dictionary{};
  // The legacy request takes no arguments, so the input affects the current protocol only.
  run(controller(), kCmd_PowerOnIcc, "powerOnIcc_Internal:", &copy, [&] { return P::powerOnIcc(copy); },
      Legacy::both([](auto& l) { l.powerOnIcc(); }));
}

void Commands::powerOffIcc() {
  ZAZ_DEVICE_ON_OWNER(powerOffIcc());
  run(controller(), kCmd_PowerOffIcc, "powerOffIcc", nullptr, empty, Legacy::both([](auto& l) { l.powerOffIcc(); }));
}

void Commands::getEmvCardData(const Dictionary& input) {
  ZAZ_DEVICE_ON_OWNER(getEmvCardData(input));
  {
    // This method and getEmvCardNumber send the same command with the same kind of payload, so
    // each writes the flag explicitly; otherwise the value from the other request would remain.
    tmp().outCmdDictionary[kIsGetEmvCardNumber] = false;
  }
  run(controller(), kCmd_GetEmvCardData, "getEmvCardData_Internal:", &input,
      [&] { return P::emvCardQuery(input, false); }, Legacy::both([](auto& l) { l.getEmvCardData(); }));
}

void Commands::getEmvCardNumber(const Dictionary& input) {
  ZAZ_DEVICE_ON_OWNER(getEmvCardNumber(input));
  {
    tmp().outCmdDictionary[kIsGetEmvCardNumber] = true;
  }
  // Format 1 has a dedicated card number request, whereas the other legacy branch is asked for the
  // full card data.
  run(controller(), kCmd_GetEmvCardData, "getEmvCardData_Internal:", &input,
      [&] { return P::emvCardQuery(input, false); },
      Legacy::only([](auto& l) { l.getEmvCardNumber(); }, [](auto& l) { l.getEmvCardData(); }));
}

void Commands::getEmvCardBalance(const Dictionary& input) {
  ZAZ_DEVICE_ON_OWNER(getEmvCardBalance(input));
  run(controller(), kCmd_GetEmvCardBalance, "getEmvCardBalance_Internal:", &input,
      [&] { return P::emvCardQuery(input, true); }, Legacy::refuse(kFirmwareNotSupported));
}

void Commands::getEmvTransactionLog(const Dictionary& input) {
  ZAZ_DEVICE_ON_OWNER(getEmvTransactionLog(input));
  run(controller(), kCmd_GetEmvTransactionLog, "getEmvTransactionLog_Internal:", &input,
      [&] {
        // The log array is emptied before a new query so that records of an earlier one do not mix
        // in. getEmvLoadLog uses the same array and clears it too. Being in the builder, this
        // waits until the gate has admitted the command.
        tmp().emvTransactionLogResultArray.clear();
        return P::emvCardQuery(input, true);
      },
      Legacy::refuse(kFirmwareNotSupported));
}

void Commands::getEmvLoadLog(const Dictionary& input) {
  ZAZ_DEVICE_ON_OWNER(getEmvLoadLog(input));
  run(controller(), kCmd_GetEmvLoadLog, "getEmvLoadLog_Internal:", &input,
      [&] {
        tmp().emvTransactionLogResultArray.clear();
        return P::emvCardQuery(input, true);
      },
      Legacy::refuse(kFirmwareNotSupported));
}

void Commands::sendApdu(const Dictionary& wrapper) {
  ZAZ_DEVICE_ON_OWNER(sendApdu(wrapper));
  const int64_t padding = platform::integerFor(wrapper, kEnumValue1).value_or(0);
  const std::string apdu = platform::stringFor(wrapper, kStringData1).value_or("");
  const int64_t length = platform::integerFor(wrapper, kIntValue1).value_or(0);
  static constexpr int64_t kPkcs7 = 6;
  run(controller(), kCmd_SendApdu, "sendApdu", &wrapper, [&] { return P::sendApdu(padding, apdu, length); },
      Legacy::both([=](auto& l) {
        // Padding is a value in the current payload but a separate method in the legacy interface,
        // and that method takes no length. For the other padding values the legacy call gets the
        // length and the padding value is not passed on.
        if (padding == kPkcs7) {
          l.sendApduWithPkcs7Padding(apdu);
        } else {
          l.sendApdu(apdu, length);
        }
      }));
}

void Commands::encryptPin(const std::string& pin, const std::string& pan) {
  encryptPin(Dictionary{{"pin", pin}, {"pan", pan}});
}

void Commands::encryptPin(const Dictionary& input) {
  ZAZ_DEVICE_ON_OWNER(encryptPin(input));
  const Payload p = P::encryptPin(input);
  std::string pin = platform::stringFor(input, "pin").value_or("");
  std::string pan = platform::stringFor(input, "pan").value_or("");
  // The stripped copies are for the legacy call, which takes two plain strings: "12 34" becomes
  // "1234". The payload was built from the input as given.
  std::erase(pin, ' ');
  std::erase(pan, ' ');
  run(controller(), kCmd_EncryptPin, "encryptPin_Internal:", &input, [&] { return p; },
      Legacy::only([pin, pan](auto& l) { l.encryptPin(pin, pan); }, {}));
}

void Commands::encryptDataWithSettings(const Dictionary& settings) {
  ZAZ_DEVICE_ON_OWNER(encryptDataWithSettings(settings));
  // The settings are nested under one key, and the replay row takes them out again.
  const Dictionary wrapper{{kDictData, settings}};
  auto& c = controller();
  if (!c.isAllowToSendCommand(kCmd_EncryptData, "encryptDataWithSettings_Internal:", &wrapper)) return;
  ZazEvezov3_CommandError error;
  // The text to encrypt is extracted first because it is all that the legacy request takes. A
  // failure here is reported for every generation, while the remaining settings are checked by the
  // payload builder below, for the current protocol only.
  const auto data = P::encryptDataText(settings, &error);
  if (!data) {
    c.TriggerCallback_onError(error.code, error.message);
    return;
  }
  const int format = c.getApiCoreFormat();
  if (format != kCurrentProtocol) {
    forwardToLegacy(c, format, Legacy::both([text = *data](auto& l) { l.encryptData(text); }));
    return;
  }
  const Payload p = P::encryptDataWithSettings(settings);
  if (!accept(c, p)) return;
  send(c, kCmd_EncryptData, p.bytes);
}

// ---------------------------------------------------------------------------------------------------------------
// Bluetooth LE auto-configuration probe

void Commands::OTA_startBLEAutoConfig() {
  ZAZ_DEVICE_ON_OWNER(OTA_startBLEAutoConfig());
  {
    // The probe state is set before the first command goes out. Write-without-response counts as
    // working from the start, and the success counter begins at zero, so results of an earlier run
    // are not added to this one.
    auto& ble = tmp().BLEAutoConfigDictionary;
    ble[kBLEIsStarted] = true;
    ble[kBLEIsWithoutResponseWorking] = true;
    ble[kBLEIsRunning] = true;
    ble[kBLESuccessCounter] = 0;
  }
  BLEAutoConfig_SendCommand();
}

void Commands::BLEAutoConfig_SendCommand() {
  ZAZ_DEVICE_ON_OWNER(BLEAutoConfig_SendCommand());
  {
    // This path does not pass through getDeviceInfo_Internal, which otherwise moves the pending
    // type to the current one, so both are set here. Without the current type the reply would be
    // taken for that of the previous device info request.
    tmp().currDeviceInfoType = kDeviceInfoType_BLEAutoConfig;
    tmp().tempDeviceInfoType = kDeviceInfoType_BLEAutoConfig;
  }
  // The command is the same as for device info, but the function name differs, so a deferred probe
  // is replayed as a probe by its own row.
  run(controller(), kCmd_GetDeviceInfo, "BLEAutoConfig_SendCommand", nullptr, P::bleAutoConfig, Legacy::refuse());
}

void Commands::handleBLEAutoConfigCompleted() {
  ZAZ_DEVICE_ON_OWNER(handleBLEAutoConfigCompleted());
  Dictionary result;
  {
    // With no stored result the hook receives an empty dictionary, so completion is still
    // announced. If no bridge hooks are installed, the result goes nowhere.
    if (const Dictionary* d = platform::dictionaryFor(tmp().BLEAutoConfigDictionary, kBLEResult)) result = *d;
  }
  if (auto hooks = controller().bridgeHooks()) (void)hooks->receiveOTAResponse(result);
}

void Commands::clearBLEAutoConfigDictionary() {
  ZAZ_DEVICE_ON_OWNER(clearBLEAutoConfigDictionary());
  // Returns the flags to their idle values, with write-without-response assumed to work again. The
  // counter and the stored result are not touched; the counter is reset by the next
  // OTA_startBLEAutoConfig.
  auto& ble = tmp().BLEAutoConfigDictionary;
  ble[kBLEIsStarted] = false;
  ble[kBLEIsRunning] = false;
  ble[kBLEIsWithoutResponseWorking] = true;
}

namespace {
// Reads the scratch record, so callers must be on the owner loop. Without a stored model the text
// is empty and matches none of the codes compared below, so each of those queries answers false.
std::string chipsetModel() {
  return platform::stringFor(tmp().currDeviceInfoDictionary, "kZazEvezov3_currDeviceInfoDictionary_BTChipsetModel")
      .value_or("");
}
}  // namespace

bool Commands::isBrovaneBTChipset() const {
  ZAZ_DEVICE_ON_OWNER_RETURN(bool, isBrovaneBTChipset());
  return chipsetModel() == "0";
}
bool Commands::is501TaviroAndIpadPro() const {
  ZAZ_DEVICE_ON_OWNER_RETURN(bool, is501TaviroAndIpadPro());
  ZAZ_DEVICE_ON_OWNER_RETURN(bool, is501TaviroAndIpadPro());
  // Both conditions are needed: the reader's chipset code and the kind of device the application
  // runs on.
  return chipsetModel() == "2" && CH3_UtilityController::sharedController().isIpadPro();
}
bool Commands::is503TaviroAndIpadPro() const {
  ZAZ_DEVICE_ON_OWNER_RETURN(bool, is503TaviroAndIpadPro());
  ZAZ_DEVICE_ON_OWNER_RETURN(bool, is503TaviroAndIpadPro());
  return chipsetModel() == "3" && CH3_UtilityController::sharedController().isIpadPro();
}

// Each row's name must equal, character for character, the function name its command passes to the
// gate, including the trailing colon where there is one; the name is the only link between a
// deferred command and its replay. A new gated command needs a row in one of the two tables.
void registerDeviceCommands(ZazEvezov3_MainController& controller) {
  ZazEvezov3_DeviceReplyRows::registerWith(controller);
  // Commands that wait for the init handshake replay with their own input.
  using Replay = void (*)(Commands&, const Dictionary&);
  // The lambdas capture nothing and so convert to plain function pointers, which allows a
  // constexpr table and leaves no captured state to outlive.
  static constexpr std::pair<const char*, Replay> kDeferrable[] = {
      {"enableAccountSelection_Internal:", [](Commands& d, const Dictionary& in) { d.enableAccountSelection(in); }},
      {"enableInputAmount:", [](Commands& d, const Dictionary& in) { d.enableInputAmount(in); }},
      {"controlLED_Internal:", [](Commands& d, const Dictionary& in) { d.controlLED(in); }},
      {"displayPrompt", [](Commands& d, const Dictionary& in) { d.displayPrompt(in); }},
      {"startNfcDetection_Internal:", [](Commands& d, const Dictionary& in) { d.startNfcDetection(in); }},
      {"nfcDataExchange_Internal:", [](Commands& d, const Dictionary& in) { d.nfcDataExchange(in); }},
      {"stopNfcDetection_Internal:", [](Commands& d, const Dictionary& in) { d.stopNfcDetection(in); }},
      {"updateAID_Internal:", [](Commands& d, const Dictionary& in) { d.updateAID(in); }},
      {"updateGprsSettings_Internal:", [](Commands& d, const Dictionary& in) { d.updateGprsSettings(in); }},
      {"updateWiFiSettings_Internal:", [](Commands& d, const Dictionary& in) { d.updateWiFiSettings(in); }},
      {"genericCancel:", [](Commands& d, const Dictionary& in) { d.genericCancel(in); }},
      {"powerOnIcc_Internal:", [](Commands& d, const Dictionary& in) { d.powerOnIcc(&in); }},
      {"sendApdu", [](Commands& d, const Dictionary& in) { d.sendApdu(in); }},
      {"encryptPin_Internal:", [](Commands& d, const Dictionary& in) { d.encryptPin(in); }},
      {"startPrinting_Internal:", [](Commands& d, const Dictionary& in) { d.startPrinting_Internal(in); }},
      {"sendPrintData_Internal:", [](Commands& d, const Dictionary& in) { d.sendPrintData_Internal(in); }},
      {"virarBatchExchangeApdu:", [](Commands& d, const Dictionary& in) { d.virarBatchExchangeApdu(in); }},
      {"sendVerifyIDResult_Internal:",
       [](Commands& d, const Dictionary& in) { d.sendVerifyIDResult(platform::boolFor(in, kBoolStatus1).value_or(false)); }},
      {"readTerminalSetting_Internal:",
       [](Commands& d, const Dictionary& in) { d.readTerminalSetting(platform::stringFor(in, kStringData1).value_or("")); }},
      {"updateTerminalSetting_Internal:",
       [](Commands& d, const Dictionary& in) { d.updateTerminalSetting(platform::stringFor(in, kStringData1).value_or("")); }},
      {"updateTerminalSettings_Internal:",
       [](Commands& d, const Dictionary& in) { d.updateTerminalSettings(platform::stringFor(in, kStringData1).value_or("")); }},
      {"readAID_Internal:", [](Commands& d, const Dictionary& in) { d.readAID(platform::stringFor(in, kStringData1).value_or("")); }},
      {"virarExchangeApdu_Internal:",
       [](Commands& d, const Dictionary& in) { d.virarExchangeApdu(platform::stringFor(in, kStringData1).value_or("")); }},
      {"encryptDataWithSettings_Internal:",
       [](Commands& d, const Dictionary& in) {
         // Takes the settings out of the wrapper made by encryptDataWithSettings. A dictionary
         // without that key is taken to be the settings themselves.
         d.encryptDataWithSettings(platform::dictionaryFor(in, kDictData) ? *platform::dictionaryFor(in, kDictData) : in);
       }},
      {"getEmvCardData_Internal:", [](Commands& d, const Dictionary& in) { d.getEmvCardData(in); }},
      {"getEmvCardBalance_Internal:", [](Commands& d, const Dictionary& in) { d.getEmvCardBalance(in); }},
      {"getEmvTransactionLog_Internal:", [](Commands& d, const Dictionary& in) { d.getEmvTransactionLog(in); }},
      {"getEmvLoadLog_Internal:", [](Commands& d, const Dictionary& in) { d.getEmvLoadLog(in); }},
      // The request's tag list travels with it (a connect by serial number asks for two tags only).
      {"getDeviceInfo_Internal:", [](Commands& d, const Dictionary& in) { d.getDeviceInfo_Internal(&in); }},
  };
  for (const auto& row : kDeferrable) {
    // The function pointer is copied into the handler, which does not refer to the loop variable.
    // Null input becomes an empty dictionary; for getDeviceInfo_Internal that has the same effect
    // as null, since the missing "DOL" entry reads as an empty tag list.
    controller.registerDeferrableFunction(row.first, [replay = row.second](ZazEvezov3_MainController&,
                                                                          const Dictionary* input) {
      replay(Commands::sharedInstance(), input != nullptr ? *input : Dictionary{});
    });
  }
  // Commands without input replay as they are.
  using Plain = void (*)(Commands&);
  // These commands pass no input to the gate, so the handler ignores its dictionary. A replay
  // calls the public method again, which asks the gate anew.
  static constexpr std::pair<const char*, Plain> kPlain[] = {
      {"startGetPhoneNumber", [](Commands& d) { d.startGetPhoneNumber(); }},
      {"cancelGetPhoneNumber", [](Commands& d) { d.cancelGetPhoneNumber(); }},
      {"disableInputAmount", [](Commands& d) { d.disableInputAmount(); }},
      {"disableAccountSelection_Internal:", [](Commands& d) { d.disableAccountSelection(); }},
      {"cancelDisplayPrompt", [](Commands& d) { d.cancelDisplayPrompt(); }},
      {"readGprsSettings_Internal:", [](Commands& d) { d.readGprsSettings(); }},
      {"readWiFiSettings_Internal:", [](Commands& d) { d.readWiFiSettings(); }},
      {"integrityCheck_Internal:", [](Commands& d) { d.integrityCheck(); }},
      {"isDeviceHere2", [](Commands& d) { d.isDeviceHere2(); }},
      {"powerDown_Internal:", [](Commands& d) { d.powerDown(); }},
      {"enterStandbyMode_Internal:", [](Commands& d) { d.enterStandbyMode(); }},
      {"getKsn", [](Commands& d) { d.getKsn(); }},
      {"powerOffIcc", [](Commands& d) { d.powerOffIcc(); }},
      {"BLEAutoConfig_SendCommand", [](Commands& d) { d.BLEAutoConfig_SendCommand(); }},
  };
  for (const auto& row : kPlain) {
    controller.registerDeferrableFunction(row.first, [replay = row.second](ZazEvezov3_MainController&,
                                                                          const Dictionary*) {
      replay(Commands::sharedInstance());
    });
  }
}

uint64_t Commands::getCurrDeviceInfoType() const {
  // Gives the type of the request already taken up, not one still pending in tempDeviceInfoType.
  ZAZ_DEVICE_ON_OWNER_RETURN(uint64_t, getCurrDeviceInfoType());
  return tmp().currDeviceInfoType;
}

}  // namespace drennik
