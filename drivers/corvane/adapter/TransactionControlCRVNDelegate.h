#pragma once
// Transaction events of the Corvane driver, implemented by the card-reader manager: the nine events of the HALVEK
// driver in the same order, then didReturnNoDeviceInfo and didReturnSevereError. The Corvane driver raises them on
// the thread it runs on, often synchronously inside the call that caused them. Every method is required.
#include "drivers/corvane/MorvaskExport.h"
#include <cstdint>
#include <optional>
#include <string>

#include "platform/Value.h"

namespace morvask {

class MORVASK_EXPORT TransactionControlCRVNDelegate {
 public:
  virtual ~TransactionControlCRVNDelegate() = default;

  // The transaction has started; the Corvane driver sends 5.
  virtual void didWait(int64_t checkCardMode) = 0;
  // A prompt or status text.
  virtual void didReceiveMessage(const std::string& deviceMessage) = 0;
  // The check-card result (numbered as the HALVEK results) and the card data.
  virtual void didReturnCardResult(int64_t cardResult, const std::optional<platform::Dictionary>& cardData) = 0;
  virtual void didRequestFinalConfirm() = 0;
  // The card's clear tags as TLV, and card data carrying "encOnlineMessage" and "onlineMessageKsn".
  virtual void didRequestOnlineProcess(const std::optional<std::string>& tlv,
                                       const std::optional<platform::Dictionary>& cardData) = 0;
  virtual void didReturnBatchData(const std::string& tlv) = 0;
  // The transaction result; the Corvane driver sends 0 or 2.
  virtual void didReturnTxnResult(int64_t txnResult) = 0;
  virtual void didReturnTxnError(int64_t errorType, const std::string& errorMessage) = 0;
  virtual void didReturnDeviceInfo(const std::optional<platform::Dictionary>& forTxn) = 0;
  // The driver has no device information to give; the answer to doVerifyDeviceStartProcess.
  virtual void didReturnNoDeviceInfo() = 0;
  // A severe error, as text only.
  virtual void didReturnSevereError(const std::string& errorMsg) = 0;
};

}  // namespace morvask
