/*
 * Encrypts and decrypts whole buffers, hashes, computes message tags and produces random bytes,
 * all on top of OpenSSL. A cipher call checks options, key, IV, length and capacity in that order
 * before it creates a context, then makes a single update and final pass. Failures come back as a
 * status from the cipher and as empty bytes from the hash and the tag. Random bytes come from
 * OpenSSL unless a test seed is set; that seed is the only state kept between calls, and one mutex
 * guards it.
 */
#include "platform/crypto/Crypto.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace platform::crypto {
namespace {

// Lets unique_ptr free the context on every early return in cipher().
struct CtxDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

// Picks the OpenSSL cipher and the key bytes to hand it. Single DES becomes K|K|K and two-key triple DES K1|K2|K1,
// both under DES-EDE3, which the default provider offers.
const EVP_CIPHER* selectCipher(Algorithm algorithm, bool ecb, std::span<const uint8_t> key, Bytes& keyOut) {
  switch (algorithm) {
    case Algorithm::DES:
      if (key.size() != 8) return nullptr;
      keyOut.assign(key.begin(), key.end());
      // With three equal keys, encrypt-decrypt-encrypt cancels down to one DES pass, so the result
      // matches single DES.
      keyOut.insert(keyOut.end(), key.begin(), key.end());
      keyOut.insert(keyOut.end(), key.begin(), key.end());
      return ecb ? EVP_des_ede3_ecb() : EVP_des_ede3_cbc();
    case Algorithm::TripleDES:
      if (key.size() == 16) {
        keyOut.assign(key.begin(), key.end());
        // K1 goes on again as the third key: 16 bytes become the 24 that EDE3 reads.
        keyOut.insert(keyOut.end(), key.begin(), key.begin() + 8);
      } else if (key.size() == 24) {
        keyOut.assign(key.begin(), key.end());
      } else {
        return nullptr;
      }
      return ecb ? EVP_des_ede3_ecb() : EVP_des_ede3_cbc();
    case Algorithm::AES:
      keyOut.assign(key.begin(), key.end());
      switch (key.size()) {
        case 16: return ecb ? EVP_aes_128_ecb() : EVP_aes_128_cbc();
        case 24: return ecb ? EVP_aes_192_ecb() : EVP_aes_192_cbc();
        case 32: return ecb ? EVP_aes_256_ecb() : EVP_aes_256_cbc();
        default: return nullptr;
      }
  }
  return nullptr;
}

// Held for every use of testState(), both drawing from it and replacing it.
std::mutex& randomMutex() {
  static std::mutex m;
  return m;
}
std::optional<uint64_t>& testState() {
  static std::optional<uint64_t> state;
  return state;
}

// splitmix64: tiny, well mixed, and only ever used for reproducible test runs.
uint64_t splitmix64(uint64_t& x) {
  // Advances the caller's state in place, so the next call continues the sequence; the mixing
  // below works on a copy.
  uint64_t z = (x += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

}  // namespace

size_t blockSize(Algorithm algorithm) { return algorithm == Algorithm::AES ? 16 : 8; }

// Output is assigned only on the last path, together with Success; every earlier return leaves it
// as constructed.
CipherResult cipher(Operation operation, Algorithm algorithm, uint32_t options, std::span<const uint8_t> key,
                    std::span<const uint8_t> iv, std::span<const uint8_t> input, std::optional<size_t> outputCapacity) {
  CipherResult result;
  const bool ecb = (options & kOptionECBMode) != 0;
  const bool padding = (options & kOptionPKCS7Padding) != 0;
  if ((options & ~(kOptionECBMode | kOptionPKCS7Padding)) != 0) return result;  // unknown option bits

  Bytes keyBytes;
  const EVP_CIPHER* evp = selectCipher(algorithm, ecb, key, keyBytes);
  if (evp == nullptr) return result;

  const size_t block = blockSize(algorithm);
  // CBC with an empty IV keeps this block of zeros. A longer IV is cut to one block and a shorter
  // one is refused, while ECB ignores whatever is passed.
  Bytes ivBytes(block, 0);
  if (!ecb && !iv.empty()) {
    if (iv.size() < block) return result;
    std::copy(iv.begin(), iv.begin() + static_cast<std::ptrdiff_t>(block), ivBytes.begin());
  }

  if (!padding && input.size() % block != 0) {
    result.status = Status::AlignmentError;
    return result;
  }
  // Padding adds between one byte and a full block, so padded ciphertext is never empty and is
  // always whole blocks.
  if (padding && operation == Operation::Decrypt && (input.empty() || input.size() % block != 0)) {
    result.status = Status::AlignmentError;
    return result;
  }
  // Padding grows even aligned input: with AES, 15 bytes need (0 + 1) * 16 = 16, and 16 bytes need
  // (1 + 1) * 16 = 32.
  const size_t needed = (padding && operation == Operation::Encrypt) ? (input.size() / block + 1) * block
                                                                     : input.size();
  if (outputCapacity && *outputCapacity < needed) {
    // Decryption with padding may shrink; like the classic call we ask for room for the whole input.
    result.status = Status::BufferTooSmall;
    return result;
  }

  std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) {
    result.status = Status::MemoryFailure;
    return result;
  }
  const int enc = operation == Operation::Encrypt ? 1 : 0;
  if (EVP_CipherInit_ex(ctx.get(), evp, nullptr, keyBytes.data(), ecb ? nullptr : ivBytes.data(), enc) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), padding ? 1 : 0) != 1) {
    result.status = Status::ParamError;
    return result;
  }
  // OpenSSL counts lengths in int; this keeps the input length and the padded total within it.
  if (input.size() > static_cast<size_t>(INT_MAX) - block) return result;
  // The spare block leaves room for the padding block that the final step may write.
  Bytes out(input.size() + block);
  int outLen = 0;
  int finalLen = 0;
  if (EVP_CipherUpdate(ctx.get(), out.data(), &outLen, input.data(), static_cast<int>(input.size())) != 1) {
    result.status = Status::ParamError;
    return result;
  }
  if (EVP_CipherFinal_ex(ctx.get(), out.data() + outLen, &finalLen) != 1) {
    // Unpadded input was already checked for whole blocks, so the usual failure here is bad
    // padding on decryption, often from a wrong key. A wrong key can also produce valid padding by
    // chance.
    result.status = operation == Operation::Decrypt && padding ? Status::DecodeError : Status::AlignmentError;
    return result;
  }
  // Cuts the buffer to what was written: one AES block that decrypts to 5 padded bytes shrinks
  // from 32 to 5.
  out.resize(static_cast<size_t>(outLen + finalLen));
  result.status = Status::Success;
  result.output = std::move(out);
  return result;
}

Bytes sha1(std::span<const uint8_t> data) {
  Bytes digest(20);
  unsigned int len = 0;
  // Empty input is valid and still gives a 20-byte digest, so an empty return means failure.
  if (EVP_Digest(data.data(), data.size(), digest.data(), &len, EVP_sha1(), nullptr) != 1) return {};
  digest.resize(len);
  return digest;
}

// The key length alone picks the AES variant; any length but 16, 24 or 32 returns empty, as does
// an OpenSSL failure.
Bytes aesCmac(std::span<const uint8_t> key, std::span<const uint8_t> message) {
  const char* cipherName = nullptr;
  switch (key.size()) {
    case 16: cipherName = "AES-128-CBC"; break;
    case 24: cipherName = "AES-192-CBC"; break;
    case 32: cipherName = "AES-256-CBC"; break;
    default: return {};
  }
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "CMAC", nullptr);
  if (mac == nullptr) return {};
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  Bytes out(16);
  size_t outLen = 0;
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, const_cast<char*>(cipherName), 0),
      OSSL_PARAM_construct_end(),
  };
  // A null context stops the chain before it is used, and both frees below run on success and
  // failure alike.
  const bool ok = ctx != nullptr && EVP_MAC_init(ctx, key.data(), key.size(), params) == 1 &&
                  EVP_MAC_update(ctx, message.data(), message.size()) == 1 &&
                  EVP_MAC_final(ctx, out.data(), &outLen, out.size()) == 1;
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  if (!ok) return {};
  out.resize(outLen);
  return out;
}

Bytes randomBytes(size_t n) {
  Bytes out(n);
  if (n == 0) return out;
  {
    std::lock_guard<std::mutex> lock(randomMutex());
    // Tests whether a seed is set, not its value, so a seed of 0 also selects the repeatable
    // sequence.
    if (auto& state = testState()) {
      for (size_t i = 0; i < n; i += 8) {
        uint64_t v = splitmix64(*state);
        // Each value yields up to 8 bytes, lowest first, and the rest is discarded: 10 bytes use
        // two values and drop 6 bytes of the second. Two calls for 5 therefore differ from one
        // call for 10.
        for (size_t j = 0; j < 8 && i + j < n; ++j) out[i + j] = static_cast<uint8_t>(v >> (8 * j));
      }
      return out;
    }
  }
  for (size_t done = 0; done < n;) {
    // RAND_bytes takes an int count, so larger requests are filled in pieces.
    const int chunk = static_cast<int>(std::min<size_t>(n - done, INT_MAX));
    if (RAND_bytes(out.data() + done, chunk) != 1) {
      // The system generator failing is not recoverable for key material; never hand out predictable bytes.
      std::abort();
    }
    done += static_cast<size_t>(chunk);
  }
  return out;
}

// Setting the same seed again restarts its sequence; nullopt returns randomBytes() to OpenSSL's
// generator. The setting is process-wide.
void setRandomSeedForTesting(std::optional<uint64_t> seed) {
  std::lock_guard<std::mutex> lock(randomMutex());
  testState() = seed;
}

}  // namespace platform::crypto
