/*
 * Checks the amount, currency, tip and time-out inputs of a transaction and encodes them as the
 * payload bytes the reader takes. The check_ functions return nothing or the first error they
 * find; their isValidAmount_ counterparts pass that result through report, which sends an error to
 * the main controller's onError callback. The payload builders do not run these checks, so the
 * matching one has to pass first. Checks and builders both take the exponent from
 * getNumberOfExponent, so an amount is scaled by the same exponent it was judged with. Amounts
 * stay digit strings throughout, which keeps them exact.
 */
#include "drivers/halvek/sdk/emv/ZazEvezov3_Amount.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <optional>

#include "drivers/halvek/sdk/channel/protocol/CH3_UtilityController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_DecimalText.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_MainController.h"
#include "platform/Hex.h"

namespace drennik {

namespace {
using platform::Bytes;
using platform::Dictionary;
using platform::Value;
namespace dec = zaz_decimal;

// Twelve digits make the six BCD bytes of 9F02 and 9F03; this goes out when a transaction has no
// amount or cashback to send.
constexpr const char* kZeroAmount = "000000000000";
constexpr const char* kMaxAmount = "999999999999";

// Transaction types: value, name, the reader's 9C code.
struct TransactionType {
  int value;
  const char* name;
  uint8_t code;
};
// A transactionType of 114 is sent as 9C 01 5A.
constexpr TransactionType kTransactionTypes[] = {
    {107, "Goods", 0x04},  {108, "Services", 0x08}, {109, "Cashback", 0x02}, {110, "Inquiry", 0x06},
    {111, "Transfer", 0x10}, {112, "Payment", 0x12}, {113, "Refund", 0x14}, {114, "Void", 0x5A},
    {115, "Reversal", 0x5B}, {116, "Cash", 0x17},
};
// Used for a type missing from the table, an absent one included; it is the same byte as for
// Goods.
constexpr uint8_t kDefaultTransactionTypeCode = 0x04;

// Amount input types: value, name, the DF851E code.
struct AmountInputType {
  int value;
  const char* name;
  uint8_t code;
};
constexpr AmountInputType kAmountInputTypes[] = {
    {9, "AmountOnly", 0x00},  {10, "AmountAndCashback", 0x01}, {11, "CashbackOnly", 0x02},
    {12, "TipsOnly", 0x03}, {13, "AmountAndTips", 0x04},     {14, "AmountAndTipsInPercentage", 0x05},
};

// Minor-unit digits by ISO 4217 numeric code.
constexpr int kExponent0[] = {108, 152, 174, 218, 262, 324, 352, 392, 410, 548, 600, 646, 704, 800, 940, 950, 952, 953};
constexpr int kExponent3[] = {48, 368, 400, 414, 434, 512, 788};
constexpr int kExponent4[] = {927, 990};
// A code found in none of the four lists has no known exponent, and check_CurrencyCode then asks
// for an explicit currencyExponent.
constexpr int kExponent2[] = {
    8,   12,  32,  36,  44,  50,  51,  52,  60,  64,  68,  72,  84,  90,  96,  104, 116, 124, 132, 136,
    144, 156, 170, 188, 191, 192, 203, 208, 214, 222, 230, 232, 238, 242, 270, 292, 320, 328, 332, 340,
    344, 348, 356, 360, 364, 376, 388, 398, 404, 408, 417, 418, 422, 426, 430, 446, 454, 458, 462, 480,
    484, 496, 498, 504, 516, 524, 532, 533, 554, 558, 566, 578, 586, 590, 598, 604, 608, 634, 643, 654,
    682, 690, 694, 702, 706, 710, 728, 748, 752, 756, 760, 764, 776, 780, 784, 807, 818, 826, 834, 840,
    858, 860, 882, 886, 901, 928, 929, 930, 931, 932, 933, 934, 936, 938, 941, 943, 944, 946, 947, 948,
    949, 951, 967, 968, 969, 970, 971, 972, 973, 975, 976, 977, 978, 979, 980, 981, 984, 985, 986, 997,
};
struct ExponentGroup {
  int exponent;
  std::span<const int> codes;
};
// No code stands in two lists, so the order of the groups does not affect the result.
constexpr ExponentGroup kExponentGroups[] = {{0, kExponent0}, {3, kExponent3}, {4, kExponent4}, {2, kExponent2}};

// Types used here: 51 missing input or unknown currency, 52 not numeric, 53 out of range, 54 wrong
// class or format, 55 amount refused for the type, 56 cashback refused for the type, 0 a bad
// currency character.
ZazEvezov3_AmountError error(int type, std::string message) { return {type, std::move(message)}; }

// A number object's integer value; a text reads like a string's integer value; anything else 0.
int64_t intOf(const Value* v) {
  // An absent key becomes 0, which neither type table contains, so the encoders fall back to their
  // default codes.
  if (v == nullptr) return 0;
  if (auto i = v->asInteger()) return *i;
  if (const std::string* s = v->stringValue()) return dec::intValue(*s);
  return 0;
}
// The reader takes a time-out as four decimal digits of whole seconds.
constexpr double kMaxTimeoutSeconds = 9999;
// A time-out the reader can take: a number of whole seconds from 0 to 9999; nullopt for anything else.
std::optional<int64_t> wholeSecondsOf(const Value* v) {
  const auto seconds = v != nullptr ? v->asDouble() : std::nullopt;
  // The range test is negated as a whole so that NaN, which fails both comparisons, is refused
  // too. 30.0 passes, 0.5 fails the floor test, and 10000 is above the limit.
  if (!seconds || !(*seconds >= 0 && *seconds <= kMaxTimeoutSeconds) || *seconds != std::floor(*seconds)) {
    return std::nullopt;
  }
  // The cast is well defined because the value is known to lie between 0 and 9999 here.
  return static_cast<int64_t>(*seconds);
}
// A boolean counts as a number, as it does in an NSNumber.
bool isNumberObject(const Value* v) { return v != nullptr && (v->isNumber() || v->isBool()); }
// Null both for a missing key and for a value that is not text. The pointer refers to the
// dictionary's own string, so the dictionary must outlive it.
const std::string* textOf(const Dictionary& d, std::string_view key) {
  const Value* v = platform::lookup(d, key);
  return v == nullptr ? nullptr : v->stringValue();
}
// Lets "1,50" and "1.50" scale to the same digits. The text is taken by value, so the caller's
// copy keeps its comma.
std::string commaAsDot(std::string text) {
  std::replace(text.begin(), text.end(), ',', '.');
  return text;
}
std::string withoutSeparators(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c != '.' && c != ',') out.push_back(c);
  }
  return out;
}
// An empty text passes, since all_of is true for an empty range.
bool allDigits(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}
// An amount in fixed units of 10^-4 as a digit string; an absent amount is zero.
std::string tenThousandths(const std::string* amount) {
  // Four places cover the largest accepted exponent, so amounts of differing precision compare
  // exactly as text: "1.50" becomes 15000.
  return dec::scaledDigits(commaAsDot(amount != nullptr ? *amount : std::string(kZeroAmount)), 4);
}
// Sum of two digit strings.
std::string addDigits(const std::string& a, const std::string& b) {
  // Adds column by column from the right and reverses at the end, so the length of the operands is
  // not bound by an integer type. For "95" and "7" the columns give 2, 0 and a carried 1, which
  // reverse to "102".
  std::string out;
  int carry = 0;
  // The carry keeps the loop running past the longer operand; without that test the leading 1 of
  // 102 would be lost.
  for (size_t i = 0; i < std::max(a.size(), b.size()) || carry != 0; ++i) {
    const int x = i < a.size() ? a[a.size() - 1 - i] - '0' : 0;
    const int y = i < b.size() ? b[b.size() - 1 - i] - '0' : 0;
    const int s = x + y + carry;
    out.push_back(static_cast<char>('0' + s % 10));
    carry = s / 10;
  }
  std::reverse(out.begin(), out.end());
  return dec::withoutLeadingZeros(out);
}
// Two decimal digits read as one byte (2 -> 0x02, 12 -> 0x12).
uint8_t bcdByte(int value) { return static_cast<uint8_t>(((value / 10) << 4) | (value % 10)); }

// An empty value still produces an item of length zero, while a value that getTlvData refuses
// leaves the payload unchanged.
void appendItem(Bytes& payload, const std::string& tag, const Bytes& value) {
  if (auto item = CH3_UtilityController::sharedController().getTlvData(tag, value)) {
    payload.insert(payload.end(), item->begin(), item->end());
  }
}
// Packs two digits into a byte, so "000000000150" under 9F02 becomes 9F 02 06 00 00 00 00 01 50.
// Text that fromHex refuses gives an item of length zero.
void appendDigits(Bytes& payload, const std::string& tag, const std::string& digits) {
  appendItem(payload, tag, platform::fromHex(digits).value_or(Bytes{}));
}
const char* typeName(Value::Type type) {
  switch (type) {
    case Value::Type::String: return "NSString";
    case Value::Type::Array: return "NSArray";
    case Value::Type::Dictionary:
    case Value::Type::ExchangeDictionary: return "NSDictionary";
    case Value::Type::Bytes: return "NSData";
    default: return "NSNumber";
  }
}
// The number kinds are interchangeable, so a double is accepted where an integer is asked for;
// whether it is a whole number has to be judged separately.
bool hasType(const Value& v, Value::Type type) {
  switch (type) {
    case Value::Type::Bool:
    case Value::Type::Integer:
    case Value::Type::Double: return v.isNumber() || v.isBool();
    default: return v.type() == type;
  }
}
}  // namespace

ZazEvezov3_Amount& ZazEvezov3_Amount::sharedInstance() {
  static ZazEvezov3_Amount instance;
  return instance;
}

// True means there was no error. Otherwise the callback is triggered before false is returned, so
// a caller that gets false needs no report of its own.
bool ZazEvezov3_Amount::report(const ZazEvezov3_AmountCheck& check) {
  if (!check) return true;
  ZazEvezov3_MainController::sharedController().TriggerCallback_onError(check->errorType, check->errorMessage);
  return false;
}

// ---------------------------------------------------------------------------------------------------------------
// Checks

ZazEvezov3_AmountCheck ZazEvezov3_Amount::check_MandatoryChecking(const Dictionary& input, const std::string& key) {
  // Tests presence only; the kind and the content of the value are left to the later checks.
  if (platform::lookup(input, key) != nullptr) return std::nullopt;
  return error(51, "Missing " + key + " input");
}

ZazEvezov3_AmountCheck ZazEvezov3_Amount::check_CurrencyCode(const Dictionary& input) {
  const Value* v = platform::lookup(input, "currencyCode");
  // Absence is accepted because currencyExponent can take the code's place; the start check
  // separately demands one of the two.
  if (v == nullptr) return std::nullopt;
  // Only ASCII digits go out as the code's BCD bytes; "8.40" would be sent as garbage.
  const std::string* code = v->stringValue();
  if (code == nullptr || !dec::isDigits(*code)) return error(54, "currencyCode is not numeric.");
  // Three or four digits pass. Four fill the two BCD bytes of 5F2A, and
  // getAmountTagValue_CurrencyCode puts a zero before three.
  if (code->size() > 4) return error(54, "Invalid currencyCode length (01)");
  if (code->size() <= 2) return error(54, "Invalid currencyCode length (02)");
  // A code outside the tables is accepted together with currencyExponent, because
  // getNumberOfExponent then never consults the tables. So "999" alone is refused, but with an
  // exponent it passes.
  if (getNumberOfExponentByCode(dec::intValue(*code)) == -1 && platform::lookup(input, "currencyExponent") == nullptr) {
    return error(51, "Does not support currency code: '" + *code + "'.");
  }
  return std::nullopt;
}

ZazEvezov3_AmountCheck ZazEvezov3_Amount::check_CurrencyExponent(const Dictionary& input) {
  const Value* v = platform::lookup(input, "currencyExponent");
  if (v == nullptr) return std::nullopt;
  if (!isNumberObject(v)) return error(54, "currencyExponent is not class of NSNumber.");
  // Judged on the number itself: NaN, infinities or 1e300 have no integer value and must not pass as exponent 0.
  const double exponent = v->asDouble().value_or(-1.0);
  if (!(exponent >= 0.0 && exponent <= 4.0)) return error(53, "Invalid currencyExponent length.");
  return std::nullopt;
}

ZazEvezov3_AmountCheck ZazEvezov3_Amount::check_CurrencyCharacters(const Dictionary& input) {
  const Value* v = platform::lookup(input, "currencyCharacters");
  if (v == nullptr) return std::nullopt;
  const platform::Array* list = v->arrayValue();
  if (list == nullptr) return error(54, "currencyCharacters is not class of NSArray/NSMutableArray.");
  // The same limit of three applies in getAmountTagValue_CurrencyCharacters.
  if (list->empty() || list->size() >= 4) {
    return error(53, "Invalid currencyCharacters - [currencyCharacters count] should between 1 and 3.");
  }
  for (const Value& c : *list) {
    if (!isNumberObject(&c)) return error(0, "Objects inside currencyCharacters must be class of NSNumber");
    // The encoder skips text that is not hexadecimal, so a "NotFound" let through here would
    // silently vanish from the payload.
    if (getCurrencyCharacterHexString(intOf(&c)) == "NotFound") return error(0, "Invalid CurrencyCharacter");
  }
  return std::nullopt;
}

// Judges one amount text in a fixed order, which decides the error reported when several apply:
// repeated separator, non-digits, too many decimals, too many digits, and last a mix of both
// separators.
ZazEvezov3_AmountCheck ZazEvezov3_Amount::check_AmountOrCashbackFormat(const std::string& amount,
                                                                        int numberOfExponent) {
  static constexpr const char* kOneSeparator = "Only accept one '.' or ','";
  const auto dots = std::count(amount.begin(), amount.end(), '.');
  const auto commas = std::count(amount.begin(), amount.end(), ',');
  if (dots > 1 || commas > 1) return error(54, kOneSeparator);
  const std::string digits = withoutSeparators(amount);
  if (!allDigits(digits)) return error(52, "Not numeric");
  if (const size_t at = amount.find_first_of(".,"); at != std::string::npos) {
    // The distance from the separator to the end includes the separator, hence the + 1. With
    // exponent 2, "1.23" gives 3 and passes, while "1.234" gives 4 and is refused. Widening to 64
    // bits keeps the addition from overflowing.
    if (static_cast<int64_t>(amount.size() - at) > int64_t{numberOfExponent} + 1) {
      return error(54, "Invalid decimal places. Maximum decimal places is " + std::to_string(numberOfExponent) + ".");
    }
  }
  if (dec::compareDigits(digits, kMaxAmount) > 0) return error(53, "Invalid amount (01)");
  // Scaling can add digits: "99999999999" has eleven and passes the test above, but with exponent
  // 2 it becomes thirteen, more than the field holds.
  if (getAmountTagValue_AmountOrCashback(amount, numberOfExponent).size() > kMaxAmountDigits) {
    return error(53, "Exceeded maximum amount limit.");
  }
  // One "." and one "," that pass every check above ("1.5,0" for exponent 3) would be read as one decimal point
  // and go out as 1.500.
  if (dots + commas > 1) return error(54, kOneSeparator);
  return std::nullopt;
}

// Relates the amounts to the transaction type. The texts should already have passed the format
// check, since they are scaled here without being examined; an absent amount counts as zero.
ZazEvezov3_AmountCheck ZazEvezov3_Amount::check_AmountVsTransactionType(const Dictionary& input) {
  const std::string amount = tenThousandths(textOf(input, "amount"));
  const std::string cashback = tenThousandths(textOf(input, "cashbackAmount"));
  const int64_t type = intOf(platform::lookup(input, "transactionType"));
  const bool amountAboveZero = amount != "0";
  const bool cashbackAboveZero = cashback != "0";
  // Cashback is not examined for an inquiry; the payload builder sends zeros for both amounts of
  // this type.
  if (type == kTransactionType_Inquiry) {
    if (amountAboveZero) return error(55, "ErrorType_InvalidInput_NoAcceptAmountForThisTransactionType");
    return std::nullopt;
  }
  // Void and Reversal may go without an amount; the other types that reach this point need one.
  if (!amountAboveZero && type != kTransactionType_Void && type != kTransactionType_Reversal) {
    return error(53, "Amount must be larger than zero.");
  }
  if (type != kTransactionType_Cashback) {
    if (cashbackAboveZero) return error(56, "Not accept cashback for this transactionType");
    return std::nullopt;
  }
  // Cashback needs both parts: the amount was found to be above zero earlier, and this covers the
  // second.
  if (!cashbackAboveZero) return error(53, "Cashback must be larger than zero.");
  // (amount + cashback) x 10^exponent against the twelve-digit limit, both sides in units of 10^-4.
  const int exponent = getNumberOfExponent(input);
  const int scale = (exponent >= 2 && exponent <= 4) ? exponent : 0;
  // Appending zeros multiplies by a power of ten. For 10.00 plus 5.00 at exponent 2 the sum 150000
  // becomes 15000000, which is 1500 minor units in the scale of the limit.
  const std::string scaledSum = addDigits(amount, cashback) + std::string(static_cast<size_t>(scale), '0');
  if (dec::compareDigits(scaledSum, std::string(kMaxAmount) + "0000") > 0) {
    return error(53, "Invalid amount and cashback. Amount + cashback cannot larger than 999999999999.");
  }
  return std::nullopt;
}

ZazEvezov3_AmountCheck ZazEvezov3_Amount::check_TipsPercentage(const std::string& percentage) {
  if (std::count(percentage.begin(), percentage.end(), '.') >= 2) {
    return error(54, "Invalid percentage input: Only accept one dot character.");
  }
  std::string digits = percentage;
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  // A comma is not removed above, so "12,5" ends here as non-numeric; unlike amounts, percentages
  // take the dot alone.
  if (!allDigits(digits)) return error(52, "Invalid percentage input: Non-numeric.");
  const size_t dot = percentage.find('.');
  const size_t decimals = dot == std::string::npos ? 0 : percentage.size() - dot - 1;
  // Both sides are scaled by the decimals actually typed, so nothing is rounded: "100.5" compares
  // 1005 with 1000 and is refused, "99.99" compares 9999 with 10000 and passes. Exactly 100 is
  // accepted.
  if (dec::compareDigits(dec::scaledDigits(percentage, static_cast<int>(decimals)), "100" + std::string(decimals, '0')) >
      0) {
    return error(53, "Invalid percentage input: Percentage value out of range.");
  }
  return std::nullopt;
}

ZazEvezov3_AmountCheck ZazEvezov3_Amount::check_Class(const Dictionary& input, const std::string& key,
                                                      Value::Type classType) {
  const Value* v = platform::lookup(input, key);
  // An absent key passes, so a required one also needs check_MandatoryChecking.
  if (v == nullptr || hasType(*v, classType)) return std::nullopt;
  return error(54, "Invalid " + key + ": expected " + typeName(classType) + ".");
}

namespace {
// An amount text under `key`, checked with the exponent; a value that is not text is not numeric.
ZazEvezov3_AmountCheck checkAmountText(const Dictionary& input, std::string_view key, int exponent) {
  const Value* v = platform::lookup(input, key);
  if (v == nullptr) return std::nullopt;
  if (!v->isString()) return ZazEvezov3_AmountError{52, "Not numeric"};
  return ZazEvezov3_Amount::check_AmountOrCashbackFormat(*v->stringValue(), exponent);
}
}  // namespace

// Runs the checks from the independent to the dependent ones and stops at the first error. The
// exponent and code come before getNumberOfExponent, which reads them unexamined, and the
// comparison with the transaction type comes last because it scales amount texts that must already
// be well formed.
ZazEvezov3_AmountCheck ZazEvezov3_Amount::check_InputData_StartEmvOrSetAmount(const Dictionary& input) {
  for (const char* key : {"amount", "transactionType"}) {
    if (auto e = check_MandatoryChecking(input, key)) return e;
  }
  // Either one is enough to place the decimal point, so this fails only when both are missing.
  if (platform::lookup(input, "currencyCode") == nullptr && platform::lookup(input, "currencyExponent") == nullptr) {
    return error(51, "Missing currencyCode or currencyExponent input");
  }
  if (auto e = check_CurrencyExponent(input)) return e;
  if (auto e = check_CurrencyCode(input)) return e;
  const int exponent = getNumberOfExponent(input);
  if (auto e = check_CurrencyCharacters(input)) return e;
  if (auto e = checkAmountText(input, "amount", exponent)) return e;
  if (auto e = checkAmountText(input, "cashbackAmount", exponent)) return e;
  return check_AmountVsTransactionType(input);
}

// Unlike the start check, this one demands no key at all, since the amount may still be entered on
// the reader; it judges just what is present.
ZazEvezov3_AmountCheck ZazEvezov3_Amount::check_InputData_EnableInputAmount(const Dictionary& input) {
  if (auto e = check_CurrencyCode(input)) return e;
  if (auto e = check_CurrencyExponent(input)) return e;
  if (auto e = check_CurrencyCharacters(input)) return e;
  const int exponent = getNumberOfExponent(input);
  // Tip amounts follow the same exponent and digit limit as the amount itself.
  for (const char* key : {"amount", "tipsAmount1", "tipsAmount2", "tipsAmount3"}) {
    if (auto e = checkAmountText(input, key, exponent)) return e;
  }
  for (const char* key : {"tipsPercentage1", "tipsPercentage2", "tipsPercentage3"}) {
    const Value* v = platform::lookup(input, key);
    if (v == nullptr) continue;
    if (!v->isString()) return error(52, "Invalid percentage input: Non-numeric.");
    if (auto e = check_TipsPercentage(*v->stringValue())) return e;
  }
  // Reports a value that is no number as 54 before the range test below, which would otherwise
  // call it out of range with 53.
  if (auto e = check_Class(input, "setAmountTimeout", Value::Type::Integer)) return e;
  // The time-out goes out as four decimal digits of whole seconds; a larger value would wrap. Judged on the number
  // itself: NaN, 1e300, -0.5 or 0.5 have no such digits and must not go out as 0000.
  if (const Value* t = platform::lookup(input, "setAmountTimeout"); t != nullptr && !wholeSecondsOf(t)) {
    return error(53, "ErrorType_InvalidInput_InputValueOutOfRange: Invalid setAmountTimeout.");
  }
  // Only the class is checked; a number outside the table passes and is encoded as 00.
  return check_Class(input, "amountInputType", Value::Type::Integer);
}

// Each isValidAmount_ form below runs one check and announces its error through the callback; the
// check_ form gives the same verdict without the callback.
bool ZazEvezov3_Amount::isValidAmount_InputData_StartEmvOrSetAmount(const Dictionary& input) {
  return report(check_InputData_StartEmvOrSetAmount(input));
}
bool ZazEvezov3_Amount::isValidAmount_InputData_EnableInputAmount(const Dictionary& input) {
  return report(check_InputData_EnableInputAmount(input));
}
bool ZazEvezov3_Amount::isValidAmount_MandatoryChecking(const Dictionary& input, const std::string& keyString) {
  return report(check_MandatoryChecking(input, keyString));
}
bool ZazEvezov3_Amount::isValidAmount_CurrencyCode(const Dictionary& input) { return report(check_CurrencyCode(input)); }
bool ZazEvezov3_Amount::isValidAmount_CurrencyExponent(const Dictionary& input) {
  return report(check_CurrencyExponent(input));
}
bool ZazEvezov3_Amount::isValidAmount_CurrencyCharacters(const Dictionary& input) {
  return report(check_CurrencyCharacters(input));
}
bool ZazEvezov3_Amount::isValidAmount_AmountOrCashbackFormat(const std::string& amount, int numberOfExponent) {
  return report(check_AmountOrCashbackFormat(amount, numberOfExponent));
}
bool ZazEvezov3_Amount::isValidAmount_AmountVsTransactionType(const Dictionary& input) {
  return report(check_AmountVsTransactionType(input));
}
bool ZazEvezov3_Amount::isValidAmount_TipsPercentage(const std::string& percentage) {
  return report(check_TipsPercentage(percentage));
}
bool ZazEvezov3_Amount::isValidClass_Amount(const Dictionary& input, const std::string& key, Value::Type classType) {
  return report(check_Class(input, key, classType));
}

// ---------------------------------------------------------------------------------------------------------------
// Exponents

int ZazEvezov3_Amount::getNumberOfExponent(const Dictionary& input) {
  // An explicit currencyExponent wins over the one implied by the code, which allows codes that
  // are not in the tables.
  if (const Value* exponent = platform::lookup(input, "currencyExponent")) return static_cast<int>(intOf(exponent));
  const Value* code = platform::lookup(input, "currencyCode");
  // -1 stands for no known exponent, whether the code is absent or unlisted.
  return code == nullptr ? -1 : getNumberOfExponentByCode(intOf(code));
}

int ZazEvezov3_Amount::getNumberOfExponentByCode(int64_t currencyCode) {
  for (const ExponentGroup& group : kExponentGroups) {
    if (std::find(group.codes.begin(), group.codes.end(), currencyCode) != group.codes.end()) return group.exponent;
  }
  return -1;
}

Value ZazEvezov3_Amount::getNumberOfExponentByCodeString(const std::string& currencyCode) {
  // An unknown code gives a Value holding -1, not a null one.
  return getNumberOfExponentByCode(dec::intValue(currencyCode));
}

// ---------------------------------------------------------------------------------------------------------------
// Encoders

std::string ZazEvezov3_Amount::getAmountTagValue_AmountOrCashback(const std::string& amount, int numberOfExponent) {
  // An exponent outside 0 to 4, such as the -1 of an unknown currency, is treated as two decimals.
  // "12.5" with exponent 2 becomes 1250 and then "000000001250".
  const int decimals = (numberOfExponent >= 0 && numberOfExponent <= 4) ? numberOfExponent : 2;
  return dec::padLeft(dec::scaledDigits(commaAsDot(amount), decimals), kMaxAmountDigits);
}

int ZazEvezov3_Amount::getAmountTagValue_TransactionType_UC(int64_t transactionType) {
  for (const TransactionType& t : kTransactionTypes) {
    if (t.value == transactionType) return t.code;
  }
  return kDefaultTransactionTypeCode;
}

std::string ZazEvezov3_Amount::getAmountTagValue_TransactionType(int64_t transactionType) {
  const uint8_t code = static_cast<uint8_t>(getAmountTagValue_TransactionType_UC(transactionType));
  return platform::toHex(std::span<const uint8_t>(&code, 1));
}

std::string ZazEvezov3_Amount::getAmountTagValue_AmountInputType(int64_t amountInputType) {
  // Stays 00, the code of AmountOnly, when no entry matches.
  uint8_t code = 0x00;
  for (const AmountInputType& t : kAmountInputTypes) {
    if (t.value == amountInputType) code = t.code;
  }
  return platform::toHex(std::span<const uint8_t>(&code, 1));
}

platform::Bytes ZazEvezov3_Amount::getAmountTagValue_CurrencyExponent(int numberOfExponent) {
  // The upper bound keeps bcdByte to two digits. An unknown exponent of -1 gives no bytes, so 5F36
  // then goes out with length zero.
  if (numberOfExponent < 0 || numberOfExponent > 99) return {};
  return {bcdByte(numberOfExponent)};
}

platform::Bytes ZazEvezov3_Amount::getAmountTagValue_CurrencyExponentByCode(int64_t currencyCode) {
  return getAmountTagValue_CurrencyExponent(getNumberOfExponentByCode(currencyCode));
}

platform::Bytes ZazEvezov3_Amount::getAmountTagValue_CurrencyCode(const std::string& currencyCode) {
  // BCD needs an even number of digits: "840" becomes "0840" and is sent as 08 40.
  const std::string padded = currencyCode.size() == 3 ? "0" + currencyCode : currencyCode;
  return platform::fromHex(padded).value_or(Bytes{});
}

std::optional<platform::Bytes> ZazEvezov3_Amount::getAmountTagValue_CurrencyCharacters(const Value* characters,
                                                                                       bool isOldProtocol) {
  const platform::Array* list = characters != nullptr ? characters->arrayValue() : nullptr;
  // Empty bytes mean there is nothing to send; nullopt is kept for a list that is too long, whose
  // error has been reported by then.
  if (list == nullptr || list->empty()) return Bytes{};
  if (list->size() >= 4) {
    report(error(53, "Invalid currencyCharacters"));
    return std::nullopt;
  }
  Bytes out;
  // The old layout has no tags or lengths, so a count byte has to tell how many characters follow.
  if (isOldProtocol) out.push_back(bcdByte(static_cast<int>(list->size())));
  for (const Value& c : *list) {
    const auto glyph = platform::fromHex(getCurrencyCharacterHexString(intOf(&c)));
    if (glyph) out.insert(out.end(), glyph->begin(), glyph->end());
  }
  return out;
}

std::string ZazEvezov3_Amount::getAmountTagValue_TipsPercentage(const std::string& percentage) {
  // Percentages are sent in hundredths of a percent whatever the currency's exponent: "12.5"
  // becomes "000000001250".
  return dec::padLeft(dec::scaledDigits(percentage, 2), kMaxAmountDigits);
}

// Builds the TLV items for a start or set-amount command from input that has passed
// check_InputData_StartEmvOrSetAmount. The amount tags are written for every type, with zeros
// where the type takes no amount.
platform::Bytes ZazEvezov3_Amount::getAmountPayload_CompletedAmount_StartEmvOrSetAmount(const Dictionary& input) {
  const int64_t type = intOf(platform::lookup(input, "transactionType"));
  const int exponent = getNumberOfExponent(input);
  const std::string* amount = textOf(input, "amount");
  const std::string* cashback = textOf(input, "cashbackAmount");
  const std::string* code = textOf(input, "currencyCode");
  Bytes payload;
  appendItem(payload, "9C", {static_cast<uint8_t>(getAmountTagValue_TransactionType_UC(type))});
  appendDigits(payload, "9F02",
               type != kTransactionType_Inquiry && amount != nullptr
                   ? getAmountTagValue_AmountOrCashback(*amount, exponent)
                   : std::string(kZeroAmount));
  appendDigits(payload, "9F03",
               type == kTransactionType_Cashback && cashback != nullptr
                   ? getAmountTagValue_AmountOrCashback(*cashback, exponent)
                   : std::string(kZeroAmount));
  // When only currencyExponent was given there is no code, and 5F2A is still written with length
  // zero.
  appendItem(payload, "5F2A", code != nullptr ? getAmountTagValue_CurrencyCode(*code) : Bytes{});
  appendItem(payload, "5F36", getAmountTagValue_CurrencyExponent(exponent));
  const auto glyphs = getAmountTagValue_CurrencyCharacters(platform::lookup(input, "currencyCharacters"), false);
  // Without characters the tag is left out here, whereas the enable-input payload writes it with
  // length zero.
  if (glyphs && !glyphs->empty()) appendItem(payload, "DF32", *glyphs);
  return payload;
}

platform::Bytes ZazEvezov3_Amount::getAmountPayload_CompletedAmount_EnableInputAmount(const Dictionary& input,
                                                                                    bool isOldProtocol) {
  const int exponent = getNumberOfExponent(input);
  const std::string* code = textOf(input, "currencyCode");
  const Bytes codeBytes = code != nullptr ? getAmountTagValue_CurrencyCode(*code) : Bytes{};
  const Bytes exponentByte = getAmountTagValue_CurrencyExponent(exponent);
  const Value* characters = platform::lookup(input, "currencyCharacters");
  Bytes payload;
  if (isOldProtocol) {
    // The old protocol gets bare fields in a fixed order and nothing else from the input: code
    // 840, exponent 2 and one character give 08 40 02 01 followed by the character's bytes.
    payload = codeBytes;
    payload.insert(payload.end(), exponentByte.begin(), exponentByte.end());
    const Bytes glyphs = getAmountTagValue_CurrencyCharacters(characters, true).value_or(Bytes{});
    payload.insert(payload.end(), glyphs.begin(), glyphs.end());
    return payload;
  }
  // An absent or empty amount leaves 9F02 out altogether instead of sending zeros.
  if (const std::string* amount = textOf(input, "amount"); amount != nullptr && !amount->empty()) {
    appendDigits(payload, "9F02", getAmountTagValue_AmountOrCashback(*amount, exponent));
  }
  appendItem(payload, "5F2A", codeBytes);
  appendItem(payload, "5F36", exponentByte);
  appendItem(payload, "DF32", getAmountTagValue_CurrencyCharacters(characters, false).value_or(Bytes{}));
  const int64_t inputType = intOf(platform::lookup(input, "amountInputType"));
  appendDigits(payload, "DF851E", getAmountTagValue_AmountInputType(inputType));
  // Absent, it goes out as 0000; anything the check refuses never reaches here, and is never wrapped.
  const Value* givenTimeout = platform::lookup(input, "setAmountTimeout");
  const int64_t timeout = givenTimeout != nullptr ? wholeSecondsOf(givenTimeout).value_or(0) : 0;
  char digits[8];
  // Four digits and the terminator fit the buffer because wholeSecondsOf admits nothing above
  // 9999. A time-out of 30 becomes "0030", sent as the two bytes 00 30.
  std::snprintf(digits, sizeof digits, "%04d", static_cast<int>(timeout));
  appendDigits(payload, "DF65", digits);
  // Both tip types send whichever tip amounts and percentages are present; for other input types
  // they are ignored even when given.
  if (inputType == kAmountInputType_AmountAndTips || inputType == kAmountInputType_AmountAndTipsInPercentage) {
    static constexpr std::pair<const char*, const char*> kTips[] = {
        {"tipsAmount1", "DF852D"}, {"tipsAmount2", "DF852E"}, {"tipsAmount3", "DF852F"}};
    static constexpr std::pair<const char*, const char*> kPercentages[] = {
        {"tipsPercentage1", "DF8542"}, {"tipsPercentage2", "DF8543"}, {"tipsPercentage3", "DF8544"}};
    for (const auto& [key, tag] : kTips) {
      if (const std::string* t = textOf(input, key); t != nullptr && !t->empty()) {
        appendDigits(payload, tag, getAmountTagValue_AmountOrCashback(*t, exponent));
      }
    }
    for (const auto& [key, tag] : kPercentages) {
      if (const std::string* t = textOf(input, key); t != nullptr && !t->empty()) {
        appendDigits(payload, tag, getAmountTagValue_TipsPercentage(*t));
      }
    }
  }
  return payload;
}

// ---------------------------------------------------------------------------------------------------------------
// Received amounts and debug texts

std::string ZazEvezov3_Amount::getAmountStringByNumberOfExponent(int numberOfExponent,
                                                                 const std::string& amountTagValue) {
  // Turns a received digit string back into a readable amount, the reverse of
  // getAmountTagValue_AmountOrCashback. An exponent outside 0 to 4 or text that is not digits
  // gives an empty string.
  if (numberOfExponent < 0 || numberOfExponent > 4) return "";
  if (!dec::isDigits(amountTagValue)) return "";
  const auto fractionDigits = static_cast<size_t>(numberOfExponent);
  // One digit more than the fraction guarantees something before the point: "5" with exponent 2
  // becomes "005" and splits into "0" and "05".
  const std::string padded = dec::padLeft(amountTagValue, fractionDigits + 1);
  const size_t split = padded.size() - fractionDigits;
  // Only the whole part loses its leading zeros; those of the fraction carry value. "000000001250"
  // with exponent 2 gives "12.50".
  std::string out = dec::withoutLeadingZeros(std::string_view(padded).substr(0, split));
  if (fractionDigits > 0) out += "." + padded.substr(split);
  return out;
}

std::string ZazEvezov3_Amount::getAmountDebugString_TransactionType(int64_t transactionType) {
  std::string name = "❌ Unknown";
  for (const TransactionType& t : kTransactionTypes) {
    if (t.value == transactionType) name = t.name;
  }
  // For an unknown type the code shown is the default 04, the byte that would actually be sent.
  return "💰 TransactionType: " + name + " (0x" + getAmountTagValue_TransactionType(transactionType) + ")";
}

std::string ZazEvezov3_Amount::getAmountDebugString_AmountInputType(int64_t amountInputType) {
  std::string name = "❌ Unknown";
  for (const AmountInputType& t : kAmountInputTypes) {
    if (t.value == amountInputType) name = t.name;
  }
  // An unknown input type is shown with 00, again the byte the payload would carry.
  return "💰 AmountInputType: " + name + " (0x" + getAmountTagValue_AmountInputType(amountInputType) + ")";
}

}  // namespace drennik
