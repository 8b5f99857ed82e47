/*
 * Each act of a day is held until the read under way reaches the act's step, then performed as
 * manager calls, and the model is checked a moment later. Notices come back through one handler,
 * which feeds the model first, then the till's own flags, and then gives the till's answers, such
 * as the card confirmation and the host's response. Calls that expect an answer are announced to
 * the model before they are made, so that an answer arriving inside the call finds its question
 * open. A checkpoint clears the troubles, restores the link if needed and must end in an approved
 * sale.
 */
#pragma once
// Plays a reader's day through the managers' public calls, as a till does, against the simulated readers on virtual
// time or on the real back end, and feeds the model every call and notice; returns the first rule the day broke and
// the act it broke at.
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "examples/card_payment/SimulatedWorld.h"
#include "platform/app/Application.h"
#include "platform/core/DispatchQueue.h"
#include "reader_manager/VarneloMaster.h"
#include "reader_manager/VarneloRDRMgr.h"
#include "tests/examples/ManagerCalls.h"
#include "tests/examples/ManagerWorld.h"
#include "tests/examples/days/ReaderDay.h"
#include "tests/examples/days/ReaderDayModel.h"
#include "tests/examples/days/ReaderDayRow.h"

namespace reader_day {

// `act` counts from 0 and also stays -1 when the day keeps every rule, so `broken` has to be
// looked at first.
struct DayOutcome {
  std::optional<Broken> broken;
  int act = -1;  // the act after which the rule was found broken (-1: linking the first reader)
};

class DayWorld : protected payment_test::ManagerWorld {
 public:
  using Time = pos::SimulatedWorld::Time;

  // A rule broken while the first reader is linked skips all the acts. The first act after which
  // the model reports a break ends the day, so `act` is where the break was found, which for a
  // deadline is later than the act that caused it.
  [[nodiscard]] DayOutcome play(const Day& day, Time time) {
    open(day, time);
    DayOutcome out;
    if (!model_->broken()) {
      for (std::size_t i = 0; i < day.acts.size(); ++i) {
        const Act& act = day.acts[i];
        // The end of the read also ends the wait, as a step it never reached cannot come any more.
        // The result is dropped: the act is performed even if the wait gave up.
        if (act.at != Step::now) (void)waitFor([&] { return !model_->readUnderWay() || reached_[int(act.at)]; });
        if (trace_) std::printf("%8lld ms  act %zu %s\n", elapsedMs(), i, rowOf(act).c_str());
        perform(act);
        world->runFor(kGap);
        model_->check(platform::now());
        if (model_->broken()) {
          out.act = static_cast<int>(i);
          break;
        }
      }
    }
    out.broken = model_->broken();
    close();
    return out;
  }

 private:
  using Supported = VarneloSharedAttr::VarneloSupportedReaders;
  static constexpr platform::Duration kGap = std::chrono::milliseconds(250);
  // A jack connect refused while a Bluetooth link of the same maker goes down is asked again, as a clerk presses
  // "connect" again.
  static constexpr int kJackConnectTries = 8;
  static constexpr platform::Duration kJackConnectPause = std::chrono::seconds(1);

  void open(const Day& day, Time time) {
    platform::app::Application::shared().resetForTesting();
    openWorld(payment_test::chipOn(pos::Reader::halvek, pos::Link::ble), time, DayModel::kReadBound);
    alive_ = std::make_shared<bool>(true);
    trace_ = std::getenv("READER_DAYS_TRACE") != nullptr;
    began_ = platform::now();
    // A fresh model for each day. It is told of a Corvane reader on the jack because that reader
    // reports its link as a Bluetooth one, which would otherwise count as an outcome with no
    // connect open.
    model_.emplace(day.jackMaker == Maker::corvane);
    jackMaker_ = day.jackMaker;
    // Every reader of the phone on its link; the jack carries the day's jack maker.
    world->attachReader();
    world->useReader(pos::Reader::halvek, pos::Link::accessory);
    world->useReader(readerOf(jackMaker_), pos::Link::audio);
    world->useReader(pos::Reader::corvane, pos::Link::ble);
    // Addresses are read while each Bluetooth target is the selected reader. The jack's entry
    // stays at its default, since connectTarget uses no address there.
    for (const Target t : {Target::halvekBle, Target::halvekAccessory, Target::corvaneBle}) {
      useTarget(t);
      addresses_[int(t)] = world->readerAddress();
    }
    // The loop above leaves the Corvane reader selected, so the day's starting target has to be
    // selected again.
    target_ = day.start;
    useTarget(target_);
    // Set before the manager starts, so that a notice raised during the start reaches the model
    // too.
    app->onCall = [this](const std::string& call) { onNotice(call); };
    timed("startVarneloRDRMgr", [&] { VarneloRDRMgr::sharedInstance().startVarneloRDRMgr(supported(maker())); });
    model_->managerStarted();
    relink(false);
  }

  void close() {
    // Dropped first: work still queued by after() then finds its token gone and does not touch
    // this world or its model.
    alive_.reset();
    app->onCall = nullptr;
    world->halvek().setSilent(false);
    world->corvane().setSilent(false);
    platform::app::Application::shared().resetForTesting();
    closeWorld();
  }

  [[nodiscard]] static pos::Reader readerOf(Maker m) {
    return m == Maker::halvek ? pos::Reader::halvek : pos::Reader::corvane;
  }
  [[nodiscard]] static Supported supported(Maker m) {
    return m == Maker::halvek ? Supported::reader_HALVEK : Supported::reader_CORVANE;
  }
  [[nodiscard]] Maker maker() const { return makerOf(target_, jackMaker_); }
  [[nodiscard]] bool onJack() const { return target_ == Target::jack; }
  // kLinks is indexed by Target and must keep that enum's order.
  void useTarget(Target t) {
    static constexpr pos::Link kLinks[] = {pos::Link::ble, pos::Link::accessory, pos::Link::ble, pos::Link::audio};
    world->useReader(readerOf(makerOf(t, jackMaker_)), kLinks[int(t)]);
  }

  // Measured on the platform's clock, the one the model's deadlines use, so a call that runs the
  // main loop inside itself shows up as elapsed time.
  template <class F>
  void timed(const char* call, F&& f) {
    const auto before = platform::now();
    f();
    model_->callTook(call, platform::now() - before);
  }

  // Runs `work` on the main queue `ms` from now, unless the day is over by then.
  void after(int ms, std::function<void()> work) {
    // The token is held weakly, so queued work does not keep the day alive. Even with 0 ms the
    // work goes through the queue rather than running inside the caller.
    platform::mainQueue().asyncAfter(std::chrono::milliseconds(ms),
                                     [alive = std::weak_ptr<bool>(alive_), work = std::move(work)] {
                                       if (alive.lock()) work();
                                     });
  }

  void onNotice(const std::string& call) {
    using namespace payment_test;
    if (trace_) std::printf("%8lld ms    %s\n", elapsedMs(), call.c_str());
    model_->heard(call, platform::now());
    if (isReadEnd(call) || call == "didReceiveSwipeSuccess" || call.rfind("didReceiveCardReaderIssue:", 0) == 0) {
      lastEnd_ = call;
    }
    if (call == kBTConnected) btUp_ = true;
    // A refused jack connect says nothing about the Bluetooth link, so it leaves this flag alone.
    if (call == kBTDisconnect || (call.rfind(kConnectFailed, 0) == 0 && call != kJackRefusal)) btUp_ = false;
    if (call == kAudioConnected) jackUp_ = true;
    if (call == kAudioDisconnect) jackUp_ = false;
    if (call == kConfirmRequest) {
      timed("doCardConfirm", [] { VarneloMaster::sharedInstance().doCardConfirm(true); });
    } else if (isModeUpdate(call)) {
      reached_[int(Step::cardWait)] = true;
    }
    if (call == kOnlineRequest) {
      reached_[int(Step::onlineRequest)] = true;
      // With no host answer, hostAnswered is never reached, and an act waiting for it comes when
      // the read ends.
      if (host_ == Host::none) return;
      // Copied now, because host_ may belong to a later read by the time the queued answer runs.
      const bool approve = host_ == Host::approve;
      after(0, [this, approve] {
        // Told before the call: if the read ended inside it, the model would otherwise see
        // APPROVED without a host approval and break approvalOwnRequest.
        model_->hostAnswered(approve);
        timed("responseFromHostEMVProcess", [approve] {
          VarneloMaster::sharedInstance().responseFromHostEMVProcess(
              platform::Value(approve ? payment_test::kApproved : kDeclined), std::nullopt, std::nullopt, std::nullopt);
        });
        reached_[int(Step::hostAnswered)] = true;
      });
    }
  }

  void startRead(Card card, Host host) {
    useTarget(target_);
    // The day's Corvane reader reads chip cards and taps; a swipe is drawn for the HALVEK reader.
    world->useCard(maker() == Maker::corvane && card == Card::swipe ? pos::Card::chip
                   : card == Card::tap                             ? pos::Card::tap
                   : card == Card::swipe                           ? pos::Card::swipe
                                                                   : pos::Card::chip);
    world->preparePayment();
    host_ = host;
    // Steps reached by the read before must not release acts meant for this one.
    reached_ = {};
    lastEnd_.clear();
    // Announced before doReadCard, so that a mode update arriving inside the call is not taken for
    // a step with no read under way.
    model_->readAsked(platform::now(), onJack() && jackMaker_ == Maker::corvane);
    timed("doReadCard", [&] { payment_test::readCard(supported(maker())); });
  }

  // The model keeps one deadline per jack connect but a single one for Bluetooth, where a later
  // connect replaces the earlier. Asked twice in one turn, the jack thus owes two answers and
  // Bluetooth one.
  void connectTarget() {
    auto& manager = VarneloRDRMgr::sharedInstance();
    if (onJack()) {
      model_->jackConnectAsked(platform::now());
      timed("connectAudioReader", [&] { manager.connectAudioReader(); });
      return;
    }
    model_->btConnectAsked(platform::now());
    timed("connectBTReader", [&] { payment_test::connectReaderAt(addresses_[int(target_)]); });
  }

  void hangUp(bool jack) {
    auto& manager = VarneloRDRMgr::sharedInstance();
    if (jack) {
      timed("disconnectAudioReader", [&] { manager.disconnectAudioReader(); });
    } else {
      timed("disconnectBTReader", [&] { manager.disconnectBTReader(); });
    }
  }

  void perform(const Act& act) {
    auto& manager = VarneloRDRMgr::sharedInstance();
    switch (act.kind) {
      case Kind::read: return startRead(Card(act.a), Host(act.b));
      case Kind::connect: return connectTarget();
      case Kind::connectTwice:
        connectTarget();
        return connectTarget();
      case Kind::switchTo: {
        // Must come before target_ changes, since onJack() reads it and would pick the link to
        // hang up by the new target.
        hangUp(onJack());
        const Maker was = maker();
        target_ = Target(act.a);
        useTarget(target_);
        // Going from halvekBle to halvekAccessory keeps the manager that runs; going on to
        // corvaneBle starts the other one, after which the model allows one spare link report.
        if (maker() != was) {
          timed("startVarneloRDRMgr", [&] { manager.startVarneloRDRMgr(supported(maker())); });
          model_->managerStarted();
        }
        return connectTarget();
      }
      case Kind::hangUpThis: return hangUp(onJack());
      case Kind::hangUpOther: return hangUp(!onJack());
      case Kind::pullJack:
        if (world->jack().isPlugged()) world->jack().unplug();
        return;
      case Kind::plugJack:
        if (!world->jack().isPlugged()) world->jack().plug();
        return;
      case Kind::dropLink: {
        const auto peripheral =
            Maker(act.a) == Maker::halvek ? world->halvek().reader().blePeripheral() : world->corvane().blePeripheral();
        // The reader dropped need not be the one the till sells on; with no peripheral the act
        // does nothing.
        if (peripheral) peripheral->dropLink();
        return;
      }
      case Kind::background:
        platform::app::Application::shared().enterBackground();
        return after(act.ms, [] { platform::app::Application::shared().enterForeground(); });
      case Kind::statusCall: return status(Status(act.a));
      case Kind::silent:
        setSilent(Maker(act.a), true);
        // If a checkpoint has already ended the silence, this only clears it once more. With two
        // overlapping silences of one maker, the first timer to run ends both.
        return after(act.ms, [this, m = Maker(act.a)] { setSilent(m, false); });
      case Kind::checkpoint: return checkpoint();
    }
  }

  void setSilent(Maker m, bool silent) {
    if (m == Maker::halvek) {
      world->halvek().setSilent(silent);
    } else {
      world->corvane().setSilent(silent);
    }
  }

  // Only getDeviceData is answered by a notice, so only it gets a deadline in the model. The other
  // calls are made for the time they take, and their results are dropped.
  void status(Status s) {
    auto& manager = VarneloRDRMgr::sharedInstance();
    switch (s) {
      case Status::deviceData:
        model_->statusAsked(platform::now());
        return timed("getDeviceData", [&] { manager.getDeviceData(); });
      case Status::connectionType: return timed("detectConnectionType", [&] { (void)manager.detectConnectionType(); });
      case Status::btConnected: return timed("isBTReaderConnected", [&] { (void)manager.isBTReaderConnected(); });
      case Status::audioConnected:
        return timed("isAudioReaderConnected", [&] { (void)manager.isAudioReaderConnected(); });
    }
  }

  // Whether the till's link stands, by what it heard and what the manager says.
  [[nodiscard]] bool linked() {
    auto& manager = VarneloRDRMgr::sharedInstance();
    // Both have to agree: a link the manager still reports after the till heard it go down counts
    // as down, and the checkpoint connects again.
    if (!onJack()) return btUp_ && manager.isBTReaderConnected();
    // A Corvane jack reader reports its link as a Bluetooth one.
    return manager.isAudioReaderConnected() && (jackMaker_ == Maker::halvek ? jackUp_ : btUp_);
  }

  // Connects the till's link (again: a Bluetooth one hung up first, the usual pattern, when `hangUpFirst`) and waits
  // for it; a link that never comes back breaks linkComesBack.
  void relink(bool hangUpFirst) {
    using namespace payment_test;
    if (onJack()) {
      const char* linkedNotice = jackMaker_ == Maker::halvek ? kAudioConnected : kBTConnected;
      // Counted beforehand, because a linked notice from earlier in the day is still in the list
      // and must not pass for this connect's.
      const int before = app->count(linkedNotice);
      for (int i = 0; i < kJackConnectTries; ++i) {
        const int refusals = app->count(kJackRefusal);
        connectTarget();
        // Only a refusal heard during the call itself leads to another try. After the last refused
        // try the wait below still runs, and breaks the rule if no link comes.
        if (app->count(kJackRefusal) == refusals) break;
        world->runFor(kJackConnectPause);
      }
      if (!waitForUpTo(DayModel::kConnectBound, [&] { return app->count(linkedNotice) > before; })) {
        model_->breakRule(Rule::linkComesBack, "the " + nameOf(jackMaker_) + " jack reader never linked");
      }
      return;
    }
    if (hangUpFirst) hangUp(false);
    connectTarget();
    (void)waitForUpTo(DayModel::kConnectBound, [&] { return !model_->connectOpen(); });
    // The wait ends on a failure as well as on a link, so the flag decides which it was.
    if (!btUp_) model_->breakRule(Rule::linkComesBack, nameOf(target_) + ": " + lastConnectEnd());
  }

  [[nodiscard]] std::string lastConnectEnd() const {
    using namespace payment_test;
    // Searched from the newest call back, so the detail names the latest outcome and not one from
    // an earlier connect.
    for (auto it = app->calls.rbegin(); it != app->calls.rend(); ++it) {
      if (*it == kBTConnected || *it == kScanTimeOut || it->rfind(kConnectFailed, 0) == 0) return *it;
    }
    return "no outcome";
  }

  [[nodiscard]] bool waitForUpTo(platform::Duration bound, const std::function<bool()>& pred) {
    return world->runUntil(pred, bound);
  }

  // The till undoes every trouble, lets what is under way end, connects a link its flags say is down and sells.
  void checkpoint() {
    platform::app::Application::shared().enterForeground();
    setSilent(Maker::halvek, false);
    setSilent(Maker::corvane, false);
    if (!world->jack().isPlugged()) world->replugJack();
    (void)waitForUpTo(DayModel::kReadBound, [&] { return !model_->readUnderWay(); });
    // The same length as the model's kJackBound, giving answers to earlier jack connects time to
    // arrive before the check.
    letLateNoticesCome(VarneloRDRMgr::kHangUpThrough + std::chrono::seconds(2));
    model_->check(platform::now());
    if (model_->broken()) return;
    // A link that still stands is kept, so the sale also tests whether it really works after the
    // troubles.
    if (!linked()) relink(true);
    if (model_->broken()) return;
    startRead(Card::chip, Host::approve);
    (void)waitForUpTo(DayModel::kReadBound, [&] { return !model_->readUnderWay(); });
    model_->check(platform::now());
    // startRead cleared lastEnd_, so an empty one means this sale had no end. A rule the check has
    // just found broken is kept instead, as it tells more.
    if (!model_->broken() && lastEnd_ != payment_test::kApprovedEnd) {
      model_->breakRule(Rule::nextSaleApproves, nameOf(target_) + ": " + (lastEnd_.empty() ? "no end" : lastEnd_));
    }
  }

  static constexpr const char* kDeclined = "3035";  // "05" in ASCII

  [[nodiscard]] long long elapsedMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(platform::now() - began_).count();
  }

  // The only owning pointer; queued work holds weak ones, so resetting it cancels them all.
  std::shared_ptr<bool> alive_;
  bool trace_ = false;  // READER_DAYS_TRACE: every act and notice with its time, on standard output
  platform::TimePoint began_{};
  std::optional<DayModel> model_;
  Maker jackMaker_ = Maker::halvek;
  Target target_ = Target::halvekBle;
  std::array<pos::SimulatedWorld::ReaderAddress, 4> addresses_;
  // Indexed by Step. The entry for Step::now is not used, since play does not wait for such acts.
  std::array<bool, 4> reached_{};
  // The host's answer for the latest read, set by startRead and used when its online request is
  // heard.
  Host host_ = Host::approve;
  // Follows the notices alone, not the manager's state; on a Corvane jack reader it stands for the
  // jack's link.
  bool btUp_ = false;
  bool jackUp_ = false;
  std::string lastEnd_;
};

}  // namespace reader_day
