#pragma once
// Transaction events of the HALVEK driver, implemented by the card-reader manager. The driver raises them on the
// main queue. Enumerated values travel as their integer raw values. Every method is required.
#include "drivers/halvek/DrennikExport.h"
#include <cstdint>
#include <optional>
#include <string>

#include "platform/Value.h"

namespace drennik {

class DRENNIK_EXPORT TransactionControlHALVEKDelegate {
 public:
  virtual ~TransactionControlHALVEKDelegate() = default;

  // The reader waits for a card in this check-card mode.
  virtual void didWait(int64_t checkCardMode) = 0;
  // A reader prompt, by its name in SharedDriverAttr::devHALVEK_Messages().
  virtual void didReceiveMessage(const std::string& deviceMessage) = 0;
  // The check-card result and the card data exactly as the reader returned them.
  virtual void didReturnCardResult(int64_t cardResult, const std::optional<platform::Dictionary>& cardData) = 0;
  // The reader asks for the final confirmation (answered with doCardConfirm).
  virtual void didRequestFinalConfirm() = 0;
  // The reader asks for online processing; the TLV string as received, never any card data.
  virtual void didRequestOnlineProcess(const std::optional<std::string>& tlv,
                                       const std::optional<platform::Dictionary>& cardData) = 0;
  // The transaction's batch data as a TLV string.
  virtual void didReturnBatchData(const std::string& tlv) = 0;
  // The transaction result, 0 to 18.
  virtual void didReturnTxnResult(int64_t txnResult) = 0;
  // A transaction error: its type and message.
  virtual void didReturnTxnError(int64_t errorType, const std::string& errorMessage) = 0;
  // The reader's device information, in answer to doVerifyDeviceStartProcess.
  virtual void didReturnDeviceInfo(const std::optional<platform::Dictionary>& forTxn) = 0;
};

}  // namespace drennik
