// The card payment on the real back end: real threads and the steady clock. The application's calls, the HALVEK
// SDK's "sendAndDecodeThread" and "timerThread", the reader's frames, the HTTPS client's completions and the main
// queue run concurrently, so ThreadSanitizer sees their interleavings (the simulated scheduler runs one thread at a
// time and hides them). The reader answers through an in-process channel in place of the radio, whose simulation
// runs on virtual time only. Each row is repeated.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "drivers/corvane/adapter/CRVNFacadeSource.h"
#include "drivers/corvane/adapter/DeviceControllerCRVN.h"
#include "drivers/corvane/adapter/TransactionControllerCRVN.h"
#include "drivers/corvane/sdk/DUV_VU3300.h"
#include "drivers/corvane/sdk/device/DUV_Device.h"
#include "drivers/corvane/sdk/rezido/RezIdo.h"
#include "drivers/halvek/adapter/DeviceControllerHALVEK.h"
#include "drivers/halvek/adapter/TransactionControllerHALVEK.h"
#include "drivers/halvek/sdk/facade/HVDeviceController.h"
#include "examples/card_payment/PointOfSale.h"
#include "gateway_client/core/TelvoraGlobals.h"
#include "gateway_client/core/TelvoraRDRTransMgr.h"
#include "platform/Console.h"
#include "platform/Hex.h"
#include "platform/UserDefaults.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/Sleep.h"
#include "reader_manager/VarneloMaster.h"
#include "reader_manager/VarneloRDRMgr.h"
#include "tests/drivers/halvek/sdk/emv/ZazEvezovTestChannel.h"
#include "tools/corvane/SimCorvaneReader.h"
#include "tools/corvane/SimCorvaneTestCard.h"
#include "tools/corvane/SimCorvaneTransactions.h"
#include "tools/gateway/GatewaySimulator.h"
#include "tools/halvek/SimHalvekPaymentReader.h"

namespace {

using namespace std::chrono_literals;
using pos::Outcome;

constexpr const char* kUser = "pos-rt";
constexpr const char* kPassword = "rt-secret";
constexpr const char* kMerchant = "M-RT";

void resetStacks() {
  VarneloMaster::sharedInstance().resetForTesting();
  VarneloRDRMgr::sharedInstance().resetForTesting();
  TelvoraRDRTransMgr::sharedInstance().resetForTesting();
  TelvoraGlobals::sharedInstance().resetForTesting();
  drennik::DeviceControllerHALVEK::resetForTesting();
  drennik::TransactionControllerHALVEK::resetForTesting();
  drennik::HVDeviceController::resetForTesting();
  morvask::DUV_Device::bypassOutput(false);
  morvask::DUV_Device::resetForTesting();
  morvask::RezIdo::resetForTesting();
  morvask::DUV_VU3300::resetForTesting();
  morvask::setCRVNFacadeForTesting(nullptr);
  morvask::DeviceControllerCRVN::resetForTesting();
  morvask::TransactionControllerCRVN::resetForTesting();
  platform::UserDefaults::standard().resetForTesting();
}

// Drains the main queue on this thread, as a host's run loop would, until pred() holds or the real-time limit.
bool pumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + std::min<std::chrono::milliseconds>(limit, 20s);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (platform::drainMainQueue() == 0) platform::sleepFor(1ms);
  }
  return true;
}

class RealThreadsPayment : public ::testing::TestWithParam<pos::Card> {
 protected:
  void SetUp() override {
    platform::Console::setSink([](const std::string&) {});
    resetStacks();
    channel.replyDelay = 2ms;
    channel.btv4Connected = true;
    channel.reader = [this](const platform::Bytes& frame) {
      std::vector<platform::Bytes> out;
      for (const auto& o : reader.respondToFrame(frame)) out.push_back(o.frame);
      return out;
    };
    zaz_test::prepareController(&channel, &unused);
    gateway.addLogin(kUser, kPassword, "SK-RT");
    gateway.start();
  }
  void TearDown() override {
    gateway.stop();
    resetStacks();
    auto& ctl = drennik::ZazEvezov3_MainController::sharedController();
    ctl.setDelegate(nullptr);
    ctl.cancelAllCallbackSelector();
    ctl.stopTimerInAllThread();
    (void)pumpUntil([] { return false; }, 50ms);
    platform::Console::setSink(nullptr);
  }

  // The reader outlives the channel, whose threads call it.
  halvek_sim::SimHalvekPaymentReader reader;
  zaz_test::TestChannel channel{true};
  zaz_test::Recorder unused;
  toolgateway::GatewaySimulator gateway;
};

TEST_P(RealThreadsPayment, RepeatedPaymentsEachPostOneSale) {
  pos::Options o;
  o.quiet = true;
  o.card = GetParam();
  o.amountCents = 4321;
  reader.presentCard(o.card == pos::Card::tap ? halvek_sim::PresentedCard::tap : halvek_sim::PresentedCard::chip);
  pos::PointOfSale app(o, {toolgateway::GatewaySimulator::kHostName, kUser, kPassword, std::nullopt, kMerchant},
                       pumpUntil);
  app.start();
  // The reader is on its link from the start (no scan on this back end).
  platform::UserDefaults::standard().setBool(VarneloSharedAttr::bluetoothReaderAvailableKey, true);
  ASSERT_EQ(app.logIn(), std::nullopt);

  constexpr int kRepeats = 4;
  for (int i = 0; i < kRepeats; ++i) {
    gateway.clearRequests();
    const Outcome out = app.pay();
    ASSERT_EQ(out.kind, Outcome::Kind::approved) << "payment " << i << ": " << out.reason;
    // The sale's answer and the reader's result may race; neither repeats.
    (void)pumpUntil([] { return false; }, 20ms);
    int sales = 0;
    for (const auto& r : gateway.requests()) sales += r.method == "POST" && r.target == "/txns" ? 1 : 0;
    EXPECT_EQ(sales, 1);
    const auto& calls = app.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "didCompleteEMVCardTransaction"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "didCompleteRDRTransaction"), 1);
    EXPECT_EQ(reader.lastRead().amountMinor, 4321u);
  }
}

INSTANTIATE_TEST_SUITE_P(CardPayment, RealThreadsPayment, ::testing::Values(pos::Card::chip, pos::Card::tap));

// A Corvane VU3300 on the device object's direct link (the reader answers inside the send), playing each chip
// payment from its script.
class RealThreadsCorvanePayment : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Console::setSink([](const std::string&) {});
    resetStacks();
    morvask::RezIdo::disableAudioDetection();
    morvask::DUV_Device::setDeviceType(kVU3300);
    morvask::DUV_Device::sharedController().assignBypassDelegate(reader->bypassPeer());
    morvask::DUV_Device::bypassOutput(true);
    gateway.addLogin(kUser, kPassword, "SK-RT");
    gateway.start();
  }
  void TearDown() override {
    gateway.stop();
    // The reader's threads stop before the device object they deliver to goes.
    morvask::DUV_Device::bypassOutput(false);
    (void)pumpUntil([] { return false; }, 200ms);
    script.reset();
    reader.reset();
    resetStacks();
    platform::Console::setSink(nullptr);
  }

  static constexpr int kVU3300 = 8;
  std::unique_ptr<corvane_sim::SimCorvaneReader> reader = std::make_unique<corvane_sim::SimCorvaneReader>();
  corvane_sim::SimCorvaneTestCard card;
  std::shared_ptr<corvane_sim::SimCorvaneTransactionScript> script;
  toolgateway::GatewaySimulator gateway;
};

TEST_F(RealThreadsCorvanePayment, RepeatedChipPaymentsEachPostOneSale) {
  pos::Options o;
  o.quiet = true;
  o.reader = pos::Reader::corvane;
  o.amountCents = 1999;
  pos::PointOfSale app(o, {toolgateway::GatewaySimulator::kHostName, kUser, kPassword, std::nullopt, kMerchant},
                       pumpUntil);
  app.start();
  platform::UserDefaults::standard().setBool(VarneloSharedAttr::bluetoothReaderAvailableKey, true);
  ASSERT_EQ(app.logIn(), std::nullopt);

  constexpr int kRepeats = 3;
  for (int i = 0; i < kRepeats; ++i) {
    gateway.clearRequests();
    script = corvane_sim::SimCorvaneTransactionScript::install(*reader, corvane_sim::CorvaneLink::Bypass);
    const platform::Bytes ksn = card.playChip(*script, 1999, 0x0000);
    const Outcome out = app.pay();
    ASSERT_EQ(out.kind, Outcome::Kind::approved) << "payment " << i << ": " << out.reason;
    (void)pumpUntil([] { return false; }, 20ms);
    std::vector<testsupport::RecordedRequest> sales;
    for (const auto& r : gateway.requests()) {
      if (r.method == "POST" && r.target == "/txns") sales.push_back(r);
    }
    ASSERT_EQ(sales.size(), 1u);
    const auto body = nlohmann::json::parse(sales.front().body);
    EXPECT_EQ(body["total"], 1999);
    EXPECT_EQ(body["payment"].value("ksn", ""), platform::toHex(ksn, platform::HexCase::lower));
    const auto& calls = app.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "didCompleteEMVCardTransaction"), 1);
  }
}

}  // namespace
