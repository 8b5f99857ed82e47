#pragma once
// What the example-level tests say to the card-reader manager and hear back from it, written once: the recorded
// notices a test waits for (as RecordingApplication writes them down), a sale's read, the host's approval, the
// chip-card world and the bound on every wait.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "examples/card_payment/SimulatedWorld.h"
#include "platform/Value.h"
#include "reader_manager/VarneloMaster.h"
#include "reader_manager/VarneloSharedAttr.h"

namespace payment_test {

using Attr = VarneloSharedAttr;
using Strings = std::vector<std::string>;
using Time = pos::SimulatedWorld::Time;

// No wait hangs a sale's test: each ends within this much (virtual or real) time, longer than the manager's read
// deadline.
inline constexpr platform::Duration kLongestWait = std::chrono::seconds(150);

// The host's approval: response code "00" in ASCII.
inline constexpr const char* kApproved = "3030";

// Recorded notices, as RecordingApplication writes them down.
inline constexpr const char* kApprovedEnd = "didCompleteEMVCardTransaction:true:APPROVED";
inline constexpr const char* kDeviceErrorEnd = "didCompleteEMVCardTransaction:false:DEVICE-ERROR";
inline constexpr const char* kReadEndPrefix = "didCompleteEMVCardTransaction";
inline constexpr const char* kConfirmRequest = "didReceiveReaderModeUpdate:cardDeviceMode_Confirm";
inline constexpr const char* kOnlineRequest = "requestForHostEMVProcess";
inline constexpr const char* kBTConnected = "didSuccessfulBTConnect";
inline constexpr const char* kAudioConnected = "didReceiveAudioConnectedNotice";
inline constexpr const char* kAudioBackgroundTimeout = "didReceiveMessageToDisplay:ErrorType_AudioBackgroundTimeout";
inline constexpr const char* kBTDisconnect = "didReceiveBTDisconnect";
inline constexpr const char* kAudioDisconnect = "didReceiveAudioDisconnectedNotice";
inline constexpr const char* kConnectFailed = "didReceiveCardReaderConnectionFailed";
inline constexpr const char* kScanTimeOut = "didReceiveBTScanTimeOut";
inline constexpr const char* kDeviceInfo = "didReceiveDeviceInfo";
inline constexpr const char* kReaderErrorPrefix = "didReceiveCardReaderError:";

// Whether a recorded notice ends a card read with its outcome.
[[nodiscard]] inline bool isReadEnd(const std::string& call) { return call.rfind(kReadEndPrefix, 0) == 0; }

// A chip card on `reader` over `link`: the world most of these tests open.
[[nodiscard]] inline pos::Options chipOn(pos::Reader reader, pos::Link link) {
  pos::Options options;
  options.reader = reader;
  options.link = link;
  options.card = pos::Card::chip;
  return options;
}

// A sale of 12.34 USD, any card entry, as a till asks it of `reader`.
inline void readCard(VarneloSharedAttr::VarneloSupportedReaders reader) {
  VarneloMaster::sharedInstance().doReadCard(12.34, 0, 0, "USD", "",
                                             VarneloSharedAttr::VarneloDeviceMode::cardDeviceMode_SwipeOrInsertOrTap,
                                             reader);
}

// The host approves the read's online request.
inline void answerHostApproved() {
  VarneloMaster::sharedInstance().responseFromHostEMVProcess(platform::Value(kApproved), std::nullopt, std::nullopt,
                                                             std::nullopt);
}

// The test name's ending for the time a row runs on.
[[nodiscard]] inline std::string timeSuffix(pos::SimulatedWorld::Time time) {
  return time == pos::SimulatedWorld::Time::real ? "_RealThreads" : "_VirtualTime";
}

}  // namespace payment_test
