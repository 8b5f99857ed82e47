#pragma once
// The numbers of the exchange with the secure-PIN-on-glass library. Every key and code of its dictionaries is an
// integer; only reader data (SPoC and update command payloads) keeps TLV tags as text keys.
#include <cstdint>

namespace drennik::zaz3::spoc {

// Envelope, both directions: {kType: message type, kData: data dictionary}.
inline constexpr int64_t kType = 8775000;
inline constexpr int64_t kData = 8775001;

// Keys of the data dictionary.
inline constexpr int64_t kKey_Library = 8775002;
inline constexpr int64_t kKey_Facade = 8775003;
inline constexpr int64_t kKey_CommMode = 8775004;
inline constexpr int64_t kKey_ControllerState = 8775005;
inline constexpr int64_t kKey_ApiVersion = 8775006;
inline constexpr int64_t kKey_StatusFlag = 8775007;
inline constexpr int64_t kKey_StatusFlagValue = 8775008;
inline constexpr int64_t kKey_RequestCode = 8775009;
inline constexpr int64_t kKey_CallbackCode = 8775010;
inline constexpr int64_t kKey_SubTaskCommand = 8775012;
inline constexpr int64_t kKey_PinAction = 8775013;
inline constexpr int64_t kKey_PinActionData = 8775014;
inline constexpr int64_t kKey_SecurePinStatus_DF8650 = 8775015;
inline constexpr int64_t kKey_SecurePinStatus_DF8651 = 8775016;
inline constexpr int64_t kKey_DeviceInfoDOL = 8775017;
inline constexpr int64_t kKey_DeviceInfoResult = 8775018;
inline constexpr int64_t kKey_DeviceInfoTlv = 8775019;
inline constexpr int64_t kKey_DeviceInfo = 8775020;
inline constexpr int64_t kKey_ExecPermission = 8775021;
inline constexpr int64_t kKey_ProvisioningData = 8775022;
inline constexpr int64_t kKey_CommandErrorCode = 8772000;
inline constexpr int64_t kKey_CommandErrorMessage = 8772001;
inline constexpr int64_t kKey_SpocErrorCode = 8774000;
inline constexpr int64_t kKey_SpocErrorMessage = 8774001;
// The version handshake: the SDK sends kHandshakeOut = kHandshakeOutValue, the library answers
// kHandshakeIn = kHandshakeInValue.
inline constexpr int64_t kHandshakeOut = 2650108;
inline constexpr int64_t kHandshakeOutValue = 2126;
inline constexpr int64_t kHandshakeIn = 5613893;
inline constexpr int64_t kHandshakeInValue = 1026;

// Message types from the SDK.
inline constexpr int64_t kOut_Request = 8778000;
inline constexpr int64_t kOut_StatusFlagQuery = 8778001;
inline constexpr int64_t kOut_DeviceInfoReport = 8778002;
inline constexpr int64_t kOut_SpocCommandResult = 8778003;
inline constexpr int64_t kOut_CallbackReport = 8778004;
inline constexpr int64_t kOut_CommandError = 8778005;

// Request codes (kKey_RequestCode).
inline constexpr int64_t kRequest_Setup = 8777000;
inline constexpr int64_t kRequest_PinPadData = 8777001;
inline constexpr int64_t kRequest_SecureProvisioning = 8777002;
inline constexpr int64_t kRequest_ExecPermission_StartEmv = 8777003;
inline constexpr int64_t kRequest_ExecPermission = 8777004;
inline constexpr int64_t kRequest_Decommission = 8777005;

// Status flags.
inline constexpr int64_t kFlag_SpocTransactionFlow = 8776000;
inline constexpr int64_t kFlag_OtaInProgress = 8776001;

// Execution-permission verdicts.
inline constexpr int64_t kVerdict_Allowed = 8783000;
inline constexpr int64_t kVerdict_CacheCommand = 8783001;
inline constexpr int64_t kVerdict_DeviceBusy = 8783002;
inline constexpr int64_t kVerdict_SetupSecureSession = 8783003;
inline constexpr int64_t kVerdict_Allowed2 = 8783004;
inline constexpr int64_t kVerdict_Reset = 8783005;

// PIN actions.
inline constexpr int64_t kPin_Enter = 8781001;
inline constexpr int64_t kPin_Bypass = 8781002;
inline constexpr int64_t kPin_Cancel = 8781003;

// Reader commands a sub-task may name.
inline constexpr int64_t kSubTask_DeviceInfo = 0x8000;
inline constexpr int64_t kSubTask_Heartbeat = 0x800E;
inline constexpr int64_t kSubTask_OtaCommand = 0x8300;

// Callback reports the bridges add to the result handlers' (ZazEvezov3_Codes.h).
inline constexpr int kReport_StartEmvFlagged = 8782010;
inline constexpr int kReport_OtaStarted = 8782020;
inline constexpr int kReport_OtaCompleted = 8782021;

// Message types from the library.
inline constexpr int64_t kIn_SetStatusFlag = 8779000;
inline constexpr int64_t kIn_GetCommMode = 8779001;
inline constexpr int64_t kIn_GetControllerState = 8779002;
inline constexpr int64_t kIn_ResetControllerState = 8779003;
inline constexpr int64_t kIn_SubTask = 8779004;
inline constexpr int64_t kIn_ExecPermissionVerdict = 8779005;
inline constexpr int64_t kIn_SpocError = 8779006;
inline constexpr int64_t kIn_AttestationInProgress = 8779007;
inline constexpr int64_t kIn_ProvisioningCompleted = 8779008;
inline constexpr int64_t kIn_RandomAttestationStarted = 8779009;
inline constexpr int64_t kIn_RandomAttestationCompleted = 8779010;
inline constexpr int64_t kIn_TerminateTransaction = 8779011;

// The SPoC error code the facade reports as a busy reader.
inline constexpr int kSpocError_DeviceBusy = 9771000;

}  // namespace drennik::zaz3::spoc
