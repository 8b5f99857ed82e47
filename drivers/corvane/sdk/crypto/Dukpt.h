#pragma once
// DUKPT, derived unique key per transaction (ANSI X9.24-1): the terminal-side algorithm with its 21 future key
// registers, double-length (triple DES) or single-length (DES), and host-side decryption of reader data from a
// base derivation key and the reader's key serial number (KSN).
//
// The DUKPT state is an object the caller owns: each host-side decryption builds its own, so decryptions on
// several threads never share key material.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "drivers/corvane/MorvaskExport.h"

namespace morvask {

inline constexpr size_t kDukptRegisterCount = 21;
inline constexpr size_t kDukptRegisterSize = 17;  // the registers lie 17 bytes apart for either key length
inline constexpr size_t kKsnSize = 10;
inline constexpr uint32_t kDukptCounterMask = 0x1FFFFF;  // the 21 counter bits at the end of the KSN
inline constexpr uint32_t kDukptTopBit = 0x100000;
inline constexpr uint64_t kDukptCounterLimit = 0x200000;
inline constexpr int kDukptMaxOnes = 10;  // X9.24: counters with more set bits are never used

// Results.
inline constexpr int DUKPT_OK = 1;
inline constexpr int DUKPT_ERR_BAD_ARGUMENT = -1;
inline constexpr int DUKPT_ERR_COUNTER_OVERFLOW = -7;  // the transaction counter is used up
inline constexpr int DUKPT_ERR_KEY_REGISTER = -8;      // the future key register failed its LRC check

// Key variants of DUV_EncryptPIN.
inline constexpr int kDukptVariantData = 0;
inline constexpr int kDukptVariantPin = 1;
inline constexpr int kDukptVariantMac = 2;

// Host-side decryption modes.
inline constexpr int kDukptDecryptTripleDesCbc = 1;
inline constexpr int kDukptDecryptAesCbc = 2;

struct MORVASK_EXPORT dukpt_key {
  uint8_t mode = 0;                // nonzero: double-length keys, triple-DES key generation
  uint64_t encryptionCounter = 0;  // counter of the current key
  // Register i holds the key for counter bit 20 - i: key bytes, then an LRC byte at lrcIndex. An erased register
  // holds zero key bytes and the LRC byte 0xFF.
  std::array<std::array<uint8_t, kDukptRegisterSize>, kDukptRegisterCount> futureKeys{};
  std::array<uint8_t, kKsnSize> ksn{};  // its last 21 bits carry the counter
  size_t keySize = 16;
  size_t lrcIndex = 16;
};

// Loads the initial key (16 bytes, or 8 when not double length) and KSN, generating all 21 future keys; the
// counter becomes 1. Returns DUKPT_OK, or DUKPT_ERR_BAD_ARGUMENT for short buffers.
[[nodiscard]] MORVASK_EXPORT int DUV_LoadInitKey(dukpt_key& state, uint8_t mode, bool doubleLength,
                                                 std::span<const uint8_t> initialKey, std::span<const uint8_t> ksn);
// The key of `counter` (1 to 0x1FFFFF) with the variant applied, written to keyOut (keySize bytes) and the KSN to
// ksnOut; then the next keys are prepared. DUKPT_ERR_COUNTER_OVERFLOW once the counter passes 0x200000 (or when
// asked for a counter beyond 21 bits), DUKPT_ERR_KEY_REGISTER for a register that fails its LRC check (nothing
// changes), DUKPT_ERR_BAD_ARGUMENT for a zero counter or short buffers.
[[nodiscard]] MORVASK_EXPORT int DUV_EncryptPIN(dukpt_key& state, uint64_t counter, std::span<uint8_t> ksnOut,
                                                std::span<uint8_t> keyOut, int variant);
// After the key of register `index` is used: generate the keys below its bit (fewer than 10 set bits), erase it
// and step the counter.
MORVASK_EXPORT void DUV_GenNewKeys(dukpt_key& state, uint32_t shift, size_t index);
// Future keys for each bit from `shift` down to 1, from the key of register `source`.
MORVASK_EXPORT void DUV_PropogateKeys(dukpt_key& state, uint32_t shift, size_t source);
// X9.24 non-reversible key generation: the double-length key of `work` (8 bytes) under a 16-byte key.
MORVASK_EXPORT void DUV_NonReversibleKeyGen(std::span<const uint8_t, 8> work, std::span<const uint8_t, 16> key,
                                            std::span<uint8_t, 16> out);
// Single-length: DES(K, W xor K) xor K.
MORVASK_EXPORT void DUV_SpecialDEAEncrypt(std::span<const uint8_t, 8> work, std::span<const uint8_t, 8> key,
                                          std::span<uint8_t, 8> out);
// The rightmost 8 bytes of the KSN with `shift` ORed into the last three.
[[nodiscard]] MORVASK_EXPORT std::array<uint8_t, 8> DUV_InitCryptoReg(uint32_t shift,
                                                                    std::span<const uint8_t, kKsnSize> ksn);
// Writes the counter into the KSN's last 21 bits.
MORVASK_EXPORT void DUV_UpdateKSN(uint64_t counter, std::span<uint8_t, kKsnSize> ksn);
// The register index of the lowest set bit among the low 21 (20 minus its position); 0 for a value without one.
[[nodiscard]] MORVASK_EXPORT size_t DUV_GetSetBitPos(uint64_t value);
[[nodiscard]] MORVASK_EXPORT uint64_t DUV_SetBit(uint64_t value, size_t index);
[[nodiscard]] MORVASK_EXPORT uint8_t DUV_CalcLRC(std::span<const uint8_t> key);
[[nodiscard]] MORVASK_EXPORT int DUV_GetNumOfOnes(uint64_t value);
// The counter cut to its n highest set bits (all of its low 21 bits when it has fewer).
[[nodiscard]] MORVASK_EXPORT uint64_t DUV_ChangeCounter(uint64_t counter, int n);

// Host-side decryption in place: the data key of the KSN (initial key from the base derivation key, stepped to
// the KSN's counter, data variant) decrypts the length rounded up to 8 (mode 1, triple-DES CBC, 8-byte IV) or 16
// (mode 2, AES-128 CBC, 16-byte IV) bytes, and a zero byte is written after the first `length`. The buffer must
// hold the rounded length and more than `length` bytes. Returns 1; 0 for a KSN whose counter is zero or has more than ten set bits, an unknown mode or buffers that
// do not fit (nothing is decrypted).
[[nodiscard]] MORVASK_EXPORT int Des_Decryption333(int mode, std::span<const uint8_t> bdk,
                                                   std::span<const uint8_t> ksn, std::span<uint8_t> data,
                                                   size_t length, std::span<const uint8_t> iv);
// The same with the base derivation key as hex text of 32 characters (shorter text gives 0).
[[nodiscard]] MORVASK_EXPORT int Des_Decryption111(int mode, std::string_view bdkHex, std::span<const uint8_t> ksn,
                                                   std::span<uint8_t> data, size_t length,
                                                   std::span<const uint8_t> iv);

}  // namespace morvask
