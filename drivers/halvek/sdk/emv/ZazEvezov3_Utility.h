#pragma once
// Type-checked reads of untyped dictionaries.
#include "drivers/halvek/DrennikExport.h"
#include <optional>
#include <string>

#include "platform/Value.h"

namespace drennik {

class DRENNIK_EXPORT ZazEvezov3_Utility {
 public:
  // The value when it is a string, else "".
  static std::string extractStringFromDictionary(const platform::Dictionary& dict, const std::string& key);
  // The value when it is a number (integer or floating point), else std::nullopt.
  static std::optional<platform::Value> extractNumberFromDictionary(const platform::Dictionary& dict,
                                                                    const std::string& key);
  // The value when it is a dictionary, else an empty one.
  static platform::Dictionary extractDictionaryFromDictionary(const platform::Dictionary& dict,
                                                             const std::string& key);
  // The first dictionary's entries, overwritten and completed by the second's.
  static platform::Dictionary mergeDictionary(const platform::Dictionary& dictionary1,
                                              const platform::Dictionary& dictionary2);
};

}  // namespace drennik
