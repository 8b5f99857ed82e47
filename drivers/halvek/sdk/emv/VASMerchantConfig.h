#pragma once
// One merchant's Value Added Services configuration for contactless detection: up to ten of them go to
// startNfcDetection under "vasMerchantConfigs".
#include <cstdint>
#include <string>

#include "drivers/halvek/DrennikExport.h"
#include "platform/Value.h"

namespace drennik {

class DRENNIK_EXPORT VASMerchantConfig final : public platform::Object {
 public:
  // 0: URL mode (the url must not be empty); any other value: full mode.
  int32_t protocolMode = 0;
  std::string merchantID;  // sent as its character codes; must not be empty
  std::string filter;      // optional, hexadecimal digits of even length
  std::string url;         // sent as its character codes

  std::string className() const override;
};

}  // namespace drennik
