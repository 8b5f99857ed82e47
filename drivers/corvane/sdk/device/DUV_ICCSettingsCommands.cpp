// Contact-card (ICC), DUKPT and reader settings of the legacy readers. Read body: group, 52, 01, identifier;
// write body: group, 53, 01, identifier, value length, value. Group 72 is the ICC interface, 78 the reader.
#include "drivers/corvane/sdk/device/DUV_CommandTable.h"
#include "drivers/corvane/sdk/device/DUV_Device.h"

namespace morvask {

using namespace duv;

namespace {

constexpr auto E = AnswerSize::Exactly;
constexpr auto L = AnswerSize::AtLeast;
constexpr auto KEEP = WrongSize::ExchangeResult;
// Writing the key type has its own set of device types, while the matching read goes by
// kRezIdoTypes; a change to one does not reach the other.
constexpr TypeSet kIccKeyTypeWriters = typeSet({3, 4, 5, 6});

// name, types, checks, body, body size, argument range, answer size rule, misfit result, 0FFE, decode always
constexpr CommandRow kRows[] = {
    {"getLanguageType", kBleLegacyTypes, "TCB", {0x78, 0x52, 0x01, 0x60}, 4, 0, 0, L, 5},
    {"setLanguageType", kBleLegacyTypes, "TCB", {0x78, 0x53, 0x01, 0x60, 0x01}, 5},
    {"setDefaultICCGroupSettings", kVovAdiTypes, "TCB", {0x72, 0x53, 0x00}, 3},
    {"getICCConnector", kVovAdiTypes, "TCB", {0x72, 0x52, 0x01, 0x43}, 4, 0, 0, L, 5},
    {"setICCConnector", kVovAdiTypes, "TCBA", {0x72, 0x53, 0x01, 0x43, 0x01}, 5, 0, 1},
    {"getDUKPTKeyVariant", kVovAdiTypes, "TCB", {0x78, 0x52, 0x01, 0x02}, 4, 0, 0, L, 5},
    {"setDUKPTKeyVariant", kVovAdiTypes, "TCBA", {0x78, 0x53, 0x01, 0x02, 0x01}, 5, 0, 1},
    {"getDUKPTKeyEncryption", kVovAdiTypes, "TCB", {0x78, 0x52, 0x01, 0x03}, 4, 0, 0, L, 5},
    {"setDUKPTKeyEncryption", kVovAdiTypes, "TCBA", {0x78, 0x53, 0x01, 0x03, 0x01}, 5, 0, 1},
    {"setICCNotification", typeSet({3, 4, 5, 6}), "TCB", {0x72, 0x53, 0x01, 0x10, 0x01}, 5},
    {"getTransactionTimeout", kRezIdoTypes, "TCB", {0x72, 0x52, 0x01, 0x05}, 4, 0, 0, E, 5},
    {"setTransactionTimeout", kRezIdoTypes, "TCBA", {0x72, 0x53, 0x01, 0x05, 0x01}, 5, 8, 90},
    {"getKeyFormatForICCDUKPT", kRezIdoTypes, "TCB", {0x72, 0x52, 0x01, 0x02}, 4, 0, 0, E, 5},
    {"setKeyFormatForICCDUKPT", kRezIdoTypes, "TCBA", {0x72, 0x53, 0x01, 0x02, 0x01}, 5, 0, 1},
    {"getKeyTypeForICCDUKPT", kRezIdoTypes, "TCB", {0x72, 0x52, 0x01, 0x01}, 4, 0, 0, E, 5},
    {"setKeyTypeForICCDUKPT", kIccKeyTypeWriters, "TCBA", {0x72, 0x53, 0x01, 0x01, 0x01}, 5, 0, 1},
    {"getRKITimeout", kRezIdoTypes, "TC", {0x78, 0x52, 0x01, 0x01}, 4, 0, 0, E, 6, KEEP, true, true},
    {"setRKITimeout", kRezIdoTypes, "TAC", {0x78, 0x53, 0x01, 0x01, 0x02}, 5, 120, 3600},
    {"getAPDU_KSN", kAllTypes, "C", {0x72, 0x46, 0x62}, 3},
};

// The name is the only link between a method and its row, so a renamed row must be renamed in the
// calls below too.
const CommandRow& row(std::string_view name) { return rowOf(kRows, name); }

// Serves rows whose body ends in value length 01, as exactly one byte follows: setICCConnector(1)
// sends 72 53 01 43 01 01. The range is tested on the full value, not on the cut byte; otherwise
// 256 would pass as 0 in a 0 to 1 row. With `checked` false the argument counts as valid, for rows
// that give no range.
uint32_t writeByte(DUV_Device& d, std::string_view name, int64_t value, bool checked = true) {
  const auto& r = row(name);
  const uint8_t v = static_cast<uint8_t>(value & 0xFF);
  // The span points at the local v, which stays alive until sendRow returns.
  return sendRow(d, r, std::span<const uint8_t>(&v, 1), !checked || inRange(r, value), nullptr);
}
// The value is the answer's fifth byte, which is why the rows read this way ask for an answer size
// of 5. A null `out` still sends the command and only drops the value.
uint32_t readNumber(DUV_Device& d, std::string_view name, uint32_t* out) {
  return readRow(d, row(name), [&](const platform::Bytes& a) {
    if (out) *out = a[4];
  });
}
// Same byte as in readNumber, turned into text by `decode`. That is a plain function pointer, so
// the lambdas passed in cannot capture anything.
uint32_t readText(DUV_Device& d, std::string_view name, std::string* out, std::string (*decode)(uint8_t)) {
  return readRow(d, row(name), [&](const platform::Bytes& a) {
    if (out) *out = decode(a[4]);
  });
}

}  // namespace

uint32_t DUV_Device::getLanguageType(uint32_t* t) { return readNumber(*this, "getLanguageType", t); }
// The row has no argument range, hence the unchecked write; only the low byte of t goes out.
uint32_t DUV_Device::setLanguageType(int32_t t) { return writeByte(*this, "setLanguageType", t, false); }
uint32_t DUV_Device::setDefaultICCGroupSettings() {
  // The row's body is already the whole command, so no value bytes are added.
  return sendRow(*this, row("setDefaultICCGroupSettings"), {}, true, nullptr);
}
uint32_t DUV_Device::getICCConnector(uint32_t* c) { return readNumber(*this, "getICCConnector", c); }
uint32_t DUV_Device::setICCConnector(int32_t c) { return writeByte(*this, "setICCConnector", c); }
uint32_t DUV_Device::getDUKPTKeyVariant(uint32_t* v) { return readNumber(*this, "getDUKPTKeyVariant", v); }
uint32_t DUV_Device::setDUKPTKeyVariant(int32_t v) { return writeByte(*this, "setDUKPTKeyVariant", v); }
uint32_t DUV_Device::getDUKPTKeyEncryption(uint32_t* e) { return readNumber(*this, "getDUKPTKeyEncryption", e); }
uint32_t DUV_Device::setDUKPTKeyEncryption(int32_t e) { return writeByte(*this, "setDUKPTKeyEncryption", e); }
// Off is sent as FF, not 00. The row has no range to test either byte against, so the check is
// skipped.
uint32_t DUV_Device::setICCNotification(bool on) { return writeByte(*this, "setICCNotification", on ? 0x01 : 0xFF, false); }
uint32_t DUV_Device::getTransactionTimeout(std::string* t) {
  return readText(*this, "getTransactionTimeout", t, [](uint8_t b) { return std::to_string(b); });
}
// The row limits the value to 8 through 90; 7 or 91 counts as an invalid argument.
uint32_t DUV_Device::setTransactionTimeout(int32_t seconds) { return writeByte(*this, "setTransactionTimeout", seconds); }
uint32_t DUV_Device::getKeyFormatForICCDUKPT(std::string* f) {
  // A byte other than 00 or 01 gives "NONE" as text; the return code does not show it.
  return readText(*this, "getKeyFormatForICCDUKPT", f,
                  [](uint8_t b) { return std::string(b == 0x00 ? "TDES" : b == 0x01 ? "AES" : "NONE"); });
}
uint32_t DUV_Device::setKeyFormatForICCDUKPT(int32_t f) { return writeByte(*this, "setKeyFormatForICCDUKPT", f); }
uint32_t DUV_Device::getKeyTypeForICCDUKPT(std::string* t) {
  // "RESPONSE_ERROR" likewise arrives only as text, so a caller must look at the string as well as
  // the return code.
  return readText(*this, "getKeyTypeForICCDUKPT", t,
                  [](uint8_t b) { return std::string(b == 0x00 ? "DATA" : b == 0x01 ? "PIN" : "RESPONSE_ERROR"); });
}
uint32_t DUV_Device::setKeyTypeForICCDUKPT(int32_t t) { return writeByte(*this, "setKeyTypeForICCDUKPT", t); }
// The value takes two bytes, high byte first, so the row asks for 6 bytes instead of 5: 0E 10
// gives 14 * 256 + 16 = 3600.
uint32_t DUV_Device::getRKITimeout(std::optional<int32_t>* seconds) {
  return readRow(*this, row("getRKITimeout"), [&](const Bytes& a) {
    if (seconds) *seconds = a[4] * 256 + a[5];
  });
}
// Does not go through writeByte because the value is two bytes wide, matching the length 02 that
// ends the row's body. The range of 120 to 3600 is tested on the whole number, before the split
// matters.
uint32_t DUV_Device::setRKITimeout(int32_t seconds) {
  const auto& r = row("setRKITimeout");
  // High byte first, as getRKITimeout reads it back: 120 becomes 00 78 and 3600 becomes 0E 10.
  const uint8_t v[2] = {static_cast<uint8_t>((seconds >> 8) & 0xFF), static_cast<uint8_t>(seconds & 0xFF)};
  return sendRow(*this, r, v, inRange(r, seconds), nullptr);
}
// Uses sendRow directly because the answer is handed over whole instead of being decoded from a
// fixed position.
uint32_t DUV_Device::getAPDU_KSN(Bytes* ksn) {
  std::optional<Bytes> answer;
  const uint32_t result = sendRow(*this, row("getAPDU_KSN"), {}, true, &answer);
  // Without waiting there is no answer to take here, so the caller's buffer stays untouched.
  if (result == kRcNoWait) return result;
  // An absent or empty answer leaves the old content of *ksn in place. The copy does not depend on
  // the result code, so the caller has to check that before using the bytes.
  if (answer && !answer->empty() && ksn) *ksn = *answer;
  return result;
}

}  // namespace morvask
