/*
 * Gives delegates scoped integer codes for what a reader reports or is asked to do: errors, card
 * checks, prompts, transaction outcomes and device state. Only the first enumerator of a type is
 * written with its number and the rest count on from it, so inserting or reordering one renumbers
 * all that follow it. A new value belongs at the end, together with its name in the string table.
 * The fixed `int` base lets a variable hold a number that no enumerator has, so a switch needs a
 * path for it.
 */
#pragma once
// The facade's public enumerations. Each is numbered densely from 0; HVDeviceEnumStrings names every value. The
// values delivered to a delegate come from the controller's one global numbering (HVDeviceEnumConversion), so a
// delegate can meet a value outside its enumeration (-1 when the reader gave none): read them as integers.
namespace drennik {

// Zero is a real error here, not a neutral start: a zero-initialised variable reads InvalidInput,
// while Unknown is 6.
enum class HVDeviceErrorType : int {
  InvalidInput = 0,
  InvalidInput_NotNumeric,
  InvalidInput_InputValueOutOfRange,
  InvalidInput_InvalidDataFormat,
  InvalidInput_NotAcceptAmountForThisTransactionType,
  InvalidInput_NotAcceptCashbackForThisTransactionType,
  Unknown,
  IllegalStateException,
  CommError,
  CommandNotAvailable,
  DeviceBusy,
  CommLinkUninitialized,
  InvalidFunctionInCurrentConnectionMode,
  AudioFailToStart,
  AudioFailToStart_OtherAudioIsPlaying,
  AudioRecordingPermissionDenied,
  AudioBackgroundTimeout,
  BTv4NotSupported,
  BTFailToStart,
  BTAlreadyConnected,
  HardwareNotSupported,
  PCIError,
  BLESecureConnectionNotSupported,
  PairingError,
  IncorrectPasskey,
  AlreadyPairedWithAnotherDevice,
};

// The modes are ordinals, not bit flags, so they can't be combined with OR: Insert (1) | Tap (2)
// gives 3, which is SwipeOrInsert, while InsertOrTap is 6.
enum class HVDeviceCheckCardMode : int {
  CheckCardMode_Swipe = 0,
  CheckCardMode_Insert,
  CheckCardMode_Tap,
  CheckCardMode_SwipeOrInsert,
  CheckCardMode_SwipeOrTap,
  CheckCardMode_SwipeOrInsertOrTap,
  CheckCardMode_InsertOrTap,
  CheckCardMode_ManualPanEntry,
  CheckCardMode_QRCode,
};

// Numbered apart from the check modes, so a mode can't be cast to a result: manual entry is 7
// there and 8 here.
enum class HVDeviceCheckCardResult : int {
  NoCard = 0,
  InsertedCard,
  NotIccCard,
  BadSwipe,
  SwipedCard,
  MagHeadFail,
  UseIccCard,
  TapCardDetected,
  ManualPanEntry,
};

// Approval has two values, APPROVED (0) and APPROVED_PLEASE_SIGN (19); a test for one misses the
// other.
enum class HVDeviceDisplayText : int {
  APPROVED = 0,
  CALL_YOUR_BANK,
  DECLINED,
  ENTER_AMOUNT,
  ENTER_PIN,
  INCORRECT_PIN,
  INSERT_CARD,
  NOT_ACCEPTED,
  PIN_OK,
  PLEASE_WAIT,
  REMOVE_CARD,
  USE_MAG_STRIPE,
  TRY_AGAIN,
  REFER_TO_YOUR_PAYMENT_DEVICE,
  TRANSACTION_TERMINATED,
  PROCESSING,
  LAST_PIN_TRY,
  SELECT_ACCOUNT,
  PRESENT_CARD,
  APPROVED_PLEASE_SIGN,
  PRESENT_CARD_AGAIN,
  AUTHORISING,
  INSERT_SWIPE_OR_TRY_ANOTHER_CARD,
  INSERT_OR_SWIPE_CARD,
  MULTIPLE_CARDS_DETECTED,
  TIMEOUT,
  APPLICATION_EXPIRED,
  FINAL_CONFIRM,
  SHOW_THANK_YOU,
  PIN_TRY_LIMIT_EXCEEDED,
  NOT_ICC_CARD,
  CARD_INSERTED,
  CARD_REMOVED,
  NO_EMV_APPS,
};

// A cancel or time-out can come as the joint value 3 or as Canceled (17) or Timeout (18), so code
// that handles either must test the joint one too.
enum class HVDeviceTransactionResult : int {
  Approved = 0,
  Terminated,
  Declined,
  CanceledOrTimeout,
  CapkFail,
  NotIcc,
  CardBlocked,
  DeviceError,
  SelectApplicationFail,
  CardNotSupported,
  MissingMandatoryData,
  NoEmvApps,
  InvalidIccData,
  ConditionsOfUseNotSatisfied,
  ApplicationBlocked,
  IccCardRemoved,
  CardSchemeNotMatched,
  Canceled,
  Timeout,
};

enum class HVDeviceControllerState : int { CommLinkUninitialized = 0, Idle, WaitingForResponse };

enum class HVDeviceConnectionMode : int { None = 0, Audio, Bluetooth, USB };

// No value stands for a sufficient charge; zero already means Low.
enum class HVDeviceBatteryStatus : int { Low = 0, CriticallyLow };

enum class HVDeviceNfcDetectCardResult : int {
  WaitingForCard = 0,
  WaitingCardRemoval,
  CardDetected,
  CardRemoved,
  Timeout,
  CardNotSupported,
  MultipleCardDetected,
};

enum class HVDevicePrintResult : int { Success = 0, NoPaperOrCoverOpened, WrongPrinterCommand, Overheat, PrinterError };

enum class HVDeviceTerminalSettingStatus : int {
  Success = 0,
  InvalidTlvFormat,
  TagNotFound,
  InvalidLength,
  BootLoaderNotSupported,
  TagNotAllowedToAccess,
  TagNotWrittenCorrectly,
  InvalidValue,
};

enum class HVDeviceAccountSelectionResult : int { Success = 0, Canceled, Timeout, InvalidSelection };

enum class HVDeviceVASResult : int {
  Success = 0,
  VASDataNotFound,
  VASDataNotActivated,
  UserInterventionRequired,
  IncorrectData,
  UnsupportedAppVersion,
  NonVASCardDetected,
};

// Zero means confirmed, so a zero-initialised result must not be read before the reader's answer
// is stored in it.
enum class HVDeviceDisplayPromptResult : int {
  ConfirmButtonPressed = 0,
  CancelButtonPressed,
  CancelledByCommand,
  ButtonConfirmationTimeout,
  DisplayEnd,
};

// 0 for a code the secure-PIN library does not define; 1-15 its errors, in its own order.
enum class HVDeviceSPoCError : int {
  // Still an error: this enumeration has no value for success.
  HVDeviceSPoCError_Unknown = 0,
  HVDeviceSPoCError_NotSCRPDevice,
  HVDeviceSPoCError_NoNetworkConnection,
  HVDeviceSPoCError_COTSDeviceNotSupported,
  HVDeviceSPoCError_DebuggerDetected,
  HVDeviceSPoCError_RequiredSDKUpdate,
  HVDeviceSPoCError_RequiredFirmwareUpdate,
  HVDeviceSPoCError_LocationServiceIsDisabled,
  HVDeviceSPoCError_SetupError,
  HVDeviceSPoCError_ServerCommError,
  HVDeviceSPoCError_SecureChannelError,
  HVDeviceSPoCError_AttestationFailed,
  HVDeviceSPoCError_PinPadLostFocus,
  HVDeviceSPoCError_SCRPDeviceTampered,
  HVDeviceSPoCError_SCRPDeviceAndAppPairNotMatch,
  HVDeviceSPoCError_AppDecommissioned,
};

}  // namespace drennik
