#include "drivers/corvane/adapter/CRVNEventRouter.h"

#include "drivers/corvane/adapter/DeviceControllerCRVN.h"
#include "drivers/corvane/adapter/TransactionControllerCRVN.h"
#include "platform/Console.h"

namespace morvask {

namespace {
DeviceControllerCRVN& device() { return DeviceControllerCRVN::sharedInstance(); }
TransactionControllerCRVN& transaction() { return TransactionControllerCRVN::sharedInstance(); }
}  // namespace

const std::shared_ptr<CRVNEventRouter>& CRVNEventRouter::shared() {
  static const auto* const router = new std::shared_ptr<CRVNEventRouter>(std::make_shared<CRVNEventRouter>());
  return *router;
}

void CRVNEventRouter::install(DUV_VU3300_Interface& facade) { facade.setDelegate(shared()); }

void CRVNEventRouter::deviceConnected() {
  if (transaction().resetUnderWay()) {
    transaction().deviceConnected();
  } else {
    device().deviceConnected();
    // A read asked while the jack reader powered up starts once the application has heard of the link.
    transaction().jackLinked();
  }
}

void CRVNEventRouter::deviceDisconnected() {
  if (transaction().resetCutsLink()) {
    platform::Console::log("\nMorvask: Link dropped for the reader reset\n");
    return;
  }
  // Any other loss is the application's news; a reset still waiting for its link is over with it.
  const bool resetOver = transaction().endReset();
  device().deviceDisconnected();
  transaction().jackLinkFailed();
  if (resetOver) transaction().linkLostDuringReset();
}

void CRVNEventRouter::deviceMessage(const std::string& message) {
  if (transaction().readUnderWay()) {
    transaction().deviceMessage(message);
  } else {
    device().deviceMessage(message);
  }
}

void CRVNEventRouter::emvTransactionData(const std::shared_ptr<DUVEMVData>& emvData, int32_t errorCode) {
  transaction().emvTransactionData(emvData, errorCode);
}

}  // namespace morvask
