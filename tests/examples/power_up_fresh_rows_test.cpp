// Rows an application meets with a Corvane reader on the headphone jack that falls silent after the plug is heard
// (didReceiveAudioConnectedNotice) and before it reports its link (didSuccessfulBTConnect), while it still powers
// up, through the public managers only, on virtual time and on real threads:
//   - a read asked before the power-up gives up and after it did, two sales in a row while it stays silent, status
//     calls meanwhile, the jack pulled and plugged back, a move to Bluetooth LE (after the power-up gave up, or while
//     a read waits for it) and back, the headphones pulled during a Bluetooth LE sale after such a move, the jack
//     connect asked again during the power-up, the phone in the background for 5 s or 20 s, a hang-up by the
//     application before a sale (once and twice in a row);
//   - and, as a neighbour, a HALVEK jack reader silent from its link's first command on.
// Every read ends once with one result within its bound, every connect ends once, every status call has its own
// answer, no link is reported while the reader says nothing or after the application hung it up, and once the reader
// speaks again the next sale approves with one read end.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "examples/card_payment/SimulatedWorld.h"
#include "platform/app/Application.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/Time.h"
#include "reader_manager/VarneloMaster.h"
#include "reader_manager/VarneloRDRMgr.h"
#include "tests/examples/ManagerCalls.h"
#include "tests/examples/ManagerWorld.h"
#include "tests/examples/RecordingApplication.h"

namespace {

using namespace std::chrono_literals;
using payment_test::Attr;
using payment_test::Time;

constexpr Attr::VarneloSupportedReaders kCorvane = Attr::VarneloSupportedReaders::reader_CORVANE;
constexpr Attr::VarneloSupportedReaders kHalvek = Attr::VarneloSupportedReaders::reader_HALVEK;

// "At once" for a read on a reader that gives no answer: well within the read's 90 s deadline, with room for the
// jack's modem on a loaded machine.
constexpr platform::Duration kAtOnce = 30s;
// On virtual time, long enough for every time-out of a power-up to run out (a read's deadline and more).
constexpr platform::Duration kEverythingRunsOut = 120s;

// Every way a read ends for the application: its result, a swipe, or its refusal to start.
constexpr const char* kNotReady = "didReceiveCardReaderIssue:Card Reader Not Ready";
bool endsRead(const std::string& call) {
  return payment_test::isReadEnd(call) || call == "didReceiveSwipeSuccess" ||
         call.rfind("didReceiveCardReaderIssue:", 0) == 0;
}
// How a jack connect or a status call is answered.
bool isConnectEnd(const std::string& call) {
  return call == payment_test::kBTConnected || call.rfind(payment_test::kConnectFailed, 0) == 0 ||
         call == payment_test::kScanTimeOut;
}
bool isStatusAnswer(const std::string& call) {
  return call == payment_test::kDeviceInfo || call.rfind(payment_test::kReaderErrorPrefix, 0) == 0;
}

enum class Act {
  readBeforeGiveUp,             // a read asked while the reader powers up
  readAfterGiveUpStillSilent,   // the power-up gave up with no read, then a read on the still silent reader
  readAfterGiveUpSpeaking,      // the power-up gave up with no read, the reader speaks, then a read
  twoSalesWhileSilent,          // one sale after the other, the reader silent throughout
  statusCallsMeanwhile,         // getDeviceData, detectConnectionType, isAudioReaderConnected, no read
  statusCallBesideRead,         // getDeviceData and a read in one turn
  jackPulledAndPluggedBack,     // no read: the jack pulled during the power-up, plugged back, connected again
  jackPulledWithReadAsked,      // a read asked, then the jack pulled during the power-up
  toBleAndBack,                 // after the failed power-up: connect over Bluetooth LE, sell, back to the jack
  toBleJackPulledMidSale,       // after the failed power-up, on Bluetooth LE: headphones pulled out mid-sale
  toBleDuringPowerUp,           // a read waits for the power-up, and the application connects over Bluetooth LE
  connectTwiceWhileSilent,      // connectAudioReader twice more during the power-up, then the reader speaks
  background20sNoRead,          // the phone in the background 20 s during the power-up, no read
  background5s,                 // a read asked, then the phone in the background 5 s
  background20s,                //   ... 20 s
  hungUpThenSale,               // disconnectAudioReader during the power-up, the reader speaks, a sale
  hungUpThenSaleTwice,          //   ... and again: hang-up, sale, hang-up, sale
  halvekSilentFirstCommand,     // HALVEK's jack reader silent from the link's first command on, a read
};

std::string nameOf(Act act) {
  switch (act) {
    case Act::readBeforeGiveUp: return "ReadBeforeThePowerUpGivesUp";
    case Act::readAfterGiveUpStillSilent: return "ReadAfterThePowerUpGaveUpStillSilent";
    case Act::readAfterGiveUpSpeaking: return "ReadAfterThePowerUpGaveUpSpeaking";
    case Act::twoSalesWhileSilent: return "TwoSalesWhileSilent";
    case Act::statusCallsMeanwhile: return "StatusCallsMeanwhile";
    case Act::statusCallBesideRead: return "StatusCallBesideARead";
    case Act::jackPulledAndPluggedBack: return "JackPulledAndPluggedBack";
    case Act::jackPulledWithReadAsked: return "JackPulledWithAReadAsked";
    case Act::toBleAndBack: return "ToBluetoothLeAndBack";
    case Act::toBleJackPulledMidSale: return "ToBluetoothLeThenJackPulledMidSale";
    case Act::toBleDuringPowerUp: return "ToBluetoothLeDuringThePowerUpWithAReadWaiting";
    case Act::connectTwiceWhileSilent: return "ConnectAskedTwiceMoreWhileSilent";
    case Act::background20sNoRead: return "Background20sWithNoRead";
    case Act::background5s: return "Background5s";
    case Act::background20s: return "Background20s";
    case Act::hungUpThenSale: return "HungUpThenASale";
    case Act::hungUpThenSaleTwice: return "HungUpThenASaleTwiceInARow";
    case Act::halvekSilentFirstCommand: return "HalvekSilentFromTheFirstCommand";
  }
  return "?";
}

struct Row {
  Act act;
  Time time;
};

std::vector<Row> everyRow() {
  std::vector<Row> rows;
  for (Act act : {Act::readBeforeGiveUp, Act::readAfterGiveUpStillSilent, Act::readAfterGiveUpSpeaking,
                  Act::twoSalesWhileSilent, Act::statusCallsMeanwhile, Act::statusCallBesideRead,
                  Act::jackPulledAndPluggedBack, Act::jackPulledWithReadAsked, Act::toBleAndBack,
                  Act::toBleJackPulledMidSale, Act::toBleDuringPowerUp, Act::connectTwiceWhileSilent,
                  Act::background20sNoRead, Act::background5s, Act::background20s, Act::hungUpThenSale,
                  Act::hungUpThenSaleTwice, Act::halvekSilentFirstCommand}) {
    rows.push_back({act, Time::simulated});
  }
  // Real threads: the rows whose waits are all for notices (the "after the power-up gave up" rows wait out a
  // span with nothing to hear, and the background rows mostly the phone's own time away).
  for (Act act : {Act::readBeforeGiveUp, Act::twoSalesWhileSilent, Act::statusCallBesideRead,
                  Act::jackPulledWithReadAsked, Act::toBleAndBack, Act::toBleJackPulledMidSale, Act::toBleDuringPowerUp,
                  Act::connectTwiceWhileSilent, Act::hungUpThenSale, Act::halvekSilentFirstCommand}) {
    rows.push_back({act, Time::real});
  }
  return rows;
}

class PowerUpWorld : public ::testing::Test, protected payment_test::ManagerWorld {
 protected:
  // The reader on the jack, the plug heard, the reader silent before it reports its link.
  void open(const Row& row) {
    row_ = row;
    const bool halvek = row.act == Act::halvekSilentFirstCommand;
    openWorld(payment_test::chipOn(halvek ? pos::Reader::halvek : pos::Reader::corvane, pos::Link::audio), row.time,
              payment_test::kLongestWait);
    VarneloRDRMgr::sharedInstance().startVarneloRDRMgr(maker());
    world->attachReader();
    if (halvek) world->halvek().setSilent(true);
    from_ = app->calls.size();
    VarneloRDRMgr::sharedInstance().connectAudioReader();
    ASSERT_TRUE(waitFor([&] { return app->count(payment_test::kAudioConnected) > 0; })) << app->heard();
    if (!halvek) world->corvane().setSilent(true);
  }
  void TearDown() override {
    if (world) {
      world->corvane().setSilent(false);
      world->halvek().setSilent(false);
    }
    platform::app::Application::shared().enterForeground();
    if (world) closeWorld();
  }

  Attr::VarneloSupportedReaders maker() const {
    return row_.act == Act::halvekSilentFirstCommand ? kHalvek : kCorvane;
  }
  void speak() {
    world->corvane().setSilent(false);
    world->halvek().setSilent(false);
  }

  struct Ended {
    std::string how;  // "" when the read never ended
    platform::Duration took{};
  };
  // Asks for a read of the reader's maker (the till answering everything) and waits for its first end.
  Ended read() {
    answerEverything();
    world->preparePayment();
    const std::size_t before = app->calls.size();
    const platform::TimePoint asked = platform::now();
    payment_test::readCard(maker());
    if (!waitFor([&] { return countFrom(before, endsRead) > 0; })) return {};
    return {firstFrom(before, endsRead), platform::now() - asked};
  }
  // A read on the silent reader: it ends once within `bound`, on a Corvane reader "DEVICE-ERROR" (the power-up
  // gave up), on a HALVEK one unsuccessfully ("TIMEOUT" for a reader that stopped answering, or "DEVICE-ERROR").
  void expectFailedReadWithin(platform::Duration bound, const char* what) {
    SCOPED_TRACE(what);
    const std::size_t before = app->calls.size();
    const Ended e = read();
    ASSERT_NE(e.how, "") << "the read never ended: " << app->heard();
    if (maker() == kCorvane) {
      EXPECT_EQ(e.how, payment_test::kDeviceErrorEnd) << app->heard();
    } else {
      EXPECT_TRUE(payment_test::isReadEnd(e.how) && e.how != payment_test::kApprovedEnd) << e.how;
    }
    EXPECT_LT(e.took, bound) << e.how;
    letLateNoticesCome(kEverythingRunsOut);
    EXPECT_EQ(countFrom(before, endsRead), 1) << "each read ends once: " << app->heard();
  }
  // The reader works again: connected again where `connectAgain`, the next sale approves with one read end, and
  // the link is reported once.
  void expectTheReaderWorksAgain(bool connectAgain) {
    SCOPED_TRACE("the reader speaks again");
    speak();
    const std::size_t before = app->calls.size();
    if (connectAgain) {
      VarneloRDRMgr::sharedInstance().connectAudioReader();
      ASSERT_TRUE(waitFor([&] { return countFrom(before, isConnectEnd) > 0; })) << app->heard();
      EXPECT_EQ(firstFrom(before, isConnectEnd), payment_test::kBTConnected) << app->heard();
    }
    const Ended e = read();
    EXPECT_EQ(e.how, payment_test::kApprovedEnd) << app->heard();
    letLateNoticesCome(10s);
    EXPECT_EQ(countFrom(before, endsRead), 1) << app->heard();
    if (maker() == kCorvane) {
      EXPECT_EQ(countFrom(before, [](const std::string& c) { return c == payment_test::kBTConnected; }), 1)
          << "the link is reported once: " << app->heard();
    }
    EXPECT_EQ(countFrom(before, [](const std::string& c) { return c == payment_test::kBTDisconnect; }), 0)
        << app->heard();
  }
  // Nothing reported a link while the reader said nothing (from the world's first connect on).
  void expectNoLinkReported(const char* what) {
    EXPECT_EQ(countFrom(from_, [](const std::string& c) { return c == payment_test::kBTConnected; }), 0)
        << what << ": " << app->heard();
  }

  std::string firstFrom(std::size_t from, bool (*pred)(const std::string&)) const {
    for (std::size_t i = from; i < app->calls.size(); ++i) {
      if (pred(app->calls[i])) return app->calls[i];
    }
    return "";
  }

  void background(platform::Duration away, const std::shared_ptr<std::atomic<bool>>& back) {
    back->store(false);
    platform::app::Application::shared().enterBackground();
    platform::mainQueue().asyncAfter(away, [back] {
      platform::app::Application::shared().enterForeground();
      back->store(true);
    });
  }

  // The reader moves to Bluetooth LE: one link at a time, so the application hears the jack's link go first
  // (the jack's connect was answered), the connect ends once, and a sale there approves.
  void connectOverBle() {
    world->useReader(pos::Reader::corvane, pos::Link::ble);
    const std::size_t before = app->calls.size();
    connectReader();
    ASSERT_TRUE(waitFor([&] { return countFrom(before, isConnectEnd) > 0; })) << app->heard();
    EXPECT_EQ(firstFrom(before, isConnectEnd), payment_test::kBTConnected) << app->heard();
    const std::size_t linkedAt = app->calls.size();
    const auto audioGone = std::find(app->calls.begin() + static_cast<std::ptrdiff_t>(before), app->calls.end(),
                                     std::string(payment_test::kAudioDisconnect));
    const auto linked = std::find(app->calls.begin() + static_cast<std::ptrdiff_t>(before), app->calls.end(),
                                  std::string(payment_test::kBTConnected));
    EXPECT_TRUE(audioGone < linked) << "the jack's link never went: " << app->heard();
    auto& manager = VarneloRDRMgr::sharedInstance();
    EXPECT_FALSE(manager.isAudioReaderConnected()) << "on Bluetooth LE, still on the jack";
    EXPECT_EQ(manager.detectConnectionType(), Attr::VarneloConnectMode::Connection_Bluetooth);
    EXPECT_EQ(read().how, payment_test::kApprovedEnd) << "on Bluetooth LE: " << app->heard();
    letLateNoticesCome(10s);
    EXPECT_EQ(countFrom(before, isConnectEnd), 1) << "the connect ends once: " << app->heard();
    EXPECT_EQ(countFrom(linkedAt, endsRead), 1) << app->heard();
  }

  // The row, start to end.
  void play() {
    auto& manager = VarneloRDRMgr::sharedInstance();
    switch (row_.act) {
      case Act::readBeforeGiveUp:
        expectFailedReadWithin(kAtOnce, "the read asked during the power-up");
        expectNoLinkReported("silent");
        expectTheReaderWorksAgain(false);
        break;
      case Act::readAfterGiveUpStillSilent:
        letLateNoticesCome(kEverythingRunsOut);
        EXPECT_EQ(countFrom(from_, endsRead), 0) << app->heard();
        expectFailedReadWithin(kAtOnce, "the read asked after the power-up gave up");
        expectNoLinkReported("silent");
        expectTheReaderWorksAgain(false);
        break;
      case Act::readAfterGiveUpSpeaking:
        letLateNoticesCome(kEverythingRunsOut);
        expectNoLinkReported("silent");
        expectTheReaderWorksAgain(false);
        break;
      case Act::twoSalesWhileSilent:
        expectFailedReadWithin(kAtOnce, "the first sale");
        expectFailedReadWithin(kAtOnce, "the second sale");
        expectNoLinkReported("silent");
        expectTheReaderWorksAgain(false);
        break;
      case Act::statusCallsMeanwhile: {
        const std::size_t before = app->calls.size();
        manager.getDeviceData();
        // Answered at once, whatever they say of a link still powering up.
        (void)manager.detectConnectionType();
        (void)manager.isAudioReaderConnected();
        ASSERT_TRUE(waitFor([&] { return countFrom(before, isStatusAnswer) > 0; }))
            << "the status call never ended: " << app->heard();
        letLateNoticesCome(kEverythingRunsOut);
        EXPECT_EQ(countFrom(before, isStatusAnswer), 1) << app->heard();
        EXPECT_EQ(countFrom(before, endsRead), 0) << app->heard();
        expectNoLinkReported("silent");
        expectTheReaderWorksAgain(false);
        break;
      }
      case Act::statusCallBesideRead: {
        const std::size_t before = app->calls.size();
        answerEverything();
        world->preparePayment();
        manager.getDeviceData();
        payment_test::readCard(kCorvane);
        ASSERT_TRUE(waitFor([&] { return countFrom(before, endsRead) > 0 && countFrom(before, isStatusAnswer) > 0; }))
            << app->heard();
        letLateNoticesCome(kEverythingRunsOut);
        EXPECT_EQ(countFrom(before, endsRead), 1) << app->heard();
        EXPECT_EQ(countFrom(before, isStatusAnswer), 1) << app->heard();
        EXPECT_EQ(firstFrom(before, endsRead), payment_test::kDeviceErrorEnd);
        expectNoLinkReported("silent");
        expectTheReaderWorksAgain(false);
        break;
      }
      case Act::jackPulledAndPluggedBack: {
        const std::size_t before = app->calls.size();
        world->unplugJack();
        ASSERT_TRUE(waitFor([&] { return countFrom(before, [](const std::string& c) {
                                           return c == payment_test::kAudioDisconnect;
                                         }) > 0; }))
            << app->heard();
        letLateNoticesCome(kEverythingRunsOut);
        // The route's notice and the driver's: a pull from a linked reader gives the same two.
        EXPECT_GE(countFrom(before, [](const std::string& c) { return c == payment_test::kAudioDisconnect; }), 1)
            << app->heard();
        EXPECT_EQ(countFrom(before, [](const std::string& c) { return c == payment_test::kBTDisconnect; }), 0)
            << "no link was reported, none is lost: " << app->heard();
        expectNoLinkReported("pulled out while silent");
        world->replugJack();
        expectTheReaderWorksAgain(true);
        break;
      }
      case Act::jackPulledWithReadAsked: {
        const std::size_t before = app->calls.size();
        answerEverything();
        world->preparePayment();
        payment_test::readCard(kCorvane);
        world->unplugJack();
        ASSERT_TRUE(waitFor([&] { return countFrom(before, endsRead) > 0; })) << app->heard();
        letLateNoticesCome(kEverythingRunsOut);
        EXPECT_EQ(countFrom(before, endsRead), 1) << app->heard();
        // The read starts on the reader in a main-queue turn of its own: a jack pulled before that turn leaves no
        // reader to start it on ("Not Ready"); pulled after, the started read is lost with the link.
        const std::string end = firstFrom(before, endsRead);
        EXPECT_TRUE(end == payment_test::kDeviceErrorEnd || end == kNotReady) << app->heard();
        expectNoLinkReported("pulled out while silent");
        world->replugJack();
        expectTheReaderWorksAgain(true);
        break;
      }
      case Act::toBleAndBack:
      case Act::toBleJackPulledMidSale: {
        expectFailedReadWithin(kAtOnce, "the read asked during the power-up");
        speak();
        ASSERT_NO_FATAL_FAILURE(connectOverBle());
        if (row_.act == Act::toBleJackPulledMidSale) {
          // A read on a Bluetooth reader does not end for headphones pulled out of the jack.
          const std::size_t before = app->calls.size();
          EXPECT_EQ(sale(kCorvane, [this] { world->unplugJack(); }), payment_test::kApprovedEnd) << app->heard();
          EXPECT_TRUE(actedAtCardWait);
          letLateNoticesCome(10s);
          EXPECT_EQ(countFrom(before, endsRead), 1) << app->heard();
          EXPECT_EQ(countFrom(before, [](const std::string& c) { return c == payment_test::kBTDisconnect; }), 0)
              << app->heard();
          EXPECT_EQ(sale(kCorvane), payment_test::kApprovedEnd) << "the next sale on Bluetooth LE: " << app->heard();
          world->replugJack();
        }
        // Back to the jack: the Bluetooth LE link is hung up first, then the jack's link reported.
        world->useReader(pos::Reader::corvane, pos::Link::audio);
        const std::size_t before = app->calls.size();
        manager.connectAudioReader();
        ASSERT_TRUE(waitFor([&] { return countFrom(before, isConnectEnd) > 0; })) << app->heard();
        EXPECT_EQ(firstFrom(before, isConnectEnd), payment_test::kBTConnected) << app->heard();
        EXPECT_EQ(read().how, payment_test::kApprovedEnd) << "back on the jack: " << app->heard();
        letLateNoticesCome(10s);
        EXPECT_EQ(countFrom(before, isConnectEnd), 1) << app->heard();
        EXPECT_EQ(countFrom(before, endsRead), 1) << app->heard();
        break;
      }
      case Act::toBleDuringPowerUp: {
        // The jack's link is closed first: the read waiting for it ends "DEVICE-ERROR" once.
        const std::size_t before = app->calls.size();
        answerEverything();
        world->preparePayment();
        payment_test::readCard(kCorvane);
        speak();
        ASSERT_NO_FATAL_FAILURE(connectOverBle());
        letLateNoticesCome(kEverythingRunsOut);
        EXPECT_EQ(firstFrom(before, endsRead), payment_test::kDeviceErrorEnd) << app->heard();
        EXPECT_EQ(countFrom(before, payment_test::isReadEnd), 2) << "the jack's read and the sale there: "
                                                                  << app->heard();
        EXPECT_EQ(countFrom(before, [](const std::string& c) { return c == payment_test::kBTConnected; }), 1)
            << "only the Bluetooth LE link is reported: " << app->heard();
        break;
      }
      case Act::connectTwiceWhileSilent: {
        // Each connect ends once, at once: taken, or refused while the first one's power-up is under way. A refused
        // connect leaves the first one as it stands; the one link is reported once, when the reader speaks.
        const std::size_t before = app->calls.size();
        manager.connectAudioReader();
        manager.connectAudioReader();
        const auto jackAnswer = [](const std::string& c) {
          return c == payment_test::kAudioConnected || c.rfind(payment_test::kConnectFailed, 0) == 0;
        };
        EXPECT_EQ(countFrom(before, jackAnswer), 2) << "answered at once: " << app->heard();
        letLateNoticesCome(kEverythingRunsOut);
        EXPECT_EQ(countFrom(before, jackAnswer), 2) << app->heard();
        expectNoLinkReported("silent");
        expectTheReaderWorksAgain(false);
        break;
      }
      case Act::background20sNoRead: {
        auto back = std::make_shared<std::atomic<bool>>(true);
        background(20s, back);
        ASSERT_TRUE(waitFor([&] { return back->load(); }));
        letLateNoticesCome(kEverythingRunsOut);
        EXPECT_EQ(countFrom(from_, endsRead), 0) << app->heard();
        expectNoLinkReported("silent");
        expectTheReaderWorksAgain(false);
        break;
      }
      case Act::background5s:
      case Act::background20s: {
        auto back = std::make_shared<std::atomic<bool>>(true);
        const std::size_t before = app->calls.size();
        answerEverything();
        world->preparePayment();
        payment_test::readCard(kCorvane);
        background(row_.act == Act::background5s ? 5s : 20s, back);
        ASSERT_TRUE(waitFor([&] { return countFrom(before, endsRead) > 0; })) << app->heard();
        EXPECT_EQ(firstFrom(before, endsRead), payment_test::kDeviceErrorEnd) << app->heard();
        ASSERT_TRUE(waitFor([&] { return back->load(); }));
        letLateNoticesCome(kEverythingRunsOut);
        EXPECT_EQ(countFrom(before, endsRead), 1) << app->heard();
        expectNoLinkReported("silent");
        expectTheReaderWorksAgain(false);
        break;
      }
      case Act::hungUpThenSale:
      case Act::hungUpThenSaleTwice: {
        for (int sale = 0; sale < (row_.act == Act::hungUpThenSale ? 1 : 2); ++sale) {
          SCOPED_TRACE("sale " + std::to_string(sale + 1) + " after the hang-up");
          const std::size_t before = app->calls.size();
          manager.disconnectAudioReader();
          speak();
          const Ended e = read();
          ASSERT_NE(e.how, "") << "the read never ended: " << app->heard();
          // The read never starts: no reader is connected.
          EXPECT_EQ(e.how, kNotReady) << "a reader the application hung up was powered up";
          EXPECT_LT(e.took, kAtOnce) << e.how;
          letLateNoticesCome(kEverythingRunsOut);
          EXPECT_EQ(countFrom(before, endsRead), 1) << app->heard();
        }
        expectNoLinkReported("hung up");
        expectTheReaderWorksAgain(true);
        break;
      }
      case Act::halvekSilentFirstCommand:
        expectFailedReadWithin(payment_test::kLongestWait, "the read on the silent HALVEK jack reader");
        expectTheReaderWorksAgain(false);
        break;
    }
  }

  Row row_{};
  std::size_t from_ = 0;
};

class JackReaderSilentWhilePoweringUp : public PowerUpWorld, public ::testing::WithParamInterface<Row> {};

TEST_P(JackReaderSilentWhilePoweringUp, EverythingEndsOnceAndTheReaderWorksAgain) {
  ASSERT_NO_FATAL_FAILURE(open(GetParam()));
  play();
}

INSTANTIATE_TEST_SUITE_P(Each, JackReaderSilentWhilePoweringUp, ::testing::ValuesIn(everyRow()),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           return nameOf(info.param.act) + payment_test::timeSuffix(info.param.time);
                         });

// The same as separate tests of one binary, in the order written, real threads and virtual time mixed: nothing of
// one test's silent reader reaches the next.
class PowerUpInARow : public PowerUpWorld {};

TEST_F(PowerUpInARow, A_RealReadBeforeTheGiveUp) {
  ASSERT_NO_FATAL_FAILURE(open({Act::readBeforeGiveUp, Time::real}));
  play();
}
TEST_F(PowerUpInARow, B_VirtualHungUpThenASale) {
  ASSERT_NO_FATAL_FAILURE(open({Act::hungUpThenSale, Time::simulated}));
  play();
}
TEST_F(PowerUpInARow, C_RealHalvekSilentFromTheFirstCommand) {
  ASSERT_NO_FATAL_FAILURE(open({Act::halvekSilentFirstCommand, Time::real}));
  play();
}
TEST_F(PowerUpInARow, D_VirtualTwoSalesWhileSilent) {
  ASSERT_NO_FATAL_FAILURE(open({Act::twoSalesWhileSilent, Time::simulated}));
  play();
}

}  // namespace
