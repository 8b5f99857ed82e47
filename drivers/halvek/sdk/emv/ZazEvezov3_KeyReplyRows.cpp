// Reply rows of the key-injection, key-exchange, CA public key and EMV report commands. Each reads the reply's TLV
// items (and, where the reply repeats items, its whole data field), fills the wrapper and schedules one result
// handler, or sends the next step of a chain (master-key steps, CA public key pages, the overwrite of a removal).
#include "drivers/halvek/sdk/channel/protocol/CH3_UtilityController.h"
#include "drivers/halvek/sdk/emv/CAPK.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_CmdRecords.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_CmdTempData.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_Codes.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_KeyCommands.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_MainController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_ReplyStatus.h"
#include "drivers/halvek/sdk/emv/detail/ZazEvezov3_Owner.h"
#include "platform/Hex.h"

namespace drennik {

using platform::Dictionary;
using C = ZazEvezov3_MainController;
using Commands = ZazEvezov3_KeyCommands;

namespace {

// Holds the input of the master-key chain between its replies: a step reply carries only a status,
// so the texts for the following steps must come from here.
ZazEvezov3_CmdTempData& tmp() { return detail::ownedScratch(); }
// Holds the removal flag, which row0285 and row0287 both read to tell a removal from a plain
// lookup or update.
ZazEvezov3_InputOption& option() { return ZazEvezov3_InputOption::sharedInstance(); }
Commands& commands() { return Commands::sharedInstance(); }

constexpr const char* kBoolStatus1 = zaz3::kWrapper_BoolStatus1;
constexpr const char* kStringData1 = zaz3::kWrapper_StringData1;
constexpr const char* kDictData = zaz3::kWrapper_DictData;
constexpr const char* kArrayData1 = zaz3::kWrapper_ArrayData1;
constexpr const char* kNSObject = "kZazEvezov3_Wrapper_NSObject";
// The step replies carry one status byte; 00 is success.
constexpr const char* kStepSuccess = "00";

std::optional<std::string> tag(const Dictionary& tlv, std::string_view name) { return platform::stringFor(tlv, name); }
bool boolOf(const Dictionary& tlv, std::string_view name) { return ZazEvezov3_ReplyStatus::getBoolTagValue_DF35_DE(tlv, name); }
std::string asciiOf(const Dictionary& tlv, std::string_view name) {
  return CH3_UtilityController::sharedController().hexStringToAscii(tag(tlv, name).value_or(""));
}
// The whole data field as hexadecimal text, for replies whose content is not read through single
// tags.
std::string replyHex(const C& c) { return platform::toHex(c.currentReplyData()); }

// The DF822D message, else the reader's own text (DF827F), else nothing.
std::optional<std::string> readerMessage(const C& c, const Dictionary& tlv) {
  if (auto status = tag(tlv, "DF822D")) return c.getStatusMessage_DF822D(*status);
  if (tag(tlv, "DF827F")) return asciiOf(tlv, "DF827F");
  return std::nullopt;
}

// Moves the wrapper away, so a row must have filled it completely before this call and must not
// use it afterwards.
void schedule(C& c, const char* handler, Dictionary& wrapper) { c.scheduleHandler(handler, std::move(wrapper)); }

// "0037", "0035": result with the reader's data.
void resultWithData(C& c, const Dictionary& tlv, Dictionary& w, const char* handler) {
  w[kBoolStatus1] = boolOf(tlv, "DE");
  // "errorMessage" is present on success too, and is empty when the reader sent no text. "data" is
  // added only if the reply has it, so a handler must allow for its absence.
  Dictionary dict{{"errorMessage", readerMessage(c, tlv).value_or("")}};
  if (auto data = tag(tlv, "DF827E")) dict["data"] = *data;
  w[kDictData] = std::move(dict);
  schedule(c, handler, w);
}

// The unnamed int is the reply enum. Every row takes it because they share one function type in
// the registration table, but only rowMasterKeyStep reads it.
void row0037(C& c, int, const Dictionary& tlv, Dictionary& w) {
  resultWithData(c, tlv, w, "PS_onReturnInjectMasterKeyResult:");
}
void row0035(C& c, int, const Dictionary& tlv, Dictionary& w) {
  resultWithData(c, tlv, w, "PS_onReturnKeyExchangeResult:");
}
// Ends at the same handler as row0037 and the master-key chain, but never supplies "data".
void row0045(C& c, int, const Dictionary& tlv, Dictionary& w) {
  w[kBoolStatus1] = boolOf(tlv, "DE");
  w[kDictData] = Dictionary{{"errorMessage", readerMessage(c, tlv).value_or("")}};
  schedule(c, "PS_onReturnInjectMasterKeyResult:", w);
}
void row0041(C& c, int, const Dictionary& tlv, Dictionary& w) {
  w[kBoolStatus1] = boolOf(tlv, "DE");
  w[kDictData] = Dictionary{{"errorMessage", readerMessage(c, tlv).value_or("")}};
  schedule(c, "PS_onReturnDisableInjectMasterKeyResult:", w);
}

// "0307", "0047": session-key injection.
void rowInjectSessionKey(C& c, int, const Dictionary& tlv, Dictionary& w) {
  const bool success = boolOf(tlv, "DE");
  Dictionary dict{{"isSuccess", success}};
  if (auto data = tag(tlv, "DF827E")) dict["data"] = *data;
  if (!success) {
    if (auto message = readerMessage(c, tlv)) {
      // The reader's own message comes first. The fixed text stands in only when the reply did
      // carry a DE status; with neither, the dictionary has no "errorMessage" at all.
      dict["errorMessage"] = *message;
    } else if (tag(tlv, "DE")) {
      dict["errorMessage"] = "Failed to inject session key";
    }
  }
  w[kBoolStatus1] = success;
  w[kDictData] = std::move(dict);
  schedule(c, "PS_onReturnInjectSessionKeyResult:", w);
}

// "0C33", "0C37", "0C3B", "0C3F": the master-key chain, one table row per step.
struct Step {
  // Each reply enum is one above the enum of the command it answers: 148 answers 147. A null next
  // marks the last step.
  int replyEnum;
  const char* failure;
  void (Commands::*next)(const Dictionary&);
};
// Must stay in sending order, because rowMasterKeyStep takes the entry after the current one as
// the step that could not be sent.
constexpr Step kSteps[] = {
    {148, "Failed to set TSK.", &Commands::injectMasterKey_SetTKEK_Internal},
    {150, "Failed to set TKEK.", &Commands::injectMasterKey_SetTCMACK_Internal},
    {152, "Failed to set TCMACK.", &Commands::injectMasterKey_InjectKeybundle_Internal},
    {154, "Failed to inject key bundle.", nullptr},
};

void rowMasterKeyStep(C& c, int received, const Dictionary&, Dictionary& w) {
  const Step* step = nullptr;
  for (const Step& s : kSteps) {
    if (s.replyEnum == received) step = &s;
  }
  if (step == nullptr) return;
  // Compares the whole reply data, so only a single 00 byte counts as success; an empty or longer
  // reply is a failure.
  const bool ok = replyHex(c) == kStepSuccess;
  // A copy, so changes to the scratch data while the next step is being sent do not reach the
  // input handed to it.
  Dictionary input = tmp().injectMasterKeyInputDict;
  // The application hears nothing between steps: after a good 148 the TKEK step is sent and the
  // wrapper is dropped. One result is scheduled when the chain ends.
  if (ok && step->next != nullptr && !input.empty()) {
    (commands().*(step->next))(input);
    return;
  }
  // Every end of the chain clears the stored key texts, on failure as on success. A late step
  // reply then finds no input and cannot continue the old chain.
  tmp().injectMasterKeyInputDict.clear();
  if (ok && step->next == nullptr) {
    w[kBoolStatus1] = true;
    w[kDictData] = Dictionary{};
  } else {
    // A failed step, or a step whose input is gone (the next key cannot be sent): the injection ends here.
    const Step* failed = ok ? step + 1 : step;
    w[kBoolStatus1] = false;
    w[kDictData] = Dictionary{{"errorMessage", failed->failure}};
  }
  schedule(c, "PS_onReturnInjectMasterKeyResult:", w);
}

// "0281": CA public key list, page by page over USB.
void row0281(C& c, int, const Dictionary& tlv, Dictionary& w) {
  // A failed page fails the whole read: an empty list is reported even if earlier pages brought
  // keys.
  if (!boolOf(tlv, "DE")) {
    (void)commands().addCapkListPage({});  // ends a paged read
    w[kArrayData1] = platform::Array{};
    schedule(c, "PS_onReturnCAPKList:", w);
    return;
  }
  auto list = commands().addCapkListPage(c.CAPKUtility_getCAPKListArray(replyHex(c)));
  if (!list) return;  // the next page was asked for
  w[kArrayData1] = std::move(*list);
  schedule(c, "PS_onReturnCAPKList:", w);
}

void row0283(C& c, int, const Dictionary& tlv, Dictionary& w) {
  if (boolOf(tlv, "DE")) {
    // The handler is scheduled in any case; a missing object entry is how it learns that the read
    // failed or gave no key.
    if (auto capk = c.CAPKUtility_getCAPKListDetailObject(replyHex(c))) w[kNSObject] = capk;
  }
  schedule(c, "PS_onReturnCAPKDetail:", w);
}

// "0285": location; for a removal, the found slot is overwritten with a blank key and the update reply reports.
void row0285(C& c, int, const Dictionary& tlv, Dictionary& w) {
  // An empty location stands for both a failed reply and a key that was not found.
  const std::string location = boolOf(tlv, "DE") ? c.CAPKUtility_findCAPKLocationString(replyHex(c)) : "";
  w[kStringData1] = location;
  if (!option().updateCAPKOption_isRemoveCAPK) {
    schedule(c, "PS_onReturnCAPKLocation:", w);
    return;
  }
  if (!location.empty()) {
    // The checksum is left empty because ZazEvezov3_KeyPayloads::updateCAPK computes it. The other
    // texts have the lengths checkCapkInput demands, for example ten digits for the rid and four
    // for the size.
    auto blank = std::make_shared<CAPK>();
    blank->location = location;
    blank->rid = "0000000000";
    blank->exponent = "03";
    blank->modulus = "03";
    blank->size = "0008";
    blank->index = "01";
    // The removal flag stays set on purpose: row0287 needs it to report the coming update reply as
    // the result of a removal.
    commands().updateCAPK_Internal({{"objCAPK", blank}});
    return;
  }
  // No update reply will follow, so the flag has to be cleared here. If a later 195 reply still
  // found it set, it would be treated as a removal and the slot it names overwritten.
  option().updateCAPKOption_isRemoveCAPK = false;
  w[kBoolStatus1] = false;
  schedule(c, "PS_onReturnRemoveCAPKResult:", w);
}

void row0287(C& c, int, const Dictionary& tlv, Dictionary& w) {
  w[kBoolStatus1] = boolOf(tlv, "DE");
  // Read before it is cleared, as it picks the handler below. It is cleared whether or not the
  // update succeeded, so the next update starts without it.
  const bool removing = option().updateCAPKOption_isRemoveCAPK;
  option().updateCAPKOption_isRemoveCAPK = false;
  schedule(c, removing ? "PS_onReturnRemoveCAPKResult:" : "PS_onReturnUpdateCAPKResult:", w);
}

void row0289(C& c, int, const Dictionary& tlv, Dictionary& w) {
  w[kDictData] = boolOf(tlv, "DE") ? c.EmvReportUtility_getEmvReportDict(replyHex(c)) : Dictionary{};
  schedule(c, "PS_onReturnEmvReportList:", w);
}

void row028B(C& c, int, const Dictionary& tlv, Dictionary& w) {
  // The report is passed on undecoded, as the hexadecimal text of the whole reply.
  w[kStringData1] = boolOf(tlv, "DE") ? replyHex(c) : "";
  schedule(c, "PS_onReturnEmvReport:", w);
}

}  // namespace

void registerKeyCommands(C& controller) {
  // Keyed by reply enum, which is the command enum plus one: 141 is answered by 142 and 211 by
  // 212. The digits in the row names are not these enums, so a new row must be matched by its
  // enum.
  static constexpr std::pair<int, void (*)(C&, int, const Dictionary&, Dictionary&)> kRows[] = {
      {142, row0037}, {158, row0045}, {156, row0041}, {144, rowInjectSessionKey}, {146, rowInjectSessionKey},
      {148, rowMasterKeyStep}, {150, rowMasterKeyStep}, {152, rowMasterKeyStep}, {154, rowMasterKeyStep},
      {212, row0035}, {191, row0281}, {193, row0283}, {195, row0285}, {197, row0287}, {199, row0289},
      {201, row028B}};
  for (const auto& [e, row] : kRows) controller.registerReplyDecoder(e, row);

  // Commands that wait for the init handshake replay with their own input.
  using Replay = void (*)(Commands&, const Dictionary&);
  // The lambdas capture nothing and so convert to plain function pointers, which lets the table be
  // constexpr. Names without a colon belong to commands that take no input. getEmvReport takes a
  // text and not a dictionary, so its index is unpacked from the wrapper's string entry.
  static constexpr std::pair<const char*, Replay> kDeferrable[] = {
      {"injectSessionKey:", [](Commands& k, const Dictionary& in) { k.injectSessionKey(in); }},
      {"injectMasterKey:", [](Commands& k, const Dictionary& in) { k.injectMasterKey(in); }},
      {"injectMasterKey_SetTSK_Internal:", [](Commands& k, const Dictionary& in) { k.injectMasterKey_SetTSK_Internal(in); }},
      {"injectMasterKey_SetTKEK_Internal:", [](Commands& k, const Dictionary& in) { k.injectMasterKey_SetTKEK_Internal(in); }},
      {"injectMasterKey_SetTCMACK_Internal:",
       [](Commands& k, const Dictionary& in) { k.injectMasterKey_SetTCMACK_Internal(in); }},
      {"injectMasterKey_InjectKeybundle_Internal:",
       [](Commands& k, const Dictionary& in) { k.injectMasterKey_InjectKeybundle_Internal(in); }},
      {"keyExchange:", [](Commands& k, const Dictionary& in) { k.keyExchange(in); }},
      {"getCAPKList_Internal:", [](Commands& k, const Dictionary& in) { k.getCAPKList_Internal(in); }},
      {"getCAPKDetail:", [](Commands& k, const Dictionary& in) { k.getCAPKDetail(in); }},
      {"findCAPKLocation:", [](Commands& k, const Dictionary& in) { k.findCAPKLocation(in); }},
      {"updateCAPK_Internal:", [](Commands& k, const Dictionary& in) { k.updateCAPK_Internal(in); }},
      {"getEmvReport:",
       [](Commands& k, const Dictionary& in) { k.getEmvReport(platform::stringFor(in, kStringData1).value_or("")); }},
      {"disableInjectMasterKey", [](Commands& k, const Dictionary&) { k.disableInjectMasterKey(); }},
      {"getEmvReportList", [](Commands& k, const Dictionary&) { k.getEmvReportList(); }},
  };
  for (const auto& [name, replay] : kDeferrable) {
    // Copies the function pointer into the closure, which outlives this loop. A command stored
    // without input arrives as a null pointer and is replayed with an empty dictionary.
    controller.registerDeferrableFunction(name, [replay = replay](C&, const Dictionary* input) {
      replay(Commands::sharedInstance(), input != nullptr ? *input : Dictionary{});
    });
  }
}

}  // namespace drennik
