/*
 * Builds console text from tag values, EMV records and return codes. A clear value goes through
 * clearTagValue, which asks isClearCardTag and hands only unmasked tags on to valueText; valueText
 * itself masks nothing, so clear card data must not be given to it directly. For a whole record,
 * describe lists tag names through tagNames instead of values.
 */
#include "drivers/corvane/adapter/CRVNConsoleText.h"

#include <array>
#include <cctype>
#include <cstdio>

#include "drivers/corvane/sdk/DUVUtility.h"

namespace morvask {

namespace {

// EMV Book 3 Annex A: the tags that carry the PAN, track data, cardholder name or expiry in clear.
constexpr std::array<std::string_view, 8> kClearCardTags{"5A", "57", "56", "5F20", "5F24", "9F1F", "9F20", "9F6B"};

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// ISO 7816-4 5.2.2: bit 6 of a tag's first byte marks a constructed data object.
bool isConstructedTag(std::string_view tag) {
  // Two hex digits give the first byte: "70" has 0x20 set and is constructed, while "9F" is 1001
  // 1111 in binary and is not.
  const auto first = DUVUtility::hexToData(tag.substr(0, 2));
  return first && !first->empty() && ((*first)[0] & 0x20) != 0;
}

std::string tagNames(const std::optional<platform::Dictionary>& tags) {
  // A missing dictionary reads "none" and a present one without entries "empty", so the two stay
  // apart in the text.
  if (!tags) return "none";
  std::string out;
  for (const auto& [tag, value] : tags.value()) {
    (void)value;
    if (!out.empty()) out += ",";
    out += tag;
  }
  return out.empty() ? "empty" : out;
}

}  // namespace

bool CRVNConsoleText::isClearCardTag(std::string_view tag) {
  // The table is upper case and compared exactly, so "5f20" must become "5F20" to match.
  const std::string t = upper(tag);
  for (auto clear : kClearCardTags) {
    if (t == clear) return true;
  }
  return isConstructedTag(t);
}

std::string CRVNConsoleText::clearTagValue(std::string_view tag, const platform::Value& value) {
  if (isClearCardTag(tag)) return kMask;
  return valueText(value);
}

std::string CRVNConsoleText::valueText(const platform::Value& value) {
  if (const auto* bytes = value.bytesValue()) return DUVUtility::dataToHexString(*bytes);
  if (const auto* text = value.stringValue()) return *text;
  return value.description();
}

std::string CRVNConsoleText::describe(const DUVEMVData& record) {
  std::string out = "resultCode: " + std::to_string(record.resultCode) +
                    ", resultCodeV2: " + std::to_string(record.resultCodeV2) +
                    ", cardType: " + std::to_string(record.cardType) +
                    ", encryptionMode: " + std::to_string(record.encryptionMode);
  out += ", KSN: " + (record.KSN ? DUVUtility::dataToHexString(*record.KSN) : std::string("none"));
  out += ", unencryptedTags: " + tagNames(record.unencryptedTags);
  out += ", encryptedTags: " + tagNames(record.encryptedTags);
  out += ", maskedTags: " + tagNames(record.maskedTags);
  out += std::string(", hasAdvise: ") + (record.hasAdvise ? "true" : "false");
  out += std::string(", hasReversal: ") + (record.hasReversal ? "true" : "false");
  out += std::string(", cardData: ") + (record.cardData ? "present" : "none");
  return out;
}

std::string CRVNConsoleText::codeText(uint32_t code) {
  // The width pads but does not cut: 0x1F prints as 0x001F, and the widest code takes ten
  // characters plus the terminator.
  char text[16];
  std::snprintf(text, sizeof text, "0x%04X", code);
  return text;
}

}  // namespace morvask
