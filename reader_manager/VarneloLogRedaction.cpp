/*
 * Forwards each call to the platform's redaction rules, so console lines here are masked by the
 * same code as elsewhere and no masking logic lives in this class.
 */
#include "reader_manager/VarneloLogRedaction.h"

#include "platform/CardDataRedaction.h"

namespace {

// The reader manager masks the clear card keys every library masks, and no others.
const platform::CardDataRedaction& rules() {
  // Built on the first call and then shared; C++ makes that initialisation thread-safe, and const
  // keeps callers from altering the rules.
  static const platform::CardDataRedaction kRules;
  return kRules;
}

}  // namespace

bool VarneloLogRedaction::isClearCardKey(std::string_view key) { return rules().isClearCardKey(key); }

bool VarneloLogRedaction::holdsTLV(std::string_view key) { return platform::CardDataRedaction::holdsTLV(key); }

platform::Value VarneloLogRedaction::redactValue(std::string_view key, const platform::Value& value) {
  return rules().redactValue(key, value);
}

std::string VarneloLogRedaction::valueText(std::string_view key, const platform::Value& value) {
  return rules().valueText(key, value);
}

platform::Dictionary VarneloLogRedaction::redact(const platform::Dictionary& dict) { return rules().redact(dict); }

std::string VarneloLogRedaction::redactTLV(std::string_view hex) { return rules().redactTLV(hex); }
