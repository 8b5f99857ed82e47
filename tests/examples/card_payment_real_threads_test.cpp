// The card payment on the real back end: real threads and the steady clock. The application's calls, the HALVEK
// SDK's "sendAndDecodeThread" and "timerThread", the reader's frames, the HTTPS client's completions and the main
// queue run concurrently, so ThreadSanitizer sees their interleavings (the simulated scheduler runs one thread at a
// time and hides them). The reader answers through an in-process channel in place of the radio, whose simulation
// runs on virtual time only. Each row is repeated.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "drivers/halvek/adapter/DeviceControllerHALVEK.h"
#include "drivers/halvek/adapter/TransactionControllerHALVEK.h"
#include "drivers/halvek/sdk/facade/HVDeviceController.h"
#include "examples/card_payment/PointOfSale.h"
#include "gateway_client/core/TelvoraGlobals.h"
#include "gateway_client/core/TelvoraRDRTransMgr.h"
#include "platform/Console.h"
#include "platform/UserDefaults.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/Sleep.h"
#include "reader_manager/VarneloMaster.h"
#include "reader_manager/VarneloRDRMgr.h"
#include "tests/drivers/halvek/sdk/emv/ZazEvezovTestChannel.h"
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

  zaz_test::TestChannel channel{true};
  zaz_test::Recorder unused;
  halvek_sim::SimHalvekPaymentReader reader;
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

}  // namespace
