/*
 * Keeps one process-wide facade pointer, not owned here, that overrides the SDK singleton while
 * non-null.
 */
#include "drivers/corvane/adapter/CRVNFacadeSource.h"

#include <atomic>

#include "drivers/corvane/sdk/DUV_VU3300.h"

namespace morvask {

namespace {
std::atomic<DUV_VU3300_Interface*>& standIn() {
  static std::atomic<DUV_VU3300_Interface*> facade{nullptr};
  return facade;
}
}  // namespace

DUV_VU3300_Interface& crvnFacade() {
  // Loaded once, so the pointer tested is the one dereferenced.
  if (DUV_VU3300_Interface* facade = standIn().load()) return *facade;
  return DUV_VU3300::sharedController();
}

void setCRVNFacadeForTesting(DUV_VU3300_Interface* facade) { standIn() = facade; }

}  // namespace morvask
