#pragma once
// Reading the card data a driver reports for a swiped card. Lengths are counted in characters (Unicode scalar
// values), never in bytes, and no step reads past a short value.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Value.h"
#include "reader_manager/VarneloMasterDelegate.h"

class VarneloCardData {
 public:
  // The text split into characters; a byte that is not valid UTF-8 counts as one character.
  static std::vector<std::string> characters(std::string_view text);

  // What a magnetic-stripe service code (ISO/IEC 7813) asks of the read.
  struct ServiceCodeActions {
    bool chipCard = false;     // first digit 2 or 6: the card has a chip and should be inserted
    bool pinRequired = false;  // last digit 0, 3, 5, 6 or 7 and an encrypted track 2 to enter a PIN against
  };
  // Both false unless "serviceCode" is a string of exactly three characters whose first and last are digits.
  static ServiceCodeActions serviceCodeActions(const platform::Dictionary& cardData);

  // "encTrack1" unless it is missing, empty or a single space, then "encTrack2" likewise, else "N/A".
  static std::string chooseTrack(const platform::Dictionary& cardData);

  // The card record for the application; `brand` gives the card type of the masked number. An expiry of fewer
  // than two characters gives no expiry keys.
  static VarneloCardInfo cardInfo(const platform::Dictionary& cardData,
                                  std::string (*brand)(const std::string& maskedPAN));
};
