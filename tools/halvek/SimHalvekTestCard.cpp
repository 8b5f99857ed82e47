#include "tools/halvek/SimHalvekTestCard.h"

#include <array>

#include "drivers/corvane/sdk/crypto/DesCipher.h"
#include "drivers/corvane/sdk/crypto/Dukpt.h"
#include "platform/Hex.h"
#include "platform/crypto/Crypto.h"

namespace halvek_sim {

using platform::Bytes;

namespace {

constexpr std::size_t kBlock = 8;

// Digits packed two a byte (EMV "n" and "cn" formats); track 2's separator '=' becomes D, an odd end F.
Bytes packed(const std::string& digits) {
  std::string nibbles;
  for (char c : digits) nibbles.push_back(c == '=' ? 'D' : c);
  if (nibbles.size() % 2 != 0) nibbles.push_back('F');
  return platform::fromHex(nibbles).value_or(Bytes{});
}

void appendTlv(Bytes& out, const Bytes& tag, const Bytes& value) {
  out.insert(out.end(), tag.begin(), tag.end());
  out.push_back(static_cast<uint8_t>(value.size()));
  out.insert(out.end(), value.begin(), value.end());
}

// The data key of this KSN: the base derivation key's initial key, stepped down the counter's set bits as the
// terminal's future-key registers do, data variant (ANSI X9.24-1).
std::optional<std::array<uint8_t, 16>> dataKey(const Bytes& ksn) {
  if (ksn.size() != morvask::kKsnSize) return std::nullopt;
  const Bytes bdk = platform::fromHex(SimHalvekTestCard::kTestBDK).value_or(Bytes{});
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

std::optional<Bytes> tripleDesCbc(platform::crypto::Operation op, const Bytes& ksn, const Bytes& input) {
  const auto key = dataKey(ksn);
  if (!key || input.size() % kBlock != 0) return std::nullopt;
  const Bytes iv(kBlock, 0);
  auto r = platform::crypto::cipher(op, platform::crypto::Algorithm::TripleDES, platform::crypto::kOptionNone, *key,
                                    iv, input);
  if (!r.ok()) return std::nullopt;
  return r.output;
}

}  // namespace

Bytes SimHalvekTestCard::nextKSN() {
  Bytes ksn = platform::fromHex(kFirstKSN).value_or(Bytes(morvask::kKsnSize, 0));
  std::array<uint8_t, morvask::kKsnSize> serial{};
  std::copy(ksn.begin(), ksn.end(), serial.begin());
  morvask::DUV_UpdateKSN(counter_++, serial);
  return Bytes(serial.begin(), serial.end());
}

std::string SimHalvekTestCard::maskedPan() const {
  if (pan.size() < 10) return std::string(pan.size(), 'F');
  return pan.substr(0, 6) + std::string(pan.size() - 10, 'F') + pan.substr(pan.size() - 4);
}

Bytes SimHalvekTestCard::sensitiveTlv() const {
  Bytes out;
  appendTlv(out, {0x5A}, packed(pan));
  appendTlv(out, {0x57}, packed(track2));
  appendTlv(out, {0x5F, 0x24}, packed(expiry));
  return out;
}

Bytes SimHalvekTestCard::encipher(const Bytes& ksn, const Bytes& clear) {
  Bytes padded = clear;
  padded.resize((clear.size() + kBlock - 1) / kBlock * kBlock, 0);
  return tripleDesCbc(platform::crypto::Operation::Encrypt, ksn, padded).value_or(Bytes{});
}

std::optional<Bytes> SimHalvekTestCard::decipher(const Bytes& ksn, const Bytes& cipher) {
  return tripleDesCbc(platform::crypto::Operation::Decrypt, ksn, cipher);
}

}  // namespace halvek_sim
