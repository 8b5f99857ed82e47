// A Corvane card read that the reader or the phone cuts short, as a point-of-sale application meets it through the
// card-reader manager: the reader refuses or garbles the answer to the authentication the SDK sends by itself
// after the card's first result (a NAK on Bluetooth LE, the answer's second half a second late, noise on the
// headphone jack), or Bluetooth is switched off and on while the read runs. Each time the application hears of it
// and the read is over: a failed authentication ends the read with a result that is not an approval; a switched
// off radio gives one didReceiveBTDisconnect and no Bluetooth reader counts as connected. Afterwards the next read
// is heard to its end. Each row runs on virtual time and on the real back end (real threads, the steady clock).
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "examples/card_payment/SimulatedWorld.h"
#include "reader_manager/VarneloMaster.h"
#include "reader_manager/VarneloRDRMgr.h"
#include "tests/examples/ManagerWorld.h"

namespace {

using namespace std::chrono_literals;
using Attr = VarneloSharedAttr;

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

class CorvaneReadCutShort : public ::testing::TestWithParam<Row>, protected payment_test::ManagerWorld {
 protected:
  void SetUp() override {
    pos::Options options;
    options.reader = pos::Reader::corvane;
    options.link = onJack(GetParam().fault) ? pos::Link::audio : pos::Link::ble;
    options.card = pos::Card::chip;
    options.amountCents = 1234;
    openWorld(options, GetParam().back == Back::real ? Time::real : Time::simulated, kLongestWait);
  }

  void TearDown() override {
    world->corvane().setRequestObserver(nullptr);
    closeWorld();
  }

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
        const bool moment = fault == Fault::radioOffWaiting ? payment_test::isModeUpdate(call)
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
  letLateNoticesCome(150s);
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
