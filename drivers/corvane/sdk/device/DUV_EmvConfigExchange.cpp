// The EMV configuration commands' exchange.
#include "drivers/corvane/sdk/device/DUV_EmvConfigExchange.h"

#include "drivers/corvane/sdk/device/DUV_Device.h"
#include "drivers/corvane/sdk/device/DUV_TransactionState.h"
#include "drivers/corvane/sdk/device/DUV_TransactionSupport.h"

namespace morvask::duv {

namespace {

constexpr uint8_t kCmdEmvConfig = 0x60;

// The repeat hangs on the missing answer, not on the result code, so a refusal that arrives with
// an answer is not sent again. With blocking disabled a missing answer is normal, and repeating
// would send the command twice.
ConfigReply exchange(DUV_Device& d, const platform::Bytes& frame, bool repeat) {
  ConfigReply x;
  x.result = d.transmitPacket_RT2(frame, &x.answer);
  if (repeat && !x.answer && !DUV_Device::isBlockingDisabled()) {
    // No reply at all: once more, and this attempt's outcome is final.
    auto& st = transactionState();
    st.secondAttempt = true;
    x.result = d.transmitPacket_RT2(frame, &x.answer);
  }
  // Cleared on both paths, so the mark does not carry over into the next command's exchange.
  transactionState().secondAttempt = false;
  x.noWait = DUV_Device::isBlockingDisabled();
  return x;
}

}  // namespace

// The first failing check decides the code: an unsupported type on a disconnected reader yields
// kRcNotAvailable, not kRcDisconnected.
uint32_t refuseConfig(DUV_Device& d, TypeSet types, bool argumentOk) {
  if (!inTypes(types, d.getCurrentDevice())) return kRcNotAvailable;
  if (!d.anyConnected()) return kRcDisconnected;
  if (!argumentOk) return kRcInvalidParameter;
  return d.inEvent();
}

ConfigReply revoConfig(DUV_Device& d, uint8_t sub, const std::optional<platform::Bytes>& data, bool repeat) {
  return exchange(d, d.grsiP2Command(kCmdEmvConfig, sub, data), repeat);
}

ConfigReply legacyConfig(DUV_Device& d, const platform::Bytes& body, bool repeat) {
  return exchange(d, d.preparePacket(body), repeat);
}

// A status of 0x23 becomes 0xEE23. Values above 0xFF pass unchanged, so translating an already
// translated code does no harm.
uint32_t revoStatusCode(uint32_t result) {
  if (result == kRcSuccess || result == kRcTimedOut || result > 0xFF) return result;
  return kRcReaderStatus + result;
}

}  // namespace morvask::duv
