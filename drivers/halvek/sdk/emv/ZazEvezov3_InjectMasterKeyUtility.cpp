/*
 * Builds the values for loading a master key into a reader. Hex text is decoded to bytes, run
 * through AES and encoded again, and a step that fails yields empty text instead of an error. The
 * main entry draws three random transport keys and uses each twice: enciphered under the KEK for
 * the reader, and in clear text to build the key bundle. Both sets must come from the same call,
 * since the reader can open the bundle only with the transport keys made alongside it.
 */
#include "drivers/halvek/sdk/emv/ZazEvezov3_InjectMasterKeyUtility.h"

#include "platform/Hex.h"
#include "platform/crypto/Crypto.h"

namespace drennik {

using platform::Bytes;
using platform::Dictionary;
namespace crypto = platform::crypto;

namespace {

constexpr size_t kAesBlock = 16;
constexpr size_t kKcvBytes = 3;
constexpr size_t kMacBytes = 4;
// Room for the longest AES key, so the field has the same width for 16, 24 and 32 byte master
// keys.
constexpr size_t kPaddedMasterKeyBytes = 32;
constexpr size_t kUidBytes = 12;
constexpr size_t kUidExtensionBytes = 4;

std::optional<Bytes> bytesOf(const std::string& hex) { return platform::fromHex(hex); }

// A refused key or data length comes back as empty bytes, so callers test the size of the result
// rather than a status.
Bytes aes(uint32_t mode, const Bytes& key, const Bytes& data) {
  crypto::CipherResult r = crypto::cipher(crypto::Operation::Encrypt, crypto::Algorithm::AES, mode, key, {}, data);
  return r.ok() ? std::move(r.output) : Bytes{};
}
Bytes aesEcb(const Bytes& key, const Bytes& data) { return aes(crypto::kOptionECBMode, key, data); }
Bytes aesCbc(const Bytes& key, const Bytes& data) { return aes(crypto::kOptionNone, key, data); }

// Key check value: the zero block enciphered under the key, first 3 bytes (ANSI X9.24-1 style KCV).
std::optional<Bytes> checkValue(const Bytes& key) {
  const Bytes block = aesEcb(key, Bytes(kAesBlock, 0));
  if (block.size() < kKcvBytes) return std::nullopt;
  return Bytes(block.begin(), block.begin() + kKcvBytes);
}

}  // namespace

ZazEvezov3_InjectMasterKeyUtility& ZazEvezov3_InjectMasterKeyUtility::sharedInstance() {
  // Allocated once and never deleted, so it remains usable while the statics of the process are
  // being destroyed.
  static ZazEvezov3_InjectMasterKeyUtility* instance = new ZazEvezov3_InjectMasterKeyUtility();
  return *instance;
}

Dictionary ZazEvezov3_InjectMasterKeyUtility::getInjectMasterKeyEncInput(const Dictionary& input) const {
  // A missing field reads as empty text and is left to the methods below to refuse.
  const auto field = [&](const char* key) { return platform::stringFor(input, key).value_or(""); };
  const std::string tsk = platform::toHex(crypto::randomBytes(kTransportKeyBytes));
  const std::string tkek = platform::toHex(crypto::randomBytes(kTransportKeyBytes));
  const std::string tcmack = platform::toHex(crypto::randomBytes(kTransportKeyBytes));
  const std::string kek = field("kek");
  // The returned dictionary holds the transport keys only in enciphered form, while the bundle is
  // built from their clear text.
  return {{"tsk", getEncKeyForInjectMasterKey(kek, tsk)},
          {"tkek", getEncKeyForInjectMasterKey(kek, tkek)},
          {"tcmack", getEncKeyForInjectMasterKey(kek, tcmack)},
          {"keyBundle", getKeyBundle(field("mk"), field("ksn"), tsk, tkek, tcmack)}};
}

std::string ZazEvezov3_InjectMasterKeyUtility::getEncKeyForInjectMasterKey(const std::string& kek,
                                                                           const std::string& randomNumber) const {
  const auto key = bytesOf(kek);
  const auto transportKey = bytesOf(randomNumber);
  if (!key || !transportKey) return "";
  const auto kcv = checkValue(*transportKey);
  Bytes enciphered = aesEcb(*key, *transportKey);
  // The transport key must be exactly one block. The result is then 16 + 3 = 19 bytes, or 38 hex
  // digits.
  if (!kcv || enciphered.size() != kAesBlock) return "";
  enciphered.insert(enciphered.end(), kcv->begin(), kcv->end());
  return platform::toHex(enciphered);
}

std::string ZazEvezov3_InjectMasterKeyUtility::getKeyBundle(const std::string& mk, const std::string& ksn,
                                                            const std::string& tskRand, const std::string& tkekRand,
                                                            const std::string& tcmackRand) const {
  const auto masterKey = bytesOf(mk);
  const auto serial = bytesOf(ksn);
  const auto tsk = bytesOf(tskRand);
  const auto tkek = bytesOf(tkekRand);
  const auto tcmack = bytesOf(tcmackRand);
  if (!masterKey || !serial || !tsk || !tkek || !tcmack) return "";
  // The bundle has room for 32 bytes of master key and 16 of KSN; longer values would shift every field after.
  if (masterKey->empty() || masterKey->size() > kPaddedMasterKeyBytes || serial->size() > kMaxKsnBytes) return "";
  const auto kcv = checkValue(*masterKey);
  if (!kcv) return "";
  Bytes paddedKey = *masterKey;
  // Zero padding fills whole blocks for CBC and hides the real length, which is why the length
  // byte further down is taken from masterKey and not from paddedKey.
  paddedKey.resize(kPaddedMasterKeyBytes, 0);
  const Bytes encipheredKey = aesCbc(*tkek, paddedKey);
  if (encipheredKey.size() != kPaddedMasterKeyBytes) return "";

  // 00 | key length | enciphered key (32) | KSN length | KSN padded (16) | key check value (3) | 00 padding.
  Bytes plain;
  plain.reserve(kKeyBundlePlainBytes);
  plain.push_back(0x00);
  plain.push_back(static_cast<uint8_t>(masterKey->size()));
  plain.insert(plain.end(), encipheredKey.begin(), encipheredKey.end());
  plain.push_back(static_cast<uint8_t>(serial->size()));
  Bytes paddedKsn = *serial;
  paddedKsn.resize(kMaxKsnBytes, 0);
  plain.insert(plain.end(), paddedKsn.begin(), paddedKsn.end());
  plain.insert(plain.end(), kcv->begin(), kcv->end());
  // The fields add up to 1 + 1 + 32 + 1 + 16 + 3 = 54 bytes, so ten zero bytes complete the four
  // blocks that getCMAC_AES demands.
  plain.resize(kKeyBundlePlainBytes, 0);

  // The MAC covers the plain bundle, not the enciphered one, so a receiver has to decipher before
  // it can verify.
  const auto mac = bytesOf(getCMAC_AES(platform::toHex(plain), tcmackRand));
  Bytes bundle = aesCbc(*tsk, plain);
  if (!mac || mac->size() < kMacBytes || bundle.size() != kKeyBundlePlainBytes) return "";
  // Only the first four MAC bytes are sent, making the bundle 64 + 4 = 68 bytes, or 136 hex
  // digits.
  bundle.insert(bundle.end(), mac->begin(), mac->begin() + kMacBytes);
  return platform::toHex(bundle);
}

std::string ZazEvezov3_InjectMasterKeyUtility::getCMAC_AES(const std::string& message, const std::string& key) const {
  const auto m = bytesOf(message);
  const auto k = bytesOf(key);
  if (!m || !k || m->size() != kKeyBundlePlainBytes) return "";
  return platform::toHex(crypto::aesCmac(*k, *m));
}

std::string ZazEvezov3_InjectMasterKeyUtility::getKekFromUID(const std::string& uid, const std::string& bdk) const {
  auto id = bytesOf(uid);
  const auto key = bytesOf(bdk);
  if (!id || !key) return "";
  if (id->size() == kUidBytes) {
    // The head is copied out first because inserting a vector's own range into itself is not
    // allowed: growth could invalidate the iterators. A 12-byte UID becomes 16 bytes, one AES
    // block, and other lengths go to the cipher as they are.
    const Bytes head(id->begin(), id->begin() + kUidExtensionBytes);
    id->insert(id->end(), head.begin(), head.end());
  }
  return platform::toHex(aesEcb(*key, *id));
}

}  // namespace drennik
