#pragma once
// The point-of-sale application as the example-level tests play it on the card-reader manager: the delegate of both
// managers, it writes down every notice as it arrives (on the main thread, where the managers deliver them) and lets
// the test act on one.
//
// Each notice is recorded as its name, then what of its arguments a test tells apart, joined by ':':
//   didReceiveCardReaderError:<error type>          didReceiveCardReaderIssue:<issue>
//   didReceiveReaderModeUpdate:<mode's case name>   didReceiveMessageToDisplay:<message>
//   didReceiveCardReaderConnectionFailed:<error>    didReceiveCardIssue:<issue>
//   didCompleteEMVCardTransaction:<true|false>:<message, "-" where there is none>
// and every other notice as its bare name.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reader_manager/VarneloMasterDelegate.h"
#include "reader_manager/VarneloRDRMgrDelegate.h"
#include "reader_manager/VarneloSharedAttr.h"

namespace payment_test {

// Whether a recorded notice is a reader mode update, whatever its mode.
[[nodiscard]] inline bool isModeUpdate(const std::string& call) {
  return call.rfind("didReceiveReaderModeUpdate:", 0) == 0;
}

class RecordingApplication final : public VarneloRDRMgrDelegate, public VarneloMasterDelegate {
 public:
  std::vector<std::string> calls;
  // Runs right after each notice is recorded, inside the manager's call.
  std::function<void(const std::string&)> onCall;

  [[nodiscard]] int count(const std::string& call) const {
    return static_cast<int>(std::count(calls.begin(), calls.end(), call));
  }
  [[nodiscard]] int countPrefix(const std::string& prefix) const {
    return countIf([&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
  }
  [[nodiscard]] int countIf(const std::function<bool(const std::string&)>& pred) const {
    return static_cast<int>(std::count_if(calls.begin(), calls.end(), pred));
  }
  // Everything heard so far, for a failure message.
  [[nodiscard]] std::string heard() const { return ::testing::PrintToString(calls); }

  // The reader manager's notices.
  void didFindRDRDevices(const std::vector<std::string>&, const std::map<std::string, std::string>&,
                         const std::map<std::string, std::string>&) override {
    note("didFindRDRDevices");
  }
  void didSuccessfulBTConnect() override { note("didSuccessfulBTConnect"); }
  void didReceiveCardReaderError(int64_t type, const std::string&) override {
    note("didReceiveCardReaderError:" + std::to_string(type));
  }
  void didReceiveBTScanTimeOut() override { note("didReceiveBTScanTimeOut"); }
  void didReceiveBTDisconnect() override { note("didReceiveBTDisconnect"); }
  void didReceiveBTConnectIssue(const std::string&) override { note("didReceiveBTConnectIssue"); }
  void didReceiveCardReaderConnectionFailed(const std::string& error) override {
    note("didReceiveCardReaderConnectionFailed:" + error);
  }
  void didReceiveAudioConnectedNotice() override { note("didReceiveAudioConnectedNotice"); }
  void didReceiveAudioAttachedNotice() override { note("didReceiveAudioAttachedNotice"); }
  void didReceiveAudioDisconnectedNotice() override { note("didReceiveAudioDisconnectedNotice"); }
  void didReceiveDeviceInfo(const std::optional<platform::Dictionary>&) override { note("didReceiveDeviceInfo"); }

  // The card read's notices.
  void didReceiveSwipeSuccess(const platform::Dictionary&, const VarneloCardInfo&) override {
    note("didReceiveSwipeSuccess");
  }
  void didReceiveCardReaderIssue(const std::string& issue) override { note("didReceiveCardReaderIssue:" + issue); }
  void didReceiveReaderModeUpdate(VarneloSharedAttr::VarneloDeviceMode mode) override {
    note("didReceiveReaderModeUpdate:" + VarneloSharedAttr::caseName(mode));
  }
  void requestForHostEMVProcess(const platform::Dictionary&, const std::optional<platform::Value>&,
                                const std::optional<platform::Value>&, const std::string&,
                                const VarneloReceiptTags&) override {
    note("requestForHostEMVProcess");
  }
  void didReceiveFinalEMVBatchData(const std::string&) override { note("didReceiveFinalEMVBatchData"); }
  void didCompleteEMVCardTransaction(bool successful, const std::optional<std::string>& message) override {
    note(std::string("didCompleteEMVCardTransaction:") + (successful ? "true:" : "false:") + message.value_or("-"));
  }
  void didReceiveMessageToDisplay(const std::string& message) override {
    note("didReceiveMessageToDisplay:" + message);
  }
  void didReceiveCardSuccess(const platform::Dictionary&, CardStatus, const VarneloCardInfo&) override {
    note("didReceiveCardSuccess");
  }
  void didReceiveCardIssue(const std::string& issue, CardStatus) override { note("didReceiveCardIssue:" + issue); }

 private:
  // A test acting on a notice can raise the next one at once: it is handed its own copy, not an element of calls.
  void note(const std::string& call) {
    calls.push_back(call);
    if (onCall) onCall(call);
  }
};

}  // namespace payment_test
