/*
 * Builds the action records that the reply decoders put in their lists. Nothing is carried out
 * here: each builder fills one record by position, so the values must stay in the struct's field
 * order (kind, name, wrapper, seconds, number), with zero or an empty wrapper where a kind has no
 * use for a field.
 */
#include "drivers/halvek/sdk/emv/ZazEvezov3_ReplyAction.h"

namespace drennik::zaz_reply {

using Action = ZazEvezov3_ReplyAction;

Action schedule(std::string handler, platform::Dictionary wrapper, double delay) {
  return {Action::Kind::ScheduleHandler, std::move(handler), std::move(wrapper), delay, 0};
}
Action callNow(std::string handler, platform::Dictionary wrapper) {
  return {Action::Kind::CallHandler, std::move(handler), std::move(wrapper), 0, 0};
}
Action raiseError(int errorType, std::string message) {
  return {Action::Kind::RaiseError, std::move(message), {}, 0, errorType};
}
Action raiseSPoCError(int64_t code, std::string message) {
  return {Action::Kind::RaiseSPoCError, std::move(message), {}, 0, code};
}
Action startResponseTimer(double seconds, std::string triggerFrom) {
  return {Action::Kind::StartResponseTimer, std::move(triggerFrom), {}, seconds, 0};
}
Action simple(Action::Kind kind, int64_t number, std::string name) { return {kind, std::move(name), {}, 0, number}; }
// Passes no delay, so the handler runs after the default kHandlerDelay.
Action scheduleError(int errorType, std::string message) {
  return schedule("PS_onError:", {{kZazWrapper_EnumValue1, errorType}, {kZazWrapper_StringData1, std::move(message)}});
}

}  // namespace drennik::zaz_reply
