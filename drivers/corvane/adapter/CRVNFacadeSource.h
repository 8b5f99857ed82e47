#pragma once
// Where the Corvane controllers find their reader facade: the SDK's DUV_VU3300 singleton, unless a test has put a
// stand-in in its place. Each controller takes the facade once, when it is built (and again when a test resets it).
#include "drivers/corvane/MorvaskExport.h"
#include "drivers/corvane/sdk/DUV_VU3300_Interface.h"

namespace morvask {

// The stand-in when one is set, else DUV_VU3300::sharedController().
MORVASK_EXPORT DUV_VU3300_Interface& crvnFacade();
// nullptr goes back to the SDK's facade. For tests; the controllers take it at their next resetForTesting.
MORVASK_EXPORT void setCRVNFacadeForTesting(DUV_VU3300_Interface* facade);

}  // namespace morvask
