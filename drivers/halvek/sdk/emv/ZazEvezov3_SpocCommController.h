#pragma once
// The bridge to the secure-PIN-on-glass (SPoC) library the application hands over. It performs the version
// handshake, forwards the application's PIN-pad, provisioning and decommission requests, asks the library for
// permission before each reader command of a SPoC transaction (holding back a command the library wants cached
// until it asks to resume it), reports reader events and errors, and turns the library's requests into calls on
// its delegate (the main controller's bridge side).
//
// Threads: called on the application's thread (facade calls, library requests) and on the controller's owner
// (permission checks, reports). Its state sits under one mutex, never held across a call into the library or the
// delegate.
#include <memory>
#include <optional>
#include <string>

#include "drivers/halvek/DrennikExport.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_CmdRecords.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_SpocLibrary.h"
#include "platform/Value.h"
#include "platform/core/Mutex.h"

namespace drennik {

// The bridge's requests to the main controller. Each has an empty default.
class DRENNIK_EXPORT ZazEvezov3_SpocCommControllerDelegate {
 public:
  virtual ~ZazEvezov3_SpocCommControllerDelegate();
  virtual void HVSpoc_onReturnNormalError(int /*errorType*/, const std::string& /*errorMessage*/) {}
  virtual void HVSpoc_onSPoCError(int /*errorCode*/, const std::string& /*errorMessage*/) {}
  virtual void HVSpoc_onSPoCRequestSetupSecureSession() {}
  virtual void HVSpoc_onSPoCAttestationInProgress() {}
  virtual void HVSpoc_onSPoCReturnSecureProvisioningCompleted() {}
  virtual void HVSpoc_onRandomAttestationStarted() {}
  virtual void HVSpoc_onRandomAttestationCompleted() {}
  virtual void HVSpoc_onRequestTerminateTransaction() {}
  virtual void HVSpoc_onRequestResumeCachedCommand() {}
  virtual void HVSpoc_onRequestResetCachedCommand() {}
  virtual void HVSpoc_onRequestGetDeviceInfo(const std::string& /*dol*/) {}
  virtual void HVSpoc_onRequestSendHeartbeatCommand() {}
  // {"TLV": PIN block TLV, "isPlainText": false} for both.
  virtual void HVSpoc_onRequestPinEntryAction_Enter(const platform::Dictionary& /*pinEntryResult*/) {}
  virtual void HVSpoc_onRequestPinEntryAction_Bypass(const platform::Dictionary& /*pinEntryResult*/) {}
  virtual void HVSpoc_onRequestPinEntryAction_Cancel() {}
  // Command data: TLV tag (text key) to value.
  virtual void HVSpoc_onRequestSendSpocCommand(const platform::ExchangeDictionary& /*data*/) {}
  virtual void HVSpoc_onRequestSendOTACommand(const platform::ExchangeDictionary& /*data*/) {}
  virtual void HVSpoc_onRequestResetHVDeviceState() {}
};

// The device-information request pending when a command is checked (type 0: none).
struct DRENNIK_EXPORT ZazEvezov3_PendingDeviceInfo {
  uint64_t type = 0;
  std::string dol;
};

class DRENNIK_EXPORT ZazEvezov3_SpocCommController {
 public:
  using ExchangeDictionary = platform::ExchangeDictionary;
  using PendingDeviceInfo = ZazEvezov3_PendingDeviceInfo;

  // Resume status of the cached command.
  static constexpr int kResume_Cached = 0;
  static constexpr int kResume_Resuming = 1;
  static constexpr int kResume_Idle = 2;

  static ZazEvezov3_SpocCommController& sharedController();

  // The delegate is not retained; the main controller sets it once.
  void setDelegate(ZazEvezov3_SpocCommControllerDelegate* delegate);

  // ---- from the application ----
  // The version handshake; true when the library answered it and is now held. A null library is refused with
  // error 51 and keeps the library held before.
  [[nodiscard]] bool setSpocLibrary(std::shared_ptr<ZazEvezov3_SpocLibrary> library, const platform::Value& facade);
  std::shared_ptr<ZazEvezov3_SpocLibrary> spocLibrary() const;
  void setSPoCPinPadData(const ExchangeDictionary& data);
  void startSecureProvisioning(const ExchangeDictionary& data);
  void appDecommission();

  // ---- from the library ----
  // The library's entry: the reply (an empty dictionary unless the request asks for a value).
  ExchangeDictionary genericDataExchange_SPoC(const platform::Value& request, int commMode, int commandState);

  // ---- to the library ----
  ExchangeDictionary genericDataExchange_HVDevice_Internal(int64_t type, const ExchangeDictionary& data);
  ExchangeDictionary getFromSpocLib_getSPoCExecPermission(int64_t requestCode);
  ExchangeDictionary getFromSpocLib_getSPoCStatusFlag(int64_t flag);
  bool isSPoCOTAInProgress();
  void reportDeviceInfo(const ExchangeDictionary& report);
  void reportSpocCommandResult(const ExchangeDictionary& result);
  void reportHVDeviceCallback(int code) { reportHVDeviceCallback(code, {}); }
  void reportHVDeviceCallback(int code, const ExchangeDictionary& data);
  void reportHVDeviceCommandError(int code, const std::string& errorMessage);

  // ---- permission and the cached command ----
  // Whether the command may go to the reader now; a refusal has raised whatever error applies.
  [[nodiscard]] bool getSPoCExecPermission(int cmdEnum, const std::string& functionName,
                                           const platform::Dictionary* functionParameterDictionary,
                                           const PendingDeviceInfo& pending = {});
  // Marks the cached command as resuming and hands it over (emptying the cache); nullopt when none is cached.
  [[nodiscard]] std::optional<ZazEvezov3_CmdObject> takeCachedCommandForResume();
  // Empties the cache; dropCachedCommand also sets the resume status idle.
  void resetCachedCommand();
  void dropCachedCommand();
  ZazEvezov3_CmdObject cachedCommandObject() const;
  int objSpocResumeStatus() const;

  bool isSPoCTransactionFlow() const;
  bool isSetSpocLibrary() const;
  // Flow flag off, resume status idle (the Bluetooth link was reset).
  void reset();

  // A bridge with no library, no cache, idle. Tests only.
  void resetForTesting();

 private:
  ZazEvezov3_SpocCommController() = default;
  ZazEvezov3_SpocCommControllerDelegate* delegate() const;
  void normalError(int errorType, const std::string& message);
  void handleSubTask(const ExchangeDictionary& data);
  void handleVerdict(const ExchangeDictionary& data);
  void handleSpocError(const ExchangeDictionary& data);
  static platform::Value exchange(const std::shared_ptr<ZazEvezov3_SpocLibrary>& target, int64_t type,
                                  const ExchangeDictionary& data);

  mutable platform::Mutex mutex_;
  ZazEvezov3_SpocCommControllerDelegate* delegate_ GUARDED_BY(mutex_) = nullptr;
  std::shared_ptr<ZazEvezov3_SpocLibrary> objSpocLibrary_ GUARDED_BY(mutex_);
  bool isSPoCTransactionFlow_ GUARDED_BY(mutex_) = false;
  ZazEvezov3_CmdObject cachedCommandObject_ GUARDED_BY(mutex_);
  int objSpocResumeStatus_ GUARDED_BY(mutex_) = kResume_Idle;
};

}  // namespace drennik
