#pragma once
// The main controller's side of the secure-PIN-on-glass and over-the-air-update bridges: it answers both
// bridges' requests with controller commands, and it is the controller's bridge hooks, so the permission checks,
// reports, instant stops and reader responses that the send path, the decoder and the handlers raise reach the
// application's library and update object.
//
// Threads: bridge requests arrive on the application's thread and are handed to the controller's owner, as every
// command is; the hooks are called on the owner.
#include <functional>
#include <memory>
#include <string>

#include "drivers/halvek/DrennikExport.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_MainController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_OTACommController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_SpocCommController.h"
#include "platform/Value.h"

namespace drennik {

class DRENNIK_EXPORT ZazEvezov3_MainController_Spoc final : public ZazEvezov3_BridgeHooks,
                                                            public ZazEvezov3_SpocCommControllerDelegate,
                                                            public ZazEvezov3_OTACommControllerDelegate {
 public:
  using Dictionary = platform::Dictionary;
  using ExchangeDictionary = platform::ExchangeDictionary;

  // The version the secure-PIN library is told in device-information reports.
  static constexpr const char* kApiVersion = "3.6.4";

  static std::shared_ptr<ZazEvezov3_MainController_Spoc> shared();
  // Makes both bridges report here and installs this object as the controller's bridge hooks.
  static void installOn(ZazEvezov3_MainController& controller);

  // ---- the application's entries ----
  // A null library is refused with error 51 "Invalid SPOC controller"; the library held before stays.
  [[nodiscard]] bool setSPoCController(std::shared_ptr<ZazEvezov3_SpocLibrary> library, const platform::Value& facade);
  void setSPoCPinPadData(const ExchangeDictionary& data);
  void startSecureProvisioning(const ExchangeDictionary& data);
  void appDecommission();
  // The library's requests, with the controller's comm mode and state (0 to 2; any other state as 0).
  ExchangeDictionary genericDataExchange_SPoC(const platform::Value& request);

  [[nodiscard]] static bool validateHVDeviceController(const Dictionary& controllerInfo);
  void setOTAController(std::shared_ptr<ZazEvezov3_OTALibrary> controller);
  std::shared_ptr<ZazEvezov3_OTALibrary> getOTAController() const;
  void OTA_sendOTACommand(const Dictionary& input);
  void OTA_sendOTACommand_Internal(const Dictionary& input);
  Dictionary FromOTALib_exchangeOTAData(const Dictionary& data);

  // ---- the controller's operations on the bridges ----
  void Spoc_Reset() override;
  bool Spoc_isSPoCTransactionFlow() override;
  bool Spoc_isSetSpocCommController() override;
  bool Spoc_isValidExecPermission(int cmdEnum, const std::string& functionName, const Dictionary* data) override;
  // The library's commands: "8CF4" with every entry as a TLV item; "8300" with "DF2F" first.
  void Spoc_sendSpocCommand_Internal(const ExchangeDictionary& data);
  void Spoc_sendOTACommand_Internal(const ExchangeDictionary& data);
  void instantStopOtaController();
  void OTAController_updateConnectionStatus(const std::string& status);

  // ---- bridge hooks ----
  void reportHVDeviceCallback(int code, const ExchangeDictionary& data) override;
  void reportHVDeviceCommandError(int code, const std::string& message) override;
  void stopOtaImmediately() override { instantStopOtaController(); }
  bool isSPoCOTAInProgress() override;
  void reportSpocCommandResult(const Dictionary& tlv) override;
  bool isSetOTAController() override { return getOTAController() != nullptr; }
  bool receiveOTAResponse(const Dictionary& response) override;
  void otaConnectionStatus(const std::string& status) override { OTAController_updateConnectionStatus(status); }
  void otaSessionError(const Dictionary& error) override;
  void Spoc_resetCachedCommand() override;
  void reportDeviceInfo(const Dictionary& deviceInfo, const Dictionary& tlv) override;

  // ---- the secure-PIN bridge's requests ----
  void HVSpoc_onReturnNormalError(int errorType, const std::string& errorMessage) override;
  void HVSpoc_onSPoCError(int errorCode, const std::string& errorMessage) override;
  void HVSpoc_onSPoCRequestSetupSecureSession() override;
  void HVSpoc_onSPoCAttestationInProgress() override;
  void HVSpoc_onSPoCReturnSecureProvisioningCompleted() override;
  void HVSpoc_onRequestTerminateTransaction() override;
  void HVSpoc_onRequestResumeCachedCommand() override;
  void HVSpoc_onRequestResetCachedCommand() override;
  void HVSpoc_onRequestGetDeviceInfo(const std::string& dol) override;
  void HVSpoc_onRequestSendHeartbeatCommand() override;
  void HVSpoc_onRequestPinEntryAction_Enter(const Dictionary& pinEntryResult) override;
  void HVSpoc_onRequestPinEntryAction_Bypass(const Dictionary& pinEntryResult) override;
  void HVSpoc_onRequestPinEntryAction_Cancel() override;
  void HVSpoc_onRequestSendSpocCommand(const ExchangeDictionary& data) override;
  void HVSpoc_onRequestSendOTACommand(const ExchangeDictionary& data) override;
  void HVSpoc_onRequestResetHVDeviceState() override;

  // ---- the update bridge's reports ----
  void OTA_onOTAReportStarted() override;
  void OTA_onOTAReportCompleted() override;

  // Both bridges without library, object or cached command. Tests only.
  static void resetForTesting();

 private:
  ZazEvezov3_MainController& controller() const { return ZazEvezov3_MainController::sharedController(); }
  ZazEvezov3_SpocCommController& spoc() const { return ZazEvezov3_SpocCommController::sharedController(); }
  ZazEvezov3_OTACommController& ota() const { return ZazEvezov3_OTACommController::sharedController(); }
  // Runs `work` on the controller's owner: inline when already there, else queued behind the work under way.
  void onOwner(std::function<void()> work) const;
  // Sends command `cmdEnum` with `data` as TLV items (`firstTag` first, when given). Data that is not tags with
  // hexadecimal values is refused with error 51; without a "DF2F" nothing is sent.
  void sendTlvCommand(int cmdEnum, const std::string& functionName, const ExchangeDictionary& data,
                      const std::string& firstTag, const std::string& invalidDataMessage);
  void registerResumableFunctions(ZazEvezov3_MainController& controller);
};

}  // namespace drennik
