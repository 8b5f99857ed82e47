#include "drivers/halvek/sdk/emv/ZazEvezov3_SpocCommController.h"

#include "drivers/halvek/sdk/emv/ZazEvezov3_Codes.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_SpocCodes.h"

namespace drennik {

using platform::Dictionary;
using platform::ExchangeDictionary;
using platform::Value;
namespace spoc = zaz3::spoc;

ZazEvezov3_SpocLibrary::~ZazEvezov3_SpocLibrary() = default;
ZazEvezov3_SpocCommControllerDelegate::~ZazEvezov3_SpocCommControllerDelegate() = default;

namespace {
// Commands the library never holds back: start-up, init, its own SPoC command and the heartbeat.
bool isAlwaysAllowed(int cmdEnum, const ZazEvezov3_SpocCommController::PendingDeviceInfo& pending) {
  constexpr uint64_t kDeviceInfoType_Spoc = 5;
  return cmdEnum == 1 || cmdEnum == 3 || cmdEnum == 108 || cmdEnum == 112 ||
         (cmdEnum == 27 && pending.type == kDeviceInfoType_Spoc);
}

std::string withoutInternal(std::string name) {
  static constexpr std::string_view kInternal = "_Internal";
  for (auto at = name.find(kInternal); at != std::string::npos; at = name.find(kInternal)) name.erase(at, kInternal.size());
  return name;
}
}  // namespace

ZazEvezov3_SpocCommController& ZazEvezov3_SpocCommController::sharedController() {
  static auto* instance = new ZazEvezov3_SpocCommController();  // lives for the process
  return *instance;
}

void ZazEvezov3_SpocCommController::setDelegate(ZazEvezov3_SpocCommControllerDelegate* delegate) {
  platform::MutexLock g(mutex_);
  delegate_ = delegate;
}

ZazEvezov3_SpocCommControllerDelegate* ZazEvezov3_SpocCommController::delegate() const {
  platform::MutexLock g(mutex_);
  return delegate_;
}

void ZazEvezov3_SpocCommController::normalError(int errorType, const std::string& message) {
  if (auto* d = delegate()) d->HVSpoc_onReturnNormalError(errorType, message);
}

// ---------------------------------------------------------------------------------------------------------------
// Towards the library

Value ZazEvezov3_SpocCommController::exchange(const std::shared_ptr<ZazEvezov3_SpocLibrary>& target, int64_t type,
                                              const ExchangeDictionary& data) {
  if (!target || !target->implementsGenericDataExchange_HVDevice()) return {};
  return target->genericDataExchange_HVDevice(ExchangeDictionary{{spoc::kType, type}, {spoc::kData, data}});
}

ExchangeDictionary ZazEvezov3_SpocCommController::genericDataExchange_HVDevice_Internal(int64_t type,
                                                                                        const ExchangeDictionary& data) {
  std::shared_ptr<ZazEvezov3_SpocLibrary> target;
  if (type == spoc::kOut_Request && platform::integerFor(data, spoc::kKey_RequestCode) == spoc::kRequest_Setup) {
    // The set-up goes to the library on offer, which is not held yet.
    if (const Value* offered = platform::lookup(data, spoc::kKey_Library)) target = offered->objectAs<ZazEvezov3_SpocLibrary>();
  } else {
    platform::MutexLock g(mutex_);
    target = objSpocLibrary_;
  }
  const Value answer = exchange(target, type, data);
  const ExchangeDictionary* reply = answer.exchangeDictionaryValue();
  return reply != nullptr ? *reply : ExchangeDictionary{};
}

bool ZazEvezov3_SpocCommController::setSpocLibrary(std::shared_ptr<ZazEvezov3_SpocLibrary> library,
                                                   const Value& facade) {
  if (!library) {
    normalError(zaz3::kErrorType_InvalidInput, "Invalid SPOC controller");
    return false;
  }
  const ExchangeDictionary reply = genericDataExchange_HVDevice_Internal(
      spoc::kOut_Request, {{spoc::kKey_RequestCode, spoc::kRequest_Setup},
                           {spoc::kKey_Library, Value(library)},
                           {spoc::kKey_Facade, facade},
                           {spoc::kHandshakeOut, spoc::kHandshakeOutValue}});
  const Value* answer = platform::lookup(reply, spoc::kHandshakeIn);
  if (answer == nullptr || !answer->isNumber() || answer->asDouble() != static_cast<double>(spoc::kHandshakeInValue)) {
    normalError(zaz3::kErrorType_InvalidInput, "HVDevice and SPoC SDK version not matched.");
    return false;
  }
  platform::MutexLock g(mutex_);
  objSpocLibrary_ = std::move(library);
  return true;
}

std::shared_ptr<ZazEvezov3_SpocLibrary> ZazEvezov3_SpocCommController::spocLibrary() const {
  platform::MutexLock g(mutex_);
  return objSpocLibrary_;
}

bool ZazEvezov3_SpocCommController::isSetSpocLibrary() const { return spocLibrary() != nullptr; }

void ZazEvezov3_SpocCommController::setSPoCPinPadData(const ExchangeDictionary& data) {
  if (!isSetSpocLibrary()) {
    normalError(zaz3::kErrorType_Unknown, "setSPoCController error (02).");
    return;
  }
  ExchangeDictionary request = data;
  request[spoc::kKey_RequestCode] = spoc::kRequest_PinPadData;  // the request code wins over the application's entry
  (void)genericDataExchange_HVDevice_Internal(spoc::kOut_Request, request);
}

void ZazEvezov3_SpocCommController::startSecureProvisioning(const ExchangeDictionary& data) {
  if (!isSetSpocLibrary()) {
    normalError(zaz3::kErrorType_Unknown, "setSPoCController error (01).");
    return;
  }
  (void)genericDataExchange_HVDevice_Internal(
      spoc::kOut_Request, {{spoc::kKey_RequestCode, spoc::kRequest_SecureProvisioning}, {spoc::kKey_ProvisioningData, data}});
}

void ZazEvezov3_SpocCommController::appDecommission() {
  if (!isSetSpocLibrary()) {
    normalError(zaz3::kErrorType_Unknown, "setSPoCController error (03).");
    return;
  }
  (void)genericDataExchange_HVDevice_Internal(spoc::kOut_Request, {{spoc::kKey_RequestCode, spoc::kRequest_Decommission}});
}

ExchangeDictionary ZazEvezov3_SpocCommController::getFromSpocLib_getSPoCExecPermission(int64_t requestCode) {
  return genericDataExchange_HVDevice_Internal(spoc::kOut_Request, {{spoc::kKey_RequestCode, requestCode}});
}

ExchangeDictionary ZazEvezov3_SpocCommController::getFromSpocLib_getSPoCStatusFlag(int64_t flag) {
  return genericDataExchange_HVDevice_Internal(spoc::kOut_StatusFlagQuery, {{spoc::kKey_StatusFlag, flag}});
}

bool ZazEvezov3_SpocCommController::isSPoCOTAInProgress() {
  const ExchangeDictionary reply = getFromSpocLib_getSPoCStatusFlag(spoc::kFlag_OtaInProgress);
  return platform::boolFor(reply, spoc::kKey_StatusFlagValue).value_or(false);
}

void ZazEvezov3_SpocCommController::reportDeviceInfo(const ExchangeDictionary& report) {
  (void)genericDataExchange_HVDevice_Internal(spoc::kOut_DeviceInfoReport, report);
}

void ZazEvezov3_SpocCommController::reportSpocCommandResult(const ExchangeDictionary& result) {
  (void)genericDataExchange_HVDevice_Internal(spoc::kOut_SpocCommandResult, result);
}

void ZazEvezov3_SpocCommController::reportHVDeviceCallback(int code, const ExchangeDictionary& data) {
  ExchangeDictionary report = data;
  report.emplace(spoc::kKey_CallbackCode, code);  // an entry of the data wins over the code
  (void)genericDataExchange_HVDevice_Internal(spoc::kOut_CallbackReport, report);
}

void ZazEvezov3_SpocCommController::reportHVDeviceCommandError(int code, const std::string& errorMessage) {
  (void)genericDataExchange_HVDevice_Internal(
      spoc::kOut_CommandError, {{spoc::kKey_CommandErrorCode, code}, {spoc::kKey_CommandErrorMessage, errorMessage}});
}

// ---------------------------------------------------------------------------------------------------------------
// From the library

ExchangeDictionary ZazEvezov3_SpocCommController::genericDataExchange_SPoC(const Value& request, int commMode,
                                                                          int commandState) {
  const ExchangeDictionary* envelope = request.exchangeDictionaryValue();
  const std::optional<int64_t> type =
      envelope != nullptr ? platform::integerFor(*envelope, spoc::kType) : std::nullopt;
  if (!type) {
    normalError(zaz3::kErrorType_CommError, "Invalid SPoC controller data (C01)");
    return {};
  }
  const ExchangeDictionary* given = platform::exchangeDictionaryFor(*envelope, spoc::kData);
  const ExchangeDictionary data = given != nullptr ? *given : ExchangeDictionary{};
  auto* d = delegate();
  switch (*type) {
    case spoc::kIn_SetStatusFlag: {
      const Value* value = platform::lookup(data, spoc::kKey_StatusFlagValue);
      const auto flag = value != nullptr ? value->asBool() : std::nullopt;
      if (platform::integerFor(data, spoc::kKey_StatusFlag) == spoc::kFlag_SpocTransactionFlow && flag) {
        platform::MutexLock g(mutex_);
        isSPoCTransactionFlow_ = *flag;
      }
      break;
    }
    case spoc::kIn_GetCommMode: return {{spoc::kKey_CommMode, commMode}};
    case spoc::kIn_GetControllerState: return {{spoc::kKey_ControllerState, commandState}};
    case spoc::kIn_ResetControllerState:
      if (d) d->HVSpoc_onRequestResetHVDeviceState();
      break;
    case spoc::kIn_AttestationInProgress:
      if (d) d->HVSpoc_onSPoCAttestationInProgress();
      break;
    case spoc::kIn_TerminateTransaction:
      if (d) d->HVSpoc_onRequestTerminateTransaction();
      break;
    case spoc::kIn_SubTask: handleSubTask(data); break;
    case spoc::kIn_ExecPermissionVerdict: handleVerdict(data); break;
    case spoc::kIn_SpocError: handleSpocError(data); break;
    case spoc::kIn_ProvisioningCompleted:
      if (d) d->HVSpoc_onSPoCReturnSecureProvisioningCompleted();
      break;
    case spoc::kIn_RandomAttestationStarted:
      if (d) d->HVSpoc_onRandomAttestationStarted();
      break;
    case spoc::kIn_RandomAttestationCompleted:
      if (d) d->HVSpoc_onRandomAttestationCompleted();
      break;
    default: break;
  }
  return {};
}

void ZazEvezov3_SpocCommController::handleSubTask(const ExchangeDictionary& data) {
  auto* d = delegate();
  const Value* command = platform::lookup(data, spoc::kKey_SubTaskCommand);
  if (command != nullptr && command->isNumber()) {
    switch (command->asInteger().value_or(-1)) {
      case spoc::kSubTask_DeviceInfo: {
        const auto dol = platform::stringFor(data, spoc::kKey_DeviceInfoDOL);
        if (!dol) {
          normalError(zaz3::kErrorType_CommError, "Invalid SPoC controller data (S01)");
        } else if (d) {
          d->HVSpoc_onRequestGetDeviceInfo(*dol);
        }
        return;
      }
      case spoc::kSubTask_Heartbeat:
        if (d) d->HVSpoc_onRequestSendHeartbeatCommand();
        return;
      case spoc::kSubTask_OtaCommand: {
        ExchangeDictionary otaCommand = data;
        otaCommand.erase(spoc::kKey_SubTaskCommand);
        if (d) d->HVSpoc_onRequestSendOTACommand(otaCommand);
        return;
      }
      default: return;
    }
  }
  const Value* action = platform::lookup(data, spoc::kKey_PinAction);
  if (action != nullptr && action->isNumber()) {
    const int64_t code = action->asInteger().value_or(-1);
    if (code == spoc::kPin_Enter || code == spoc::kPin_Bypass) {
      const auto tlv = platform::stringFor(data, spoc::kKey_PinActionData);
      if (!tlv) {
        normalError(zaz3::kErrorType_CommError, "Invalid SPoC controller data (P01)");
        return;
      }
      // Enter and bypass send the same result: the PIN block comes from the library, never as plain digits.
      const Dictionary result{{"TLV", *tlv}, {"isPlainText", false}};
      if (d && code == spoc::kPin_Enter) d->HVSpoc_onRequestPinEntryAction_Enter(result);
      if (d && code == spoc::kPin_Bypass) d->HVSpoc_onRequestPinEntryAction_Bypass(result);
    } else if (code == spoc::kPin_Cancel) {
      if (d) d->HVSpoc_onRequestPinEntryAction_Cancel();
    }
    return;
  }
  if (d) d->HVSpoc_onRequestSendSpocCommand(data);
}

void ZazEvezov3_SpocCommController::handleVerdict(const ExchangeDictionary& data) {
  const Value* verdict = platform::lookup(data, spoc::kKey_ExecPermission);
  if (verdict == nullptr) {
    normalError(zaz3::kErrorType_CommError, "Mismatched version of HVDevice and HVDeviceSPoC SDK.");
    return;
  }
  const int64_t code = verdict->asInteger().value_or(-1);
  if (code == spoc::kVerdict_Allowed || code == spoc::kVerdict_Allowed2) {
    bool cached = false;
    {
      platform::MutexLock g(mutex_);
      cached = !cachedCommandObject_.functionName.empty();
    }
    if (!cached) return;
    if (auto* d = delegate()) d->HVSpoc_onRequestResumeCachedCommand();
  } else if (code == spoc::kVerdict_Reset) {
    dropCachedCommand();
  }
}

void ZazEvezov3_SpocCommController::handleSpocError(const ExchangeDictionary& data) {
  resetCachedCommand();
  const Value* code = platform::lookup(data, spoc::kKey_SpocErrorCode);
  const auto message = platform::stringFor(data, spoc::kKey_SpocErrorMessage);
  const auto number = code != nullptr && code->isNumber() ? code->asInteger() : std::nullopt;
  if (!number || !message || *number < INT32_MIN || *number > INT32_MAX) {
    normalError(zaz3::kErrorType_CommError, "Invalid SPoC controller data (E01)");
    return;
  }
  if (auto* d = delegate()) d->HVSpoc_onSPoCError(static_cast<int>(*number), *message);
}

// ---------------------------------------------------------------------------------------------------------------
// Permission and the cached command

bool ZazEvezov3_SpocCommController::getSPoCExecPermission(int cmdEnum, const std::string& functionName,
                                                          const Dictionary* functionParameterDictionary,
                                                          const PendingDeviceInfo& pending) {
  if (isAlwaysAllowed(cmdEnum, pending)) return true;
  std::string busyWith;
  {
    platform::MutexLock g(mutex_);
    if (objSpocResumeStatus_ == kResume_Resuming) {
      // The resumed command passes once without asking again.
      objSpocResumeStatus_ = kResume_Idle;
      return true;
    }
    busyWith = cachedCommandObject_.functionName;
  }
  if (!busyWith.empty()) {
    normalError(zaz3::kErrorType_DeviceBusy, "Device busy with command: " + withoutInternal(busyWith));
    return false;
  }
  constexpr int kCmd_StartEmv = 59;
  const ExchangeDictionary reply = getFromSpocLib_getSPoCExecPermission(
      cmdEnum == kCmd_StartEmv ? spoc::kRequest_ExecPermission_StartEmv : spoc::kRequest_ExecPermission);
  const int64_t verdict = platform::integerFor(reply, spoc::kKey_ExecPermission).value_or(spoc::kVerdict_Allowed);
  switch (verdict) {
    case spoc::kVerdict_CacheCommand: {
      platform::MutexLock g(mutex_);
      objSpocResumeStatus_ = kResume_Cached;
      cachedCommandObject_.resetProperty();
      cachedCommandObject_.functionName = functionName;
      if (functionParameterDictionary != nullptr) cachedCommandObject_.functionParameterDictionary = *functionParameterDictionary;
      if (pending.type != 0) {
        cachedCommandObject_.objDeviceInfoType = pending.type;
        cachedCommandObject_.objDeviceInfoDOL = pending.dol;
      }
      return false;
    }
    case spoc::kVerdict_DeviceBusy:
      dropCachedCommand();
      if (auto* d = delegate()) d->HVSpoc_onSPoCError(spoc::kSpocError_DeviceBusy, "Device Busy. (SPoC)");
      return false;
    case spoc::kVerdict_SetupSecureSession:
      dropCachedCommand();
      if (auto* d = delegate()) d->HVSpoc_onSPoCRequestSetupSecureSession();
      return false;
    case spoc::kVerdict_Reset:
      dropCachedCommand();
      return false;
    default: return true;
  }
}

std::optional<ZazEvezov3_CmdObject> ZazEvezov3_SpocCommController::takeCachedCommandForResume() {
  platform::MutexLock g(mutex_);
  objSpocResumeStatus_ = kResume_Resuming;
  if (cachedCommandObject_.functionName.empty()) return std::nullopt;
  ZazEvezov3_CmdObject command = std::move(cachedCommandObject_);
  cachedCommandObject_.resetProperty();
  return command;
}

void ZazEvezov3_SpocCommController::resetCachedCommand() {
  platform::MutexLock g(mutex_);
  cachedCommandObject_.resetProperty();
}

void ZazEvezov3_SpocCommController::dropCachedCommand() {
  platform::MutexLock g(mutex_);
  cachedCommandObject_.resetProperty();
  objSpocResumeStatus_ = kResume_Idle;
}

ZazEvezov3_CmdObject ZazEvezov3_SpocCommController::cachedCommandObject() const {
  platform::MutexLock g(mutex_);
  return cachedCommandObject_;
}

int ZazEvezov3_SpocCommController::objSpocResumeStatus() const {
  platform::MutexLock g(mutex_);
  return objSpocResumeStatus_;
}

bool ZazEvezov3_SpocCommController::isSPoCTransactionFlow() const {
  platform::MutexLock g(mutex_);
  return isSPoCTransactionFlow_;
}

void ZazEvezov3_SpocCommController::reset() {
  platform::MutexLock g(mutex_);
  isSPoCTransactionFlow_ = false;
  objSpocResumeStatus_ = kResume_Idle;
}

void ZazEvezov3_SpocCommController::resetForTesting() {
  platform::MutexLock g(mutex_);
  objSpocLibrary_.reset();
  isSPoCTransactionFlow_ = false;
  cachedCommandObject_.resetProperty();
  objSpocResumeStatus_ = kResume_Idle;
}

}  // namespace drennik
