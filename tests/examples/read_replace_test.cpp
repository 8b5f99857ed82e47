// Card reads asked over one another as a till meets them through the card-reader manager: a double tap on "charge"
// (two reads in one turn), a second read after a finished read or after a swiped sale, status calls from a timer
// while the read runs, a read replaced while its card is being read or just after the card wait. The read asked
// last runs to its own end, each replaced read ends "CANCELLED" once, and no status call touches a read. Each row
// runs with each maker's reader on each of its links, on virtual time and on the real back end (real threads, the
// steady clock). The application answers online requests with an approval and confirms when asked.
// Beside the reads, the connections a till makes around them: a sale on the phone's other reader and back, the
// manager started again, "connect" pressed again or twice, a sale started inside the connect notice, the Corvane
// all-interfaces reader asked for by identifier, and a wired reader with Bluetooth off or absent.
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

// The SDK's refusal of the jack, and how often and how far apart the application tries again.
constexpr const char* kJackRefused = "didReceiveCardReaderConnectionFailed:Error Connecting to Audio Reader";
constexpr int kJackConnectAttempts = 20;
constexpr platform::Duration kJackConnectPause = 250ms;

bool isEnd(const std::string& call) {
  return call.rfind("didCompleteEMVCardTransaction:", 0) == 0 || call == kSwipeEnd ||
         call.rfind("didReceiveCardReaderIssue:", 0) == 0;
}

class ReadReplace : public ::testing::TestWithParam<Row>, protected payment_test::ManagerWorld {
 protected:
  void SetUp() override {
    reader_ = GetParam().reader;
    link_ = GetParam().link;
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

  // The reader in use: the row's, unless the test changed to the phone's other reader.
  bool corvane() const { return reader_ == pos::Reader::corvane; }
  bool halvek() const { return !corvane(); }
  bool onJack() const { return link_ == pos::Link::audio; }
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
    VarneloRDRMgr::sharedInstance().startVarneloRDRMgr(maker());
    world->attachReader();
    linkReader();
    if (HasFatalFailure()) return;
    world->preparePayment();
    app->onCall = [this](const std::string& call) { answer(call); };
  }

  // Connects the reader in use on its link and waits until it is ready.
  void linkReader() {
    auto& manager = VarneloRDRMgr::sharedInstance();
    // A HALVEK reader on the jack is ready once the route has it; a Corvane one says so itself.
    const char* ready = onJack() && halvek() ? "didReceiveAudioConnectedNotice" : "didSuccessfulBTConnect";
    const int before = app->count(ready);
    const auto address = world->readerAddress();
    if (onJack()) {
      // Right after a Bluetooth LE reader of the same maker was hung up, the SDK refuses the jack until that link is
      // down: it tells the reader to let go and drops the link 0.6 s later. The application tries again, as a clerk
      // presses "connect" again.
      for (int attempt = 0; attempt < kJackConnectAttempts; ++attempt) {
        const int refusals = app->count(kJackRefused);
        manager.connectAudioReader();
        if (app->count(kJackRefused) == refusals) break;
        (void)world->runUntil([] { return false; }, kJackConnectPause);
      }
    } else if (address.byDeviceId) {
      manager.connectBTReaderUseDeviceID(address.text);
    } else {
      manager.connectBTReaderUseSerialNumber(address.text);
    }
    ASSERT_TRUE(waitFor([&] { return app->count(ready) > before; })) << app->heard();
  }

  // Changes to another reader of the phone as an application does: hangs up the reader in use, starts the manager
  // for the other maker when it is another, and connects the other reader at once.
  void changeReader(pos::Reader reader, pos::Link link) {
    auto& manager = VarneloRDRMgr::sharedInstance();
    if (onJack()) {
      manager.disconnectAudioReader();
    } else {
      manager.disconnectBTReader();
    }
    const bool otherMaker = reader != reader_;
    reader_ = reader;
    link_ = link;
    world->useReader(reader, link);
    if (otherMaker) manager.startVarneloRDRMgr(maker());
    linkReader();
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
  // After a connect asked twice: neither ask ended in a scan time-out or a failure, and the reader takes a sale.
  void expectNoConnectTroubleThenASale() {
    EXPECT_EQ(app->count("didReceiveBTScanTimeOut"), 0) << app->heard();
    EXPECT_EQ(app->countPrefix("didReceiveCardReaderConnectionFailed"), 0) << app->heard();
    world->preparePayment();
    app->onCall = [this](const std::string& call) { answer(call); };
    readCard();
    ASSERT_TRUE(waitForEnds(1)) << app->heard();
    EXPECT_EQ(ends(), Strings{kApprovedEnd}) << app->heard();
  }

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
        link_ == pos::Link::ble ? halvek_sim::ReaderLink::Ble : halvek_sim::ReaderLink::Accessory,
        kFalseHeader);
  }

  // What the SDK says when a command is refused because it still waits for a reply.
  int refusals() const { return app->count("didReceiveMessageToDisplay:ErrorType_IllegalStateException"); }

  pos::Options options;
  pos::Reader reader_ = pos::Reader::halvek;
  pos::Link link_ = pos::Link::ble;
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

// A phone with two readers on the counter: a sale on the row's reader, one on the other reader, and one back on the
// row's reader, each reader connected right after the other was hung up. Each sale is heard to its approval: what
// the reader given up still says (its Bluetooth link reported gone late) is not the next sale's, and the first
// reader connects again.
TEST_P(ReadReplace, ASaleOnTheOtherReaderAndBack) {
  connect();
  if (HasFatalFailure()) return;
  const auto [otherReader, otherLink] = pos::SimulatedWorld::otherReaderFor(GetParam().reader, GetParam().link);
  readCard();
  ASSERT_TRUE(waitForEnds(1)) << app->heard();
  changeReader(otherReader, otherLink);
  if (HasFatalFailure()) return;
  world->preparePayment();
  readCard();
  ASSERT_TRUE(waitForEnds(2)) << app->heard();
  changeReader(GetParam().reader, GetParam().link);
  if (HasFatalFailure()) return;
  world->preparePayment();
  readCard();
  ASSERT_TRUE(waitForEnds(3)) << app->heard();
  settle();
  EXPECT_EQ(ends(), Strings(3, kApprovedEnd)) << app->heard();
  EXPECT_EQ(app->count(kOnline), 3) << app->heard();
}

// The manager started again while the reader is linked (an application coming back from its settings screen): the
// reader connects again, and the next sale is heard to its approval.
TEST_P(ReadReplace, StartingTheManagerAgainLeavesTheReaderLinkable) {
  connect();
  if (HasFatalFailure()) return;
  readCard();
  ASSERT_TRUE(waitForEnds(1)) << app->heard();
  VarneloRDRMgr::sharedInstance().startVarneloRDRMgr(maker());
  linkReader();
  if (HasFatalFailure()) return;
  world->preparePayment();
  readCard();
  ASSERT_TRUE(waitForEnds(2)) << app->heard();
  settle();
  EXPECT_EQ(ends(), Strings(2, kApprovedEnd)) << app->heard();
  EXPECT_EQ(app->count("didReceiveBTScanTimeOut"), 0) << app->heard();
}

// "Connect" pressed again while the reader is linked: the reader stays linked and is said to be connected, no
// time-out or loss follows, and the next sale is heard to its approval.
TEST_P(ReadReplace, AConnectWhileLinkedKeepsTheReader) {
  if (onJack()) GTEST_SKIP() << "a Bluetooth link";
  connect();
  if (HasFatalFailure()) return;
  linkReader();
  if (HasFatalFailure()) return;
  readCard();
  ASSERT_TRUE(waitForEnds(1)) << app->heard();
  settle();
  EXPECT_EQ(ends(), Strings{kApprovedEnd}) << app->heard();
  EXPECT_EQ(app->count("didReceiveBTScanTimeOut"), 0) << app->heard();
  EXPECT_EQ(app->count("didReceiveBTDisconnect"), 0) << app->heard();
  EXPECT_EQ(app->countPrefix("didReceiveCardReaderConnectionFailed"), 0) << app->heard();
}

// "Connect" pressed twice, 600 ms apart: the second replaces the first, which ends silently, and the application
// is told once that the reader is connected. A first connect already through when the second is asked (the
// real-time radio links within 600 ms) has had its own notice, and the second is told the reader is linked.
TEST_P(ReadReplace, AConnectAskedTwiceGivesOneConnectedNotice) {
  if (onJack()) GTEST_SKIP() << "a Bluetooth link";
  VarneloRDRMgr::sharedInstance().startVarneloRDRMgr(maker());
  world->attachReader();
  const auto address = world->readerAddress();
  auto ask = [address] { payment_test::connectReaderAt(address); };
  ask();
  // Whether the first connect was through when the second was asked (shared: the second ask may outlive a failed
  // test).
  struct Second {
    bool asked = false;
    bool firstThrough = false;
  };
  auto second = std::make_shared<Second>();
  platform::RunLoop::main().postAfter(600ms, [second, ask, recorded = app] {
    second->firstThrough = recorded->count("didSuccessfulBTConnect") > 0;
    second->asked = true;
    ask();
  });
  ASSERT_TRUE(waitFor([&] { return second->asked && app->count("didSuccessfulBTConnect") > 0; })) << app->heard();
  // A connect asked of a linked reader is told so from the main queue: on a loaded machine that may come after the
  // settle below, so it is waited for.
  if (second->firstThrough) {
    ASSERT_TRUE(waitFor([&] { return app->count("didSuccessfulBTConnect") >= 2; })) << app->heard();
  }
  settle();
  EXPECT_EQ(app->count("didSuccessfulBTConnect"), second->firstThrough ? 2 : 1) << app->heard();
  expectNoConnectTroubleThenASale();
}

// "Connect" pressed twice, 600 ms apart, while the reader is not in range yet: the second replaces the first, which
// ends silently; the reader comes into range after both and the application is told once that it is connected. (On
// real threads a reader in range links within 600 ms, and the test above meets only its second connect.)
TEST_P(ReadReplace, AConnectAskedTwiceBeforeTheReaderShowsGivesOneConnectedNotice) {
  if (onJack()) GTEST_SKIP() << "a Bluetooth link";
  VarneloRDRMgr::sharedInstance().startVarneloRDRMgr(maker());
  // The Corvane reader is addressed by its peripheral's identifier, which it has once it is on the radio.
  if (corvane()) world->attachReader();
  const auto address = world->readerAddress();
  auto ask = [address] { payment_test::connectReaderAt(address); };
  ask();
  auto secondAsked = std::make_shared<bool>(false);
  platform::RunLoop::main().postAfter(600ms, [secondAsked, ask] {
    *secondAsked = true;
    ask();
  });
  ASSERT_TRUE(waitFor([&] { return *secondAsked; }));
  if (app->count("didSuccessfulBTConnect") > 0) GTEST_SKIP() << "the reader linked before the second connect";
  if (!corvane()) world->attachReader();
  ASSERT_TRUE(waitFor([&] { return app->count("didSuccessfulBTConnect") > 0; })) << app->heard();
  settle();
  EXPECT_EQ(app->count("didSuccessfulBTConnect"), 1) << app->heard();
  expectNoConnectTroubleThenASale();
}

// The application starts its sale from inside the notice that the reader is ready: the sale gets its card.
TEST_P(ReadReplace, AReadStartedInsideTheConnectNoticeGetsItsCard) {
  VarneloRDRMgr::sharedInstance().startVarneloRDRMgr(maker());
  world->attachReader();
  world->preparePayment();
  const char* ready = onJack() && halvek() ? "didReceiveAudioConnectedNotice" : "didSuccessfulBTConnect";
  bool started = false;
  app->onCall = [&](const std::string& call) {
    answer(call);
    if (call != ready || started) return;
    started = true;
    readCard();
  };
  linkReader();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(waitForEnds(1)) << app->heard();
  settle();
  EXPECT_EQ(ends(), Strings{kApprovedEnd}) << app->heard();
  EXPECT_EQ(app->count(kOnline), 1) << app->heard();
}

// The Corvane all-interfaces reader connected by its identifier, as the Bluetooth reader list gives it: each
// swiped sale is heard, the reader staying linked between them.
TEST_P(ReadReplace, AnAllInterfacesReaderConnectedByItsIdentifierTakesEachSale) {
  if (!corvane() || onJack()) GTEST_SKIP() << "the Corvane all-interfaces reader";
  closeWorld();
  options.card = pos::Card::swipe;
  openWorld(options, GetParam().time, kLongestWait);
  auto& manager = VarneloRDRMgr::sharedInstance();
  manager.startVarneloRDRMgr(maker());
  world->attachReader();
  manager.connectBTReaderUseDeviceID(world->corvane().blePeripheral()->identifier().fullString());
  ASSERT_TRUE(waitFor([&] { return app->count("didSuccessfulBTConnect") > 0; })) << app->heard();
  for (std::size_t sale = 1; sale <= 3; ++sale) {
    world->preparePayment();
    readCard();
    ASSERT_TRUE(waitForEnds(sale)) << "sale " << sale << ": " << app->heard();
  }
  settle();
  EXPECT_EQ(ends(), Strings(3, kSwipeEnd)) << app->heard();
  EXPECT_EQ(app->count("didReceiveBTDisconnect"), 0) << app->heard();
  EXPECT_EQ(app->countPrefix("didReceiveCardReaderError"), 0) << app->heard();
}

// A wired reader needs no Bluetooth: the HALVEK accessory connects and takes a sale with Bluetooth switched off or
// absent from the phone.
TEST_P(ReadReplace, AnAccessoryReaderConnectsWithoutBluetooth) {
  if (corvane() || link_ != pos::Link::accessory) GTEST_SKIP() << "the HALVEK accessory reader";
  for (const auto state : {platform::ble::ManagerState::PoweredOff, platform::ble::ManagerState::Unsupported}) {
    const auto label = "radio state " + std::to_string(static_cast<int>(state));
    closeWorld();
    openWorld(options, GetParam().time, kLongestWait);
    world->radio().setState(state);
    VarneloRDRMgr::sharedInstance().startVarneloRDRMgr(maker());
    // The stacks' centrals know the radio's state before the connect is asked (the bound driver's comes up with
    // a status call).
    (void)VarneloRDRMgr::sharedInstance().detectConnectionType();
    ASSERT_TRUE(waitFor([&] { return world->radio().everyCentralShows(state); })) << label;
    world->attachReader();
    linkReader();
    if (HasFatalFailure()) return;
    world->preparePayment();
    app->onCall = [this](const std::string& call) { answer(call); };
    readCard();
    ASSERT_TRUE(waitForEnds(1)) << label << ": " << app->heard();
    EXPECT_EQ(ends(), Strings{kApprovedEnd}) << label << ": " << app->heard();
  }
}

INSTANTIATE_TEST_SUITE_P(CardPayment, ReadReplace, pos_test::everyMakerAndLink(), pos_test::makerLinkRowName);

}  // namespace
