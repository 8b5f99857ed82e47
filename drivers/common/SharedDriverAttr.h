#pragma once
// The drivers' shared vocabulary: the closed value sets that travel between the card-reader manager and a reader
// driver as plain integers or strings, and the table of reader prompt names.
//
// One source serves both driver libraries. Each library carries its own copy under its own namespace
// (`drennik::SharedDriverAttr` in the HALVEK driver, `morvask::SharedDriverAttr` in the Corvane driver), so a
// process that loads both never sees two definitions of one symbol. The copies differ in one prompt text only
// (index 21), chosen when SharedDriverAttr.cpp is compiled into its library.
#include "drivers/corvane/MorvaskExport.h"
#include "drivers/halvek/DrennikExport.h"
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace driver_vocabulary {

// Tags naming the library a copy of the vocabulary belongs to.
struct DRENNIK_EXPORT HalvekCopy {};
struct MORVASK_EXPORT CorvaneCopy {};

template <typename Copy>
class SharedDriverAttrT {
 public:
  SharedDriverAttrT() = default;

  // POS entry mode (ISO 8583 point-of-service entry-mode code, two decimal digits).
  enum class industryEntryMode {
    read_Unknown,
    read_Manual_Entry,
    read_MagneticStrip,
    read_BarCode,
    read_OCR,
    read_EMV_ChipCard,
    read_Contactless_EMV,
    read_Fallback_Magnetic,
    read_MagneticStripFromTrack2,
    read_ContactlessMagneticStrip,
    read_ICCNoCVV,
    read_SameAsOriginal,
  };

  enum class VarneloDevConnectMode : int64_t {
    devConnection_None = 0,
    devConnection_Audio = 1,
    devConnection_Bluetooth = 2,
    devConnection_USB = 3,
  };

  enum class VarneloEMVOption : int64_t {
    emvOption_Start = 0,
    emvOption_StartWithForceOnline = 1,
  };

  enum class VarneloTransactionType : int64_t {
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

  enum class VarneloCurrencyChars : int64_t {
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

  enum class VarneloCheckCardResult : int64_t {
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

  enum class VarneloTransactionResult : int64_t {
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

  enum class VarneloErrorType : int64_t {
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

  // Construction from raw values: no value for anything outside the table (string raw values match exactly).
  static std::optional<industryEntryMode> industryEntryModeFromRaw(std::string_view raw) {
    for (size_t i = 0; i < kEntryModeCodes.size(); ++i) {
      if (kEntryModeCodes[i] == raw) return static_cast<industryEntryMode>(i);
    }
    return std::nullopt;
  }
  // Empty for a value cast from outside the enumeration.
  static std::string rawValue(industryEntryMode mode) {
    const auto i = static_cast<std::make_unsigned_t<std::underlying_type_t<industryEntryMode>>>(mode);
    return i < kEntryModeCodes.size() ? std::string(kEntryModeCodes[i]) : std::string();
  }

  static std::optional<VarneloDevConnectMode> VarneloDevConnectModeFromRaw(int64_t raw) {
    return dense<VarneloDevConnectMode>(raw, 4);
  }
  static std::optional<VarneloEMVOption> VarneloEMVOptionFromRaw(int64_t raw) {
    return dense<VarneloEMVOption>(raw, 2);
  }
  static std::optional<VarneloTransactionType> VarneloTransactionTypeFromRaw(int64_t raw) {
    return dense<VarneloTransactionType>(raw, 10);
  }
  static std::optional<VarneloCurrencyChars> VarneloCurrencyCharsFromRaw(int64_t raw) {
    return dense<VarneloCurrencyChars>(raw, 40);
  }
  static std::optional<VarneloCheckCardResult> VarneloCheckCardResultFromRaw(int64_t raw) {
    return dense<VarneloCheckCardResult>(raw, 9);
  }
  static std::optional<VarneloTransactionResult> VarneloTransactionResultFromRaw(int64_t raw) {
    return dense<VarneloTransactionResult>(raw, 19);
  }
  static std::optional<VarneloErrorType> VarneloErrorTypeFromRaw(int64_t raw) {
    return dense<VarneloErrorType>(raw, 26);
  }
  static std::optional<VarneloDeviceMode> VarneloDeviceModeFromRaw(int64_t raw) {
    return dense<VarneloDeviceMode>(raw, 12);
  }
  template <typename E>
  static int64_t rawValue(E e) {
    return static_cast<int64_t>(e);
  }

  // The reader's display prompts by display-text code, 34 names; built once on first use, never changed.
  static const std::vector<std::string>& devHALVEK_Messages();

 private:
  static constexpr std::array<std::string_view, 12> kEntryModeCodes = {"00", "01", "02", "03", "04", "05",
                                                                       "07", "80", "90", "91", "95", "99"};
  template <typename E>
  static std::optional<E> dense(int64_t raw, int64_t count) {
    if (raw < 0 || raw >= count) return std::nullopt;
    return static_cast<E>(raw);
  }
};

// Each driver library defines the table of its own copy only.
template <>
DRENNIK_EXPORT const std::vector<std::string>& SharedDriverAttrT<HalvekCopy>::devHALVEK_Messages();
template <>
MORVASK_EXPORT const std::vector<std::string>& SharedDriverAttrT<CorvaneCopy>::devHALVEK_Messages();

}  // namespace driver_vocabulary

namespace drennik {
using SharedDriverAttr = driver_vocabulary::SharedDriverAttrT<driver_vocabulary::HalvekCopy>;
}  // namespace drennik

namespace morvask {
using SharedDriverAttr = driver_vocabulary::SharedDriverAttrT<driver_vocabulary::CorvaneCopy>;
}  // namespace morvask
