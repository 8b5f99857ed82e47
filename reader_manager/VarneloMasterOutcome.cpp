// The end of a card read: final confirmation, batch data, transaction result and errors; TLV pass-throughs.
#include "platform/Console.h"
#include "reader_manager/VarneloMaster.h"
#include "reader_manager/VarneloTxnOutcome.h"

using platform::Console;

// Passes the closing steps of a card read from the bound driver to the application, and
// confirmations and TLV work back down. Driver events go through onMain with the read id taken at
// the call, so a late event is checked against its own read and not a newer one. Confirmation
// requests and batch data leave the read open; didReturnTxnResult closes it through endRead.
void VarneloMaster::didRequestFinalConfirm() {
  onMain([this, id = currentRead()] {
    if (!stepOf(id, ReadPhase::started, ReadPhase::hostAnswered)) return;
    if (auto d = delegate()) d->didReceiveReaderModeUpdate(VarneloSharedAttr::VarneloDeviceMode::cardDeviceMode_Confirm);
  });
}

void VarneloMaster::doCardConfirm(bool confirmed) {
  // Not checked against a read or its phase; with no driver bound the answer goes nowhere.
  const BoundDriver driver = bindDriver();
  if (driver.halvek != nullptr) {
    driver.halvek->doCardConfirm(confirmed);
  } else if (driver.corvane != nullptr) {
    driver.corvane->doCardConfirm(confirmed);
  }
}

void VarneloMaster::didReturnBatchData(const std::string& tlv) {
  onMain([this, tlv, id = currentRead()] {
    if (!stepOf(id, ReadPhase::started, ReadPhase::hostAnswered)) return;
    if (auto d = delegate()) d->didReceiveFinalEMVBatchData(tlv);
  });
}

void VarneloMaster::didReturnTxnResult(int64_t txnResult) {
  onMain([this, txnResult, id = currentRead()] {
    // Only a read the reader is running has a result to give: one that ended already had its own.
    if (!endRead(id, firstDriverPhase(), ReadPhase::hostAnswered, txnResult, "the reader's result")) {
      Console::log("Varnelo: Transaction result " + std::to_string(txnResult) + " of no card read under way - dropped");
    }
  });
}

void VarneloMaster::didReturnTxnError(int64_t errorType, const std::string& errorMessage) {
  // No read id is taken, so the message is shown whether or not a read is under way.
  onMain([this, errorType, errorMessage] {
    Console::log("Varnelo Severe Error: " + std::to_string(errorType) + " - " + errorMessage);
    if (auto d = delegate()) d->didReceiveMessageToDisplay(errorMessage);
  });
}

std::optional<platform::Dictionary> VarneloMaster::doDecodeTLV(const std::string& tlv) {
  const BoundDriver driver = bindDriver();
  if (driver.halvek != nullptr) return driver.halvek->doDecodeTLV(tlv);
  if (driver.corvane != nullptr) return driver.corvane->doDecodeTLV(tlv);
  // With no driver bound this is still a dictionary, not nullopt, so handleOnlineRequest takes its
  // decoded branch.
  return platform::Dictionary{{"", ""}};
}

std::optional<std::string> VarneloMaster::doEncodeTLV(const platform::Dictionary& tagsNvalues) {
  const BoundDriver driver = bindDriver();
  if (driver.halvek != nullptr) return driver.halvek->doEncodeTLV(tagsNvalues);
  if (driver.corvane != nullptr) return driver.corvane->doEncodeTLV(tagsNvalues);
  return std::string();
}
