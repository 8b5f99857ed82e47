#pragma once
// DES (FIPS 46-3) on 8-byte blocks, two-key triple DES in encrypt-decrypt-encrypt form (FIPS 46-3 keying option 2,
// ANSI X9.52) with 16-byte keys, CBC over a run of blocks, and the DUKPT initial key (ANSI X9.24-1). Key schedules
// are built per call and kept by the caller, so any thread may use these functions at any time.
//
// Buffers are spans and checked: a call whose key, block or data is too short does nothing and returns false.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "drivers/corvane/MorvaskExport.h"

namespace morvask {

inline constexpr size_t kDesBlockSize = 8;
inline constexpr size_t kDesKeySize = 8;
inline constexpr size_t kTripleDesKeySize = 16;

// Direction of a key schedule.
inline constexpr int kDesEncrypt = 0;
inline constexpr int kDesDecrypt = 1;

// Mode byte of the DEA functions: 0 single DES (8-byte key), anything else two-key triple DES (16-byte key).
inline constexpr uint8_t kDeaSingle = 0;

// GetIK modes: the double-length initial key, or only its left half.
inline constexpr int kInitialKeyDouble = 3;
inline constexpr int kInitialKeySingle = 2;

// 16 rounds of two words: each round's 48-bit subkey in the cooked form desfunc reads (groups 1, 3, 5, 7 in the
// first word, 2, 4, 6, 8 in the second, one 6-bit group per byte).
using DesKeySchedule = std::array<uint32_t, 32>;

// Round subkeys of an 8-byte key for kDesEncrypt or kDesDecrypt (decryption runs the rounds in reverse).
[[nodiscard]] MORVASK_EXPORT DesKeySchedule deskey(std::span<const uint8_t, kDesKeySize> key, int direction);
// One 8-byte block through a schedule; in and out may be the same buffer.
MORVASK_EXPORT void des(const DesKeySchedule& schedule, std::span<const uint8_t, kDesBlockSize> in,
                        std::span<uint8_t, kDesBlockSize> out);
// The initial permutation, 16 rounds and the final permutation on a block held as two words.
MORVASK_EXPORT void desfunc(std::array<uint32_t, 2>& block, const DesKeySchedule& schedule);
// 8 bytes to two words, most significant byte first, and back.
[[nodiscard]] MORVASK_EXPORT std::array<uint32_t, 2> scrunch(std::span<const uint8_t, kDesBlockSize> bytes);
MORVASK_EXPORT void unscrun(const std::array<uint32_t, 2>& words, std::span<uint8_t, kDesBlockSize> bytes);

// Both schedules of one key.
struct MORVASK_EXPORT DesContext {
  DesKeySchedule encrypt{};
  DesKeySchedule decrypt{};
};
[[nodiscard]] MORVASK_EXPORT DesContext des_key(std::span<const uint8_t, kDesKeySize> key);
// `blocks` consecutive blocks in place, each on its own (ECB).
[[nodiscard]] MORVASK_EXPORT bool des_enc(const DesContext& context, std::span<uint8_t> data, size_t blocks);
[[nodiscard]] MORVASK_EXPORT bool des_dec(const DesContext& context, std::span<uint8_t> data, size_t blocks);

// One block in place.
[[nodiscard]] MORVASK_EXPORT bool single_des_enc(std::span<uint8_t> block, std::span<const uint8_t> key);
[[nodiscard]] MORVASK_EXPORT bool single_des_dec(std::span<uint8_t> block, std::span<const uint8_t> key);
// E(K1) D(K2) E(K1), and its inverse D(K1) E(K2) D(K1); with K1 = K2 both equal single DES.
[[nodiscard]] MORVASK_EXPORT bool triple_des_enc(std::span<uint8_t> block, std::span<const uint8_t> key);
[[nodiscard]] MORVASK_EXPORT bool triple_des_dec(std::span<uint8_t> block, std::span<const uint8_t> key);
// Single or triple DES by the mode byte.
[[nodiscard]] MORVASK_EXPORT bool DEA_encryption(uint8_t mode, std::span<uint8_t> block, std::span<const uint8_t> key);
[[nodiscard]] MORVASK_EXPORT bool DEA_decryption(uint8_t mode, std::span<uint8_t> block, std::span<const uint8_t> key);
// CBC in place over `blocks` blocks with an 8-byte IV; a count of 0 processes nothing.
[[nodiscard]] MORVASK_EXPORT bool des_cbc_encryption(uint8_t mode, std::span<uint8_t> data,
                                                     std::span<const uint8_t> key, std::span<const uint8_t> iv,
                                                     uint16_t blocks);
[[nodiscard]] MORVASK_EXPORT bool des_cbc_decryption(uint8_t mode, std::span<uint8_t> data,
                                                     std::span<const uint8_t> key, std::span<const uint8_t> iv,
                                                     uint16_t blocks);

// Byte and hex helpers.
MORVASK_EXPORT void memxor(std::span<uint8_t> destination, std::span<const uint8_t> source);
// Copies min(count, room) bytes; returns how many.
MORVASK_EXPORT size_t MemCpy(std::span<uint8_t> destination, std::span<const uint8_t> source, size_t count);
// output[i] = a[i] ^ b[i] over the shortest of the three.
MORVASK_EXPORT void GetXORKey(std::span<const uint8_t> a, std::span<const uint8_t> b, std::span<uint8_t> output);
// Two hex characters to a byte: "0"-"9" are 0-9, "A"-"Z" count from 10, anything else as a lower-case letter.
[[nodiscard]] MORVASK_EXPORT uint8_t asctohex(char high, char low);
// 2n hex characters to n bytes; false (nothing written) when the text or the output is too short.
[[nodiscard]] MORVASK_EXPORT bool AtoH(std::string_view text, std::span<uint8_t> output, size_t n);
// n bytes to 2n upper-case hex characters, no terminator; false when the text has no room.
[[nodiscard]] MORVASK_EXPORT bool Hex_Ascii(std::span<const uint8_t> bytes, std::span<char> text);

// The DUKPT initial key (ANSI X9.24-1 IPEK) of the first 8 bytes of a key serial number and a 16-byte base
// derivation key: kInitialKeyDouble writes 16 bytes, kInitialKeySingle only the left 8. Returns 1, or 0 for an
// unknown mode or short buffers (output untouched).
[[nodiscard]] MORVASK_EXPORT int GetIK(std::span<const uint8_t> ksn, std::span<const uint8_t> bdk,
                                       std::span<uint8_t> output, int mode);

}  // namespace morvask
