#pragma once
// The one delegate the Corvane controllers give the reader facade. The facade keeps a single delegate for both
// controllers; if each bound itself, whichever called last would hear the reader, so a status call during a card
// read would take the read's records (the final record after the host's answer among them), and a read asked while
// a search is open would take the search's connection. The router is bound instead (the same object every time)
// and hands each event to the call it belongs to:
//   - the reader's EMV records: the transaction controller;
//   - a connection: the transaction controller when it is the reconnection of its own reader reset (it restarts
//     the read), else the device controller; the disconnection the reset makes when it cuts the link is its own
//     and reaches no one, any other goes to the device controller (and ends a reset still waiting for its link);
//   - a reader text: the card read while one is under way, else the device controller.
#include <memory>
#include <string>

#include "drivers/corvane/MorvaskExport.h"
#include "drivers/corvane/sdk/DUV_VU3300_Delegate.h"
#include "drivers/corvane/sdk/DUV_VU3300_Interface.h"

namespace morvask {

class MORVASK_EXPORT CRVNEventRouter final : public DUV_VU3300_Delegate {
 public:
  // The process-wide router; never released.
  static const std::shared_ptr<CRVNEventRouter>& shared();
  // Makes the router the delegate of `facade`.
  static void install(DUV_VU3300_Interface& facade);

  bool implementsDeviceConnected() const override { return true; }
  void deviceConnected() override;
  void deviceDisconnected() override;
  void deviceMessage(const std::string& message) override;
  void emvTransactionData(const std::shared_ptr<DUVEMVData>& emvData, int32_t errorCode) override;
};

}  // namespace morvask
