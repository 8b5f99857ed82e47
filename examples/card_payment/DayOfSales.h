#pragma once
// A till's day on one reader, as a clerk meets it: sales, a swiped sale with "charge" pressed twice right after it,
// the reader's link lost in the middle of a sale (the jack pulled out, or the reader hung up) and connected again,
// then the next sale; the reader hung up right after a sale and connected again at once, then a sale; and a sale on
// the phone's other reader, then one back on the first; a Corvane reader moved to its other link (jack, Bluetooth
// LE) and back, a sale on each, and a sale during which the phone goes to the background for a few seconds. Each
// step says what it came to and what it had to come to.
#include "Options.h"
#include "PointOfSale.h"
#include "SimulatedWorld.h"

namespace pos {

// 0 when every step came to what it had to, else 2 (the steps that did not are on standard error).
[[nodiscard]] int runDayOfSales(const Options& options, PointOfSale& app, SimulatedWorld& world);

}  // namespace pos
