/*
 * Turns a selected card mode, the connected reader's details and a gateway dictionary into the
 * dictionary that starts a card read, and judges which amounts are fit for one. build assembles
 * that dictionary through checkCardMode, terminalTime and amountText, and startBlock renders such
 * a dictionary as console text. The amount checks stand apart: isAcceptableAmount and
 * isAcceptableSurcharge both rest on wholeCents, while build calls neither and formats whatever
 * total it is given. Nothing is kept between calls.
 */
#include "reader_manager/VarneloTransactionData.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/dates/DateFormatter.h"

using DeviceMode = VarneloSharedAttr::VarneloDeviceMode;

namespace {
// This and kCentsLimit are one bound in two units, dollars and cents, so they must change
// together.
constexpr double kAmountLimit = 1e10;
constexpr int64_t kCentsLimit = 1'000'000'000'000;  // 10^10 dollars
constexpr int kSignificantDigits = 15;
}  // namespace

std::optional<int64_t> VarneloTransactionData::checkCardMode(std::optional<DeviceMode> selectedDeviceMode,
                                                             const platform::Dictionary& connectedDeviceInfo) {
  if (!selectedDeviceMode) return std::nullopt;
  switch (*selectedDeviceMode) {
    case DeviceMode::cardDeviceMode_Swipe:
    case DeviceMode::cardDeviceMode_SwipeOrInsert:
      return VarneloSharedAttr::rawValue(*selectedDeviceMode);
    case DeviceMode::cardDeviceMode_SwipeOrInsertOrTap: {
      // A value that is present but not a boolean is treated like a missing one: no mode is
      // returned, rather than a guess at tap support.
      const platform::Value* nfc = platform::lookup(connectedDeviceInfo, "isSupportedNfc");
      if (nfc == nullptr || nfc->boolValue() == nullptr) return std::nullopt;
      return VarneloSharedAttr::rawValue(*nfc->boolValue() ? DeviceMode::cardDeviceMode_SwipeOrInsertOrTap
                                                            : DeviceMode::cardDeviceMode_SwipeOrInsert);
    }
    default:
      return std::nullopt;
  }
}

std::string VarneloTransactionData::amountText(const platform::Dictionary& gatewayDict) {
  const platform::Value* total = platform::lookup(gatewayDict, "total");
  double amount = (total != nullptr && total->doubleValue() != nullptr) ? *total->doubleValue() : 0.0;
  // A negative zero would print as "-0.00".
  if (amount == 0.0) amount = 0.0;
  // The largest amount wholeCents accepts needs 14 bytes here, "9999999999.99" and its terminator;
  // anything too long for the buffer is cut by snprintf, not written past the end.
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", amount);
  return text;
}

std::optional<int64_t> VarneloTransactionData::wholeCents(double amount) {
  // The reader shows at most ten digits before the decimal point.
  if (!std::isfinite(amount) || amount < 0.0 || amount >= kAmountLimit) return std::nullopt;
  // Negative zero passes the range test above, but would print with a leading minus sign and shift
  // every digit position read below, so both zeros leave here.
  if (amount == 0.0) return 0;
  // A binary double holds 12.34 as 1233.999... cents and 0.1 + 0.2 as 30.000000000000004, so the cents are judged
  // on the amount's first 15 significant digits, all a double is sure to hold (DBL_DIG): "d.dddddddddddddde+XX".
  char text[32];
  std::snprintf(text, sizeof text, "%.*e", kSignificantDigits - 1, amount);
  // text[0] is the one digit before the point and text[1] the point itself, so the other 14 digits
  // sit at indexes 2 to 15. 12.34 prints as "1.23400000000000e+01" and gives the mantissa
  // 123400000000000.
  int64_t mantissa = text[0] - '0';
  for (int i = 2; i <= kSignificantDigits; ++i) mantissa = mantissa * 10 + (text[i] - '0');
  // Index 16 is the 'e', so parsing starts at index 17 with the exponent's sign, which atoi reads
  // too.
  const int exponent = std::atoi(text + kSignificantDigits + 2);
  // amount = mantissa x 10^(exponent - 14), so its cents are mantissa / 10^(12 - exponent): whole only when the
  // digits below the cent are all zero. 10^15 already exceeds any 15-digit mantissa.
  const int belowCent = (kSignificantDigits - 3) - exponent;
  // This stops amounts under one cent: 0.001 has exponent -3 and belowCent 15, while 0.01 has 14
  // and goes on to give 1. It also keeps scale at 10^14 or less, well inside int64_t.
  if (belowCent >= kSignificantDigits) return std::nullopt;
  int64_t scale = 1;
  for (int i = 0; i < belowCent; ++i) scale *= 10;
  // For 12.34 belowCent is 11 and 123400000000000 divides evenly by 10^11, giving 1234 cents. For
  // 12.345 the remainder is 50000000000, so the amount is refused.
  if (belowCent < 0 || mantissa % scale != 0) return std::nullopt;
  const int64_t cents = mantissa / scale;
  // Read to 15 digits, 9999999999.9999999 is 10^10.
  if (cents >= kCentsLimit) return std::nullopt;
  return cents;
}

bool VarneloTransactionData::isAcceptableAmount(double amount) {
  const auto cents = wholeCents(amount);
  return cents && *cents > 0;
}

bool VarneloTransactionData::isAcceptableSurcharge(double amount) { return wholeCents(amount).has_value(); }

std::string VarneloTransactionData::terminalTime(platform::dates::Date now) {
  return platform::dates::format(now, "yyMMddHHmmss");
}

platform::Dictionary VarneloTransactionData::build(std::optional<DeviceMode> selectedDeviceMode,
                                                   const platform::Dictionary& connectedDeviceInfo,
                                                   const platform::Dictionary& gatewayDict,
                                                   platform::dates::Date now) {
  platform::Dictionary txn;
  for (const char* key : {"checkCardTimeout", "setAmountTimeout", "selectApplicationTimeout", "pinEntryTimeout",
                          "onlineProcessTimeout", "finalConfirmTimeout"}) {
    txn[key] = kReaderTimeout;
  }
  // Without a usable mode the key is left out altogether, and startBlock then prints *EMPTY* for
  // it.
  if (auto mode = checkCardMode(selectedDeviceMode, connectedDeviceInfo)) txn["checkCardMode"] = *mode;
  txn["emvOption"] =
      VarneloSharedAttr::rawValue(VarneloSharedAttr::VarneloHALVEKEMVOption::emvOption_StartWithForceOnline);
  txn["terminalTime"] = terminalTime(now);
  txn["transactionType"] =
      VarneloSharedAttr::rawValue(VarneloSharedAttr::VarneloHALVEKTransactionType::devTransactionType_Goods);
  txn["amount"] = amountText(gatewayDict);
  txn["currencyCode"] = kCurrencyCode;
  txn["currencyCharacters"] = platform::Array{
      VarneloSharedAttr::rawValue(VarneloSharedAttr::VarneloHALVEKCurrencyChars::devCurrencyCharacter_Dollar)};
  return txn;
}

std::vector<std::string> VarneloTransactionData::startBlock(const platform::Dictionary& txnData) {
  auto text = [&](const char* key) {
    const platform::Value* v = platform::lookup(txnData, key);
    if (v == nullptr) return std::string("*EMPTY*");
    // Strings are printed bare; other types, such as the integer mode or the currency array, go
    // through description().
    if (const std::string* s = v->stringValue()) return *s;
    return v->description();
  };
  return {
      "\n\n ------------ startEMV Data Begins ----------------\n",
      "Card Input Mode: " + text("checkCardMode") + "\n",
      "Terminal Time: " + text("terminalTime") + "\n",
      "Transaction Type: " + text("transactionType") + "\n",
      "Amount: " + text("amount"),
      "Currency Code: " + text("currencyCode"),
      "Currency Characters: " + text("currencyCharacters") + "\n",
      " ------------ startEMV Data Ends ----------------\n",
  };
}
