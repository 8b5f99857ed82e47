// Magnetic-stripe and PAN settings of the legacy readers, in four families (RezIdo, VovAdi RA, track capture,
// mask and encryption). Read body: group, 52, 01, identifier; write body: group, 53, 01, identifier, 01, value.
#include <cstdio>

#include "drivers/corvane/sdk/device/DUV_CommandTable.h"
#include "drivers/corvane/sdk/device/DUV_Device.h"
#include "drivers/corvane/sdk/device/DUV_DeviceTypes.h"

namespace morvask {

using namespace duv;

namespace {

// The numbers are device types as getCurrentDevice() reports them. Types 5 and 6 sit in both this
// set and kMaskTypes, so those readers take the track capture rows as well as the mask and
// encryption rows.
constexpr TypeSet kTrackTypes = typeSet({3, 4, 5, 6});
constexpr TypeSet kMaskTypes = typeSet({0, 1, 2, 5, 6});
constexpr auto E = AnswerSize::Exactly;
constexpr auto L = AnswerSize::AtLeast;
// KEEP and FF02 choose the result when an answer misses its row's size rule. FF02 is used by
// getCardOption alone.
constexpr auto KEEP = WrongSize::ExchangeResult;
constexpr auto FF02 = WrongSize::PartialReply;

// name, types, checks, body, body size, argument range, answer size rule, misfit result
constexpr CommandRow kRows[] = {
    // RezIdo family (no busy check)
    {"getBCDMaskChar", kRezIdoTypes, "TC", {0x72, 0x52, 0x01, 0x22}, 4, 0, 0, E, 5, KEEP},
    {"setBCDMaskChar", kRezIdoTypes, "TAC", {0x72, 0x53, 0x01, 0x22, 0x01}, 5, 0x0A, 0x0F},
    {"getASCIIMaskChar", kRezIdoTypes, "TC", {0x72, 0x52, 0x01, 0x21}, 4, 0, 0, E, 5, KEEP},
    {"setASCIIMaskChar", kRezIdoTypes, "TAC", {0x72, 0x53, 0x01, 0x21, 0x01}, 5, 0x20, 0x7E},
    {"getExpiryDateOption", kRezIdoTypes, "TC", {0x72, 0x52, 0x01, 0x08}, 4, 0, 0, E, 5, KEEP},
    {"setExpiryDateOption", kRezIdoTypes, "TAC", {0x72, 0x53, 0x01, 0x08, 0x01}, 5, 0, 1},
    {"getPrePostFixPAN", kRezIdoTypes, "TC", {0x72, 0x52, 0x01, 0x20}, 4, 0, 0, E, 6, KEEP},
    {"setPrePostFixPAN", kRezIdoTypes, "TAC", {0x72, 0x53, 0x01, 0x20, 0x02}, 5},
    {"getCardOption", kRezIdoTypes, "TC", {0x72, 0x52, 0x01, 0x04}, 4, 0, 0, E, 5, FF02},
    {"setCardOption", kRezIdoTypes, "TAC", {0x72, 0x53, 0x01, 0x04, 0x01}, 5},
    {"restoreDefaultSettings", kRezIdoTypes, "TC", {0x72, 0x53, 0x00}, 3},
    // VovAdi RA family
    {"getPrePostPANCtrlData", kVovAdiTypes, "TCB", {0x72, 0x52, 0x01, 0x20}, 4, 0, 0, L, 6},
    {"setPrePostPANCtrlData", kVovAdiTypes, "TCB", {0x72, 0x53, 0x01, 0x20, 0x02}, 5},
    {"getASCIIMaskData", kVovAdiTypes, "TCB", {0x72, 0x52, 0x01, 0x21}, 4, 0, 0, L, 5},
    {"setASCIIMaskData", kVovAdiTypes, "TCAB", {0x72, 0x53, 0x01, 0x21, 0x01}, 5},
    {"getBCDMaskData", kVovAdiTypes, "TCB", {0x72, 0x52, 0x01, 0x22}, 4, 0, 0, L, 5},
    {"setBCDMaskData", kVovAdiTypes, "TCAB", {0x72, 0x53, 0x01, 0x22, 0x01}, 5, 10, 15},
    // Track capture
    {"getSwipeMaskOption", kTrackTypes, "TCB", {0x73, 0x52, 0x01, 0x86}, 4, 0, 0, E, 5},
    {"getSwipeForcedEncryptionOption", kTrackTypes, "TCB", {0x73, 0x52, 0x01, 0x84}, 4, 0, 0, E, 5},
    {"getSwipeEncryption", kTrackTypes, "TCB", {0x73, 0x52, 0x01, 0x4C}, 4, 0, 0, E, 5},
    {"getExpirationMask", kTrackTypes, "TCB", {0x73, 0x52, 0x01, 0x50}, 4, 0, 0, E, 5},
    {"getClearPANID", kTrackTypes, "TCB", {0x73, 0x52, 0x01, 0x49}, 4, 0, 0, E, 5},
    {"setSwipeMaskOption", kTrackTypes, "TCB", {0x73, 0x53, 0x01, 0x86, 0x01}, 5},
    {"setSwipeForcedEncryptionOption", typeSet({3, 4, 5, 6, 10}), "TCB", {0x73, 0x53, 0x01, 0x84, 0x01}, 5},
    {"setSwipeEncryption", typeSet({3, 4, 5, 6, 10, 11, 12, 13}), "TCBA", {0x73, 0x53, 0x01, 0x4C, 0x01}, 5, 1, 2},
    {"setExpirationMask", kTrackTypes, "TCB", {0x73, 0x53, 0x01, 0x50, 0x01}, 5},
    {"setExpirationMaskII", kVovAdiTypes, "TCB", {0x73, 0x53, 0x01, 0x50, 0x01}, 5},
    {"setClearPANID", kRezIdoTypes, "TCBA", {0x73, 0x53, 0x01, 0x49, 0x01}, 5, 0, 6},
    {"setClearPANIDII", kVovAdiTypes, "TCB", {0x73, 0x53, 0x01, 0x49, 0x01}, 5},
    // Encrypted output format and algorithm
    {"getEncryptMSRFormat", kBleLegacyTypes, "TCB", {0x73, 0x52, 0x01, 0x3E}, 4, 0, 0, L, 5},
    {"setEncryptMSRFormat", kAllTypes, "CBA", {0x73, 0x53, 0x01, 0x3E, 0x01}, 5, 1, 2},
    {"getCardDataEncryptedAlgorithm", kBleLegacyTypes, "TCB", {0x73, 0x52, 0x01, 0x4C}, 4, 0, 0, L, 5},
    {"setCardDataEncryptedAlgorithm", kAllTypes, "CBA", {0x73, 0x53, 0x01, 0x4C, 0x01}, 5, 1, 2},
    // Mask and encryption
    {"getMaskAndEncryption", kMaskTypes, "TCB", {0x73, 0x52, 0x00}, 3},
    {"restoreMaskAndEncryptionDefaults", kMaskTypes, "TCB", {0x73, 0x53, 0x00}, 3},
    {"setExpMasking", kMaskTypes, "TCB", {0x73, 0x53, 0x01, 0x50, 0x01}, 5},
    {"setPANMaskingCharacter", kMaskTypes, "TCAB", {0x73, 0x53, 0x01, 0x4B, 0x01}, 5, 0x20, 0x7E},
    {"setPrePANClearDigits", typeSet({0, 1, 2, 5, 6, 10}), "TCAB", {0x73, 0x53, 0x01, 0x49, 0x01}, 5, 0, 6},
    {"setPostPANClearDigits", kMaskTypes, "TCAB", {0x73, 0x53, 0x01, 0x4A, 0x01}, 5, 0, 4},
    {"setMaskingOption", kMaskTypes, "TCB", {0x73, 0x53, 0x01, 0x86, 0x01}, 5},
    {"setEncryptionOption", kMaskTypes, "TCB", {0x73, 0x53, 0x01, 0x84, 0x01}, 5},
};

// The name string is the only link between a method and its row, so a method and its table entry
// must be renamed together.
const CommandRow& row(std::string_view name) { return rowOf(kRows, name); }

// Index of the first value byte in a read answer. Each row read through readText declares an
// answer of at least 5 bytes, which is what makes this index valid; a new row used that way needs
// the same minimum.
constexpr size_t kValueAt = 4;
constexpr uint8_t kDigitZero = 0x30;

std::string charText(uint8_t c) { return std::string(1, static_cast<char>(c)); }

// A one-byte write whose argument is checked against the row's range.
uint32_t writeByte(DUV_Device& d, std::string_view name, int64_t value) {
  // The byte to send is masked, but the range check is handed the unmasked value. With
  // setBCDMaskChar's range of 0x0A to 0x0F, 0x10A would be cut to a fitting 0x0A, so checking the
  // byte instead would let it through.
  const auto& r = row(name);
  const uint8_t v = static_cast<uint8_t>(value & 0xFF);
  return sendRow(d, r, std::span<const uint8_t>(&v, 1), inRange(r, value), nullptr);
}
// A one-byte write without an argument check.
uint32_t writeRaw(DUV_Device& d, std::string_view name, uint8_t value) {
  return sendRow(d, row(name), std::span<const uint8_t>(&value, 1), true, nullptr);
}
// Runs the read and turns the byte at kValueAt into text. `decode` is a plain function pointer, so
// only functions and lambdas without captures fit. A null `out` drops the text but still lets the
// exchange run, and `*out` keeps its old content when the callback is not reached.
uint32_t readText(DUV_Device& d, std::string_view name, std::string* out, std::string (*decode)(uint8_t)) {
  return readRow(d, row(name), [&](const platform::Bytes& a) {
    if (out) *out = decode(a[kValueAt]);
  });
}
// Packs flags with the first one in the lowest bit: {true, false, true} gives 0x05. There is room
// for eight flags, as the moving bit is shifted out of the byte after that.
uint8_t bits(std::initializer_list<bool> flags) {
  uint8_t v = 0, bit = 1;
  for (bool f : flags) {
    if (f) v |= bit;
    bit = static_cast<uint8_t>(bit << 1);
  }
  return v;
}
// The reverse of bits(), as text with the lowest bit first: 0x05 with a count of 3 gives "1|0|1".
// Bits at or above `count` are left out.
std::string trackBits(uint8_t v, int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += (i ? "|" : "") + std::to_string((v >> i) & 1);
  return s;
}

// One process-wide record, as the reader's callers expect to hold a pointer to it.
MaskAndEncryption& maskRecord() {
  // Shared by all DUV_Device objects. A pointer handed out earlier stays valid, but what it points
  // to changes with the next getMaskAndEncryption that gets past its early returns, whichever
  // device makes it.
  static MaskAndEncryption record;
  return record;
}
uint8_t& prebytes() {
  static uint8_t v = 0;
  return v;
}
uint8_t& postByte() {
  static uint8_t v = 0;
  return v;
}

}  // namespace

// ---- RezIdo family ----

uint32_t DUV_Device::getBCDMaskChar(std::string* c) {
  // Adding 0x37 maps the values 0x0A to 0x0F onto the letters 'A' to 'F': 0x0A + 0x37 = 0x41,
  // which is 'A'. The setter takes the number, not the letter.
  return readText(*this, "getBCDMaskChar", c, [](uint8_t b) { return charText(static_cast<uint8_t>(b + 0x37)); });
}
uint32_t DUV_Device::setBCDMaskChar(uint8_t c) { return writeByte(*this, "setBCDMaskChar", c); }
uint32_t DUV_Device::getASCIIMaskChar(std::string* c) { return readText(*this, "getASCIIMaskChar", c, charText); }
uint32_t DUV_Device::setASCIIMaskChar(uint8_t c) { return writeByte(*this, "setASCIIMaskChar", c); }
uint32_t DUV_Device::getExpiryDateOption(std::string* o) { return readText(*this, "getExpiryDateOption", o, charText); }
uint32_t DUV_Device::setExpiryDateOption(int32_t o) { return writeByte(*this, "setExpiryDateOption", o); }
uint32_t DUV_Device::getPrePostFixPAN(std::string* out) {
  return readRow(*this, row("getPrePostFixPAN"), [&](const Bytes& a) {
    // Both numbers are written in decimal with a dot between them, so the bytes 6 and 4 give
    // "6.4". Index 5 is valid because this row asks for an answer of exactly 6 bytes.
    if (out) *out = std::to_string(a[4]) + "." + std::to_string(a[5]);
  });
}
uint32_t DUV_Device::setPrePostFixPAN(int32_t prefix, int32_t postfix) {
  const uint8_t v[2] = {static_cast<uint8_t>(prefix), static_cast<uint8_t>(postfix)};
  // The two arguments have different limits, which the row's single range cannot hold, so they are
  // checked here. The check uses the full integers: a prefix of 256 would become byte 0 in `v`,
  // yet it is still refused.
  const bool ok = prefix >= 0 && prefix <= 6 && postfix >= 0 && postfix <= 4;
  return sendRow(*this, row("setPrePostFixPAN"), v, ok, nullptr);
}
uint32_t DUV_Device::getCardOption(std::string* o) {
  // A byte that is neither 0x00 nor 0xFF shows up only as the text "RESPONSE_ERROR". The return
  // code is still the one from the read, so a caller has to look at both.
  return readText(*this, "getCardOption", o,
                  [](uint8_t b) { return std::string(b == 0x00 ? "ISO" : b == 0xFF ? "EMV" : "RESPONSE_ERROR"); });
}
uint32_t DUV_Device::setCardOption(int32_t o) {
  const uint8_t v = static_cast<uint8_t>(o);
  // The two accepted values are not neighbours, so a lowest-to-highest range cannot express them.
  // The test is on `o` itself: -1 would also be sent as 0xFF, but it does not pass.
  return sendRow(*this, row("setCardOption"), std::span<const uint8_t>(&v, 1), o == 0 || o == 255, nullptr);
}
uint32_t DUV_Device::restoreDefaultSettings() { return sendRow(*this, row("restoreDefaultSettings"), {}, true, nullptr); }

// ---- VovAdi RA family ----

uint32_t DUV_Device::getPrePostPANCtrlData(uint8_t** pre, uint8_t** post) {
  return readRow(*this, row("getPrePostPANCtrlData"), [&](const Bytes& a) {
    // The bytes are copied into process-wide storage because the answer does not outlive the
    // exchange, while the caller keeps pointers. A later read overwrites both values behind
    // pointers already handed out. The caller's pointers are set only here, so they stay as they
    // were if no fitting answer comes.
    prebytes() = a[4];
    postByte() = a[5];
    if (pre) *pre = &prebytes();
    if (post) *post = &postByte();
  });
}
uint32_t DUV_Device::setPrePostPANCtrlData(uint8_t pre, uint8_t post) {
  const uint8_t v[2] = {pre, post};
  return sendRow(*this, row("setPrePostPANCtrlData"), v, true, nullptr);
}
uint32_t DUV_Device::getASCIIMaskData(std::string* c) { return readText(*this, "getASCIIMaskData", c, charText); }
uint32_t DUV_Device::setASCIIMaskData(const std::string& c) {
  // Zero merely fills the byte for an empty string; the length test below marks that call as a bad
  // argument. A longer string is refused too, not cut to its first character.
  const uint8_t v = c.empty() ? 0 : static_cast<uint8_t>(c[0]);
  return sendRow(*this, row("setASCIIMaskData"), std::span<const uint8_t>(&v, 1), c.size() == 1, nullptr);
}
uint32_t DUV_Device::getBCDMaskData(uint32_t* c) {
  return readRow(*this, row("getBCDMaskData"), [&](const Bytes& a) {
    // Gives the plain number, so 0x0A reads as 10, where getBCDMaskChar would give "A".
    if (c) *c = a[4];
  });
}
uint32_t DUV_Device::setBCDMaskData(int32_t c) { return writeByte(*this, "setBCDMaskData", c); }

// ---- track capture ----

uint32_t DUV_Device::getSwipeMaskOption(std::string* o) {
  return readText(*this, "getSwipeMaskOption", o, [](uint8_t b) { return trackBits(b, 3); });
}
uint32_t DUV_Device::getSwipeForcedEncryptionOption(std::string* o) {
  return readText(*this, "getSwipeForcedEncryptionOption", o, [](uint8_t b) { return trackBits(b, 4); });
}
uint32_t DUV_Device::getSwipeEncryption(std::string* o) {
  // Matches the digits setSwipeEncryption sends: 0x31 for type 1 and 0x32 for type 2. Any other
  // byte reads as "NONE".
  return readText(*this, "getSwipeEncryption", o,
                  [](uint8_t b) { return std::string(b == 0x31 ? "TDES" : b == 0x32 ? "AES" : "NONE"); });
}
uint32_t DUV_Device::getExpirationMask(std::string* o) {
  return readText(*this, "getExpirationMask", o, [](uint8_t b) { return std::string(b == kDigitZero ? "0" : "1"); });
}
uint32_t DUV_Device::getClearPANID(std::string* o) {
  // The byte is a count, not a character: 0x04 gives "4" through to_string, where charText would
  // give a control character.
  return readText(*this, "getClearPANID", o, [](uint8_t b) { return std::to_string(b); });
}
uint32_t DUV_Device::setSwipeMaskOption(bool track1, bool track2, bool track3) {
  // Track 1 goes into bit 0, the order getSwipeMaskOption reads back: tracks 1 and 3 on are sent
  // as 0x05 and come back as "1|0|1".
  return writeRaw(*this, "setSwipeMaskOption", bits({track1, track2, track3}));
}
uint32_t DUV_Device::setSwipeForcedEncryptionOption(bool track1, bool track2, bool track3, bool track3card0) {
  return writeRaw(*this, "setSwipeForcedEncryptionOption", bits({track1, track2, track3, track3card0}));
}
uint32_t DUV_Device::setSwipeEncryption(int32_t type) {
  const auto& r = row("setSwipeEncryption");
  // The setting travels as an ASCII digit, so type 2 is sent as 0x32. The mask would make 17 look
  // like 1 (0x31), which is why the range check is given `type` and not the digit.
  const uint8_t digit = static_cast<uint8_t>(kDigitZero + (type & 0x0F));
  const int32_t device = getCurrentDevice();
  std::optional<Bytes> body;
  // Some readers take this setting under a different command, so the row's body is replaced while
  // its type list and range still apply. For other types `body` stays empty and the row's own
  // bytes stand.
  if (device == 5 || device == 6) body = Bytes{0x78, 0x53, 0x01, 0x03, 0x01};
  else if (isUKelType(device)) body = Bytes{0x53, 0x4C, 0x01};
  return sendRow(*this, r, std::span<const uint8_t>(&digit, 1), inRange(r, type), nullptr, body);
}
uint32_t DUV_Device::setExpirationMask(bool mask) { return writeRaw(*this, "setExpirationMask", mask ? 0x30 : 0x31); }
uint32_t DUV_Device::setExpirationMaskII(bool mask) { return writeRaw(*this, "setExpirationMaskII", mask ? 0x30 : 0x31); }
uint32_t DUV_Device::setClearPANID(int32_t digits) { return writeByte(*this, "setClearPANID", digits); }
uint32_t DUV_Device::setClearPANIDII(int32_t digits) { return writeRaw(*this, "setClearPANIDII", static_cast<uint8_t>(digits)); }

// ---- encrypted output ----

uint32_t DUV_Device::getEncryptMSRFormat(std::string* f) { return readText(*this, "getEncryptMSRFormat", f, charText); }
uint32_t DUV_Device::setEncryptMSRFormat(int32_t f) {
  // On types 3 and 4 the replaced body equals that of setCardDataEncryptedAlgorithm, so there the
  // two calls write the same setting and the later one wins.
  const auto& r = row("setEncryptMSRFormat");
  const uint8_t digit = static_cast<uint8_t>(kDigitZero + (f & 0x0F));
  std::optional<Bytes> body;
  // The RezIdo readers keep this setting under the algorithm's identifier.
  if (getCurrentDevice() == 3 || getCurrentDevice() == 4) body = Bytes{0x73, 0x53, 0x01, 0x4C, 0x01};
  return sendRow(*this, r, std::span<const uint8_t>(&digit, 1), inRange(r, f), nullptr, body);
}
uint32_t DUV_Device::getCardDataEncryptedAlgorithm(std::string* a) {
  return readText(*this, "getCardDataEncryptedAlgorithm", a, charText);
}
uint32_t DUV_Device::setCardDataEncryptedAlgorithm(int32_t a) {
  const auto& r = row("setCardDataEncryptedAlgorithm");
  const uint8_t digit = static_cast<uint8_t>(kDigitZero + (a & 0x0F));
  return sendRow(*this, r, std::span<const uint8_t>(&digit, 1), inRange(r, a), nullptr);
}

// ---- mask and encryption ----

uint32_t DUV_Device::getMaskAndEncryption(MaskAndEncryption** record) {
  // Checked ahead of the exchange so that a refused call returns before the shared record is
  // cleared. Neither the record nor the caller's pointer changes, and the same holds for the
  // kRcNoWait return below.
  if (const uint32_t refused = checkRow(*this, row("getMaskAndEncryption"), true)) return refused;
  std::optional<Bytes> answer;
  const uint32_t result = sendRow(*this, row("getMaskAndEncryption"), {}, true, &answer);
  if (result == kRcNoWait) return result;
  MaskAndEncryption& m = maskRecord();
  // Cleared before parsing, so a setting the answer does not mention shows its default and not a
  // value left from an earlier read.
  m = MaskAndEncryption{};
  // Identifier, length byte, value; any other byte is skipped alone. A pair cut short ends the walk.
  if (answer && answer->size() > 3) {
    const Bytes& a = *answer;
    // The walk leaves out the first byte. After it, 49 01 04 4B 01 2A is read as follows: at i =
    // 1, preClearDigits becomes 0x34; at i = 4, maskCharacter becomes 0x2A; i = 7 ends the loop.
    // The length byte is stepped over without being read, so each known identifier is taken to
    // carry one value byte.
    for (size_t i = 1; i < a.size();) {
      uint8_t* field = nullptr;
      bool digit = false;
      switch (a[i]) {
        // The two clear-digit counts arrive as plain numbers and are stored as ASCII digits, so 4
        // becomes 0x34. The other fields keep the byte as it came.
        case 0x49: field = &m.preClearDigits; digit = true; break;
        case 0x4A: field = &m.postClearDigits; digit = true; break;
        case 0x4B: field = &m.maskCharacter; break;
        case 0x50: field = &m.expiryMasking; break;
        case 0x3E: field = &m.msrFormat; break;
        case 0x4C: field = &m.encryptionType; break;
        case 0x84: field = &m.encryptionOption; break;
        case 0x86: field = &m.maskingOption; break;
        default: break;
      }
      if (!field) {
        ++i;
        continue;
      }
      // The value sits two bytes past the identifier, so this test must come before the read of
      // a[i + 2]. Fields filled by earlier groups are kept.
      if (i + 2 >= a.size()) break;
      *field = static_cast<uint8_t>(a[i + 2] + (digit ? kDigitZero : 0));
      i += 3;
    }
  }
  // The pointer is handed over even when the exchange failed, and the record then holds defaults
  // or whatever the answer supplied. The return code tells the caller whether to use it.
  if (record) *record = &m;
  return result;
}
uint32_t DUV_Device::restoreMaskAndEncryptionDefaults() {
  return sendRow(*this, row("restoreMaskAndEncryptionDefaults"), {}, true, nullptr);
}
uint32_t DUV_Device::setExpMasking(bool mask) { return writeRaw(*this, "setExpMasking", mask ? 0x31 : 0x30); }
uint32_t DUV_Device::setPANMaskingCharacter(uint8_t c) { return writeByte(*this, "setPANMaskingCharacter", c); }
// Sends the same bytes as setClearPANID, with the same range of 0 to 6, but for another set of
// device types. The count goes out as a plain number, while getMaskAndEncryption reports it as an
// ASCII digit.
uint32_t DUV_Device::setPrePANClearDigits(int32_t n) { return writeByte(*this, "setPrePANClearDigits", n); }
uint32_t DUV_Device::setPostPANClearDigits(int32_t n) { return writeByte(*this, "setPostPANClearDigits", n); }
// Takes the option byte ready-made and sends it without a range check, under the identifier for
// which setSwipeMaskOption builds its byte from track flags.
uint32_t DUV_Device::setMaskingOption(uint8_t o) { return writeRaw(*this, "setMaskingOption", o); }
uint32_t DUV_Device::setEncryptionOption(uint8_t o) { return writeRaw(*this, "setEncryptionOption", o); }

}  // namespace morvask
