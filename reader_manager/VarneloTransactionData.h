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
  // The amount in whole cents, for an amount from 0 up to (not including) 10^10 that is a whole number of cents
  // when read to 15 significant digits, as a till's sums are (0.1 + 0.2 is 30 cents, 3 x 1.10 is 330); nullopt for
  // anything else: not a number, negative, a genuine fraction of a cent (0.125, 12.345), or 10^10 and above.
  static std::optional<int64_t> wholeCents(double amount);
  // True for a total that can start a read: whole cents (above) and more than zero. The reader's text ("%.2f"),
  // both drivers' encodings and the gateway sale's cents then carry the same number of cents.
  static bool isAcceptableAmount(double amount);
  // True for a tax or tip that may travel with a read: whole cents (above), zero included.
  static bool isAcceptableSurcharge(double amount);
  // "terminalTime": the local date and time as yyMMddHHmmss (calendar year, so the year is right at New Year).
  static std::string terminalTime(platform::dates::Date now);

  static platform::Dictionary build(std::optional<VarneloSharedAttr::VarneloDeviceMode> selectedDeviceMode,
                                    const platform::Dictionary& connectedDeviceInfo,
                                    const platform::Dictionary& gatewayDict, platform::dates::Date now);

  // The console block that describes a transaction dictionary before it goes to the reader.
  static std::vector<std::string> startBlock(const platform::Dictionary& txnData);
};
