#pragma once
// AES (FIPS-197) with 16-, 24- or 32-byte keys over whole 16-byte blocks in five modes (NIST SP 800-38A: ECB,
// CBC, CFB-128, OFB, CTR), and string routines that add and remove a trailing length block. One object holds one
// key, IV and counter block; give each thread its own object.
#include <array>
#include <cstdint>
#include <span>

#include "drivers/corvane/MorvaskExport.h"
#include "platform/Value.h"

namespace morvask {

class MORVASK_EXPORT AesCipher {
 public:
  static constexpr size_t kBlockSize = 16;
  // Modes.
  static constexpr int kModeECB = 0;
  static constexpr int kModeCBC = 1;
  static constexpr int kModeCFB = 2;  // 128-bit feedback
  static constexpr int kModeOFB = 3;
  static constexpr int kModeCTR = 4;

  using Block = std::span<const uint8_t, kBlockSize>;
  using OutBlock = std::span<uint8_t, kBlockSize>;

  // Sets the key and both round-key schedules for 16, 24 or 32 bytes; any other length keeps the current key.
  void makeRoundKey(std::span<const uint8_t> key);
  // Sets the IV, or clears it with an empty span; likewise the counter block of CTR mode.
  void setIV(std::span<const uint8_t> iv);
  void setCounter(std::span<const uint8_t> counter);

  // One block with the current key (nothing without a key); in and out may be the same.
  void encryptBlock(Block in, OutBlock out) const;
  void decryptBlock(Block in, OutBlock out) const;

  // Whole blocks of `in` into `out` (which may be `in`). Does nothing and returns false without a key, for a
  // length that is not a nonzero multiple of 16, an output shorter than the input, an unknown mode, or a chaining
  // mode without its IV (CTR: counter). The IV and counter are copied at the start, so each call starts afresh.
  [[nodiscard]] bool encryptMultiBlock(std::span<const uint8_t> in, std::span<uint8_t> out, int mode) const;
  [[nodiscard]] bool decrypt(std::span<const uint8_t> in, std::span<uint8_t> out, int mode) const;

  // The input, zero-filled to a whole block, and a last block whose first byte is the input length mod 16 (16
  // when it is a multiple), encrypted: calculateCipherLen(n) + 16 bytes; empty when encryption is not possible.
  [[nodiscard]] platform::Bytes encryptString(std::span<const uint8_t> in, int mode) const;
  // Decrypts `in` into `out` and returns the plaintext length before the length block; -1 (out untouched) for
  // input that is not a multiple of 16 or under 32 bytes, an output shorter than the input, a failed decryption,
  // or a length block above 16.
  [[nodiscard]] int decryptString(std::span<const uint8_t> in, std::span<uint8_t> out, int mode) const;

  [[nodiscard]] static size_t calculateCipherLen(size_t n) { return (n + kBlockSize - 1) / kBlockSize * kBlockSize; }
  // 0 while no key is set.
  [[nodiscard]] int getKeyLength() const { return m_bKey ? m_keyLength : 0; }
  [[nodiscard]] int getRounds() const { return m_bKey ? m_rounds : 0; }
  static void xorBlock(OutBlock a, Block b);
  // Adds one with byte 0 least significant; returns 0 when it wrapped round to all zeros, else 1.
  static int incrCounter(OutBlock block);

 private:
  [[nodiscard]] bool run(std::span<const uint8_t> in, std::span<uint8_t> out, int mode, bool encrypting) const;

  bool m_bKey = false;
  int m_keyLength = 0;
  int m_rounds = 0;
  bool m_bIv = false;
  std::array<uint8_t, kBlockSize> m_iv{};
  bool m_bCounter = false;
  std::array<uint8_t, kBlockSize> m_counter{};
  std::array<uint32_t, 60> m_ke{};  // encryption round keys
  std::array<uint32_t, 60> m_kd{};  // decryption round keys, inverse MixColumns applied
};

}  // namespace morvask
