#pragma once
// The application's side of reader discovery and connection. Every notice has an empty default, so an application
// implements only what it wants; a notice is delivered only when a delegate is set.
#include "reader_manager/VarneloExport.h"
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/Value.h"

class VARNELO_EXPORT VarneloRDRMgrDelegate {
 public:
  virtual ~VarneloRDRMgrDelegate() = default;

  // The readers found so far, in discovery order: names, name to identifier (upper-case UUID text), name to
  // manufacturer ("HALVEK" or "Corvane").
  virtual void didFindRDRDevices(const std::vector<std::string>& /*rdrDevices*/,
                                 const std::map<std::string, std::string>& /*btUUIDs*/,
                                 const std::map<std::string, std::string>& /*manfgNames*/) {}
  virtual void didSuccessfulBTConnect() {}
  // A HALVEK reader's device error that neither ends a connect nor reports a link (the HALVEK error type and the
  // SDK's text): a connect that cannot start (Bluetooth off, no such reader), and the answer of a status call the
  // reader did not answer within its bound (getDeviceData beside a silent reader: 8, the comm error). Never raised
  // for a Corvane reader.
  virtual void didReceiveCardReaderError(int64_t /*errNumber*/, const std::string& /*errMessage*/) {}
  virtual void didReceiveBTScanTimeOut() {}
  virtual void didReceiveBTDisconnect() {}
  // Never raised; kept for applications that implement it.
  virtual void didReceiveBTConnectIssue(const std::string& /*errMsg*/) {}
  virtual void didReceiveCardReaderConnectionFailed(const std::string& /*error*/) {}
  virtual void didReceiveAudioConnectedNotice() {}
  // A headphone-port device appeared in the audio route.
  virtual void didReceiveAudioAttachedNotice() {}
  virtual void didReceiveAudioDisconnectedNotice() {}
  virtual void didReceiveDeviceInfo(const std::optional<platform::Dictionary>& /*deviceInfo*/) {}
};
