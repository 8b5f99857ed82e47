// Batches of C-APDUs in one command (ReVOdank2 2C-17, legacy 72 46 A1); the reader answers each in turn and the
// dispatcher gathers the R-APDUs for getMultiAPDU.
#include <array>

#include "drivers/corvane/sdk/DUVUtility.h"
#include "drivers/corvane/sdk/device/DUV_CardState.h"
#include "drivers/corvane/sdk/device/DUV_Device.h"
#include "drivers/corvane/sdk/device/DUV_DeviceFraming.h"
#include "drivers/corvane/sdk/device/DUV_DeviceTypes.h"
#include "drivers/corvane/sdk/device/DUV_DispatcherState.h"
#include "platform/core/Thread.h"

namespace morvask {

using namespace duv;

namespace {

constexpr uint8_t kCmdIcc = 0x2C, kSubBatch = 0x17;
constexpr uint8_t kSlot = 0x20;
constexpr std::array<uint8_t, 3> kLegacyBatch = {0x72, 0x46, 0xA1};
constexpr std::array<uint8_t, 4> kSelectByName = {0x00, 0xA4, 0x04, 0x00};  // ISO 7816-4 SELECT, by DF name
constexpr uint8_t kLe = 0x00;
// Four header bytes, one length byte and one Le byte: a 7-byte name makes a 13-byte SELECT.
constexpr size_t kSelectOverhead = 6;     // header, Lc, Le
constexpr uint8_t kFileEntryLength = 0x05;  // the legacy reader's multi-file entries always say 5
constexpr size_t kMaxLengthByte = 0xFF;

// Answers left from an earlier batch would otherwise be mixed with those of the next, so this runs
// before a batch is sent.
void clearRAPDU() {
  auto& st = dispatcherState();
  platform::MutexLock lock(st.mutex);
  st.rAPDU.clear();
}

// 20, count, then each C-APDU behind its length; nothing when a count or length would not fit its byte.
std::optional<platform::Bytes> revoBatchData(const std::vector<platform::Bytes>& capdus) {
  // The count and each length travel in one byte, so 255 is the limit for both. Two C-APDUs of 5
  // and 7 bytes become 20 02 05, five bytes, 07, seven bytes: 16 bytes in all.
  if (capdus.size() > kMaxLengthByte) return std::nullopt;
  platform::Bytes data{kSlot, static_cast<uint8_t>(capdus.size())};
  for (const auto& c : capdus) {
    if (c.size() > kMaxLengthByte) return std::nullopt;
    data.push_back(static_cast<uint8_t>(c.size()));
    data.insert(data.end(), c.begin(), c.end());
  }
  return data;
}

// The count is narrowed to one byte without a check here. Callers run revoBatchData first, which
// refuses more than 255 entries.
platform::Bytes legacyBatchHead(size_t count) {
  platform::Bytes body(kLegacyBatch.begin(), kLegacyBatch.end());
  body.push_back(static_cast<uint8_t>(count));
  return body;
}

// Narrower than the ReVOdank2 test in exchangeMultiAPDU: type 15 is not included, so sendBatch
// gives it the direct path.
bool sendsFromThread(int32_t type) { return type == 8 || type == 14; }

}  // namespace

// Served for types 3, 4, 8, 14 and 15 only. Type, connection and arguments are checked in that
// order, before the gathered answers are cleared, so a refused call does not lose them.
uint32_t DUV_Device::exchangeMultiAPDU(const std::vector<Bytes>& capdus, std::optional<Bytes>* response) {
  const int32_t type = getCurrentDevice();
  const bool revo = type == 8 || type == 14 || type == 15;
  if (!revo && type != 3 && type != 4) return kRcNotAvailable;
  if (!anyConnected()) return kRcDisconnected;
  if (capdus.empty() || capdus.size() > kMaxLengthByte) return kRcInvalidParameter;
  // Built for legacy types too, where only its size checks matter: a C-APDU longer than 255 bytes
  // is refused whatever the reader.
  const auto revoData = revoBatchData(capdus);
  if (!revoData) return kRcInvalidParameter;
  clearRAPDU();
  Bytes frame;
  if (revo) {
    frame = grsiP2Command(kCmdIcc, kSubBatch, *revoData);
  } else {
    Bytes body = legacyBatchHead(capdus.size());
    for (const auto& c : capdus) body.insert(body.end(), c.begin(), c.end());
    frame = preparePacket(body);
  }
  std::optional<Bytes> answer;
  const uint32_t result = transmitPacket_RT2(frame, &answer);
  if (isBlockingDisabled()) return kRcNoWait;
  // A legacy caller receives the answer as it came. A ReVOdank2 caller receives only the data
  // field, or nothing when the reply is too short or its data field or CRC does not hold.
  if (response) {
    if (!revo) {
      *response = answer;
    } else {
      const auto reply = answer ? readRevoReply(*answer) : std::nullopt;
      *response = reply ? reply->data : std::nullopt;
    }
  }
  return result;
}

std::vector<std::string> DUV_Device::multiAPP(const std::vector<std::string>& aids) {
  std::vector<Bytes> selects;
  for (const auto& aid : aids) {
    const Bytes name = DUVUtility::hexToData(aid).value_or(Bytes{});
    // Keeps the finished SELECT within one length byte, so a name may have at most 249 bytes. One
    // name that is too long drops the whole batch before anything is sent.
    if (name.size() + kSelectOverhead > kMaxLengthByte) return {};
    Bytes select(kSelectByName.begin(), kSelectByName.end());
    select.push_back(static_cast<uint8_t>(name.size()));
    select.insert(select.end(), name.begin(), name.end());
    select.push_back(kLe);
    selects.push_back(std::move(select));
  }
  const auto revoData = revoBatchData(selects);
  if (!revoData) return {};
  Bytes legacy = legacyBatchHead(selects.size());
  std::vector<std::string> built;
  for (const auto& s : selects) {
    legacy.push_back(static_cast<uint8_t>(s.size()));
    legacy.insert(legacy.end(), s.begin(), s.end());
    built.push_back(DUVUtility::dataToHexString(s));
  }
  // The returned list shows the SELECT commands that were built, not that the reader took them;
  // sendBatch reports no result.
  sendBatch(*revoData, legacy);
  return built;
}

std::vector<std::string> DUV_Device::multiFile(const std::vector<Bytes>& commands) {
  const auto revoData = revoBatchData(commands);
  if (!revoData) return {};
  Bytes legacy = legacyBatchHead(commands.size());
  std::vector<std::string> built;
  for (const auto& c : commands) {
    legacy.push_back(kFileEntryLength);
    legacy.insert(legacy.end(), c.begin(), c.end());
    built.push_back(DUVUtility::dataToHexString(c));
  }
  // Only types 8 and 14 are put into pass-through, and this must come before the batch goes out.
  if (sendsFromThread(getCurrentDevice())) passThrough(true);
  sendBatch(*revoData, legacy);
  return built;
}

// Takes the batch in both forms and sends the one that suits the current type. The direct path
// throws its immediate answer away; the thread path returns before the packet has been sent.
void DUV_Device::sendBatch(const Bytes& revoData, const Bytes& legacyBody) {
  if (!sendsFromThread(getCurrentDevice())) {
    Bytes ignored;
    (void)sendDataCommand(legacyBody, true, &ignored);
    return;
  }
  // The flag is set and old answers are cleared before the thread starts, because the reader's
  // answers may arrive as soon as it sends.
  sentMultiAPDU_ = true;
  clearRAPDU();
  {
    auto& st = cardState();
    platform::MutexLock lock(st.mutex);
    // The packet is handed to the thread through the card state, so a second batch started before
    // the thread has read it replaces the first.
    st.activatePacket = grsiP2Command(kCmdIcc, kSubBatch, revoData);
  }
  platform::detach([this] { activateTransactionThread(); }, "activateTransactionThread");
}

void DUV_Device::activateTransactionThread() {
  Bytes packet;
  {
    auto& st = cardState();
    platform::MutexLock lock(st.mutex);
    // Copied under the lock and sent after its release, so the card state is not held during the
    // transfer.
    packet = st.activatePacket;
  }
  // Over the link in use: the batch's answers come back as reader data.
  if (!packet.empty()) (void)sendDataToDevice(packet);
}

}  // namespace morvask
