// The CA public key parsers of the list, detail and removal replies (EMV Book 2, 6.2: a key is named by its RID
// and index; the reader adds the slot it is stored in).
#include <set>

#include "drivers/halvek/sdk/channel/protocol/CH3_TlvCodec.h"
#include "drivers/halvek/sdk/emv/CAPK.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_MainController.h"

namespace drennik {

namespace {

constexpr const char* kTag_CapkList = "FF8241";
constexpr const char* kTag_CapkEntry = "FF8242";
constexpr size_t kIndexDigits = 2;
constexpr size_t kMaxExponentDigits = 6;

std::string field(const platform::Dictionary& tags, const std::string& tag) {
  return platform::stringFor(tags, tag).value_or("");
}

// The value of each "FF8242" item of a TLV text, in order.
std::vector<std::string> capkEntries(const std::string& tlv) {
  std::vector<std::string> entries;
  for (const platform::Value& item : CH3_TlvCodec::convertTlvHexStringToArrayOfDict(tlv)) {
    const platform::Dictionary* one = item.dictionaryValue();
    if (one == nullptr) continue;
    if (auto entry = platform::stringFor(*one, kTag_CapkEntry)) entries.push_back(*entry);
  }
  return entries;
}

// The reader may send a longer index item; the key index is its last byte.
std::string lastIndexDigits(std::string index) {
  return index.size() > kIndexDigits ? index.substr(index.size() - kIndexDigits) : index;
}

}  // namespace

platform::Array ZazEvezov3_MainController::CAPKUtility_getCAPKListArray(const std::string& tlv) const {
  platform::Array list;
  const auto keys = platform::stringFor(CH3_TlvCodec::convertTlvHexStringToDict(tlv), kTag_CapkList);
  if (!keys) return list;
  const std::string location = getTagIdByTagName("CAPK_location");
  const std::string rid = getTagIdByTagName("CAPK_rid");
  const std::string index = getTagIdByTagName("CAPK_index");
  for (const std::string& entry : capkEntries(*keys)) {
    const platform::Dictionary tags = CH3_TlvCodec::convertTlvHexStringToDict(entry);
    auto capk = std::make_shared<CAPK>();
    capk->location = field(tags, location);
    capk->rid = field(tags, rid);
    capk->index = lastIndexDigits(field(tags, index));
    list.emplace_back(std::move(capk));
  }
  return list;
}

std::shared_ptr<CAPK> ZazEvezov3_MainController::CAPKUtility_getCAPKListDetailObject(const std::string& tlv) const {
  for (const std::string& entry : capkEntries(tlv)) {
    const platform::Dictionary tags = CH3_TlvCodec::convertTlvHexStringToDict(entry);
    if (tags.empty()) continue;
    auto capk = std::make_shared<CAPK>();
    capk->location = field(tags, getTagIdByTagName("CAPK_location"));
    capk->rid = field(tags, getTagIdByTagName("CAPK_rid"));
    capk->index = lastIndexDigits(field(tags, getTagIdByTagName("CAPK_index")));
    capk->exponent = field(tags, getTagIdByTagName("CAPK_exponent")).substr(0, kMaxExponentDigits);
    capk->size = field(tags, getTagIdByTagName("CAPK_size"));
    capk->modulus = field(tags, getTagIdByTagName("CAPK_modulus"));
    capk->checksum = field(tags, getTagIdByTagName("CAPK_checksum"));
    return capk;
  }
  return nullptr;
}

platform::Array ZazEvezov3_MainController::CAPKUtility_filterDuplicatedCAPKListArray(const platform::Array& list) {
  platform::Array kept;
  std::set<std::string> locations;
  for (const platform::Value& item : list) {
    const auto capk = item.objectAs<CAPK>();
    if (capk && !locations.insert(capk->location).second) continue;
    kept.push_back(item);
  }
  return kept;
}

}  // namespace drennik
