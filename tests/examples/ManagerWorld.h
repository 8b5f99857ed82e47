#pragma once
// A payment world for the tests that drive the card-reader manager themselves, as a point-of-sale application
// does: the simulated radio, headphone jack and reader on virtual time or on the real back end (real threads, the
// steady clock), every stack fresh, and the recording application as the delegate of both managers. A fixture
// derives from it beside its gtest base, opens the world in SetUp and closes it in TearDown.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "drivers/halvek/sdk/channel/links/CH3_GenericChannelController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_MainController.h"
#include "examples/card_payment/SimulatedWorld.h"
#include "platform/Console.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/RunLoop.h"
#include "reader_manager/VarneloMaster.h"
#include "reader_manager/VarneloRDRMgr.h"
#include "tests/examples/ManagerCalls.h"
#include "tests/examples/PaymentStacks.h"
#include "tests/examples/RecordingApplication.h"

namespace payment_test {

// Connects a reader over Bluetooth as the application does: by its identifier or by its name. A connect asked later
// (from a posted task that may outlive the world) keeps its own copy of the address.
inline void connectReaderAt(const pos::SimulatedWorld::ReaderAddress& address) {
  auto& manager = VarneloRDRMgr::sharedInstance();
  if (address.byDeviceId) {
    manager.connectBTReaderUseDeviceID(address.text);
  } else {
    manager.connectBTReaderUseSerialNumber(address.text);
  }
}

class ManagerWorld {
 protected:
  using Time = pos::SimulatedWorld::Time;

  // The longest a real-thread row gives a late notice (see letLateNoticesCome).
  static constexpr platform::Duration kRealThreadsLateSpan = std::chrono::milliseconds(1500);

  // No wait of the test hangs: each ends within longestWait of (virtual or real) time.
  void openWorld(pos::Options options, Time time, platform::Duration longestWait) {
    if (std::getenv("LOUD") == nullptr) platform::Console::setSink([](const std::string&) {});
    resetStacks();
    time_ = time;
    link_ = options.link;
    longestWait_ = longestWait;
    options.quiet = true;
    world = std::make_unique<pos::SimulatedWorld>(options, false, time);
    // The HALVEK SDK's worker threads and controller state belong to the back end they started on: a new world
    // starts its own, whatever an earlier test in this process left.
    drennik::CH3_GenericChannelController::resetForTesting();
    drennik::ZazEvezov3_MainController::resetForTesting();
    app = std::make_shared<RecordingApplication>();
    VarneloRDRMgr::sharedInstance().setDelegate(app);
    VarneloMaster::sharedInstance().setDelegate(app);
  }

  // Hangs up as an application does, lets the SDK's late disconnection notice arrive here rather than in the next
  // test, and stops listening to both managers.
  void hangUp() {
    app->onCall = nullptr;
    auto& manager = VarneloRDRMgr::sharedInstance();
    // A Corvane jack reader reports its link as a Bluetooth one, but hanging up Bluetooth leaves the jack alone.
    if (manager.detectConnectionType() == VarneloSharedAttr::VarneloConnectMode::Connection_Audio) {
      manager.disconnectAudioReader();
    } else if (manager.isBTReaderConnected()) {
      const int notices = app->count("didReceiveBTDisconnect");
      manager.disconnectBTReader();
      (void)waitFor([&] { return app->count("didReceiveBTDisconnect") > notices; });
    } else if (link_ == pos::Link::audio) {
      manager.disconnectAudioReader();
    }
    manager.setDelegate(nullptr);
    VarneloMaster::sharedInstance().setDelegate(nullptr);
  }

  void closeWorld() {
    if (::testing::Test::HasFailure()) std::printf("  notices: %s\n", app->heard().c_str());
    hangUp();
    // The HALVEK SDK's controller outlives the world: nothing of this test may stay armed on its threads.
    disarmHalvekController();
    using namespace std::chrono_literals;
    world->runFor(real() ? platform::Duration(100ms) : platform::Duration(1s));
    resetStacks();
    drennik::CH3_GenericChannelController::tearDownForTesting();
    world.reset();
    // The main queue outlives the world: what the links posted to it as they went reaches the SDKs now, not the
    // next test's application.
    if (real()) platform::RunLoop::main().runFor(100ms);
    resetStacks();
    platform::Console::setSink(nullptr);
  }

  // Connects the world's reader over Bluetooth as the application does: by its identifier or by its name.
  void connectReader() { connectReaderAt(world->readerAddress()); }

  [[nodiscard]] bool real() const { return time_ == Time::real; }
  [[nodiscard]] bool waitFor(const std::function<bool()>& pred) { return world->runUntil(pred, longestWait_); }
  // Gives a late notice its chance where none is expected, so none can be waited for: the main queue is spun for
  // `span`, long enough for every time-out of what the test started to run out. On real threads a span is at most
  // kRealThreadsLateSpan: a race between the SDKs' threads shows well within it, while time-outs of tens of seconds
  // are the virtual-time rows' to run out. The wait never ends at a notice: one the row expects may come first.
  void letLateNoticesCome(platform::Duration span) {
    world->runFor(real() ? std::min(span, kRealThreadsLateSpan) : span);
  }

  // The till's answers: the host approves at once and every confirmation is given. `atCardWait`, if any, is posted
  // once, from the read's first card wait; `actedAtCardWait` tells whether it was.
  void answerEverything(std::function<void()> atCardWait = {}) {
    actedAtCardWait = false;
    app->onCall = [this, atCardWait = std::move(atCardWait)](const std::string& call) {
      if (atCardWait && !actedAtCardWait && isModeUpdate(call) && call != kConfirmRequest) {
        actedAtCardWait = true;
        platform::mainQueue().async(atCardWait);
      }
      if (call == kOnlineRequest) platform::mainQueue().async([] { answerHostApproved(); });
      if (call == kConfirmRequest) VarneloMaster::sharedInstance().doCardConfirm(true);
    };
  }

  // A sale on `reader` over the link that stands, the till answering everything (and acting at the card wait as
  // answerEverything says); returns how its read ended ("" when it never did).
  [[nodiscard]] std::string sale(VarneloSharedAttr::VarneloSupportedReaders reader,
                                 std::function<void()> atCardWait = {}) {
    answerEverything(std::move(atCardWait));
    world->preparePayment();
    const int before = app->countIf(isReadEnd);
    readCard(reader);
    if (!waitFor([&] { return app->countIf(isReadEnd) > before; })) return "";
    return lastReadEnd();
  }

  // How many notices from the `from`th on `pred` holds for.
  [[nodiscard]] int countFrom(std::size_t from, const std::function<bool(const std::string&)>& pred) const {
    const auto first = app->calls.begin() + static_cast<std::ptrdiff_t>(std::min(from, app->calls.size()));
    return static_cast<int>(std::count_if(first, app->calls.end(), pred));
  }

  // The last read end heard ("" when none).
  [[nodiscard]] std::string lastReadEnd() const {
    const auto it = std::find_if(app->calls.rbegin(), app->calls.rend(), isReadEnd);
    return it == app->calls.rend() ? "" : *it;
  }

  std::unique_ptr<pos::SimulatedWorld> world;
  std::shared_ptr<RecordingApplication> app;
  bool actedAtCardWait = false;

 private:
  Time time_ = Time::simulated;
  pos::Link link_ = pos::Link::ble;
  platform::Duration longestWait_{};
};

}  // namespace payment_test
