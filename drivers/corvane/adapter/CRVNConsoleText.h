#pragma once
// Console text of the Corvane controllers. Console lines never carry clear card data: the values of clear card
// tags (PAN 5A, track 2 equivalent 57, track 1 56, cardholder name 5F20, expiry 5F24, discretionary data 9F1F and
// 9F20, contactless track 2 9F6B) and of constructed tags (templates may hold any of them) are masked; encrypted
// values, masked values and key serial numbers are printed as they are.
#include <string>
#include <string_view>

#include "drivers/corvane/MorvaskExport.h"
#include "drivers/corvane/sdk/DUVEMVData.h"
#include "platform/Value.h"

namespace morvask {

class MORVASK_EXPORT CRVNConsoleText {
 public:
  static constexpr const char* kMask = "<redacted>";

  // True for a tag (upper- or lower-case hex text) whose clear value must not be printed.
  [[nodiscard]] static bool isClearCardTag(std::string_view tag);
  // The value of a clear tag as printed: lower-case hex of bytes, the text of a string, or the mask.
  [[nodiscard]] static std::string clearTagValue(std::string_view tag, const platform::Value& value);
  // A value printed as it is (encrypted or masked data): lower-case hex of bytes, else its description.
  [[nodiscard]] static std::string valueText(const platform::Value& value);
  // The record's results, card type, KSN and tag names; never a tag value or a track.
  [[nodiscard]] static std::string describe(const DUVEMVData& record);
  // A return code as "0x" and four or more upper-case hex digits.
  [[nodiscard]] static std::string codeText(uint32_t code);
};

}  // namespace morvask
