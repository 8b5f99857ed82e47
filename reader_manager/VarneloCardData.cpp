/*
 * Turns the dictionary a driver reports for a swipe into three independent answers: what the
 * service code asks for, which encrypted track to use, and the application's card record. No state
 * is kept between calls, and an absent key leaves its part of the answer at the default. Service
 * code and expiry go through characters() first, so positions count whole characters.
 */
#include "reader_manager/VarneloCardData.h"

namespace {

// Length of the UTF-8 sequence starting with `lead`, or 1 for a byte that cannot start one.
size_t sequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

std::optional<int> digit(const std::string& character) {
  if (character.size() != 1 || character[0] < '0' || character[0] > '9') return std::nullopt;
  return character[0] - '0';
}

}  // namespace

std::vector<std::string> VarneloCardData::characters(std::string_view text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    size_t n = sequenceLength(static_cast<unsigned char>(text[i]));
    // A sequence cut off by the end of the text falls back to one byte, which keeps the
    // continuation check below in bounds. Bytes E2 82 41 fail that check at 41 and come out as
    // three entries.
    if (i + n > text.size()) n = 1;
    for (size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
        n = 1;
        break;
      }
    }
    out.emplace_back(text.substr(i, n));
    i += n;
  }
  return out;
}

VarneloCardData::ServiceCodeActions VarneloCardData::serviceCodeActions(const platform::Dictionary& cardData) {
  ServiceCodeActions actions;
  const auto serviceCode = platform::stringFor(cardData, "serviceCode");
  if (!serviceCode) return actions;
  const auto chars = characters(*serviceCode);
  if (chars.size() != 3) return actions;
  if (auto first = digit(chars.front())) actions.chipCard = (*first == 2 || *first == 6);
  // The two digits are judged separately: "201" sets only chipCard, while "620" sets both flags if
  // encTrack2 has text.
  if (auto last = digit(chars.back())) {
    const bool pinDigit = *last == 0 || *last == 3 || *last == 5 || *last == 6 || *last == 7;
    const auto track2 = platform::stringFor(cardData, "encTrack2");
    actions.pinRequired = pinDigit && track2 && !track2->empty();
  }
  return actions;
}

std::string VarneloCardData::chooseTrack(const platform::Dictionary& cardData) {
  for (const char* key : {"encTrack1", "encTrack2"}) {
    const auto track = platform::stringFor(cardData, key);
    // The Corvane driver gives "" for a track the card does not have, the HALVEK driver " ": neither is a track.
    if (track && *track != " " && !track->empty()) return *track;
  }
  return "N/A";
}

VarneloCardInfo VarneloCardData::cardInfo(const platform::Dictionary& cardData,
                                          std::string (*brand)(const std::string& maskedPAN)) {
  VarneloCardInfo info;
  if (auto name = platform::stringFor(cardData, "cardholderName")) info["cardHolderName"] = *name;
  if (auto expiry = platform::stringFor(cardData, "expiryDate")) {
    const auto chars = characters(*expiry);
    if (chars.size() >= 2) {
      // "2712" gives year "27" and month "12"; "27" alone still sets the month key, to an empty
      // string.
      info["cardExpiryYear"] = chars[0] + chars[1];
      std::string month;
      for (size_t i = 2; i < chars.size(); ++i) month += chars[i];
      info["cardExpiryMonth"] = month;
    }
  }
  if (auto pan = platform::stringFor(cardData, "maskedPAN")) {
    info["cardNumber"] = *pan;
    // Called without a null check, so brand must point to a function whenever maskedPAN is
    // present.
    info["cardType"] = brand(*pan);
  }
  return info;
}
