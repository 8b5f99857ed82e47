/*
 * Converts between the raw values of the reader vocabulary and its enumeration cases, in both
 * directions. Integer enumerations go through a range check, while string enumerations share one
 * constant table for parsing and printing, so the two directions cannot drift apart. Position is
 * the rule throughout: a table entry belongs to the case with the same ordinal, and nothing checks
 * this at compile time. Unknown input gives no value rather than a default, and no call here
 * changes any state.
 */
#include "reader_manager/VarneloSharedAttr.h"

#include <array>
#include <type_traits>

namespace {

// Dense integer enumerations: raw values 0..count-1.
template <typename E>
std::optional<E> dense(int64_t raw, int64_t count) {
  // The cast accepts any integer, so this check alone keeps undeclared values out. With a count of
  // 4, raw 3 becomes Connection_USB, while 4 and -1 give no value.
  if (raw < 0 || raw >= count) return std::nullopt;
  return static_cast<E>(raw);
}

// String enumerations: the raw value of case i is table[i]; matching is exact.
template <typename E, size_t N>
std::optional<E> fromTable(const std::array<std::string_view, N>& table, std::string_view raw) {
  // The index of the match becomes the case, so reordering a table silently changes what its texts
  // mean.
  for (size_t i = 0; i < N; ++i) {
    if (table[i] == raw) return static_cast<E>(i);
  }
  return std::nullopt;
}

constexpr std::array<std::string_view, 9> kReaderEntryModes = {"1", "2", "3", "4", "5", "6", "7", "8", "9"};
// The codes have gaps, so a code is not its ordinal: "07" sits at index 6 and therefore parses to
// ind_Contactless_EMV.
constexpr std::array<std::string_view, 12> kIndustryPOSEntryModes = {"00", "01", "02", "03", "04", "05",
                                                                     "07", "80", "90", "91", "95", "99"};
// Discovery hands these texts to the application as manufacturer names, so their spelling is
// visible outside.
constexpr std::array<std::string_view, 2> kSupportedReaders = {"HALVEK", "Corvane"};
constexpr std::array<std::string_view, 2> kReaderUUIDs = {"0xFFA0", "0x1820"};

constexpr std::array<std::string_view, 12> kDeviceModeNames = {
    "cardDeviceMode_Swipe",         "cardDeviceMode_Insert",         "cardDeviceMode_Tap",
    "cardDeviceMode_SwipeOrInsert", "cardDeviceMode_SwipeOrTap",     "cardDeviceMode_SwipeOrInsertOrTap",
    "cardDeviceMode_InsertOrTap",   "cardDeviceMode_ManualEntry",    "cardDeviceMode_QRCode",
    "cardDeviceMode_InsertNotSwipe", "cardDeviceMode_Confirm",       "cardDeviceMode_Unknown",
};

template <typename E, size_t N>
std::string_view entryAt(const std::array<std::string_view, N>& table, E e) {
  // Going through the unsigned type turns a negative value into a huge one, so the single
  // upper-bound test below rejects both ends.
  const auto i = static_cast<std::make_unsigned_t<std::underlying_type_t<E>>>(e);
  return i < N ? table[i] : std::string_view();
}

}  // namespace

using A = VarneloSharedAttr;

std::optional<A::VarneloConnectMode> A::VarneloConnectModeFromRaw(int64_t raw) {
  return dense<VarneloConnectMode>(raw, 4);
}
std::optional<A::readerEntryMode> A::readerEntryModeFromRaw(std::string_view raw) {
  return fromTable<readerEntryMode>(kReaderEntryModes, raw);
}
std::optional<A::industryPOSEntryMode> A::industryPOSEntryModeFromRaw(std::string_view raw) {
  return fromTable<industryPOSEntryMode>(kIndustryPOSEntryModes, raw);
}
std::optional<A::VarneloDeviceMode> A::VarneloDeviceModeFromRaw(int64_t raw) {
  return dense<VarneloDeviceMode>(raw, 12);
}
std::optional<A::VarneloSupportedReaders> A::VarneloSupportedReadersFromRaw(std::string_view raw) {
  return fromTable<VarneloSupportedReaders>(kSupportedReaders, raw);
}
std::optional<A::VarneloReaderUUID> A::VarneloReaderUUIDFromRaw(std::string_view raw) {
  return fromTable<VarneloReaderUUID>(kReaderUUIDs, raw);
}
std::optional<A::VarneloHALVEKErrorType> A::VarneloHALVEKErrorTypeFromRaw(int64_t raw) {
  // The count is one past the last case, AlreadyPairedWithAnotherDevice at 25; a case added to the
  // enumeration is refused here until the count grows with it.
  return dense<VarneloHALVEKErrorType>(raw, 26);
}
std::optional<A::VarneloHALVEKEMVOption> A::VarneloHALVEKEMVOptionFromRaw(int64_t raw) {
  return dense<VarneloHALVEKEMVOption>(raw, 2);
}
std::optional<A::VarneloHALVEKTransactionType> A::VarneloHALVEKTransactionTypeFromRaw(int64_t raw) {
  return dense<VarneloHALVEKTransactionType>(raw, 10);
}
std::optional<A::VarneloHALVEKCurrencyChars> A::VarneloHALVEKCurrencyCharsFromRaw(int64_t raw) {
  return dense<VarneloHALVEKCurrencyChars>(raw, 40);
}
std::optional<A::VarneloHALVEKCheckCardResult> A::VarneloHALVEKCheckCardResultFromRaw(int64_t raw) {
  return dense<VarneloHALVEKCheckCardResult>(raw, 9);
}
std::optional<A::VarneloHALVEKTransactionResult> A::VarneloHALVEKTransactionResultFromRaw(int64_t raw) {
  return dense<VarneloHALVEKTransactionResult>(raw, 19);
}

// A value cast from outside its enumeration has no raw value or name: it gives an empty text instead of a throw.
std::string A::rawValue(readerEntryMode mode) { return std::string(entryAt(kReaderEntryModes, mode)); }
std::string A::rawValue(industryPOSEntryMode mode) { return std::string(entryAt(kIndustryPOSEntryModes, mode)); }
std::string A::rawValue(VarneloSupportedReaders reader) { return std::string(entryAt(kSupportedReaders, reader)); }
std::string A::rawValue(VarneloReaderUUID uuid) { return std::string(entryAt(kReaderUUIDs, uuid)); }

std::string A::caseName(VarneloSupportedReaders reader) {
  return reader == VarneloSupportedReaders::reader_CORVANE ? "reader_CORVANE" : "reader_HALVEK";
}
std::string A::caseName(VarneloDeviceMode mode) {
  const std::string_view name = entryAt(kDeviceModeNames, mode);
  // No table entry is empty, so an empty name can only mean a value out of range; 12, for example,
  // prints as "VarneloDeviceMode(12)".
  return name.empty() ? "VarneloDeviceMode(" + std::to_string(rawValue(mode)) + ")" : std::string(name);
}

const std::vector<std::string>& A::deviceHALVEK_Messages() {
  // The list's order is its content, since a prompt's code is its position: 0 is APPROVED and 4 is
  // ENTER_PIN. Callers get a reference to the shared list and must check a code against its size
  // before indexing.
  static const std::vector<std::string> messages = {
      "APPROVED",       "CALL_YOUR_BANK",
      "DECLINED",       "ENTER_AMOUNT",
      "ENTER_PIN",      "INCORRECT_PIN",
      "INSERT_CARD",    "NOT_ACCEPTED",
      "PIN_OK",         "PLEASE_WAIT",
      "REMOVE_CARD",    "USE_MAG_STRIPE",
      "TRY_AGAIN",      "REFER_TO_YOUR_PAYMENT_DEVICE",
      "TRANSACTION_TERMINATED", "PROCESSING",
      "LAST_PIN_TRY",   "SELECT_ACCOUNT",
      "PRESENT_CARD",   "APPROVED_PLEASE_SIGN",
      "PRESENT_CARD_AGAIN", "AUTHORIZING",
      "INSERT_SWIPE_OR_TRY_ANOTHER_CARD", "INSERT_OR_SWIPE_CARD",
      "MULTIPLE_CARDS_DETECTED", "TIMEOUT",
      "APPLICATION_EXPIRED", "FINAL_CONFIRM",
      "SHOW_THANK_YOU", "PIN_TRY_LIMIT_EXCEEDED",
      "NOT_ICC_CARD",   "CARD_INSERTED",
      "CARD_REMOVED",   "NO_EMV_APPS",
  };
  return messages;
}
