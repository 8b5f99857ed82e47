#pragma once
// The controller's numbers and names: error types of the generic error callback (global enumeration values),
// codes reported to the secure-PIN bridge, controller states and the wrapper keys of the generic callback. Wire
// values and texts are the reader's and the application's; only their names live here.
namespace drennik::zaz3 {

// Error types raised with "PS_onError:".
inline constexpr int kErrorType_InvalidInput = 51;
inline constexpr int kErrorType_InvalidInput_NotNumeric = 52;
inline constexpr int kErrorType_InvalidInput_InputValueOutOfRange = 53;
inline constexpr int kErrorType_InvalidInput_InvalidDataFormat = 54;
inline constexpr int kErrorType_UnknownStatus = 57;
inline constexpr int kErrorType_IllegalStateException = 58;
inline constexpr int kErrorType_CommLinkUninitialized = 59;
inline constexpr int kErrorType_CommError = 60;
inline constexpr int kErrorType_CommandNotAvailable = 61;
inline constexpr int kErrorType_Unknown = 62;
inline constexpr int kErrorType_DeviceBusy = 64;
inline constexpr int kErrorType_HardwareNotSupported = 65;
inline constexpr int kErrorType_BTv2FailToStart = 69;
inline constexpr int kErrorType_BTv4FailToStart = 70;
inline constexpr int kErrorType_BTFailToStart = 71;
inline constexpr int kErrorType_AudioBackgroundTimeout = 79;
inline constexpr int kErrorType_PairingError = 84;

// Callbacks reported to the secure-PIN bridge (reportHVDeviceCallback).
inline constexpr int kReport_BTConnected = 8782001;
inline constexpr int kReport_SessionError = 8782003;
inline constexpr int kReport_BatteryCritical = 8782004;
inline constexpr int kReport_AudioInterrupted = 8782005;
inline constexpr int kReport_AudioNoDeviceDetected = 8782006;
inline constexpr int kReport_AudioPlugged = 8782007;
inline constexpr int kReport_AudioUnplugged = 8782008;
inline constexpr int kReport_RequestSetupSecureSession = 8782009;
inline constexpr int kReport_CancelCheckCardResult = 8782011;
inline constexpr int kReport_SecurePinStatus = 8782012;
inline constexpr int kReport_RequestOnlineProcess = 8782014;
inline constexpr int kReport_BatchData = 8782016;
inline constexpr int kReport_ReversalData = 8782018;
inline constexpr int kReport_TransactionResult = 8782019;

// Command errors reported to the secure-PIN bridge (reportHVDeviceCommandError).
inline constexpr int kCommandError_DeviceNoResponse = 8773000;
inline constexpr int kCommandError_CommandNotAvailable = 8773001;
inline constexpr int kCommandError_CommLinkUninitialized = 8773002;
inline constexpr int kCommandError_ResetAfterBTDisconnected = 8773003;

// Keys of the call options kept beside the command under way (the scratch record's outCmdDictionary).
inline constexpr const char* kOutCmdKey_OTA_resendCount = "kZazEvezov3_outCmdDictionaryKey_OTA_resendCount";
inline constexpr const char* kOutCmdKey_OTA_resendTimeout = "kZazEvezov3_outCmdDictionaryKey_OTA_resendTimeout";

// Keys of the wrapper dictionary of the generic callback.
inline constexpr const char* kWrapper_CallbackName = "kZazEvezov3_Wrapper_CallbackName";
inline constexpr const char* kWrapper_FunctionName = "kZazEvezov3_Wrapper_FunctionName";
inline constexpr const char* kWrapper_EnumValue1 = "kZazEvezov3_Wrapper_EnumValue1";
inline constexpr const char* kWrapper_BoolStatus1 = "kZazEvezov3_Wrapper_BoolStatus1";
inline constexpr const char* kWrapper_IntValue1 = "kZazEvezov3_Wrapper_IntValue1";
inline constexpr const char* kWrapper_IntValue2 = "kZazEvezov3_Wrapper_IntValue2";
inline constexpr const char* kWrapper_StringData1 = "kZazEvezov3_Wrapper_StringData1";
inline constexpr const char* kWrapper_StringData2 = "kZazEvezov3_Wrapper_StringData2";
inline constexpr const char* kWrapper_StringData3 = "kZazEvezov3_Wrapper_StringData3";
inline constexpr const char* kWrapper_DictData = "kZazEvezov3_Wrapper_DictData";
inline constexpr const char* kWrapper_ArrayData1 = "kZazEvezov3_Wrapper_ArrayData1";

}  // namespace drennik::zaz3
