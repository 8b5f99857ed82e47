#pragma once
// What a decoded reply does to the controller, as data: the reply decoders below the controller turn a reply's tag
// dictionary into a list of actions, in order, and the controller carries them out. The decoders thus read no
// controller state but what ZazEvezov3_ReplyContext hands them, and can be tested on their own.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "drivers/halvek/DrennikExport.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_Codes.h"
#include "platform/Value.h"

namespace drennik {

struct DRENNIK_EXPORT ZazEvezov3_ReplyAction {
  enum class Kind {
    ScheduleHandler,               // handler `name` with `wrapper`, `seconds` later on the decoding thread
    CallHandler,                   // handler `name` with `wrapper`, at once
    RaiseError,                    // the error callback at once: error type `number`, message `name`
    RaiseSPoCError,                // the secure-PIN error callback at once: code `number`, message `name`
    StartResponseTimer,            // a response timer of `seconds`, no resend, triggered by `name`
    ResetForLastTransaction,       // the transaction is over: timers and scratch data reset, preset amount cleared
    SetAmountRequestedByDevice,    // the reader has asked for the amount
    ClearAmountRequestedByDevice,  // the amount request is answered or the transaction is over
    SetNumOfApplicationList,       // `number` applications are offered
    AppendTransactionLog,          // one log record `name`
    ClearIsGetEmvCardNumber,       // the card-number request is answered
    ReportToSPoC,                  // report `number` to the secure-PIN bridge, when one is set
  };
  Kind kind = Kind::ScheduleHandler;
  std::string name;
  platform::Dictionary wrapper;
  double seconds = 0;
  int64_t number = 0;

  friend bool operator==(const ZazEvezov3_ReplyAction&, const ZazEvezov3_ReplyAction&) = default;
};
using ZazEvezov3_ReplyActions = std::vector<ZazEvezov3_ReplyAction>;

// The controller state a reply decoder may read, taken when the reply arrives.
struct DRENNIK_EXPORT ZazEvezov3_ReplyContext {
  std::optional<int64_t> checkCardTimeout;  // seconds of the check-card time-out last sent
  bool isGetEmvCardNumber = false;          // the card-number request is pending
  int defaultPinEntryKeySource = 249;       // the product's PIN key source when the reader names none
  bool isDisplayOnlyPrompt = false;         // the pending prompt only displays
  platform::Array transactionLog;           // log records received so far
};

// Keys of the callback wrapper.
inline constexpr const char* kZazWrapper_EnumValue1 = zaz3::kWrapper_EnumValue1;
inline constexpr const char* kZazWrapper_StringData1 = zaz3::kWrapper_StringData1;
inline constexpr const char* kZazWrapper_StringData2 = zaz3::kWrapper_StringData2;
inline constexpr const char* kZazWrapper_BoolStatus1 = zaz3::kWrapper_BoolStatus1;
inline constexpr const char* kZazWrapper_IntValue1 = zaz3::kWrapper_IntValue1;
inline constexpr const char* kZazWrapper_DictData = zaz3::kWrapper_DictData;
inline constexpr const char* kZazWrapper_ArrayData1 = zaz3::kWrapper_ArrayData1;

// Builders of the actions.
namespace zaz_reply {
// Results reach their handler this long after the reply is decoded.
inline constexpr double kHandlerDelay = 0.12;
DRENNIK_EXPORT ZazEvezov3_ReplyAction schedule(std::string handler, platform::Dictionary wrapper,
                                               double delay = kHandlerDelay);
DRENNIK_EXPORT ZazEvezov3_ReplyAction callNow(std::string handler, platform::Dictionary wrapper);
DRENNIK_EXPORT ZazEvezov3_ReplyAction raiseError(int errorType, std::string message);
DRENNIK_EXPORT ZazEvezov3_ReplyAction raiseSPoCError(int64_t code, std::string message);
DRENNIK_EXPORT ZazEvezov3_ReplyAction startResponseTimer(double seconds, std::string triggerFrom);
DRENNIK_EXPORT ZazEvezov3_ReplyAction simple(ZazEvezov3_ReplyAction::Kind kind, int64_t number = 0,
                                             std::string name = {});
// A scheduled "PS_onError:" with the error type and message in a new wrapper.
DRENNIK_EXPORT ZazEvezov3_ReplyAction scheduleError(int errorType, std::string message);
}  // namespace zaz_reply

}  // namespace drennik
