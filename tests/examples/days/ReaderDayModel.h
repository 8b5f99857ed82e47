#pragma once
// What the manager's public headers promise an application, as a model fed with every call the till makes and every
// notice it hears, and checked after every act. Each promise is one named rule; the first one broken is kept with
// what broke it.
#include <chrono>
#include <deque>
#include <optional>
#include <string>

#include "platform/core/Time.h"
#include "reader_manager/VarneloMaster.h"
#include "reader_manager/VarneloRDRMgr.h"
#include "tests/examples/ManagerCalls.h"
#include "tests/examples/RecordingApplication.h"

namespace reader_day {

// The answer to a jack connect the driver did not take.
inline constexpr const char* kJackRefusal = "didReceiveCardReaderConnectionFailed:Error Connecting to Audio Reader";

enum class Rule : uint8_t {
  readEndsOnce,           // every read ends once, in the order asked: no end without a read under way
  readEndAllowed,         // an end the headers name: the reader's result, CANCELLED, DEVICE-ERROR, TIMEOUT, a swipe,
                          // an issue
  cancelledOnlyReplaced,  // CANCELLED exactly when a later read replaced the read
  deviceErrorHasCause,    // DEVICE-ERROR after a link lost (a disconnect notice) or the reader's error text, or on
                          // a Corvane jack reader whose power-up gave up, or a reader silent after the host's answer
  approvalOwnRequest,     // APPROVED only for a read that asked its own online request and was approved
  hostApprovalNotDeclined,  // a read whose host approved ends not DECLINED (a silent reader is a device error)
  nothingAfterTheEnd,     // no step of a read (a mode update, an online request) while no read is under way
  readEndsInTime,         // a read ends within the read deadline of its last step
  connectOneOutcome,      // a Bluetooth connect has one outcome at most (a replaced one none)
  connectAnsweredInTime,  // and the last one has it within the connect deadline
  jackConnectAnswered,    // each jack connect its own answer, within the hang-up's wait
  statusCallAnswered,     // each getDeviceData its answer (the information or a reader error) within its bound
  callReturnsAtOnce,      // a call into the managers returns at once (nothing freezes the till)
  linkComesBack,          // once the trouble is undone, the till's connect links
  nextSaleApproves,       // and the next sale approves
  count
};

[[nodiscard]] inline const char* nameOf(Rule r) {
  static const char* const kNames[] = {
      "readEndsOnce",        "readEndAllowed",        "cancelledOnlyReplaced", "deviceErrorHasCause",
      "approvalOwnRequest",  "hostApprovalNotDeclined", "nothingAfterTheEnd",  "readEndsInTime",
      "connectOneOutcome",   "connectAnsweredInTime", "jackConnectAnswered",   "statusCallAnswered",
      "callReturnsAtOnce",   "linkComesBack",         "nextSaleApproves"};
  return kNames[int(r)];
}

struct Broken {
  Rule rule;
  std::string detail;
};

class DayModel {
 public:
  using Clock = platform::TimePoint;
  using Duration = platform::Duration;
  // A getDeviceData is answered within the HALVEK reader's 15 s, with room for the answer's way back.
  static constexpr Duration kStatusBound = std::chrono::seconds(20);
  static constexpr Duration kJackBound = VarneloRDRMgr::kHangUpThrough + std::chrono::seconds(2);
  static constexpr Duration kConnectBound = VarneloRDRMgr::kConnectDeadline + std::chrono::seconds(5);
  static constexpr Duration kReadBound = VarneloMaster::kReadDeadline + std::chrono::seconds(5);
  // A call that runs the main loop inside itself longer than this has frozen the till.
  static constexpr Duration kCallBound = std::chrono::seconds(5);

  explicit DayModel(bool corvaneOnJack) : corvaneOnJack_(corvaneOnJack) {}

  [[nodiscard]] const std::optional<Broken>& broken() const { return broken_; }

  // The till's calls.
  // `powerUp`: the read is on a Corvane jack reader, whose power-up may give up with no word to the application.
  void readAsked(Clock now, bool powerUp) {
    for (auto& r : reads_) r.replaced = true;
    reads_.push_back({now});
    reads_.back().linkTrouble = powerUp;
  }
  void hostAnswered(bool approved) {
    if (reads_.empty() || !reads_.back().onlineRequested) return;
    reads_.back().hostApproved = approved;
    // A reader that falls silent after the host's answer ends the read DEVICE-ERROR with no word of its own.
    reads_.back().linkTrouble = true;
  }
  void btConnectAsked(Clock now) { btConnect_ = now + kConnectBound; }
  void jackConnectAsked(Clock now) { jackCalls_.push_back(now + kJackBound); }
  void statusAsked(Clock now) { statusCalls_.push_back(now + kStatusBound); }
  // The manager was started (again): a standing link may be reported once more.
  void managerStarted() { spareLinkReports_ = 1; }
  void callTook(const char* call, Duration took) {
    if (took > kCallBound) breakRule(Rule::callReturnsAtOnce, std::string(call) + " ran the main loop for " +
                                                                    std::to_string(ms(took)) + " ms");
  }
  void breakRule(Rule rule, std::string detail) {
    if (!broken_) broken_ = Broken{rule, std::move(detail)};
  }

  // Every notice the till hears, in order.
  void heard(const std::string& call, Clock now) {
    using namespace payment_test;
    if (isReadEnd(call) || call == "didReceiveSwipeSuccess" || call.rfind("didReceiveCardReaderIssue:", 0) == 0) {
      readEnded(call);
    } else if (isModeUpdate(call) || call == kOnlineRequest) {
      if (reads_.empty()) return breakRule(Rule::nothingAfterTheEnd, call + " with no read under way");
      reads_.back().lastStep = now;
      if (call == kOnlineRequest) reads_.back().onlineRequested = true;
    } else if (call == kBTConnected || call == kScanTimeOut ||
               (call.rfind(kConnectFailed, 0) == 0 && call != kJackRefusal)) {
      btOutcome(call);
    } else if (call == kAudioConnected || call == kJackRefusal) {
      if (!jackCalls_.empty()) jackCalls_.pop_front();
    } else if (call == kDeviceInfo || call.rfind(kReaderErrorPrefix, 0) == 0) {
      if (!statusCalls_.empty()) statusCalls_.pop_front();
    }
    if (call == kBTDisconnect || call == kAudioDisconnect || call.rfind("didReceiveMessageToDisplay:", 0) == 0 ||
        call.rfind(kConnectFailed, 0) == 0) {
      for (auto& r : reads_) r.linkTrouble = true;
    }
  }

  // The bounds that have run out by `now`.
  void check(Clock now) {
    for (const auto& r : reads_) {
      if (now > r.lastStep + kReadBound) breakRule(Rule::readEndsInTime, "a read's last step was " +
                                                                             std::to_string(ms(now - r.lastStep)) +
                                                                             " ms ago");
    }
    if (btConnect_ && now > *btConnect_) breakRule(Rule::connectAnsweredInTime, "a Bluetooth connect never ended");
    if (!jackCalls_.empty() && now > jackCalls_.front()) {
      breakRule(Rule::jackConnectAnswered, "a jack connect unanswered");
    }
    if (!statusCalls_.empty() && now > statusCalls_.front()) {
      breakRule(Rule::statusCallAnswered, "a getDeviceData unanswered");
    }
  }

  [[nodiscard]] bool readUnderWay() const { return !reads_.empty(); }
  [[nodiscard]] bool connectOpen() const { return btConnect_.has_value(); }

 private:
  static long long ms(Duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

  struct Read {
    Clock lastStep;
    bool replaced = false;
    bool onlineRequested = false;
    bool hostApproved = false;
    bool linkTrouble = false;
  };

  void readEnded(const std::string& call) {
    if (reads_.empty()) return breakRule(Rule::readEndsOnce, call + " with no read under way");
    const Read r = reads_.front();
    reads_.pop_front();
    const std::string end = call.substr(call.rfind(':') + 1);
    const bool completion = payment_test::isReadEnd(call);
    if (completion && call.find(":true:") != std::string::npos && end != "APPROVED") {
      return breakRule(Rule::readEndAllowed, call);
    }
    if (completion && end == "-") return breakRule(Rule::readEndAllowed, call);
    if (r.replaced != (completion && end == "CANCELLED")) {
      return breakRule(Rule::cancelledOnlyReplaced,
                       call + (r.replaced ? " for a replaced read" : " for the last read"));
    }
    if (completion && end == "DEVICE-ERROR" && !r.linkTrouble) {
      return breakRule(Rule::deviceErrorHasCause, call + " with no link lost and no error text");
    }
    if (completion && end == "APPROVED" && !(r.onlineRequested && r.hostApproved)) {
      return breakRule(Rule::approvalOwnRequest,
                       call + (r.onlineRequested ? " after a host decline" : " with no online request"));
    }
    if (completion && end == "DECLINED" && r.hostApproved) {
      return breakRule(Rule::hostApprovalNotDeclined, call + " after the host approved");
    }
  }

  void btOutcome(const std::string& call) {
    if (btConnect_) {
      btConnect_.reset();
      return;
    }
    if (call == payment_test::kBTConnected && (corvaneOnJack_ || spareLinkReports_ > 0)) {
      if (!corvaneOnJack_) --spareLinkReports_;
      return;
    }
    breakRule(Rule::connectOneOutcome, call + " with no connect open");
  }

  bool corvaneOnJack_;
  int spareLinkReports_ = 0;
  std::deque<Read> reads_;
  std::optional<Clock> btConnect_;
  std::deque<Clock> jackCalls_;
  std::deque<Clock> statusCalls_;
  std::optional<Broken> broken_;
};

}  // namespace reader_day
