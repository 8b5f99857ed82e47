// The contact EMV kernel's tables on the legacy readers (types 0, 1, 2; some also on the VovAdi RA readers 5
// and 6): application and terminal records sent whole, and the certificate revocation list.
#include <algorithm>

#include "drivers/corvane/sdk/DUVByteReader.h"
#include "drivers/corvane/sdk/DUVUtility.h"
#include "drivers/corvane/sdk/device/DUV_Device.h"
#include "drivers/corvane/sdk/device/DUV_EmvConfigExchange.h"
#include "drivers/corvane/sdk/device/DUV_TransactionSupport.h"

namespace morvask {

using namespace duv;

namespace {

// Types accepted by retrieveApplicationData, setCRL and removeCRLUnit; the other methods here
// check against kEmvConfigLegacyTypes. Once the check has passed, kVovAdi selects the command
// variant.
constexpr TypeSet kWithVovAdi = typeSet({0, 1, 2, 5, 6});
constexpr TypeSet kVovAdi = typeSet({5, 6});

// The variants for types 5 and 6 differ from the others in the third byte: 01 in place of 81 for
// the AID, 09 in place of 85 for the CRL.
constexpr uint8_t SET_EMV_AID[] = {0x72, 0x46, 0x81, 0x03};
constexpr uint8_t GET_EMV_AID[] = {0x72, 0x46, 0x81, 0x01};
constexpr uint8_t GET_EMV_AID_REZIDO[] = {0x72, 0x46, 0x01, 0x01};
constexpr uint8_t SET_EMV_TERMINAL[] = {0x72, 0x46, 0x82, 0x03};
constexpr uint8_t GET_EMV_TERMINAL[] = {0x72, 0x46, 0x82, 0x01};
constexpr uint8_t GET_EMV_CRL[] = {0x72, 0x46, 0x85, 0x01};
constexpr uint8_t REMOVE_EMV_CRL_UNIT[] = {0x72, 0x46, 0x85, 0x02};
constexpr uint8_t REMOVE_EMV_CRL_UNIT_REZIDO[] = {0x72, 0x46, 0x09, 0x02};
constexpr uint8_t SET_EMV_CRL[] = {0x72, 0x46, 0x85, 0x03};
constexpr uint8_t SET_EMV_CRL_REZIDOII[] = {0x72, 0x46, 0x09, 0x03};
constexpr uint8_t REMOVE_EMV_CRL_INDEX[] = {0x72, 0x46, 0x85, 0x05};
// Sent only by setCRL on types 5 and 6, between command and entry. The 9 equals a 5-byte RID plus
// the 4 bytes of kCRLTail.
constexpr uint8_t kVovAdiCRLLength[] = {0x09, 0x00};

constexpr size_t kAIDTextMin = 10;
constexpr size_t kAIDTextMax = 32;
constexpr size_t kRIDSize = 5;
constexpr size_t kKeyIdSize = 6;
// Offset of the count in the answer to GET_EMV_CRL; the five bytes ahead of it are not read.
constexpr size_t kCRLCountAt = 5;
constexpr size_t kCRLTail = 4;  // key index and serial number behind the RID

platform::Bytes body(std::span<const uint8_t> command) { return platform::Bytes(command.begin(), command.end()); }
void append(platform::Bytes& out, std::span<const uint8_t> b) { out.insert(out.end(), b.begin(), b.end()); }
uint32_t resultOf(const ConfigReply& x) { return x.noWait ? kRcNoWait : x.result; }

}  // namespace

// The AID goes out twice: first behind its own length byte, then inside the complete record. A
// length of 7 gives the 4 command bytes, 07, the 7 AID bytes and the record.
uint32_t DUV_Device::setApplicationData(const LegacyAIDRecord& record) {
  const size_t aidLength = record.bytes[LegacyAIDRecord::kAIDLengthOffset];
  // The length comes from the caller's record and sizes the subspan below, so it must be held to
  // the AID field before it is used.
  if (const uint32_t r = refuseConfig(*this, kEmvConfigLegacyTypes, aidLength <= LegacyAIDRecord::kAIDSize)) return r;
  Bytes b = body(SET_EMV_AID);
  b.push_back(static_cast<uint8_t>(aidLength));
  append(b, std::span<const uint8_t>(record.bytes).subspan(LegacyAIDRecord::kAIDOffset, aidLength));
  append(b, record.bytes);
  return resultOf(legacyConfig(*this, b));
}

uint32_t DUV_Device::retrieveApplicationData(const std::string& AID, LegacyAIDRecord* response) {
  const auto aid = DUVUtility::hexToData(AID);
  const bool ok = AID.size() >= kAIDTextMin && AID.size() <= kAIDTextMax && aid;
  if (const uint32_t r = refuseConfig(*this, kWithVovAdi, ok)) return r;
  const bool vovAdi = inTypes(kVovAdi, getCurrentDevice());
  Bytes b = body(vovAdi ? std::span<const uint8_t>(GET_EMV_AID_REZIDO) : std::span<const uint8_t>(GET_EMV_AID));
  // One byte is enough for the length, as the text limit of 32 digits allows 16 bytes at most.
  b.push_back(static_cast<uint8_t>(aid->size()));
  append(b, *aid);
  const ConfigReply x = legacyConfig(*this, b);
  if (x.noWait) return kRcNoWait;
  // The VovAdi RA readers answer in tags, which hold no record of this layout.
  if (!vovAdi && x.answer && response) {
    *response = LegacyAIDRecord{};
    // The record was reset just before, so a short answer fills its front and no earlier content
    // survives behind it. The smaller of the two sizes keeps the copy inside both buffers, and
    // bytes past the record's size are dropped.
    std::copy_n(x.answer->begin(), std::min(x.answer->size(), LegacyAIDRecord::kSize), response->bytes.begin());
  }
  return x.result;
}

uint32_t DUV_Device::setTerminalData(const LegacyTerminalRecord& record) {
  if (const uint32_t r = refuseConfig(*this, kEmvConfigLegacyTypes, true)) return r;
  Bytes b = body(SET_EMV_TERMINAL);
  // The record follows the command directly, with no length in front.
  append(b, record.bytes);
  return resultOf(legacyConfig(*this, b));
}

uint32_t DUV_Device::retrieveTerminalData(LegacyTerminalRecord* response) {
  if (const uint32_t r = refuseConfig(*this, kEmvConfigLegacyTypes, true)) return r;
  const ConfigReply x = legacyConfig(*this, body(GET_EMV_TERMINAL), true);
  if (x.noWait) return kRcNoWait;
  if (x.answer && response) {
    *response = LegacyTerminalRecord{};
    // As in retrieveApplicationData, the copy is bounded by both sizes. It does not depend on
    // x.result, so the caller has to look at the returned code as well.
    std::copy_n(x.answer->begin(), std::min(x.answer->size(), LegacyTerminalRecord::kSize), response->bytes.begin());
  }
  return x.result;
}

uint32_t DUV_Device::setCRL(const CRLEntry& entry) {
  if (const uint32_t r = refuseConfig(*this, kWithVovAdi, true)) return r;
  Bytes b;
  if (inTypes(kVovAdi, getCurrentDevice())) {
    b = body(SET_EMV_CRL_REZIDOII);
    // Only this variant carries a length; the entry bytes appended afterwards are the same for
    // both.
    append(b, kVovAdiCRLLength);
  } else {
    b = body(SET_EMV_CRL);
  }
  append(b, entry.toBytes());
  return resultOf(legacyConfig(*this, b));
}

uint32_t DUV_Device::removeCRLUnit(const CRLEntry& entry) {
  if (const uint32_t r = refuseConfig(*this, kWithVovAdi, true)) return r;
  const bool vovAdi = inTypes(kVovAdi, getCurrentDevice());
  // The command is the only difference between the reader families here: no length is inserted, in
  // contrast to setCRL.
  Bytes b = body(vovAdi ? std::span<const uint8_t>(REMOVE_EMV_CRL_UNIT_REZIDO) : std::span<const uint8_t>(REMOVE_EMV_CRL_UNIT));
  append(b, entry.toBytes());
  return resultOf(legacyConfig(*this, b));
}

uint32_t DUV_Device::removeCRL(const CRLEntry& entry) {
  if (const uint32_t r = refuseConfig(*this, kEmvConfigLegacyTypes, true)) return r;
  Bytes b = body(REMOVE_EMV_CRL_INDEX);
  // Only the first 6 bytes, RID and key index, are sent; the serial number stays out. Keep the
  // span inside this expression, since a named one could outlive the bytes that toBytes returned.
  append(b, std::span<const uint8_t>(entry.toBytes()).first(kKeyIdSize));
  return resultOf(legacyConfig(*this, b));
}

uint32_t DUV_Device::retrieveCRLForRID(const std::string& RID, std::vector<CRLEntry>* response) {
  const auto rid = DUVUtility::hexToData(RID);
  // The size is checked after decoding, so the text has to give exactly 5 bytes.
  if (const uint32_t r = refuseConfig(*this, kEmvConfigLegacyTypes, rid && rid->size() == kRIDSize)) return r;
  Bytes b = body(GET_EMV_CRL);
  append(b, *rid);
  const ConfigReply x = legacyConfig(*this, b, true);
  if (x.noWait) return kRcNoWait;
  // An answer of 5 bytes or fewer has no count to read; *response is then left alone.
  if (!x.answer || x.answer->size() <= kCRLCountAt) return x.result;
  // A count, then the key index and serial number of each entry; the count is believed as far as the data go.
  const size_t n = (*x.answer)[kCRLCountAt];
  // The check above guarantees at least 6 bytes, so this subspan is valid even when nothing
  // follows the count.
  DUVByteReader r(std::span<const uint8_t>(*x.answer).subspan(kCRLCountAt + 1));
  std::vector<CRLEntry> list;
  for (size_t i = 0; i < n; ++i) {
    // With a count of 3 and 10 bytes behind it, two entries are read and the remaining 2 bytes end
    // the loop.
    const auto tail = r.take(kCRLTail);
    if (!tail) break;
    // The answer does not repeat the RID per entry, so it is put back in front of each tail to
    // give the 9 bytes for fromBytes. An entry that fromBytes rejects is left out and the loop
    // goes on.
    Bytes bytes = *rid;
    append(bytes, *tail);
    if (auto e = CRLEntry::fromBytes(bytes)) list.push_back(*e);
  }
  if (response) *response = std::move(list);
  return x.result;
}

}  // namespace morvask
