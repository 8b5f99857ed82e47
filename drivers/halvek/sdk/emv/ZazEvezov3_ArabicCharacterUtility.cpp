/*
 * Converts UTF-8 text into the hexadecimal digits of its contextually shaped UTF-16 units. The
 * text is decoded first, then the loop picks a form for a unit from its table row by looking at
 * the units directly before and after it, so no shaping state is carried along. The small helpers
 * read the same table to tell whether a unit joins forward or can end a lam ligature.
 */
#include "drivers/halvek/sdk/emv/ZazEvezov3_ArabicCharacterUtility.h"

#include <unicode/unistr.h>

#include <cstdio>

namespace drennik {

namespace {
constexpr char16_t kLam = 0x0644;
constexpr char16_t kZeroWidthNonJoiner = 0x200C;

using Utility = ZazEvezov3_ArabicCharacterUtility;

const uint32_t* rowOf(char16_t unit) {
  return Utility::isArabicLetter(unit) ? Utility::arabic_forms_b[unit - Utility::kFirstCodePoint] : nullptr;
}
bool linksForward(char16_t unit) {
  const uint32_t* row = rowOf(unit);
  return row != nullptr && row[Utility::kMedial] != 0;
}
bool isLigatureAlef(char16_t unit) {
  const uint32_t* row = rowOf(unit);
  return row != nullptr && row[Utility::kLigatureIsolated] != 0;
}
}  // namespace

Utility& Utility::sharedInstance() {
  static Utility* instance = new Utility();
  return *instance;
}

bool Utility::containsArabicLetter(std::string_view utf8) {
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), utf8.size()));
  for (int32_t i = 0; i < text.length(); ++i) {
    if (isArabicLetter(text.charAt(i))) return true;
  }
  return false;
}

std::string Utility::convertToPresentationB(std::string_view utf8) const {
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), utf8.size()));
  const int32_t length = text.length();
  std::string out;
  out.reserve(static_cast<size_t>(length) * 4);
  for (int32_t i = 0; i < length; ++i) {
    const char16_t c = text.charAt(i);
    const char16_t p = i > 0 ? text.charAt(i - 1) : char16_t{0};
    const char16_t n = i + 1 < length ? text.charAt(i + 1) : char16_t{0};
    uint32_t shaped = c;
    if (const uint32_t* row = rowOf(c)) {
      if (c == kLam && isLigatureAlef(n)) {
        shaped = rowOf(n)[linksForward(p) ? kLigatureFinal : kLigatureIsolated];
      } else if (p == kLam && isLigatureAlef(c)) {
        shaped = kNoOutput;  // drawn by the ligature of the lam before it
      } else {
        // The next letter counts 2 and the previous one 1, which gives the column directly: joined
        // on both sides is 2 * 1 + 1 = 3, medial. At either end of the text the neighbour is 0,
        // which has no row and joins nothing.
        const int column = 2 * ((isArabicLetter(n) && linksForward(c)) ? 1 : 0) + (linksForward(p) ? 1 : 0);
        // A character without presentation forms (a mark, a digit) prints as itself rather than as U+0000.
        shaped = row[column] != 0 ? row[column] : c;
      }
    }
    // The non-joiner is dropped only here, after it has served as a neighbour without a row and so
    // kept the letters around it apart.
    if (shaped == kNoOutput || shaped == kZeroWidthNonJoiner) continue;
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04X", static_cast<unsigned>(shaped & 0xFFFF));
    out += digits;
  }
  return out;
}

}  // namespace drennik
