/*
 * Sends the reader's key loading, CA public key and EMV report commands. A command called off the
 * controller's owner is queued there and starts again, so the shared scratch data, options and
 * paging state are touched in one place. It then passes the controller's gate, has its payload
 * built and checked by the payload helpers, and goes out in the current protocol or, where
 * supported, through the legacy controller of an older generation. Master-key loading and the
 * paged CA key list take several commands, with state kept between them.
 */
#include "drivers/halvek/sdk/emv/ZazEvezov3_KeyCommands.h"

#include <set>

#include "drivers/halvek/sdk/emv/CAPK.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_CmdRecords.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_CmdTempData.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_Codes.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_CommModeController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_KeyPayloads.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_LegacyControllerPort.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_MainController.h"
#include "drivers/halvek/sdk/emv/detail/ZazEvezov3_Owner.h"
#include "platform/Console.h"

namespace drennik {

using platform::Bytes;
using platform::Dictionary;
using Payload = ZazEvezov3_Payload;
using P = ZazEvezov3_KeyPayloads;
using Commands = ZazEvezov3_KeyCommands;

namespace {

// Scratch data shared with the rest of the controller. Here it holds the master-key steps and the
// CA key pages collected so far.
ZazEvezov3_CmdTempData& tmp() { return detail::ownedScratch(); }
ZazEvezov3_InputOption& option() { return ZazEvezov3_InputOption::sharedInstance(); }

// Queues the enclosing call on the controller's owner and returns (arguments are copied).
#define ZAZ_KEYS_ON_OWNER(call)                                                           \
  do {                                                                                    \
    auto& owner_ = ZazEvezov3_MainController::sharedController();                         \
    if (!owner_.isOnOwner()) {                                                            \
      owner_.ownerLoop()->post([=] { ZazEvezov3_KeyCommands::sharedInstance().call; });     \
      return;                                                                             \
    }                                                                                     \
  } while (0)

constexpr int kCurrentProtocol = 10;
constexpr int kDadiDar = 3;
constexpr const char* kNotSupported = "Device not support this function";
constexpr const char* kDictData = zaz3::kWrapper_DictData;
constexpr const char* kFirstCapkPage = "00";

// The common way out for the current protocol. Leftovers of the previous command are cleared
// before the new one is stored, and the block is generated last because it is made from what was
// stored.
void send(ZazEvezov3_MainController& c, int cmdEnum, const Bytes& payload) {
  c.clearTempCommandDataAndDictionary();
  c.setOutCommandDictionary(cmdEnum, payload);
  c.generateCommandBlock();
}

// Reports a refused payload; true when it may be sent.
bool accept(ZazEvezov3_MainController& c, const Payload& p) {
  // The error is reported here, so a caller that gets false only has to return.
  if (!p.error) return true;
  c.TriggerCallback_onError(p.error->code, p.error->message);
  return false;
}

bool isCurrentProtocol(ZazEvezov3_MainController& c) { return c.getApiCoreFormat() == kCurrentProtocol; }

// The bound legacy controller of the connected reader's generation, or nullptr (logged).
std::shared_ptr<ZazEvezov3_LegacyController> legacy(ZazEvezov3_MainController& c) {
  const int format = c.getApiCoreFormat();
  auto controller = ZazEvezov3_LegacyControllerPort::shared().controllerFor(format);
  if (!controller) platform::Console::logf("No legacy controller for protocol generation %d", format);
  return controller;
}

// Checks and sends a CA public key command; older generations get the same payload through `forward`.
template <typename Forward>
void sendOrForward(ZazEvezov3_MainController& c, int cmdEnum, const Payload& payload, Forward forward) {
  // The payload is checked before the generation is looked at, so bad input is reported the same
  // way for old and new readers.
  if (!accept(c, payload)) return;
  if (!isCurrentProtocol(c)) {
    // Without a bound legacy controller the command ends here with a log line and no error
    // callback.
    if (auto l = legacy(c)) forward(*l, payload.bytes);
    return;
  }
  send(c, cmdEnum, payload.bytes);
}

}  // namespace

Commands& Commands::sharedInstance() {
  static Commands* instance = new Commands();
  return *instance;
}

ZazEvezov3_MainController& Commands::controller() const { return ZazEvezov3_MainController::sharedController(); }

// ---------------------------------------------------------------------------------------------------------------
// Keys

void Commands::injectSessionKey(const Dictionary& keys) {
  ZAZ_KEYS_ON_OWNER(injectSessionKey(keys));
  auto& c = controller();
  // The keys decide which command this is, and the gate needs that number, so it is worked out
  // first.
  const int cmdEnum = P::sessionKeyCommand(keys);
  // The session-key form is checked before the gate, so its input errors are reported even when busy.
  if (P::isSessionKeyForm(keys)) {
    if (auto e = P::checkSessionKeyForm(keys)) {
      c.TriggerCallback_onError(e->code, e->message);
      return;
    }
  }
  if (!c.isAllowToSendCommand(cmdEnum, "injectSessionKey:", &keys)) return;
  if (!isCurrentProtocol(c)) {
    // Among the older generations only this one takes session keys. The others end here without a
    // callback.
    if (c.getApiCoreFormat() != kDadiDar) return;
    if (auto l = legacy(c)) l->injectSessionKey(keys);
    return;
  }
  const Payload payload = P::injectSessionKey(keys);
  if (accept(c, payload)) send(c, cmdEnum, payload.bytes);
}

// Takes one of two routes. The direct and data forms are a single command, while the other forms
// are turned into a set of steps of which this call sends only the first.
void Commands::injectMasterKey(const Dictionary& input) {
  ZAZ_KEYS_ON_OWNER(injectMasterKey(input));
  auto& c = controller();
  const P::MasterKeyForm form = P::masterKeyForm(input);
  // The direct and data forms go as they are on every generation.
  if (form == P::MasterKeyForm::Direct || form == P::MasterKeyForm::Data) {
    const int cmdEnum = form == P::MasterKeyForm::Direct ? P::kCmd_InjectMasterKey : P::kCmd_InjectMasterKey_Data;
    if (!c.isAllowToSendCommand(cmdEnum, "injectMasterKey:", &input)) return;
    const Payload payload =
        form == P::MasterKeyForm::Direct ? P::injectMasterKeyDirect(input) : P::injectMasterKeyData(input);
    if (accept(c, payload)) send(c, cmdEnum, payload.bytes);
    return;
  }
  ZazEvezov3_CommandError error;
  // The steps are prepared as a whole before anything is sent, so input that can't be turned into
  // steps is reported before the reader has received any key.
  const auto steps = P::masterKeySteps(input, form, &error);
  if (!steps) {
    c.TriggerCallback_onError(error.code, error.message);
    return;
  }
  // The steps travel nested under one dictionary key, which is where sendStep looks for them.
  injectMasterKey_SetTSK_Internal({{kDictData, *steps}});
}

void Commands::disableInjectMasterKey() {
  ZAZ_KEYS_ON_OWNER(disableInjectMasterKey());
  auto& c = controller();
  if (!c.isAllowToSendCommand(P::kCmd_DisableInjectMasterKey, "disableInjectMasterKey", nullptr)) return;
  if (!isCurrentProtocol(c)) {
    c.TriggerCallback_onError(zaz3::kErrorType_CommandNotAvailable, kNotSupported);
    return;
  }
  send(c, P::kCmd_DisableInjectMasterKey, {});
}

// Shared body of the four master-key steps, which differ in command number, gate name and the
// entry they take from the steps. It doesn't move to the owner itself, so its callers must already
// have done that.
void Commands::sendStep(int cmdEnum, const char* functionName, const char* key, const Dictionary& wrapper) {
  auto& c = controller();
  if (!c.isAllowToSendCommand(cmdEnum, functionName, &wrapper)) return;
  if (!isCurrentProtocol(c)) {
    c.TriggerCallback_onError(zaz3::kErrorType_CommandNotAvailable, kNotSupported);
    return;
  }
  const Dictionary* steps = platform::dictionaryFor(wrapper, kDictData);
  // A wrapper without the nested steps gives empty bytes, just like a step that is missing, and
  // both are refused below.
  const Bytes bytes = steps != nullptr ? P::stepBytes(*steps, key) : Bytes{};
  // Key material is never sent empty.
  if (bytes.empty()) {
    // The sequence can't go on without this key, so the stored steps are dropped and no key
    // material of an abandoned loading stays behind.
    tmp().injectMasterKeyInputDict.clear();
    c.TriggerCallback_onError(zaz3::kErrorType_InvalidInput_InvalidDataFormat,
                              std::string("ErrorType_InvalidInput_InvalidDataFormat: Missing ") + key + ".");
    return;
  }
  // Only the first step stores the wrapper. It holds the data of the later steps too, which would
  // otherwise be gone once this call returns.
  if (cmdEnum == P::kCmd_SetTSK) tmp().injectMasterKeyInputDict = wrapper;
  send(c, cmdEnum, bytes);
}

void Commands::injectMasterKey_SetTSK_Internal(const Dictionary& wrapper) {
  ZAZ_KEYS_ON_OWNER(injectMasterKey_SetTSK_Internal(wrapper));
  sendStep(P::kCmd_SetTSK, "injectMasterKey_SetTSK_Internal:", "tsk", wrapper);
}
void Commands::injectMasterKey_SetTKEK_Internal(const Dictionary& wrapper) {
  ZAZ_KEYS_ON_OWNER(injectMasterKey_SetTKEK_Internal(wrapper));
  sendStep(P::kCmd_SetTKEK, "injectMasterKey_SetTKEK_Internal:", "tkek", wrapper);
}
void Commands::injectMasterKey_SetTCMACK_Internal(const Dictionary& wrapper) {
  ZAZ_KEYS_ON_OWNER(injectMasterKey_SetTCMACK_Internal(wrapper));
  sendStep(P::kCmd_SetTCMACK, "injectMasterKey_SetTCMACK_Internal:", "tcmack", wrapper);
}
void Commands::injectMasterKey_InjectKeybundle_Internal(const Dictionary& wrapper) {
  ZAZ_KEYS_ON_OWNER(injectMasterKey_InjectKeybundle_Internal(wrapper));
  sendStep(P::kCmd_InjectKeyBundle, "injectMasterKey_InjectKeybundle_Internal:", "keyBundle", wrapper);
}

void Commands::keyExchange(const Dictionary& input) {
  ZAZ_KEYS_ON_OWNER(keyExchange(input));
  auto& c = controller();
  if (!c.isAllowToSendCommand(P::kCmd_KeyExchange, "keyExchange:", &input)) return;
  if (!isCurrentProtocol(c)) {
    if (c.getApiCoreFormat() != kDadiDar) return;
    // The older generation takes its own form of the input, so the current payload is not built or
    // checked on this route.
    if (auto l = legacy(c)) l->keyExchange(P::keyExchangeLegacyItem(input));
    return;
  }
  const Payload payload = P::keyExchange(input);
  if (accept(c, payload)) send(c, P::kCmd_KeyExchange, payload.bytes);
}

// ---------------------------------------------------------------------------------------------------------------
// CA public keys and EMV reports

void Commands::getCAPKList() {
  ZAZ_KEYS_ON_OWNER(getCAPKList());
  // Starts a fresh list. Keys left from an earlier run would count as already known in
  // addCapkListPage and could end the paging too early, and an old page count would use up the
  // limit.
  tmp().tempGetCapkListResultArray.clear();
  capkListPages_ = 0;
  getCAPKList_Internal({{"index", kFirstCapkPage}});
}

// Serves the first page and the later ones alike. The first is requested with index "00", which is
// also the default when the input has none.
void Commands::getCAPKList_Internal(const Dictionary& input) {
  ZAZ_KEYS_ON_OWNER(getCAPKList_Internal(input));
  auto& c = controller();
  if (!c.isAllowToSendCommand(P::kCmd_GetCAPKList, "getCAPKList_Internal:", &input)) return;
  // Over USB the reader answers one page from the given slot on; other links get the whole list at once.
  isPagedCapkList_ = ZazEvezov3_CommModeController::sharedController().isUsbMode();
  const Payload payload = P::getCAPKList(platform::stringFor(input, "index").value_or(kFirstCapkPage), isPagedCapkList_);
  sendOrForward(c, P::kCmd_GetCAPKList, payload, [](ZazEvezov3_LegacyController& l, const Bytes&) { l.getCAPKList(); });
}

// Takes one reply and returns the finished list, or nullopt when it has asked for another page and
// the caller should wait. A reply that isn't paged is returned unchanged.
std::optional<platform::Array> Commands::addCapkListPage(const platform::Array& page) {
  if (!isPagedCapkList_) return page;
  platform::Array& collected = tmp().tempGetCapkListResultArray;
  // Rebuilt from the collected keys for each page, so there is no second record of known locations
  // to keep in step.
  std::set<std::string> known;
  for (const platform::Value& v : collected) {
    if (auto capk = v.objectAs<CAPK>()) known.insert(capk->location);
  }
  size_t added = 0;
  for (const platform::Value& v : page) {
    auto capk = v.objectAs<CAPK>();
    // A key counts as new only if its location was not seen before, in earlier pages or in this
    // one. Repeated entries are still collected and are filtered out at the end.
    if (capk && known.insert(capk->location).second) ++added;
    collected.push_back(v);
  }
  ++capkListPages_;
  // A reader with fewer keys than a full list answers the next page with what it sent already: stop when a page
  // adds nothing new, and after a bounded number of pages in any case.
  if (collected.size() < kCapkListFullCount && added > 0 && capkListPages_ < kMaxCapkListPages) {
    getCAPKList_Internal({{"index", "19"}});
    return std::nullopt;
  }
  // The filtered list is taken before the shared array is cleared, and the paging state is reset
  // so that the next list starts clean.
  platform::Array list = ZazEvezov3_MainController::CAPKUtility_filterDuplicatedCAPKListArray(collected);
  collected.clear();
  isPagedCapkList_ = false;
  capkListPages_ = 0;
  return list;
}

void Commands::getCAPKDetail(const Dictionary& input) {
  ZAZ_KEYS_ON_OWNER(getCAPKDetail(input));
  auto& c = controller();
  if (!c.isAllowToSendCommand(P::kCmd_GetCAPKDetail, "getCAPKDetail:", &input)) return;
  sendOrForward(c, P::kCmd_GetCAPKDetail, P::getCAPKDetail(input),
                [](ZazEvezov3_LegacyController& l, const Bytes& payload) { l.getCAPKDetail(payload); });
}

void Commands::findCAPKLocation(const Dictionary& input) {
  ZAZ_KEYS_ON_OWNER(findCAPKLocation(input));
  // A plain search never completes a removal asked for earlier.
  option().updateCAPKOption_isRemoveCAPK = false;
  findCAPKLocation_Internal(input);
}

void Commands::removeCAPK(const Dictionary& input) {
  ZAZ_KEYS_ON_OWNER(removeCAPK(input));
  // Set before the search goes out, since the command sent is the same as for a plain search and
  // only this mark tells the two apart.
  option().updateCAPKOption_isRemoveCAPK = true;
  findCAPKLocation_Internal(input);
}

// Has no hop to the owner of its own and relies on both callers having made it.
void Commands::findCAPKLocation_Internal(const Dictionary& input) {
  auto& c = controller();
  if (!c.isAllowToSendCommand(P::kCmd_FindCAPKLocation, "findCAPKLocation:", &input)) return;
  const Payload payload = P::findCAPKLocation(input);
  // A removal refused here is over: its mark must not turn a later search into a removal.
  if (payload.error) option().updateCAPKOption_isRemoveCAPK = false;
  sendOrForward(c, P::kCmd_FindCAPKLocation, payload,
                [](ZazEvezov3_LegacyController& l, const Bytes& bytes) { l.findCAPKLocation(bytes); });
}

void Commands::updateCAPK(const std::shared_ptr<CAPK>& capk) {
  ZAZ_KEYS_ON_OWNER(updateCAPK(capk));
  // An update asked for by the caller is not part of a removal, so an earlier mark is dropped.
  option().updateCAPKOption_isRemoveCAPK = false;
  updateCAPK_Internal({{"objCAPK", capk}});
}

// Unlike updateCAPK, this leaves the removal mark as it finds it unless the payload is refused, so
// a removal under way is still known as one after the command is sent.
void Commands::updateCAPK_Internal(const Dictionary& input) {
  ZAZ_KEYS_ON_OWNER(updateCAPK_Internal(input));
  auto& c = controller();
  if (!c.isAllowToSendCommand(P::kCmd_UpdateCAPK, "updateCAPK_Internal:", &input)) return;
  const platform::Value* value = platform::lookup(input, "objCAPK");
  // If no key object can be read from the input, a failed payload takes its place and the error is
  // reported along the same path as other refused payloads.
  const std::shared_ptr<CAPK> capk = value != nullptr ? value->objectAs<CAPK>() : nullptr;
  const Payload payload =
      capk ? P::updateCAPK(*capk) : Payload::failure(zaz3::kErrorType_InvalidInput, "ErrorType_InvalidInput: Invalid CAPK input.");
  if (payload.error) option().updateCAPKOption_isRemoveCAPK = false;
  sendOrForward(c, P::kCmd_UpdateCAPK, payload,
                [](ZazEvezov3_LegacyController& l, const Bytes& bytes) { l.updateCAPK(bytes); });
}

void Commands::getEmvReportList() {
  ZAZ_KEYS_ON_OWNER(getEmvReportList());
  auto& c = controller();
  if (!c.isAllowToSendCommand(P::kCmd_GetEmvReportList, "getEmvReportList", nullptr)) return;
  sendOrForward(c, P::kCmd_GetEmvReportList, Payload::of({}),
                [](ZazEvezov3_LegacyController& l, const Bytes&) { l.getEmvReportList(); });
}

void Commands::getEmvReport(const std::string& index) {
  ZAZ_KEYS_ON_OWNER(getEmvReport(index));
  auto& c = controller();
  // Wrapped in a dictionary only because the gate takes its input in that form. The payload is
  // built from the plain index.
  const Dictionary input{{zaz3::kWrapper_StringData1, index}};
  if (!c.isAllowToSendCommand(P::kCmd_GetEmvReport, "getEmvReport:", &input)) return;
  sendOrForward(c, P::kCmd_GetEmvReport, P::getEmvReport(index),
                [](ZazEvezov3_LegacyController& l, const Bytes& bytes) { l.getEmvReport(bytes); });
}

// Runs directly on the calling thread, because a queued call could not return the result. On
// failure the error callback is triggered before false is returned.
bool Commands::validateCapkInput(const Dictionary& fields) {
  if (auto e = P::checkCapkInput(fields)) {
    controller().TriggerCallback_onError(e->code, e->message);
    return false;
  }
  return true;
}

std::string Commands::calculateCapkCheckSum(const CAPK& capk) const { return P::calculateCapkCheckSum(capk); }

}  // namespace drennik
