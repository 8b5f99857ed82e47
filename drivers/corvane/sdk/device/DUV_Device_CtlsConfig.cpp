// The contactless configuration of the ReVOdank2 readers (types 8, 9, 16): configuration groups, AIDs, terminal
// data and CA public keys (03-xx reads, 04-xx writes, D0-xx keys), and the Bluetooth name and pairing password of
// type 16 (77-81). The configuration is the reader's own TLV; nothing here interprets it.
#include <algorithm>

#include "drivers/corvane/sdk/DUVUtility.h"
#include "drivers/corvane/sdk/device/DUV_Device.h"
#include "drivers/corvane/sdk/device/DUV_DeviceFraming.h"
#include "drivers/corvane/sdk/device/DUV_TransactionSupport.h"

namespace morvask {

using namespace duv;

namespace {

constexpr TypeSet kConfigTypes = typeSet({8, 9, 16});
constexpr int32_t kBluetoothReader = 16;

constexpr uint8_t kCmdRead = 0x03, kSubTerminal = 0x02, kSubApplication = 0x04, kSubAIDList = 0x05, kSubGroup = 0x06;
constexpr uint8_t kCmdWrite = 0x04, kSubSetTerminal = 0x00, kSubSetApplication = 0x02, kSubSetGroup = 0x03;
constexpr uint8_t kSubRemoveApplication = 0x04, kSubRemoveGroup = 0x05;
constexpr uint8_t kCmdKeys = 0xD0, kSubGetKey = 0x01, kSubSetKey = 0x03, kSubRemoveKey = 0x04, kSubRemoveAllKeys = 0x05;
constexpr uint8_t kSubRIDList = 0x06, kSubRIDIndexes = 0x07;
constexpr uint8_t kCmdBluetooth = 0x77, kSubBluetooth = 0x81;

// The group number goes behind FFE4 (types 8 and 9) or DFEE2D (type 16), length 01.
constexpr uint8_t kTagGroup[] = {0xFF, 0xE4, 0x01};
constexpr uint8_t kTagGroup16[] = {0xDF, 0xEE, 0x2D, 0x01};
constexpr uint8_t kTagAID[] = {0x9F, 0x06};  // EMV Book 3 Annex A: application identifier (terminal)

constexpr float kReadTimeout = 5.0f;
constexpr float kBluetoothTimeout = 8.0f;
constexpr size_t kDataFieldMin = 21;          // a reply longer than 20 bytes carries a data field
constexpr size_t kTerminalDataFieldMin = 19;  // ... longer than 18 for the terminal data
constexpr size_t kKeyRecordMin = 42;
constexpr size_t kKeyLengthSwapAt = 40;       // the modulus length inside a key reply, low byte first
constexpr size_t kKeyRecordMinSize = 34;
constexpr size_t kKeyRecordLengthAt = 32;
constexpr size_t kKeyIdSize = 6;
constexpr size_t kRIDSize = 5;
constexpr size_t kAIDTextMin = 10;
constexpr size_t kAIDTextMax = 32;
constexpr size_t kBluetoothNameMax = 25;
constexpr size_t kPasswordSize = 6;
constexpr size_t kCrcSize = 2;
constexpr uint32_t kRcOneByteReply = kRcReaderStatus + 0x08;

struct Exchanged {
  uint32_t result = 0;
  std::optional<platform::Bytes> answer;
};

// The exchange's failure as the caller hears it: a reader status as EE00 + status, the exchange's own codes as
// they are.
uint32_t failureCode(uint32_t result) { return result > 0xFF ? result : kRcReaderStatus + result; }

// The whole data field of a reply, or nothing when it runs past the reply.
std::optional<platform::Bytes> dataField(const platform::Bytes& reply) {
  const auto r = readRevoReply(reply);
  if (!r) return std::nullopt;
  return r->data;
}

size_t utf8Characters(const std::string& s) {
  return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

}  // namespace

// Type, connection, then the pending event; `argumentOk` between the two last.
static uint32_t refuse(DUV_Device& d, bool argumentOk, TypeSet types = kConfigTypes) {
  if (!inTypes(types, d.getCurrentDevice())) return kRcNotAvailable;
  if (!d.anyConnected()) return kRcDisconnected;
  if (!argumentOk) return kRcInvalidParameter;
  return d.inEvent();
}

// The exchange and the steps every command here shares; nothing in `done` when the reply is the caller's to read.
static Exchanged ctlsExchange(DUV_Device& d, uint8_t cmd, uint8_t sub, const std::optional<platform::Bytes>& data,
                              std::optional<uint32_t>* done, std::optional<float> timeout = std::nullopt) {
  Exchanged x;
  const float previous = d.cmdTimeOutDuration();
  if (timeout) (void)d.setCmdTimeOutDuration(*timeout);
  x.result = d.transmitPacket_RT2(d.grsiP2Command(cmd, sub, data), &x.answer);
  if (timeout) (void)d.setCmdTimeOutDuration(previous);
  if (x.result != kRcSuccess && x.result != kRcTimedOut) *done = failureCode(x.result);
  else if (x.answer && x.answer->size() == 1) *done = kRcOneByteReply;
  else if (DUV_Device::isBlockingDisabled()) *done = kRcNoWait;
  return x;
}

// A status command: the result, FF03 included; the reply goes to *reply.
static uint32_t ctlsStatus(DUV_Device& d, std::optional<platform::Bytes>* reply, uint8_t cmd, uint8_t sub,
                           const std::optional<platform::Bytes>& data, std::optional<float> timeout = std::nullopt) {
  std::optional<uint32_t> done;
  const Exchanged x = ctlsExchange(d, cmd, sub, data, &done, timeout);
  *reply = x.answer;
  return done.value_or(x.result);
}

// A data-field read: the field goes to *out when the reply is long enough to carry one.
static uint32_t ctlsData(DUV_Device& d, uint8_t cmd, uint8_t sub, const std::optional<platform::Bytes>& data,
                         size_t minReply, platform::Bytes* out, std::optional<platform::Bytes>* reply = nullptr) {
  std::optional<uint32_t> done;
  Exchanged x = ctlsExchange(d, cmd, sub, data, &done);
  if (reply) *reply = x.answer;
  if (done) return *done;
  if (x.result != kRcSuccess) return x.result;
  if (!x.answer || x.answer->size() < minReply) return kRcSuccess;
  const auto field = dataField(*x.answer);
  if (!field) return kRcBadFrame;
  if (out) *out = *field;
  return kRcSuccess;
}

uint32_t DUV_Device::ctls_getConfigurationGroup(int32_t group, platform::Dictionary* response) {
  if (const uint32_t r = refuse(*this, true)) return r;
  Bytes data;
  if (getCurrentDevice() == kBluetoothReader) data.assign(std::begin(kTagGroup16), std::end(kTagGroup16));
  else data.assign(std::begin(kTagGroup), std::end(kTagGroup));
  data.push_back(static_cast<uint8_t>(group));
  std::optional<uint32_t> done;
  const Exchanged x = ctlsExchange(*this, kCmdRead, kSubGroup, data, &done, kReadTimeout);
  keepLastResponse(x.answer);
  if (done) return *done;
  if (x.result != kRcSuccess) return x.result;
  if (!x.answer || x.answer->size() < kDataFieldMin) return kRcSuccess;
  const auto field = dataField(*x.answer);
  if (!field) return kRcBadFrame;
  if (response) *response = DUVUtility::processTLVUnencrypted(*field);
  return kRcSuccess;
}

uint32_t DUV_Device::ctls_setConfigurationGroup(const std::optional<Bytes>& tlv) {
  if (const uint32_t r = refuse(*this, tlv.has_value())) return r;
  std::optional<Bytes> reply;
  const uint32_t result = ctlsStatus(*this, &reply, kCmdWrite, kSubSetGroup, tlv);
  keepLastResponse(reply);
  return result;
}

uint32_t DUV_Device::ctls_removeConfigurationGroup(int32_t group) {
  if (const uint32_t r = refuse(*this, true)) return r;
  Bytes data;
  if (getCurrentDevice() == kBluetoothReader) data.assign(std::begin(kTagGroup16), std::end(kTagGroup16));
  else data.assign(std::begin(kTagGroup), std::end(kTagGroup));
  data.push_back(static_cast<uint8_t>(group));
  std::optional<Bytes> reply;
  const uint32_t result = ctlsStatus(*this, &reply, kCmdWrite, kSubRemoveGroup, data);
  keepLastResponse(reply);
  return result;
}

uint32_t DUV_Device::ctls_retrieveAIDList(std::vector<Bytes>* response) {
  if (const uint32_t r = refuse(*this, response != nullptr)) return r;
  std::optional<uint32_t> done;
  const Exchanged x = ctlsExchange(*this, kCmdRead, kSubAIDList, std::nullopt, &done, kReadTimeout);
  keepLastResponse(x.answer);
  if (done) return *done;
  // No answer in time is a failure, not an empty list.
  if (x.result == kRcTimedOut) return kRcTimedOut;
  std::vector<Bytes> list;
  if (x.answer && x.answer->size() >= kDataFieldMin) {
    const Bytes& a = *x.answer;
    // Every "9F 06 n" item from the data on; the scan ends before the last 4 bytes or at an item cut short.
    for (size_t pos = kRevoDataOffset; pos + 4 < a.size();) {
      if (a[pos] == kTagAID[0] && a[pos + 1] == kTagAID[1]) {
        const size_t n = a[pos + 2];
        if (pos + 3 + n > a.size()) break;
        list.emplace_back(a.begin() + static_cast<std::ptrdiff_t>(pos + 3),
                          a.begin() + static_cast<std::ptrdiff_t>(pos + 3 + n));
        pos += 3 + n;
      } else {
        ++pos;
      }
    }
  }
  *response = std::move(list);
  return kRcSuccess;
}

uint32_t DUV_Device::ctls_retrieveApplicationData(const std::optional<std::string>& AID, platform::Dictionary* response) {
  const bool sized = AID && AID->size() >= kAIDTextMin && AID->size() <= kAIDTextMax;
  if (const uint32_t r = refuse(*this, sized)) return r;
  std::optional<Bytes> data;
  if (AID->size() % 2 == 0) {
    const auto aid = DUVUtility::hexToData(*AID);
    if (!aid) return kRcInvalidParameter;
    data = Bytes(std::begin(kTagAID), std::end(kTagAID));
    data->push_back(static_cast<uint8_t>(aid->size()));
    data->insert(data->end(), aid->begin(), aid->end());
  }
  std::optional<uint32_t> done;
  const Exchanged x = ctlsExchange(*this, kCmdRead, kSubApplication, data, &done, kReadTimeout);
  keepLastResponse(x.answer);
  if (done) return *done;
  if (x.result == kRcTimedOut) return kRcTimedOut;
  // The reply's bytes from the data on, less the CRC.
  if (x.answer && x.answer->size() >= kRevoDataOffset + kCrcSize && response) {
    const std::span<const uint8_t> a(*x.answer);
    *response = DUVUtility::processTLVUnencrypted(a.subspan(kRevoDataOffset, a.size() - kRevoDataOffset - kCrcSize));
  }
  return kRcSuccess;
}

uint32_t DUV_Device::ctls_setApplicationData(const std::optional<Bytes>& tlv) {
  if (const uint32_t r = refuse(*this, tlv.has_value())) return r;
  std::optional<Bytes> reply;
  const uint32_t result = ctlsStatus(*this, &reply, kCmdWrite, kSubSetApplication, tlv);
  keepLastResponse(reply);
  return result;
}

uint32_t DUV_Device::ctls_removeApplicationData(const std::optional<std::string>& AID) {
  const auto aid = AID ? DUVUtility::hexToData(*AID) : std::nullopt;
  if (const uint32_t r = refuse(*this, AID.has_value() && (AID->empty() || aid))) return r;
  Bytes data(std::begin(kTagAID), std::end(kTagAID));
  data.push_back(static_cast<uint8_t>(AID->size() / 2));
  if (aid) data.insert(data.end(), aid->begin(), aid->end());
  std::optional<Bytes> reply;
  const uint32_t result = ctlsStatus(*this, &reply, kCmdWrite, kSubRemoveApplication, data);
  keepLastResponse(reply);
  return result;
}

uint32_t DUV_Device::ctls_retrieveTerminalData(Bytes* response) {
  if (const uint32_t r = refuse(*this, true)) return r;
  std::optional<Bytes> reply;
  const uint32_t result = ctlsData(*this, kCmdRead, kSubTerminal, std::nullopt, kTerminalDataFieldMin, response, &reply);
  keepLastResponse(reply);
  return result;
}

uint32_t DUV_Device::ctls_setTerminalData(const std::optional<Bytes>& tlv) {
  if (const uint32_t r = refuse(*this, tlv.has_value())) return r;
  std::optional<Bytes> reply;
  const uint32_t result = ctlsStatus(*this, &reply, kCmdWrite, kSubSetTerminal, tlv);
  keepLastResponse(reply);
  return result;
}

uint32_t DUV_Device::ctls_retrieveCAPK(const std::optional<Bytes>& key, Bytes* response) {
  if (const uint32_t r = refuse(*this, key.has_value())) return r;
  std::optional<uint32_t> done;
  Exchanged x = ctlsExchange(*this, kCmdKeys, kSubGetKey, key, &done);
  keepLastResponse(x.answer);
  if (done) return *done;
  if (x.result != kRcSuccess) return x.result;
  if (!x.answer || x.answer->size() < kKeyRecordMin) return kRcSuccess;
  // The reader sends the modulus length high byte first; the record keeps it low byte first.
  std::swap((*x.answer)[kKeyLengthSwapAt], (*x.answer)[kKeyLengthSwapAt + 1]);
  const auto field = dataField(*x.answer);
  if (!field) return kRcBadFrame;
  if (response) *response = *field;
  return kRcSuccess;
}

uint32_t DUV_Device::ctls_setCAPK(const std::optional<Bytes>& key) {
  // A record too short to hold its modulus length cannot be a key.
  if (const uint32_t r = refuse(*this, key && key->size() >= kKeyRecordMinSize)) return r;
  Bytes copy = *key;
  std::swap(copy[kKeyRecordLengthAt], copy[kKeyRecordLengthAt + 1]);
  std::optional<Bytes> reply;
  const uint32_t result = ctlsStatus(*this, &reply, kCmdKeys, kSubSetKey, copy);
  keepLastResponse(reply);
  return result;
}

uint32_t DUV_Device::ctls_removeCAPK(const std::optional<Bytes>& key) {
  if (const uint32_t r = refuse(*this, key && key->size() == kKeyIdSize)) return r;
  std::optional<Bytes> reply;
  const uint32_t result = ctlsStatus(*this, &reply, kCmdKeys, kSubRemoveKey, key);
  keepLastResponse(reply);
  return result;
}

uint32_t DUV_Device::ctls_removeAllCAPK() {
  if (const uint32_t r = refuse(*this, true)) return r;
  std::optional<Bytes> reply;
  const uint32_t result = ctlsStatus(*this, &reply, kCmdKeys, kSubRemoveAllKeys, std::nullopt);
  keepLastResponse(reply);
  return result;
}

uint32_t DUV_Device::ctls_retrieveCAPKRIDList(Bytes* response) {
  if (const uint32_t r = refuse(*this, true)) return r;
  std::optional<Bytes> reply;
  const uint32_t result = ctlsData(*this, kCmdKeys, kSubRIDList, std::nullopt, kDataFieldMin, response, &reply);
  keepLastResponse(reply);
  return result;
}

uint32_t DUV_Device::ctls_retrieveCAPKRIDIndexes(const std::optional<Bytes>& RID, Bytes* response) {
  if (const uint32_t r = refuse(*this, RID.has_value())) return r;
  std::optional<Bytes> reply;
  const uint32_t result = ctlsData(*this, kCmdKeys, kSubRIDIndexes, RID, kDataFieldMin, response, &reply);
  keepLastResponse(reply);
  return result;
}

uint32_t DUV_Device::ctls_retrieveCAPKList(std::vector<Bytes>* response) {
  Bytes rids;
  if (const uint32_t r = ctls_retrieveCAPKRIDList(&rids)) return r;
  if (rids.empty() || rids.size() % kRIDSize != 0) return kRcSuccess;
  std::vector<Bytes> list;
  for (size_t at = 0; at < rids.size(); at += kRIDSize) {
    const Bytes rid(rids.begin() + static_cast<std::ptrdiff_t>(at), rids.begin() + static_cast<std::ptrdiff_t>(at + kRIDSize));
    Bytes indexes;
    if (const uint32_t r = ctls_retrieveCAPKRIDIndexes(rid, &indexes)) return r;
    if (indexes.size() < kKeyIdSize) return kRcSuccess;
    // The RID again, then one byte per key index.
    for (size_t i = kRIDSize; i < indexes.size(); ++i) {
      Bytes id = rid;
      id.push_back(indexes[i]);
      list.push_back(std::move(id));
    }
  }
  if (response) *response = std::move(list);
  return kRcSuccess;
}

uint32_t DUV_Device::config_setBluetoothParameters(const std::optional<std::string>& name,
                                                   const std::optional<std::string>& oldPW,
                                                   const std::optional<std::string>& newPW) {
  std::optional<Bytes> data;
  bool ok = true;
  if (name || oldPW || newPW) {
    const auto password = [](const std::optional<std::string>& pw) {
      // Six ASCII digits: the reader takes one byte a digit.
      return pw && pw->size() == kPasswordSize && IsDigitsOnly(*pw);
    };
    ok = name && !name->empty() && utf8Characters(*name) <= kBluetoothNameMax && password(oldPW) && password(newPW);
    if (ok) {
      data = Bytes(name->begin(), name->end());
      data->push_back(0x00);
      data->insert(data->end(), oldPW->begin(), oldPW->end());
      data->insert(data->end(), newPW->begin(), newPW->end());
    }
  }
  if (const uint32_t r = refuse(*this, ok, typeSet({kBluetoothReader}))) return r;
  std::optional<Bytes> reply;
  const uint32_t result = ctlsStatus(*this, &reply, kCmdBluetooth, kSubBluetooth, data, kBluetoothTimeout);
  keepLastResponse(reply);
  return result;
}

bool DUV_Device::IsDigitsOnly(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace morvask
