#pragma once
// Rows of ZazEvezov3_TransactionReplyRows that live in their own source files, and the PIN status table they share.
#include <optional>
#include <string>

#include "drivers/halvek/sdk/emv/ZazEvezov3_ReplyAction.h"
#include "platform/Value.h"

namespace drennik::zaz_rows {

using platform::Dictionary;
using Context = ZazEvezov3_ReplyContext;
using Actions = ZazEvezov3_ReplyActions;

// The PIN entry status of DF51 (204..211); for an error status the error is added to `out` and nothing returned.
// The texts of the two invalid-input statuses depend on the reply.
std::optional<int> pinEntryStatus(const Dictionary& tlv, const char* keyErrorText, const char* invalidInputText,
                                  Actions& out);

// Check card: "0101", "023E", "0102".
void checkCardStarted(int, const Dictionary& tlv, const Context& context, Actions& out);
void waitingForCard(int, const Dictionary& tlv, const Context& context, Actions& out);
void checkCardResult(int, const Dictionary& tlv, const Context& context, Actions& out);

}  // namespace drennik::zaz_rows
