// A generic ReVOdank2 command for the application, pictures on the legacy readers with a display, and the fixed
// wait for a reader's reset.
#include <algorithm>

#include "drivers/corvane/sdk/device/DUV_Device.h"
#include "drivers/corvane/sdk/device/DUV_DeviceFraming.h"
#include "drivers/corvane/sdk/device/DUV_TransactionState.h"
#include "drivers/corvane/sdk/device/DUV_TransactionSupport.h"
#include "platform/core/RunLoop.h"

namespace morvask {

using namespace duv;

namespace {

constexpr TypeSet kPictureTypes = typeSet({0, 1, 2});
constexpr uint8_t STORE_PICTURE[] = {0x8A, 0x46, 0x70, 0x00, 0x00, 0x00, 0x00};
constexpr uint8_t SHOW_PICTURE[] = {0x8A, 0x46, 0x71, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr size_t kBlockNumberAt = 6;
constexpr uint8_t kLastBlock = 0xFF;
constexpr size_t kBlockSize = 500;
// Block numbers are one byte and FF marks the last: 254 full blocks at most, and the last block's number.
constexpr size_t kMaxFullBlocks = 0xFE;
constexpr size_t kShowAt[] = {5, 7, 9, 11};
constexpr size_t kIDGMinReply = 14;
constexpr auto kResetWait = std::chrono::seconds(2);
constexpr auto kResetSlice = std::chrono::milliseconds(100);

uint32_t refuse(DUV_Device& d, TypeSet types) {
  if (!inTypes(types, d.getCurrentDevice())) return kRcNotAvailable;
  if (!d.anyConnected()) return kRcDisconnected;
  return d.inEvent();
}

}  // namespace

uint32_t DUV_Device::sendIDGCommand(uint8_t command, uint8_t subCommand, const std::optional<Bytes>& data,
                                    Bytes* response) {
  if (const uint32_t r = refuse(*this, kRevoTypes)) return r;
  std::optional<Bytes> answer;
  const uint32_t result = transmitPacket_RT2(grsiP2Command(command, subCommand, data), &answer);
  if (isBlockingDisabled()) return kRcNoWait;
  if (!answer || answer->size() < kIDGMinReply) return result;
  const auto reply = readRevoReply(*answer);
  if (!reply) return result;
  if (reply->status != 0) return kRcReaderStatus + reply->status;
  // A reply cut short (the line dropped its data field or CRC, and the exchange ended without the rest) is no
  // answer: the exchange's own code says so, never a success without the data.
  if (!reply->data && result != kRcSuccess) return result;
  // The data field only when it lies whole inside the reply.
  if (response) *response = reply->data.value_or(Bytes{});
  return kRcSuccess;
}

uint32_t DUV_Device::uploadJPEG(const std::optional<Bytes>& picture) {
  if (const uint32_t r = refuse(*this, kPictureTypes)) return r;
  if (!picture || picture->size() / kBlockSize > kMaxFullBlocks) return kRcInvalidParameter;
  const Bytes& p = *picture;
  const size_t full = p.size() / kBlockSize;
  auto store = [&](uint8_t number, std::span<const uint8_t> block) {
    Bytes body(std::begin(STORE_PICTURE), std::end(STORE_PICTURE));
    body[kBlockNumberAt] = number;
    body.insert(body.end(), block.begin(), block.end());
    std::optional<Bytes> answer;
    return transmitPacket_RT2(preparePacket(body), &answer);
  };
  uint32_t result = kRcSuccess;
  // n full blocks and a last one with the rest (empty when the length is a multiple of 500).
  for (size_t i = 0; i <= full; ++i) {
    const size_t at = i * kBlockSize;
    const size_t n = std::min(kBlockSize, p.size() - at);
    const bool last = i == full;
    const uint8_t number = last && i > 0 ? kLastBlock : static_cast<uint8_t>(i);
    result = store(number, std::span<const uint8_t>(p).subspan(at, n));
    if (result != kRcSuccess) return result;
  }
  // A picture of one block or less is closed by one more, empty, last block.
  if (p.size() <= kBlockSize) result = store(kLastBlock, {});
  return result;
}

uint32_t DUV_Device::showJPEG(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  if (const uint32_t r = refuse(*this, kPictureTypes)) return r;
  Bytes body(std::begin(SHOW_PICTURE), std::end(SHOW_PICTURE));
  const int32_t corners[] = {x0, y0, x1, y1};
  for (size_t i = 0; i < 4; ++i) body[kShowAt[i]] = static_cast<uint8_t>(corners[i]);
  std::optional<Bytes> answer;
  const uint32_t result = transmitPacket_RT2(preparePacket(body), &answer);
  return isBlockingDisabled() ? kRcNoWait : result;
}

void DUV_Device::waitForReset() {
  auto& st = transactionState();
  st.timeoutReached5 = false;
  st.waitForReset = true;
  platform::RunLoop& loop = platform::RunLoop::current();
  auto timer = platform::Timer::scheduled(kResetWait, false, [this](platform::Timer&) { timeoutError5(); }, loop);
  while (st.waitForReset && !st.timeoutReached5) (void)loop.runOnce(platform::now() + kResetSlice);
  if (!st.timeoutReached5) timer->invalidate();
}

void DUV_Device::timeoutError5() { transactionState().timeoutReached5 = true; }

}  // namespace morvask
