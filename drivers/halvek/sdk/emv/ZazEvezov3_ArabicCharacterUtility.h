#pragma once
// Contextual shaping of Arabic text for the readers' printers, which print Presentation Forms but do not join
// letters themselves: each letter becomes its isolated, final, initial or medial form (Unicode Arabic
// Presentation Forms-B, and Forms-A for the Persian/Urdu letters), lam followed by alef becomes one ligature.
#include <cstdint>
#include <string>
#include <string_view>

#include "drivers/halvek/DrennikExport.h"

namespace drennik {

class DRENNIK_EXPORT ZazEvezov3_ArabicCharacterUtility {
 public:
  static constexpr uint32_t kFirstCodePoint = 0x0621;
  static constexpr uint32_t kLastCodePoint = 0x06CC;
  static constexpr int kRowCount = kLastCodePoint - kFirstCodePoint + 1;  // 172
  // Columns: isolated, final, initial (0: does not join forward), medial (non-zero: links to the next letter),
  // two no-output marks, and for the alefs the lam-alef ligature isolated and final.
  static constexpr int kIsolated = 0, kFinal = 1, kInitial = 2, kMedial = 3, kLigatureIsolated = 6,
                       kLigatureFinal = 7;
  static constexpr uint32_t kNoOutput = 0xFFFFFFFF;
  static const uint32_t arabic_forms_b[kRowCount][8];

  static ZazEvezov3_ArabicCharacterUtility& sharedInstance();

  static bool isArabicLetter(uint32_t unit) { return unit >= kFirstCodePoint && unit <= kLastCodePoint; }
  // Whether the UTF-8 text holds any character of U+0621..U+06CC.
  static bool containsArabicLetter(std::string_view utf8);
  // The UTF-8 text shaped, as upper-case hexadecimal UTF-16 code units (four digits each). Zero width
  // non-joiners are removed (they only break the joining); characters without a presentation form are kept.
  std::string convertToPresentationB(std::string_view utf8) const;

 private:
  ZazEvezov3_ArabicCharacterUtility() = default;
};

}  // namespace drennik
