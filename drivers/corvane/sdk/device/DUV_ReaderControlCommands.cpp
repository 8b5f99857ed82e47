// Commands that change what the reader does: the ReVOdank2 polling, burst and pass-through modes, contactless
// activation and its cancellation, the end of a pending swipe, sleep, reboot, beeps, the VovAdi RA display,
// backlight and prompts, the encrypted PIN prompt and function key of the legacy readers, and raw commands.
#include <array>

#include "drivers/corvane/sdk/DUVUtility.h"
#include "drivers/corvane/sdk/device/DUV_CommandTable.h"
#include "drivers/corvane/sdk/device/DUV_Device.h"
#include "drivers/corvane/sdk/device/DUV_DeviceFraming.h"
#include "drivers/corvane/sdk/device/DUV_DeviceState.h"
#include "drivers/corvane/sdk/device/DUV_DeviceTypes.h"
#include "drivers/corvane/sdk/device/DUV_Dispatcher.h"
#include "drivers/corvane/sdk/device/DUV_DispatcherState.h"
#include "drivers/corvane/sdk/rezido/RezIdo.h"
#include "platform/Hex.h"
#include "platform/core/Thread.h"

namespace morvask {

using namespace duv;

namespace {

constexpr auto E = AnswerSize::Exactly;
constexpr TypeSet kPinTypes = typeSet({0, 1, 2, 5, 6});
constexpr uint8_t kSeparator = 0x1C;
// The largest value a one-byte count or length field can hold. Prompt lengths and the beep count
// are checked against it before they are cast to uint8_t, since the cast alone would turn 256 into
// 0.
constexpr size_t kMaxLengthByte = 0xFF;
constexpr size_t kMinPromptBytes = 4;
constexpr size_t kMaxPanelText = 16;
constexpr size_t kPanDigits = 16;
constexpr float kActivationTimeout = 0.5f;
constexpr float kFunctionKeyTimeout = 60.0f;
constexpr uint32_t kActivationNoAnswer = 0x63;  // the reader's "no answer expected" status counts as success
constexpr int32_t kEventActivation = 51;

// ReVOdank2 command and sub-command pairs.
constexpr uint8_t kCmdBurst = 0x04, kSubBurst = 0x00;
constexpr uint8_t kCmdPoll = 0x01, kSubPoll = 0x01;
constexpr uint8_t kSubCancel = 0x01;
constexpr uint8_t kCmdPassThrough = 0x2C, kSubPassThrough = 0x01;
constexpr uint8_t kCmdActivate = 0x02, kSubActivate = 0x40;

// name, types, checks, body, body size, argument range, answer size rule, misfit result, 0FFE
constexpr CommandRow kRows[] = {
    // ReVOdank2 modes (the frame is built by the method)
    {"burstModeOff", kRevoTypes, "TCB"},
    {"setBurstMode", kRevoTypes, "TCAB", {}, 0, 0, 2},
    {"pollOnDemand", kRevoTypes, "TCB"},
    {"setPollMode", kRevoTypes, "TCAB", {}, 0, 0, 1},
    {"setPassThrough", kRevoTypes, "TCB"},
    {"cancelCTLSTransaction", kRevoTypes, "CB"},
    // legacy, RezIdo and VovAdi RA bodies
    {"enterSleepMode", kBleLegacyTypes, "TCB", {0x78, 0x46, 0x72, 0x01}, 4},
    {"setIdleTimeForSleep", kAllTypes, "CB", {0x78, 0x46, 0x71}, 3},
    {"rebootDevice", kAllTypes, "CB", {0x78, 0x46, 0x81}, 3},
    {"rebootDevice_RezIdo", kAllTypes, "CB", {0x78, 0x46, 0x49}, 3},
    {"defaultSettingsPinPadRezIdo", kVovAdiTypes, "TCB", {0x75, 0x53, 0x00}, 3},
    {"backlightControl", kVovAdiTypes, "TCB", {0x8A, 0x53, 0x01, 0x04, 0x01}, 5, 0, 0, AnswerSize::Any, 0, WrongSize::PartialReply, false},
    {"getBacklightStatus", kVovAdiTypes, "TCB", {0x8A, 0x52, 0x01, 0x04}, 4, 0, 0, E, 5},
    {"clearDisplay", kVovAdiTypes, "TCAB", {0x8A, 0x46, 0x01}, 3, 0, 2, AnswerSize::Any, 0, WrongSize::PartialReply, false},
    {"displayMessageRezIdoII", kVovAdiTypes, "TCBA", {0x8A, 0x46, 0x26}, 3, 0, 1, AnswerSize::Any, 0, WrongSize::PartialReply, false},
    {"savePromptRezIdoII", kVovAdiTypes, "TCBA", {0x8A, 0x46, 0x24}, 3, 0, 9, AnswerSize::Any, 0, WrongSize::PartialReply, false},
    {"displayPromptRezIdoII", kVovAdiTypes, "TCBA", {0x8A, 0x46, 0x25}, 3, 0, 1, AnswerSize::Any, 0, WrongSize::PartialReply, false},
    {"displayMessage", kBleLegacyTypes, "TCBA", {0x75, 0x46, 0x20, 0x00}, 4, 0, 0, AnswerSize::Any, 0, WrongSize::PartialReply, false},
    {"sendBeep", kBleLegacyTypes, "TCAB", {0x78, 0x46, 0x04}, 3, 2000, 4000, AnswerSize::Any, 0, WrongSize::PartialReply, false},
    {"sendBeepRezIdoII", kVovAdiTypes, "TCAB", {0x75, 0x46, 0x01, 0x02}, 4, 0, 0, AnswerSize::Any, 0, WrongSize::PartialReply, false},
    {"getEncryptedPIN", kPinTypes, "TCBA", {0x75, 0x46, 0x07}, 3},
    {"getFunctionKeyRezIdo", kVovAdiTypes, "TCB", {0x75, 0x46, 0x0B}, 3},
    {"sendVuzOduCommand", typeSet({10}), "TCB"},
    {"getNextKSN", typeSet({10}), "TCB"},
};

// The name has to be spelled exactly as in kRows, because each method finds its type set, checks,
// body and ranges through this lookup.
const CommandRow& row(std::string_view name) { return rowOf(kRows, name); }

// A ReVOdank2 command of a row: checks, the frame, the exchange.
uint32_t sendRevo(DUV_Device& d, std::string_view name, uint8_t cmd, uint8_t sub, std::optional<platform::Bytes> data,
                  bool argumentOk = true) {
  // The row's checks run before the frame is built, so a refused call never reaches grsiP2Command.
  // Since the row has no body, the finished frame goes to sendRow as its last argument and the
  // argument span stays empty.
  const auto& r = row(name);
  if (const uint32_t refused = checkRow(d, r, argumentOk)) return refused;
  return sendRow(d, r, {}, true, nullptr, d.grsiP2Command(cmd, sub, data));
}

// The body that ends a pending swipe, by device type.
platform::Bytes cancelSwipeFrame(DUV_Device& d, int32_t type) {
  // Each branch returns a complete frame, already wrapped by preparePacket or grsiP2Command, so
  // the caller transmits it as it is. A type that is not listed falls to the default body, so a
  // new device type needs its own case if it expects something else.
  switch (type) {
    case 3: case 4: case 5: case 6: return d.preparePacket(platform::Bytes{0x73, 0x46, 0x19});
    case 8: case 14: case 16: return d.grsiP2Command(kCmdCancel, kSubCancel, std::nullopt);
    case 11: case 12: case 13: return d.preparePacket(platform::Bytes{0x53, 0x1A, 0x01, 0x30});
    default: return d.preparePacket(platform::Bytes{0x73, 0x46, 0xE1, 0x31});
  }
}

// A text given to a one-byte length field: nothing when it would not fit.
bool fitsLengthByte(const std::string& text) { return text.size() <= kMaxLengthByte; }

// The upper-case hex text of a 16-bit value taken low byte first, as ASCII ("03E8" gives "E803").
platform::Bytes reversedHexAscii(uint16_t v) {
  // The cast to int16_t keeps the bit pattern, so values above 32767 survive: 65535 still gives
  // "FFFF". The result is four ASCII bytes, two for each byte of the value.
  const std::string hex = platform::toHex(DUVUtility::shortToDataReverse(static_cast<int16_t>(v)), platform::HexCase::upper);
  return platform::Bytes(hex.begin(), hex.end());
}

// An empty string passes, so a caller that needs digits has to check the length too, as
// getEncryptedPIN does with its 16.
bool isDigits(const std::string& s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

// ---- ReVOdank2 modes ----

uint32_t DUV_Device::burstModeOff() { return sendRevo(*this, "burstModeOff", kCmdBurst, kSubBurst, Bytes{0xFF, 0xF7, 0x01, 0x00}); }
uint32_t DUV_Device::setBurstMode(int32_t mode) {
  // The range 0 to 2 comes from the row and is tested on the full int32_t, because the cast below
  // would turn 256 into 0. Mode 0 sends the same data as burstModeOff: FF F7 01 00.
  const bool ok = inRange(row("setBurstMode"), mode);
  return sendRevo(*this, "setBurstMode", kCmdBurst, kSubBurst, Bytes{0xFF, 0xF7, 0x01, static_cast<uint8_t>(mode)}, ok);
}
uint32_t DUV_Device::pollOnDemand() { return sendRevo(*this, "pollOnDemand", kCmdPoll, kSubPoll, Bytes{0x01}); }
uint32_t DUV_Device::setPollMode(int32_t mode) {
  // The row allows 0 and 1. Mode 1 puts the same single data byte 01 on the wire as pollOnDemand.
  const bool ok = inRange(row("setPollMode"), mode);
  return sendRevo(*this, "setPollMode", kCmdPoll, kSubPoll, Bytes{static_cast<uint8_t>(mode)}, ok);
}
uint32_t DUV_Device::setPassThrough(bool on) {
  return sendRevo(*this, "setPassThrough", kCmdPassThrough, kSubPassThrough, Bytes{static_cast<uint8_t>(on ? 0x01 : 0x00)});
}

// Sends only on a change of the remembered state. The flag is set before the command and the
// result is dropped, so it holds the last requested mode, not one the reader confirmed. A direct
// call of setPassThrough leaves the flag as it was.
void DUV_Device::passThrough(bool on) {
  auto& st = dispatcherState();
  if (st.passthroughOn.load() == on) return;
  st.passthroughOn = on;
  (void)setPassThrough(on);
}

uint32_t DUV_Device::cancelCTLSTransaction() {
  if (!isRevoType(getCurrentDevice())) return kRcNotAvailable;
  // The pending event is dropped before the row's checks, so it is gone even when they refuse the
  // call. The device type is tested by hand above because a reader of another family must keep its
  // event.
  setEventType(kEventNone);
  const auto& r = row("cancelCTLSTransaction");
  if (const uint32_t refused = checkRow(*this, r, true)) return refused;
  std::optional<Bytes> answer;
  const uint32_t result = sendRow(*this, r, {}, true, &answer, grsiP2Command(kCmdCancel, kSubCancel, std::nullopt));
  if (result == kRcNoWait) return result;
  // Only an answer that arrived can make the cancellation fail; if the exchange ends without one,
  // the call reports success. The no-wait code is passed on first, since there is no answer to
  // judge yet.
  return answer ? result : kRcSuccess;
}

// Starts a contactless transaction and returns without waiting for its outcome: the short exchange
// below only learns whether the reader refused. All refusals come before any shared state is
// touched, so a rejected call leaves the event type and the dispatcher flags alone.
uint32_t DUV_Device::activateTransaction(const platform::Dictionary& tags, int32_t timeout) {
  if (!isRevoType(getCurrentDevice())) return kRcNotAvailable;
  if (timeout < 0 || timeout > 255) return kRcInvalidParameter;
  if (!anyConnected()) return kRcDisconnected;
  if (const uint32_t busy = inEvent()) return busy;
  // The event type is read before noWaitNextCommand and written back after it, so that whatever
  // this call does to it does not last.
  const int32_t pending = eventType();
  RezIdo::sharedController().noWaitNextCommand(true);
  setEventType(pending);
  auto& st = dispatcherState();
  st.ignorePing = true;
  st.noResponse = true;
  // The timeout is the first data byte, which is why it is limited to 0 to 255; the encoded tags
  // follow it. A timeout of 30 without tags gives the single byte 1E.
  Bytes data{static_cast<uint8_t>(timeout)};
  if (!tags.empty()) {
    if (auto tlv = DUVUtility::encodeTags(tags)) data.insert(data.end(), tlv->begin(), tlv->end());
  }
  // The bypass flag works once: exchange reads and clears it in one step, so the next activation
  // reports as an activation again. The event type is set before the frame goes out, so it is
  // already in place when the reader reacts.
  setEventType(st.bypassEvent.exchange(false) ? kEventSwipe : kEventActivation);
  const float previous = cmdTimeOutDuration();
  // The shared command timeout is lowered to half a second for this exchange only and put back
  // right after it, before any return, so later commands keep their own value.
  cmdTimeout_ = kActivationTimeout;
  std::optional<Bytes> answer;
  uint32_t result = transmitPacket_RT2(grsiP2Command(kCmdActivate, kSubActivate, data), &answer);
  cmdTimeout_ = previous;
  if (result == kActivationNoAnswer) result = kRcSuccess;
  if (isBlockingDisabled()) return kRcNoWait;
  // Only an error the reader really answered ends the transaction and clears the event. Silence
  // counts as started, and the event type then stays set for the card data that may follow.
  if (answer && result != kRcSuccess) {
    setEventType(kEventNone);
    return result;
  }
  return kRcSuccess;
}

// ---- legacy, RezIdo and VovAdi RA ----

uint32_t DUV_Device::enterSleepMode() { return sendRow(*this, row("enterSleepMode"), {}, true, nullptr); }
uint32_t DUV_Device::setIdleTimeForSleep(int32_t seconds) {
  const Bytes v = DUVUtility::shortToData(static_cast<int16_t>(seconds));
  return sendRow(*this, row("setIdleTimeForSleep"), v, true, nullptr);
}
uint32_t DUV_Device::rebootDevice() {
  const int32_t t = getCurrentDevice();
  // Both reboot rows accept every type, so the choice is made here: types 3 to 6 get the body 78
  // 46 49, the others 78 46 81.
  const bool rezIdo = t == 3 || t == 4 || t == 5 || t == 6;
  return sendRow(*this, row(rezIdo ? "rebootDevice_RezIdo" : "rebootDevice"), {}, true, nullptr);
}
uint32_t DUV_Device::defaultSettingsPinPadRezIdo() {
  return sendRow(*this, row("defaultSettingsPinPadRezIdo"), {}, true, nullptr);
}
uint32_t DUV_Device::backlightControl(bool on) {
  const uint8_t v = on ? 0x01 : 0x00;
  return sendRow(*this, row("backlightControl"), std::span<const uint8_t>(&v, 1), true, nullptr);
}
uint32_t DUV_Device::getBacklightStatus(std::string* status) {
  // Index 4 relies on the row's answer rule of exactly 5 bytes, so the two must change together. A
  // last byte other than 00 or 01 leaves the caller's string untouched.
  return readRow(*this, row("getBacklightStatus"), [&](const Bytes& a) {
    if (!status) return;
    if (a[4] == 0x00) *status = "OFF";
    else if (a[4] == 0x01) *status = "ON";
  });
}
uint32_t DUV_Device::clearDisplay(int32_t line) {
  // Line 2 means both lines, which the reader takes as FF.
  const uint8_t v = line == 2 ? 0xFF : static_cast<uint8_t>(line);
  return sendRow(*this, row("clearDisplay"), std::span<const uint8_t>(&v, 1), inRange(row("clearDisplay"), line), nullptr);
}
uint32_t DUV_Device::displayMessageRezIdoII(const std::string& message, int32_t lineNumber) {
  const auto& r = row("displayMessageRezIdoII");
  const bool ok = !message.empty() && message.size() <= kMaxPanelText && inRange(r, lineNumber);
  Bytes v{static_cast<uint8_t>(lineNumber)};
  v.insert(v.end(), message.begin(), message.end());
  return sendRow(*this, r, v, ok, nullptr);
}
uint32_t DUV_Device::savePromptRezIdoII(const std::string& prompt, int32_t location) {
  const auto& r = row("savePromptRezIdoII");
  // The layout is that of displayMessageRezIdoII, but the first byte is a storage location from 0
  // to 9 instead of a line.
  const bool ok = !prompt.empty() && prompt.size() <= kMaxPanelText && inRange(r, location);
  Bytes v{static_cast<uint8_t>(location)};
  v.insert(v.end(), prompt.begin(), prompt.end());
  return sendRow(*this, r, v, ok, nullptr);
}
uint32_t DUV_Device::displayPromptRezIdoII(int32_t prompt, int32_t lineNumber) {
  const auto& r = row("displayPromptRezIdoII");
  const bool ok = prompt >= 0 && prompt <= 16 && inRange(r, lineNumber);
  const Bytes v{static_cast<uint8_t>(lineNumber), static_cast<uint8_t>(prompt)};
  return sendRow(*this, r, v, ok, nullptr);
}
uint32_t DUV_Device::displayMessage(const std::string& line1, const std::string& line2, const std::string& line3,
                                    const std::string& line4) {
  // The three separators are sent even for empty lines, so four empty lines make 3 bytes and fail
  // the minimum of 4. "A" with three empty lines makes 41 1C 1C 1C and just passes. Together the
  // lines may hold 252 bytes, which with the separators fills the 255 of the length byte.
  const std::string text = line1 + char(kSeparator) + line2 + char(kSeparator) + line3 + char(kSeparator) + line4;
  // A text longer than its one-byte length field would be cut by the reader: refused.
  const bool ok = text.size() >= kMinPromptBytes && fitsLengthByte(text);
  Bytes v{static_cast<uint8_t>(text.size())};
  v.insert(v.end(), text.begin(), text.end());
  return sendRow(*this, row("displayMessage"), v, ok, nullptr);
}
uint32_t DUV_Device::sendBeep(std::span<const BeepTone> tones, int32_t numberOfTones) {
  const auto& r = row("sendBeep");
  // The count must name tones that were given and fit its one byte.
  bool ok = numberOfTones >= 1 && static_cast<size_t>(numberOfTones) <= tones.size() &&
            numberOfTones <= static_cast<int32_t>(kMaxLengthByte);
  // The row's checks are split in two. Type and connection come first, then the count, which has
  // to be valid before the loop indexes the tones; the remaining checks run in sendRow once the
  // tones have been examined.
  if (const uint32_t refused = checkRow(*this, CommandRow{r.name, r.types, "TC"}, true)) return refused;
  if (!ok) return kRcInvalidParameter;
  Bytes v{static_cast<uint8_t>(numberOfTones)};
  for (int32_t i = 0; i < numberOfTones; ++i) {
    const BeepTone& t = tones[static_cast<size_t>(i)];
    // One frequency outside the row's 2000 to 4000 refuses the whole series. Both values go low
    // byte first: frequency 2000 (07D0) with duration 200 becomes D0 07 C8 00, after the leading
    // count byte.
    ok = ok && inRange(r, t.frequency);
    v.push_back(t.frequency & 0xFF);
    v.push_back(t.frequency >> 8);
    v.push_back(t.duration & 0xFF);
    v.push_back(t.duration >> 8);
  }
  // A copy of the row with only the checks replaced, as the first two have already run. Every
  // other field is passed on by position, so a field added to CommandRow that matters for this
  // command has to be added here too.
  return sendRow(*this, CommandRow{r.name, r.types, "BA", r.body, r.bodySize, r.min, r.max, r.answer, r.answerSize,
                                   r.wrongSize, r.noWaitCode},
                 v, ok, nullptr);
}
uint32_t DUV_Device::sendBeepRezIdoII(int32_t frequency, int32_t duration) {
  // The limits are held here because the row carries none for this command. Frequency 1000 and
  // duration 16 become the text "E8031000", eight ASCII bytes.
  const bool ok = frequency >= 1000 && frequency <= 20000 && duration >= 16 && duration <= 65535;
  Bytes v = reversedHexAscii(static_cast<uint16_t>(frequency));
  const Bytes d = reversedHexAscii(static_cast<uint16_t>(duration));
  v.insert(v.end(), d.begin(), d.end());
  return sendRow(*this, row("sendBeepRezIdoII"), v, ok, nullptr);
}

uint32_t DUV_Device::getEncryptedPIN(const std::string& PAN, int32_t keyType, const std::string& line1,
                                     const std::string& line2, const std::string& line3) {
  const auto& r = row("getEncryptedPIN");
  // Type, connection and busy refusals come before any parameter error, so a caller on the wrong
  // reader learns that first.
  if (const uint32_t refused = checkRow(*this, CommandRow{r.name, r.types, "TCB"}, true)) return refused;
  bool ok = true;
  // Key types 0 and 1 need a PAN of exactly 16 digits. The types 10, 11, 20 and 21 (hex) are sent
  // without one, and a PAN given with them is ignored.
  const bool withPan = keyType == 0 || keyType == 1;
  if (withPan) ok = PAN.size() == kPanDigits && isDigits(PAN);
  else if (keyType != 0x10 && keyType != 0x11 && keyType != 0x20 && keyType != 0x21) ok = false;
  const int32_t type = getCurrentDevice();
  std::string prompt = line1;
  // Types 5 and 6 show the first line only; the others take three lines, each closed by a
  // separator. "PIN" therefore makes 6 bytes on type 0 and passes, but 3 bytes on type 5, which is
  // below the minimum of 4 and refused.
  if (type != 5 && type != 6) prompt = line1 + char(kSeparator) + line2 + char(kSeparator) + line3 + char(kSeparator);
  ok = ok && prompt.size() >= kMinPromptBytes && fitsLengthByte(prompt);
  if (!ok) return kRcInvalidParameter;
  Bytes v{static_cast<uint8_t>(keyType)};
  if (withPan) v.insert(v.end(), PAN.begin(), PAN.end());
  v.push_back(static_cast<uint8_t>(prompt.size()));
  v.insert(v.end(), prompt.begin(), prompt.end());
  const int32_t previous = eventType();
  // Cleared before the exchange, so that only a cancel that comes during this PIN entry counts.
  // Such a cancel turns the result into success below.
  cancelPressed_ = false;
  uint32_t result = sendRow(*this, r, v, true, nullptr);
  if (result == kRcNoWait) return result;
  if (cancelPressed_.exchange(false)) result = kRcSuccess;
  // Success marks a PIN entry as pending, and a failure puts back the event type from before the
  // call. The no-wait return above skips this step, so there the event type is not changed here.
  setEventType(result == kRcSuccess ? kEventPinEntry : previous);
  return result;
}

// Success means only that the wait for a key has started. The key itself arrives later through the
// delegate's pinpadData, and the string parameter is never filled.
uint32_t DUV_Device::getFunctionKeyRezIdo(std::string* ignored) {
  (void)ignored;
  const auto& r = row("getFunctionKeyRezIdo");
  if (const uint32_t refused = checkRow(*this, r, true)) return refused;
  cmdTimeout_ = kFunctionKeyTimeout;
  setEventType(kEventNone);
  const Bytes frame = preparePacket(std::span<const uint8_t>(r.body.data(), r.bodySize));
  RezIdo::sharedController().noWaitNextCommand(true);
  // The frame is captured by value, so the thread owns its copy after this method returns. The
  // device is captured as a bare pointer and has to outlive the thread, which may wait for a key
  // press.
  platform::detach([this, frame] { getFunctionKeyThread(frame); }, "getFunctionKeyThread");
  return kRcSuccess;
}

// Runs on the detached thread and blocks there until the reader answers or the exchange ends.
// Without an answer, or with an empty one, the event type is cleared and the delegate hears
// nothing.
void DUV_Device::getFunctionKeyThread(const Bytes& frame) {
  std::optional<Bytes> answer;
  (void)transmitPacket_RT2(frame, &answer);
  cancelPressed_ = false;
  std::string key = answer ? std::string(answer->begin(), answer->end()) : std::string();
  setEventType(kEventNone);
  if (key.empty()) return;
  // The reader names its two symbol keys F1 and F2.
  if (key == "F1") key = "*";
  else if (key == "F2") key = "#";
  const Bytes data(key.begin(), key.end());
  // The key is copied into the closure because the locals of this thread may be gone by the time
  // onMain runs it.
  onMain([this, data] { returnFN(data); });
}

void DUV_Device::returnFN(const Bytes& key) {
  reportToDelegate([&](DUV_Device_Delegate& d) { d.pinpadData(key, std::nullopt, kEventFunctionKey); });
}

uint32_t DUV_Device::cancelMSRSwipe() {
  if (dispatcherState().inEnableMSR) return kRcBusySwipe;
  if (!anyConnected()) return kRcDisconnected;
  const int32_t event = eventType();
  // Events 11 to 29 are refused as card work in progress. Those above 30, such as the activation's
  // 51, are cleared before the frame goes out; the rest keep their value until the exchange is
  // over.
  if (event >= 11 && event <= 29) return kRcBusyCard;
  if (event > 30) setEventType(kEventNone);
  std::optional<Bytes> answer;
  const uint32_t result = transmitPacket_RT2(cancelSwipeFrame(*this, getCurrentDevice()), &answer);
  if (isBlockingDisabled()) return kRcNoWait;
  setEventType(kEventNone);
  return result;
}

uint32_t DUV_Device::sendDataCommand(const Bytes& command, bool calcLRC, Bytes* response) {
  if (!anyConnected()) return kRcDisconnected;
  {
    // The APDU answer of an earlier command is emptied under the dispatcher's lock before the new
    // frame goes out, so old bytes cannot be taken for this command's answer.
    auto& st = dispatcherState();
    platform::MutexLock lock(st.mutex);
    st.rAPDU.clear();
  }
  const Bytes frame = calcLRC ? preparePacket(command) : command;
  setDirectIO(true);
  // A multi-part APDU command (72 46 A1 after the frame's head): its answers come as reader data.
  static constexpr std::array<uint8_t, 3> kMultiApdu = {0x72, 0x46, 0xA1};
  // The size test keeps the comparison of bytes 3 to 5 inside the frame. It looks at the finished
  // frame, so a command passed with calcLRC false must already carry its three-byte head to be
  // recognised.
  if (frame.size() >= 6 && std::equal(kMultiApdu.begin(), kMultiApdu.end(), frame.begin() + 3)) {
    deviceState().waitForMultiAPDU = true;
  }
  std::optional<Bytes> answer;
  const uint32_t result = transmitPacket_RT2(frame, &answer);
  if (isBlockingDisabled()) return kRcNoWait;
  // Direct mode is switched off here only after a blocking exchange; the no-wait return leaves it
  // on. A given response is always overwritten at this point, with empty bytes when no answer
  // came.
  setDirectIO(false);
  if (response) *response = answer.value_or(Bytes{});
  return result;
}

uint32_t DUV_Device::sendVuzOduCommand(int32_t command) {
  (void)command;
  if (const uint32_t refused = checkRow(*this, row("sendVuzOduCommand"), true)) return refused;
  return kRcInvalidParameter;
}

uint32_t DUV_Device::getNextKSN(Bytes* ksn) {
  (void)ksn;
  if (const uint32_t refused = checkRow(*this, row("getNextKSN"), true)) return refused;
  return kRcInvalidParameter;
}

}  // namespace morvask
