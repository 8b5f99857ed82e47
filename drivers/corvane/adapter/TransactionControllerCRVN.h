#pragma once
// The transaction side of the Corvane driver contract: starts a card read through the reader facade (resetting
// the reader up to three times when it cannot start), turns the reader's EMV and swipe records into
// TransactionControlCRVNDelegate events, completes the online step with the host's answer and converts between
// TLV text and tag dictionaries.
//
// One read at a time. Each read asks for online authorisation at most once and reports exactly one transaction
// result: after the host's answer the reader's final record decides it; a reader silent for kReaderTimeoutSeconds
// after the answer, one the answer could not reach (its link gone) or one that never answered the completion ends the
// read with a device error (never a decline: the reader decided nothing); any other refused completion is a decline.
// A read whose card never comes (no swipe, no online request, no result) ends with "Timeout" a little after the
// reader's own wait.
// A reader that ends its transaction with no record (a step it refused or could not answer) ends the read with a
// result that is not an approval: a decline after the host's answer, a device error before. A start the reader
// refused for good (after its resets; on the jack, which has no link to reset, at once) ends the read with a device
// error after the reader's text; a read asked while the jack reader powers up waits for its link and starts then.
//
// The facade has one delegate for both controllers: the router (CRVNEventRouter), which hands this controller the
// reader's records, the reconnection after its own reader reset and the reader's texts during a read, whoever
// called the facade last.
//
// Threads: contract calls run on the caller's thread; facade events and the time-out arrive on the main thread
// (or wherever the facade raises them). The read's state is under one lock, never held across a facade or
// delegate call.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "drivers/corvane/MorvaskExport.h"
#include "drivers/corvane/adapter/TransactionControllerCRVNContract.h"
#include "drivers/corvane/sdk/DUVEMVData.h"
#include "drivers/corvane/sdk/DUVMSRData.h"
#include "drivers/corvane/sdk/DUV_VU3300_Delegate.h"
#include "drivers/corvane/sdk/DUV_VU3300_Interface.h"
#include "platform/NotificationCenter.h"
#include "platform/core/Mutex.h"
#include "platform/core/ThreadAnnotations.h"

namespace morvask {

class MORVASK_EXPORT TransactionControllerCRVN final : public TransactionControllerCRVNContract {
 public:
  // Values of the shared vocabulary this driver sends.
  static constexpr int64_t kCheckCardModeAll = 5;         // cardDeviceMode_SwipeOrInsertOrTap
  static constexpr int64_t kCardResultSwiped = 4;         // devCheckCardResult_SwipedCard
  static constexpr int64_t kTxnResultApproved = 0;        // devTransactionResult_Approved
  static constexpr int64_t kTxnResultDeclined = 2;        // devTransactionResult_Declined
  static constexpr int64_t kTxnResultTimeout = 18;        // devTransactionResult_Timeout
  static constexpr int64_t kTxnResultDeviceError = 7;     // devTransactionResult_DeviceError
  // The reader's card wait, whatever the transaction dictionary asks.
  static constexpr int32_t kReaderTimeoutSeconds = 60;
  // Reader resets spent on start failures before the message alone is reported.
  static constexpr int kMaxResets = 3;

  static TransactionControllerCRVN& sharedInstance();
  // Ends the read under way, puts every field back to its start and takes the facade again. For tests.
  static void resetForTesting();

  ~TransactionControllerCRVN() override;
  TransactionControllerCRVN(const TransactionControllerCRVN&) = delete;
  TransactionControllerCRVN& operator=(const TransactionControllerCRVN&) = delete;

  std::shared_ptr<TransactionControlCRVNDelegate> delegate() const override;
  void setDelegate(std::shared_ptr<TransactionControlCRVNDelegate> delegate) override;

  void doVerifyDeviceStartProcess() override;
  // Needs "amount" (decimal text, finite, not negative), "transactionType" and "checkCardTimeout" (integers of
  // 32 bits); without them it reports a message and asks nothing of the reader.
  void doCardReaderTransaction(const platform::Dictionary& withTxnData) override;
  void doPinEntry(const platform::Dictionary& pinData) override;
  void doCardConfirm(bool confirmed) override;
  void doSendHostEMVResponse(const platform::Dictionary& hostEMVData) override;
  // Tag dictionary of value bytes, keys upper-case tag text; none when the text holds no TLV item.
  std::optional<platform::Dictionary> doDecodeTLV(const std::string& tlv) override;
  // Lower-case hex TLV text; "" when the dictionary encodes to nothing.
  std::optional<std::string> doEncodeTLV(const platform::Dictionary& tagsNvalues) override;

  // Keeps the dictionary and restarts the Bluetooth LE link; the reconnection restarts the read.
  void transReset(const platform::Dictionary& withTxnData);
  void loadDynamicTransactionDriver();
  // Console lines only.
  void swipeMSRData(const std::shared_ptr<DUVMSRData>& cardData);
  void swipeMSRDataEMV(const std::shared_ptr<DUVEMVData>& emvData);

  int connectRetries() const { return connectRetries_.load(); }
  platform::Dictionary currentTxnData() const;
  DUV_VU3300_Interface& duvDeviceController() const { return *duvDeviceController_.load(); }

  // A read is under way: started on the reader and without its result yet.
  [[nodiscard]] bool readUnderWay() const;
  // The reader is being reset for a restart of the read: its next connection restarts it.
  [[nodiscard]] bool resetUnderWay() const { return resetPending_.load(); }
  // The reset is cutting the reader's link: the loss raised now is the reset's own, no news to the application.
  // Any other loss while the reset waits for its link ends the reset (linkLostDuringReset).
  [[nodiscard]] bool resetCutsLink() const { return resetCutting_.load(); }
  // The application hung up Bluetooth LE or asked for the jack: the reset's link is no longer wanted, so a
  // connection after this is no reconnection of the reset's and a loss after it is the application's news.
  void giveUpReset();
  // Ends a reset still waiting for its link; true when one was.
  [[nodiscard]] bool endReset();
  // The link was lost while a reset waited for it to come back (its search's link dropped before it was reported,
  // the radio went off): nothing will restart the read, which ends with a device error, after the application
  // heard of the loss.
  void linkLostDuringReset();
  // A read on the other maker's reader replaced the read under way: the reader stops it, and nothing more of it
  // is reported.
  void stopCardRead() override;

  // The application moved to the background or back. A read on the jack stops kAudioBackgroundWait into the
  // background: the reader's audio cannot stay on, so the read ends at once with error 79 and "DEVICE-ERROR"; a
  // return within the wait lets it go on, and the next read starts the audio again.
  static constexpr std::chrono::seconds kAudioBackgroundWait{10};
  static constexpr int64_t kErrorAudioBackgroundTimeout = 79;
  void applicationDidEnterBackground();
  void applicationWillEnterForeground();

  // The jack reader reported its link, or the connection failed or went, while a read waited for it: the read
  // starts now, or ends "DEVICE-ERROR".
  void jackLinked();
  void jackLinkFailed();

  // Facade events, handed on by the router: connections, reader texts and records.
  void deviceConnected();
  void deviceDisconnected();
  void deviceMessage(const std::string& message);
  void emvTransactionData(const std::shared_ptr<DUVEMVData>& emvData, int32_t errorCode);

 private:
  struct TxnInput {
    double amount = 0.0;
    int32_t transactionType = 0;
  };
  // What the read under way has reported and waits for.
  struct ReadState {
    uint64_t id = 0;               // which read; a later read makes earlier time-outs void
    bool started = false;          // the reader was asked to start it
    bool onlineRequested = false;  // didRequestOnlineProcess sent
    bool resultReported = false;   // didReturnTxnResult sent
    bool awaitingFinal = false;    // host answer given; the reader's final record decides
    bool completionReturned = false;
    bool cardRead = false;         // a swipe, an online request or a severe error came: the card wait is over
    bool stopped = false;          // stopped for a read on another reader: its records are not reported
    bool waitingForLink = false;   // asked while the jack reader was powering up: starts once it is linked
    std::optional<int64_t> finalResult;  // from a final record that came before the completion returned
  };

  TransactionControllerCRVN();
  void bindFacade();
  void report(const std::function<void(TransactionControlCRVNDelegate&)>& call);
  // A fresh read state; earlier reads' time-outs and records no longer count.
  void beginRead() REQUIRES(mutex_);
  // The values of the dictionary, or the message naming what is missing or malformed.
  [[nodiscard]] static std::optional<TxnInput> readTxnInput(const platform::Dictionary& d, std::string* problem);
  void actOnStartCode(uint32_t rc, const platform::Dictionary& d);
  // Sends didReturnTxnResult unless this read already has its result.
  void reportResult(uint64_t readId, int64_t result);
  void armFinalRecordTimeout(uint64_t readId);
  // Ends a read whose card never came, once the reader's own wait is over.
  void armCardWaitTimeout(uint64_t readId);
  // A record after the host's answer: decides the result. True when it was one.
  bool takeFinalRecord(const DUVEMVData& record);
  void reportSwipe(const DUVEMVData& record);
  // The reader ended its transaction without a record (a refused or failed step).
  void endReadWithoutRecord(int32_t errorCode);
  void requestOnline(const DUVEMVData& record);
  static void logTags(const DUVEMVData& record);

  // Watches the application's moves (once per world: the notification centre's observers are a world's).
  void watchLifecycle();

  std::atomic<DUV_VU3300_Interface*> duvDeviceController_;
  // Each move to the background gets a number; a return makes the pending stop of the one before void.
  std::atomic<uint64_t> backgroundStamp_{0};
  std::atomic<bool> lifecycleWatched_{false};
  platform::ObserverToken backgroundObserver_;
  platform::ObserverToken foregroundObserver_;
  std::atomic<int> connectRetries_{0};
  // Set by transReset, used (and cleared) by the reconnection it causes.
  std::atomic<bool> resetPending_{false};
  // Set while transReset cuts the link.
  std::atomic<bool> resetCutting_{false};
  mutable platform::Mutex mutex_;
  std::shared_ptr<TransactionControlCRVNDelegate> delegate_ GUARDED_BY(mutex_);
  platform::Dictionary currentTxnData_ GUARDED_BY(mutex_);
  ReadState read_ GUARDED_BY(mutex_);
};

}  // namespace morvask
