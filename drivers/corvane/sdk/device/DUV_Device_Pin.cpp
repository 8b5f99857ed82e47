// The reader's own keypad: PIN, numeric, amount and function-key entries of the type-16 reader (group 62), the
// PIN pad settings of the legacy readers, and cancelling an entry. An entry command only starts the entry; the
// value comes later as reader data, routed by the pending event type it leaves set.
#include "drivers/corvane/sdk/device/DUV_CardState.h"
#include "drivers/corvane/sdk/device/DUV_CommandBodies.h"
#include "drivers/corvane/sdk/device/DUV_CommandTable.h"
#include "drivers/corvane/sdk/device/DUV_Device.h"
#include "drivers/corvane/sdk/device/DUV_DeviceTypes.h"

namespace morvask {

using namespace duv;

namespace {

// Starts keypad entries and settles which event type is pending afterwards. An entry method checks
// reader type, arguments, connection and a running event, sets the current event type aside and
// hands its frame to startEntry, which keeps the new type or puts the old one back. cancelPin
// meets a waiting startEntry through the shared flag cancelPressed_, possibly from another thread.
// The status and length settings take another path: a row of kRows describes the command, and
// sendRow or readRow carries it out.
constexpr int32_t kPinPadType = 16;
constexpr uint8_t kCmdPinPad = 0x62;
constexpr uint8_t kSubCancel = 0x00, kSubPin = 0x01, kSubFunctionKey = 0x02, kSubNumeric = 0x03, kSubAmount = 0x04;
constexpr size_t kSignatureSize = 256;
constexpr size_t kMaxLengthByte = 0xFF;
constexpr size_t kLengthAnswer = 6;  // the lengths sit at bytes 4 and 5
constexpr uint8_t kCancelAck0 = 0x18, kCancelAck1 = 0x00;
// A TypeSet holds one bit per reader type, so kCancelTypes with 0, 1, 2, 6 and 16 is 0x10047.
constexpr TypeSet kLengthTypes = typeSet({0, 1, 2, 5, 6});
constexpr TypeSet kCancelTypes = typeSet({0, 1, 2, 6, 16});

// name, types, checks, body, body size, argument range, answer size rule
constexpr CommandRow kRows[] = {
    {"getPINpadStatus", kBleLegacyTypes, "TCB", {0x75, 0x46, 0x00}, 3},
    {"getPinLength", kLengthTypes, "TCB", {0x75, 0x52, 0x01, 0x01}, 4, 0, 0, AnswerSize::AtLeast, kLengthAnswer},
    {"getNumericLength", kLengthTypes, "TCB", {0x75, 0x52, 0x01, 0x02}, 4, 0, 0, AnswerSize::AtLeast, kLengthAnswer},
    {"setPinLength", kLengthTypes, "TCBA", {0x75, 0x53, 0x01, 0x01, 0x02}, 5, 4, 12},
    {"setNumericLength", kLengthTypes, "TCBA", {0x75, 0x53, 0x01, 0x02, 0x02}, 5, 1, 16},
};

// Rows are found by their text, so a name changed in kRows must change in the calling method too.
const CommandRow& row(std::string_view name) { return rowOf(kRows, name); }

// The range test comes first because shifting a 32-bit value by a negative count or by 32 and more
// is undefined. Type 16 tests bit 0x10000.
bool inTypes(TypeSet set, int32_t type) { return type >= 0 && type < 32 && (set & (1u << type)); }

// The data of a signed entry: lead bytes, maximum, minimum, the message in ASCII, the 256-byte signature.
std::optional<platform::Bytes> signedEntryData(std::initializer_list<uint8_t> lead, int32_t minPIN, int32_t maxPIN,
                                               int32_t limit, const std::string& message,
                                               const platform::Bytes& signature) {
  // The limit is inclusive and holds for both ends: with 15, a maximum of 15 passes and 16 or 0
  // gives nullopt, which the callers report as kRcInvalidParameter.
  if (minPIN < 1 || minPIN > limit || maxPIN < 1 || maxPIN > limit) return std::nullopt;
  // The message has no length byte of its own; its end follows only from the fixed signature size.
  // A 20-character message behind one lead byte gives 1 + 2 + 20 + 256 = 279 bytes.
  if (message.empty() || signature.size() != kSignatureSize) return std::nullopt;
  platform::Bytes data(lead);
  data.push_back(static_cast<uint8_t>(maxPIN));
  data.push_back(static_cast<uint8_t>(minPIN));
  data.insert(data.end(), message.begin(), message.end());
  data.insert(data.end(), signature.begin(), signature.end());
  return data;
}

// The callback indexes bytes 4 and 5 without a check, so it relies on the AtLeast rule of six
// bytes in the named row. A null target still runs the exchange and drops the lengths.
uint32_t lengthRead(DUV_Device& d, std::string_view name, platform::Bytes* lengths) {
  return readRow(d, row(name), [&](const platform::Bytes& a) {
    if (lengths) *lengths = platform::Bytes{a[4], a[5]};
  });
}

}  // namespace

// Sends an entry command and decides the pending event type from its outcome. savedEvent must be
// the type from before the caller changed it, since a failed or cancelled entry returns to it.
// revoStatus says whether a failure is translated with readerStatusCode or handed back as it is.
uint32_t DUV_Device::startEntry(const Bytes& frame, int32_t event, int32_t savedEvent, bool revoStatus) {
  // Drops a cancel left over from an earlier entry. This has to precede the exchange, or a cancel
  // pressed while the command waits would be lost.
  cancelPressed_ = false;
  std::optional<Bytes> answer;
  uint32_t result = transmitPacket_RT2(frame, &answer);
  // Without blocking there is no outcome to judge yet, so the event type stays as the caller left
  // it.
  if (isBlockingDisabled()) return kRcNoWait;
  // Cancelled meanwhile: the entry ended, so nothing is awaited.
  if (cancelPressed_.exchange(false)) {
    setEventType(savedEvent);
    return kRcSuccess;
  }
  if (result == kRcSuccess) {
    setEventType(event);
    return result;
  }
  setEventType(savedEvent);
  return revoStatus ? readerStatusCode(result) : result;
}

// The arguments are checked before anything is changed, so a refused call leaves the event type
// and the reader alone. Both lengths run from 1 to 15.
uint32_t DUV_Device::pin_captureAmount(int32_t minPIN, int32_t maxPIN, const std::string& message,
                                       const Bytes& signature) {
  if (getCurrentDevice() != kPinPadType) return kRcNotAvailable;
  const auto data = signedEntryData({}, minPIN, maxPIN, 15, message, signature);
  if (!data) return kRcInvalidParameter;
  if (const uint32_t busy = inEvent()) return busy;
  // Read before the new type is set; the other way round, the way back would restore the new type
  // itself.
  const int32_t saved = eventType();
  // Set ahead of the exchange, so that an entry arriving early already finds its route to the PIN
  // pad handler.
  setEventType(kEventNumericEntry);
  if (!anyConnected()) {
    setEventType(saved);
    return kRcDisconnected;
  }
  return startEntry(preparePacket(grsiP2Command(kCmdPinPad, kSubNumeric, data)), kEventNumericEntry, saved, true);
}

uint32_t DUV_Device::pin_captureNumericInput(bool numeric, int32_t minPIN, int32_t maxPIN, const std::string& message,
                                             const Bytes& signature) {
  if (getCurrentDevice() != kPinPadType) return kRcNotAvailable;
  const auto data =
      signedEntryData({static_cast<uint8_t>(numeric ? 0x01 : 0x00)}, minPIN, maxPIN, 16, message, signature);
  if (!data) return kRcInvalidParameter;
  if (const uint32_t busy = inEvent()) return busy;
  const int32_t saved = eventType();
  setEventType(kEventNumericEntry);
  if (!anyConnected()) {
    setEventType(saved);
    return kRcDisconnected;
  }
  return startEntry(preparePacket(grsiP2Command(kCmdPinPad, kSubNumeric, data)), kEventNumericEntry, saved, true);
}

// Differs from the numeric entry in its subcommand, its limit of 15 and its event type, under
// which the value is routed later.
uint32_t DUV_Device::pin_captureAmountInput(int32_t minPIN, int32_t maxPIN, const std::string& message,
                                            const Bytes& signature) {
  if (getCurrentDevice() != kPinPadType) return kRcNotAvailable;
  const auto data = signedEntryData({0x00}, minPIN, maxPIN, 15, message, signature);
  if (!data) return kRcInvalidParameter;
  if (const uint32_t busy = inEvent()) return busy;
  const int32_t saved = eventType();
  setEventType(kEventAmountEntry);
  if (!anyConnected()) {
    setEventType(saved);
    return kRcDisconnected;
  }
  return startEntry(preparePacket(grsiP2Command(kCmdPinPad, kSubAmount, data)), kEventAmountEntry, saved, true);
}

// mode, minPIN and maxPIN each go out as one byte and only the low eight bits survive, so callers
// must keep them within 0 to 255.
uint32_t DUV_Device::pin_capturePin(int32_t mode, const std::string& PAN, int32_t minPIN, int32_t maxPIN,
                                    const std::string& message) {
  if (getCurrentDevice() != kPinPadType) return kRcNotAvailable;
  // PAN and message travel behind one-byte lengths.
  if (PAN.size() > kMaxLengthByte || message.size() > kMaxLengthByte) return kRcInvalidParameter;
  if (const uint32_t busy = inEvent()) return busy;
  const int32_t saved = eventType();
  setEventType(kEventPinEntry);
  if (!anyConnected()) {
    setEventType(saved);
    return kRcDisconnected;
  }
  // A 16-digit PAN with mode 0, lengths 4 to 12 and the message "PIN" gives 00 10, the digits, 0C
  // 04, then 03 and the message. An empty PAN or message leaves just its zero count.
  Bytes data{static_cast<uint8_t>(mode), static_cast<uint8_t>(PAN.size())};
  data.insert(data.end(), PAN.begin(), PAN.end());
  data.push_back(static_cast<uint8_t>(maxPIN));
  data.push_back(static_cast<uint8_t>(minPIN));
  data.push_back(static_cast<uint8_t>(message.size()));
  data.insert(data.end(), message.begin(), message.end());
  return startEntry(preparePacket(grsiP2Command(kCmdPinPad, kSubPin, data)), kEventPinEntry, saved, true);
}

// Carries no data, and leaves the event type alone until startEntry sees the command succeed.
uint32_t DUV_Device::pin_captureFunctionKey() {
  if (getCurrentDevice() != kPinPadType) return kRcNotAvailable;
  if (!anyConnected()) return kRcDisconnected;
  if (const uint32_t busy = inEvent()) return busy;
  const int32_t saved = eventType();
  return startEntry(preparePacket(grsiP2Command(kCmdPinPad, kSubFunctionKey, std::nullopt)), kEventFunctionKey,
                    saved, true);
}

uint32_t DUV_Device::getPINpadStatus(Bytes* status) {
  std::optional<Bytes> answer;
  const uint32_t result = sendRow(*this, row("getPINpadStatus"), {}, true, &answer);
  // Left before the copy, because without blocking the answer has not come yet. Below, an answer
  // is copied even when the result is a failure.
  if (result == kRcNoWait) return result;
  if (status && answer) *status = *answer;
  return result;
}

uint32_t DUV_Device::getPinLength(Bytes* lengths) { return lengthRead(*this, "getPinLength", lengths); }
uint32_t DUV_Device::getNumericLength(Bytes* lengths) { return lengthRead(*this, "getNumericLength", lengths); }

// Both ends must lie within the row's 4 to 12 and be in order: 6 and 4 are each in range but fail
// together. The verdict goes to sendRow with the values instead of being returned here.
uint32_t DUV_Device::setPinLength(int32_t minLength, int32_t maxLength) {
  const auto& r = row("setPinLength");
  const bool ok = inRange(r, minLength) && inRange(r, maxLength) && minLength <= maxLength;
  const Bytes v{static_cast<uint8_t>(minLength), static_cast<uint8_t>(maxLength)};
  return sendRow(*this, r, v, ok, nullptr);
}

uint32_t DUV_Device::setNumericLength(int32_t minLength, int32_t maxLength) {
  const auto& r = row("setNumericLength");
  const bool ok = inRange(r, minLength) && inRange(r, maxLength) && minLength <= maxLength;
  // Narrowed before the verdict is acted on: 300 would become 44 here, so these bytes mean
  // something only when ok is true.
  const Bytes v{static_cast<uint8_t>(minLength), static_cast<uint8_t>(maxLength)};
  return sendRow(*this, r, v, ok, nullptr);
}

uint32_t DUV_Device::cancelPin() {
  const int32_t type = getCurrentDevice();
  if (!inTypes(kCancelTypes, type)) return kRcNotAvailable;
  // The pending entry is given up before the reader is asked, so even a failed cancel leaves this
  // as no event.
  setEventType(kEventNone);
  const bool revo = isRevoType(type);
  const Bytes frame = revo ? grsiP2Command(kCmdPinPad, kSubCancel, std::nullopt)
                           : preparePacket(*commandBody("GET_CANCEL_PIN_COMMAND"));
  // Said before the exchange as well: an entry command waiting on another thread may end first.
  if (!isBlockingDisabled()) cancelPressed_ = true;
  std::optional<Bytes> answer;
  const uint32_t result = transmitPacket_RT2(frame, &answer);
  if (isBlockingDisabled()) return kRcNoWait;
  // Raised again for an entry command that is still waiting now, since the first one may have been
  // consumed or cleared during the exchange. One that nobody consumes is dropped by the next
  // startEntry.
  cancelPressed_ = true;
  if (revo) return readerStatusCode(result);
  // The two bytes 18 00 are the legacy acknowledgement and count as success whatever the exchange
  // itself returned.
  if (answer && answer->size() >= 2 && (*answer)[0] == kCancelAck0 && (*answer)[1] == kCancelAck1) return kRcSuccess;
  return result;
}

}  // namespace morvask
