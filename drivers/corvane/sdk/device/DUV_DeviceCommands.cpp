// The reader commands the connection handling needs: the serial number and the key serial number.
#include "drivers/corvane/sdk/device/DUV_CommandBodies.h"
#include "drivers/corvane/sdk/device/DUV_Device.h"
#include "drivers/corvane/sdk/device/DUV_DeviceFraming.h"
#include "drivers/corvane/sdk/device/DUV_DeviceTypes.h"

namespace morvask {

using namespace duv;

namespace {

constexpr uint8_t kCmdSerialNumber = 0x12;
constexpr uint8_t kSubSerialNumber = 0x01;
// Of the 12 bytes, the first 2 are skipped and the other 10 are handed to the caller.
constexpr size_t kKsnAnswerSize = 12;
constexpr size_t kKsnOffset = 2;
constexpr size_t kKsnKeyTypeOffset = 3;

std::string ascii(std::span<const uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace

// serialNumber may be null when only the exchange itself is wanted, as on jack attachment.
// Otherwise it is overwritten once the exchange ends, with empty text if no serial number came.
uint32_t DUV_Device::getSerialNumber(std::string* serialNumber) {
  if (!anyConnected()) return kRcDisconnected;
  if (const uint32_t busy = inEvent()) return busy;
  const int32_t type = getCurrentDevice();
  Bytes frame;
  if (isRevoType(type)) {
    frame = grsiP2Command(kCmdSerialNumber, kSubSerialNumber, std::nullopt);
  } else {
    frame = preparePacket(*commandBody(isUKelType(type) ? "GET_SERIAL_NUMBER_COMMAND_IMAG" : "GET_SERIAL_NUMBER_COMMAND"));
  }
  std::optional<Bytes> answer;
  uint32_t result = transmitPacket_RT2(frame, &answer);
  // Without blocking the reply arrives later through the dispatcher, so the caller's string is
  // left untouched.
  if (isBlockingDisabled()) return kRcNoWait;
  std::string text;
  if (!isRevoType(type)) {
    if (answer) text = ascii(*answer);
  } else if (answer) {
    const auto reply = readRevoReply(*answer);
    // The reply's own status stands as the result unless a data field is found below, which makes
    // it a success.
    if (reply) result = reply->status;
    // The serial number is the data field, read only when it lies whole inside the reply.
    if (answer->size() > 20 && reply && reply->data) {
      text = ascii(*reply->data);
      result = kRcSuccess;
    }
  }
  if (serialNumber) *serialNumber = text;
  return result;
}

// Answers only for types 3 and 4. A reply of another size leaves ksn unchanged while the
// exchange's result is still returned, so a caller needing the bytes must check them as well as
// the code.
uint32_t DUV_Device::getKSN(int32_t keyType, Bytes* ksn) {
  const int32_t type = getCurrentDevice();
  if (type != 3 && type != 4) return kRcNotAvailable;
  if (!anyConnected()) return kRcDisconnected;
  Bytes body = *commandBody("GET_ACCT_KSN");
  // The key number goes into the command body as one byte: 34 is sent as 0x22.
  body[kKsnKeyTypeOffset] = static_cast<uint8_t>(keyType & 0xFF);
  std::optional<Bytes> answer;
  const uint32_t result = transmitPacket_RT2(preparePacket(body), &answer);
  if (isBlockingDisabled()) return kRcNoWait;
  if (answer && answer->size() == kKsnAnswerSize && ksn) {
    ksn->assign(answer->begin() + kKsnOffset, answer->end());
  }
  return result;
}

}  // namespace morvask
