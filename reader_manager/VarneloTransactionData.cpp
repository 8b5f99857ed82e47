#include "reader_manager/VarneloTransactionData.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "platform/dates/DateFormatter.h"

using DeviceMode = VarneloSharedAttr::VarneloDeviceMode;

std::optional<int64_t> VarneloTransactionData::checkCardMode(std::optional<DeviceMode> selectedDeviceMode,
                                                             const platform::Dictionary& connectedDeviceInfo) {
  if (!selectedDeviceMode) return std::nullopt;
  switch (*selectedDeviceMode) {
    case DeviceMode::cardDeviceMode_Swipe:
    case DeviceMode::cardDeviceMode_SwipeOrInsert:
      return VarneloSharedAttr::rawValue(*selectedDeviceMode);
    case DeviceMode::cardDeviceMode_SwipeOrInsertOrTap: {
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
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", amount);
  return text;
}

bool VarneloTransactionData::isAcceptableAmount(double amount) {
  // The reader shows at most ten digits before the decimal point.
  if (!std::isfinite(amount) || !(amount > 0.0) || amount >= 1e10) return false;
  // The reader is sent the amount as two-decimal text while the sale rounds the same total to cents; the two agree
  // only on whole cents, so nothing else may start a read. A binary double holds 12.34 as 1233.999... cents, so
  // whole cents are judged on its shortest decimal text: at most two decimals (0.125, 0.015 and 1e-9 have more).
  char text[400];  // the shortest fixed text of a positive double below 10^10 is far shorter
  const auto [end, ec] = std::to_chars(text, text + sizeof text, amount, std::chars_format::fixed);
  if (ec != std::errc()) return false;
  const std::string_view shortest(text, static_cast<size_t>(end - text));
  const size_t point = shortest.find('.');
  return point == std::string_view::npos || shortest.size() - point - 1 <= 2;
}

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
