// The transaction controller on real threads: the reader's final record arrives on another thread while the host's
// answer is being completed, and the read still reports exactly one result.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "drivers/corvane/adapter/CRVNFacadeSource.h"
#include "drivers/corvane/adapter/TransactionControllerCRVN.h"
#include "platform/Console.h"

namespace {

using platform::Bytes;
using platform::Dictionary;

// Answers at once; touched by the calling thread only.
class InstantFacade final : public morvask::DUV_VU3300_Interface {
 public:
  // The delegate is dropped and never reported back, because the test hands records straight to
  // the controller's emvTransactionData.
  void setDelegate(std::shared_ptr<morvask::DUV_VU3300_Delegate>) override {}
  std::shared_ptr<morvask::DUV_VU3300_Delegate> delegate() const override { return nullptr; }
  bool device_isConnected(int32_t) override { return true; }
  bool device_isAudioReaderConnected() override { return false; }
  uint32_t device_connectToAudioReader() override { return 0; }
  uint32_t device_cancelConnectToAudioReader() override { return 0; }
  bool device_enableBLEDeviceSearch(std::optional<platform::ble::UUID>) override { return true; }
  bool device_disableBLEDeviceSearch() override { return true; }
  std::optional<platform::ble::UUID> device_connectedBLEDevice() override { return std::nullopt; }
  void device_disconnectBLE() override {}
  uint32_t device_cancelTransaction() override { return 0; }
  std::string device_getResponseCodeString(int32_t) override { return "text"; }
  uint32_t device_startTransaction(double, double, int32_t, int32_t, const std::optional<Bytes>&, bool,
                                   bool) override {
    return 0;
  }
  void emv_disableAutoAuthenticateTransaction(bool) override {}
  // The reader's final record can come while this call still waits for its reply, or after it returned.
  uint32_t emv_completeOnlineEMVTransaction(bool, const std::optional<Bytes>&) override {
    // Raised before the yields, so the reader thread is released while this call is still in
    // progress. With few spins the call may return first, with more the record is likelier to land
    // inside it.
    completing = true;
    for (int i = 0; i < spins; ++i) std::this_thread::yield();
    return 0;
  }
  // Atomic because the reader thread polls it while the completing thread sets it. spins needs no
  // such care: it is written before the reader thread starts and read only by the completing
  // thread.
  std::atomic<bool> completing{false};
  int spins = 0;
  uint32_t emv_retrieveTerminalData(Dictionary*) override { return 0; }
};

// The counters are atomic because callbacks can come from the test's thread or from the reader
// thread.
struct Counts final : morvask::TransactionControlCRVNDelegate {
  void didWait(int64_t) override {}
  void didReceiveMessage(const std::string&) override {}
  void didReturnCardResult(int64_t, const std::optional<Dictionary>&) override {}
  void didRequestFinalConfirm() override {}
  void didRequestOnlineProcess(const std::optional<std::string>&, const std::optional<Dictionary>&) override {
    ++online;
  }
  void didReturnBatchData(const std::string&) override {}
  void didReturnTxnResult(int64_t result) override {
    ++results;
    if (result == 0) ++approved;
  }
  void didReturnTxnError(int64_t, const std::string&) override {}
  void didReturnDeviceInfo(const std::optional<Dictionary>&) override {}
  void didReturnNoDeviceInfo() override {}
  void didReturnSevereError(const std::string&) override {}
  std::atomic<int> online{0};
  std::atomic<int> results{0};
  std::atomic<int> approved{0};
};

// Builds a fresh record each time, so the two threads never share one; only the result code
// differs between calls.
std::shared_ptr<morvask::DUVEMVData> record(int32_t resultCodeV2) {
  auto r = std::make_shared<morvask::DUVEMVData>();
  r->resultCodeV2 = resultCodeV2;
  r->cardType = 0;
  r->KSN = Bytes{0xFF, 0xFF, 0x98, 0x76, 0x54, 0x32, 0x10, 0xE0, 0x00, 0x01};
  r->unencryptedTags = Dictionary{{"9F39", Bytes{0x05}}};
  return r;
}

}  // namespace

// The round number varies the spins (i % 4), the reader's extra yield (i % 2) and the final code
// (i % 3). The pattern repeats every 12 rounds, so 300 rounds run each combination 25 times under
// different scheduling.
TEST(TransactionControllerRealThreads, FinalRecordRacingTheCompletionGivesOneResult) {
  platform::Console::setSink([](const std::string&) {});
  InstantFacade facade;
  morvask::setCRVNFacadeForTesting(&facade);
  morvask::TransactionControllerCRVN::resetForTesting();
  auto& txn = morvask::TransactionControllerCRVN::sharedInstance();
  constexpr int kReads = 300;
  for (int i = 0; i < kReads; ++i) {
    // New counters for each round, so the expected totals are per read and not cumulative.
    auto counts = std::make_shared<Counts>();
    txn.setDelegate(counts);
    txn.doCardReaderTransaction({{"amount", "1.00"}, {"transactionType", 0}, {"checkCardTimeout", 60}});
    txn.emvTransactionData(record(4), 0);
    // Result code 4 must have led to the online request by the time the call returns. A failed
    // ASSERT leaves the test at once, which is possible here because no thread is running yet.
    ASSERT_EQ(counts->online.load(), 1);
    // Must be lowered before the thread starts: a value left true from the previous round would
    // let the final record through before this completion began.
    facade.completing = false;
    facade.spins = i % 4;
    // txn and facade can be captured by reference because the thread is joined within the round; i
    // is copied.
    std::thread reader([&txn, &facade, i] {
      while (!facade.completing.load()) std::this_thread::yield();
      if (i % 2 == 0) std::this_thread::yield();
      // Every third round delivers code 1, which must not count as approved; the others deliver 0,
      // which must.
      txn.emvTransactionData(record(i % 3 == 0 ? 1 : 0), 0);
    });
    // Has to reach emv_completeOnlineEMVTransaction, since the reader thread waits for completing
    // and the join below would otherwise never return.
    txn.doSendHostEMVResponse({{"8A", "3030"}});
    reader.join();
    // Both sides have finished after the join, so the counts are final. Zero results would mean
    // the record was lost in the race, two that both paths reported it.
    EXPECT_EQ(counts->results.load(), 1) << "read " << i;
    EXPECT_EQ(counts->approved.load(), i % 3 == 0 ? 0 : 1) << "read " << i;
    EXPECT_EQ(counts->online.load(), 1) << "read " << i;
  }
  morvask::TransactionControllerCRVN::resetForTesting();
  // The facade is a local of this test, so the pointer to it is cleared before it goes out of
  // scope.
  morvask::setCRVNFacadeForTesting(nullptr);
  platform::Console::setSink(nullptr);
}
