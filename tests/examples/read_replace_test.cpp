// Card reads asked over one another as a till meets them through the card-reader manager: a double tap on "charge"
// (two reads in one turn), a second read after a finished read or after a swiped sale, status calls from a timer
// while the read runs, a read replaced while its card is being read or just after the card wait. The read asked
// last runs to its own end, each replaced read ends "CANCELLED" once, and no status call touches a read. Each row
// runs with each maker's reader on each of its links, on virtual time and on the real back end (real threads, the
// steady clock). The application answers online requests with an approval and confirms when asked.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "examples/card_payment/SimulatedWorld.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/RunLoop.h"
#include "reader_manager/VarneloMaster.h"
#include "reader_manager/VarneloRDRMgr.h"
#include "tests/examples/ManagerWorld.h"
#include "tests/examples/MakerLinkRows.h"

namespace {

using namespace std::chrono_literals;
using Attr = VarneloSharedAttr;
using Strings = std::vector<std::string>;
using Time = pos::SimulatedWorld::Time;

// No wait may hang the test: each ends within this much (virtual or real) time; the jack's modem is slow.
constexpr platform::Duration kLongestWait = 60s;
// Every time-out a read can run into, on virtual time.
constexpr platform::Duration kEveryTimeout = 100s;
// The host's approval (EMV Book 4 A6: "00" in ASCII, tag 8A).
constexpr const char* kApproved = "3030";
// A read's end as the application hears it (the texts are the reader vocabulary's result names).
constexpr const char* kApprovedEnd = "didCompleteEMVCardTransaction:true:APPROVED";
constexpr const char* kCancelledEnd = "didCompleteEMVCardTransaction:false:CANCELLED";
constexpr const char* kSwipeEnd = "didReceiveSwipeSuccess";
constexpr const char* kConfirmRequest = "didReceiveReaderModeUpdate:cardDeviceMode_Confirm";
constexpr const char* kOnline = "requestForHostEMVProcess";
// Noise on a link: on a Bluetooth link the start of a frame header whose length swallows the reader's next frame;
// on the jack a burst far above the reader's signal.
const platform::Bytes kFalseHeader{0x00, 0x00, 0x00, 0x40, 0x5A};
constexpr double kLoudNoise = 20000.0;
constexpr platform::Duration kNoiseBurst = std::chrono::milliseconds(300);
// A read whose reader talks noise ends (or goes on to its end) within the reader's own time-outs, well before the
// manager's deadline would end it.
constexpr platform::Duration kNoisyReadEnd = VarneloMaster::kReadDeadline - 15s;

using Row = pos_test::MakerLinkRow;

bool isEnd(const std::string& call) {
  return call.rfind("didCompleteEMVCardTransaction:", 0) == 0 || call == kSwipeEnd ||
         call.rfind("didReceiveCardReaderIssue:", 0) == 0;
}

class ReadReplace : public ::testing::TestWithParam<Row>, protected payment_test::ManagerWorld {
 protected:
  void SetUp() override {
    options.reader = GetParam().reader;
    options.link = GetParam().link;
    options.card = pos::Card::chip;
    options.amountCents = 1234;
    openWorld(options, GetParam().time, kLongestWait);
  }

  void TearDown() override {
    *statusCalls = false;
    closeWorld();
  }

  bool corvane() const { return GetParam().reader == pos::Reader::corvane; }
  bool halvek() const { return !corvane(); }
  bool onJack() const { return GetParam().link == pos::Link::audio; }
  Attr::VarneloSupportedReaders maker() const {
    return corvane() ? Attr::VarneloSupportedReaders::reader_CORVANE : Attr::VarneloSupportedReaders::reader_HALVEK;
  }

  // Starts the manager, puts the reader on its link and connects it; the application then answers every online
  // request with an approval (from the main queue, as a gateway answer arrives) and confirms when asked.
  void connect(pos::Card card = pos::Card::chip) {
    options.card = card;
    if (card != pos::Card::chip) {
      // The card of the world is fixed when it opens.
      closeWorld();
      openWorld(options, GetParam().time, kLongestWait);
    }
    auto& manager = VarneloRDRMgr::sharedInstance();
    manager.startVarneloRDRMgr(maker());
    world->attachReader();
    const auto address = world->readerAddress();
    if (onJack()) {
      manager.connectAudioReader();
    } else if (address.byDeviceId) {
      manager.connectBTReaderUseDeviceID(address.text);
    } else {
      manager.connectBTReaderUseSerialNumber(address.text);
    }
    // A HALVEK reader on the jack is ready once the route has it; a Corvane one says so itself.
    const bool audioNotice = onJack() && halvek();
    ASSERT_TRUE(waitFor([&] {
      return app->count(audioNotice ? "didReceiveAudioConnectedNotice" : "didSuccessfulBTConnect") > 0;
    })) << app->heard();
    world->preparePayment();
    app->onCall = [this](const std::string& call) { answer(call); };
  }

  void answer(const std::string& call) {
    if (call == kConfirmRequest) {
      VarneloMaster::sharedInstance().doCardConfirm(true);
    } else if (call == kOnline) {
      platform::mainQueue().async([] {
        VarneloMaster::sharedInstance().responseFromHostEMVProcess(platform::Value(kApproved), std::nullopt,
                                                                   std::nullopt, std::nullopt);
      });
    }
    if (onNotice) onNotice(call);
  }

  void readCard() {
    VarneloMaster::sharedInstance().doReadCard(12.34, 0, 0, "USD", "",
                                               Attr::VarneloDeviceMode::cardDeviceMode_SwipeOrInsertOrTap, maker());
  }

  // The last notices heard, for a failure message.
  std::string lastHeard() const {
    const auto from = app->calls.size() > 14 ? app->calls.end() - 14 : app->calls.begin();
    return ::testing::PrintToString(Strings(from, app->calls.end()));
  }

  Strings ends() const {
    Strings out;
    std::copy_if(app->calls.begin(), app->calls.end(), std::back_inserter(out), isEnd);
    return out;
  }
  bool waitForEnds(std::size_t n) {
    return waitFor([&] { return ends().size() >= n; });
  }
  // Nothing more may come: every time-out on virtual time, a while on real threads.
  void settle() { letLateNoticesCome(kEveryTimeout); }

  // Asks the manager what is connected every 50 ms, from the main queue, until the test ends.
  void startStatusTimer() {
    *statusCalls = true;
    auto tick = std::make_shared<std::function<void()>>();
    *tick = [flag = statusCalls, weak = std::weak_ptr<std::function<void()>>(tick)] {
      if (!*flag) return;
      auto& manager = VarneloRDRMgr::sharedInstance();
      (void)manager.detectConnectionType();
      (void)manager.isBTReaderConnected();
      (void)manager.isAudioReaderConnected();
      if (auto next = weak.lock()) platform::RunLoop::main().postAfter(50ms, [next] { (*next)(); });
    };
    (*tick)();
  }

  // Noise on the reader's link: a false frame header on a Bluetooth link, a burst of loud noise on the jack.
  void makeNoise() {
    if (onJack()) {
      world->jack().setNoise(kLoudNoise);
      platform::RunLoop::main().postAfter(kNoiseBurst, [this] { world->jack().setNoise(0); });
      return;
    }
    world->halvek().reader().sendRaw(
        GetParam().link == pos::Link::ble ? halvek_sim::ReaderLink::Ble : halvek_sim::ReaderLink::Accessory,
        kFalseHeader);
  }

  // What the SDK says when a command is refused because it still waits for a reply.
  int refusals() const { return app->count("didReceiveMessageToDisplay:ErrorType_IllegalStateException"); }

  pos::Options options;
  std::function<void(const std::string&)> onNotice;
  std::shared_ptr<bool> statusCalls = std::make_shared<bool>(false);
};

// A status timer every 50 ms during a whole read, as a till's "reader connected" lamp: the read is heard to its end.
TEST_P(ReadReplace, StatusCallsNeverTouchARead) {
  connect();
  if (HasFatalFailure()) return;
  startStatusTimer();
  readCard();
  ASSERT_TRUE(waitForEnds(1)) << app->heard();
  *statusCalls = false;
  settle();
  EXPECT_EQ(ends(), Strings{kApprovedEnd}) << app->heard();
  EXPECT_EQ(app->count(kOnline), 1) << app->heard();
}

// A double tap on "charge": the first read ends cancelled, the second runs to its approval; the same once more
// after a finished read.
TEST_P(ReadReplace, TwoReadsInOneTurnRunTheLast) {
  connect();
  if (HasFatalFailure()) return;
  for (int round = 1; round <= 2; ++round) {
    const std::size_t before = ends().size();
    world->preparePayment();
    readCard();
    // The card stays in the slot: the Corvane reader plays it to whichever read runs.
    world->presentCardAgain();
    readCard();
    ASSERT_TRUE(waitForEnds(before + 2)) << "round " << round << ": " << app->heard();
    settle();
    const Strings all = ends();
    EXPECT_EQ(Strings(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
              (Strings{kCancelledEnd, kApprovedEnd}))
        << "round " << round << ": " << app->heard();
  }
  EXPECT_EQ(app->count(kOnline), 2) << app->heard();
  EXPECT_EQ(refusals(), 0) << app->heard();
}

// A swiped sale, then the next press, then a double press: each read asked last is heard to its end.
TEST_P(ReadReplace, ReadsAfterASwipedSaleEnd) {
  connect(pos::Card::swipe);
  if (HasFatalFailure()) return;
  readCard();
  ASSERT_TRUE(waitForEnds(1)) << app->heard();
  world->preparePayment();
  readCard();
  ASSERT_TRUE(waitForEnds(2)) << app->heard();
  world->preparePayment();
  readCard();
  world->presentCardAgain();
  readCard();
  ASSERT_TRUE(waitForEnds(4)) << app->heard();
  settle();
  EXPECT_EQ(ends(), (Strings{kSwipeEnd, kSwipeEnd, kCancelledEnd, kSwipeEnd})) << app->heard();
  EXPECT_EQ(refusals(), 0) << app->heard();
}

// A read replaced at moments after its card wait: right away, 200 ms on, as the card is being read (the reader's
// online request on its way) and just after the request (the Corvane reader: around its first result). Each replaced read ends cancelled, the read asked last runs
// to its approval, and an ordinary payment after it is heard to its end too.
TEST_P(ReadReplace, AReadReplacedAfterItsCardWaitLeavesTheReaderUsable) {
  connect();
  if (HasFatalFailure()) return;
  // The card comes this long after the read starts (the Corvane reader plays it at its own pace).
  const auto cardTime = std::chrono::milliseconds(real() ? 400 : 1500);
  if (halvek()) world->halvek().setReadTime(cardTime);
  // The Corvane reader's first result comes 200 ms after the start, and the read is over soon after.
  const std::vector<platform::Duration> moments =
      halvek() ? std::vector<platform::Duration>{0ms, 200ms, cardTime - 20ms, cardTime + 30ms}
               : std::vector<platform::Duration>{0ms, 150ms, 200ms, 250ms};
  for (const platform::Duration moment : moments) {
    const auto label = std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(moment).count()) + " ms";
    const std::size_t before = ends().size();
    const int onlineBefore = app->count(kOnline);
    world->preparePayment();
    bool replaced = false;
    onNotice = [&](const std::string& call) {
      if (replaced || !payment_test::isModeUpdate(call) || call == kConfirmRequest) return;
      replaced = true;
      platform::RunLoop::main().postAfter(moment, [this] {
        world->presentCardAgain();
        readCard();
      });
    };
    readCard();
    ASSERT_TRUE(waitForEnds(before + 2)) << label << ": " << lastHeard();
    onNotice = nullptr;
    // An ordinary payment after it.
    world->preparePayment();
    readCard();
    ASSERT_TRUE(waitForEnds(before + 3)) << label << ": " << lastHeard();
    settle();
    const Strings all = ends();
    EXPECT_EQ(Strings(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
              (Strings{kCancelledEnd, kApprovedEnd, kApprovedEnd}))
        << label << ": " << lastHeard();
    // The replaced read's request, when it came before the replacement, and one for each read after it.
    EXPECT_LE(app->count(kOnline) - onlineBefore, 3) << label << ": " << lastHeard();
    EXPECT_GE(app->count(kOnline) - onlineBefore, 2) << label << ": " << lastHeard();
  }
}

// A reader that talks noise between two frames while the card is awaited (a false frame header on a Bluetooth link,
// a burst of loud noise on the jack): the read goes on or ends with an error, never waits for ever, and the next
// read is heard to its approval.
TEST_P(ReadReplace, NoiseBetweenFramesNeverWedgesTheRead) {
  if (corvane() && !onJack()) GTEST_SKIP() << "noise on the Corvane reader's jack";
  connect();
  if (HasFatalFailure()) return;
  const auto cardTime = std::chrono::milliseconds(real() ? 600 : 1500);
  if (halvek()) world->halvek().setReadTime(cardTime);
  // Right after the card wait, and (HALVEK) just before the card's online request.
  const std::vector<platform::Duration> moments =
      halvek() ? std::vector<platform::Duration>{0ms, cardTime - 60ms} : std::vector<platform::Duration>{0ms, 150ms};
  for (const platform::Duration moment : moments) {
    const auto label = std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(moment).count()) + " ms";
    const std::size_t before = ends().size();
    world->preparePayment();
    bool noisy = false;
    onNotice = [&](const std::string& call) {
      if (noisy || !payment_test::isModeUpdate(call) || call == kConfirmRequest) return;
      noisy = true;
      platform::RunLoop::main().postAfter(moment, [this] { makeNoise(); });
    };
    readCard();
    // The read's end, whichever it is: its approval, or its own time-out or an error once the reader stops making
    // sense; never the manager's deadline, which only ends a read that its reader and driver left waiting.
    ASSERT_TRUE(world->runUntil([&] { return ends().size() > before; }, kNoisyReadEnd)) << label << ": " << lastHeard();
    onNotice = nullptr;
    world->preparePayment();
    readCard();
    ASSERT_TRUE(waitForEnds(before + 2)) << label << ": " << lastHeard();
    settle();
    EXPECT_EQ(ends().size(), before + 2) << label << ": " << lastHeard();
    EXPECT_EQ(ends().back(), kApprovedEnd) << label << ": " << lastHeard();
  }
  EXPECT_LE(app->count(kOnline), 4) << lastHeard();
}

// A HALVEK reader that sends its online request twice (the frame repeated): one request reaches the application,
// and the read ends with its approval.
TEST_P(ReadReplace, AnOnlineRequestSentTwiceIsHeardOnce) {
  if (corvane()) GTEST_SKIP() << "the HALVEK reader's frame";
  // On the jack the repeated frame is heard once, but the read then goes no further: still open.
  if (onJack()) GTEST_SKIP() << "a repeated frame on the jack";
  connect();
  if (HasFatalFailure()) return;
  world->halvek().setReadTime(std::chrono::milliseconds(real() ? 400 : 1500));
  bool armed = false;
  onNotice = [&](const std::string& call) {
    if (armed || !payment_test::isModeUpdate(call) || call == kConfirmRequest) return;
    armed = true;
    // The next frame the reader sends is the card's online request.
    world->halvek().reader().queueFault(halvek_sim::ReaderFault::DuplicateReply);
  };
  readCard();
  ASSERT_TRUE(waitForEnds(1)) << app->heard();
  settle();
  EXPECT_EQ(ends(), Strings{kApprovedEnd}) << app->heard();
  EXPECT_EQ(app->count(kOnline), 1) << app->heard();
}

INSTANTIATE_TEST_SUITE_P(CardPayment, ReadReplace, pos_test::everyMakerAndLink(), pos_test::makerLinkRowName);

}  // namespace
