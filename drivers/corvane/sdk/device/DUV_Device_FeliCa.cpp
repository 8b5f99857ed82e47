// FeliCa cards on the contactless type-16 reader: one ReVOdank2 command of group 2C a call, whose data begins
// with the FeliCa command code (06 read, 08 write); the answer's data field comes back.
#include "drivers/corvane/sdk/device/DUV_CardState.h"
#include "drivers/corvane/sdk/device/DUV_Device.h"
#include "drivers/corvane/sdk/device/DUV_DeviceFraming.h"

namespace morvask {

using namespace duv;

namespace {

// Builds FeliCa requests and sends each as one command to a type-16 reader. The public methods lay
// out the data and judge their arguments, then hand both to feliCa, which makes the checks in a
// fixed order, runs the exchange and decides by the Answer kind what the caller gets. Data may
// thus be assembled from bad arguments, but it is never sent. No state is kept here between calls,
// so an authentication that a MAC command relies on has to be made by the caller beforehand.
constexpr int32_t kFeliCaType = 16;
constexpr uint8_t kCmdFeliCa = 0x2C;
constexpr uint8_t kSubNfc = 0x40, kSubPlain = 0x41, kSubAuthenticate = 0x42, kSubMac = 0x43;
constexpr uint8_t kRead = 0x06, kWrite = 0x08;
constexpr uint8_t kOneBlock = 0x01;
constexpr size_t kKeySize = 16, kBlockSize = 16;
constexpr size_t kMaxServices = 0xFF;  // the count travels in one byte

// Chooses how feliCa reads the reply: the exchange's code alone, a data field after a successful
// exchange, or status flags that count even when the exchange reported an error.
enum class Answer { ResultOnly, Data, StatusFlags };

bool isOneOf(size_t n, std::initializer_list<size_t> sizes) {
  for (size_t s : sizes) {
    if (n == s) return true;
  }
  return false;
}

// The common steps: checks, the frame, the exchange, and what the answer hands out.
uint32_t feliCa(DUV_Device& d, bool argumentsOk, uint8_t sub, const platform::Bytes& data, Answer kind,
                platform::Bytes* out) {
  // The order decides which code a caller sees: a wrong reader or a lost connection is reported
  // ahead of bad arguments, and those ahead of a busy reader.
  if (d.getCurrentDevice() != kFeliCaType) return kRcNotAvailable;
  if (!d.anyConnected()) return kRcDisconnected;
  if (!argumentsOk) return kRcInvalidParameter;
  if (const uint32_t busy = d.inEvent()) return busy;
  std::optional<platform::Bytes> answer;
  uint32_t result = d.transmitPacket_RT2(d.preparePacket(d.grsiP2Command(kCmdFeliCa, sub, data)), &answer);
  if (DUV_Device::isBlockingDisabled()) return kRcNoWait;
  const auto reply = answer ? readRevoReply(*answer) : std::nullopt;
  // The reply's own status replaces the exchange's code, but a data field makes the call a
  // success. Without one the status stays and readerStatusCode translates it.
  if (kind == Answer::Data && result == kRcSuccess && reply) {
    result = reply->status;
    if (reply->data) {
      if (out) *out = *reply->data;
      result = kRcSuccess;
    }
  } else if (kind == Answer::StatusFlags && reply && reply->data) {
    if (out) *out = *reply->data;
    result = kRcSuccess;
  }
  return readerStatusCode(result);
}

}  // namespace

uint32_t DUV_Device::felica_authentication(const Bytes& key) {
  return feliCa(*this, key.size() == kKeySize, kSubAuthenticate, key, Answer::ResultOnly, nullptr);
}

// One block with the list 80 00 travels as 06 01 80 00. Only the list's length is checked; its
// agreement with numBlocks is up to the caller.
uint32_t DUV_Device::felica_readWithMac(int32_t numBlocks, const Bytes& blockList, Bytes* blocks) {
  const bool ok = blockList.size() >= 2 && blockList.size() <= 9;
  Bytes data{kRead, static_cast<uint8_t>(numBlocks)};
  data.insert(data.end(), blockList.begin(), blockList.end());
  return feliCa(*this, ok, kSubMac, data, Answer::Data, blocks);
}

uint32_t DUV_Device::felica_writeWithMac(int32_t blockNumber, const Bytes& blockData) {
  Bytes data{kWrite, static_cast<uint8_t>(blockNumber)};
  data.insert(data.end(), blockData.begin(), blockData.end());
  return feliCa(*this, blockData.size() == kBlockSize, kSubMac, data, Answer::ResultOnly, nullptr);
}

uint32_t DUV_Device::felica_read(const Bytes& serviceCodeList, int32_t numBlocks, const Bytes& blockList,
                                 Bytes* blocks) {
  // A block list element takes two or three bytes, so one to four blocks give 2, 4, 6, 8 or 3, 6,
  // 9, 12. Service codes take two bytes each: 510 bytes make 255, the most the count byte can
  // hold.
  const bool ok = isOneOf(blockList.size(), {2, 3, 4, 6, 8, 9, 12}) && !serviceCodeList.empty() &&
                  serviceCodeList.size() / 2 <= kMaxServices;
  Bytes data{kRead, static_cast<uint8_t>(serviceCodeList.size() / 2)};
  data.insert(data.end(), serviceCodeList.begin(), serviceCodeList.end());
  data.push_back(static_cast<uint8_t>(numBlocks));
  data.insert(data.end(), blockList.begin(), blockList.end());
  return feliCa(*this, ok, kSubPlain, data, Answer::Data, blocks);
}

uint32_t DUV_Device::felica_write(const Bytes& serviceCodeList, const Bytes& blockList, const Bytes& blockData,
                                  Bytes* statusFlag) {
  // A single block is written per call, hence one list element and 16 data bytes. With one service
  // and a two-byte element the data is 2 + 2 + 1 + 2 + 16 = 23 bytes.
  const bool ok = !serviceCodeList.empty() && serviceCodeList.size() / 2 <= kMaxServices &&
                  isOneOf(blockList.size(), {2, 3}) && blockData.size() == kBlockSize;
  Bytes data{kWrite, static_cast<uint8_t>(serviceCodeList.size() / 2)};
  data.insert(data.end(), serviceCodeList.begin(), serviceCodeList.end());
  data.push_back(kOneBlock);
  data.insert(data.end(), blockList.begin(), blockList.end());
  data.insert(data.end(), blockData.begin(), blockData.end());
  return feliCa(*this, ok, kSubPlain, data, Answer::StatusFlags, statusFlag);
}

// The command goes out as given, without a command code or count put in front; only an empty one
// is refused.
uint32_t DUV_Device::felica_nfcCommand(const Bytes& command, Bytes* response) {
  return feliCa(*this, !command.empty(), kSubNfc, command, Answer::Data, response);
}

}  // namespace morvask
