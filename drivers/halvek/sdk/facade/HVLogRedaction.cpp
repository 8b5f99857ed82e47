/*
 * Passes the SDK's log masking on to platform::CardDataRedaction through one shared rule set, so a
 * change to those rules changes these lines too.
 */
#include "drivers/halvek/sdk/facade/HVLogRedaction.h"

#include "platform/CardDataRedaction.h"

namespace drennik {
namespace {

// The SDK's decoders also keep a clear PAN under "cardNumber".
const platform::CardDataRedaction& rules() {
  // Built on the first call, whichever thread makes it, then shared as const.
  static const platform::CardDataRedaction kRules({"cardNumber"});
  return kRules;
}

}  // namespace

bool HVLogRedaction::isClearCardKey(std::string_view key) { return rules().isClearCardKey(key); }

// Asks the class, not the shared instance, so the added key plays no part.
bool HVLogRedaction::holdsTLV(std::string_view key) { return platform::CardDataRedaction::holdsTLV(key); }

std::string HVLogRedaction::redactTLV(std::string_view hex) { return rules().redactTLV(hex); }

platform::Value HVLogRedaction::redactValue(std::string_view key, const platform::Value& value) {
  return rules().redactValue(key, value);
}

std::string HVLogRedaction::valueText(std::string_view key, const platform::Value& value) {
  return rules().valueText(key, value);
}

}  // namespace drennik
