// Keypad entries of the legacy readers with a display (types 0, 1, 2, 5, 6): amount, numeric, account number,
// encrypted data and function key, each shown with a pre-encrypted prompt from the resource bundle. Also the
// padded BCD form of an amount.
#include <cstdio>

#include "drivers/corvane/sdk/DUVUtility.h"
#include "drivers/corvane/sdk/device/DUV_CommandBodies.h"
#include "drivers/corvane/sdk/device/DUV_Device.h"
#include "drivers/corvane/sdk/device/DUV_PromptFiles.h"

namespace morvask {

using namespace duv;

namespace {

// Builds an entry command from a fixed body, the length limits and a prompt, then leaves the
// waiting and the event type to startEntry. The prompt is looked up by language and message number
// in a bundled file whose name depends on the reader type. Unlike the type-16 entries, these set
// no event type before sending; it changes only once the reader has accepted. The encrypted entry
// runs its own exchange because its refusals have to be read out of the answer.
constexpr uint8_t kSeparator = 0x1C;
constexpr uint8_t kNak = 0x15;
constexpr size_t kMaxLengthByte = 0xFF;
// Bytes 3 to 5 of the six-byte entry bodies: mask, maximum, minimum.
constexpr size_t kMaskByte = 3, kMaxByte = 4, kMinByte = 5;

bool isPromptType(int32_t t) { return t == 0 || t == 1 || t == 2 || t == 5 || t == 6; }
bool isVovAdiType(int32_t t) { return t == 5 || t == 6; }

// General lookup: the file named language + "u" (VovAdi RA) or language alone.
bool exactName(std::string_view name, const std::string& key) { return name == key; }
// VovAdi RA lookup: file names beginning with language + "u" (+ "m" when masked).
bool namePrefix(std::string_view name, const std::string& key) { return name.starts_with(key); }

// Fills a copy of the named body, which must have at least six bytes since the three writes are
// unchecked. With a mask and lengths 1 to 16, bytes 3 to 5 become 01 10 01: the maximum goes ahead
// of the minimum.
platform::Bytes entryBody(std::string_view name, uint8_t mask, int32_t maxLength, int32_t minLength) {
  platform::Bytes body = *commandBody(name);
  body[kMaskByte] = mask;
  body[kMaxByte] = static_cast<uint8_t>(maxLength);
  body[kMinByte] = static_cast<uint8_t>(minLength);
  return body;
}

}  // namespace

// Language 1 looks for the name "1u" on types 5 and 6 and for "1" on the others. Without a
// matching file the result is nullopt, which the entry methods turn into kRcInvalidParameter.
std::optional<platform::Bytes> DUV_Device::getEncryptedMessageFromXML(int32_t messageID, int32_t language) const {
  const std::string key = std::to_string(language) + (isVovAdiType(getCurrentDevice()) ? "u" : "");
  const auto text = promptFileText(&exactName, key);
  return text ? promptFromXml(*text, messageID) : std::nullopt;
}

std::optional<platform::Bytes> DUV_Device::getEncryptedMessageFromXMLRezIdoII(int32_t messageID, int32_t language,
                                                                              bool isMask) const {
  // Language 1 gives "1u", or "1um" when masked. Here the key need only begin the file name, where
  // the general lookup wants the whole name.
  const std::string key = std::to_string(language) + "u" + (isMask ? "m" : "");
  const auto text = promptFileText(&namePrefix, key);
  return text ? promptFromXml(*text, messageID) : std::nullopt;
}

// A running event is reported before the prompt is looked up, so during an entry even an unknown
// message number gives the busy code.
uint32_t DUV_Device::getAmount(int32_t minLength, int32_t maxLength, int32_t messageID, int32_t language) {
  if (!isPromptType(getCurrentDevice())) return kRcNotAvailable;
  if (!anyConnected()) return kRcDisconnected;
  if (const uint32_t busy = inEvent()) return busy;
  const auto prompt = getEncryptedMessageFromXML(messageID, language);
  if (!prompt) return kRcInvalidParameter;
  Bytes body = entryBody("GET_AMOUNT_COMMAND", 0x00, maxLength, minLength);
  body.insert(body.end(), prompt->begin(), prompt->end());
  // eventType() is evaluated before startEntry runs, so it hands over the type to go back to. The
  // false keeps failure codes as the exchange gave them.
  return startEntry(preparePacket(body), kEventAmountEntry, eventType(), false);
}

// Here the prompt is looked up ahead of the busy check, so an unknown message number gives
// kRcInvalidParameter even while another event runs.
uint32_t DUV_Device::getNumeric(bool mask, int32_t minLength, int32_t maxLength, int32_t messageID, int32_t language) {
  if (!isPromptType(getCurrentDevice())) return kRcNotAvailable;
  if (!anyConnected()) return kRcDisconnected;
  const auto prompt = getEncryptedMessageFromXML(messageID, language);
  if (!prompt) return kRcInvalidParameter;
  if (const uint32_t busy = inEvent()) return busy;
  Bytes body = entryBody("GET_NUMERIC_COMMAND", mask ? 0x01 : 0x00, maxLength, minLength);
  body.insert(body.end(), prompt->begin(), prompt->end());
  return startEntry(preparePacket(body), kEventNumericEntry, eventType(), false);
}

// Takes no lengths, as its body is sent unchanged with the prompt behind it. The mask acts only
// through the choice of prompt file.
uint32_t DUV_Device::getNumericRezIdoII(bool mask, int32_t messageID, int32_t language) {
  if (!isVovAdiType(getCurrentDevice())) return kRcNotAvailable;
  if (!anyConnected()) return kRcDisconnected;
  const auto prompt = getEncryptedMessageFromXMLRezIdoII(messageID, language, mask);
  if (!prompt) return kRcInvalidParameter;
  if (const uint32_t busy = inEvent()) return busy;
  Bytes body = *commandBody("GET_NUMERIC_COMMAND_REZIDOII");
  body.insert(body.end(), prompt->begin(), prompt->end());
  return startEntry(preparePacket(body), kEventNumericEntry, eventType(), false);
}

uint32_t DUV_Device::getCardAccount(int32_t minLength, int32_t maxLength, const std::string& line1,
                                    const std::string& line2) {
  const int32_t type = getCurrentDevice();
  if (!isPromptType(type)) return kRcNotAvailable;
  if (!anyConnected()) return kRcDisconnected;
  if (const uint32_t busy = inEvent()) return busy;
  // The display text is counted by one byte ahead of it.
  std::string shown = line1;
  // Types 5 and 6 show line1 alone and ignore line2. The others get both lines, each closed by a
  // separator: "Card" and "Number" make 4 + 1 + 6 + 1 = 12 bytes, counted as 0C.
  if (!isVovAdiType(type)) shown = line1 + char(kSeparator) + line2 + char(kSeparator);
  // The separators count too, so the two lines together may have at most 253 characters.
  if (shown.size() > kMaxLengthByte) return kRcInvalidParameter;
  Bytes body = entryBody("GET_ACCOUNT_COMMAND", 0x00, maxLength, minLength);
  body.push_back(static_cast<uint8_t>(shown.size()));
  body.insert(body.end(), shown.begin(), shown.end());
  return startEntry(preparePacket(body), kEventCardAccountEntry, eventType(), false);
}

uint32_t DUV_Device::getEncryptedData(bool mask, int32_t minLength, int32_t maxLength, int32_t messageID,
                                      int32_t language) {
  if (!isPromptType(getCurrentDevice())) return kRcNotAvailable;
  if (!anyConnected()) return kRcDisconnected;
  if (const uint32_t busy = inEvent()) return busy;
  const auto prompt = getEncryptedMessageFromXML(messageID, language);
  if (!prompt) return kRcInvalidParameter;
  Bytes body = entryBody("GET_EPT_DATA_COMMAND", mask ? 0x01 : 0x00, maxLength, minLength);
  body.insert(body.end(), prompt->begin(), prompt->end());
  // Kept for the ways out below, which put it back after a cancel, a refusal or a failed exchange.
  const int32_t saved = eventType();
  // The same flag that startEntry uses, cleared before sending so that only a cancel during this
  // exchange counts.
  cancelPressed_ = false;
  std::optional<Bytes> answer;
  uint32_t result = transmitPacket_RT2(preparePacket(body), &answer);
  if (isBlockingDisabled()) return kRcNoWait;
  if (cancelPressed_.exchange(false)) {
    setEventType(saved);
    return kRcSuccess;
  }
  // The reader refuses with a NAK or a two-byte code in one of three forms.
  if (answer) {
    const Bytes& a = *answer;
    std::optional<uint32_t> code;
    // The length picks the form: nine bytes carry the NAK at 3 and the code at 4 and 5, three
    // bytes begin with the NAK, two bytes are the code alone. So 15 2C 06 gives 0x2C06. An answer
    // of another shape is no refusal and leaves the decision to the result.
    if (a.size() == 9 && a[3] == kNak) code = static_cast<uint32_t>(a[4]) << 8 | a[5];
    else if (a.size() == 3 && a[0] == kNak) code = static_cast<uint32_t>(a[1]) << 8 | a[2];
    else if (a.size() == 2) code = static_cast<uint32_t>(a[0]) << 8 | a[1];
    // A code in the answer outranks the result, so a refusal that arrived in a successful exchange
    // is not taken for a started entry.
    if (code) {
      setEventType(saved);
      return *code;
    }
  }
  setEventType(result == kRcSuccess ? kEventEncryptedDataEntry : saved);
  return result;
}

// Has no prompt and no lengths; the fixed body is the whole command.
uint32_t DUV_Device::getFunctionKey() {
  if (!isPromptType(getCurrentDevice())) return kRcNotAvailable;
  if (!anyConnected()) return kRcDisconnected;
  if (const uint32_t busy = inEvent()) return busy;
  return startEntry(preparePacket(*commandBody("GET_FUNCTION_KEY")), kEventFunctionKey, eventType(), false);
}

// Turns an amount into digits without the point, two of them decimals, and packs two digits to a
// byte. 12.5 with a padding of 12 becomes "1250", then "000000001250", then 00 00 00 00 12 50.
platform::Bytes DUV_Device::floatToPadData(float amount, int32_t leftPadding) {
  // Large enough for the largest float, which needs 39 digits, the point, two decimals, a sign and
  // the closing zero.
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(amount));
  std::string digits;
  for (const char* c = text; *c; ++c) {
    if (*c != '.') digits += *c;
  }
  // leftPadding counts digits, not bytes, and only lengthens: longer amounts are not cut, and zero
  // or a negative value adds nothing.
  if (leftPadding > 0 && digits.size() < static_cast<size_t>(leftPadding)) {
    digits.insert(0, static_cast<size_t>(leftPadding) - digits.size(), '0');
  }
  // Digits that hexToData does not accept come back as an empty block, so callers have to test for
  // that.
  return DUVUtility::hexToData(digits).value_or(Bytes{});
}

}  // namespace morvask
