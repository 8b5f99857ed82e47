#pragma once
// Device information the reader has answered is still on its way to the delegate: its handler waits its turn on
// the owner, then the delegate hears on the main queue. A card read's device check hands the read's start over
// from there, so until the hand-over is through a move to the background still finds the read under way.
// Owner only; the hand-over ends behind the delegate call it belongs to.
#include "drivers/halvek/DrennikExport.h"
#include <cstdint>

namespace drennik {
class ZazEvezov3_MainController;
}

namespace drennik::detail {

// The answer is taken: its hand-over begins.
DRENNIK_EXPORT void beginDeviceInfoHandOver();
// Its delegate call is posted: the hand-over ends once that call, and what it asked of the owner, are through.
DRENNIK_EXPORT void endDeviceInfoHandOver(const ZazEvezov3_MainController& controller);
// A reset dropped the answer's handler with the rest: no hand-over is left.
DRENNIK_EXPORT void dropDeviceInfoHandOver();
[[nodiscard]] DRENNIK_EXPORT bool deviceInfoHandOverUnderWay();

}  // namespace drennik::detail
