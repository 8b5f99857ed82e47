// The contactless start's tags.
#include "drivers/corvane/sdk/device/DUV_ContactlessTags.h"

#include <cstdio>

#include "drivers/corvane/sdk/DUVUtility.h"

namespace morvask::duv {

namespace {

// EMV Book 3 Annex A: amount authorised, transaction type. DFEF37/DFEF3C are the reader's own.
constexpr const char* kTagAmount = "9F02";
constexpr const char* kTagType = "9C";
constexpr const char* kTagInterfaces = "DFEF37";
constexpr const char* kTagPollTimeout = "DFEF3C";
constexpr const char* kInterfacesAll = "07";
constexpr const char* kInterfacesStripeOnly = "01";
constexpr const char* kInterfacesDefault = "02";
constexpr int kTimeoutDigits = 4;

// The numeric value of a DFEF37 entry (hex text or bytes).
uint32_t interfacesValue(const platform::Value& v) {
  if (const auto* b = v.bytesValue()) return b->empty() ? 0 : b->back();
  if (const auto* s = v.stringValue()) return DUVUtility::hex2int(*s);
  return 0;
}

}  // namespace

ContactlessTags contactlessTags(platform::Dictionary tags, const std::string& amountDigits, int32_t type,
                                int32_t timeout, bool allInterfacesReader, bool allInterfaces, bool stripeOnly) {
  ContactlessTags out;
  out.tags = std::move(tags);
  auto& t = out.tags;
  if (t.find(kTagAmount) == t.end()) t.emplace(kTagAmount, amountDigits);
  if (t.find(kTagType) == t.end()) {
    char text[3];
    std::snprintf(text, sizeof text, "%02x", static_cast<unsigned>(type) & 0xFFu);
    t.emplace(kTagType, std::string(text));
  }
  if (!allInterfacesReader) return out;
  if (t.find(kTagInterfaces) == t.end()) {
    const char* choice = kInterfacesDefault;
    if (allInterfaces) {
      choice = kInterfacesAll;
      out.usedAllInterfaces = true;
    } else if (stripeOnly) {
      choice = kInterfacesStripeOnly;
      out.usedStripeOnly = true;
    }
    t.emplace(kTagInterfaces, std::string(choice));
  }
  if (t.find(kTagPollTimeout) == t.end()) {
    // "01" when the interfaces value is odd, then the time-out in at least four digits (a longer one as it is).
    const bool odd = interfacesValue(t.at(kTagInterfaces)) & 1u;
    const std::string seconds = std::to_string(timeout);
    std::string value = odd ? "01" : "00";
    value += seconds.size() >= kTimeoutDigits ? seconds : DUVUtility::padLeftZeros(seconds, kTimeoutDigits);
    t.emplace(kTagPollTimeout, value);
  }
  return out;
}

}  // namespace morvask::duv
