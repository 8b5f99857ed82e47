// A Corvane card read that the reader or the phone cuts short, as a point-of-sale application meets it through the
// card-reader manager: the reader refuses or garbles the answer to the authentication the SDK sends by itself
// after the card's first result (a NAK on Bluetooth LE, the answer's second half a second late, noise on the
// headphone jack), or Bluetooth is switched off and on while the read runs. Each time the application hears of it
// and the read is over: a failed authentication ends the read with a result that is not an approval; a switched
// off radio gives one didReceiveBTDisconnect and no Bluetooth reader counts as connected. Afterwards the next read
// is heard to its end. Each row runs on virtual time and on the real back end (real threads, the steady clock).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "drivers/halvek/sdk/channel/links/CH3_GenericChannelController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_MainController.h"
#include "examples/card_payment/SimulatedWorld.h"
#include "platform/Console.h"
#include "platform/core/RunLoop.h"
#include "reader_manager/VarneloMaster.h"
#include "reader_manager/VarneloRDRMgr.h"
#include "tests/examples/PaymentStacks.h"

namespace {

using namespace std::chrono_literals;
using Attr = VarneloSharedAttr;
using Strings = std::vector<std::string>;

// No wait may hang the test: each ends within this much (virtual or real) time.
constexpr platform::Duration kLongestWait = 60s;
// The reader's commands: the authentication the SDK sends after the card's first result.
constexpr uint8_t kCmdEmv = 0x60;
constexpr uint8_t kSubAuthenticate = 0x11;
// Noise on the jack, far above the reader's signal.
constexpr double kLoudNoise = 20000.0;

enum class Fault { authenticationNak, authenticationLateHalf, authenticationNoise, radioOffWaiting, radioOffOnline };
enum class Back { simulated, real };
struct Row {
  Fault fault;
  Back back;
};

std::string nameOf(const Row& row) {
  static const char* const kFaults[] = {"AuthenticationNak", "AuthenticationLateHalf", "AuthenticationNoiseOnJack",
                                        "RadioOffWaitingForCard", "RadioOffBeforeHostAnswer"};
  return std::string(kFaults[static_cast<int>(row.fault)]) + (row.back == Back::real ? "_RealThreads" : "_VirtualTime");
}
std::string rowName(const ::testing::TestParamInfo<Row>& info) { return nameOf(info.param); }
void PrintTo(const Row& row, std::ostream* os) { *os << nameOf(row); }

bool onJack(Fault f) { return f == Fault::authenticationNoise; }
bool radioOff(Fault f) { return f == Fault::radioOffWaiting || f == Fault::radioOffOnline; }

// The application: records every notice of both managers, on the main thread, and lets the test act on one.
class App final : public VarneloRDRMgrDelegate, public VarneloMasterDelegate {
 public:
  Strings calls;
  std::function<void(const std::string&)> onCall;

  int count(const std::string& name) const { return static_cast<int>(std::count(calls.begin(), calls.end(), name)); }
  int countPrefix(const std::string& prefix) const {
    return static_cast<int>(
        std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
  }

  void didSuccessfulBTConnect() override { note("didSuccessfulBTConnect"); }
  void didReceiveBTDisconnect() override { note("didReceiveBTDisconnect"); }
  void didReceiveAudioConnectedNotice() override { note("didReceiveAudioConnectedNotice"); }
  void didReceiveAudioDisconnectedNotice() override { note("didReceiveAudioDisconnectedNotice"); }
  void didReceiveCardReaderError(int64_t, const std::string&) override { note("didReceiveCardReaderError"); }
  void didReceiveCardReaderIssue(const std::string& issue) override { note("didReceiveCardReaderIssue:" + issue); }
  void didReceiveReaderModeUpdate(Attr::VarneloDeviceMode) override { note("didReceiveReaderModeUpdate"); }
  void requestForHostEMVProcess(const platform::Dictionary&, const std::optional<platform::Value>&,
                                const std::optional<platform::Value>&, const std::string&,
                                const VarneloReceiptTags&) override {
    note("requestForHostEMVProcess");
  }
  void didCompleteEMVCardTransaction(bool successful, const std::optional<std::string>& msg) override {
    note(std::string("didCompleteEMVCardTransaction:") + (successful ? "true:" : "false:") + msg.value_or(""));
  }
  void didReceiveMessageToDisplay(const std::string& message) override { note("didReceiveMessageToDisplay:" + message); }

 private:
  void note(const std::string& call) {
    calls.push_back(call);
    if (onCall) onCall(call);
  }
};

class CorvaneReadCutShort : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    platform::Console::setSink([](const std::string&) {});
    payment_test::resetStacks();
    pos::Options options;
    options.quiet = true;
    options.reader = pos::Reader::corvane;
    options.link = onJack(GetParam().fault) ? pos::Link::audio : pos::Link::ble;
    options.card = pos::Card::chip;
    options.amountCents = 1234;
    world = std::make_unique<pos::SimulatedWorld>(options, false,
                                                  real() ? pos::SimulatedWorld::Time::real
                                                         : pos::SimulatedWorld::Time::simulated);
    drennik::CH3_GenericChannelController::resetForTesting();
    drennik::ZazEvezov3_MainController::resetForTesting();
    app = std::make_shared<App>();
    VarneloRDRMgr::sharedInstance().setDelegate(app);
    VarneloMaster::sharedInstance().setDelegate(app);
  }

  void TearDown() override {
    if (HasFailure()) std::printf("  notices: %s\n", ::testing::PrintToString(app->calls).c_str());
    app->onCall = nullptr;
    world->corvane().setRequestObserver(nullptr);
    auto& manager = VarneloRDRMgr::sharedInstance();
    if (manager.isBTReaderConnected()) {
      const int notices = app->count("didReceiveBTDisconnect");
      manager.disconnectBTReader();
      (void)waitFor([&] { return app->count("didReceiveBTDisconnect") > notices; });
    } else if (onJack(GetParam().fault)) {
      manager.disconnectAudioReader();
    }
    VarneloRDRMgr::sharedInstance().setDelegate(nullptr);
    VarneloMaster::sharedInstance().setDelegate(nullptr);
    world->runFor(real() ? platform::Duration(100ms) : platform::Duration(1s));
    payment_test::resetStacks();
    drennik::CH3_GenericChannelController::tearDownForTesting();
    world.reset();
    if (real()) platform::RunLoop::main().runFor(100ms);
    payment_test::resetStacks();
    platform::Console::setSink(nullptr);
  }

  bool real() const { return GetParam().back == Back::real; }
  bool waitFor(const std::function<bool()>& pred) { return world->runUntil(pred, kLongestWait); }

  // Connects the reader on its link and readies it for a chip payment.
  void connect() {
    auto& manager = VarneloRDRMgr::sharedInstance();
    const int connects = app->count("didSuccessfulBTConnect");
    if (onJack(GetParam().fault)) {
      manager.connectAudioReader();
    } else {
      manager.connectBTReaderUseDeviceID(world->readerAddress().text);
    }
    ASSERT_TRUE(waitFor([&] { return app->count("didSuccessfulBTConnect") > connects; }));
    world->preparePayment();
  }

  void readCard() {
    VarneloMaster::sharedInstance().doReadCard(12.34, 0, 0, "USD", "",
                                               Attr::VarneloDeviceMode::cardDeviceMode_SwipeOrInsertOrTap,
                                               Attr::VarneloSupportedReaders::reader_CORVANE);
  }

  static void approve() {
    VarneloMaster::sharedInstance().responseFromHostEMVProcess(platform::Value("3030"), std::nullopt, std::nullopt,
                                                               std::nullopt);
  }

  std::unique_ptr<pos::SimulatedWorld> world;
  std::shared_ptr<App> app;
};

TEST_P(CorvaneReadCutShort, TheApplicationHearsOfItAndTheReadEnds) {
  const Fault fault = GetParam().fault;
  auto& manager = VarneloRDRMgr::sharedInstance();
  manager.startVarneloRDRMgr(Attr::VarneloSupportedReaders::reader_CORVANE);
  world->attachReader();
  connect();
  if (HasFatalFailure()) return;

  // The fault of the row, at its moment.
  std::atomic<int> authentications{0};
  switch (fault) {
    case Fault::authenticationNak:
      world->corvane().queueFaultFor(kCmdEmv, kSubAuthenticate, corvane_sim::CorvaneFault::Nak);
      break;
    case Fault::authenticationLateHalf:
      world->corvane().queueFaultFor(kCmdEmv, kSubAuthenticate, corvane_sim::CorvaneFault::LateSecondHalf);
      break;
    case Fault::authenticationNoise:
      // The line goes noisy as the reader hears the authentication, so its answer is lost in the noise.
      world->corvane().setRequestObserver([this, &authentications](const corvane_sim::CorvaneRequest& r) {
        if (r.command == kCmdEmv && r.subCommand == kSubAuthenticate && authentications++ == 0) {
          world->jack().setNoise(kLoudNoise);
        }
      });
      break;
    case Fault::radioOffWaiting:
    case Fault::radioOffOnline:
      app->onCall = [this, fault](const std::string& call) {
        const bool moment = fault == Fault::radioOffWaiting ? call == "didReceiveReaderModeUpdate"
                                                            : call == "requestForHostEMVProcess";
        if (moment && world->radio().state() == platform::ble::ManagerState::PoweredOn) {
          world->radio().setState(platform::ble::ManagerState::PoweredOff);
        }
      };
      break;
  }
  readCard();

  if (radioOff(fault)) {
    ASSERT_TRUE(waitFor([&] { return app->count("didReceiveBTDisconnect") > 0; }));
    EXPECT_FALSE(manager.isBTReaderConnected());
    EXPECT_EQ(manager.detectConnectionType(), Attr::VarneloConnectMode::Connection_None);
    // The application got the gateway's answer meanwhile and hands it on; the reader is out of reach.
    if (fault == Fault::radioOffOnline) approve();
    world->radio().setState(platform::ble::ManagerState::PoweredOn);
  } else {
    ASSERT_TRUE(waitFor([&] { return app->countPrefix("didCompleteEMVCardTransaction") > 0; }));
    world->jack().setNoise(0.0);
  }
  // Whatever still comes of the cut read: at most its one result, never an approval, no online request after the
  // fault, no second disconnection notice. On the real back end a short while gives a late callback its chance; on
  // virtual time every time-out of the read runs out.
  if (real()) {
    (void)world->runUntil([] { return false; }, 1500ms);
  } else {
    world->sim().runFor(150s);
  }
  EXPECT_LE(app->countPrefix("didCompleteEMVCardTransaction"), 1);
  EXPECT_EQ(app->countPrefix("didCompleteEMVCardTransaction:true"), 0);
  EXPECT_EQ(app->count("requestForHostEMVProcess"), fault == Fault::radioOffOnline ? 1 : 0);
  EXPECT_LE(app->count("didReceiveBTDisconnect"), 1);
  if (!radioOff(fault)) {
    EXPECT_EQ(app->countPrefix("didCompleteEMVCardTransaction:false"), 1);
    EXPECT_TRUE(manager.isReaderConnected());
  }

  // The next read is heard to its end: the host's answer, then the approval.
  app->onCall = [](const std::string& call) {
    if (call == "requestForHostEMVProcess") approve();
  };
  world->corvane().setRequestObserver(nullptr);
  if (radioOff(fault)) {
    // Bluetooth is back: the application connects the reader again.
    connect();
    if (HasFatalFailure()) return;
    EXPECT_TRUE(manager.isBTReaderConnected());
  } else {
    world->preparePayment();
  }
  const int before = app->countPrefix("didCompleteEMVCardTransaction:true");
  readCard();
  ASSERT_TRUE(waitFor([&] { return app->countPrefix("didCompleteEMVCardTransaction:true") > before; }));
  EXPECT_EQ(app->count("didReceiveBTDisconnect"), radioOff(fault) ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Corvane, CorvaneReadCutShort,
    ::testing::Values(Row{Fault::authenticationNak, Back::simulated}, Row{Fault::authenticationLateHalf, Back::simulated},
                      Row{Fault::authenticationNoise, Back::simulated}, Row{Fault::radioOffWaiting, Back::simulated},
                      Row{Fault::radioOffOnline, Back::simulated}, Row{Fault::authenticationNak, Back::real},
                      Row{Fault::authenticationLateHalf, Back::real}, Row{Fault::authenticationNoise, Back::real},
                      Row{Fault::radioOffWaiting, Back::real}, Row{Fault::radioOffOnline, Back::real}),
    rowName);

}  // namespace
