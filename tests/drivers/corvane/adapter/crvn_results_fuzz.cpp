// Fuzz target: reader records of any shape reaching the transaction controller (the record's tags and stripe data
// come from the reader), and TLV text given to doDecodeTLV. Nothing may crash or read past a buffer.
//
// Input: byte 0 picks the result code, byte 1 the card type and flags, byte 2 the error code; the rest is split
// in two at byte 3's value: reader TLV for the record's tags, and stripe card data.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "drivers/corvane/adapter/CRVNFacadeSource.h"
#include "drivers/corvane/adapter/TransactionControllerCRVN.h"
#include "drivers/corvane/sdk/DUVUtility.h"
#include "platform/Console.h"

namespace {

class QuietFacade final : public morvask::DUV_VU3300_Interface {
 public:
  void setDelegate(std::shared_ptr<morvask::DUV_VU3300_Delegate> d) override { bound = std::move(d); }
  std::shared_ptr<morvask::DUV_VU3300_Delegate> delegate() const override { return bound; }
  bool device_isConnected(int32_t) override { return false; }
  bool device_isAudioReaderConnected() override { return false; }
  uint32_t device_connectToAudioReader() override { return 0; }
  uint32_t device_cancelConnectToAudioReader() override { return 0; }
  bool device_enableBLEDeviceSearch(std::optional<platform::ble::UUID>) override { return true; }
  bool device_disableBLEDeviceSearch() override { return true; }
  std::optional<platform::ble::UUID> device_connectedBLEDevice() override { return std::nullopt; }
  void device_disconnectBLE() override {}
  uint32_t device_cancelTransaction() override { return 0; }
  std::string device_getResponseCodeString(int32_t) override { return {}; }
  uint32_t device_startTransaction(double, double, int32_t, int32_t, const std::optional<platform::Bytes>&, bool,
                                   bool) override {
    return 0;
  }
  void emv_disableAutoAuthenticateTransaction(bool) override {}
  uint32_t emv_completeOnlineEMVTransaction(bool, const std::optional<platform::Bytes>&) override { return 0; }
  uint32_t emv_retrieveTerminalData(platform::Dictionary*) override { return 0; }

  std::shared_ptr<morvask::DUV_VU3300_Delegate> bound;
};

struct Sink final : morvask::TransactionControlCRVNDelegate {
  void didWait(int64_t) override {}
  void didReceiveMessage(const std::string&) override {}
  void didReturnCardResult(int64_t, const std::optional<platform::Dictionary>&) override {}
  void didRequestFinalConfirm() override {}
  void didRequestOnlineProcess(const std::optional<std::string>&, const std::optional<platform::Dictionary>&) override {}
  void didReturnBatchData(const std::string&) override {}
  void didReturnTxnResult(int64_t) override {}
  void didReturnTxnError(int64_t, const std::string&) override {}
  void didReturnDeviceInfo(const std::optional<platform::Dictionary>&) override {}
  void didReturnNoDeviceInfo() override {}
  void didReturnSevereError(const std::string&) override {}
};

std::optional<platform::Dictionary> partOf(const platform::Dictionary& split, const char* key) {
  if (const platform::Dictionary* d = platform::dictionaryFor(split, key)) return *d;
  return std::nullopt;
}

morvask::TransactionControllerCRVN& controller() {
  static QuietFacade* facade = new QuietFacade();
  static bool ready = [] {
    platform::Console::setSink([](const std::string&) {});
    morvask::setCRVNFacadeForTesting(facade);
    morvask::TransactionControllerCRVN::resetForTesting();
    morvask::TransactionControllerCRVN::sharedInstance().setDelegate(std::make_shared<Sink>());
    return true;
  }();
  (void)ready;
  return morvask::TransactionControllerCRVN::sharedInstance();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static constexpr int32_t kResults[] = {-1, 0, 2, 4, 0x10, 0x11, 1, 3};
  static constexpr int32_t kErrors[] = {0, 0xEE23, 0xEE00, 0xFF03};
  auto& txn = controller();
  if (size < 4) return 0;
  const size_t cut = 4 + std::min<size_t>(data[3], size - 4);
  const std::span<const uint8_t> tags(data + 4, cut - 4);
  const std::span<const uint8_t> stripe(data + cut, size - cut);

  auto record = std::make_shared<morvask::DUVEMVData>();
  record->resultCodeV2 = kResults[data[0] % 8];
  record->cardType = (data[1] & 0x03) - 1;  // -1 neither, 0 contact, 1 contactless, 2 neither
  record->hasAdvise = (data[1] & 0x04) != 0;
  record->hasReversal = (data[1] & 0x08) != 0;
  const auto split = morvask::DUVUtility::processTLV(tags);
  if ((data[1] & 0x10) == 0) record->unencryptedTags = partOf(split, "tags");
  if ((data[1] & 0x20) == 0) record->encryptedTags = partOf(split, "encrypted");
  record->maskedTags = partOf(split, "masked");
  if ((data[1] & 0x40) == 0 && !tags.empty()) record->KSN = platform::Bytes(tags.begin(), tags.end());
  if ((data[1] & 0x80) == 0) {
    record->cardData = std::make_shared<morvask::DUVMSRData>();
    record->cardData->cardData = platform::Bytes(stripe.begin(), stripe.end());
    record->cardData->encTrack2 = platform::Bytes(stripe.begin(), stripe.end());
  }
  // A new read now and then, so the once-per-read rules are exercised both ways.
  if ((data[2] & 0x80) != 0) txn.doCardReaderTransaction({{"amount", "1.00"}, {"transactionType", 0},
                                                          {"checkCardTimeout", 60}});
  txn.emvTransactionData((data[2] & 0x40) != 0 ? nullptr : record, kErrors[data[2] % 4]);

  // The same bytes as TLV text, and as text that is not hex at all.
  (void)txn.doDecodeTLV(morvask::DUVUtility::dataToHexString(tags));
  (void)txn.doDecodeTLV(std::string(reinterpret_cast<const char*>(stripe.data()), stripe.size()));
  return 0;
}
