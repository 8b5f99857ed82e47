// A reader's life on two links as a till meets it through the public calls only: each maker's reader on both of its
// links (the other link's reader attached beside it, as on a counter), and an act at a step of a card read (the card
// wait, the online request, right after the host's answer) or between reads: hang up or unplug the other link,
// connect twice, switch links, go to the background, pull the jack and plug it back, ask for the reader's status
// while it is silent. Each row checks what the application sees: the read
// ends exactly once with the outcome the manager's headers name, each connect ends once, no notice comes about a link
// the row did not touch, and the next sale approves. One table and one loop per behaviour; virtual time and real
// threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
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

namespace {

using namespace std::chrono_literals;
using namespace payment_test;
using pos::Link;
using pos::Reader;
using Time = pos::SimulatedWorld::Time;
using Supported = Attr::VarneloSupportedReaders;

// A refused or failed connect ends at once; a connect that links does so within a few seconds of real or virtual
// time (the HALVEK jack's modem is the slowest). Both well below the manager's 40 s connect deadline.
constexpr platform::Duration kConnectBound = 15s;

Supported supportedOf(Reader maker) { return maker == Reader::halvek ? Supported::reader_HALVEK : Supported::reader_CORVANE; }

// The notice a connect on `link` ends with when it links (the README's table: a Corvane jack reader is reported as
// a Bluetooth link).
const char* connectedNotice(Reader maker, Link link) {
  return maker == Reader::halvek && link == Link::audio ? kAudioConnected : kBTConnected;
}
// The notice of a hung-up or lost link (a Corvane jack reader's link is reported as a Bluetooth one; the
// audio-route notices that come beside it are the jack's, not the link's).
const char* disconnectNotice(Reader maker, Link link) {
  return maker == Reader::halvek && link == Link::audio ? kAudioDisconnect : kBTDisconnect;
}

std::string timeName(Time time) { return time == Time::real ? "Real" : "Virtual"; }

// Where the act comes: at the read's first card wait; at its online request; in the turn the application hands the
// host's answer back (before the result notice); in the turn the read is asked; or between reads.
enum class Step { cardWait, onlineRequest, afterHostAnswer, withRead, betweenReads };
std::string stepName(Step step) {
  switch (step) {
    case Step::cardWait: return "AtCardWait";
    case Step::onlineRequest: return "AtOnlineRequest";
    case Step::afterHostAnswer: return "AfterHostAnswer";
    case Step::withRead: return "WithRead";
    case Step::betweenReads: return "BetweenReads";
  }
  return "";
}

// One payment world driven through the managers' public calls, with the reader's other link attached beside it.
class LinkLifeWorld : public ManagerWorld {
 protected:
  void open(Reader maker, Link link, Link other, Time time) {
    maker_ = maker;
    link_ = link;
    openWorld(chipOn(maker, link), time, kLongestWait);
    if (maker == Reader::halvek) world->halvek().setReadTime(1500ms);
    VarneloRDRMgr::sharedInstance().startVarneloRDRMgr(supportedOf(maker));
    if (other != link) world->useReader(maker, other);
    world->useReader(maker, link);
    if (link == Link::audio || other == Link::audio) ensureJackPlugged();
    world->runFor(1s);
  }
  void close() {
    platform::app::Application::shared().resetForTesting();
    if (world) closeWorld();
  }

  void ensureJackPlugged() {
    if (!world->jack().isPlugged()) world->jack().plug();
  }

  // Connects `link` as the application does and waits for its connected notice.
  [[nodiscard]] bool connect(Link link) {
    const char* notice = connectedNotice(maker_, link);
    const int before = app->count(notice);
    askConnect(link);
    return waitFor([&] { return app->count(notice) > before; });
  }
  void askConnect(Link link) {
    world->useReader(maker_, link);
    link_ = link;
    if (link == Link::audio) {
      VarneloRDRMgr::sharedInstance().connectAudioReader();
    } else {
      connectReader();
    }
  }
  static void askHangUp(Link link) {
    if (link == Link::audio) {
      VarneloRDRMgr::sharedInstance().disconnectAudioReader();
    } else {
      VarneloRDRMgr::sharedInstance().disconnectBTReader();
    }
  }

  // Every outcome a connect can end with, counted from notice `from` on.
  [[nodiscard]] int connectOutcomesFrom(std::size_t from) const {
    return countFrom(from, [&](const std::string& c) {
      return c == kBTConnected || (maker_ == Reader::halvek && c == kAudioConnected) || c == kScanTimeOut ||
             c.rfind(kConnectFailed, 0) == 0;
    });
  }
  [[nodiscard]] int ends() const { return app->countIf(isReadEnd); }
  [[nodiscard]] std::ptrdiff_t indexOf(const std::string& call, std::size_t from) const {
    const auto it = std::find(app->calls.begin() + static_cast<std::ptrdiff_t>(from), app->calls.end(), call);
    return it == app->calls.end() ? -1 : it - app->calls.begin();
  }
  [[nodiscard]] std::ptrdiff_t indexOfEnd(std::size_t from) const {
    const auto it = std::find_if(app->calls.begin() + static_cast<std::ptrdiff_t>(from), app->calls.end(), isReadEnd);
    return it == app->calls.end() ? -1 : it - app->calls.begin();
  }

  // A sale on the link now connected; returns how its read ended ("" when it never did).
  [[nodiscard]] std::string sale() { return ManagerWorld::sale(supportedOf(maker_)); }

  // Starts a sale and runs `act` from the main queue at `step` (the first card wait, the online request, or right
  // after the host's answer, in the turn that hands it back). With `holdAnswer` the host's answer is not given at the
  // online request: the act gives it.
  void startSaleActingAt(Step step, std::function<void()> act, bool holdAnswer) {
    fired_ = false;
    app->onCall = [this, step, act, holdAnswer](const std::string& call) {
      const bool at = step == Step::cardWait ? isModeUpdate(call) && call != kConfirmRequest : call == kOnlineRequest;
      if (at && !fired_) {
        fired_ = true;
        actAt_ = app->calls.size();
        if (step == Step::afterHostAnswer) {
          platform::mainQueue().async([act] {
            answerHostApproved();
            act();
          });
          return;
        }
        platform::mainQueue().async(act);
        if (call == kOnlineRequest && holdAnswer) return;
      }
      if (call == kOnlineRequest) platform::mainQueue().async([] { answerHostApproved(); });
      if (call == kConfirmRequest) VarneloMaster::sharedInstance().doCardConfirm(true);
    };
    world->preparePayment();
    readCard(supportedOf(maker_));
  }

  Reader maker_ = Reader::halvek;
  Link link_ = Link::ble;
  bool fired_ = false;
  std::size_t actAt_ = 0;  // the number of notices heard when the act was posted
};

// ---------------------------------------------------------------------------------------------------------------
// An act at a step of a read on one link, the reader's other link beside it.

enum class Act {
  hangUpOther,         // the application hangs up the link the read is not on
  unplugOtherJack,     // the jack the read is not on is pulled out, plugged back and pulled again
  connectTwice,        // the read's own link is connected twice in a row
  connectOther,        // the other link is connected without hanging up the read's
  switchLink,          // the read's link is hung up and the other connected
  background5s,        // the application goes to the background and returns (the host's answer waits for it)
  background20s,
};

std::string actName(Act act) {
  switch (act) {
    case Act::hangUpOther: return "HangUpOther";
    case Act::unplugOtherJack: return "UnplugOtherJack";
    case Act::connectTwice: return "ConnectTwice";
    case Act::connectOther: return "ConnectOther";
    case Act::switchLink: return "SwitchLink";
    case Act::background5s: return "Background5s";
    case Act::background20s: return "Background20s";
  }
  return "";
}

struct MidRead {
  Reader maker;
  Link link;
  Link other;
  Step step;
  Act act;
  Time time;
};

std::string nameOf(const MidRead& r) {
  return pos::nameOf(r.maker) + "_" + pos::nameOf(r.link) + "_other_" + pos::nameOf(r.other) + "_" + actName(r.act) +
         "_" + stepName(r.step) + "_" + timeName(r.time);
}
void PrintTo(const MidRead& r, std::ostream* out) { *out << nameOf(r); }

bool isBackground(Act act) { return act == Act::background5s || act == Act::background20s; }

// Both of the HALVEK reader's Bluetooth links (LE and the accessory) in one world.
bool bleAndAccessory(Link link, Link other) { return link != Link::audio && other != Link::audio; }

// Every pair, act and step, on virtual time and on real threads; the Corvane reader's acts on real threads are
// its link table's, but for the two kept here.
std::vector<MidRead> midReadRows(bool withAccessoryAndBle) {
  struct Pair {
    Reader maker;
    Link link;
    Link other;
  };
  const Pair pairs[] = {
      {Reader::halvek, Link::ble, Link::audio},       {Reader::halvek, Link::audio, Link::ble},
      {Reader::halvek, Link::accessory, Link::audio}, {Reader::halvek, Link::audio, Link::accessory},
      {Reader::halvek, Link::ble, Link::accessory},   {Reader::halvek, Link::accessory, Link::ble},
      {Reader::corvane, Link::ble, Link::audio},      {Reader::corvane, Link::audio, Link::ble},
  };
  const Act acts[] = {Act::hangUpOther, Act::unplugOtherJack, Act::connectTwice, Act::connectOther,
                      Act::switchLink,  Act::background5s,    Act::background20s};
  std::vector<MidRead> rows;
  for (const Time time : {Time::simulated, Time::real}) {
    for (const Pair& p : pairs) {
      if (bleAndAccessory(p.link, p.other) != withAccessoryAndBle) continue;
      if (time == Time::real && p.maker != Reader::halvek) continue;
      for (const Act act : acts) {
        if (act == Act::unplugOtherJack && p.other != Link::audio) continue;
        // Bluetooth LE and the accessory are hung up by one call: there is no other link to hang up.
        if (act == Act::hangUpOther && bleAndAccessory(p.link, p.other)) continue;
        // Going to the background matters on the jack; the Bluetooth links keep their reads.
        if (isBackground(act) && p.other == Link::accessory && p.link != Link::audio) continue;
        for (const Step step : {Step::cardWait, Step::onlineRequest, Step::afterHostAnswer}) {
          // The application withholds the host's answer while it is away: the background comes at the online
          // request, or once the answer is handed back.
          if (isBackground(act) && step == Step::cardWait) continue;
          // The HALVEK reader acts once the host's answer is handed back too; the Corvane reader's rows for that
          // step are its link table's.
          if (step == Step::afterHostAnswer && p.maker != Reader::halvek) continue;
          rows.push_back({p.maker, p.link, p.other, step, act, time});
        }
      }
    }
  }
  if (!withAccessoryAndBle) {
    rows.push_back({Reader::corvane, Link::ble, Link::audio, Step::cardWait, Act::connectOther, Time::real});
    rows.push_back({Reader::corvane, Link::audio, Link::ble, Step::onlineRequest, Act::background20s, Time::real});
  }
  return rows;
}

class ActMidRead : public ::testing::TestWithParam<MidRead>, protected LinkLifeWorld {
 protected:
  void TearDown() override { close(); }
};

TEST_P(ActMidRead, TheReadEndsOnceAndTheNextSaleApproves) {
  const MidRead row = GetParam();
  open(row.maker, row.link, row.other, row.time);
  ASSERT_TRUE(connect(row.link)) << app->heard();
  auto& application = platform::app::Application::shared();
  bool endedInBackground = false;
  bool returned = false;

  std::function<void()> act;
  switch (row.act) {
    case Act::hangUpOther:
      act = [&] { askHangUp(row.other); };
      break;
    case Act::unplugOtherJack:
      act = [&] {
        world->jack().unplug();
        world->jack().plug();
        world->jack().unplug();
      };
      break;
    case Act::connectTwice:
      act = [&] {
        askConnect(row.link);
        askConnect(row.link);
      };
      break;
    case Act::connectOther:
      act = [&] { askConnect(row.other); };
      break;
    case Act::switchLink:
      act = [&] {
        askHangUp(row.link);
        askConnect(row.other);
      };
      break;
    case Act::background5s:
    case Act::background20s:
      act = [&] {
        application.enterBackground();
        platform::mainQueue().asyncAfter(row.act == Act::background5s ? 5s : 20s, [&] {
          endedInBackground = ends() > 0;
          returned = true;
          application.enterForeground();
          if (row.step == Step::onlineRequest) answerHostApproved();
        });
      };
      break;
  }
  startSaleActingAt(row.step, act, isBackground(row.act));
  ASSERT_TRUE(waitFor([&] { return fired_ && ends() >= 1 && (!isBackground(row.act) || returned); })) << app->heard();
  const bool connects = row.act == Act::connectTwice || row.act == Act::connectOther || row.act == Act::switchLink;
  if (connects) (void)world->runUntil([&] { return connectOutcomesFrom(actAt_) >= 1; }, kConnectBound);
  letLateNoticesCome(100s);

  const std::string heard = app->heard();
  EXPECT_EQ(ends(), 1) << heard;
  const std::string end = lastReadEnd();
  switch (row.act) {
    case Act::hangUpOther:
    case Act::unplugOtherJack:
    case Act::connectTwice:
    case Act::background5s:
      EXPECT_EQ(end, kApprovedEnd) << heard;
      EXPECT_EQ(countFrom(actAt_, [&](const std::string& c) { return c == disconnectNotice(row.maker, row.link); }), 0) << heard;
      break;
    case Act::connectOther:
      // Refused at once (the read goes on) or the link switched (the read ends as its link is lost).
      EXPECT_TRUE(end == kApprovedEnd || end == kDeviceErrorEnd) << heard;
      break;
    case Act::switchLink: {
      EXPECT_EQ(end, kDeviceErrorEnd) << heard;
      const auto disconnected = indexOf(disconnectNotice(row.maker, row.link), actAt_);
      EXPECT_GE(disconnected, 0) << heard;
      EXPECT_LT(disconnected, indexOfEnd(actAt_)) << "the end comes right after the disconnect notice: " << heard;
      break;
    }
    case Act::background20s:
      // Once the host's answer is handed back the read ends within the jack's 10 s: its audio never stops.
      if (row.link == Link::audio && row.step == Step::onlineRequest) {
        EXPECT_TRUE(endedInBackground) << heard;
        EXPECT_EQ(end, kDeviceErrorEnd) << heard;
        EXPECT_GE(indexOf(kAudioBackgroundTimeout, actAt_), 0) << heard;
      } else {
        EXPECT_EQ(end, kApprovedEnd) << heard;
        EXPECT_EQ(countFrom(actAt_, [&](const std::string& c) { return c == disconnectNotice(row.maker, row.link); }), 0)
            << heard;
      }
      break;
  }
  if (isBackground(row.act) && (row.link != Link::audio || row.step == Step::afterHostAnswer)) {
    EXPECT_EQ(indexOf(kAudioBackgroundTimeout, actAt_), -1) << heard;
  }
  if (connects) {
    // Two Bluetooth connects asked in a row: the first is replaced and ends silently, the second ends once. A jack
    // connect is never replaced: each ends once, with its own audio connected notice, and the link standing is not
    // reported again.
    if (row.act == Act::connectTwice && row.link == Link::audio) {
      EXPECT_EQ(countFrom(actAt_, [](const std::string& c) { return c == kAudioConnected; }), 2) << heard;
      EXPECT_EQ(countFrom(actAt_, [](const std::string& c) { return c == kBTConnected; }), 0) << heard;
    } else {
      EXPECT_EQ(connectOutcomesFrom(actAt_), 1) << heard;
    }
    EXPECT_EQ(countFrom(actAt_, [](const std::string& c) { return c == kScanTimeOut; }), 0) << heard;
  }

  // The next sale, on the link that stands now.
  Link next = row.link;
  if (row.act == Act::switchLink ||
      (row.act == Act::connectOther && countFrom(actAt_, [&](const std::string& c) {
                                         return c == connectedNotice(row.maker, row.other);
                                       }) == 1)) {
    next = row.other;
  }
  world->useReader(row.maker, next);
  if (row.act == Act::unplugOtherJack) world->jack().plug();
  EXPECT_EQ(sale(), kApprovedEnd) << "next sale on " << pos::nameOf(next) << ": " << app->heard();
}

INSTANTIATE_TEST_SUITE_P(Links, ActMidRead, ::testing::ValuesIn(midReadRows(false)),
                         [](const ::testing::TestParamInfo<MidRead>& info) { return nameOf(info.param); });
INSTANTIATE_TEST_SUITE_P(BleAndAccessory, ActMidRead, ::testing::ValuesIn(midReadRows(true)),
                         [](const ::testing::TestParamInfo<MidRead>& info) { return nameOf(info.param); });

// ---------------------------------------------------------------------------------------------------------------
// Between reads, acts in a row: a sale on one link, switch to the other (hang up, connect), unplug the jack the
// reader left or headphones on it, the application away and back, a sale; and back again.

struct InARow {
  Reader maker;
  Link first;
  Link second;
  platform::Duration away;
  Time time;
};

std::string nameOf(const InARow& r) {
  return pos::nameOf(r.maker) + "_" + pos::nameOf(r.first) + "_to_" + pos::nameOf(r.second) + "_away" +
         std::to_string(std::chrono::duration_cast<std::chrono::seconds>(r.away).count()) + "s_" + timeName(r.time);
}
void PrintTo(const InARow& r, std::ostream* out) { *out << nameOf(r); }

std::vector<InARow> inARowRows() {
  return {{Reader::halvek, Link::ble, Link::audio, 20s, Time::simulated},
          {Reader::halvek, Link::audio, Link::ble, 5s, Time::simulated},
          {Reader::halvek, Link::accessory, Link::audio, 20s, Time::simulated},
          {Reader::corvane, Link::audio, Link::ble, 20s, Time::simulated},
          {Reader::corvane, Link::ble, Link::audio, 5s, Time::simulated},
          {Reader::halvek, Link::ble, Link::audio, 5s, Time::real},
          {Reader::halvek, Link::audio, Link::accessory, 5s, Time::real},
          {Reader::corvane, Link::ble, Link::audio, 5s, Time::real}};
}

class SwitchBetweenReads : public ::testing::TestWithParam<InARow>, protected LinkLifeWorld {
 protected:
  void TearDown() override { close(); }
};

TEST_P(SwitchBetweenReads, EachSaleOnEachLinkApproves) {
  const InARow row = GetParam();
  open(row.maker, row.first, row.second, row.time);
  ASSERT_TRUE(connect(row.first)) << app->heard();
  ASSERT_EQ(sale(), kApprovedEnd) << app->heard();
  auto& application = platform::app::Application::shared();
  Link from = row.first;
  Link to = row.second;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("switch " + std::to_string(round + 1) + " to " + pos::nameOf(to));
    const std::size_t at = app->calls.size();
    askHangUp(from);
    ASSERT_TRUE(connect(to)) << app->heard();
    EXPECT_EQ(connectOutcomesFrom(at), 1) << app->heard();
    const std::size_t linked = app->calls.size();
    // The link left behind goes: a jack pulled out, or headphones on the jack pulled out.
    if (from == Link::audio || to != Link::audio) {
      world->jack().unplug();
      world->jack().plug();
    }
    application.enterBackground();
    bool back = false;
    platform::mainQueue().asyncAfter(row.away, [&] {
      application.enterForeground();
      back = true;
    });
    ASSERT_TRUE(waitFor([&] { return back; }));
    // Nothing of the link standing now is heard from the acts on the other one, nor from the time away.
    EXPECT_EQ(countFrom(linked, [&](const std::string& c) { return c == disconnectNotice(row.maker, to) || isReadEnd(c); }), 0)
        << app->heard();
    EXPECT_EQ(sale(), kApprovedEnd) << app->heard();
    std::swap(from, to);
  }
  EXPECT_EQ(ends(), 4) << app->heard();
}

INSTANTIATE_TEST_SUITE_P(Links, SwitchBetweenReads, ::testing::ValuesIn(inARowRows()),
                         [](const ::testing::TestParamInfo<InARow>& info) { return nameOf(info.param); });
INSTANTIATE_TEST_SUITE_P(BleAndAccessory, SwitchBetweenReads,
                         ::testing::Values(InARow{Reader::halvek, Link::ble, Link::accessory, 5s, Time::simulated},
                                           InARow{Reader::halvek, Link::accessory, Link::ble, 5s, Time::real}),
                         [](const ::testing::TestParamInfo<InARow>& info) { return nameOf(info.param); });
// The Corvane jack and Bluetooth LE switched three times on real threads, kept on their own to run beside a loaded
// machine.
INSTANTIATE_TEST_SUITE_P(Loaded, SwitchBetweenReads,
                         ::testing::Values(InARow{Reader::corvane, Link::audio, Link::ble, 5s, Time::real}),
                         [](const ::testing::TestParamInfo<InARow>& info) { return nameOf(info.param); });

// ---------------------------------------------------------------------------------------------------------------
// The jack pulled out mid-read and plugged back, twice in a row: each cut read ends "DEVICE-ERROR" once, right after
// the disconnect notice; the application connects the jack again and a sale started at once approves.

struct PullAndPlug {
  Reader maker;
  Step step;
  Time time;
};

std::string nameOf(const PullAndPlug& r) { return pos::nameOf(r.maker) + "_" + stepName(r.step) + "_" + timeName(r.time); }
void PrintTo(const PullAndPlug& r, std::ostream* out) { *out << nameOf(r); }

std::vector<PullAndPlug> pullAndPlugRows() {
  std::vector<PullAndPlug> rows;
  for (const Time time : {Time::simulated, Time::real}) {
    for (const Reader maker : {Reader::halvek, Reader::corvane}) {
      for (const Step step : {Step::cardWait, Step::onlineRequest}) rows.push_back({maker, step, time});
      // The Corvane reader's jack pulled right after the host's answer is its link table's row.
      if (maker == Reader::halvek) rows.push_back({maker, Step::afterHostAnswer, time});
    }
  }
  return rows;
}

class JackPulledAndPluggedBack : public ::testing::TestWithParam<PullAndPlug>, protected LinkLifeWorld {
 protected:
  void TearDown() override { close(); }
};

TEST_P(JackPulledAndPluggedBack, EachCutReadEndsOnceAndTheNextSaleApproves) {
  const PullAndPlug row = GetParam();
  open(row.maker, Link::audio, Link::audio, row.time);
  ASSERT_TRUE(connect(Link::audio)) << app->heard();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("pull " + std::to_string(round + 1));
    const int before = ends();
    const std::size_t from = app->calls.size();
    startSaleActingAt(row.step, [this] { world->unplugJack(); }, false);
    ASSERT_TRUE(waitFor([&] { return fired_ && ends() > before; })) << app->heard();
    letLateNoticesCome(100s);
    EXPECT_EQ(ends(), before + 1) << app->heard();
    EXPECT_EQ(lastReadEnd(), kDeviceErrorEnd) << app->heard();
    const auto disconnected = indexOf(disconnectNotice(row.maker, Link::audio), from);
    EXPECT_GE(disconnected, 0) << app->heard();
    EXPECT_LT(disconnected, indexOfEnd(from)) << app->heard();

    world->jack().plug();
    ASSERT_TRUE(connect(Link::audio)) << app->heard();
    EXPECT_EQ(sale(), kApprovedEnd) << app->heard();
  }
}

INSTANTIATE_TEST_SUITE_P(Jack, JackPulledAndPluggedBack, ::testing::ValuesIn(pullAndPlugRows()),
                         [](const ::testing::TestParamInfo<PullAndPlug>& info) { return nameOf(info.param); });

// ---------------------------------------------------------------------------------------------------------------
// Status calls while the reader is silent, twice in a row: between reads, in the turn a read is asked, at a read's
// card wait, or in the turn the host's answer is handed back. Each getDeviceData gets one answer (its device
// information, an empty one, or the reader's error) within its own bound; the connection type and the link's
// is...Connected call answer at once that the link stands; a read ends once; and once the reader speaks again a
// status call is answered and a sale approves.

struct SilentStatus {
  Reader maker;
  Link link;
  Step step;
  Time time;
};

std::string nameOf(const SilentStatus& r) {
  return pos::nameOf(r.maker) + "_" + pos::nameOf(r.link) + "_" + stepName(r.step) + "_" + timeName(r.time);
}
void PrintTo(const SilentStatus& r, std::ostream* out) { *out << nameOf(r); }

std::vector<SilentStatus> silentStatusRows() {
  struct MakerLink {
    Reader maker;
    Link link;
  };
  const MakerLink readers[] = {{Reader::halvek, Link::ble},  {Reader::halvek, Link::accessory},
                               {Reader::halvek, Link::audio}, {Reader::corvane, Link::ble},
                               {Reader::corvane, Link::audio}};
  std::vector<SilentStatus> rows;
  for (const Time time : {Time::simulated, Time::real}) {
    for (const MakerLink& r : readers) {
      for (const Step step : {Step::betweenReads, Step::withRead, Step::cardWait, Step::afterHostAnswer}) {
        // The HALVEK reader's status call in the turn its read is asked has a test of its own. The Corvane reader
        // has given its answer to the host's by the time the application's call returns: silent after it, it is
        // silent at the card wait of the next read.
        if (step == Step::withRead && r.maker == Reader::halvek) continue;
        if (step == Step::afterHostAnswer && r.maker == Reader::corvane) continue;
        rows.push_back({r.maker, r.link, step, time});
      }
    }
  }
  return rows;
}

// Each status call's own bound: longer than a command's time-out with its retries, far shorter than a read's.
constexpr platform::Duration kStatusBound = 30s;
// The reader stays silent at least this long, and until what was asked of it has ended.
constexpr platform::Duration kSilence = 20s;

// How a read beside a silent reader ends: the HALVEK reader's comm error; a Corvane read the reader never started
// (after its resets on Bluetooth LE) as a device error; a Corvane read at its card wait as the jack finds the reader
// gone, or on Bluetooth LE when the card wait runs out; one whose online request was on its way before the reader
// fell silent (real threads, loaded machine) as a device error too: the reader never sends its final record, and a
// silent reader decides nothing, so it is never a decline.
std::string silentReadEnd(const SilentStatus& r, bool onlineRequestHeard) {
  if (r.maker == Reader::corvane && onlineRequestHeard) return kDeviceErrorEnd;
  const bool timeout = r.maker == Reader::halvek || (r.step == Step::cardWait && r.link == Link::ble);
  return timeout ? "didCompleteEMVCardTransaction:false:TIMEOUT" : kDeviceErrorEnd;
}

class StatusCallReaderSilent : public ::testing::TestWithParam<SilentStatus>, protected LinkLifeWorld {
 protected:
  void TearDown() override {
    if (world) silence(false);
    close();
  }
  void silence(bool silent) {
    if (GetParam().maker == Reader::halvek) {
      world->halvek().setSilent(silent);
    } else {
      world->corvane().setSilent(silent);
    }
  }
  // The calls that answer from what the manager knows: the link the reader was connected on stands.
  void expectLinkStands() {
    auto& manager = VarneloRDRMgr::sharedInstance();
    const bool jack = GetParam().link == Link::audio;
    EXPECT_EQ(manager.detectConnectionType(),
              jack ? Attr::VarneloConnectMode::Connection_Audio : Attr::VarneloConnectMode::Connection_Bluetooth);
    EXPECT_TRUE(jack ? manager.isAudioReaderConnected() : manager.isBTReaderConnected());
  }
};

TEST_P(StatusCallReaderSilent, EachCallIsAnsweredWithinItsBound) {
  const SilentStatus row = GetParam();
  open(row.maker, row.link, row.link, row.time);
  ASSERT_TRUE(connect(row.link)) << app->heard();
  auto& manager = VarneloRDRMgr::sharedInstance();
  platform::TimePoint asked{};
  const auto askTwice = [&] {
    silence(true);
    asked = platform::now();
    manager.getDeviceData();
    expectLinkStands();
    if (row.step == Step::withRead) readCard(supportedOf(row.maker));
    manager.getDeviceData();
  };
  const bool reads = row.step != Step::betweenReads;
  if (row.step == Step::cardWait || row.step == Step::afterHostAnswer) {
    startSaleActingAt(row.step, askTwice, false);
    ASSERT_TRUE(waitFor([&] { return fired_; })) << app->heard();
  } else {
    if (reads) {
      answerEverything();
      world->preparePayment();
    }
    actAt_ = app->calls.size();
    askTwice();
  }
  // A status call ends with its device information or the reader's error.
  const auto statusEnds = [&] { return app->count(kDeviceInfo) + app->countPrefix(kReaderErrorPrefix); };
  EXPECT_TRUE(world->runUntil([&] { return statusEnds() >= 2; }, kStatusBound)) << app->heard();
  // Loaded real threads: the bound is the driver's, the margin the machine's.
  EXPECT_LE(platform::now() - asked, kStatusBound + (real() ? platform::Duration(10s) : platform::Duration(0s)));
  if (reads) {
    ASSERT_TRUE(waitFor([&] { return ends() >= 1; })) << app->heard();
    EXPECT_EQ(lastReadEnd(), silentReadEnd(row, indexOf(kOnlineRequest, actAt_) >= 0)) << app->heard();
    // By the reader's own time-outs, not at the manager's deadline for a read left waiting.
    if (!real()) {
      EXPECT_LT(platform::now() - asked, platform::Duration(VarneloMaster::kReadDeadline)) << app->heard();
    }
  }
  letLateNoticesCome(100s);
  if (real()) (void)world->runUntil([&] { return platform::now() - asked >= kSilence; }, kSilence);
  EXPECT_EQ(statusEnds(), 2) << app->heard();
  EXPECT_EQ(ends(), reads ? 1 : 0) << app->heard();

  silence(false);
  const int infos = app->count(kDeviceInfo);
  manager.getDeviceData();
  EXPECT_TRUE(world->runUntil([&] { return app->count(kDeviceInfo) > infos; }, kStatusBound)) << app->heard();
  EXPECT_EQ(statusEnds(), 3) << app->heard();
  expectLinkStands();
  EXPECT_EQ(sale(), kApprovedEnd) << app->heard();
}

INSTANTIATE_TEST_SUITE_P(Links, StatusCallReaderSilent, ::testing::ValuesIn(silentStatusRows()),
                         [](const ::testing::TestParamInfo<SilentStatus>& info) { return nameOf(info.param); });

}  // namespace
