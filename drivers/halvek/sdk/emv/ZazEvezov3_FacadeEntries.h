#pragma once
// The few controller entries the SDK facade reaches that are compositions of other controller operations: the
// release of every link, and the generic function entry through which the facade's APDU calls arrive.
#include "drivers/halvek/DrennikExport.h"
#include "platform/Value.h"

namespace drennik {

class ZazEvezov3_MainController;

// Stops the Bluetooth classic and LE scans, drops the Bluetooth LE reader and resets, stops audio and resets.
DRENNIK_EXPORT void releaseZazEvezov3_MainController(ZazEvezov3_MainController& controller);

// Runs the operation named by the wrapper's "kZazEvezov3_Wrapper_FunctionName" with the wrapper; only "sendApdu"
// is known, any other name does nothing.
DRENNIK_EXPORT void genericZazEvezovFunction(const platform::Dictionary& wrapper);

}  // namespace drennik
