#pragma once
// Card brand from a card number, masked or clear, by an ordered list of prefix-and-length rules.
#include <string>

class VarneloCardBrand {
 public:
  // "AMEX", "VISA", "MASTERCARD", "DISCOVER" or "UNKNOWN". Lengths count UTF-16 units; mask characters count
  // like digits.
  static std::string determine(const std::string& maskedPAN);
};
