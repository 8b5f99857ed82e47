/*
 * Supplies the class name that CAPK records report through platform::Object.
 */
#include "drivers/halvek/sdk/emv/CAPK.h"

namespace drennik {

std::string CAPK::className() const { return "CAPK"; }

}  // namespace drennik
