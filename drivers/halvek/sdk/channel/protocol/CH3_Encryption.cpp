// The three cipher wrappers share one call into the platform cipher.
#include "drivers/halvek/sdk/channel/protocol/CH3_Encryption_AES.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_Encryption_DES_SC.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_Encryption_TripleDES_SC.h"
#include "platform/Console.h"
#include "platform/crypto/Crypto.h"

#include <algorithm>

namespace drennik {
namespace {

using platform::Bytes;
namespace crypto = platform::crypto;

// Shared tail of the encrypt and decrypt wrappers: ecb true selects ECB, false selects CBC with
// iv, which stays empty for wrappers that pass none. A refused key and a failed cipher call both
// come back as empty Bytes, so a caller can't tell them apart from the result.
Bytes run(crypto::Operation op, crypto::Algorithm alg, bool ecb, const Bytes& key, const Bytes& data,
          const Bytes& iv = {}) {
  // The DES and triple DES CheckKey report a refused key as an empty one, so this test is what
  // stops such a call before it reaches the cipher.
  if (key.empty()) return {};
  auto r = crypto::cipher(op, alg, ecb ? crypto::kOptionECBMode : crypto::kOptionNone, key, iv, data);
  return r.ok() ? std::move(r.output) : Bytes{};
}

// The vector a CBC call with an explicit IV uses: zeros for none, else its first block; shorter ones are refused.
std::optional<Bytes> ivFor(const std::optional<Bytes>& iv, size_t block) {
  if (!iv) return Bytes(block, 0);
  if (iv->size() < block) return std::nullopt;
  // A longer vector is cut, not refused: 16 bytes given for an 8-byte block leave the first 8 in
  // use.
  return Bytes(iv->begin(), iv->begin() + static_cast<std::ptrdiff_t>(block));
}

}  // namespace

// ---- DES ----
Bytes CH3_Encryption_DES_SC::CheckKey(const Bytes& key) {
  if (key.size() < 8) return {};
  // Bytes past the eighth have no effect, so a 16-byte key acts here as its first half.
  return Bytes(key.begin(), key.begin() + 8);
}
Bytes CH3_Encryption_DES_SC::encrypt(const Bytes& data, const Bytes& key) {
  return run(crypto::Operation::Encrypt, crypto::Algorithm::DES, true, CheckKey(key), data);
}
Bytes CH3_Encryption_DES_SC::decrypt(const Bytes& data, const Bytes& key) {
  return run(crypto::Operation::Decrypt, crypto::Algorithm::DES, true, CheckKey(key), data);
}
Bytes CH3_Encryption_DES_SC::encrypt_CBC(const Bytes& data, const Bytes& key) {
  return run(crypto::Operation::Encrypt, crypto::Algorithm::DES, false, CheckKey(key), data);
}
Bytes CH3_Encryption_DES_SC::decrypt_CBC(const Bytes& data, const Bytes& key) {
  return run(crypto::Operation::Decrypt, crypto::Algorithm::DES, false, CheckKey(key), data);
}
// The vector is checked before the key, and refusing either gives the same empty result.
Bytes CH3_Encryption_DES_SC::encrypt_CBC(const Bytes& data, const Bytes& key, const std::optional<Bytes>& iv) {
  auto v = ivFor(iv, 8);
  if (!v) return {};
  return run(crypto::Operation::Encrypt, crypto::Algorithm::DES, false, CheckKey(key), data, *v);
}

// ---- triple DES ----
Bytes CH3_Encryption_TripleDES_SC::CheckKey(const Bytes& key) {
  if (key.size() < 16) return {};
  Bytes k(key.begin(), key.begin() + 16);
  if (key.size() == 16) {
    k.insert(k.end(), key.begin(), key.begin() + 8);
  } else if (key.size() == 24) {
    k.insert(k.end(), key.begin() + 16, key.end());
  } else {
    // A 20-byte key lands here: its bytes 17 to 20 are dropped and the third part is zeros.
    // Whichever branch runs, the result is 24 bytes long.
    k.insert(k.end(), 8, 0);
  }
  return k;
}
Bytes CH3_Encryption_TripleDES_SC::encrypt(const Bytes& data, const Bytes& key) {
  return run(crypto::Operation::Encrypt, crypto::Algorithm::TripleDES, true, CheckKey(key), data);
}
Bytes CH3_Encryption_TripleDES_SC::decrypt(const Bytes& data, const Bytes& key) {
  return run(crypto::Operation::Decrypt, crypto::Algorithm::TripleDES, true, CheckKey(key), data);
}
Bytes CH3_Encryption_TripleDES_SC::encrypt_CBC(const Bytes& data, const Bytes& key) {
  return run(crypto::Operation::Encrypt, crypto::Algorithm::TripleDES, false, CheckKey(key), data);
}
Bytes CH3_Encryption_TripleDES_SC::decrypt_CBC(const Bytes& data, const Bytes& key) {
  return run(crypto::Operation::Decrypt, crypto::Algorithm::TripleDES, false, CheckKey(key), data);
}
Bytes CH3_Encryption_TripleDES_SC::encrypt_CBC(const Bytes& data, const Bytes& key, const std::optional<Bytes>& iv) {
  // The key is expanded here and not in the call to run, because the comparison below needs all
  // three parts.
  const Bytes k = CheckKey(key);
  // The comparison reads 24 bytes, so an empty key must not get that far.
  if (k.empty()) return {};
  // A 16-byte key with equal halves passes this test too, since its third part is a copy of the
  // first.
  if (std::equal(k.begin(), k.begin() + 8, k.begin() + 8) && std::equal(k.begin(), k.begin() + 8, k.begin() + 16)) {
    // The caller's key goes on unexpanded; the DES CheckKey takes its first 8 bytes, which are K1.
    // Encrypting, decrypting and encrypting again under one key equals a single encryption, so the
    // output is that of triple DES.
    return CH3_Encryption_DES_SC::encrypt_CBC(data, key, iv);
  }
  auto v = ivFor(iv, 8);
  if (!v) return {};
  return run(crypto::Operation::Encrypt, crypto::Algorithm::TripleDES, false, k, data, *v);
}

// ---- AES ----
Bytes CH3_Encryption_AES::CheckKey(const Bytes& key) {
  // This only logs. Unlike the DES versions it returns a key of the wrong length unchanged and
  // leaves the refusal to run or the cipher.
  if (key.size() != 16 && key.size() != 24 && key.size() != 32) platform::Console::log("AES key length error");
  return key;
}
Bytes CH3_Encryption_AES::encrypt(const Bytes& data, const Bytes& key) {
  return run(crypto::Operation::Encrypt, crypto::Algorithm::AES, true, CheckKey(key), data);
}
Bytes CH3_Encryption_AES::decrypt(const Bytes& data, const Bytes& key) {
  return run(crypto::Operation::Decrypt, crypto::Algorithm::AES, true, CheckKey(key), data);
}
Bytes CH3_Encryption_AES::encrypt_CBC(const Bytes& data, const Bytes& key) {
  return run(crypto::Operation::Encrypt, crypto::Algorithm::AES, false, CheckKey(key), data);
}
Bytes CH3_Encryption_AES::decrypt_CBC(const Bytes& data, const Bytes& key) {
  return run(crypto::Operation::Decrypt, crypto::Algorithm::AES, false, CheckKey(key), data);
}
Bytes CH3_Encryption_AES::encrypt_CBC(const Bytes& data, const Bytes& key, const std::optional<Bytes>& iv) {
  // A short vector returns before CheckKey runs, so a bad key is not logged in that case.
  auto v = ivFor(iv, 16);
  if (!v) return {};
  return run(crypto::Operation::Encrypt, crypto::Algorithm::AES, false, CheckKey(key), data, *v);
}

}  // namespace drennik
