// The reader's identity and state: firmware, serial numbers, versions, model, battery, key status, clock, audio
// level and baud rate, the contact-card slot, and the ReVOdank2 ping.
#include <algorithm>

#include "drivers/corvane/sdk/DUVUtility.h"
#include "drivers/corvane/sdk/device/DUV_CommandTable.h"
#include "drivers/corvane/sdk/device/DUV_Device.h"
#include "drivers/corvane/sdk/device/DUV_DeviceFraming.h"
#include "drivers/corvane/sdk/device/DUV_DeviceState.h"
#include "drivers/corvane/sdk/device/DUV_DeviceTypes.h"
#include "drivers/corvane/sdk/rezido/RezIdo.h"
#include "platform/Hex.h"

namespace morvask {

using namespace duv;

namespace {

constexpr TypeSet kClockTypes = typeSet({0, 1, 2, 5, 6});
constexpr TypeSet kBatteryTypes = typeSet({0, 3, 4});
constexpr auto L = AnswerSize::AtLeast;
constexpr size_t kSerialNumberLength = 10;
constexpr size_t kIdentityLength = 8;
constexpr size_t kClockBytes = 6;
constexpr size_t kClockAnswer = 10;  // the 6 clock bytes sit at offsets 4 to 9
constexpr size_t kLevelAndBaudAnswer = 5;
constexpr size_t kRevoTextAnswer = 20;  // a ReVOdank2 answer carries text only beyond this size
// The low byte of the two-byte length at offsets 12 and 13. Reading it alone is enough for a text
// of up to 255 bytes.
constexpr size_t kRevoLengthOffset = 13;
constexpr float kPingTimeout = 4.0f;

// ReVOdank2 command and sub-command pairs.
constexpr uint8_t kCmdVersion = 0x29, kSubFirmware = 0x00, kSubEMVL2 = 0x06;
constexpr uint8_t kCmdIcc = 0x60, kSubIccStatus = 0x14, kIccStatusData = 0x20;
constexpr uint8_t kCmdPing = 0x18, kSubPing = 0x01;

// name, types, checks, body, body size, argument range, answer size rule
constexpr CommandRow kRows[] = {
    {"getFirmwareVersion", kAllTypes, "CB", {0x78, 0x46, 0x01}, 3},
    {"getFirmwareVersion_uKel", kAllTypes, "CB", {0x52, 0x22}, 2},
    {"setSerialNumber", kAllTypes, "CBA", {0x78, 0x46, 0x03}, 3},
    {"setSerialNumber_uKel", kAllTypes, "CBA", {0x53, 0x4E, 0x0B, 0x0A}, 4},
    {"getInterfaceDeviceSN", kAllTypes, "CB", {0x72, 0x46, 0x86, 0x01}, 4},
    {"setInterfaceDeviceSN", kAllTypes, "CAB", {0x72, 0x46, 0x86, 0x03}, 4},
    {"getTerminalIdentification", kAllTypes, "CB", {0x72, 0x46, 0x87, 0x01}, 4},
    {"setTerminalIdentification", kAllTypes, "CAB", {0x72, 0x46, 0x87, 0x03}, 4},
    {"getModelNumber", kAllTypes, "CB", {0x78, 0x46, 0x20}, 3},
    {"getEMVL1Version", kVovAdiTypes, "TCB", {0x72, 0x46, 0x23, 0x01}, 4},
    {"getEMVL2Version", kRevoTypes, "TCB", {}, 0},
    {"getEMVKernelVersion", kBleLegacyTypes, "TCB", {0x72, 0x46, 0x08}, 3},
    {"getBatteryVoltage", kBatteryTypes, "TCB", {0x78, 0x46, 0x05}, 3},
    {"getKeyStatus", kVovAdiTypes, "TCB", {0x78, 0x46, 0x30}, 3},
    {"getDateTime", kClockTypes, "TCB", {0x78, 0x52, 0x01, 0x50}, 4, 0, 0, L, kClockAnswer},
    {"setDateTime", kClockTypes, "TCBA", {0x78, 0x53, 0x01, 0x50, 0x06}, 5},
    {"setBluetoothAddress", kBleLegacyTypes, "TCBA", {0x78, 0x46, 0x77}, 3},
    {"getLevelAndBaud", kRezIdoTypes, "TCB", {0x7D, 0x52, 0x01, 0x41}, 4},
    {"getICCReaderStatus", kAllTypes, "", {0x72, 0x46, 0x24}, 3},
    {"pingRevoDank", kRevoTypes, "TCB", {}, 0},
};

// Rows are found by their name in kRows, so a name passed here must match its table entry letter
// for letter.
const CommandRow& row(std::string_view name) { return rowOf(kRows, name); }

std::string ascii(const std::optional<platform::Bytes>& a) { return a ? std::string(a->begin(), a->end()) : std::string(); }

// One record serves the whole process. getICCReaderStatus hands out its address, so a caller's
// pointer stays usable but its contents change with the next answered status read.
ICCReaderStatus& iccStatus() {
  static ICCReaderStatus record;
  return record;
}

// Baud and audio level of an audio reader, by their answer bytes.
struct CodeText {
  uint8_t code;
  const char* text;
};
constexpr CodeText kBauds[] = {{0x32, "2400"}, {0x33, "4800"}, {0x34, "9600"}, {0x39, "115200"}};
constexpr CodeText kLevels[] = {{0x01, "L1"}, {0x02, "L2"}, {0x04, "L3"}, {0x08, "L4"}, {0x10, "L5"}, {0x20, "L6"}};
// The code must match an entry exactly. In kLevels 0x04 gives L3, while 0x03 matches neither L1
// nor L2 and gives an empty text.
template <size_t N>
std::string textOf(const CodeText (&table)[N], uint8_t code) {
  for (const auto& e : table) {
    if (e.code == code) return e.text;
  }
  return "";
}

// An identity text padded with spaces to its 8 bytes; nothing for an empty one or one longer than 8.
std::optional<platform::Bytes> identityBytes(const std::string& text) {
  if (text.empty() || text.size() > kIdentityLength) return std::nullopt;
  std::string padded = text;
  // A four-character text such as AB12 gets four spaces appended, so an accepted value fills its
  // fixed field completely.
  padded.resize(kIdentityLength, ' ');
  return platform::Bytes(padded.begin(), padded.end());
}

// Six bytes from hex text, or nothing.
std::optional<platform::Bytes> sixBytes(const std::string& hex) {
  // Twelve hex digits make the six bytes. Text that does not convert, or converts to another size,
  // gives nothing, and the setters then pass sendRow a false flag with an empty value.
  auto bytes = DUVUtility::hexToData(hex);
  if (!bytes || bytes->size() != kClockBytes) return std::nullopt;
  return bytes;
}

}  // namespace

// A text read that every device type answers: the ReVOdank2 readers carry it in the data field of the reply,
// the others as the whole answer.
uint32_t DUV_Device::readVersionText(const Bytes& frame, std::string* text, bool keepResponse) {
  std::optional<Bytes> answer;
  uint32_t result = transmitPacket_RT2(frame, &answer);
  // The raw answer is recorded before the no-wait return and before any parsing, so lastResponse_
  // also keeps answers that yield no text.
  if (keepResponse && answer) {
    platform::MutexLock lock(mutex_);
    lastResponse_ = DUVUtility::dataToHexString(*answer);
  }
  // From here on text is cleared and refilled. In no-wait mode it is left untouched, which is why
  // callers test for kRcNoWait before they use it.
  if (isBlockingDisabled()) return kRcNoWait;
  text->clear();
  if (!isRevoType(getCurrentDevice())) {
    *text = ascii(answer);
    return result;
  }
  // The reader's own status byte replaces the transport result, so a short answer that carries
  // only a status reports that status to the caller.
  if (answer && answer->size() > kRevoStatusOffset) result = (*answer)[kRevoStatusOffset];
  if (answer && answer->size() > kRevoTextAnswer) {
    // The copy is bounded by both the declared length and the bytes present. With a 24-byte answer
    // declaring 8, min(8, 24 - 14) takes 8 bytes and leaves out the two CRC bytes; a declared 32
    // is cut to 10, so the copy never runs past the end.
    const size_t n = std::min<size_t>((*answer)[kRevoLengthOffset], answer->size() - kRevoDataOffset);
    text->assign(answer->begin() + kRevoDataOffset, answer->begin() + static_cast<std::ptrdiff_t>(kRevoDataOffset + n));
    // An answer long enough to carry text counts as a success, whatever its status byte said.
    result = kRcSuccess;
  }
  return result;
}

// Three frames are possible: a ReVOdank2 command, or the uKel or legacy row wrapped by
// preparePacket. The availability check uses the one row getFirmwareVersion for all of them.
uint32_t DUV_Device::getFirmwareVersion(std::string* firmware) {
  if (const uint32_t refused = checkRow(*this, row("getFirmwareVersion"), true)) return refused;
  const int32_t type = getCurrentDevice();
  Bytes frame;
  if (isRevoType(type)) frame = grsiP2Command(kCmdVersion, kSubFirmware, std::nullopt);
  else {
    const auto& r = row(isUKelType(type) ? "getFirmwareVersion_uKel" : "getFirmwareVersion");
    // Only the first bodySize bytes of the row's body are framed: 2 for uKel, 3 for the other row.
    frame = preparePacket(std::span<const uint8_t>(r.body.data(), r.bodySize));
  }
  std::string text;
  const uint32_t result = readVersionText(frame, &text, true);
  // Returning here keeps the cached currentFirmware as it was. Past this point the cache takes
  // whatever text came back, which is empty when there was no answer.
  if (result == kRcNoWait) return result;
  {
    auto& st = deviceState();
    platform::MutexLock lock(st.mutex);
    st.currentFirmware = text;
  }
  if (firmware) *firmware = text;
  return result;
}

// The table row has an empty body because it serves only the checks; the frame comes from
// grsiP2Command. Unlike getFirmwareVersion, this read leaves lastResponse_ and the cached firmware
// text alone.
uint32_t DUV_Device::getEMVL2Version(std::string* version) {
  if (const uint32_t refused = checkRow(*this, row("getEMVL2Version"), true)) return refused;
  std::string text;
  const uint32_t result = readVersionText(grsiP2Command(kCmdVersion, kSubEMVL2, std::nullopt), &text, false);
  if (result != kRcNoWait && version) *version = text;
  return result;
}

uint32_t DUV_Device::setSerialNumber(const std::string& serialNumber) {
  const bool ok = serialNumber.size() == kSerialNumberLength;
  const bool uKel = isUKelType(getCurrentDevice());
  // Unless the text has exactly 10 characters nothing is copied, so the end iterator never passes
  // the end of a shorter string. The verdict travels to sendRow in ok.
  const Bytes value(serialNumber.begin(), serialNumber.begin() + (ok ? kSerialNumberLength : 0));
  return sendRow(*this, row(uKel ? "setSerialNumber_uKel" : "setSerialNumber"), value, ok, nullptr);
}

// The shared body of the six getters below. The whole answer is taken as text, and the caller's
// string keeps its old value in no-wait mode or when no answer came, so the result must be looked
// at first.
uint32_t DUV_Device::readAsciiRow(std::string_view name, std::string* text) {
  std::optional<Bytes> answer;
  const uint32_t result = sendRow(*this, rowOf(kRows, name), {}, true, &answer);
  if (result == kRcNoWait) return result;
  if (answer && text) *text = ascii(answer);
  return result;
}

uint32_t DUV_Device::getInterfaceDeviceSN(std::string* sn) { return readAsciiRow("getInterfaceDeviceSN", sn); }
uint32_t DUV_Device::getTerminalIdentification(std::string* id) { return readAsciiRow("getTerminalIdentification", id); }
uint32_t DUV_Device::getModelNumber(std::string* model) { return readAsciiRow("getModelNumber", model); }
uint32_t DUV_Device::getEMVL1Version(std::string* version) { return readAsciiRow("getEMVL1Version", version); }
uint32_t DUV_Device::getEMVKernelVersion(std::string* version) { return readAsciiRow("getEMVKernelVersion", version); }
uint32_t DUV_Device::getBatteryVoltage(std::string* voltage) { return readAsciiRow("getBatteryVoltage", voltage); }

// A refused text becomes an empty value with a false flag, so sendRow can tell it from a valid
// one; a valid value is always 8 bytes.
uint32_t DUV_Device::setInterfaceDeviceSN(const std::string& sn) {
  const auto value = identityBytes(sn);
  return sendRow(*this, row("setInterfaceDeviceSN"), value.value_or(Bytes{}), value.has_value(), nullptr);
}
uint32_t DUV_Device::setTerminalIdentification(const std::string& id) {
  const auto value = identityBytes(id);
  return sendRow(*this, row("setTerminalIdentification"), value.value_or(Bytes{}), value.has_value(), nullptr);
}

// The answer bytes are handed over unparsed. As in readAsciiRow, the output is left alone when
// there is no answer, and a null pointer is allowed.
uint32_t DUV_Device::getKeyStatus(Bytes* status) {
  std::optional<Bytes> answer;
  const uint32_t result = sendRow(*this, row("getKeyStatus"), {}, true, &answer);
  if (result == kRcNoWait) return result;
  if (answer && status) *status = *answer;
  return result;
}

uint32_t DUV_Device::getDateTime(std::string* dateTime) {
  // The clock is read only from an answer that holds all six of its bytes.
  return readRow(*this, row("getDateTime"), [&](const Bytes& a) {
    // The row asks for at least 10 bytes, which is what makes this subspan valid: offset 4 plus 6
    // clock bytes ends exactly at 10. Lowering kClockAnswer would let it reach past the answer.
    if (dateTime) *dateTime = DUVUtility::dataToHexString(std::span<const uint8_t>(a).subspan(4, kClockBytes));
  });
}

uint32_t DUV_Device::setDateTime(const std::string& dateTime) {
  const auto value = sixBytes(dateTime);
  return sendRow(*this, row("setDateTime"), value.value_or(Bytes{}), value.has_value(), nullptr);
}

uint32_t DUV_Device::setBluetoothAddress(const std::string& address) {
  const auto value = sixBytes(address);
  return sendRow(*this, row("setBluetoothAddress"), value.value_or(Bytes{}), value.has_value(), nullptr);
}

uint32_t DUV_Device::getLevelAndBaud(std::string* levelAndBaud) {
  // Checked ahead of sendRow so that a refusal keeps its own code. Without this, a refusal would
  // arrive with no answer and be turned into kRcBadFrame below.
  if (const uint32_t refused = checkRow(*this, row("getLevelAndBaud"), true)) return refused;
  std::optional<Bytes> answer;
  const uint32_t result = sendRow(*this, row("getLevelAndBaud"), {}, true, &answer);
  if (result == kRcNoWait) return result;
  if (!answer || answer->empty()) return kRcBadFrame;
  // Baud at offset 3 and level at 4: both must be there.
  if (answer->size() < kLevelAndBaudAnswer) return kRcPartialReply;
  // Bytes 0x34 and 0x04 at offsets 3 and 4 give "Baud: 9600, Audio Level: L3". A code missing from
  // its table leaves its place in the text empty.
  if (levelAndBaud) {
    *levelAndBaud = "Baud: " + textOf(kBauds, (*answer)[3]) + ", Audio Level: " + textOf(kLevels, (*answer)[4]);
  }
  return result;
}

// When disconnected or busy, the caller still gets the shared record with the values of the last
// answered read. The no-wait and empty-answer returns leave the caller's pointer unset, so it
// should start as null.
uint32_t DUV_Device::getICCReaderStatus(ICCReaderStatus** status) {
  if (!status) return kRcInvalidParameter;
  ICCReaderStatus& record = iccStatus();
  if (!anyConnected()) {
    *status = &record;
    return kRcDisconnected;
  }
  if (const uint32_t busy = inEvent()) {
    *status = &record;
    return busy;
  }
  const int32_t type = getCurrentDevice();
  const Bytes frame = isRevoType(type) ? grsiP2Command(kCmdIcc, kSubIccStatus, Bytes{kIccStatusData})
                                       : preparePacket(Bytes{0x72, 0x46, 0x24});
  std::optional<Bytes> answer;
  uint32_t result = transmitPacket_RT2(frame, &answer);
  if (isBlockingDisabled()) return kRcNoWait;
  if (!answer || answer->empty()) return kRcBadFrame;
  // Reset only once an answer is there, so a failed read keeps the old values. The reset also
  // matters for ReVOdank2 readers, which fill just two of the flags; the others must not linger
  // from an earlier read.
  record = ICCReaderStatus{};
  const Bytes& a = *answer;
  if (isRevoType(type)) {
    // As in readVersionText, the reader's status byte becomes the result. The card-slot watch
    // relies on this, since it ignores every read that is not a success.
    if (a.size() > kRevoStatusOffset) result = a[kRevoStatusOffset];
    // The flag byte is the first data byte, at offset 14, so at least 15 bytes are needed. A
    // shorter reply leaves the flags at their defaults. A flag byte of 0x02 means cardSeated is
    // set and flag0 is not.
    if (a.size() > kRevoDataOffset) {
      record.flag0 = a[kRevoDataOffset] & 0x01;
      record.cardSeated = a[kRevoDataOffset] & 0x02;
    }
  } else {
    record.flag0 = a[0] & 0x01;
    record.cardSeated = a[0] & 0x02;
    record.flag2 = a[0] & 0x04;
    record.flag3 = a[0] & 0x08;
    record.flag4 = a[0] & 0x10;
  }
  *status = &record;
  {
    // Each answered status read also drops the collected tags, so the slot watch that polls
    // through this method clears them as well.
    platform::MutexLock lock(audioMutex_);
    encryptedTags_.clear();
    maskedTags_.clear();
  }
  return result;
}

uint32_t DUV_Device::pingRevoDank() {
  if (const uint32_t refused = checkRow(*this, row("pingRevoDank"), true)) return refused;
  const float previous = cmdTimeOutDuration();
  // The flag is raised only around the exchange and lowered before either return that follows.
  setPingRequest(true);
  cmdTimeout_ = kPingTimeout;
  std::optional<Bytes> answer;
  const uint32_t result = transmitPacket_RT2(grsiP2Command(kCmdPing, kSubPing, std::nullopt), &answer);
  setPingRequest(false);
  if (isBlockingDisabled()) return kRcNoWait;
  // Any answer counts as a sign of life; its status byte is not examined.
  if (answer) {
    revoAlive_ = true;
    RezIdo::setRevoAlive(false);
  }
  cmdTimeout_ = previous;
  return result;
}

std::string DUV_Device::getFirmwareVersionExtendedRezido() {
  auto& st = deviceState();
  {
    platform::MutexLock lock(st.mutex);
    // A text once read is returned without another exchange. An empty one is not treated as
    // cached, so a read that brought nothing is repeated on the next call.
    if (!st.currentExtendedFirmware.empty()) return st.currentExtendedFirmware;
  }
  const int32_t event = eventType();
  // Event types 11 to 29, 31 to 49 and 51 upward refuse the read, while 30, 50 and values up to 10
  // let it through. The refusal returns an empty text and leaves the cache and lastResponse_
  // untouched.
  if (!anyConnected() || (event >= 11 && event <= 29) || (event >= 31 && event <= 49) || event >= 51) return "";
  std::optional<Bytes> answer;
  (void)transmitPacket_RT2(preparePacket(Bytes{0x78, 0x31}), &answer);
  const std::string text = ascii(answer);
  {
    platform::MutexLock lock(mutex_);
    lastResponse_ = answer ? DUVUtility::dataToHexString(*answer) : std::string();
  }
  // The state lock was released before the exchange and is taken again only to store the text, so
  // other users of the state do not wait on the reader.
  platform::MutexLock lock(st.mutex);
  st.currentExtendedFirmware = text;
  return text;
}

}  // namespace morvask
