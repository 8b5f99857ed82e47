// A HALVEK or Corvane reader on Bluetooth LE that loses its link in the middle of a card read, as a point-of-sale
// application meets it through the card-reader manager, the same with either maker: the application hears of the
// loss once (didReceiveBTDisconnect), the manager no longer counts a Bluetooth reader as connected, and the read ends
// at once with one unsuccessful result, "DEVICE-ERROR"; nothing more arrives for it, not even when the application
// answers the online request after the loss; once the application connects the reader again, the next read is
// heard to its end. Each moment runs on virtual time and on the real back end (real threads, the steady clock),
// where ThreadSanitizer sees the SDKs' threads meet the main queue.
#include <gtest/gtest.h>

#include <algorithm>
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
#include "tools/halvek/emv/ZazEvezovReaderResponder.h"

namespace {

using namespace std::chrono_literals;
using Attr = VarneloSharedAttr;
using Strings = std::vector<std::string>;
using R = halvek_sim::ZazEvezovReaderResponder;

// No wait may hang the test: each ends within this much (virtual or real) time.
constexpr platform::Duration kLongestWait = 30s;
// The reader's card read when the link goes before the card: long enough that the card never comes first.
constexpr std::chrono::milliseconds kCardNeverComes{60000};
// The card of the read after the reconnection.
constexpr std::chrono::milliseconds kCardReadAgain{100};
// The reader's online request (event 0248, tag DF3B), long enough to span several Bluetooth LE notifications.
constexpr const char* kOnlineRequest = "0248";

// When the link goes: while the reader waits for the card; halfway through the frame of the card's online request;
// after the online request, before the application's host answer reaches the reader.
// (The cut frame is the HALVEK reader's own.)
enum class Moment { waitingForCard, midFrame, beforeHostAnswer };
enum class Back { simulated, real };
struct Row {
  Moment moment;
  Back back;
  pos::Reader reader = pos::Reader::halvek;
};

std::string rowName(const ::testing::TestParamInfo<Row>& info) {
  static const char* const kMoments[] = {"WaitingForCard", "MidFrame", "BeforeHostAnswer"};
  return pos::nameOf(info.param.reader) + "_" + kMoments[static_cast<int>(info.param.moment)] +
         (info.param.back == Back::real ? "_RealThreads" : "_VirtualTime");
}

// The one end of a read the link's loss cut short.
constexpr const char* kCutReadEnd = "didCompleteEMVCardTransaction:false:DEVICE-ERROR";

// The application: records every notice of both managers, on the main thread, and lets the test act on one.
class App final : public VarneloRDRMgrDelegate, public VarneloMasterDelegate {
 public:
  Strings calls;
  std::function<void(const std::string&)> onCall;

  int count(const std::string& name) const { return static_cast<int>(std::count(calls.begin(), calls.end(), name)); }

  void didSuccessfulBTConnect() override { note("didSuccessfulBTConnect"); }
  void didReceiveBTScanTimeOut() override { note("didReceiveBTScanTimeOut"); }
  void didReceiveBTDisconnect() override { note("didReceiveBTDisconnect"); }
  void didReceiveCardReaderError(int64_t, const std::string&) override { note("didReceiveCardReaderError"); }
  void didReceiveDeviceInfo(const std::optional<platform::Dictionary>&) override { note("didReceiveDeviceInfo"); }
  void didReceiveSwipeSuccess(const platform::Dictionary&, const VarneloCardInfo&) override {
    note("didReceiveSwipeSuccess");
  }
  void didReceiveCardReaderIssue(const std::string&) override { note("didReceiveCardReaderIssue"); }
  void didReceiveReaderModeUpdate(Attr::VarneloDeviceMode mode) override {
    note(mode == Attr::VarneloDeviceMode::cardDeviceMode_Confirm ? "didReceiveReaderModeUpdate:confirm"
                                                                : "didReceiveReaderModeUpdate");
  }
  void requestForHostEMVProcess(const platform::Dictionary&, const std::optional<platform::Value>&,
                                const std::optional<platform::Value>&, const std::string&,
                                const VarneloReceiptTags&) override {
    note("requestForHostEMVProcess");
  }
  void didReceiveFinalEMVBatchData(const std::string&) override { note("didReceiveFinalEMVBatchData"); }
  void didCompleteEMVCardTransaction(bool successful, const std::optional<std::string>& message) override {
    note(std::string("didCompleteEMVCardTransaction:") + (successful ? "true:" : "false:") + message.value_or("-"));
  }
  void didReceiveMessageToDisplay(const std::string& message) override { note("didReceiveMessageToDisplay:" + message); }

 private:
  void note(const std::string& call) {
    calls.push_back(call);
    if (onCall) onCall(call);
  }
};

class LinkLossDuringARead : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    platform::Console::setSink([](const std::string&) {});
    payment_test::resetStacks();
    pos::Options options;
    options.quiet = true;
    options.reader = GetParam().reader;
    if (real()) {
      drennik::ZazEvezov3_MainController::setOwnerChecksEnabled(true);
      ownerViolations = drennik::ZazEvezov3_MainController::ownerViolations();
      world = std::make_unique<pos::SimulatedWorld>(options, false, pos::SimulatedWorld::Time::real);
    } else {
      world = std::make_unique<pos::SimulatedWorld>(options, false);
    }
    // The HALVEK SDK's worker threads belong to the back end they started on: a new world starts its own.
    drennik::CH3_GenericChannelController::resetForTesting();
    drennik::ZazEvezov3_MainController::resetForTesting();
    app = std::make_shared<App>();
    VarneloRDRMgr::sharedInstance().setDelegate(app);
    VarneloMaster::sharedInstance().setDelegate(app);
  }

  void TearDown() override {
    app->onCall = nullptr;
    // Hang up as an application does, and let the SDK's late disconnection notice arrive here, not in the next test.
    auto& manager = VarneloRDRMgr::sharedInstance();
    if (manager.isBTReaderConnected()) {
      const int notices = app->count("didReceiveBTDisconnect");
      manager.disconnectBTReader();
      (void)waitFor([&] { return app->count("didReceiveBTDisconnect") > notices; });
    }
    VarneloRDRMgr::sharedInstance().setDelegate(nullptr);
    VarneloMaster::sharedInstance().setDelegate(nullptr);
    if (real()) {
      // The HALVEK SDK's EMV state is touched only on its own thread.
      EXPECT_EQ(drennik::ZazEvezov3_MainController::ownerViolations(), ownerViolations);
      payment_test::disarmHalvekController();
      world->runFor(50ms);
      payment_test::resetStacks();
      drennik::CH3_GenericChannelController::tearDownForTesting();
      world.reset();
      // What the links posted to the main queue as they went reaches the SDKs now, not the next test.
      platform::RunLoop::main().runFor(100ms);
    } else {
      world->sim().runFor(1s);
      payment_test::resetStacks();
      drennik::CH3_GenericChannelController::tearDownForTesting();
      world.reset();
    }
    payment_test::resetStacks();
    platform::Console::setSink(nullptr);
  }

  bool real() const { return GetParam().back == Back::real; }
  bool corvane() const { return GetParam().reader == pos::Reader::corvane; }
  Attr::VarneloSupportedReaders maker() const {
    return corvane() ? Attr::VarneloSupportedReaders::reader_CORVANE : Attr::VarneloSupportedReaders::reader_HALVEK;
  }
  void connect() {
    const auto address = world->readerAddress();
    auto& manager = VarneloRDRMgr::sharedInstance();
    if (address.byDeviceId) {
      manager.connectBTReaderUseDeviceID(address.text);
    } else {
      manager.connectBTReaderUseSerialNumber(address.text);
    }
  }
  void readCard() {
    VarneloMaster::sharedInstance().doReadCard(12.34, 0, 0, "USD", "",
                                               Attr::VarneloDeviceMode::cardDeviceMode_SwipeOrInsertOrTap, maker());
  }
  int results() const {
    return static_cast<int>(std::count_if(app->calls.begin(), app->calls.end(), [](const std::string& c) {
      return c.rfind("didCompleteEMVCardTransaction", 0) == 0;
    }));
  }
  bool waitFor(const std::function<bool()>& pred) { return world->runUntil(pred, kLongestWait); }

  // The reader's Bluetooth LE link goes, from the reader's side.
  void dropLink() {
    (corvane() ? world->corvane().blePeripheral() : world->halvek().reader().blePeripheral())->dropLink();
  }

  // The card's online request, of which only the first half reaches the phone before the link goes.
  void sendOnlineRequestCutMidFrame() {
    auto& reader = world->halvek().reader();
    reader.queueFault(halvek_sim::ReaderFault::DisconnectMidFrame);
    const platform::Bytes online = R::tlv("DF3B", platform::Bytes(64, 0x5A));
    reader.sendReply(halvek_sim::ReaderLink::Ble, R::c11Frame(0, 0, 0, R::payload(kOnlineRequest, online)));
  }

  uint64_t ownerViolations = 0;
  std::unique_ptr<pos::SimulatedWorld> world;
  std::shared_ptr<App> app;
};

TEST_P(LinkLossDuringARead, ReachesTheApplicationOnceAndEndsTheRead) {
  const Moment moment = GetParam().moment;
  auto& manager = VarneloRDRMgr::sharedInstance();
  manager.startVarneloRDRMgr(maker());
  ASSERT_EQ(manager.detectConnectionType(), Attr::VarneloConnectMode::Connection_None);
  world->attachReader();
  if (moment != Moment::beforeHostAnswer) world->halvek().setReadTime(kCardNeverComes);
  connect();
  ASSERT_TRUE(waitFor([&] { return app->count("didSuccessfulBTConnect") == 1; })) << ::testing::PrintToString(app->calls);
  ASSERT_TRUE(manager.isBTReaderConnected());
  world->preparePayment();

  // The link goes at the moment of the row, from inside the notice that marks it, on the main thread.
  bool dropped = false;
  app->onCall = [&](const std::string& call) {
    if (dropped) return;
    const bool waiting = call == "didReceiveReaderModeUpdate";
    if (moment == Moment::waitingForCard && waiting) {
      dropLink();
    } else if (moment == Moment::midFrame && waiting) {
      sendOnlineRequestCutMidFrame();
    } else if (moment == Moment::beforeHostAnswer && call == "requestForHostEMVProcess") {
      dropLink();
    } else {
      return;
    }
    dropped = true;
  };
  readCard();
  ASSERT_TRUE(waitFor([&] { return app->count("didReceiveBTDisconnect") > 0 && results() > 0; }))
      << ::testing::PrintToString(app->calls);
  EXPECT_TRUE(dropped) << ::testing::PrintToString(app->calls);
  EXPECT_FALSE(manager.isBTReaderConnected());
  EXPECT_FALSE(manager.isReaderConnected());
  EXPECT_EQ(manager.detectConnectionType(), Attr::VarneloConnectMode::Connection_None);

  // The application got the gateway's answer meanwhile and hands it on, as it would; the reader is gone.
  if (moment == Moment::beforeHostAnswer) {
    VarneloMaster::sharedInstance().responseFromHostEMVProcess(platform::Value("3030"), std::nullopt, std::nullopt,
                                                               std::nullopt);
  }
  // The read ended once, right after the loss was heard.
  const auto lost = std::find(app->calls.begin(), app->calls.end(), "didReceiveBTDisconnect");
  ASSERT_NE(lost, app->calls.end());
  EXPECT_EQ(Strings(lost, app->calls.end()), (Strings{"didReceiveBTDisconnect", kCutReadEnd}));
  // Nothing more arrives for the read: no second notice, no second result, no error text. On the real back end a
  // short while gives a late callback its chance; on virtual time every time-out of the read runs out.
  const Strings seen = app->calls;
  if (real()) {
    (void)world->runUntil([] { return false; }, 1500ms);
  } else {
    world->sim().runFor(200s);
  }
  EXPECT_EQ(app->calls, seen);
  EXPECT_EQ(app->count("didReceiveBTDisconnect"), 1);
  EXPECT_EQ(results(), 1);
  EXPECT_FALSE(manager.isBTReaderConnected());

  // The application connects the reader again and the next read is heard to its end: the host's answer, the
  // confirmation, the result.
  app->onCall = [](const std::string& call) {
    if (call == "requestForHostEMVProcess") {
      VarneloMaster::sharedInstance().responseFromHostEMVProcess(platform::Value("3030"), std::nullopt, std::nullopt,
                                                                 std::nullopt);
    } else if (call == "didReceiveReaderModeUpdate:confirm") {
      VarneloMaster::sharedInstance().doCardConfirm(true);
    }
  };
  world->halvek().setReadTime(kCardReadAgain);
  connect();
  ASSERT_TRUE(waitFor([&] { return app->count("didSuccessfulBTConnect") == 2; })) << ::testing::PrintToString(app->calls);
  EXPECT_TRUE(manager.isBTReaderConnected());
  world->preparePayment();
  readCard();
  ASSERT_TRUE(waitFor([&] { return results() == 2; })) << ::testing::PrintToString(app->calls);
  EXPECT_EQ(app->calls.back(), "didCompleteEMVCardTransaction:true:APPROVED");
  EXPECT_EQ(app->count("didReceiveBTDisconnect"), 1);
}

INSTANTIATE_TEST_SUITE_P(Ble, LinkLossDuringARead,
                         ::testing::Values(Row{Moment::waitingForCard, Back::simulated},
                                           Row{Moment::midFrame, Back::simulated},
                                           Row{Moment::beforeHostAnswer, Back::simulated},
                                           Row{Moment::waitingForCard, Back::real},
                                           Row{Moment::midFrame, Back::real},
                                           Row{Moment::beforeHostAnswer, Back::real},
                                           Row{Moment::waitingForCard, Back::simulated, pos::Reader::corvane},
                                           Row{Moment::beforeHostAnswer, Back::simulated, pos::Reader::corvane},
                                           Row{Moment::waitingForCard, Back::real, pos::Reader::corvane},
                                           Row{Moment::beforeHostAnswer, Back::real, pos::Reader::corvane}),
                         rowName);

}  // namespace
