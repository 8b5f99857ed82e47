// Every card read ends once, whatever happens to it: one table over each maker's reader on each of its links, the
// step the read has reached (waiting for the card, the card being read, the online request, right after the host's
// answer, the final confirmation, after its result) and what happens there (the read replaced, replaced twice in
// one turn, the application asking for the reader's status or its device data, connecting the linked reader
// again, a read on the other maker's reader replacing it, the link lost, the reader hung up, noise on the link, the
// reader's online request sent twice). Each row drives the public API as a point-of-sale application does and
// checks the ends the application hears: exactly the row's, one per read, and nothing of a read after its end. That
// nothing more comes is shown by a later event: a following read, started once the row's reads have ended (and the
// reader connected again where the row took it away), must be the next end heard. Every row runs on virtual time;
// the rows marked so run on the real back end too (real threads, the steady clock).
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "drivers/halvek/sdk/emv/ZazEvezov3_MainController.h"
#include "examples/card_payment/SimulatedWorld.h"
#include "platform/core/DispatchQueue.h"
#include "reader_manager/VarneloMaster.h"
#include "reader_manager/VarneloRDRMgr.h"
#include "tests/examples/ManagerWorld.h"
#include "tools/halvek/emv/ZazEvezovReaderResponder.h"

namespace {

using namespace std::chrono_literals;
using Attr = VarneloSharedAttr;
using Strings = std::vector<std::string>;
using R = halvek_sim::ZazEvezovReaderResponder;

// No wait hangs the test: each ends within this much (virtual or real) time. Longer than the manager's deadline
// for a read, which ends every read that nothing else ends.
constexpr platform::Duration kLongestWait = 150s;
// The HALVEK reader's card read: from the card wait to the online request (a person inserting the card).
constexpr std::chrono::milliseconds kVirtualCardRead{1500};
constexpr std::chrono::milliseconds kRealCardRead{2000};
// The HALVEK reader's online request event (tag DF3B), and the host's approval (EMV Book 4 A6: "00" in ASCII).
constexpr const char* kOnlineRequestEvent = "0248";
constexpr const char* kApproved = "3030";
// The Corvane reader is asked to authenticate the card once it has read it (command 60, sub-command 11).
constexpr uint8_t kCorvaneEmvCommand = 0x60;
constexpr uint8_t kCorvaneAuthenticate = 0x11;
// A burst of noise on the jack's line: loud enough to drown the modem's signal, short enough for a reader's resend.
constexpr platform::Duration kNoiseBurst = 300ms;
// The Corvane reader's cancel command (a transaction stopped), and the sale its script approves (12.34).
constexpr uint8_t kCorvaneCancel = 0x05;
constexpr uint64_t kAmountMinor = 1234;
constexpr uint16_t kCorvaneApproved = 0x0000;

// The application's notices that end a read, as RecordingApplication writes them.
constexpr const char* kApprovedEnd = "didCompleteEMVCardTransaction:true:APPROVED";
constexpr const char* kCancelledEnd = "didCompleteEMVCardTransaction:false:CANCELLED";
constexpr const char* kDeviceErrorEnd = "didCompleteEMVCardTransaction:false:DEVICE-ERROR";
// The ends a read may come to while its reader talks noise: it goes on, or ends by a time-out or an error.
const Strings kNoisyReadEnds = {"didCompleteEMVCardTransaction:true:APPROVED", "didCompleteEMVCardTransaction:false:TIMEOUT",
                                "didCompleteEMVCardTransaction:false:DEVICE-ERROR"};
// A noisy read's end comes within the reader's own time-outs: well before the manager's deadline, which only ends a
// read that its reader and driver left waiting.
constexpr platform::Duration kNoisyReadEnd = VarneloMaster::kReadDeadline - 15s;
constexpr const char* kConfirmRequest = "didReceiveReaderModeUpdate:cardDeviceMode_Confirm";
constexpr const char* kOnlineRequest = "requestForHostEMVProcess";

enum class Step { cardWait, cardSeen, onlineRequest, hostAnswer, confirmation, result };
enum class Event {
  replace,
  replaceTwice,
  statusCalls,
  linkLost,
  hangUp,
  noise,
  onlineTwice,
  deviceData,    // the application asks for the reader's device data (getDeviceData)
  connectAgain,  // the application connects the linked reader again
  switchMaker,   // a read on the other maker's reader (linked on Bluetooth LE beside the row's) replaces the read
  readWhileConnecting,  // a read asked right after a Bluetooth connect, while the connect is still open
};
using Time = pos::SimulatedWorld::Time;

struct Row {
  pos::Reader reader;
  pos::Link link;
  Step step;
  Event event;
  Time time;
};

std::string rowName(const ::testing::TestParamInfo<Row>& info) {
  static const char* const kSteps[] = {"CardWait", "CardSeen", "OnlineRequest", "HostAnswer", "Confirmation", "Result"};
  static const char* const kEvents[] = {"Replace", "ReplaceTwice", "StatusCalls", "LinkLost",     "HangUp",
                                        "Noise",   "OnlineTwice",  "DeviceData",  "ConnectAgain", "SwitchMaker",
                                        "ReadWhileConnecting"};
  const Row& r = info.param;
  return pos::nameOf(r.reader) + "_" + pos::nameOf(r.link) + "_" + kSteps[static_cast<int>(r.step)] + "_" +
         kEvents[static_cast<int>(r.event)] + (r.time == Time::real ? "_RealThreads" : "_VirtualTime");
}

// The ends a row's reads come to, in order, before the following read's own. `online` is how many online requests
// the application is asked for.
struct Expected {
  Strings ends;
  int online = 0;
  // The row's one read may end in any of kNoisyReadEnds (ends holds the one it ends in when it goes on).
  bool eitherEnd = false;
  // The row's one read may end in this in place of the first of ends (once, all the same).
  std::optional<std::string> orFirst = std::nullopt;
};

Expected expectedFor(const Row& r) {
  const bool beforeOnline = r.step == Step::cardWait || r.step == Step::cardSeen;
  const int online = beforeOnline ? 0 : 1;
  switch (r.event) {
    case Event::replace:
    case Event::switchMaker:
      // The replaced read ends cancelled (after its result: it had ended), the new one takes the card.
      if (r.step == Step::result) return {{kApprovedEnd, kApprovedEnd}, 2};
      return {{kCancelledEnd, kApprovedEnd}, online + 1};
    case Event::replaceTwice:
      if (r.step == Step::result) return {{kApprovedEnd, kCancelledEnd, kApprovedEnd}, 2};
      return {{kCancelledEnd, kCancelledEnd, kApprovedEnd}, online + 1};
    case Event::linkLost:
    case Event::hangUp:
      if (r.step == Step::result) return {{kApprovedEnd}, 1};
      // On real threads a Corvane reader's result may come in before the loss is heard: it then ends the read.
      if (r.step == Step::hostAnswer && r.reader == pos::Reader::corvane && r.time == Time::real) {
        return {{kDeviceErrorEnd}, online, false, kApprovedEnd};
      }
      return {{kDeviceErrorEnd}, online};
    case Event::noise:
      // Noise on a HALVEK Bluetooth LE link makes no frame and loses none: the read goes on to its approval.
      return {{kApprovedEnd}, 1, !(r.reader == pos::Reader::halvek && r.link == pos::Link::ble)};
    case Event::statusCalls:
    case Event::onlineTwice:
    case Event::deviceData:
    case Event::connectAgain:
    case Event::readWhileConnecting:
      return {{kApprovedEnd}, 1};
  }
  return {};
}


bool endsARead(const std::string& call) {
  return call.rfind("didCompleteEMVCardTransaction", 0) == 0 || call.rfind("didReceiveCardReaderIssue", 0) == 0 ||
         call == "didReceiveSwipeSuccess";
}

class ReadEndTable : public ::testing::TestWithParam<Row>, protected payment_test::ManagerWorld {
 protected:
  void SetUp() override {
    pos::Options options;
    options.reader = GetParam().reader;
    options.link = GetParam().link;
    options.card = pos::Card::chip;
    openWorld(options, GetParam().time, kLongestWait);
    auto& manager = VarneloRDRMgr::sharedInstance();
    world->halvek().setReadTime(real() ? kRealCardRead : kVirtualCardRead);
    if (row().event == Event::switchMaker) {
      ASSERT_NO_FATAL_FAILURE(linkOtherMaker());
    }
    manager.startVarneloRDRMgr(maker());
    world->attachReader();
    // A read while connecting connects in the test itself.
    if (row().event != Event::readWhileConnecting) {
      ASSERT_TRUE(connect()) << app->heard();
    }
  }

  void TearDown() override { closeWorld(); }

  const Row& row() const { return GetParam(); }
  bool corvane() const { return row().reader == pos::Reader::corvane; }
  bool jack() const { return row().link == pos::Link::audio; }
  Attr::VarneloSupportedReaders maker() const {
    return corvane() ? Attr::VarneloSupportedReaders::reader_CORVANE : Attr::VarneloSupportedReaders::reader_HALVEK;
  }
  Attr::VarneloSupportedReaders otherMaker() const {
    return corvane() ? Attr::VarneloSupportedReaders::reader_HALVEK : Attr::VarneloSupportedReaders::reader_CORVANE;
  }

  // The other maker's reader on Bluetooth LE, linked through the manager before the row's own reader: a shop with
  // one reader of each maker.
  void linkOtherMaker() {
    auto& manager = VarneloRDRMgr::sharedInstance();
    manager.startVarneloRDRMgr(otherMaker());
    const int linked = app->count("didSuccessfulBTConnect");
    if (corvane()) {
      world->halvek().reader().attachBle(world->radio());
      manager.connectBTReaderUseSerialNumber(halvek_sim::ReaderBleOptions{}.name);
    } else {
      const auto peripheral = world->corvane().attachBle(world->radio());
      manager.connectBTReaderUseDeviceID(peripheral->identifier().fullString());
      otherScript_ = corvane_sim::SimCorvaneTransactionScript::install(world->corvane(), corvane_sim::CorvaneLink::Ble);
    }
    ASSERT_TRUE(waitFor([&] { return app->count("didSuccessfulBTConnect") > linked; })) << app->heard();
    app->calls.clear();
  }
  // A read on the other maker's reader, with the card there for it.
  void readOnOtherMaker() {
    if (otherScript_) (void)world->corvaneCard().playChip(*otherScript_, kAmountMinor, kCorvaneApproved);
    VarneloMaster::sharedInstance().doReadCard(12.34, 0, 0, "USD", "",
                                               Attr::VarneloDeviceMode::cardDeviceMode_SwipeOrInsertOrTap,
                                               otherMaker());
  }
  // Reads stopped on the row's own reader so far.
  uint64_t readerStops() const {
    if (!corvane()) return world->halvek().readsStopped();
    const auto requests = world->corvane().requests();
    return static_cast<uint64_t>(std::count_if(requests.begin(), requests.end(), [](const auto& r) {
      return r.command == kCorvaneCancel;
    }));
  }
  // The connects the application has heard complete.
  int connectsHeard() const {
    return app->count("didSuccessfulBTConnect") + app->count("didReceiveAudioConnectedNotice");
  }
  bool replaces() const {
    return row().event == Event::replace || row().event == Event::replaceTwice || row().event == Event::switchMaker;
  }

  // Connects the reader on the row's link and waits until the reader itself answers.
  [[nodiscard]] bool connect() {
    auto& manager = VarneloRDRMgr::sharedInstance();
    const int linked = app->count("didSuccessfulBTConnect");
    const int audio = app->count("didReceiveAudioConnectedNotice");
    if (jack()) {
      manager.connectAudioReader();
      // A Corvane jack reader powers up and answers its probes before it reports the link itself.
      if (corvane()) return waitFor([&] { return app->count("didSuccessfulBTConnect") > linked; });
      return waitFor([&] { return app->count("didReceiveAudioConnectedNotice") > audio; });
    }
    const auto address = world->readerAddress();
    if (address.byDeviceId) {
      manager.connectBTReaderUseDeviceID(address.text);
    } else {
      manager.connectBTReaderUseSerialNumber(address.text);
    }
    return waitFor([&] { return app->count("didSuccessfulBTConnect") > linked; });
  }

  void read() {
    VarneloMaster::sharedInstance().doReadCard(12.34, 0, 0, "USD", "",
                                               Attr::VarneloDeviceMode::cardDeviceMode_SwipeOrInsertOrTap, maker());
  }
  // A new read, as the application starts it: the card is (still) there for it.
  void readAgain() {
    world->presentCardAgain();
    read();
  }
  static void answerHost() {
    VarneloMaster::sharedInstance().responseFromHostEMVProcess(platform::Value(kApproved), std::nullopt, std::nullopt,
                                                               std::nullopt);
  }

  Strings ends() const {
    Strings out;
    std::copy_if(app->calls.begin(), app->calls.end(), std::back_inserter(out), endsARead);
    return out;
  }

  // The row's event, on the main thread, at the row's step.
  void happen() {
    auto& manager = VarneloRDRMgr::sharedInstance();
    switch (row().event) {
      case Event::replace:
        readAgain();
        break;
      case Event::replaceTwice:
        readAgain();
        readAgain();
        break;
      case Event::statusCalls:
        // A till's status display asks, as often as it likes; none of it may touch the read.
        for (int i = 0; i < 3; ++i) {
          (void)manager.detectConnectionType();
          (void)manager.isBTReaderConnected();
          (void)manager.isAudioReaderConnected();
        }
        break;
      case Event::linkLost:
        loseLink();
        tookLink_ = true;
        break;
      case Event::hangUp:
        if (jack()) {
          manager.disconnectAudioReader();
        } else {
          manager.disconnectBTReader();
        }
        tookLink_ = true;
        break;
      case Event::noise:
        sendNoise();
        break;
      case Event::onlineTwice:
        sendOnlineRequestAgain();
        break;
      case Event::deviceData:
        manager.getDeviceData();
        break;
      case Event::connectAgain:
        connectsBefore_ = connectsHeard();
        if (jack()) {
          (void)manager.connectAudioReader();
        } else {
          connectReader();
        }
        break;
      case Event::switchMaker:
        stopsBefore_ = readerStops();
        readOnOtherMaker();
        break;
      case Event::readWhileConnecting:
        break;
    }
  }

  void loseLink() {
    if (jack()) {
      world->jack().unplug();
    } else if (row().link == pos::Link::accessory) {
      world->halvek().reader().accessory()->disconnect();
    } else {
      (corvane() ? world->corvane().blePeripheral() : world->halvek().reader().blePeripheral())->dropLink();
    }
  }

  // The link back after the row took it: the jack plugged in again, the accessory back in range; then connected.
  [[nodiscard]] bool relink() {
    if (row().event == Event::linkLost) {
      if (jack()) {
        // The application connects once it heard the reader plugged in.
        const int attached = app->count("didReceiveAudioAttachedNotice");
        world->jack().plug();
        if (!waitFor([&] { return app->count("didReceiveAudioAttachedNotice") > attached; })) return false;
      } else if (row().link == pos::Link::accessory) {
        world->halvek().reader().accessory()->connect();
      }
    }
    return connect();
  }

  // Bytes that are no frame at all between the reader's frames (a jack's line picks up a burst of noise).
  void sendNoise() {
    if (jack()) {
      world->jack().setNoise(6000.0, 7);
      platform::mainQueue().asyncAfter(kNoiseBurst, [this] { world->jack().setNoise(0.0); });
      return;
    }
    if (corvane()) {
      world->corvane().sendUnsolicited(corvane_sim::CorvaneLink::Ble,
                                       {0x13, 0x37, 0xC0, 0xFF, 0xEE, 0x00, 0x42, 0x99, 0x01});
      return;
    }
    // To a HALVEK reader's host, the noise holds empty frames with good check bytes and the statuses that end a
    // session (3) and a channel (7), a run of zeros, low-entropy bytes, and a frame header whose length swallows the
    // reader's next frame. One literal: GCC 12 at -O2 warns falsely (array-bounds) on inserts into small vectors.
    const platform::Bytes noise{0x07, 0x00, 0x00, 0x00, 0x62, 0x03, 0x00, 0x00, 0x00, 0x3A, 0x00, 0x00,
                                0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0xFF, 0x00, 0x00, 0x00,
                                0x40, 0x5A, 0x13, 0x37, 0xC0, 0xFF, 0xEE, 0x00, 0x42, 0x99, 0x01};
    world->halvek().reader().sendRaw(
        row().link == pos::Link::accessory ? halvek_sim::ReaderLink::Accessory : halvek_sim::ReaderLink::Ble, noise);
  }

  // The HALVEK reader sends its online request once more (a resend of a frame it thinks lost).
  void sendOnlineRequestAgain() {
    const auto link = jack()                                   ? halvek_sim::ReaderLink::Jack
                      : row().link == pos::Link::accessory ? halvek_sim::ReaderLink::Accessory
                                                           : halvek_sim::ReaderLink::Ble;
    const platform::Bytes online = R::tlv("DF3B", platform::Bytes(32, 0x5A));
    world->halvek().reader().sendReply(link, R::c11Frame(0, 0, 0, R::payload(kOnlineRequestEvent, online)));
  }

  // Arms the row's event at its step: it happens from inside the notice that marks the step (or, for the card being
  // read, while the reader reads it).
  void armStep() {
    if (row().step == Step::cardSeen && corvane()) {
      world->corvane().setRequestObserver([this](const corvane_sim::CorvaneRequest& request) {
        if (request.command != kCorvaneEmvCommand || request.subCommand != kCorvaneAuthenticate) return;
        platform::mainQueue().async([this] { fireOnce(); });
      });
    }
    app->onCall = [this](const std::string& call) {
      const bool waiting = payment_test::isModeUpdate(call) && call != kConfirmRequest;
      switch (row().step) {
        case Step::cardWait:
          if (waiting) fireOnce();
          break;
        case Step::cardSeen:
          // The HALVEK reader reads the card for its read time after the card wait: halfway through, it has it.
          if (waiting && !corvane() && !fired_) {
            const auto halfway = (real() ? kRealCardRead : kVirtualCardRead) / 2;
            platform::mainQueue().asyncAfter(halfway, [this] { fireOnce(); });
          }
          break;
        case Step::onlineRequest:
          if (call == kOnlineRequest && !fired_) {
            fireOnce();
            if (replaces()) return;
          }
          break;
        case Step::hostAnswer:
          if (call == kOnlineRequest && !fired_) {
            platform::mainQueue().async([this] {
              answerHost();
              fireOnce();
            });
            return;
          }
          break;
        case Step::confirmation:
          if (call == kConfirmRequest && !fired_) {
            fireOnce();
            if (tookLink_ || replaces()) return;
          }
          break;
        case Step::result:
          if (endsARead(call) && !fired_) platform::mainQueue().async([this] { fireOnce(); });
          break;
      }
      // The application's own part: the host's approval (from the main queue, as a gateway answer arrives) and
      // the confirmation.
      if (call == kOnlineRequest) platform::mainQueue().async([] { answerHost(); });
      if (call == kConfirmRequest) VarneloMaster::sharedInstance().doCardConfirm(true);
    };
  }

  void fireOnce() {
    if (fired_) return;
    fired_ = true;
    happen();
  }

  bool fired_ = false;
  bool tookLink_ = false;
  int connectsBefore_ = 0;
  uint64_t stopsBefore_ = 0;
  std::shared_ptr<corvane_sim::SimCorvaneTransactionScript> otherScript_;
};

TEST_P(ReadEndTable, EveryReadEndsOnce) {
  const Expected expected = expectedFor(row());
  world->preparePayment();
  armStep();
  read();
  ASSERT_TRUE(world->runUntil([&] { return fired_ && ends().size() >= expected.ends.size(); },
                              expected.eitherEnd ? kNoisyReadEnd : kLongestWait))
      << "the row's step never came, or its reads did not end: " << app->heard();
  // A read replaced by one on the other maker's reader was stopped on its own reader (one that had its result
  // needs no stop; a Corvane jack reader has no stop command: its next read starts over the old one).
  if (row().event == Event::switchMaker && row().step != Step::result && !(corvane() && jack())) {
    // The jack's modem is slow: the stop may reach the reader after the new read has ended.
    EXPECT_TRUE(waitFor([&] { return readerStops() > stopsBefore_; })) << "the replaced read was never stopped";
  }

  // The following read: once the reader is back where the row took it away, it must be the next end heard.
  app->onCall = [](const std::string& call) {
    if (call == kOnlineRequest) platform::mainQueue().async([] { answerHost(); });
    if (call == kConfirmRequest) VarneloMaster::sharedInstance().doCardConfirm(true);
  };
  if (tookLink_) {
    // The application has heard the link go (the jack: twice when unplugged) before it connects again.
    const int notices = jack() && row().event == Event::linkLost ? 2 : 1;
    ASSERT_TRUE(waitFor([&] {
      return jack() ? app->count("didReceiveAudioDisconnectedNotice") >= notices
                    : !VarneloRDRMgr::sharedInstance().isBTReaderConnected() &&
                          (row().event == Event::hangUp || app->count("didReceiveBTDisconnect") >= notices);
    })) << app->heard();
    ASSERT_TRUE(relink()) << app->heard();
  }
  world->preparePayment();
  read();
  ASSERT_TRUE(waitFor([&] { return ends().size() >= expected.ends.size() + 1; })) << app->heard();
  Strings all = expected.ends;
  all.emplace_back(kApprovedEnd);
  const int online = expected.online + 1;
  auto check = [&] {
    Strings heard = ends();
    // A reader that talks noise may go on with the read or have it end by a time-out or an error: once.
    if (expected.eitherEnd && !heard.empty() &&
        std::find(kNoisyReadEnds.begin(), kNoisyReadEnds.end(), heard.front()) != kNoisyReadEnds.end()) {
      heard.front() = all.front();
    }
    if (expected.orFirst && !heard.empty() && heard.front() == *expected.orFirst) heard.front() = all.front();
    EXPECT_EQ(heard, all) << app->heard();
    if (expected.eitherEnd) {
      EXPECT_LE(app->count(kOnlineRequest), online) << app->heard();
    } else {
      EXPECT_EQ(app->count(kOnlineRequest), online) << app->heard();
    }
  };
  check();
  if (!real()) {
    // On virtual time every time-out of every read, the manager's deadline included, runs out here: still nothing.
    world->runFor(VarneloMaster::kReadDeadline + 30s);
    check();
  }
  // What the act itself asked for was done, beside the read.
  switch (row().event) {
    case Event::deviceData:
      EXPECT_EQ(app->count("didReceiveDeviceInfo"), 1) << app->heard();
      break;
    case Event::connectAgain:
      // A Corvane jack reader reports its link once, when it powers up; a HALVEK accessory connected again while
      // linked is a connect's own matter, not the read's.
      if (!(corvane() && jack()) && row().link != pos::Link::accessory) {
        EXPECT_GT(connectsHeard(), connectsBefore_) << app->heard();
      }
      break;
    default:
      break;
  }
}

// The makers' links: HALVEK on Bluetooth LE, accessory and jack; Corvane on Bluetooth LE and jack.
struct Link {
  pos::Reader reader;
  pos::Link link;
};
constexpr Link kLinks[] = {{pos::Reader::halvek, pos::Link::ble},
                           {pos::Reader::halvek, pos::Link::accessory},
                           {pos::Reader::halvek, pos::Link::audio},
                           {pos::Reader::corvane, pos::Link::ble},
                           {pos::Reader::corvane, pos::Link::audio}};
constexpr Step kSteps[] = {Step::cardWait,     Step::cardSeen,     Step::onlineRequest,
                           Step::hostAnswer,   Step::confirmation, Step::result};
// Every act taken at a step of a read (a read while connecting has rows of its own).
constexpr Event kEvents[] = {Event::replace,     Event::replaceTwice, Event::statusCalls,
                             Event::linkLost,    Event::hangUp,       Event::noise,
                             Event::onlineTwice, Event::deviceData,   Event::connectAgain,
                             Event::switchMaker};

// Which rows the table holds (see rows()).
bool inTable(const Row& r) {
  const bool halvek = r.reader == pos::Reader::halvek;
  // A Corvane reader asks for no final confirmation.
  if (r.step == Step::confirmation && !halvek) return false;
  // A Corvane reader sends its online request once per read, by its protocol.
  if (r.event == Event::onlineTwice && !halvek) return false;
  // A second online request can only follow a first.
  if (r.event == Event::onlineTwice && (r.step == Step::cardWait || r.step == Step::cardSeen)) return false;
  return true;
}

// Real threads: the events on the steps where threads cross (the card wait, the online request, the host answer),
// every maker and link; and a hang-up after the result, whose link goes while the next connect is asked.
bool onRealThreads(const Row& r) {
  return r.step == Step::cardWait || r.step == Step::onlineRequest || r.step == Step::hostAnswer ||
         (r.step == Step::result && r.event == Event::hangUp);
}

std::vector<Row> rows() {
  std::vector<Row> out;
  for (const Time time : {Time::simulated, Time::real}) {
    for (const Link& l : kLinks) {
      for (const Step s : kSteps) {
        for (const Event e : kEvents) {
          const Row r{l.reader, l.link, s, e, time};
          if (!inTable(r)) continue;
          if (time == Time::real && !onRealThreads(r)) continue;
          out.push_back(r);
        }
      }
    }
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Reads, ReadEndTable, ::testing::ValuesIn(rows()), rowName);

// A kiosk connects its Bluetooth reader and asks for a read at once: the connect still completes (once), the read
// ends once, and the next read is approved.
using ReadWhileConnecting = ReadEndTable;

TEST_P(ReadWhileConnecting, TheConnectCompletesAndTheReadEndsOnce) {
  auto& manager = VarneloRDRMgr::sharedInstance();
  world->preparePayment();
  connectReader();
  read();
  ASSERT_TRUE(waitFor([&] { return app->count("didSuccessfulBTConnect") > 0; })) << app->heard();
  EXPECT_TRUE(manager.isBTReaderConnected());

  // The following read replaces the first if it is still going; then it must be the next end heard.
  app->onCall = [](const std::string& call) {
    if (call == kOnlineRequest) platform::mainQueue().async([] { answerHost(); });
    if (call == kConfirmRequest) VarneloMaster::sharedInstance().doCardConfirm(true);
  };
  world->preparePayment();
  read();
  ASSERT_TRUE(waitFor([&] { return ends().size() >= 2 && ends().back() == kApprovedEnd; })) << app->heard();
  auto check = [&] {
    EXPECT_EQ(ends().size(), 2U) << app->heard();
    EXPECT_EQ(app->count("didSuccessfulBTConnect"), 1) << app->heard();
    EXPECT_EQ(app->count("didReceiveBTScanTimeOut"), 0) << app->heard();
    EXPECT_EQ(app->countPrefix("didReceiveCardReaderConnectionFailed"), 0) << app->heard();
  };
  check();
  if (!real()) {
    world->runFor(VarneloMaster::kReadDeadline + 30s);
    check();
  }
}

std::vector<Row> connectingRows() {
  std::vector<Row> out;
  for (const Time time : {Time::simulated, Time::real}) {
    for (const Link& l : kLinks) {
      if (l.link == pos::Link::audio) continue;
      out.push_back({l.reader, l.link, Step::cardWait, Event::readWhileConnecting, time});
    }
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Reads, ReadWhileConnecting, ::testing::ValuesIn(connectingRows()), rowName);

}  // namespace
