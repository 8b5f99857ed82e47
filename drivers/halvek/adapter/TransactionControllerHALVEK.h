#pragma once
// The transaction half of the HALVEK driver contract: device check, EMV card read, PIN entry, final confirmation,
// the host's EMV answer and TLV coding, all through the SDK facade; the facade's transaction callbacks become
// TransactionControlHALVEKDelegate events (enumerated values as the facade's raw integers, reader prompts as the
// names of SharedDriverAttr::devHALVEK_Messages).
//
// The facade has one delegate for the process, shared with the device controller: every call here first makes
// this controller the facade's delegate, so the controller that made the last call receives the callbacks.
// The link's loss is the exception: it always reaches the device controller's delegate, and it ends the read under
// way (no more transaction events until the next read starts).
// Contract calls run on the caller's thread; callbacks arrive on the main queue. Console lines never show clear
// card data.
//
// One read at a time: a read started (its device check or its transaction) while another is under way replaces it.
// The reader is told to stop the old read, nothing more of the old read is passed on, and the new read goes on once
// the reader has answered. A stop the SDK refuses because it still waits for a reply is sent again at the old
// read's next event.
//
// An error that ends the read (anything but a call refused: invalid input, a command while the SDK is busy) is
// followed by a transaction result, so that the read ends: "Timeout" when the reader stopped answering (a card that
// never came), "DeviceError" otherwise.
#include "drivers/halvek/DrennikExport.h"
#include <memory>
#include <optional>
#include <string>

#include "drivers/halvek/adapter/HVDeviceControllerPort.h"
#include "drivers/halvek/adapter/TransactionControllerHALVEKContract.h"
#include "drivers/halvek/sdk/facade/HVDeviceControllerDelegate.h"
#include "platform/core/Mutex.h"
#include "platform/core/ThreadAnnotations.h"

namespace drennik {

class DRENNIK_EXPORT TransactionControllerHALVEK final
    : public TransactionControllerHALVEKContract,
      public HVDeviceControllerDelegate,
      public std::enable_shared_from_this<TransactionControllerHALVEK> {
 public:
  static TransactionControllerHALVEK& sharedInstance();

  // TransactionControllerHALVEKContract
  std::shared_ptr<TransactionControlHALVEKDelegate> delegate() const override;
  void setDelegate(std::shared_ptr<TransactionControlHALVEKDelegate> delegate) override;
  void doVerifyDeviceStartProcess() override;
  void doCardReaderTransaction(const platform::Dictionary& withTxnData) override;
  void doPinEntry(const platform::Dictionary& pinData) override;
  void doCardConfirm(bool confirmed) override;
  void doSendHostEMVResponse(const platform::Dictionary& hostEMVData) override;
  std::optional<platform::Dictionary> doDecodeTLV(const std::string& tlv) override;
  std::optional<std::string> doEncodeTLV(const platform::Dictionary& tagsNvalues) override;

  void loadDynamicTransactionDriver();

  // The reader message of a display-text code: its prompt name, or its decimal number when it has none.
  static std::string deviceMessage(HVDeviceDisplayText displayText);

  // HVDeviceControllerDelegate
  bool implements(HVDelegateMethod method) const override;
  void onWaitingForCard(HVDeviceCheckCardMode checkCardMode) override;
  void onRequestDisplayText(HVDeviceDisplayText displayText) override;
  void onReturnCheckCardResult(HVDeviceCheckCardResult result, const platform::Dictionary& cardData) override;
  void onRequestFinalConfirm() override;
  void onRequestOnlineProcess(const std::string& tlv) override;
  void onReturnBatchData(const std::string& tlv) override;
  void onReturnTransactionResult(HVDeviceTransactionResult result) override;
  void onError(HVDeviceErrorType errorType, const std::string& errorMessage) override;
  void onReturnDeviceInfo(const platform::Dictionary& deviceInfo) override;
  void onReturnCancelCheckCardResult(bool isSuccess) override;
  // The link's loss goes on to the device controller's delegate and ends the read under way.
  void onBTDisconnected() override;

  // Back to the first state, calling `facade` from now on (nullptr: the SDK facade). Tests only.
  static void resetForTesting(HVDeviceControllerPort* facade = nullptr);

  TransactionControllerHALVEK(const TransactionControllerHALVEK&) = delete;
  TransactionControllerHALVEK& operator=(const TransactionControllerHALVEK&) = delete;

 private:
  struct Token {};

 public:
  explicit TransactionControllerHALVEK(Token);

 private:
  HVDeviceControllerPort& hv() const;
  void becomeFacadeDelegate();
  // The delegate of the read under way; none once the link was lost, until the next read starts.
  std::shared_ptr<TransactionControlHALVEKDelegate> readDelegate() const;
  void beginRead();
  // The console listing of a reader TLV: a heading, then one line per decoded tag, clear card values masked.
  void listTlv(const std::string& heading, const std::string& tlv);
  // True while a read waits for the reader to stop the one it replaces: that read's events are dropped. A stop the
  // SDK refused is sent again here, since the SDK has taken the reply it was waiting for.
  bool replacingRead();
  // Starts replacing the read under way with `next`; false when no read is under way (nothing to replace).
  bool replaceReadUnderWay(bool verifyOnly, const platform::Dictionary& data);
  // The old read is over (stopped, ended or refused): starts the read that replaces it, if one waits.
  void startWaitingRead();

  // What replaces the read under way once the reader has stopped it: its device check or its transaction.
  struct WaitingRead {
    bool verifyOnly = false;
    platform::Dictionary data;
  };

  mutable platform::Mutex mutex_;
  // From the start of a read's transaction until its transaction result or an error that ends it.
  bool readUnderWay_ GUARDED_BY(mutex_) = false;
  // From a device check until the device information (or an error that ends the check).
  bool deviceCheckUnderWay_ GUARDED_BY(mutex_) = false;
  // The read that replaces the one under way.
  std::optional<WaitingRead> waitingRead_ GUARDED_BY(mutex_);
  // The stop was refused (the SDK was waiting for a reply): it goes again at the old read's next event.
  bool stopRefused_ GUARDED_BY(mutex_) = false;
  // Since the link was lost during the read: its events are dropped until the next read starts.
  bool readEnded_ GUARDED_BY(mutex_) = false;
  std::shared_ptr<TransactionControlHALVEKDelegate> delegate_ GUARDED_BY(mutex_);
  HVDeviceControllerPort* facade_ GUARDED_BY(mutex_) = nullptr;
};

}  // namespace drennik
