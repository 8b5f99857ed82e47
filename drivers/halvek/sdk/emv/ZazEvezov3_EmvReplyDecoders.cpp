/*
 * Joins the reply rows to the controller: a reply's tags go to the decoder registered for its
 * enum, which answers with a list of actions, and that list is then run against the controller and
 * the scratch record. Decoding and acting are two steps, so a row sees the state as it stood
 * before its own actions; an entry it adds to the transaction log shows up in the context of a
 * later reply. install() has to run before a reply can reach a row. The amount codec is a plain
 * pass-through to the amount module.
 */
#include "drivers/halvek/sdk/emv/ZazEvezov3_EmvReplyDecoders.h"

#include <memory>

#include "drivers/halvek/sdk/emv/ZazEvezov3_Amount.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_CmdRecords.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_CmdTempData.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_ReplyStatus.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_TransactionReplyRows.h"
#include "drivers/halvek/sdk/emv/detail/ZazEvezov3_Owner.h"

namespace drennik {

namespace {
using platform::Dictionary;
// Replies are decoded on the controller's owner, so the scratch record is read and written directly.
ZazEvezov3_CmdTempData& tmp() { return detail::ownedScratch(); }

// Keys into the scratch dictionaries, which have to match the spelling used wherever the entries
// are written: a mismatch raises no error, the lookups below just find nothing and fall back to
// their defaults.
constexpr const char* kAmountRequestedByDevice = "kZazEvezov3_AmountDataDict_isRequestSetAmountByDevice";
constexpr const char* kIsGetEmvCardNumber = "kZazEvezov3_outCmdDictionaryKey_IsGetEmvCardNumber";
constexpr const char* kCheckCardTimeout = "kZazEvezov3_currDeviceInfoDictionary_CheckCardTimeout";
}  // namespace

bool ZazEvezov3_DefaultAmountCodec::isValidAmount_InputData_StartEmvOrSetAmount(const Dictionary& input) {
  return ZazEvezov3_Amount::isValidAmount_InputData_StartEmvOrSetAmount(input);
}
platform::Bytes ZazEvezov3_DefaultAmountCodec::getAmountPayload_CompletedAmount_StartEmvOrSetAmount(
    const Dictionary& input) {
  return ZazEvezov3_Amount::getAmountPayload_CompletedAmount_StartEmvOrSetAmount(input);
}
// The amount module takes its currency from an input dictionary, so the bare code is wrapped in
// one under "currencyCode"; getNumberOfExponent does the same.
bool ZazEvezov3_DefaultAmountCodec::isValidAmount_CurrencyCode(const std::string& currencyCode) {
  return ZazEvezov3_Amount::isValidAmount_CurrencyCode({{"currencyCode", currencyCode}});
}
int ZazEvezov3_DefaultAmountCodec::getNumberOfExponent(const std::string& currencyCode) {
  return ZazEvezov3_Amount::getNumberOfExponent({{"currencyCode", currencyCode}});
}
bool ZazEvezov3_DefaultAmountCodec::isValidAmount_AmountOrCashbackFormat(const std::string& amount,
                                                                        int numberOfExponent) {
  return ZazEvezov3_Amount::isValidAmount_AmountOrCashbackFormat(amount, numberOfExponent);
}
std::string ZazEvezov3_DefaultAmountCodec::getAmountTagValue_AmountOrCashback(const std::string& amount,
                                                                             int numberOfExponent) {
  return ZazEvezov3_Amount::getAmountTagValue_AmountOrCashback(amount, numberOfExponent);
}
std::string ZazEvezov3_DefaultAmountCodec::getAmountTagValue_TransactionType(int64_t transactionType) {
  return ZazEvezov3_Amount::getAmountTagValue_TransactionType(transactionType);
}

void ZazEvezov3_EmvReplyDecoders::install(ZazEvezov3_MainController& controller) {
  controller.setAmountCodec(std::make_shared<ZazEvezov3_DefaultAmountCodec>());
  // A status decoded without an "errorMessage" entry gives an empty string.
  controller.setStatusMessageDecoder([](const std::string& df822dValue) {
    return platform::stringFor(ZazEvezov3_ReplyStatus::decodeErrorStatus_DF822D(df822dValue, std::nullopt),
                               "errorMessage")
        .value_or("");
  });
  controller.registerReplyDecoder(0, [](ZazEvezov3_MainController& c, int, const Dictionary& tlv, Dictionary&) {
    ZazEvezov3_ReplyActions actions;
    ZazEvezov3_ReplyStatus::TC_onErrorByDF822D(tlv, actions);
    apply(c, actions);
  });
  for (const auto& row : ZazEvezov3_TransactionReplyRows::rows()) {
    // The row's decode is copied into the closure, which outlives the loop and so must not refer
    // to `row`.
    controller.registerReplyDecoder(
        row.cmdEnum, [decode = row.decode](ZazEvezov3_MainController& c, int received, const Dictionary& tlv,
                                           Dictionary&) {
          // A fresh list per reply keeps the actions of one reply out of the next.
          ZazEvezov3_ReplyActions actions;
          decode(received, tlv, context(c), actions);
          apply(c, actions);
        });
  }
}

ZazEvezov3_ReplyContext ZazEvezov3_EmvReplyDecoders::context(const ZazEvezov3_MainController& controller) {
  ZazEvezov3_ReplyContext context;
  context.defaultPinEntryKeySource = controller.getDefaultValueByProductID_pinEntryKeySource();
  context.isDisplayOnlyPrompt = ZazEvezov3_InputOption::sharedInstance().displayPromptOption_isDisplayOnly;
  // With no entry the context keeps the time-out it was constructed with.
  if (const platform::Value* t = platform::lookup(tmp().currDeviceInfoDictionary, kCheckCardTimeout)) {
    context.checkCardTimeout = t->asInteger();
  }
  // A missing flag reads as false, the same as the false that ClearIsGetEmvCardNumber stores.
  context.isGetEmvCardNumber = platform::boolFor(tmp().outCmdDictionary, kIsGetEmvCardNumber).value_or(false);
  context.transactionLog = tmp().emvTransactionLogResultArray;
  return context;
}

// `name` and `number` change meaning with the kind: `name` is a handler, the text passed with an
// error or a log entry, among others, and `number` an error code, an application count or a report
// code. List order matters, since a later action sees what an earlier one changed in the
// controller or the scratch record.
void ZazEvezov3_EmvReplyDecoders::apply(ZazEvezov3_MainController& controller, const ZazEvezov3_ReplyActions& actions) {
  using Kind = ZazEvezov3_ReplyAction::Kind;
  for (const ZazEvezov3_ReplyAction& a : actions) {
    switch (a.kind) {
      case Kind::ScheduleHandler: controller.scheduleHandler(a.name, a.wrapper, a.seconds); break;
      case Kind::CallHandler: controller.performHandler(a.name, a.wrapper); break;
      case Kind::RaiseError: controller.TriggerCallback_onError(static_cast<int>(a.number), a.name); break;
      case Kind::RaiseSPoCError: controller.TriggerCallback_onSPoCError(static_cast<int>(a.number), a.name); break;
      case Kind::StartResponseTimer: controller.startNewTimer(a.seconds, 0, false, a.name); break;
      case Kind::ResetForLastTransaction:
        // The end of a transaction that arrives while a command of ours waits for its own answer (a jack reader
        // that went on with an earlier sale through a lost link or a stop) is the earlier sale's: the command keeps
        // its wait and resends, or it would never end.
        if (!controller.isCurrentReplyEventUnderCommand()) {
          controller.ResetTimerAndResetTempData_WithoutCancelPerformSelector();
        }
        // Outside the test above, so the preset amount goes even when the waiting command is left
        // alone.
        tmp().clearPresetAmountData();
        break;
      case Kind::SetAmountRequestedByDevice: tmp().amountDataDict[kAmountRequestedByDevice] = true; break;
      case Kind::ClearAmountRequestedByDevice: tmp().amountDataDict.erase(kAmountRequestedByDevice); break;
      case Kind::SetNumOfApplicationList: tmp().numOfApplicationList = static_cast<int>(a.number); break;
      case Kind::AppendTransactionLog: tmp().emvTransactionLogResultArray.emplace_back(a.name); break;
      case Kind::ClearIsGetEmvCardNumber: tmp().outCmdDictionary[kIsGetEmvCardNumber] = false; break;
      case Kind::ReportToSPoC:
        // The hooks are optional: without them, or with no SPoC controller set, the report is
        // dropped.
        if (auto hooks = controller.bridgeHooks(); hooks && hooks->Spoc_isSetSpocCommController()) {
          hooks->reportHVDeviceCallback(static_cast<int>(a.number), {});
        }
        break;
    }
  }
}

}  // namespace drennik
