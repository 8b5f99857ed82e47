/*
 * Turns delegate callbacks into lines of text, so that a test can assert their order, number and
 * arguments. Each override adds its line through note and only then copies its arguments, so the
 * list carries the whole history while the "last" fields hold the newest payload. A test passes a
 * recorder to the manager or the facade as its delegate, runs the simulation, and reads the public
 * fields. Nothing here takes a lock.
 */
#pragma once
// Application delegates that record every notice in order, with whether it arrived on the main thread.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/DispatchQueue.h"
#include "reader_manager/VarneloMasterDelegate.h"
#include "reader_manager/VarneloRDRMgrDelegate.h"

namespace recorders {

class RDRMgrDelegate final : public VarneloRDRMgrDelegate {
 public:
  std::vector<std::string> notices;
  // Starts true, so a recorder that heard nothing also reads true.
  bool allOnMain = true;
  // Gains one list per notice, unlike the two maps below, which each new notice overwrites.
  std::vector<std::vector<std::string>> readerLists;
  std::map<std::string, std::string> lastUUIDs;
  std::map<std::string, std::string> lastManfgs;
  std::optional<platform::Dictionary> lastDeviceInfo;
  // Tells a notice that carried no dictionary from no notice at all; lastDeviceInfo is empty in
  // both cases.
  bool deviceInfoSeen = false;

  void didFindRDRDevices(const std::vector<std::string>& rdrDevices, const std::map<std::string, std::string>& btUUIDs,
                         const std::map<std::string, std::string>& manfgNames) override {
    note("didFindRDRDevices");
    readerLists.push_back(rdrDevices);
    lastUUIDs = btUUIDs;
    lastManfgs = manfgNames;
  }
  void didSuccessfulBTConnect() override { note("didSuccessfulBTConnect"); }
  void didReceiveBTScanTimeOut() override { note("didReceiveBTScanTimeOut"); }
  void didReceiveBTDisconnect() override { note("didReceiveBTDisconnect"); }
  void didReceiveCardReaderConnectionFailed(const std::string& error) override {
    note("didReceiveCardReaderConnectionFailed:" + error);
  }
  void didReceiveAudioConnectedNotice() override { note("didReceiveAudioConnectedNotice"); }
  void didReceiveAudioAttachedNotice() override { note("didReceiveAudioAttachedNotice"); }
  void didReceiveAudioDisconnectedNotice() override { note("didReceiveAudioDisconnectedNotice"); }
  void didReceiveDeviceInfo(const std::optional<platform::Dictionary>& deviceInfo) override {
    note("didReceiveDeviceInfo");
    deviceInfoSeen = true;
    lastDeviceInfo = deviceInfo;
  }

 private:
  void note(std::string n) {
    // Once false it stays false, so a single callback off the main thread is still visible at the
    // end.
    allOnMain = allOnMain && platform::isMainThread();
    notices.push_back(std::move(n));
  }
};

class MasterDelegate final : public VarneloMasterDelegate {
 public:
  std::vector<std::string> notices;
  bool allOnMain = true;
  platform::Dictionary lastGateway;
  VarneloCardInfo lastCardInfo;
  std::optional<platform::Value> lastEncEMV;
  std::optional<platform::Value> lastKSN;
  VarneloReceiptTags lastReceiptTags;
  // Optional hook, empty by default. It runs last in requestForHostEMVProcess, after the fields
  // are set, so it may read them and answer the host from inside the callback.
  std::function<void()> onHostRequest;

  void didReceiveSwipeSuccess(const platform::Dictionary& gateWayData, const VarneloCardInfo& cardInfo) override {
    note("didReceiveSwipeSuccess");
    lastGateway = gateWayData;
    lastCardInfo = cardInfo;
  }
  void didReceiveCardReaderIssue(const std::string& issueMsg) override { note("didReceiveCardReaderIssue:" + issueMsg); }
  void didReceiveReaderModeUpdate(VarneloSharedAttr::VarneloDeviceMode currentMode) override {
    note("didReceiveReaderModeUpdate:" + VarneloSharedAttr::caseName(currentMode));
  }
  void requestForHostEMVProcess(const platform::Dictionary& gatewayData, const std::optional<platform::Value>& encEMV,
                                const std::optional<platform::Value>& emvKSN, const std::string& encMethod,
                                const VarneloReceiptTags& receiptTags) override {
    note("requestForHostEMVProcess:" + encMethod);
    lastGateway = gatewayData;
    lastEncEMV = encEMV;
    lastKSN = emvKSN;
    lastReceiptTags = receiptTags;
    if (onHostRequest) onHostRequest();
  }
  void didReceiveFinalEMVBatchData(const std::string& tlv) override { note("didReceiveFinalEMVBatchData:" + tlv); }
  void didCompleteEMVCardTransaction(bool successful, const std::optional<std::string>& transactionMsg) override {
    // The outcome comes before the message, as in "didCompleteEMVCardTransaction:true:APPROVED" or
    // "didCompleteEMVCardTransaction:false:nil", so tests can match on a prefix without knowing
    // the message.
    note(std::string("didCompleteEMVCardTransaction:") + (successful ? "true" : "false") + ":" +
         transactionMsg.value_or("nil"));
  }
  void didReceiveMessageToDisplay(const std::string& message) override {
    note("didReceiveMessageToDisplay:" + message);
  }

 private:
  void note(std::string n) {
    allOnMain = allOnMain && platform::isMainThread();
    notices.push_back(std::move(n));
  }
};

}  // namespace recorders
