/*
 * Supplies the class name that VASMerchantConfig reports through platform::Object.
 */
#include "drivers/halvek/sdk/emv/VASMerchantConfig.h"

namespace drennik {

std::string VASMerchantConfig::className() const { return "VASMerchantConfig"; }

}  // namespace drennik
