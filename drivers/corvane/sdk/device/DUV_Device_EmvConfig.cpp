// The contact EMV kernel's configuration on the ReVOdank2 readers (60-xx): terminal data and major
// configuration, the AID table, the CRL; and the AID, key and CRL lists of both reader generations.
#include "drivers/corvane/sdk/DUVByteReader.h"
#include "drivers/corvane/sdk/DUVUtility.h"
#include "drivers/corvane/sdk/device/DUV_Device.h"
#include "drivers/corvane/sdk/device/DUV_DeviceFraming.h"
#include "drivers/corvane/sdk/device/DUV_EmvConfigExchange.h"
#include "drivers/corvane/sdk/device/DUV_TransactionSupport.h"

namespace morvask {

using namespace duv;

namespace {

// Subcommand bytes of the 60-xx exchange, passed to revoConfig. The public methods keep one order:
// decode the arguments, let refuseConfig judge device type and arguments together, and only then
// build and send a body. Decoded hex and TLV sit in optionals that are dereferenced without
// another test, so nothing may use them ahead of that check.
constexpr uint8_t kSubGetAID = 0x01, kSubRemoveAID = 0x02, kSubSetAID = 0x03, kSubGetTerminal = 0x04;
constexpr uint8_t kSubRemoveTerminal = 0x05, kSubSetTerminal = 0x06, kSubAIDList = 0x07, kSubKeyList = 0x0B;
constexpr uint8_t kSubCRLList = 0x0C, kSubRemoveCRLList = 0x0D, kSubSetCRL = 0x0E;
constexpr uint8_t kSubGetMajor = 0x15, kSubSetMajor = 0x16;
// Legacy types are let through the check in removeApplicationData although the exchange itself
// runs only for the ReVOdank2 types.
constexpr TypeSet kRemoveAIDTypes = kEmvConfigRevoTypes | kEmvConfigLegacyTypes;
// Device type whose setCRLEntries body gets two extra zero bytes at its end.
constexpr int32_t kCRLPaddedReader = 16;

// These four legacy commands go out exactly as they stand, with no bytes behind them.
constexpr uint8_t GET_EMV_AID_LIST[] = {0x72, 0x46, 0x81, 0x04};
constexpr uint8_t REMOVE_EMV_TERMINAL[] = {0x72, 0x46, 0x82, 0x02};
constexpr uint8_t GET_EMV_CAPK_LIST[] = {0x72, 0x46, 0x84, 0x04};
constexpr uint8_t GET_EMV_CRL_LIST[] = {0x72, 0x46, 0x85, 0x04};

// Limits are in hex digits, not bytes: 10 to 32 digits make an AID of 5 to 16 bytes.
constexpr size_t kAIDTextMin = 10;
constexpr size_t kAIDTextMax = 32;
// Two bytes stand ahead of the tags in a dictionary reply; TLV parsing has to start behind them.
constexpr size_t kTagDataSkip = 2;
// This offset counts from the start of the whole answer, not from the start of its data field.
constexpr size_t kMajorAt = 14;
constexpr size_t kKeyIdSize = 6;
constexpr size_t kCRLEntrySize = 9;
// Legacy CRL list entries are 5 bytes against 9 on the ReVOdank2 readers, so the element size a
// caller gets from retrieveCRLList depends on the reader type.
constexpr size_t kLegacyCRLEntrySize = 5;
constexpr size_t kLegacyListMin = 9;  // a legacy AID list answer longer than 8 bytes holds a list

bool aidTextOk(const std::string& aid) { return aid.size() >= kAIDTextMin && aid.size() <= kAIDTextMax; }

// Low byte first, and only the low 16 bits are kept: 0x0123 goes out as 23 01.
void appendLE16(platform::Bytes& out, size_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

// What a ReVOdank2 read gives before its data: 0FFE, the exchange's failure, EE00 + status, EE60 without data.
// Nothing when the data field is there (in *data).
std::optional<uint32_t> revoDataOrCode(const ConfigReply& x, platform::Bytes* data) {
  // The order of these tests matters: noWait comes before answer and result are looked at, and the
  // reply must parse before its status is read. Every path that returns a code leaves *data
  // untouched.
  if (x.noWait) return kRcNoWait;
  if (!x.answer) return x.result;
  const auto reply = readRevoReply(*x.answer);
  if (!reply) return x.result;
  // A reader status of 03, for example, comes back to the caller as EE03.
  if (reply->status != 0) return kRcReaderStatus + reply->status;
  if (!reply->data || reply->data->empty()) return kRcNoData;
  *data = *reply->data;
  return std::nullopt;
}

// Shared by the AID and terminal reads. A data field of one or two bytes holds no tags: the call
// still succeeds and *out keeps what it had.
uint32_t dictionaryRead(DUV_Device& d, uint8_t sub, const std::optional<platform::Bytes>& send,
                        platform::Dictionary* out) {
  platform::Bytes data;
  if (auto code = revoDataOrCode(revoConfig(d, sub, send), &data)) return *code;
  if (out && data.size() > kTagDataSkip) {
    *out = DUVUtility::TLVtoDICT(std::span<const uint8_t>(data).subspan(kTagDataSkip));
  }
  return kRcSuccess;
}

// The no-wait code must not pass through revoStatusCode, which is applied to the exchange's result
// only.
uint32_t statusOf(const ConfigReply& x) { return x.noWait ? kRcNoWait : revoStatusCode(x.result); }

// Legacy results go to the caller unmapped, unlike those of statusOf.
uint32_t legacyResult(const ConfigReply& x) { return x.noWait ? kRcNoWait : x.result; }

std::string lowerHex(std::span<const uint8_t> b) { return DUVUtility::dataToHexString(b); }

}  // namespace

uint32_t DUV_Device::retrieveApplicationDataRezIdo(const std::string& AID, platform::Dictionary* response) {
  const auto aid = DUVUtility::hexToData(AID);
  if (const uint32_t r = refuseConfig(*this, kEmvConfigRevoTypes, aidTextOk(AID) && aid)) return r;
  // The AID is the whole body here, without the length that setApplicationDataRezIdo puts in front
  // of it.
  return dictionaryRead(*this, kSubGetAID, aid, response);
}

// Three inputs are told apart: no AID is refused, an empty text is accepted and sends no body, and
// other text must have a valid length and decode as hex.
uint32_t DUV_Device::removeApplicationData(const std::optional<std::string>& AID) {
  // An empty text and a failed decode both leave aid without a value, so ok has to look at the
  // text itself to separate them.
  const auto aid = AID && !AID->empty() ? DUVUtility::hexToData(*AID) : std::nullopt;
  const bool ok = AID && (AID->empty() || (aidTextOk(*AID) && aid));
  if (const uint32_t r = refuseConfig(*this, kRemoveAIDTypes, ok)) return r;
  // The legacy readers have no command for it: nothing reaches them.
  if (!inTypes(kEmvConfigRevoTypes, getCurrentDevice())) return kRcDisconnected;
  return statusOf(revoConfig(*this, kSubRemoveAID, aid));
}

uint32_t DUV_Device::setApplicationDataRezIdo(const std::string& AID, const platform::Dictionary& configData) {
  const auto aid = DUVUtility::hexToData(AID);
  const auto tlv = DUVUtility::DICTotTLV(configData);
  if (const uint32_t r = refuseConfig(*this, kEmvConfigRevoTypes, aid && tlv)) return r;
  // Body: AID length, AID, tag count, TLV, both numbers in two bytes. A 7-byte AID with 3 tags
  // gives 07 00, the 7 bytes, 03 00, then the TLV.
  Bytes data;
  appendLE16(data, aid->size());
  data.insert(data.end(), aid->begin(), aid->end());
  // This counts dictionary entries, not the bytes of TLV that follow.
  appendLE16(data, configData.size());
  data.insert(data.end(), tlv->begin(), tlv->end());
  return statusOf(revoConfig(*this, kSubSetAID, data));
}

uint32_t DUV_Device::retrieveTerminalDataRezIdo(platform::Dictionary* response) {
  if (const uint32_t r = refuseConfig(*this, kEmvConfigRevoTypes, true)) return r;
  return dictionaryRead(*this, kSubGetTerminal, std::nullopt, response);
}

uint32_t DUV_Device::removeTerminalData() {
  if (const uint32_t r = refuseConfig(*this, kEmvConfigRevoTypes | kEmvConfigLegacyTypes, true)) return r;
  // Each generation keeps its own code mapping: statusOf for the ReVOdank2 exchange, legacyResult
  // for the other.
  if (inTypes(kEmvConfigRevoTypes, getCurrentDevice())) return statusOf(revoConfig(*this, kSubRemoveTerminal, std::nullopt));
  return legacyResult(legacyConfig(*this, Bytes(std::begin(REMOVE_EMV_TERMINAL), std::end(REMOVE_EMV_TERMINAL))));
}

uint32_t DUV_Device::setTerminalDataRezIdo(const platform::Dictionary& tags) {
  const auto tlv = DUVUtility::DICTotTLV(tags);
  if (const uint32_t r = refuseConfig(*this, kEmvConfigRevoTypes, tlv.has_value())) return r;
  Bytes data;
  // Same tail as in setApplicationDataRezIdo, a tag count and then the TLV, with no AID ahead of
  // it.
  appendLE16(data, tags.size());
  data.insert(data.end(), tlv->begin(), tlv->end());
  return statusOf(revoConfig(*this, kSubSetTerminal, data));
}

uint32_t DUV_Device::retrieveAIDList(std::vector<std::string>* response) {
  if (const uint32_t r = refuseConfig(*this, kEmvConfigRevoTypes | kEmvConfigLegacyTypes, true)) return r;
  std::vector<std::string> list;
  if (inTypes(kEmvConfigRevoTypes, getCurrentDevice())) {
    const ConfigReply x = revoConfig(*this, kSubAIDList, std::nullopt, true);
    // An answer that is present but has no bytes ends here with the exchange's own result.
    if (!x.noWait && x.answer && x.answer->empty()) return x.result;
    Bytes data;
    if (auto code = revoDataOrCode(x, &data)) return *code;
    // A count, then each AID behind its 2-byte length; an entry running past the data ends the list.
    DUVByteReader r(data);
    const auto count = r.take(2);
    // Data too short for the count are taken as a count of 0. With 02 00, then 05 00 and 5 bytes,
    // then 07 00 and only 3 bytes, the list holds one text of 10 digits and the call succeeds.
    const size_t n = count ? ((*count)[0] | (*count)[1] << 8) : 0;
    for (size_t i = 0; i < n; ++i) {
      const auto len = r.take(2);
      const auto aid = len ? r.take((*len)[0] | (*len)[1] << 8) : std::nullopt;
      if (!aid) break;
      list.push_back(lowerHex(*aid));
    }
    // A count of 0 leaves the caller's vector as it was.
    if (response && n > 0) *response = std::move(list);
    return kRcSuccess;
  }
  const ConfigReply x = legacyConfig(*this, Bytes(std::begin(GET_EMV_AID_LIST), std::end(GET_EMV_AID_LIST)), true);
  if (x.noWait) return kRcNoWait;
  if (x.answer && x.answer->size() >= kLegacyListMin) {
    DUVByteReader r(*x.answer);
    // Count and lengths are single bytes on the legacy readers, where the ReVOdank2 list uses two
    // for each.
    const size_t n = r.u8().value_or(0);
    for (size_t i = 0; i < n; ++i) {
      const auto len = r.u8();
      const auto aid = len ? r.take(*len) : std::nullopt;
      if (!aid) break;
      list.push_back(lowerHex(*aid));
    }
    if (response) *response = std::move(list);
  }
  // The exchange's result is returned whether or not a list was read.
  return x.result;
}

uint32_t DUV_Device::retrieveCAPKList(std::vector<std::string>* response) {
  if (const uint32_t r = refuseConfig(*this, kEmvConfigRevoTypes | kEmvConfigLegacyTypes, true)) return r;
  std::vector<std::string> list;
  if (inTypes(kEmvConfigRevoTypes, getCurrentDevice())) {
    Bytes data;
    if (auto code = revoDataOrCode(revoConfig(*this, kSubKeyList, std::nullopt, true), &data)) return *code;
    // No count precedes these 6-byte ids, so the data size alone sets the number. A shorter rest
    // is dropped: 14 bytes give two ids and leave 2 bytes unread.
    for (size_t at = 0; at + kKeyIdSize <= data.size(); at += kKeyIdSize) {
      list.push_back(lowerHex(std::span<const uint8_t>(data).subspan(at, kKeyIdSize)));
    }
    if (response) *response = std::move(list);
    return kRcSuccess;
  }
  const ConfigReply x = legacyConfig(*this, Bytes(std::begin(GET_EMV_CAPK_LIST), std::end(GET_EMV_CAPK_LIST)), true);
  if (x.noWait) return kRcNoWait;
  if (x.answer && !x.answer->empty()) {
    DUVByteReader r(*x.answer);
    // Here a one-byte count comes first; an id cut short ends the list early.
    const size_t n = r.u8().value_or(0);
    for (size_t i = 0; i < n; ++i) {
      const auto id = r.take(kKeyIdSize);
      if (!id) break;
      list.push_back(lowerHex(*id));
    }
    if (response) *response = std::move(list);
  }
  return x.result;
}

uint32_t DUV_Device::retrieveCRLList(std::vector<Bytes>* response) {
  if (const uint32_t r = refuseConfig(*this, kEmvConfigRevoTypes | kEmvConfigLegacyTypes, true)) return r;
  std::vector<Bytes> list;
  if (inTypes(kEmvConfigRevoTypes, getCurrentDevice())) {
    Bytes data;
    if (auto code = revoDataOrCode(revoConfig(*this, kSubCRLList, std::nullopt, true), &data)) return *code;
    // A byte count, then 9-byte entries; the count is believed only as far as the data go.
    DUVByteReader r(data);
    const auto count = r.take(2);
    const size_t bytes = count ? ((*count)[0] | (*count)[1] << 8) : 0;
    // Dividing drops a partial entry: a count of 20 bytes gives 2 entries.
    for (size_t i = 0; i < bytes / kCRLEntrySize; ++i) {
      const auto entry = r.take(kCRLEntrySize);
      if (!entry) break;
      list.emplace_back(entry->begin(), entry->end());
    }
    if (response) *response = std::move(list);
    return kRcSuccess;
  }
  const ConfigReply x = legacyConfig(*this, Bytes(std::begin(GET_EMV_CRL_LIST), std::end(GET_EMV_CRL_LIST)), true);
  if (x.noWait) return kRcNoWait;
  if (x.answer && !x.answer->empty()) {
    DUVByteReader r(*x.answer);
    // Unlike the ReVOdank2 count of bytes, this one counts entries.
    const size_t n = r.u8().value_or(0);
    for (size_t i = 0; i < n; ++i) {
      const auto entry = r.take(kLegacyCRLEntrySize);
      if (!entry) break;
      list.emplace_back(entry->begin(), entry->end());
    }
    if (response) *response = std::move(list);
  }
  return x.result;
}

uint32_t DUV_Device::removeCRLList() {
  if (const uint32_t r = refuseConfig(*this, kEmvConfigRevoTypes, true)) return r;
  return statusOf(revoConfig(*this, kSubRemoveCRLList, std::nullopt));
}

uint32_t DUV_Device::setCRLEntries(const Bytes& entries) {
  // At least one whole entry is required, and the upper bound keeps the size within its two-byte
  // field.
  if (const uint32_t r = refuseConfig(*this, kEmvConfigRevoTypes, entries.size() >= kCRLEntrySize && entries.size() <= 0xFFFF)) return r;
  Bytes data;
  appendLE16(data, entries.size());
  data.insert(data.end(), entries.begin(), entries.end());
  // The padding comes after the size was written and is not counted in it: 18 bytes of entries go
  // out as 12 00, the 18 bytes, 00 00.
  if (getCurrentDevice() == kCRLPaddedReader) data.insert(data.end(), {0x00, 0x00});
  return statusOf(revoConfig(*this, kSubSetCRL, data));
}

uint32_t DUV_Device::getTerminalMajorConfiguration(uint32_t* configuration) {
  if (const uint32_t r = refuseConfig(*this, kEmvConfigRevoTypes, true)) return r;
  const ConfigReply x = revoConfig(*this, kSubGetMajor, std::nullopt);
  if (x.noWait) return kRcNoWait;
  const uint32_t code = revoStatusCode(x.result);
  // Index 14 needs an answer of at least 15 bytes. A shorter one leaves *configuration unchanged
  // while the code still reports success.
  if (code == kRcSuccess && x.answer && x.answer->size() > kMajorAt && configuration) *configuration = (*x.answer)[kMajorAt];
  return code;
}

uint32_t DUV_Device::setTerminalMajorConfiguration(int32_t configuration) {
  if (const uint32_t r = refuseConfig(*this, kEmvConfigRevoTypes, true)) return r;
  // The body is one byte, so only the low 8 bits of configuration are sent.
  return statusOf(revoConfig(*this, kSubSetMajor, Bytes{static_cast<uint8_t>(configuration)}));
}

}  // namespace morvask
