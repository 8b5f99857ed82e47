#pragma once
// The transaction half of the HALVEK driver contract: device check, EMV card read, PIN entry, final confirmation,
// the host's EMV answer and TLV coding, all through the SDK facade; the facade's transaction callbacks become
// TransactionControlHALVEKDelegate events (enumerated values as the facade's raw integers, reader prompts as the
// names of SharedDriverAttr::devHALVEK_Messages).
//
// The facade has one delegate for the process, shared with the device controller: that delegate is the router
// (HVEventRouter), which hands this controller the card read's events whoever called the facade last; a status
// call or a connect never takes them, and the link's loss goes to the device controller. The loss of the link a read
// runs on (heard from the SDK, or the application hanging up or stopping the jack) ends the read under way: no more
// transaction events until the next read starts, and nothing more is awaited from the SDK for it.
// Contract calls run on the caller's thread; callbacks arrive on the main queue. Console lines never show clear
// card data.
//
// One read at a time: a read started (its device check or its transaction) while another is under way replaces it.
// Every call the SDK answers takes one exchange, and the SDK refuses a command while it still waits for a reply; so
// the controller keeps the read asked last and sends nothing of it until the SDK has answered the command this
// controller has out (its next callback is that signal). Then it tells the reader to stop the old read, waits for
// that answer too, and starts the new read. Nothing of a replaced read is passed on, and a command the SDK refused
// as busy goes again at its next signal.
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

  // A read is under way on the reader, or asked and waiting to start, or a command of this controller is out.
  [[nodiscard]] bool readUnderWay() const;
  // The read's device check is out: the reader's device information is its answer.
  [[nodiscard]] bool awaitsDeviceInfo() const;
  // The SDK answered a command of another caller: a read start it refused as busy goes now.
  void sdkFreed();
  // A read on another maker's reader replaced the read under way: it reports nothing more, and the reader is told
  // to stop it (once the SDK can take the stop).
  void stopCardRead() override;

  // The reader's link is gone: the read under way (and a read waiting to replace it) ends here, reports nothing
  // more, and nothing more is awaited from the SDK for it. Called by the device controller for every loss of the
  // link. `readerGoesOn`: the reader keeps its transaction through the loss (a jack reader runs on its own battery
  // when unplugged or stopped), so the next read first tells it to stop; otherwise the next read starts at once.
  void linkLost(bool readerGoesOn);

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
  // No read under way and the SDK not busy: as in a world that has just begun.
  void forgetRead();
  // The delegate of the read under way; none once the link was lost, until the next read starts.
  std::shared_ptr<TransactionControlHALVEKDelegate> readDelegate() const;
  // The console listing of a reader TLV: a heading, then one line per decoded tag, clear card values masked.
  void listTlv(const std::string& heading, const std::string& tlv);

  // A read asked for: its device check, or its transaction with the transaction dictionary.
  struct ReadStart {
    bool deviceCheck = false;
    platform::Dictionary data;
  };
  // What of a read the reader has: nothing, its device check, its transaction, or the stop of its transaction.
  enum class OnReader { none, checking, running, stopping };
  // The last command this controller sent: a read's start, a stop, or one of the read's own steps.
  enum class Sent { nothing, readStart, stop, step };

  // Keeps `read` as the read asked last and sends what the SDK can take next.
  void askRead(ReadStart read);
  // Sends the next command of the waiting read once the SDK has answered the one out: the old read's stop, or the
  // waiting read's start. True when it sent one.
  bool sendNext();
  // A callback came: the SDK has answered (or given up on) the command out. True when the read under way may hear
  // of it: the reader has that read `in` (its device check or its transaction) and no newer read waits; the reader
  // then has it `after`. False when it belongs to a read being replaced or already over.
  bool answered(OnReader in, OnReader after);
  // One of the read's own steps goes to the reader (PIN entry, confirmation, host answer).
  void sentStep();
  // True when the error is the SDK refusing this controller's own command as busy: it goes again at the next signal.
  bool takeBackRefused(HVDeviceErrorType errorType);

  mutable platform::Mutex mutex_;
  OnReader onReader_ GUARDED_BY(mutex_) = OnReader::none;
  // A command of this controller is out and no callback has answered it yet.
  bool sdkBusy_ GUARDED_BY(mutex_) = false;
  Sent lastSent_ GUARDED_BY(mutex_) = Sent::nothing;
  // The read asked last, not sent yet; and the read start last sent (to send again when the SDK refused it).
  std::optional<ReadStart> next_ GUARDED_BY(mutex_);
  std::optional<ReadStart> sentStart_ GUARDED_BY(mutex_);
  // The read's online request was passed on: a reader that sends it again is not heard twice.
  bool onlineRequested_ GUARDED_BY(mutex_) = false;
  // Since the link was lost during the read (or the read was stopped): its events are dropped until the next read
  // starts.
  bool readEnded_ GUARDED_BY(mutex_) = false;
  // The read under way is to be stopped on the reader, with no read to follow it.
  bool stopWanted_ GUARDED_BY(mutex_) = false;
  std::shared_ptr<TransactionControlHALVEKDelegate> delegate_ GUARDED_BY(mutex_);
  HVDeviceControllerPort* facade_ GUARDED_BY(mutex_) = nullptr;
};

}  // namespace drennik
