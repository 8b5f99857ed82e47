#pragma once
// The transaction half of the HALVEK driver contract, as the card-reader manager drives it. The driver's transaction
// controller singleton implements this interface; the manager sets itself as the delegate right before every call,
// and the delegate set last receives every transaction event (none set: events are dropped).
#include "drivers/halvek/DrennikExport.h"
#include <memory>
#include <optional>
#include <string>

#include "drivers/halvek/adapter/TransactionControlHALVEKDelegate.h"
#include "platform/Value.h"

namespace drennik {

class DRENNIK_EXPORT TransactionControllerHALVEKContract {
 public:
  virtual ~TransactionControllerHALVEKContract() = default;

  // The receiver of the transaction events, held strongly.
  virtual std::shared_ptr<TransactionControlHALVEKDelegate> delegate() const = 0;
  virtual void setDelegate(std::shared_ptr<TransactionControlHALVEKDelegate> delegate) = 0;

  // Asks the reader for its device information; the answer arrives later as didReturnDeviceInfo.
  virtual void doVerifyDeviceStartProcess() = 0;
  // Starts the reader's EMV transaction with the transaction dictionary.
  virtual void doCardReaderTransaction(const platform::Dictionary& withTxnData) = 0;
  // Starts PIN entry on the reader.
  virtual void doPinEntry(const platform::Dictionary& pinData) = 0;
  // Sends the final-confirmation answer.
  virtual void doCardConfirm(bool confirmed) = 0;
  // Encodes the host's EMV response ("8A", "91", "71", "72") as TLV and hands it to the reader.
  virtual void doSendHostEMVResponse(const platform::Dictionary& hostEMVData) = 0;
  // TLV string to tag dictionary; the encrypted online message and its KSN stand under "encOnlineMessage" and
  // "onlineMessageKsn". nullopt when the string does not decode.
  virtual std::optional<platform::Dictionary> doDecodeTLV(const std::string& tlv) = 0;
  // Tag dictionary to TLV string; nullopt when it does not encode.
  virtual std::optional<std::string> doEncodeTLV(const platform::Dictionary& tagsNvalues) = 0;
  // Stops the card read under way on the reader; nothing more of it is reported. The manager calls it when a read
  // on the other maker's reader replaces this one (a read on this reader replaces it by itself).
  virtual void stopCardRead() {}
};

// The HALVEK driver's process-wide transaction controller (its sharedInstance), created on first use; nullptr while
// this build of the driver carries no transaction controller.
DRENNIK_EXPORT TransactionControllerHALVEKContract* sharedTransactionControllerHALVEK();

}  // namespace drennik
