#include "tools/corvane/SimCorvaneTestCard.h"

#include <array>

#include "drivers/corvane/sdk/DUVUtility.h"
#include "drivers/corvane/sdk/crypto/DesCipher.h"
#include "drivers/corvane/sdk/crypto/Dukpt.h"
#include "drivers/corvane/sdk/device/DUV_DeviceFraming.h"
#include "platform/Hex.h"
#include "tools/corvane/SimCorvaneReader.h"
#include "tools/corvane/SimCorvaneTransactions.h"

namespace corvane_sim {

using platform::Bytes;

namespace {

constexpr size_t kBlock = 8;
constexpr uint8_t kEnciphered = 0xC0;
constexpr uint8_t kMasked = 0xA0;

const Bytes kTagPan{0x5A};
const Bytes kTagTrack2{0x57};
const Bytes kTagExpiry{0x5F, 0x24};
const Bytes kTagName{0x5F, 0x20};
const Bytes kTagKsn{0xDF, 0xEE, 0x12};

// Reader commands of a payment (command, sub-command).
constexpr uint8_t kCmdEmv = 0x60;
constexpr uint8_t kSubSlotStatus = 0x14;
constexpr uint8_t kSubStart = 0x10;
constexpr uint8_t kSubAuthenticate = 0x11;
constexpr uint8_t kSubComplete = 0x12;
constexpr uint8_t kCmdActivate = 0x02;
constexpr uint8_t kSubActivate = 0x40;
constexpr uint16_t kResultStarted = 0x0010;
constexpr uint16_t kResultOnlineRequest = 0x0004;
constexpr uint8_t kStatusGoOnline = 0x23;
constexpr uint8_t kAttributeContact = 0x00;
constexpr uint8_t kAttributeContactless = 0x01;
const Bytes kSlotSeated{0x03};
const Bytes kSlotEmpty{0x00};
// EMV Book 4 A6: the authorisation response code "00" (ASCII) approves; any other answer of the host declines.
const Bytes kTagResponseCode{0x8A};
const Bytes kHostApproved{0x30, 0x30};
constexpr uint16_t kResultDeclined = 0x0001;
// The completion's data: whether the host was reached, then the host's tags.
constexpr size_t kHostTagsAt = 1;

void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Digits packed two a byte (EMV "n" and "cn" formats); track 2's separator '=' becomes D, an odd end F.
Bytes packed(const std::string& digits) {
  std::string nibbles;
  for (char c : digits) nibbles.push_back(c == '=' ? 'D' : c);
  if (nibbles.size() % 2 != 0) nibbles.push_back('F');
  return platform::fromHex(nibbles).value_or(Bytes{});
}

Bytes bcdAmount(uint64_t minor) {
  Bytes out(6, 0);
  for (int i = 5; i >= 0; --i) {
    out[i] = static_cast<uint8_t>((minor % 10) | ((minor / 10 % 10) << 4));
    minor /= 100;
  }
  return out;
}

// The reader's data key for this KSN: the initial key of the base derivation key, stepped down the counter's set
// bits as the terminal's registers do (ANSI X9.24-1), data variant.
std::optional<std::array<uint8_t, 16>> dataKey(const Bytes& ksn) {
  if (ksn.size() != morvask::kKsnSize) return std::nullopt;
  const Bytes bdk = platform::fromHex(SimCorvaneTestCard::kTestBDK).value_or(Bytes{});
  std::array<uint8_t, morvask::kKsnSize> serial{};
  std::copy(ksn.begin(), ksn.end(), serial.begin());
  const uint64_t counter = ((serial[7] & 0x1Fu) << 16) | (serial[8] << 8) | serial[9];
  if (counter == 0) return std::nullopt;
  std::array<uint8_t, 16> initialKey{};
  if (morvask::GetIK(serial, bdk, initialKey, morvask::kInitialKeyDouble) != 1) return std::nullopt;
  morvask::DUV_UpdateKSN(0, serial);
  morvask::dukpt_key state;
  if (morvask::DUV_LoadInitKey(state, 1, true, initialKey, serial) != morvask::DUKPT_OK) return std::nullopt;
  std::array<uint8_t, 16> key{};
  std::array<uint8_t, morvask::kKsnSize> ksnOut{};
  for (int i = 1; i <= morvask::DUV_GetNumOfOnes(counter); ++i) {
    if (morvask::DUV_EncryptPIN(state, morvask::DUV_ChangeCounter(counter, i), ksnOut, key,
                                morvask::kDukptVariantData) != morvask::DUKPT_OK) {
      return std::nullopt;
    }
  }
  return key;
}

// The reader's final result for a completion request: the card's own decision when the host approved, a decline
// for any other answer (or none), as a reader that runs the second generate-AC on the host's 8A does.
SimCorvaneTransactionScript::FrameFor finalResultFor(uint16_t cardDecision, uint8_t attribute) {
  return [cardDecision, attribute](const CorvaneRequest& request) {
    Bytes hostCode;
    if (request.body.size() > kHostTagsAt && request.body[0] != 0x00) {
      const auto tags = morvask::DUVUtility::TLVtoDICT(
          std::span<const uint8_t>(request.body).subspan(kHostTagsAt));
      if (const platform::Value* code = platform::lookup(tags, "8A"); code != nullptr && code->bytesValue()) {
        hostCode = *code->bytesValue();
      }
    }
    const uint16_t result = hostCode == kHostApproved ? cardDecision : kResultDeclined;
    return emvResult(result, SimCorvaneTestCard::item(kTagResponseCode, hostCode), 0, attribute);
  };
}

}  // namespace

Bytes SimCorvaneTestCard::nextKSN() {
  Bytes ksn = platform::fromHex(kFirstKSN).value_or(Bytes(morvask::kKsnSize, 0));
  std::array<uint8_t, morvask::kKsnSize> serial{};
  std::copy(ksn.begin(), ksn.end(), serial.begin());
  morvask::DUV_UpdateKSN(counter_++, serial);
  return Bytes(serial.begin(), serial.end());
}

platform::Dictionary SimCorvaneTestCard::sensitiveTags() const {
  return {{"5A", packed(pan)}, {"57", packed(track2)}, {"5F24", packed(expiry)}, {"5F20", text(cardholder)}};
}

Bytes SimCorvaneTestCard::playChip(SimCorvaneTransactionScript& script, uint64_t amountMinor, uint16_t finalResult,
                                   std::vector<std::optional<Bytes>> slotAnswers) {
  const Bytes ksn = nextKSN();
  if (slotAnswers.empty()) slotAnswers.push_back(SimCorvaneReader::revoReply(kCmdEmv, 0x00, kSlotSeated));
  script.answerFromNow(kCmdEmv, kSubSlotStatus, std::move(slotAnswers));
  Bytes startTags = item({0x9F, 0x02}, bcdAmount(amountMinor));
  append(startTags, item({0x9C}, {0x00}));
  script.then(kCmdEmv, kSubStart, emvResult(kResultStarted, startTags, 0, kAttributeContact));
  script.then(kCmdEmv, kSubAuthenticate,
              emvResult(kResultOnlineRequest, chipTags(ksn, amountMinor, false), 0, kAttributeContact));
  script.then(kCmdEmv, kSubComplete, finalResultFor(finalResult, kAttributeContact));
  return ksn;
}

Bytes SimCorvaneTestCard::playTap(SimCorvaneTransactionScript& script, uint64_t amountMinor, uint16_t finalResult,
                                  platform::Duration delay) {
  const Bytes ksn = nextKSN();
  // No card in the slot, whatever a chip read before left there: the reader goes to its contactless reader.
  script.answerFromNow(kCmdEmv, kSubSlotStatus, {SimCorvaneReader::revoReply(kCmdEmv, 0x00, kSlotEmpty)});
  // The activation itself is not answered: its short exchange ends, and the card's result reaches the dispatcher.
  script.answer(kCmdActivate, kSubActivate, std::nullopt);
  script.then(kCmdActivate, kSubActivate,
              contactlessResult(kStatusGoOnline, kResultOnlineRequest, chipTags(ksn, amountMinor, true)), delay);
  script.then(kCmdEmv, kSubComplete, finalResultFor(finalResult, kAttributeContactless));
  return ksn;
}

Bytes SimCorvaneTestCard::playSwipe(SimCorvaneTransactionScript& script, platform::Duration delay) {
  const Bytes ksn = nextKSN();
  // No card in the slot, as for a tap.
  script.answerFromNow(kCmdEmv, kSubSlotStatus, {SimCorvaneReader::revoReply(kCmdEmv, 0x00, kSlotEmpty)});
  script.answer(kCmdActivate, kSubActivate, std::nullopt);
  script.then(kCmdActivate, kSubActivate, contactlessSwipeResult(swipeBlock(ksn)), delay);
  return ksn;
}

Bytes SimCorvaneTestCard::item(const Bytes& tag, const Bytes& value, uint8_t lengthFlags) {
  Bytes out = tag;
  if (lengthFlags != 0) {
    // The reader's long form: the flag bits and the count of length bytes, then the length.
    out.push_back(static_cast<uint8_t>(lengthFlags | 0x01));
    out.push_back(static_cast<uint8_t>(value.size()));
  } else if (value.size() < 0x80) {
    out.push_back(static_cast<uint8_t>(value.size()));
  } else {
    out.push_back(0x81);
    out.push_back(static_cast<uint8_t>(value.size()));
  }
  append(out, value);
  return out;
}

Bytes SimCorvaneTestCard::chipTags(const Bytes& ksn, uint64_t amountMinor, bool contactless) const {
  Bytes tags;
  append(tags, item({0x9F, 0x39}, {static_cast<uint8_t>(contactless ? 0x07 : 0x05)}));
  append(tags, item({0x9F, 0x02}, bcdAmount(amountMinor)));
  append(tags, item({0x5F, 0x2A}, {0x08, 0x40}));
  append(tags, item({0x4F}, {0xA0, 0x00, 0x00, 0x00, 0x03, 0x10, 0x10}));
  append(tags, item({0x95}, {0x00, 0x00, 0x00, 0x80, 0x00}));
  append(tags, item({0x9F, 0x26}, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}));
  append(tags, item({0x9F, 0x27}, {0x80}));
  append(tags, item(kTagKsn, ksn));
  std::string maskedPan = pan;
  for (size_t i = 6; i + 4 < maskedPan.size(); ++i) maskedPan[i] = 'C';
  append(tags, item(kTagPan, packed(maskedPan), kMasked));
  for (const auto& [tag, value] : sensitiveTags()) {
    append(tags, item(platform::fromHex(tag).value_or(Bytes{}), encipher(ksn, *value.bytesValue()), kEnciphered));
  }
  return tags;
}

Bytes SimCorvaneTestCard::swipeBlock(const Bytes& ksn) const {
  std::string masked = ";" + track2 + "?";
  for (size_t i = 7; i < 13 && i < masked.size(); ++i) masked[i] = '*';
  const Bytes cipher = encipher(ksn, text(";" + track2 + "?"));
  Bytes fields;
  fields.push_back(0x80);                                 // encode type: ISO/ABA
  fields.push_back(0x00);                                 // read status
  fields.push_back(0x00);                                 // track 1 length
  fields.push_back(static_cast<uint8_t>(masked.size()));  // track 2 length
  fields.push_back(0x00);                                 // track 3 length
  fields.push_back(0x02);                                 // masked track 2 present
  fields.push_back(0x82);                                 // enciphered track 2 and KSN present
  append(fields, text(masked));
  append(fields, cipher);
  append(fields, ksn);
  Bytes block{0x02, static_cast<uint8_t>(fields.size()), static_cast<uint8_t>(fields.size() >> 8)};
  append(block, fields);
  block.push_back(morvask::duv::lrc(fields));
  block.push_back(morvask::duv::sum8(fields));
  block.push_back(0x03);
  return block;
}

Bytes SimCorvaneTestCard::encipher(const Bytes& ksn, const Bytes& clear) {
  Bytes data = clear;
  data.resize((clear.size() + kBlock - 1) / kBlock * kBlock, 0x00);
  const auto key = dataKey(ksn);
  const std::array<uint8_t, kBlock> iv{};
  if (!key || !morvask::des_cbc_encryption(1, data, *key, iv, static_cast<uint16_t>(data.size() / kBlock))) {
    return {};
  }
  return data;
}

std::optional<Bytes> SimCorvaneTestCard::decipher(const Bytes& ksn, const Bytes& cipher) {
  if (cipher.empty() || cipher.size() % kBlock != 0) return std::nullopt;
  // The SDK's own host-side decryption, which writes a terminator after the data: room for one more byte.
  Bytes data = cipher;
  data.push_back(0);
  const Bytes bdk = platform::fromHex(kTestBDK).value_or(Bytes{});
  const std::array<uint8_t, kBlock> iv{};
  if (morvask::Des_Decryption333(morvask::kDukptDecryptTripleDesCbc, bdk, ksn, data, cipher.size(), iv) != 1) {
    return std::nullopt;
  }
  data.pop_back();
  return data;
}

}  // namespace corvane_sim
