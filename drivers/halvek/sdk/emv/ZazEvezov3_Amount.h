#pragma once
// The amount part of a transaction, set-amount or amount-entry request: its checks, and its encoding as the TLV
// items the reader expects — transaction type (9C), amount and cashback in minor units (9F02, 9F03), currency code
// and exponent (5F2A, 5F36, ISO 4217), the currency characters the reader draws beside the amount (DF32), and for
// amount entry the input type, time-out and suggested tips. Also the exponent table and the reading of an amount
// the reader sends back. Stateless; every operation is static.
//
// The isValid... checks report their one error through the controller's error callback and answer false; the
// check... forms answer the error instead of reporting it. Amount texts are read and written as decimal digit
// strings, without the process locale and without floating point.
#include <cstdint>
#include <optional>
#include <string>

#include "drivers/halvek/DrennikExport.h"
#include "platform/Value.h"

namespace drennik {

// An error of an amount check: its error type and message.
struct DRENNIK_EXPORT ZazEvezov3_AmountError {
  int errorType = 0;
  std::string errorMessage;
  friend bool operator==(const ZazEvezov3_AmountError&, const ZazEvezov3_AmountError&) = default;
};
// std::nullopt when the input passes.
using ZazEvezov3_AmountCheck = std::optional<ZazEvezov3_AmountError>;

class DRENNIK_EXPORT ZazEvezov3_Amount {
 public:
  using Dictionary = platform::Dictionary;
  using Bytes = platform::Bytes;

  // Transaction types (global enumeration values).
  static constexpr int kTransactionType_Goods = 107;
  static constexpr int kTransactionType_Cashback = 109;
  static constexpr int kTransactionType_Inquiry = 110;
  static constexpr int kTransactionType_Void = 114;
  static constexpr int kTransactionType_Reversal = 115;
  // Amount input types that carry suggested tips.
  static constexpr int kAmountInputType_AmountAndTips = 13;
  static constexpr int kAmountInputType_AmountAndTipsInPercentage = 14;
  // Currency characters: 164 'A' ... 203 NewShekel.
  static constexpr int kFirstCurrencyCharacter = 164;
  static constexpr int kLastCurrencyCharacter = 203;
  static constexpr int kMaxAmountDigits = 12;

  static ZazEvezov3_Amount& sharedInstance();

  // ---- checks that report their error ----
  static bool isValidAmount_InputData_StartEmvOrSetAmount(const Dictionary& input);
  static bool isValidAmount_InputData_EnableInputAmount(const Dictionary& input);
  static bool isValidAmount_MandatoryChecking(const Dictionary& input, const std::string& keyString);
  static bool isValidAmount_CurrencyCode(const Dictionary& input);
  static bool isValidAmount_CurrencyExponent(const Dictionary& input);
  static bool isValidAmount_CurrencyCharacters(const Dictionary& input);
  static bool isValidAmount_AmountOrCashbackFormat(const std::string& amount, int numberOfExponent);
  static bool isValidAmount_AmountVsTransactionType(const Dictionary& input);
  static bool isValidAmount_TipsPercentage(const std::string& percentage);
  // The value under `key` is a number (absent passes).
  static bool isValidClass_Amount(const Dictionary& input, const std::string& key, platform::Value::Type classType);

  // ---- the same checks, answering their error ----
  [[nodiscard]] static ZazEvezov3_AmountCheck check_InputData_StartEmvOrSetAmount(const Dictionary& input);
  [[nodiscard]] static ZazEvezov3_AmountCheck check_InputData_EnableInputAmount(const Dictionary& input);
  [[nodiscard]] static ZazEvezov3_AmountCheck check_MandatoryChecking(const Dictionary& input, const std::string& key);
  [[nodiscard]] static ZazEvezov3_AmountCheck check_CurrencyCode(const Dictionary& input);
  [[nodiscard]] static ZazEvezov3_AmountCheck check_CurrencyExponent(const Dictionary& input);
  [[nodiscard]] static ZazEvezov3_AmountCheck check_CurrencyCharacters(const Dictionary& input);
  [[nodiscard]] static ZazEvezov3_AmountCheck check_AmountOrCashbackFormat(const std::string& amount,
                                                                           int numberOfExponent);
  [[nodiscard]] static ZazEvezov3_AmountCheck check_AmountVsTransactionType(const Dictionary& input);
  [[nodiscard]] static ZazEvezov3_AmountCheck check_TipsPercentage(const std::string& percentage);
  [[nodiscard]] static ZazEvezov3_AmountCheck check_Class(const Dictionary& input, const std::string& key,
                                                          platform::Value::Type classType);

  // ---- exponents (ISO 4217 minor units) ----
  // "currencyExponent" when present, else the table's exponent of "currencyCode"; -1 when neither tells.
  [[nodiscard]] static int getNumberOfExponent(const Dictionary& input);
  // The exponent of a numeric currency code; -1 for a code the table does not hold.
  [[nodiscard]] static int getNumberOfExponentByCode(int64_t currencyCode);
  // The same for a code as text (its integer value); a number value.
  [[nodiscard]] static platform::Value getNumberOfExponentByCodeString(const std::string& currencyCode);

  // ---- encoders (they do not check their input; run the checks first) ----
  // Twelve decimal digits of the amount in minor units ("12,5" with 2 -> "000000001250"); more digits when the
  // amount does not fit, which the amount check refuses.
  [[nodiscard]] static std::string getAmountTagValue_AmountOrCashback(const std::string& amount, int numberOfExponent);
  // "%02X" of the 9C code; the code as an integer.
  [[nodiscard]] static std::string getAmountTagValue_TransactionType(int64_t transactionType);
  [[nodiscard]] static int getAmountTagValue_TransactionType_UC(int64_t transactionType);
  // "%02X" of the DF851E code.
  [[nodiscard]] static std::string getAmountTagValue_AmountInputType(int64_t amountInputType);
  // One byte, the exponent as two decimal digits (2 -> 02); empty outside 0..99.
  [[nodiscard]] static Bytes getAmountTagValue_CurrencyExponent(int numberOfExponent);
  [[nodiscard]] static Bytes getAmountTagValue_CurrencyExponentByCode(int64_t currencyCode);
  // "840" -> 08 40 (a three-digit code gets a leading zero); empty when the text is not hexadecimal.
  [[nodiscard]] static Bytes getAmountTagValue_CurrencyCode(const std::string& currencyCode);
  // The glyphs of the characters in order (with a leading count byte in the old-protocol form); no bytes for an
  // absent or empty list. Four or more characters report error 53 "Invalid currencyCharacters" and give nothing.
  [[nodiscard]] static std::optional<Bytes> getAmountTagValue_CurrencyCharacters(const platform::Value* characters,
                                                                                 bool isOldProtocol);
  // Twelve digits of the percentage times 100 (15 -> 000000001500).
  [[nodiscard]] static std::string getAmountTagValue_TipsPercentage(const std::string& percentage);
  // The TLV payload of start EMV and set amount: 9C, 9F02, 9F03, 5F2A, 5F36 and (with characters) DF32.
  [[nodiscard]] static Bytes getAmountPayload_CompletedAmount_StartEmvOrSetAmount(const Dictionary& input);
  // The amount-entry payload: TLV items in the current form; code, exponent, count and glyphs in the old form.
  [[nodiscard]] static Bytes getAmountPayload_CompletedAmount_EnableInputAmount(const Dictionary& input,
                                                                              bool isOldProtocol);

  // ---- received amounts ----
  // Decimal text of an amount the reader sends in minor units ("000000001250" with 2 -> "12.50"; "5" with 2 ->
  // "0.05"); "" for empty or non-digit text and for an exponent outside 0..4.
  [[nodiscard]] static std::string getAmountStringByNumberOfExponent(int numberOfExponent,
                                                                     const std::string& amountTagValue);

  // ---- currency characters and debug texts ----
  // 32 hexadecimal digits of the character's 8 x 16 glyph, or "NotFound".
  [[nodiscard]] static std::string getCurrencyCharacterHexString(int64_t currencyCharacter);
  [[nodiscard]] static std::string getAmountDebugString_TransactionType(int64_t transactionType);
  [[nodiscard]] static std::string getAmountDebugString_AmountInputType(int64_t amountInputType);

 private:
  ZazEvezov3_Amount() = default;
  // Reports the error, if any, through the controller; true when there was none.
  static bool report(const ZazEvezov3_AmountCheck& check);
};

}  // namespace drennik
