// A HALVEK or Corvane reader on Bluetooth LE that loses its link in the middle of a card read, as a point-of-sale
// application meets it through the card-reader manager, the same with either maker: the application hears of the
// loss once (didReceiveBTDisconnect), the manager no longer counts a Bluetooth reader as connected, and the read ends
// at once with one unsuccessful result, "DEVICE-ERROR"; nothing more arrives for it, not even when the application
// answers the online request after the loss; once the application connects the reader again, the next read is
// heard to its end. Each moment runs on virtual time and on the real back end (real threads, the steady clock),
// where ThreadSanitizer sees the SDKs' threads meet the main queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "drivers/halvek/sdk/emv/ZazEvezov3_MainController.h"
#include "examples/card_payment/SimulatedWorld.h"
#include "reader_manager/VarneloMaster.h"
#include "reader_manager/VarneloRDRMgr.h"
#include "tests/examples/ManagerWorld.h"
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
// The reader asks for the final confirmation; every other mode update says it waits for a card.
constexpr const char* kConfirmRequest = "didReceiveReaderModeUpdate:cardDeviceMode_Confirm";

class LinkLossDuringARead : public ::testing::TestWithParam<Row>, protected payment_test::ManagerWorld {
 protected:
  void SetUp() override {
    pos::Options options;
    options.reader = GetParam().reader;
    if (GetParam().back == Back::real) {
      drennik::ZazEvezov3_MainController::setOwnerChecksEnabled(true);
      ownerViolations = drennik::ZazEvezov3_MainController::ownerViolations();
    }
    openWorld(options, GetParam().back == Back::real ? Time::real : Time::simulated, kLongestWait);
  }

  void TearDown() override {
    hangUp();
    // The HALVEK SDK's EMV state is touched only on its own thread.
    if (real()) {
      EXPECT_EQ(drennik::ZazEvezov3_MainController::ownerViolations(), ownerViolations);
    }
    closeWorld();
  }

  bool corvane() const { return GetParam().reader == pos::Reader::corvane; }
  Attr::VarneloSupportedReaders maker() const {
    return corvane() ? Attr::VarneloSupportedReaders::reader_CORVANE : Attr::VarneloSupportedReaders::reader_HALVEK;
  }
  void readCard() {
    VarneloMaster::sharedInstance().doReadCard(12.34, 0, 0, "USD", "",
                                               Attr::VarneloDeviceMode::cardDeviceMode_SwipeOrInsertOrTap, maker());
  }
  int results() const { return app->countPrefix("didCompleteEMVCardTransaction"); }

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
};

TEST_P(LinkLossDuringARead, ReachesTheApplicationOnceAndEndsTheRead) {
  const Moment moment = GetParam().moment;
  auto& manager = VarneloRDRMgr::sharedInstance();
  manager.startVarneloRDRMgr(maker());
  ASSERT_EQ(manager.detectConnectionType(), Attr::VarneloConnectMode::Connection_None);
  world->attachReader();
  if (moment != Moment::beforeHostAnswer) world->halvek().setReadTime(kCardNeverComes);
  connectReader();
  ASSERT_TRUE(waitFor([&] { return app->count("didSuccessfulBTConnect") == 1; })) << app->heard();
  ASSERT_TRUE(manager.isBTReaderConnected());
  world->preparePayment();

  // The link goes at the moment of the row, from inside the notice that marks it, on the main thread.
  bool dropped = false;
  app->onCall = [&](const std::string& call) {
    if (dropped) return;
    const bool waiting = payment_test::isModeUpdate(call) && call != kConfirmRequest;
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
      << app->heard();
  EXPECT_TRUE(dropped) << app->heard();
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
  letLateNoticesCome(200s);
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
    } else if (call == kConfirmRequest) {
      VarneloMaster::sharedInstance().doCardConfirm(true);
    }
  };
  world->halvek().setReadTime(kCardReadAgain);
  connectReader();
  ASSERT_TRUE(waitFor([&] { return app->count("didSuccessfulBTConnect") == 2; })) << app->heard();
  EXPECT_TRUE(manager.isBTReaderConnected());
  world->preparePayment();
  readCard();
  ASSERT_TRUE(waitFor([&] { return results() == 2; })) << app->heard();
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
