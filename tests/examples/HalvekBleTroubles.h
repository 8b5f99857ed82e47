#pragma once
// A HALVEK Bluetooth LE reader on the real back end and the troubles a read of it can meet (kTroubles: a link lost
// at the card wait, Bluetooth switched off and on mid-read, a read replaced while the host's answer is handed back;
// and a link lost at the online request), for the tests of what follows such a trouble.
#include <algorithm>
#include <chrono>
#include <string>

#include "examples/card_payment/SimulatedWorld.h"
#include "platform/core/DispatchQueue.h"
#include "reader_manager/VarneloMaster.h"
#include "reader_manager/VarneloRDRMgr.h"
#include "tests/examples/ManagerCalls.h"
#include "tests/examples/ManagerWorld.h"

namespace payment_test {

enum class Trouble { linkLostAtCardWait, radioOffAndOnMidRead, replacedAtHostAnswer, linkLostAtOnlineRequest };

inline constexpr Trouble kTroubles[] = {Trouble::linkLostAtCardWait, Trouble::radioOffAndOnMidRead,
                                        Trouble::replacedAtHostAnswer};

inline const char* name(Trouble t) {
  switch (t) {
    case Trouble::linkLostAtCardWait: return "LinkLostAtCardWait";
    case Trouble::radioOffAndOnMidRead: return "RadioOffAndOnMidRead";
    case Trouble::replacedAtHostAnswer: return "ReplacedAtHostAnswer";
    case Trouble::linkLostAtOnlineRequest: return "LinkLostAtOnlineRequest";
  }
  return "";
}

class HalvekBleTroubles : protected ManagerWorld {
 protected:
  static constexpr std::chrono::milliseconds kCardRead{2000};

  // A world on real threads with the manager started and the reader attached, not yet connected.
  void open() {
    openWorld(chipOn(pos::Reader::halvek, pos::Link::ble), Time::real, kLongestWait);
    world->halvek().setReadTime(kCardRead);
    startManager();
    world->attachReader();
  }
  static void startManager() {
    VarneloRDRMgr::sharedInstance().startVarneloRDRMgr(Attr::VarneloSupportedReaders::reader_HALVEK);
  }
  [[nodiscard]] bool connect() {
    const int before = app->count(kBTConnected);
    connectReader();
    return waitFor([&] { return app->count(kBTConnected) > before; });
  }
  // Hangs up (waiting for the notice when a link stood) and connects again, as an application does after a trouble.
  [[nodiscard]] bool reconnect() {
    auto& manager = VarneloRDRMgr::sharedInstance();
    const bool linked = manager.isBTReaderConnected();
    const int notices = app->count(kBTDisconnect);
    manager.disconnectBTReader();
    if (linked && !waitFor([&] { return app->count(kBTDisconnect) > notices; })) return false;
    return connect();
  }
  static void read() { readCard(Attr::VarneloSupportedReaders::reader_HALVEK); }
  int endsHeard() const { return static_cast<int>(std::count_if(app->calls.begin(), app->calls.end(), isReadEnd)); }
  std::string lastEnd() const {
    const auto it = std::find_if(app->calls.rbegin(), app->calls.rend(), isReadEnd);
    return it == app->calls.rend() ? "" : *it;
  }
  // The host approves and the sale's confirmation is given, as a till does.
  static void answerAsATill(const std::string& call) {
    if (call == kOnlineRequest) platform::mainQueue().async([] { answerHostApproved(); });
    if (call == kConfirmRequest) VarneloMaster::sharedInstance().doCardConfirm(true);
  }

  // A read that meets `what`; returns once the read (both reads, when one replaces the other) has ended.
  void trouble(Trouble what) {
    using namespace std::chrono_literals;
    bool fired = false;
    app->onCall = [&, what, this](const std::string& call) {
      switch (what) {
        case Trouble::linkLostAtCardWait:
          if (isModeUpdate(call) && !fired) {
            fired = true;
            world->halvek().reader().blePeripheral()->dropLink();
          }
          break;
        case Trouble::radioOffAndOnMidRead:
          if (isModeUpdate(call) && !fired) {
            fired = true;
            world->radio().setState(platform::ble::ManagerState::PoweredOff);
            platform::mainQueue().asyncAfter(
                500ms, [this] { world->radio().setState(platform::ble::ManagerState::PoweredOn); });
          }
          break;
        case Trouble::linkLostAtOnlineRequest:
          if (call == kOnlineRequest && !fired) {
            fired = true;
            world->halvek().reader().blePeripheral()->dropLink();
            return;
          }
          break;
        case Trouble::replacedAtHostAnswer:
          if (call == kOnlineRequest && !fired) {
            fired = true;
            platform::mainQueue().async([this] {
              answerHostApproved();
              world->preparePayment();
              read();
            });
            return;
          }
          break;
      }
      answerAsATill(call);
    };
    const int before = endsHeard();
    world->preparePayment();
    read();
    const int ends = what == Trouble::replacedAtHostAnswer ? 2 : 1;
    ASSERT_TRUE(waitFor([&] { return fired && endsHeard() >= before + ends; })) << app->heard();
    app->onCall = nullptr;
  }

  // A sale on the reader as it stands; it ends approved.
  void sellApproved() {
    app->onCall = [](const std::string& call) { answerAsATill(call); };
    const int before = endsHeard();
    world->preparePayment();
    read();
    ASSERT_TRUE(waitFor([&] { return endsHeard() > before; })) << app->heard();
    EXPECT_EQ(lastEnd(), kApprovedEnd) << app->heard();
  }
};

}  // namespace payment_test
