// CA public keys of the contact EMV kernel on both reader generations: set (with the check value, EMV Book 2
// 5.2 / Annex B: SHA-1 over RID, index, modulus and exponent), read, remove.
#include <algorithm>

#include "drivers/corvane/sdk/DUVByteReader.h"
#include "drivers/corvane/sdk/DUVUtility.h"
#include "drivers/corvane/sdk/device/DUV_Device.h"
#include "drivers/corvane/sdk/device/DUV_DeviceFraming.h"
#include "drivers/corvane/sdk/device/DUV_EmvConfigExchange.h"
#include "drivers/corvane/sdk/device/DUV_TransactionState.h"
#include "drivers/corvane/sdk/device/DUV_TransactionSupport.h"

namespace morvask {

using namespace duv;

namespace {

constexpr uint8_t kSubGetKey = 0x08, kSubRemoveKey = 0x09, kSubSetKey = 0x0A;
// Non-ReVOdank2 types that setCAPK and setCAPKFile accept. Types 5 and 6 get
// SET_EMV_CAPK_REZIDOII, the others SET_EMV_CAPK; the bytes behind the command are built alike.
constexpr TypeSet kSetKeyLegacyTypes = typeSet({0, 1, 2, 5, 6});
constexpr TypeSet kVovAdiTypes5and6 = typeSet({5, 6});

constexpr uint8_t SET_EMV_CAPK[] = {0x72, 0x46, 0x84, 0x03};
constexpr uint8_t SET_EMV_CAPK_REZIDOII[] = {0x72, 0x46, 0x04, 0x03};
constexpr uint8_t GET_EMV_CAPK[] = {0x72, 0x46, 0x84, 0x01};
constexpr uint8_t REMOVE_EMV_CAPK[] = {0x72, 0x46, 0x84, 0x02};

// Each exponent exists in two forms: the shortest one goes into the check value, the 4-byte one
// into the key data.
constexpr uint8_t kExponent3[] = {0x03};
constexpr uint8_t kExponent65537[] = {0x01, 0x00, 0x01};
constexpr uint8_t kExponentField3[] = {0x00, 0x00, 0x00, 0x03};
constexpr uint8_t kExponentField65537[] = {0x00, 0x01, 0x00, 0x01};
constexpr uint8_t kAlgorithms[] = {0x01, 0x01};  // SHA-1, RSA
constexpr size_t kKeyIdSize = 6;
// Compared with the whole answer on both generations, so on a ReVOdank2 reader it says nothing
// about the size of the data field.
constexpr size_t kKeyReplyMin = 22;
// The 60-08 data: RID and index (0-5), hash and key algorithms (6, 7), check value (8-27), exponent (28-31),
// modulus length (32-33, low byte first), modulus (34 on).
constexpr size_t kHashAt = 6, kKeyAlgorithmAt = 7, kExponentAt = 28, kModulusLengthAt = 32, kModulusAt = 34;

void append(platform::Bytes& out, std::span<const uint8_t> b) { out.insert(out.end(), b.begin(), b.end()); }

// RID and index from the two texts joined; nothing unless they make 6 bytes.
std::optional<platform::Bytes> keyId(const std::string& rid, const std::string& index) {
  // Only the joined length is checked, normally 10 digits of RID and 2 of index.
  auto id = DUVUtility::hexToData(rid + index);
  if (!id || id->size() != kKeyIdSize) return std::nullopt;
  return id;
}

// These bounds keep the later first() calls inside the record's arrays, so they must hold before
// modulusOf or the exponent is used. A modulus length of 0 passes.
bool keyOk(const CAPKRecord& k) {
  return k.modulusLength <= CAPKRecord::kMaxModulus && k.exponentLength >= 1 && k.exponentLength <= 3;
}

// The span views the caller's record and copies nothing, so it is valid only as long as that
// record.
std::span<const uint8_t> modulusOf(const CAPKRecord& k) { return std::span<const uint8_t>(k.modulus).first(k.modulusLength); }

}  // namespace

uint32_t DUV_Device::setCAPK(const CAPKRecord& key) {
  const TypeSet types = kEmvConfigRevoTypes | kSetKeyLegacyTypes;
  if (const uint32_t r = refuseConfig(*this, types, keyOk(key))) return r;
  const int32_t type = getCurrentDevice();
  if (inTypes(kEmvConfigRevoTypes, type)) {
    // On this branch the exponent is chosen by its length alone: 1 byte means 3, while 2 or 3
    // bytes mean 65537. The bytes in key.exponent are not sent.
    const bool small = key.exponentLength == 1;
    Bytes check(key.RID.begin(), key.RID.end());
    check.push_back(key.index);
    append(check, modulusOf(key));
    // The explicit spans are needed because the two arrays differ in size and the conditional
    // wants one type. Hashing the padded 4-byte field instead would give another check value.
    append(check, small ? std::span<const uint8_t>(kExponent3) : std::span<const uint8_t>(kExponent65537));
    // The fixed part is 6 + 2 + 20 + 4 + 2 = 34 bytes, which puts the modulus at kModulusAt, where
    // retrieveCAPK looks for it.
    Bytes data(key.RID.begin(), key.RID.end());
    data.push_back(key.index);
    // Constant on this branch: the algorithm fields of the record are used only for the legacy
    // body.
    append(data, kAlgorithms);
    append(data, DUVUtility::computeSHA1(check));
    append(data, small ? std::span<const uint8_t>(kExponentField3) : std::span<const uint8_t>(kExponentField65537));
    data.push_back(key.modulusLength);
    // High byte of the modulus length. It can be constant because the length is at most 248, sent
    // as F8 00.
    data.push_back(0x00);
    append(data, modulusOf(key));
    const ConfigReply x = revoConfig(*this, kSubSetKey, data);
    return x.noWait ? kRcNoWait : revoStatusCode(x.result);
  }
  Bytes body;
  if (inTypes(kVovAdiTypes5and6, type)) append(body, SET_EMV_CAPK_REZIDOII);
  else append(body, SET_EMV_CAPK);
  body.push_back(key.hashAlgorithm);
  body.push_back(key.keyAlgorithm);
  // Built apart from body because the hash covers RID to modulus but neither the command nor the
  // two algorithm bytes. With a 1-byte exponent and a 128-byte modulus, keyBody has 5 + 3 + 1 +
  // 128 = 137 bytes and the message 4 + 2 + 137 + 20 = 163.
  Bytes keyBody(key.RID.begin(), key.RID.end());
  keyBody.insert(keyBody.end(), {key.index, key.exponentLength, key.modulusLength});
  append(keyBody, std::span<const uint8_t>(key.exponent).first(key.exponentLength));
  append(keyBody, modulusOf(key));
  append(body, keyBody);
  append(body, DUVUtility::computeSHA1(keyBody));
  const ConfigReply x = legacyConfig(*this, body);
  return x.noWait ? kRcNoWait : x.result;
}

uint32_t DUV_Device::setCAPKFile(const Bytes& file) {
  const TypeSet types = kEmvConfigRevoTypes | kSetKeyLegacyTypes;
  if (const uint32_t r = refuseConfig(*this, types, !file.empty())) return r;
  const int32_t type = getCurrentDevice();
  if (inTypes(kEmvConfigRevoTypes, type)) {
    // The file goes out unchanged and no hash is added, so it must already be in the 60-08 layout
    // with its check value.
    const ConfigReply x = revoConfig(*this, kSubSetKey, file);
    return x.noWait ? kRcNoWait : revoStatusCode(x.result);
  }
  Bytes body;
  if (inTypes(kVovAdiTypes5and6, type)) append(body, SET_EMV_CAPK_REZIDOII);
  else append(body, SET_EMV_CAPK);
  append(body, file);
  // The reader checks the file against a SHA-1 of the file as sent.
  append(body, DUVUtility::computeSHA1(file));
  const ConfigReply x = legacyConfig(*this, body);
  return x.noWait ? kRcNoWait : x.result;
}

// The 60-08 / GET_EMV_CAPK exchange and the codes before the key's own bytes; nothing when there are key bytes.
static std::optional<uint32_t> readKey(DUV_Device& d, const std::optional<platform::Bytes>& id, ConfigReply* out) {
  const TypeSet types = kEmvConfigRevoTypes | kEmvConfigLegacyTypes;
  // Passing this check also means id has a value, which the legacy branch relies on when it
  // dereferences it.
  if (const uint32_t r = refuseConfig(d, types, id.has_value())) return r;
  if (inTypes(kEmvConfigRevoTypes, d.getCurrentDevice())) {
    *out = revoConfig(d, kSubGetKey, id, true);
    if (out->noWait) return kRcNoWait;
    // The mapped code serves for the failure test; the callers finally return the unmapped
    // x.result.
    const uint32_t code = revoStatusCode(out->result);
    if (code != kRcSuccess) return code;
  } else {
    platform::Bytes body(std::begin(GET_EMV_CAPK), std::end(GET_EMV_CAPK));
    append(body, *id);
    *out = legacyConfig(d, body, true);
    if (out->noWait) return kRcNoWait;
    if (out->result != kRcSuccess) return out->result;
  }
  // A missing or short answer ends the read with the exchange's own result, which can be success;
  // the callers then return without touching *response.
  if (!out->answer || out->answer->size() < kKeyReplyMin) return out->result;
  // From here the callers may dereference out->answer without a test: it is present and has at
  // least 22 bytes.
  return std::nullopt;
}

// What the caller gets differs by generation: the data field alone from a ReVOdank2 reply, the
// complete answer from a legacy reader.
uint32_t DUV_Device::retrieveCAPKFile(const std::string& RID, const std::string& index, Bytes* response) {
  ConfigReply x;
  if (auto code = readKey(*this, keyId(RID, index), &x)) return *code;
  if (inTypes(kEmvConfigRevoTypes, getCurrentDevice())) {
    const auto reply = readRevoReply(*x.answer);
    if (!reply || !reply->data || reply->data->empty()) return kRcNoData;
    if (response) *response = *reply->data;
  } else if (response) {
    *response = *x.answer;
  }
  return x.result;
}

// Decodes either reply layout into one local record and publishes it only at the end, so a reply
// rejected halfway leaves the stored key as it was.
uint32_t DUV_Device::retrieveCAPK(const std::string& RID, const std::string& index, CAPKRecord** response) {
  ConfigReply x;
  if (auto code = readKey(*this, keyId(RID, index), &x)) return *code;
  CAPKRecord k;
  if (inTypes(kEmvConfigRevoTypes, getCurrentDevice())) {
    const auto reply = readRevoReply(*x.answer);
    if (!reply || !reply->data || reply->data->empty()) return kRcNoData;
    const Bytes& d = *reply->data;
    // All fixed offsets below lie under 34. Without this test, d.size() - kModulusAt could also
    // wrap around to a huge value.
    if (d.size() < kModulusAt) return kRcBadFrame;
    std::copy(d.begin(), d.begin() + 5, k.RID.begin());
    k.index = d[5];
    k.hashAlgorithm = d[kHashAt];
    k.keyAlgorithm = d[kKeyAlgorithmAt];
    // The exponent field is 4 bytes, 3 or 65537 (EMV Book 2 Annex A.2).
    const bool small = d[kExponentAt] == 0 && d[kExponentAt + 1] == 0 && d[kExponentAt + 2] == 0;
    k.exponentLength = small ? 1 : 3;
    // A field of 00 01 00 01 is copied from its second byte as 01 00 01, and 00 00 00 03 from its
    // last byte as 03.
    std::copy(d.begin() + kExponentAt + (small ? 3 : 1), d.begin() + kExponentAt + 4, k.exponent.begin());
    // At most the 248 bytes the record holds, and only those the reply carries.
    const size_t declared = d[kModulusLengthAt] | d[kModulusLengthAt + 1] << 8;
    // With 256 declared and 256 bytes present, n is 248. That limit also lets n fit the one-byte
    // modulusLength.
    const size_t n = std::min({declared, CAPKRecord::kMaxModulus, d.size() - kModulusAt});
    std::copy(d.begin() + kModulusAt, d.begin() + static_cast<std::ptrdiff_t>(kModulusAt + n), k.modulus.begin());
    k.modulusLength = static_cast<uint8_t>(n);
  } else {
    DUVByteReader r(*x.answer);
    const auto head = r.take(10);  // algorithms, RID, index, exponent length, modulus length
    if (!head) return kRcBadFrame;
    k.hashAlgorithm = (*head)[0];
    k.keyAlgorithm = (*head)[1];
    std::copy(head->begin() + 2, head->begin() + 7, k.RID.begin());
    k.index = (*head)[7];
    // Any value other than 3 is read as 1. This keeps the copy inside the record and also decides
    // where the modulus starts.
    k.exponentLength = (*head)[8] == 3 ? 3 : 1;
    const auto exponent = r.take(k.exponentLength);
    if (!exponent) return kRcBadFrame;
    std::copy(exponent->begin(), exponent->end(), k.exponent.begin());
    // Because remaining() is one of the limits, the take below cannot run short, and its result is
    // dereferenced without a test.
    const size_t n = std::min<size_t>({(*head)[9], CAPKRecord::kMaxModulus, r.remaining()});
    const auto modulus = r.take(n);
    std::copy(modulus->begin(), modulus->end(), k.modulus.begin());
    k.modulusLength = static_cast<uint8_t>(n);
  }
  auto& st = transactionState();
  {
    // The lock covers storing the key and taking its address, not later reads through that
    // pointer.
    platform::MutexLock lock(st.mutex);
    st.capk = k;
    // The caller receives a pointer into the shared state, not a copy of its own. It must not free
    // it, and the next successful retrieveCAPK overwrites the key behind it.
    if (response) *response = &st.capk;
  }
  return x.result;
}

uint32_t DUV_Device::removeCAPK(const std::string& RID, const std::string& index) {
  const auto id = keyId(RID, index);
  if (const uint32_t r = refuseConfig(*this, kEmvConfigRevoTypes | kEmvConfigLegacyTypes, id.has_value())) return r;
  if (inTypes(kEmvConfigRevoTypes, getCurrentDevice())) {
    // The 6-byte id is the whole body here; the legacy form below puts the same id behind its 4
    // command bytes, 10 bytes in all.
    const ConfigReply x = revoConfig(*this, kSubRemoveKey, id);
    return x.noWait ? kRcNoWait : revoStatusCode(x.result);
  }
  Bytes body(std::begin(REMOVE_EMV_CAPK), std::end(REMOVE_EMV_CAPK));
  append(body, *id);
  const ConfigReply x = legacyConfig(*this, body);
  return x.noWait ? kRcNoWait : x.result;
}

}  // namespace morvask
