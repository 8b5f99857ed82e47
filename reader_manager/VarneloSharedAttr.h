#pragma once
// The card-reader manager's vocabulary: the enumerations it exchanges with the application and with the drivers,
// the user-defaults keys and notification names it publishes, and the reader prompt names.
//
// The integer enumerations mirror the drivers' vocabulary case for case and raw value for raw value; values cross
// the driver contract as plain integers and are turned back into cases here by raw value.
#include "reader_manager/VarneloExport.h"
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class VARNELO_EXPORT VarneloSharedAttr {
 public:
  VarneloSharedAttr() = delete;

  enum class VarneloConnectMode : int64_t {
    Connection_None = 0,
    Connection_Audio = 1,
    Connection_Bluetooth = 2,
    Connection_USB = 3,
  };

  // How card data entered the reader; raw values "1" to "9" (shared with the gateway client's numbering).
  enum class readerEntryMode {
    read_Manual_Entry,
    read_Track1,
    read_Track2,
    read_MagneticStrip,
    read_EMV_ChipCard,
    read_Contactless_EMV,
    read_Fallback_Magnetic,
    read_Fallback_Keyed,
    read_ApplePay,
  };

  // ISO 8583 point-of-service entry-mode codes.
  enum class industryPOSEntryMode {
    ind_Unknown,
    ind_Manual_Entry,
    ind_MagneticStrip,
    ind_BarCode,
    ind_OCR,
    ind_EMV_ChipCard,
    ind_Contactless_EMV,
    ind_Fallback_Magnetic,
    ind_MagneticStripFromTrack2,
    ind_ContactlessMagneticStrip,
    ind_ICCNoCVV,
    ind_SameAsOriginal,
  };

  enum class VarneloDeviceMode : int64_t {
    cardDeviceMode_Swipe = 0,
    cardDeviceMode_Insert,
    cardDeviceMode_Tap,
    cardDeviceMode_SwipeOrInsert,
    cardDeviceMode_SwipeOrTap,
    cardDeviceMode_SwipeOrInsertOrTap,
    cardDeviceMode_InsertOrTap,
    cardDeviceMode_ManualEntry,
    cardDeviceMode_QRCode,
    cardDeviceMode_InsertNotSwipe,
    cardDeviceMode_Confirm,
    cardDeviceMode_Unknown,
  };

  // Reader manufacturer; raw values "HALVEK" and "Corvane".
  enum class VarneloSupportedReaders {
    reader_HALVEK,
    reader_CORVANE,
  };

  // Bluetooth LE service UUIDs advertised by each manufacturer's readers; raw values "0xFFA0" and "0x1820".
  enum class VarneloReaderUUID {
    uuid_HALVEK,
    uuid_CORVANE,
  };

  enum class VarneloHALVEKErrorType : int64_t {
    devErrorType_InvalidInput = 0,
    devErrorType_InvalidInput_NotNumeric,
    devErrorType_InvalidInput_InputValueOutOfRange,
    devErrorType_InvalidInput_InvalidDataFormat,
    devErrorType_InvalidInput_NotAcceptAmountForThisTransactionType,
    devErrorType_InvalidInput_NotAcceptCashbackForThisTransactionType,
    devErrorType_Unknown,
    devErrorType_IllegalStateException,
    devErrorType_CommError,
    devErrorType_CommandNotAvailable,
    devErrorType_DeviceBusy,
    devErrorType_CommLinkUninitialized,
    devErrorType_InvalidFunctionInCurrentConnectionMode,
    devErrorType_AudioFailToStart,
    devErrorType_AudioFailToStart_OtherAudioIsPlaying,
    devErrorType_AudioRecordingPermissionDenied,
    devErrorType_AudioBackgroundTimeout,
    devErrorType_BTv4NotSupported,
    devErrorType_BTFailToStart,
    devErrorType_BTAlreadyConnected,
    devErrorType_HardwareNotSupported,
    devErrorType_PCIError,
    devErrorType_BLESecureConnectionNotSupported,
    devErrorType_PairingError,
    devErrorType_PairingError_IncorrectPasskey,
    devErrorType_PairingError_AlreadyPairedWithAnotherDevice,
  };

  enum class VarneloHALVEKEMVOption : int64_t {
    emvOption_Start = 0,
    emvOption_StartWithForceOnline = 1,
  };

  enum class VarneloHALVEKTransactionType : int64_t {
    devTransactionType_Goods = 0,
    devTransactionType_Services,
    devTransactionType_Cashback,
    devTransactionType_Inquiry,
    devTransactionType_Transfer,
    devTransactionType_Payment,
    devTransactionType_Refund,
    devTransactionType_Void,
    devTransactionType_Reversal,
    devTransactionType_Cash,
  };

  enum class VarneloHALVEKCurrencyChars : int64_t {
    devCurrencyCharacter_A = 0, devCurrencyCharacter_B, devCurrencyCharacter_C, devCurrencyCharacter_D,
    devCurrencyCharacter_E, devCurrencyCharacter_F, devCurrencyCharacter_G, devCurrencyCharacter_H,
    devCurrencyCharacter_I, devCurrencyCharacter_J, devCurrencyCharacter_K, devCurrencyCharacter_L,
    devCurrencyCharacter_M, devCurrencyCharacter_N, devCurrencyCharacter_O, devCurrencyCharacter_P,
    devCurrencyCharacter_Q, devCurrencyCharacter_R, devCurrencyCharacter_S, devCurrencyCharacter_T,
    devCurrencyCharacter_U, devCurrencyCharacter_V, devCurrencyCharacter_W, devCurrencyCharacter_X,
    devCurrencyCharacter_Y, devCurrencyCharacter_Z,
    devCurrencyCharacter_Space,
    devCurrencyCharacter_Dirham,
    devCurrencyCharacter_Dollar,
    devCurrencyCharacter_Euro,
    devCurrencyCharacter_IndianRupee,
    devCurrencyCharacter_Pound,
    devCurrencyCharacter_SaudiRiyal,
    devCurrencyCharacter_SaudiRiyal2,
    devCurrencyCharacter_Won,
    devCurrencyCharacter_Yen,
    devCurrencyCharacter_SlashAndDot,
    devCurrencyCharacter_Dot,
    devCurrencyCharacter_Yuan,
    devCurrencyCharacter_NewShekel,
  };

  enum class VarneloHALVEKCheckCardResult : int64_t {
    devCheckCardResult_NoCard = 0,
    devCheckCardResult_InsertedCard,
    devCheckCardResult_NotIccCard,
    devCheckCardResult_BadSwipe,
    devCheckCardResult_SwipedCard,
    devCheckCardResult_MagHeadFail,
    devCheckCardResult_UseIccCard,
    devCheckCardResult_TapCardDetected,
    devCheckCardResult_ManualPanEntry,
  };

  enum class VarneloHALVEKTransactionResult : int64_t {
    devTransactionResult_Approved = 0,
    devTransactionResult_Terminated,
    devTransactionResult_Declined,
    devTransactionResult_CanceledOrTimeout,
    devTransactionResult_CapkFail,
    devTransactionResult_NotIcc,
    devTransactionResult_CardBlocked,
    devTransactionResult_DeviceError,
    devTransactionResult_SelectApplicationFail,
    devTransactionResult_CardNotSupported,
    devTransactionResult_MissingMandatoryData,
    devTransactionResult_NoEmvApps,
    devTransactionResult_InvalidIccData,
    devTransactionResult_ConditionsOfUseNotSatisfied,
    devTransactionResult_ApplicationBlocked,
    devTransactionResult_IccCardRemoved,
    devTransactionResult_CardSchemeNotMatched,
    devTransactionResult_Canceled,
    devTransactionResult_Timeout,
  };

  // Construction from raw values: no value for anything outside the table. String raw values match exactly
  // (case and leading zeros included).
  static std::optional<VarneloConnectMode> VarneloConnectModeFromRaw(int64_t raw);
  static std::optional<readerEntryMode> readerEntryModeFromRaw(std::string_view raw);
  static std::optional<industryPOSEntryMode> industryPOSEntryModeFromRaw(std::string_view raw);
  static std::optional<VarneloDeviceMode> VarneloDeviceModeFromRaw(int64_t raw);
  static std::optional<VarneloSupportedReaders> VarneloSupportedReadersFromRaw(std::string_view raw);
  static std::optional<VarneloReaderUUID> VarneloReaderUUIDFromRaw(std::string_view raw);
  static std::optional<VarneloHALVEKErrorType> VarneloHALVEKErrorTypeFromRaw(int64_t raw);
  static std::optional<VarneloHALVEKEMVOption> VarneloHALVEKEMVOptionFromRaw(int64_t raw);
  static std::optional<VarneloHALVEKTransactionType> VarneloHALVEKTransactionTypeFromRaw(int64_t raw);
  static std::optional<VarneloHALVEKCurrencyChars> VarneloHALVEKCurrencyCharsFromRaw(int64_t raw);
  static std::optional<VarneloHALVEKCheckCardResult> VarneloHALVEKCheckCardResultFromRaw(int64_t raw);
  static std::optional<VarneloHALVEKTransactionResult> VarneloHALVEKTransactionResultFromRaw(int64_t raw);

  // Raw values.
  template <typename E>
  static int64_t rawValue(E e) {
    return static_cast<int64_t>(e);
  }
  static std::string rawValue(readerEntryMode mode);
  static std::string rawValue(industryPOSEntryMode mode);
  static std::string rawValue(VarneloSupportedReaders reader);
  static std::string rawValue(VarneloReaderUUID uuid);

  // Case names, for diagnostics.
  static std::string caseName(VarneloSupportedReaders reader);
  static std::string caseName(VarneloDeviceMode mode);

  // User-defaults keys; only the two availability flags are read or written by the manager itself.
  static constexpr const char* audioReaderAvailableKey = "com.Varnelo.AudioReaderAvailable";
  static constexpr const char* bluetoothReaderAvailableKey = "com.Varnelo.BTReaderAvailable";
  static constexpr const char* bluetoothReaderStateKey = "com.Varnelo.cardReaderState";
  static constexpr const char* bluetoothReaderSerialNumberKey = "com.Varnelo.cardReaderSerialNumber";
  static constexpr const char* bluetoothReaderManfgKey = "com.Varnelo.cardReaderManufacturer";
  static constexpr const char* bluetoothReaderUUIDKey = "com.Varnelo.cardReaderUUID";
  static constexpr const char* cardReaderTerminalIDKey = "com.Varnelo.cardReaderTerminalID";
  static constexpr const char* cardReaderTerminalPwdKey = "com.Varnelo.cardReaderTerminalPwd";
  static constexpr const char* cardReaderDeviceTypeKey = "com.Varnelo.cardReaderDeviceType";
  // Notification names offered to the application (the manager never posts them).
  static constexpr const char* bluetoothReaderDisconnectNotice = "com.Varnelo.BTDisconnect.Notification";
  static constexpr const char* bluetoothReaderDeviceReadyNotice = "com.Varnelo.BTDeviceReady.Notification";
  // The test merchant host; production points at the same host.
  static constexpr const char* cardReaderHostURLTEST = "https://test-merchant.varnelo.example/merchant";
  static constexpr const char* cardReaderHostURLPROD = "https://test-merchant.varnelo.example/merchant";

  // The reader's display prompts by display-text code, 34 names; built once on first use, never changed.
  static const std::vector<std::string>& deviceHALVEK_Messages();
};
