#pragma once
// The transaction dictionary that starts a reader's EMV card read, built from the read under way.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Value.h"
#include "platform/dates/Date.h"
#include "reader_manager/VarneloSharedAttr.h"

class VarneloTransactionData {
 public:
  // Every reader time-out of a card read, in seconds.
  static constexpr int64_t kReaderTimeout = 60;
  // The reader's currency code (ISO 4217 numeric, US dollar) and its glyph, whatever the read's currency.
  static constexpr const char* kCurrencyCode = "840";

  // "checkCardMode" for the selected mode: swipe and swipe-or-insert as they are; swipe-or-insert-or-tap only when
  // the reader says whether it supports contactless ("isSupportedNfc"): 5 if it does, 3 if not. nullopt otherwise.
  static std::optional<int64_t> checkCardMode(std::optional<VarneloSharedAttr::VarneloDeviceMode> selectedDeviceMode,
                                              const platform::Dictionary& connectedDeviceInfo);
  // The gateway dictionary's "total" as "%.2f"; 0.00 when absent or not a double.
  static std::string amountText(const platform::Dictionary& gatewayDict);
  // True only for a positive whole number of cents below 10^10 (the reader's text and the sale's cents then agree);
  // false for anything else: not a number, zero or negative, a fraction of a cent, or 10^10 and above.
  static bool isAcceptableAmount(double amount);
  // "terminalTime": the local date and time as yyMMddHHmmss (calendar year, so the year is right at New Year).
  static std::string terminalTime(platform::dates::Date now);

  static platform::Dictionary build(std::optional<VarneloSharedAttr::VarneloDeviceMode> selectedDeviceMode,
                                    const platform::Dictionary& connectedDeviceInfo,
                                    const platform::Dictionary& gatewayDict, platform::dates::Date now);

  // The console block that describes a transaction dictionary before it goes to the reader.
  static std::vector<std::string> startBlock(const platform::Dictionary& txnData);
};
