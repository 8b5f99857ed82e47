/*
 * Reads typed values out of untyped dictionaries with one lookup and a type test, so an absent key
 * and a value of another type give the same fallback, and joins two dictionaries into a new one.
 */
#include "drivers/halvek/sdk/emv/ZazEvezov3_Utility.h"

namespace drennik {

std::string ZazEvezov3_Utility::extractStringFromDictionary(const platform::Dictionary& dict, const std::string& key) {
  const platform::Value* v = platform::lookup(dict, key);
  return (v != nullptr && v->isString()) ? *v->stringValue() : std::string();
}

std::optional<platform::Value> ZazEvezov3_Utility::extractNumberFromDictionary(const platform::Dictionary& dict,
                                                                               const std::string& key) {
  const platform::Value* v = platform::lookup(dict, key);
  // Booleans pass as numbers too, and the value comes back as stored, not converted.
  if (v == nullptr || !(v->isNumber() || v->isBool())) return std::nullopt;
  return *v;
}

platform::Dictionary ZazEvezov3_Utility::extractDictionaryFromDictionary(const platform::Dictionary& dict,
                                                                        const std::string& key) {
  const platform::Value* v = platform::lookup(dict, key);
  return (v != nullptr && v->isDictionary()) ? *v->dictionaryValue() : platform::Dictionary{};
}

platform::Dictionary ZazEvezov3_Utility::mergeDictionary(const platform::Dictionary& dictionary1,
                                                        const platform::Dictionary& dictionary2) {
  platform::Dictionary merged = dictionary1;
  // A shared key takes the second value: {a:1, b:2} with {b:3} gives {a:1, b:3}. Nested
  // dictionaries are replaced whole, not merged.
  for (const auto& [k, v] : dictionary2) merged[k] = v;
  return merged;
}

}  // namespace drennik
