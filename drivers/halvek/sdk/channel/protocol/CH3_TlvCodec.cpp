/*
 * Decodes tag-length-value data from the reader into dictionaries, gives known tags readable
 * names, and writes such data back as hexadecimal text. Text input is turned into bytes and then
 * walked item by item; the dictionary forms share one walker loop, while the array form has its
 * own so that order and repeated tags survive. The named decoders work on the resulting
 * dictionary, not on the bytes. Malformed input leads to a log line or a shorter or empty result,
 * so an empty result can mean either no items or refused input.
 */
#include "drivers/halvek/sdk/channel/protocol/CH3_TlvCodec.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory_resource>
#include <optional>
#include <utility>
#include <vector>

#include "drivers/halvek/sdk/channel/protocol/CH3_HexText.h"
#include "platform/BerTlv.h"
#include "platform/Console.h"
#include "platform/Hex.h"

namespace drennik {

using platform::Bytes;
using platform::Dictionary;

namespace {

// The reader's length forms; tags of any length.
constexpr platform::BerTlvRules kReaderTlv{platform::BerLengthForm::halvekReader};

// A single 00 byte where a tag would start: padding, the data ends there.
bool isPadding(const platform::BerTlvItem& item) { return item.tag.size() == 1 && item.tag[0] == 0x00; }

// Orders tags by their bytes, as their hexadecimal texts sort: a tag's items are found again without making its text
// for each, and the texts go into the dictionary in its own order.
struct TagBytesLess {
  // The first differing byte decides, and a tag that is the start of another sorts first.
  // Upper-case hexadecimal digits rise in the same order as their values in ASCII, which is why
  // byte order and text order agree.
  bool operator()(std::span<const uint8_t> a, std::span<const uint8_t> b) const {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
      if (a[i] != b[i]) return a[i] < b[i];
    }
    return a.size() < b.size();
  }
};

// Only an odd length is refused. CH3_hexToBytes would put a zero in front of such text and move
// every tag and length by half a byte. Other unreadable characters pass and are decoded leniently.
// The length is taken before trimming, so surrounding whitespace counts towards it.
std::optional<Bytes> hexInput(const std::string& tlv, const char* logPrefix) {
  if (tlv.size() % 2 != 0) {
    platform::Console::logf("%s: odd-length hexadecimal text (%zu characters)", logPrefix, tlv.size());
    return std::nullopt;
  }
  return CH3_hexToBytes(tlv);
}

struct FriendlyKey {
  const char* tag;
  const char* key;
};

// Names used by decodeTlv_AID alone. Several of these tags mean something else in kCustomTags, for
// example DF20 is contactlessTACDefault here and emvOption there, so the two tables can't be
// merged.
const FriendlyKey kAidKeys[] = {
    {"DF837C", "appIndex"},
    {"9F06", "aid"},
    {"9F09", "appVersion"},
    {"9F1B", "terminalFloorLimit"},
    {"DF8120", "contactTACDefault"},
    {"DF8121", "contactTACDenial"},
    {"DF8122", "contactTACOnline"},
    {"97", "defaultTDOL"},
    {"9F49", "defaultDDOL"},
    {"DF24", "contactlessTransactionLimit"},
    {"DF26", "contactlessCVMRequiredLimit"},
    {"DF23", "contactlessFloorLimit"},
    {"DF20", "contactlessTACDefault"},
    {"DF21", "contactlessTACDenial"},
    {"DF22", "contactlessTACOnline"},
    {"DF25", "contactlessTransactionLimitODCV"},
};

// Known tags of the data-object lists an application may ask for (EMV Book 3, Annex A).
const char* const kKnownDolTags[] = {
    "4F",   "50",   "57",   "5A",   "82",   "84",   "89",   "8A",   "8E",   "95",   "99",   "9A",   "9B",
    "9C",   "5F20", "5F24", "5F25", "5F2A", "5F30", "5F34", "9F01", "9F02", "9F03", "9F06", "9F07", "9F09",
    "9F0D", "9F0E", "9F0F", "9F10", "9F12", "9F16", "9F1A", "9F1C", "9F1E", "9F21", "9F26", "9F27", "9F33",
    "9F34", "9F35", "9F36", "9F37", "9F39", "9F40", "9F41", "9F4E", "9F53", "9F5B", "9F15",
};

// Name to tag, where one tag may stand under two names, as C3 does for batchKsn and reversalKsn.
// decodeTlv doesn't read this table and names some tags differently: CD is encryptionMethod here
// but is stored as mac there.
const std::pair<const char*, const char*> kCustomTags[] = {
    {"onlineMessageKsn", "C0"},
    {"onlinePinKsn", "C1"},
    {"encOnlineMessage", "C2"},
    {"batchKsn", "C3"},
    {"reversalKsn", "C3"},
    {"maskedPAN", "C4"},
    {"encBatchMessage", "C5"},
    {"encReversalMessage", "C6"},
    {"track2EqKsn", "C7"},
    {"encTrack2Eq", "C8"},
    {"encPAN", "C9"},
    {"encTrack2EqRandomNumber", "CA"},
    {"finalMessage", "CB"},
    {"commandResult", "CC"},
    {"encryptionMethod", "CD"},
    {"epb", "CE"},
    {"encTrack1", "D0"},
    {"encTrack2", "D1"},
    {"encTrack3", "D2"},
    {"productID", "D3"},
    {"packetFormat", "D4"},
    {"applicationVersion", "D5"},
    {"bootloaderVersion", "D6"},
    {"firmwareVersion", "D7"},
    {"uid", "D8"},
    {"batteryLevel", "D9"},
    {"isCharging", "DA"},
    {"isUsbConnected", "DB"},
    {"pinKsn", "DF05"},
    {"emvKsn", "DF06"},
    {"trackKsn", "DF07"},
    {"macKsn", "DF08"},
    {"hardwareVersion", "DF12"},
    {"payloadMac", "DC"},
    {"sessionToken", "DD"},
    {"statusResult", "DE"},
    {"firstSubsidiaryAccountNumber", "DF00"},
    {"secondSubsidiaryAccountNumber", "DF01"},
    {"fullPAN", "DF03"},
    {"terminalTime", "DF04"},
    {"paddingAndCrc", "DF09"},
    {"DOL", "DF0A"},
    {"cardMac", "DF0B"},
    {"cardDataMacAlgorithmIdAndMacDOL", "DF0C"},
    {"displayTextValue", "DF0D"},
    {"checkCardMode", "DF0E"},
    {"coprocessorBootloaderVersion", "DF0F"},
    {"coprocessorVersion", "DF10"},
    {"Coprocessor Application version", "DF11"},
    {"iccAtr", "DF13"},
    {"c-apdu", "DF14"},
    {"R-APDU", "DF15"},
    {"NFC ATR", "DF16"},
    {"NFC C-APDU", "DF17"},
    {"NFC R-APDU", "DF18"},
    {"Number of Receipt", "DF19"},
    {"Print option - Reprint", "DF1A"},
    {"Receipt Index", "DF1B"},
    {"Receipt Content", "DF1C"},
    {"Initial vector for encryption", "DF1D"},
    {"Raw Data for encryption", "DF1E"},
    {"cryptogram", "DF1F"},
    {"emvOption", "DF20"},
    {"orderID", "DF21"},
    {"Display text option", "DF22"},
    {"autoSelectApplication", "DF23"},
    {"applicationIndex", "DF24"},
    {"VendorID", "DF25"},
    {"Flash config data", "DF26"},
    {"applicationNameList", "DF27"},
    {"pinBlock", "DF28"},
    {"Referral result", "DF29"},
    {"transactionResult", "DF2A"},
    {"VIRAR C-APDU", "DF2B"},
    {"VIRAR R-APDU", "DF2C"},
    {"Phone number", "DF2D"},
    {"CommandID Tag", "DF2F"},
    {"OTA Response", "DF30"},
    {"csn", "DF31"},
    {"currencySymbolBitmap", "DF32"},
    {"NFC Pooling Data", "DF33"},
    {"cancelCommand", "DF34"},
    {"cancelResult", "DF35"},
    {"triggerDisplayText", "DF36"},
    {"VendorToken", "DF37"},
    {"userTokenData", "DF38"},
    {"maxDeviceTransmitBlockSize", "DF39"},
    {"maxDeviceReceiveBlockSize", "DF3A"},
    {"selectApplicationRetry", "DF3E"},
    {"ApduLength", "DF43"},
    {"PaddingMethod", "DF44"},
    {"", "DF47"},
    {"RequireAmountConfirm", "DF48"},
    {"", "DF4A"},
    {"", "DF4B"},
    {"checkCardStatus", "DF50"},
    {"pinEntryStatus", "DF51"},
    {"printStatus", "DF52"},
    {"checkCardTimeout", "DF60"},
    {"pinEntryTimeout", "DF61"},
    {"receiptTimeout", "DF62"},
    {"noPaperTimeout", "DF63"},
    {"selectApplicationTimeout", "DF64"},
    {"setAmountTimeout", "DF65"},
    {"phoneNumberEntryTimeout", "DF66"},
    {"onlineProcessTimeout", "DF67"},
    {"finalConfirmTimeout", "DF68"},
    {"emvFlowTlvData", "DF3B"},
    {"emvBatchTlvData", "DF3C"},
    {"emvReversalTlvData", "DF3D"},
    {"amount", "9F02"},
    {"cashback", "9F03"},
    {"currencyCode", "5F2A"},
    {"currencyExponent", "5F36"},
    {"transactionType", "9C"},
    {"CAPK_location", "DF824A"},
    {"CAPK_rid", "DF824B"},
    {"CAPK_expiryDate", "DF824C"},
    {"CAPK_exponent", "DF824D"},
    {"CAPK_modulus", "DF824E"},
    {"CAPK_checksum", "DF824F"},
    {"CAPK_size", "DF8250"},
    {"CAPK_index", "9F22"},
    {"encOnlineMessageTags", "DFDF02"},
    {"encBatchDataTags", "DFDF45"},
    {"encReversalDataTags", "DFDF46"},
    {"encPinKey_FID65", "DF8254"},
    {"encDataKey_FID65", "DF8255"},
    {"encMacKey_FID65", "DF8256"},
    {"Key Usage", "DF5A"},
    {"Encryption method", "DF5B"},
    {"encWorkingKey + KCV", "DF5C"},
    {"InstantCheckICC", "DF8206"},
    {"SessionTokenMode", "DF8303"},
    {"SessionToken_EncRandomNumber", "DF826F"},
    {"voidType", "DF8234"},
    {"authCode", "DF8235"},
    {"systemRef", "DF8236"},
    {"transactionNo", "DF826C"},
    {"transactionDate", "DF826D"},
    {"Authorisation Response Code 授權代碼", "8A"},
    {"Issuer Authentication Data 發卡行認證數據", "91"},
    {"data of injectMasterKey", "DF827D"},
    {"data of onReturnInjectMasterKeyResult", "DF827E"},
    {"errorMessage of onReturnInjectMasterKeyResult", "DF827F"},
    {"encTracks", "DF8257"},
    {"epbRandomNumber", "DF8321"},
    {"data of CheckCard/StartEmv", "DF8314"},
    {"data of onReturnCheckCardResults/onRequestOnlineProcess", "DF8315"},
    {"serialNumber", "DF826E"},
    {"bID (HALVEK Serial Number)", "DF834F"},
    {"cardScheme", "DF8318"},
    {"GprsSettings", "DF8238"},
    {"WiFiSSID", "DF8209"},
    {"WiFiPassword", "DF820A"},
    {"WiFiUrl", "DF8214"},
    {"WiFiPortNumber", "DF8212"},
    {"templateTag0", "E0"},
    {"templateTag1", "E1"},
    {"samCardSlotNumber", "DF8354"},
};

// Length field for a value of the given number of hexadecimal characters, two to a byte. 254
// characters are 127 bytes and give "7F", 256 give "8180", and 512 give "820100". The value must
// stay below 65536 bytes, which convertTlvDictToHexString ensures, because the longest form has
// only two length bytes.
std::string lengthText(size_t chars) {
  const size_t n = chars / 2;
  char buf[8];
  if (chars <= 255) {
    std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned>(n));
  } else if (chars <= 511) {
    std::snprintf(buf, sizeof buf, "81%02X", static_cast<unsigned>(n));
  } else {
    std::snprintf(buf, sizeof buf, "82%02X%02X", static_cast<unsigned>(n >> 8), static_cast<unsigned>(n & 0xFF));
  }
  return buf;
}

}  // namespace

// Format 0 stores the value of each item, format 1 the whole item with its tag and length; any
// other format gives an empty dictionary. The input 9A 01 01 9A 01 02 yields 9A with "02" in
// format 0 and with "9A0102" in format 1.
Dictionary CH3_TlvCodec::convertTlvUnsignedCharDataToDict(const uint8_t* data, int32_t length, int returnDictFormat) {
  Dictionary result;
  if (data == nullptr || length < 1 || (returnDictFormat != 0 && returnDictFormat != 1)) return result;
  platform::BerTlvWalker walker(std::span<const uint8_t>(data, static_cast<size_t>(length)), kReaderTlv);
  // One pass up to padding or the first malformed item (a truncated item is dropped), keeping only each tag's
  // last item: a tag that comes again replaces what came before, and only the last one's value is written out.
  // Nothing grows with the number of items but the distinct tags (a list of every item, twice the input's size,
  // would cost fresh pages from the allocator at every call once it outgrows its thresholds); a reply's few dozen
  // tags fit the buffer here, more go to the heap.
  std::array<std::byte, 2048> buffer;
  // Declared after the buffer and before the map, so that destruction in reverse order removes the
  // map while its memory still exists.
  std::pmr::monotonic_buffer_resource memory(buffer.data(), buffer.size());
  // Tags and parts are held as spans, not copies, so the bytes behind them must stay valid until
  // the loop below has written them out as text.
  std::pmr::map<std::span<const uint8_t>, std::span<const uint8_t>, TagBytesLess> last(&memory);
  // Leaves the loop at the end of the data and at a malformed item alike; the items gathered so
  // far are still returned.
  for (auto step = walker.next(); step.isItem() && !isPadding(step.item); step = walker.next()) {
    last.insert_or_assign(step.item.tag, returnDictFormat == 0 ? step.item.value : step.item.whole());
  }
  std::string key;
  for (const auto& [tag, part] : last) {
    // The key must have its full size before writeHex runs, since that writes through a bare
    // pointer. The one string is reused for all tags.
    key.resize(tag.size() * 2);
    platform::writeHex(tag, key.data());
    // The end is the right hint because the map hands out the tags in the dictionary's own order.
    result.emplace_hint(result.end(), key, CH3_bytesToHex(part));
  }
  return result;
}

Dictionary CH3_TlvCodec::convertTlvUnsignedCharDataToDict(const uint8_t* data, int32_t length) {
  return convertTlvUnsignedCharDataToDict(data, length, 0);
}

Dictionary CH3_TlvCodec::convertTlvDataToDict(std::span<const uint8_t> tlv) {
  if (tlv.empty()) return {};
  // The call below takes a signed 32-bit length, so a larger size has to be refused before the
  // cast.
  if (tlv.size() > static_cast<size_t>(INT32_MAX)) {
    platform::Console::log("decodeTlv error 02: data too long");
    return {};
  }
  return convertTlvUnsignedCharDataToDict(tlv.data(), static_cast<int32_t>(tlv.size()), 0);
}

Dictionary CH3_TlvCodec::convertTlvHexStringToDict(const std::string& tlv) {
  if (tlv.empty()) return {};
  const auto bytes = hexInput(tlv, "decodeTlv error 02");
  if (!bytes) return {};
  return convertTlvDataToDict(*bytes);
}

// Only raw bytes under "tlvData" are accepted; hexadecimal text there gives an empty dictionary.
Dictionary CH3_TlvCodec::convertTlvToDict(const Dictionary& dict) {
  const platform::Value* v = platform::lookup(dict, "tlvData");
  if (v == nullptr || v->bytesValue() == nullptr) return {};
  return convertTlvDataToDict(*v->bytesValue());
}

// Each item becomes a dictionary with one entry, so repeated tags and the input order are kept,
// which the dictionary forms can't do.
platform::Array CH3_TlvCodec::convertTlvHexStringToArrayOfDict(const std::string& tlv) {
  platform::Array items;
  // Shorter text returns quietly, so a single character doesn't produce the odd-length log line.
  if (tlv.size() < 2) return items;
  const auto bytes = hexInput(tlv, "decodeTlv error 02");
  if (!bytes) return items;
  platform::BerTlvWalker walker(*bytes, kReaderTlv);
  // The loop condition lets an error step through, unlike the dictionary form, so that its partial
  // item can be stored.
  for (auto step = walker.next(); !step.isEnd(); step = walker.next()) {
    if (isPadding(step.item)) break;
    // A truncated last item is kept with what there is of it (nothing when its header is cut short).
    items.emplace_back(Dictionary{{CH3_bytesToHex(step.item.tag), CH3_bytesToHex(step.item.value)}});
    // Tested after the item is stored; testing it first would lose the truncated item.
    if (step.isError()) break;
  }
  return items;
}

// The result holds the raw tags and the readable names side by side, except that C3 can be
// removed. The values under the names are copies, so trimming one leaves the entry under the raw
// tag as it was.
Dictionary CH3_TlvCodec::decodeTlv(const std::string& tlv) {
  if (tlv.size() % 2 != 0) {
    platform::Console::logf("decodeTlv error 01: odd-length hexadecimal text (%zu characters)", tlv.size());
    return {};
  }
  Dictionary r = convertTlvHexStringToDict(tlv);
  auto has = [&](const char* tag) { return r.count(tag) != 0; };
  // Call this only after has, because at throws for an absent tag. The pointer can be dereferenced
  // since the conversion above stores text only.
  auto text = [&](const char* tag) { return *r.at(tag).stringValue(); };
  // An absent tag leaves the key alone, so an earlier value survives. With both CD and DF0B
  // present, mac is taken from DF0B; with CD alone it keeps that value. In the same way 99
  // overrides CE for epb.
  auto copy = [&](const char* tag, const char* key) {
    if (has(tag)) r[key] = text(tag);
  };
  // In this order: a later line overwrites an earlier one that sets the same key.
  copy("C0", "onlineMessageKsn");
  copy("C1", "onlinePinKsn");
  copy("C2", "encOnlineMessage");
  if (has("C4")) {
    std::string pan = text("C4");
    // Just one F is taken off: "12345F" becomes "12345".
    if (pan.size() >= 2 && pan.back() == 'F') pan.pop_back();  // odd digit count padded with F
    r["maskedPAN"] = pan;
  }
  // C3 is shared: it is the batch KSN when C5 is present, the reversal KSN when C6 is, and is
  // stored under both names when both are.
  const bool batch = has("C5"), reversal = has("C6");
  copy("C5", "encBatchMessage");
  if (batch && has("C3")) r["batchKsn"] = text("C3");
  copy("C6", "encReversalMessage");
  if (reversal && has("C3")) r["reversalKsn"] = text("C3");
  // Without C5 or C6 nothing says which message C3 belongs to, so the raw entry is dropped from
  // the result too. Otherwise it stays beside its readable name.
  if (!batch && !reversal) r.erase("C3");
  copy("C7", "track2EqKsn");
  copy("C8", "encTrack2Eq");
  copy("C9", "encPAN");
  copy("CA", "encTrack2EqRandomNumber");
  copy("CA", "randomNumber");
  copy("CB", "finalMessage");
  if (has("CC")) {
    std::string sc = text("CC");
    // A service code has three digits, so four characters are cut to the first three: "2010" gives
    // "201". Other lengths are stored unchanged.
    if (sc.size() == 4) sc.resize(3);
    r["serviceCode"] = sc;
  }
  copy("CD", "mac");
  copy("DF0B", "mac");
  copy("CE", "epb");
  copy("DF8203", "encWorkingKey");
  copy("DF8204", "accountSelected");
  copy("DF8321", "epbRandomNumber");
  copy("DF8315", "data");
  copy("99", "epb");
  return r;
}

// Unlike decodeTlv, this returns the readable names alone: tags not listed in kAidKeys are left
// out, and a listed tag that is absent adds no key.
Dictionary CH3_TlvCodec::decodeTlv_AID(const std::string& tlv) {
  if (tlv.size() % 2 != 0) {
    platform::Console::logf("decodeTlv error 01: odd-length hexadecimal text (%zu characters)", tlv.size());
    return {};
  }
  const Dictionary tags = convertTlvHexStringToDict(tlv);
  Dictionary r;
  for (const auto& k : kAidKeys) {
    if (const platform::Value* v = platform::lookup(tags, k.tag)) r[k.key] = *v;
  }
  return r;
}

// Returns the selected items, each with tag, length and value, joined into one text. They come out
// in the dictionary's order, not that of the input or of includeTags, and a repeated tag
// contributes its last item only.
std::string CH3_TlvCodec::filterTlv(const std::string& tlv, const std::vector<std::string>& includeTags) {
  if (tlv.empty()) return {};
  const auto bytes = hexInput(tlv, "decodeTlv error 02");
  if (!bytes || bytes->size() > static_cast<size_t>(INT32_MAX)) return {};
  // Format 1 keeps each item's tag and length as they were read, so nothing has to be encoded
  // again.
  const Dictionary whole =
      convertTlvUnsignedCharDataToDict(bytes->data(), static_cast<int32_t>(bytes->size()), 1);
  std::string out;
  for (const auto& [tag, item] : whole) {
    // The comparison is by exact text, so includeTags must use upper-case digits; "9f02" selects
    // nothing.
    if (std::find(includeTags.begin(), includeTags.end(), tag) != includeTags.end()) out += *item.stringValue();
  }
  return out;
}

// Writes the entries in dictionary order. 9F02 with "000000000100" has 12 characters, so 6 bytes,
// and becomes "9F0206000000000100". One unusable value discards the whole output, not just its own
// entry.
std::string CH3_TlvCodec::convertTlvDictToHexString(const Dictionary& tagsAndValues) {
  std::string out;
  for (const auto& [tag, value] : tagsAndValues) {
    const std::string* v = value.stringValue();
    // 131072 characters are 65536 bytes, one more than two length bytes can express. An odd count
    // would not make whole bytes, and a value that isn't text is refused as well.
    if (v == nullptr || v->size() >= 131072 || v->size() % 2 != 0) {
      platform::Console::log("GALog_TlvErr_2");
      return {};
    }
    out += tag + lengthText(v->size()) + *v;
  }
  return out;
}

// Joins the tags without lengths and lists unknown ones separated by commas. Validation only
// reports: with "9f02" and "FF01", dolString is "9f02FF01" and invalidTag is "FF01", so the caller
// has to act on the second entry.
Dictionary CH3_TlvCodec::convertTagArrayToDolData(const std::vector<std::string>& tags, bool isRequireTagValidation) {
  std::string dol;
  std::string invalid;
  for (const std::string& tag : tags) {
    dol += tag;
    // With validation off, invalidTag stays empty whatever the tags are.
    if (!isRequireTagValidation) continue;
    // An upper-case copy is used for the lookup alone; both results keep the caller's spelling.
    std::string upper = tag;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    const bool known = std::any_of(std::begin(kKnownDolTags), std::end(kKnownDolTags),
                                   [&](const char* k) { return upper == k; });
    if (!known) invalid += (invalid.empty() ? "" : ",") + tag;
  }
  return {{"dolString", dol}, {"invalidTag", invalid}};
}

Dictionary CH3_TlvCodec::getCustomTagDict() {
  Dictionary d;
  for (const auto& [name, tag] : kCustomTags) d.emplace(name, tag);  // first entry of a name wins
  return d;
}

// Searches by exact text and returns an empty string for an unknown tag. Where names share a tag,
// the first in dictionary order answers, so C3 gives batchKsn. The dictionary is built anew for
// each call, which matters when many tags are looked up.
std::string CH3_TlvCodec::getCustomTagName(const std::string& tag) {
  for (const auto& [name, value] : getCustomTagDict()) {
    if (*value.stringValue() == tag) return name;
  }
  return {};
}

std::string CH3_TlvCodec::convertUnsignedCharArrayToString(const uint8_t* data, int32_t length) {
  // A negative length would become a huge size in the cast below, so it is answered with empty
  // text here.
  if (data == nullptr || length < 1) return {};
  return CH3_bytesToHex(std::span<const uint8_t>(data, static_cast<size_t>(length)));
}

// Cuts the data into blocks in order and copies each one. The last block keeps its shorter size
// without padding: 20 bytes split by 8 give blocks of 8, 8 and 4. Empty data gives no blocks.
std::vector<Bytes> CH3_TlvCodec::splitNSDataIntoXbyteArray(std::span<const uint8_t> data, int splitSize) {
  std::vector<Bytes> blocks;
  // A step of 0 would keep the loop at the same position forever.
  if (splitSize < 1) return blocks;
  const size_t step = static_cast<size_t>(splitSize);
  for (size_t i = 0; i < data.size(); i += step) {
    const auto piece = data.subspan(i, std::min(step, data.size() - i));
    blocks.emplace_back(piece.begin(), piece.end());
  }
  return blocks;
}

}  // namespace drennik
