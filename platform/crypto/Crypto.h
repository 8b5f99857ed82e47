#pragma once
// The platform's one cipher call, plus SHA-1, AES-CMAC and a seedable CSPRNG, on OpenSSL's libcrypto.
//
//   auto r = platform::crypto::cipher(Operation::Encrypt, Algorithm::TripleDES, kOptionECBMode, key, {}, data);
//   if (r.status == Status::Success) use(r.output);
//
// Algorithms and key lengths (any other key length is a ParamError; a key is never read past its end):
//   DES        8 bytes             (run as three-key triple DES with K|K|K: OpenSSL 3's default provider has no DES)
//   TripleDES  16 bytes (K1 K2 K1) or 24 bytes (K1 K2 K3)
//   AES        16, 24 or 32 bytes  (AES-128/192/256)
// Options are bits: kOptionPKCS7Padding adds padding on encryption and checks and strips it on decryption;
// kOptionECBMode selects ECB, otherwise CBC. In CBC mode an empty IV means all zeros; otherwise the IV must hold at
// least one block, and only its first block is used. Without padding the input must be a whole number of blocks
// (AlignmentError). Bad padding on decryption is a DecodeError. When outputCapacity is given and the result would
// not fit, the status is BufferTooSmall and the output is empty. On any failure the output is empty.
#include "platform/PlatformExport.h"
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/Value.h"

namespace platform::crypto {

enum class Operation { Encrypt = 0, Decrypt = 1 };
enum class Algorithm { AES = 0, DES = 1, TripleDES = 2 };

// Option bits, combinable with |.
inline constexpr uint32_t kOptionNone = 0;
inline constexpr uint32_t kOptionPKCS7Padding = 0x0001;
inline constexpr uint32_t kOptionECBMode = 0x0002;

// Status codes; the raw values are those hosts of the classic cipher call expect.
enum class Status : int {
  Success = 0,
  ParamError = -4300,
  BufferTooSmall = -4301,
  MemoryFailure = -4302,
  AlignmentError = -4303,
  DecodeError = -4304,
  Unimplemented = -4305,
};

struct PLATFORM_EXPORT CipherResult {
  Status status = Status::ParamError;
  Bytes output;
  bool ok() const { return status == Status::Success; }
};

// Block size in bytes of an algorithm (8 for DES and triple DES, 16 for AES).
PLATFORM_EXPORT size_t blockSize(Algorithm algorithm);

[[nodiscard]] PLATFORM_EXPORT CipherResult cipher(Operation operation, Algorithm algorithm, uint32_t options, std::span<const uint8_t> key,
                    std::span<const uint8_t> iv, std::span<const uint8_t> input,
                    std::optional<size_t> outputCapacity = std::nullopt);

// SHA-1 digest (20 bytes).
PLATFORM_EXPORT Bytes sha1(std::span<const uint8_t> data);

// AES-CMAC (NIST SP 800-38B, RFC 4493) over the message; the key is 16, 24 or 32 bytes. Empty result for a key of
// another length.
PLATFORM_EXPORT Bytes aesCmac(std::span<const uint8_t> key, std::span<const uint8_t> message);

// n bytes from the system CSPRNG, or, after setRandomSeedForTesting(seed), from a deterministic generator that
// repeats the same sequence for the same seed. n == 0 gives empty bytes.
PLATFORM_EXPORT Bytes randomBytes(size_t n);

// Tests only: a seed makes randomBytes deterministic; std::nullopt restores the system CSPRNG. Thread-safe.
PLATFORM_EXPORT void setRandomSeedForTesting(std::optional<uint64_t> seed);

}  // namespace platform::crypto
