#pragma once
// The transaction half of the Corvane driver contract, as the card-reader manager drives it. The driver's
// transaction controller singleton implements this interface; the manager sets itself as the delegate right before
// every call. Many events arrive synchronously inside the call, so callers must hold no lock across it.
#include "drivers/corvane/MorvaskExport.h"
#include <memory>
#include <optional>
#include <string>

#include "drivers/corvane/adapter/TransactionControlCRVNDelegate.h"
#include "platform/Value.h"

namespace morvask {

class MORVASK_EXPORT TransactionControllerCRVNContract {
 public:
  virtual ~TransactionControllerCRVNContract() = default;

  virtual std::shared_ptr<TransactionControlCRVNDelegate> delegate() const = 0;
  virtual void setDelegate(std::shared_ptr<TransactionControlCRVNDelegate> delegate) = 0;

  // Asks nothing of the reader: answers didReturnNoDeviceInfo before returning.
  virtual void doVerifyDeviceStartProcess() = 0;
  // Starts the reader's EMV transaction; needs "amount" (decimal text), "transactionType" and "checkCardTimeout".
  virtual void doCardReaderTransaction(const platform::Dictionary& withTxnData) = 0;
  virtual void doPinEntry(const platform::Dictionary& pinData) = 0;
  virtual void doCardConfirm(bool confirmed) = 0;
  // Completes the online EMV transaction with the host's tags; raises didReturnTxnResult (0 or 2) before returning.
  virtual void doSendHostEMVResponse(const platform::Dictionary& hostEMVData) = 0;
  virtual std::optional<platform::Dictionary> doDecodeTLV(const std::string& tlv) = 0;
  virtual std::optional<std::string> doEncodeTLV(const platform::Dictionary& tagsNvalues) = 0;
  // Stops the card read under way on the reader; nothing more of it is reported. The manager calls it when a read
  // on the other maker's reader replaces this one (a read on this reader replaces it by itself).
  virtual void stopCardRead() {}
};

// The Corvane driver's process-wide transaction controller (its sharedInstance), created on first use.
MORVASK_EXPORT TransactionControllerCRVNContract* sharedTransactionControllerCRVN();

}  // namespace morvask
