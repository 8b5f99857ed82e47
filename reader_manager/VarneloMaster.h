#pragma once
// The application's entry for a card-present payment: binds the driver of the reader's manufacturer, checks that
// the reader is ready, starts the reader's EMV card read and turns the driver's transaction events into notices of
// VarneloMasterDelegate.
//
// Threads: the application calls from the main thread. Driver events that arrive on another thread are moved to the
// main queue before they touch any state here; events raised on the main thread (the Corvane driver raises many
// inside the call that caused them) are handled at once. No lock is held while a driver or the delegate is called.
// doReadCard returns before either maker's reader is asked anything: the reader's start runs in a later turn of the
// main queue (a Corvane reader's start waits there for its answers, seconds each when the reader is silent).
//
// How a card read ends. Every doReadCard ends with exactly one of these notices, the same with either maker's
// reader, and nothing of a read reaches the application after its end:
//   - didCompleteEMVCardTransaction: the reader's result (only "APPROVED" is successful), or a result the reader
//     never gave, all unsuccessful:
//       "CANCELLED"     a new doReadCard replaced the read, at any step (also after its online request: a sale
//                       posted for it must be voided). A read on the other maker's reader replaces it the same
//                       way: the replaced read is stopped on its own reader, and nothing of it (its online
//                       request, its result) reaches the new read;
//       "DEVICE-ERROR"  the reader's link was lost during the read (right after didReceiveBTDisconnect), or the
//                       reader failed it (its error text comes first through didReceiveMessageToDisplay);
//       "TIMEOUT"       no card came, or the reader stopped answering, within the read's time (the reader's own
//                       time-outs, or at the latest kReadDeadline after the read's last step);
//   - didReceiveSwipeSuccess: a swiped card; the read is over (no EMV steps follow);
//   - didReceiveCardReaderIssue: the read never started ("Card Reader Not Ready", "Invalid Transaction Amount"),
//     or the driver gave it up with a severe error.
// A sale the application posted for a read's online request stands only when that read ends "APPROVED": any other
// end (a decline, "CANCELLED", "DEVICE-ERROR", "TIMEOUT", an issue) means the application voids it, whatever the
// host answered. A reader that falls silent after the host's answer, or whose link is gone when the answer is handed
// to it, ends the read "DEVICE-ERROR", not a decline.
// In the background a read on a Bluetooth reader goes on; a read on the jack goes on for 10 s, then the jack's audio
// stops and the read ends "DEVICE-ERROR" after "ErrorType_AudioBackgroundTimeout" (a return within the 10 s lets
// it go on); the next read starts the audio again.
// A host answer (responseFromHostEMVProcess) goes to the read whose online request is open, and only to it: an
// answer while no read waits for one (it ended, or was replaced) is refused and never reaches a reader.
// A read asks the application for one online request at most: a reader that asks again within the same read is
// not heard (one card, one sale).
#include "reader_manager/VarneloExport.h"
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "drivers/corvane/adapter/TransactionControlCRVNDelegate.h"
#include "drivers/halvek/adapter/TransactionControlHALVEKDelegate.h"
#include "platform/Value.h"
#include "platform/core/Mutex.h"
#include "reader_manager/PDeviceLoader.h"
#include "reader_manager/VarneloMasterDelegate.h"
#include "reader_manager/VarneloSharedAttr.h"

class VarneloRDRMgr;

class VARNELO_EXPORT VarneloMaster final : public drennik::TransactionControlHALVEKDelegate,
                            public morvask::TransactionControlCRVNDelegate,
                            public std::enable_shared_from_this<VarneloMaster> {
 public:
  static VarneloMaster& sharedInstance();

  // The longest a started read waits for its reader's next step (a prompt, the card, an online request, the
  // confirmation) before it ends "TIMEOUT": longer than each of the reader's own 60-second time-outs, so a reader
  // that keeps its time-outs always ends the read itself.
  static constexpr std::chrono::seconds kReadDeadline{90};

  std::shared_ptr<VarneloMasterDelegate> delegate() const;
  void setDelegate(std::shared_ptr<VarneloMasterDelegate> delegate);

  // Starts a card read for `withTotalAmt` (the amount handed to the reader; tax and tip only travel in the gateway
  // dictionary). `withURL` is accepted and not used.
  // Amounts are dollars in whole cents below 10^10 (9999999999.99 at most). A double within rounding of a whole
  // number of cents, judged on its first 15 significant digits, is that number of cents: a till's 0.1 + 0.2 is
  // 0.30 on the reader and 30 cents in the sale. Refused with didReceiveCardReaderIssue, and no driver called: a
  // total that is not a number, zero or less, a fraction of a cent (0.125, 12.345) or 10^10 and more ("Invalid
  // Transaction Amount"); a tax or tip that is not a number, negative, a fraction of a cent or 10^10 and more
  // ("Invalid Tax Amount", "Invalid Tip Amount").
  void doReadCard(double withTotalAmt, double withTax, double withTip, const std::string& withCurrency,
                  const std::string& withURL, VarneloSharedAttr::VarneloDeviceMode posMode,
                  std::optional<VarneloSharedAttr::VarneloSupportedReaders> forDevice);
  void doReadCard(double withTotalAmt, double withTax, double withTip, const std::string& withCurrency,
                  const std::string& withURL, VarneloSharedAttr::VarneloDeviceMode posMode);

  // The reader's link was lost (Bluetooth or accessory disconnected, the jack unplugged, the application hanging the
  // reader up): a read under way on that link ends "DEVICE-ERROR", once. Called by the reader manager after it told
  // the application of the loss. A read on a Bluetooth reader does not end for headphones pulled out of the jack,
  // nor a read on the jack for the loss of a Bluetooth reader given up before it.
  enum class ReaderLink { bluetooth, jack };
  void readerLinkLost(ReaderLink link);

  // The application's answer to the final-confirmation request (didReceiveReaderModeUpdate with
  // cardDeviceMode_Confirm): true goes on with the read; the read waits for it.
  void doCardConfirm(bool confirmed);
  // The host's answer to an online request; absent tags are left out. Each tag is the hexadecimal text of its bytes,
  // as the reader takes it: 8A, the authorisation response code (EMV Book 4, A6), is two ASCII characters, so the
  // approval "00" is given as "3030" and the decline "05" as "3035". A bare "00" is the single byte 00, which no
  // reader takes as an approval: the read ends declined, with no error to say why.
  void responseFromHostEMVProcess(const std::optional<platform::Value>& tag8AAuthCode,
                                  const std::optional<platform::Value>& tag91AuthData,
                                  const std::optional<platform::Value>& tag71Script1,
                                  const std::optional<platform::Value>& tag72Script2);
  // TLV through the bound driver. With no driver bound: {"": ""} and "" respectively.
  std::optional<platform::Dictionary> doDecodeTLV(const std::string& tlv);
  std::optional<std::string> doEncodeTLV(const platform::Dictionary& tagsNvalues);
  // Card brand of a (masked) card number: "AMEX", "VISA", "MASTERCARD", "DISCOVER" or "UNKNOWN".
  std::string doDetermineCardType(const std::string& maskedPAN) const;

  // Driver events (both drivers' transaction interfaces).
  void didWait(int64_t checkCardMode) override;
  void didReceiveMessage(const std::string& deviceMessage) override;
  void didReturnCardResult(int64_t cardResult, const std::optional<platform::Dictionary>& cardData) override;
  void didRequestFinalConfirm() override;
  void didRequestOnlineProcess(const std::optional<std::string>& tlv,
                               const std::optional<platform::Dictionary>& cardData) override;
  void didReturnBatchData(const std::string& tlv) override;
  void didReturnTxnResult(int64_t txnResult) override;
  void didReturnTxnError(int64_t errorType, const std::string& errorMessage) override;
  void didReturnDeviceInfo(const std::optional<platform::Dictionary>& forTxn) override;
  void didReturnNoDeviceInfo() override;
  void didReturnSevereError(const std::string& errorMsg) override;

  // The gateway dictionary of the read under way (a copy).
  platform::Dictionary gatewayData() const;
  // Back to the state of a new object (no delegate, no driver, empty dictionaries). For tests.
  void resetForTesting();

 private:
  VarneloMaster();

  // The bound transaction controller, HALVEK first, with this object installed as its delegate.
  struct BoundDriver {
    drennik::TransactionControllerHALVEKContract* halvek = nullptr;
    morvask::TransactionControllerCRVNContract* corvane = nullptr;
    bool bound() const { return halvek != nullptr || corvane != nullptr; }
  };
  BoundDriver bindDriver();
  void bindPair(const PDeviceLoader::LoadedDriver& loaded);
  // The read moved to the other maker's reader: the driver `left` no longer reports to this object (its next read
  // binds it again), and the replaced read, when `stopRead`, is stopped on its own reader.
  void leaveMaker(const BoundDriver& left, bool stopRead);

  void doVerifyDeviceStartProcess();
  void doCardProcessing(uint64_t id);
  void handleSwipedCard(uint64_t id, const platform::Dictionary& cardData);
  void tellSwipedCard(const platform::Dictionary& cardData);
  void handleDeviceInfo(uint64_t id, const std::optional<platform::Dictionary>& forTxn);
  // Starts read `id` on the reader when one is connected (Bluetooth, or the jack); else the read is refused
  // "Card Reader Not Ready".
  void startWhenReady(uint64_t id);
  void handleOnlineRequest(const std::optional<std::string>& tlv, const std::optional<platform::Dictionary>& cardData);
  // Runs `work` on the main thread: at once when already there, else queued on the main queue.
  void onMain(std::function<void()> work);

  // Where the read under way stands. `idle` until this object starts its first read: events then pass through as
  // they come, since no read of this object is there to end.
  enum class ReadPhase { idle, verifying, started, onlineRequested, hostAnswered, ended };
  // Each read has an identity of its own, never reused; a driver event belongs to the read under way when the
  // event arrives, and is dropped when that read is over by the time the event is handled.
  using ReadId = uint64_t;
  [[nodiscard]] ReadId currentRead();
  [[nodiscard]] ReadPhase phase();
  // Whether a driver event of read `id` counts: always while idle, else only while that read is under way and
  // between these phases.
  [[nodiscard]] bool forRead(ReadId id, ReadPhase from, ReadPhase to);
  // forRead, and the event is a step of the read: its deadline starts again.
  [[nodiscard]] bool stepOf(ReadId id, ReadPhase from, ReadPhase to);
  // The first phase in which the bound driver speaks for the read under way: a Corvane reader is asked nothing
  // before its start (a turn after doReadCard), so what its driver says while the read is verified is still the
  // replaced read's.
  [[nodiscard]] ReadPhase firstDriverPhase() const;
  // The one way a read ends. Ends read `id` when it is under way and between `from` and `to`, then runs `tell`
  // (the application's notice of the end, outside the lock); false when no such read was there (nothing told).
  // A read ends at most once; nothing of it is heard after.
  bool endRead(ReadId id, ReadPhase from, ReadPhase to, const char* why, const std::function<void()>& tell);
  // endRead with `txnResult`'s outcome as the notice.
  bool endRead(ReadId id, ReadPhase from, ReadPhase to, int64_t txnResult, const char* why);
  void setPhase(ReadId id, ReadPhase phase);
  // (Re)starts read `id`'s deadline: it ends "TIMEOUT" kReadDeadline from now unless a step or an end comes first.
  void armDeadline(ReadId id);
  // A read belongs to the world it began in: at the first use of this object in another world, the read under way
  // there is over, silently (its application, its reader and its link went with that world), so nothing of it
  // reaches the next world's reads. The delegate, the application's, stays.
  void followWorld();
  void forgetRead();

  VarneloRDRMgr& varneloRDRMgr;
  const PDeviceLoader pDeviceLoader;

  mutable platform::Mutex mutex_;
  std::shared_ptr<VarneloMasterDelegate> delegate_;
  platform::Dictionary gatewayDict;
  drennik::TransactionControllerHALVEKContract* transactionControllerHALVEK = nullptr;
  drennik::DeviceControllerHALVEKContract* deviceControllerHALVEK = nullptr;
  morvask::TransactionControllerCRVNContract* transactionControllerCRVN = nullptr;
  morvask::DeviceControllerCRVNContract* deviceControllerCRVN = nullptr;
  platform::Dictionary connectedDeviceInfo;
  std::optional<VarneloSharedAttr::VarneloDeviceMode> selectedDeviceMode;
  ReadPhase readPhase_ = ReadPhase::idle;
  ReadId readId_ = 0;           // the read under way, or the last one; counts on across resetForTesting
  uint64_t deadlineStamp_ = 0;  // the deadline armed last; an earlier one that comes due is stale
  bool repeatedOnlineRequestLogged_ = false;
  bool readOnJack_ = false;  // an audio-jack reader was connected when the read started
  bool readOnBluetooth_ = true;  // a Bluetooth reader was connected when the read started, or no jack reader was
  std::atomic<uint64_t> world_;  // the world the reads of this object belong to
};
