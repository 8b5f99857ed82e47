// The main controller's side of the secure-PIN-on-glass bridge: the library's requests become controller
// commands, and the controller's permission checks and reports reach the library.
#include "drivers/halvek/sdk/emv/ZazEvezov3_MainController_Spoc.h"

#include <vector>

#include "drivers/halvek/sdk/emv/ZazEvezov3_CmdTempData.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_Codes.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_CommModeController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_DeviceCommands.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_SpocCodes.h"
#include "drivers/halvek/sdk/emv/detail/ZazEvezov3_Owner.h"
#include "platform/Console.h"
#include "platform/Hex.h"
#include "platform/core/RunLoop.h"

namespace drennik {

using platform::Bytes;
using platform::Dictionary;
using platform::ExchangeDictionary;
using platform::Value;
using C = ZazEvezov3_MainController;
namespace spoc = zaz3::spoc;

namespace {
// Scratch state belonging to the controller's owner. The code here touches it only after an
// isOnOwner check or from work run through the owner.
ZazEvezov3_CmdTempData& tmp() { return detail::ownedScratch(); }
// The getApiCoreFormat value for which this bridge sends commands; with any other value
// sendTlvCommand ends without sending.
constexpr int kCurrentProtocol = 10;
constexpr int kCmd_SpocCommand = 108;
constexpr int kCmd_OtaCommand = 106;

// A BER-TLV tag as text: one to four bytes of hexadecimal (EMV Book 3 Annex B).
bool isTagText(const std::string& tag) {
  // "DF2F" passes as two bytes; "9F0" fails on its odd length and "9F0G" on its last character.
  return tag.size() >= 2 && tag.size() <= 8 && tag.size() % 2 == 0 && platform::isHexText(tag);
}

// The value of a command entry as bytes: hexadecimal text or bytes; nullopt for anything else.
std::optional<Bytes> entryBytes(const Value& value) {
  if (const Bytes* b = value.bytesValue()) return *b;
  if (const std::string* s = value.stringValue()) return platform::fromHex(*s);
  return std::nullopt;
}
}  // namespace

// The holder is allocated once, on first use, and never deleted, so the bridge stays valid even
// while other static objects are destroyed at exit.
std::shared_ptr<ZazEvezov3_MainController_Spoc> ZazEvezov3_MainController_Spoc::shared() {
  static auto* instance = new std::shared_ptr<ZazEvezov3_MainController_Spoc>(new ZazEvezov3_MainController_Spoc());
  return *instance;
}

// Both comm controllers get a plain pointer, which stays valid because shared() never gives up its
// own reference. The controller gets the shared pointer itself.
void ZazEvezov3_MainController_Spoc::installOn(ZazEvezov3_MainController& controller) {
  auto bridges = shared();
  ZazEvezov3_SpocCommController::sharedController().setDelegate(bridges.get());
  ZazEvezov3_OTACommController::sharedController().setDelegate(bridges.get());
  bridges->registerResumableFunctions(controller);
  controller.setBridgeHooks(bridges);
}

void ZazEvezov3_MainController_Spoc::resetForTesting() {
  ZazEvezov3_SpocCommController::sharedController().resetForTesting();
  ZazEvezov3_OTACommController::sharedController().resetForTesting();
}

// Posted work can run after the caller has returned, so callers capture their arguments by value.
// Capturing this is fine because the shared bridge is never destroyed.
void ZazEvezov3_MainController_Spoc::onOwner(std::function<void()> work) const {
  if (controller().isOnOwner()) {
    work();
  } else {
    controller().ownerLoop()->post(std::move(work));
  }
}

// The library's commands may be held back and resumed like any other.
void ZazEvezov3_MainController_Spoc::registerResumableFunctions(ZazEvezov3_MainController& c) {
  // Turns the stored input of a held command back into the type the library's commands take. A
  // null input becomes an empty dictionary, which sendTlvCommand then drops for want of "DF2F".
  auto asExchange = [](const Dictionary* input) {
    ExchangeDictionary data;
    if (input != nullptr) {
      for (const auto& [key, value] : *input) data.emplace(key, value);
    }
    return data;
  };
  // The name must match, colon included, the one Spoc_sendSpocCommand_Internal passes to the gate:
  // HVSpoc_onRequestResumeCachedCommand finds the function again by that text.
  c.registerDeferrableFunction("Spoc_sendSpocCommand_Internal:", [asExchange](C&, const Dictionary* input) {
    shared()->Spoc_sendSpocCommand_Internal(asExchange(input));
  });
  c.registerDeferrableFunction("Spoc_sendOTACommand_Internal:", [asExchange](C&, const Dictionary* input) {
    shared()->Spoc_sendOTACommand_Internal(asExchange(input));
  });
  c.registerDeferrableFunction("OTA_sendOTACommand_Internal:", [](C&, const Dictionary* input) {
    shared()->OTA_sendOTACommand_Internal(input != nullptr ? *input : Dictionary{});
  });
}

// ---------------------------------------------------------------------------------------------------------------
// The application's entries

bool ZazEvezov3_MainController_Spoc::setSPoCController(std::shared_ptr<ZazEvezov3_SpocLibrary> library,
                                                       const Value& facade) {
  return spoc().setSpocLibrary(std::move(library), facade);
}

void ZazEvezov3_MainController_Spoc::setSPoCPinPadData(const ExchangeDictionary& data) { spoc().setSPoCPinPadData(data); }

void ZazEvezov3_MainController_Spoc::startSecureProvisioning(const ExchangeDictionary& data) {
  spoc().startSecureProvisioning(data);
}

void ZazEvezov3_MainController_Spoc::appDecommission() { spoc().appDecommission(); }

ExchangeDictionary ZazEvezov3_MainController_Spoc::genericDataExchange_SPoC(const Value& request) {
  int state = controller().getZazEvezovState();
  if (state < C::kState_CommLinkUninitialized || state > C::kState_WaitingForResponse) state = 0;
  return spoc().genericDataExchange_SPoC(request, ZazEvezov3_CommModeController::sharedController().getCommMode(), state);
}

// ---------------------------------------------------------------------------------------------------------------
// The controller's operations on the bridge

void ZazEvezov3_MainController_Spoc::Spoc_Reset() { spoc().reset(); }
bool ZazEvezov3_MainController_Spoc::Spoc_isSPoCTransactionFlow() { return spoc().isSPoCTransactionFlow(); }
bool ZazEvezov3_MainController_Spoc::Spoc_isSetSpocCommController() { return spoc().isSetSpocLibrary(); }

bool ZazEvezov3_MainController_Spoc::Spoc_isValidExecPermission(int cmdEnum, const std::string& functionName,
                                                               const Dictionary* data) {
  // Outside a secure-PIN transaction flow the library is not asked and the command may go.
  if (!spoc().isSPoCTransactionFlow()) return true;
  // Called by the send path on the owner: the pending device-information request is the one being sent.
  ZazEvezov3_SpocCommController::PendingDeviceInfo pending;
  // Off the owner the scratch is not read, and the pending request keeps its default values.
  if (controller().isOnOwner()) {
    pending.type = tmp().tempDeviceInfoType;
    pending.dol = tmp().tempDeviceInfoDOL;
  }
  return spoc().getSPoCExecPermission(cmdEnum, functionName, data, pending);
}

// Asks the gate, checks the protocol and "DF2F", turns each entry into bytes and then into TLV,
// and only then replaces the outgoing command. A refusal at any step therefore leaves the previous
// outgoing command data in place.
void ZazEvezov3_MainController_Spoc::sendTlvCommand(int cmdEnum, const std::string& functionName,
                                                    const ExchangeDictionary& data, const std::string& firstTag,
                                                    const std::string& invalidDataMessage) {
  // The gate's input: the command's entries, for a command the library holds back and resumes.
  Dictionary input;
  // Only entries with text keys can go into the gate's dictionary. An entry with another kind of
  // key is left out here and makes the conversion loop refuse the whole command.
  for (const auto& [key, value] : data) {
    if (const auto* tag = std::get_if<std::string>(&key)) input.emplace(*tag, value);
  }
  auto& c = controller();
  // The gate is asked first, so its checks run even when the protocol then turns out to be another
  // one. A wrong protocol ends the call without an error callback.
  if (!c.isAllowToSendCommand(cmdEnum, functionName, &input) || c.getApiCoreFormat() != kCurrentProtocol) return;
  // A "DF2F" that is missing, empty or not convertible to bytes ends the call without an error
  // callback, unlike a malformed entry further down.
  const Value* mandatory = platform::lookup(data, std::string("DF2F"));
  const auto mandatoryBytes = mandatory != nullptr ? entryBytes(*mandatory) : std::nullopt;
  if (!mandatoryBytes || mandatoryBytes->empty()) return;

  // Each entry is one TLV item: its key the tag, its value hexadecimal text or bytes.
  std::vector<std::pair<std::string, Bytes>> items;
  // One bad entry refuses the whole command; nothing is sent with that entry left out.
  for (const auto& [key, value] : data) {
    const auto* tag = std::get_if<std::string>(&key);
    auto bytes = entryBytes(value);
    if (tag == nullptr || !isTagText(*tag) || !bytes) {
      c.TriggerCallback_onError(zaz3::kErrorType_InvalidInput, invalidDataMessage);
      return;
    }
    // Items keep the dictionary's order, except that the one matching firstTag goes to the front.
    // An empty firstTag matches nothing, because isTagText has already demanded at least two
    // characters.
    items.insert(*tag == firstTag ? items.begin() : items.end(), {*tag, std::move(*bytes)});
  }
  Bytes payload;
  for (const auto& [tag, value] : items) {
    auto item = c.getTlvData(tag, value);
    // The payload is still local here, so a failed encoding discards the items already joined.
    if (!item) {
      c.TriggerCallback_onError(zaz3::kErrorType_InvalidInput, invalidDataMessage);
      return;
    }
    payload.insert(payload.end(), item->begin(), item->end());
  }
  // The old command data must be cleared before the new payload is stored, or the clearing would
  // hit the new one.
  c.clearTempCommandDataAndDictionary();
  {
    auto& out = tmp().outCmdDictionary;
    // The resend count and time-out live in the outgoing dictionary; they are removed so that this
    // command does not start with those of an earlier update command.
    out.erase(zaz3::kOutCmdKey_OTA_resendCount);
    out.erase(zaz3::kOutCmdKey_OTA_resendTimeout);
  }
  c.setOutCommandDictionary(cmdEnum, payload);
  c.generateCommandBlock();
}

void ZazEvezov3_MainController_Spoc::Spoc_sendSpocCommand_Internal(const ExchangeDictionary& data) {
  onOwner([this, data] {
    // No firstTag: the items go in the dictionary's own order.
    sendTlvCommand(kCmd_SpocCommand, "Spoc_sendSpocCommand_Internal:", data, "",
                   "ErrorType_InvalidInput: Invalid SPoC command data.");
  });
}

void ZazEvezov3_MainController_Spoc::Spoc_sendOTACommand_Internal(const ExchangeDictionary& data) {
  onOwner([this, data] {
    // The update command needs its "DF2F" item in front, wherever the dictionary holds it.
    sendTlvCommand(kCmd_OtaCommand, "Spoc_sendOTACommand_Internal:", data, "DF2F",
                   "ErrorType_InvalidInput: Invalid OTA command data.");
  });
}

// ---------------------------------------------------------------------------------------------------------------
// Bridge hooks: reports to the library

void ZazEvezov3_MainController_Spoc::reportHVDeviceCallback(int code, const ExchangeDictionary& data) {
  spoc().reportHVDeviceCallback(code, data);
}

void ZazEvezov3_MainController_Spoc::reportHVDeviceCommandError(int code, const std::string& message) {
  spoc().reportHVDeviceCommandError(code, message);
}

bool ZazEvezov3_MainController_Spoc::isSPoCOTAInProgress() { return spoc().isSPoCOTAInProgress(); }

void ZazEvezov3_MainController_Spoc::reportSpocCommandResult(const Dictionary& tlv) {
  ExchangeDictionary result;
  // Copied entry by entry because the library side takes ExchangeDictionary, whose keys are not
  // limited to text.
  for (const auto& [tag, value] : tlv) result.emplace(tag, value);
  spoc().reportSpocCommandResult(result);
}

void ZazEvezov3_MainController_Spoc::reportDeviceInfo(const Dictionary& deviceInfo, const Dictionary& tlv) {
  spoc().reportDeviceInfo(
      {{spoc::kKey_ApiVersion, kApiVersion}, {spoc::kKey_DeviceInfo, deviceInfo}, {spoc::kKey_DeviceInfoTlv, tlv}});
}

void ZazEvezov3_MainController_Spoc::Spoc_resetCachedCommand() { spoc().resetCachedCommand(); }

// ---------------------------------------------------------------------------------------------------------------
// The library's requests

void ZazEvezov3_MainController_Spoc::HVSpoc_onReturnNormalError(int errorType, const std::string& errorMessage) {
  controller().TriggerCallback_onError(errorType, errorMessage);
}

void ZazEvezov3_MainController_Spoc::HVSpoc_onSPoCError(int errorCode, const std::string& errorMessage) {
  controller().TriggerCallback_onSPoCError(errorCode, errorMessage);
}

void ZazEvezov3_MainController_Spoc::HVSpoc_onSPoCRequestSetupSecureSession() {
  controller().performHandler("PS_onSPoCRequestSetupSecureSession:", {});
}

void ZazEvezov3_MainController_Spoc::HVSpoc_onSPoCAttestationInProgress() {
  controller().performHandler("PS_onSPoCAttestationInProgress:", {});
}

void ZazEvezov3_MainController_Spoc::HVSpoc_onSPoCReturnSecureProvisioningCompleted() {
  controller().performHandler("PS_onSPoCSetupSecureSessionCompleted:", {});
}

void ZazEvezov3_MainController_Spoc::HVSpoc_onRequestTerminateTransaction() {
  const Dictionary none;
  controller().terminateTransaction_Internal(&none);
}

void ZazEvezov3_MainController_Spoc::HVSpoc_onRequestResumeCachedCommand() {
  // With no cached command the request does nothing.
  auto command = spoc().takeCachedCommandForResume();
  if (!command) return;
  auto call = controller().deferrableFunction(command->functionName);
  // The lookup happens before anything is posted. A name that was never registered is logged and
  // the command is not run.
  if (!call) {
    platform::Console::logf("ERROR - API Selector Error (%s)", command->functionName.c_str());
    return;
  }
  // On the main run loop: the library may call from a thread whose run loop never turns.
  platform::RunLoop::main().post([command = std::move(*command), call = std::move(call)] {
    auto& c = ZazEvezov3_MainController::sharedController();
    // The colon in a registered name tells whether the function takes a dictionary: "setAmount:"
    // gets the saved parameters, "cancelCheckCard" gets a null pointer.
    const bool takesInput = command.functionName.find(':') != std::string::npos;
    // The operation runs on the owner, after the pending device-information request it had is restored.
    auto resume = [&c, command, call, takesInput] {
      // A type of 0 means no device-information request was saved with the command, so the values
      // now in the scratch are left alone. Otherwise both must be back before the call, since
      // Spoc_isValidExecPermission reads them when the command asks for permission again.
      if (command.objDeviceInfoType != 0) {
        tmp().tempDeviceInfoType = command.objDeviceInfoType;
        tmp().tempDeviceInfoDOL = command.objDeviceInfoDOL;
      }
      call(c, takesInput ? &command.functionParameterDictionary : nullptr);
    };
    if (c.isOnOwner()) {
      resume();
    } else {
      // The lambda holds its own copies of the command and the function, so it can run after the
      // main loop's block has ended. The controller is captured by reference because it is the
      // shared instance.
      c.ownerLoop()->post(resume);
    }
  });
}

void ZazEvezov3_MainController_Spoc::HVSpoc_onRequestResetCachedCommand() { spoc().resetCachedCommand(); }

void ZazEvezov3_MainController_Spoc::HVSpoc_onRequestGetDeviceInfo(const std::string& dol) {
  onOwner([this, dol] {
    if (controller().getApiCoreFormat() != kCurrentProtocol) {
      // The older generations cannot answer the library's DOL: it hears at once that there is nothing.
      spoc().reportSpocCommandResult({{spoc::kKey_DeviceInfoResult, 1}});
      return;
    }
    // Both values must be stored before the request starts: Spoc_isValidExecPermission takes them
    // from this scratch to tell the library which request is pending.
    tmp().tempDeviceInfoDOL = dol;
    tmp().tempDeviceInfoType = ZazEvezov3_DeviceCommands::kDeviceInfoType_Spoc;
    ZazEvezov3_DeviceCommands::sharedInstance().getDeviceInfo_Internal(nullptr);
  });
}

void ZazEvezov3_MainController_Spoc::HVSpoc_onRequestSendHeartbeatCommand() {
  ZazEvezov3_DeviceCommands::sharedInstance().heartbeat_Internal();
}

void ZazEvezov3_MainController_Spoc::HVSpoc_onRequestPinEntryAction_Enter(const Dictionary& pinEntryResult) {
  // The internal method is called directly because sendPinEntryResult refuses while a secure-PIN
  // transaction flow is active.
  controller().sendPinEntryResult_Internal(pinEntryResult);
}

void ZazEvezov3_MainController_Spoc::HVSpoc_onRequestPinEntryAction_Bypass(const Dictionary& pinEntryResult) {
  // Takes the same path as Enter; the dictionary's content alone tells the reader what happened.
  // bypassPinEntry_Internal is not involved.
  controller().sendPinEntryResult_Internal(pinEntryResult);
}

// cancelPinEntry refuses during a secure-PIN flow, so the library's cancel goes to the internal
// method behind it.
void ZazEvezov3_MainController_Spoc::HVSpoc_onRequestPinEntryAction_Cancel() { controller().cancelPinEntry_Internal(); }

void ZazEvezov3_MainController_Spoc::HVSpoc_onRequestSendSpocCommand(const ExchangeDictionary& data) {
  // The same function is registered for resuming, so a request that the gate holds back runs again
  // through identical checks.
  Spoc_sendSpocCommand_Internal(data);
}

void ZazEvezov3_MainController_Spoc::HVSpoc_onRequestSendOTACommand(const ExchangeDictionary& data) {
  Spoc_sendOTACommand_Internal(data);
}

void ZazEvezov3_MainController_Spoc::HVSpoc_onRequestResetHVDeviceState() {
  // Changes only the controller's state; no command goes to the reader from here.
  controller().updateControllerState("HVSpoc_onRequestResetHVDeviceState", C::kState_Idle);
}

}  // namespace drennik
