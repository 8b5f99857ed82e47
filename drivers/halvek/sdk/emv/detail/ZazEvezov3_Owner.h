#pragma once
// The controller's owner rule, for its own sources: the scratch record, the command queue and the exchange state
// are touched only on the owner's run loop ("sendAndDecodeThread"). Public calls made elsewhere hop there first
// (and wait, so callers see their effect at once); work already on the owner runs inline.
#include "drivers/halvek/sdk/emv/ZazEvezov3_CmdTempData.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_MainController.h"

namespace drennik::detail {

// The scratch record, checked to be on its owner (counts and logs a violation when checks are on).
inline ZazEvezov3_CmdTempData& ownedScratch() {
  ZazEvezov3_MainController::checkScratchOnOwner();
  return ZazEvezov3_CmdTempData::sharedInstance();
}

}  // namespace drennik::detail

// Runs the enclosing public call on the owner and returns: `call` repeats it there.
#define ZAZ_ON_OWNER(call)                                \
  do {                                                    \
    if (!isOnOwner()) {                                   \
      runOnOwnerAndWait([&] { call; });                   \
      return;                                             \
    }                                                     \
  } while (0)

// The same for a call that answers a value of type T.
#define ZAZ_ON_OWNER_RETURN(T, call)                      \
  do {                                                    \
    if (!isOnOwner()) {                                   \
      T zazResult_{};                                     \
      runOnOwnerAndWait([&] { zazResult_ = call; });      \
      return zazResult_;                                  \
    }                                                     \
  } while (0)

// Queues the enclosing public call on the owner and returns at once (arguments are copied): `call` repeats it
// there. For commands and received frames, which answer through callbacks.
#define ZAZ_POST_TO_OWNER(call)                           \
  do {                                                    \
    if (!isOnOwner()) {                                   \
      ownerLoop()->post([=, this] { call; });              \
      return;                                             \
    }                                                     \
  } while (0)
