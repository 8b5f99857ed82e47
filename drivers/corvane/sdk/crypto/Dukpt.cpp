// DUKPT as ANSI X9.24-1 describes it for the terminal (future key registers, counters with at most ten set bits)
// and the host-side decryption built on it.
#include "drivers/corvane/sdk/crypto/Dukpt.h"

#include <algorithm>
#include <bit>

#include "drivers/corvane/sdk/crypto/AesCipher.h"
#include "drivers/corvane/sdk/crypto/DesCipher.h"

namespace morvask {

namespace {

constexpr size_t kDoubleKeySize = 16;
constexpr size_t kSingleKeySize = 8;
constexpr uint8_t kErasedLrc = 0xFF;
constexpr size_t kInitialKeyRegister = kDukptRegisterCount - 1;
constexpr size_t kAesBlock = 16;

// X9.24-1: the mask that makes the left half of a double-length future key.
constexpr uint8_t kKeyMask[16] = {0xC0, 0xC0, 0xC0, 0xC0, 0, 0, 0, 0, 0xC0, 0xC0, 0xC0, 0xC0, 0, 0, 0, 0};
// X9.24-1 key variants: the byte of each half XORed with FF.
constexpr size_t kPinVariantByte = 7;
constexpr size_t kDataVariantByte = 5;
constexpr size_t kMacVariantByte = 6;

// Zero key bytes XOR to 0x00, which never equals the stored 0xFF, so DUV_EncryptPIN refuses an
// erased register by the same check that catches a damaged one. lrcIndex must be set before this
// runs.
void erase(dukpt_key& state, size_t index) {
  auto& reg = state.futureKeys[index];
  std::fill(reg.begin(), reg.end(), 0);
  reg[state.lrcIndex] = kErasedLrc;
}

// A view into the register without its LRC byte: writing through it changes the state, and erasing
// the register changes what the view shows.
std::span<uint8_t> keyOf(dukpt_key& state, size_t index) {
  return std::span<uint8_t>(state.futureKeys[index]).first(state.keySize);
}

// Works in place. A double-length key has the same byte flipped in both halves, so the data
// variant changes bytes 5 and 13; an unknown variant leaves the key as derived.
void applyVariant(std::span<uint8_t> key, int variant, bool doubleLength) {
  const auto flip = [&](size_t byte) {
    key[byte] ^= 0xFF;
    if (doubleLength) key[byte + 8] ^= 0xFF;
  };
  switch (variant) {
    case kDukptVariantPin:
      flip(kPinVariantByte);
      break;
    case kDukptVariantMac:
      flip(kMacVariantByte);
      break;
    case kDukptVariantData: {
      flip(kDataVariantByte);
      // The data key is the variant key encrypted under itself, so that it does not reveal the variant key.
      std::array<uint8_t, kDoubleKeySize> variantKey{};
      // The encryption overwrites key half by half, so the second half needs this copy to run
      // under the untouched variant key.
      std::copy(key.begin(), key.end(), variantKey.begin());
      if (doubleLength) {
        (void)triple_des_enc(key.subspan(0, 8), variantKey);
        (void)triple_des_enc(key.subspan(8, 8), variantKey);
      } else {
        (void)single_des_enc(key.subspan(0, 8), std::span<const uint8_t>(variantKey).first(8));
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace

uint8_t DUV_CalcLRC(std::span<const uint8_t> key) {
  uint8_t lrc = 0;
  for (uint8_t b : key) lrc ^= b;
  return lrc;
}

int DUV_GetNumOfOnes(uint64_t value) { return std::popcount(value & kDukptCounterMask); }

// Register numbers run against bit positions: 0x6 has its lowest set bit at position 1 and gives
// 20 - 1 = 19. The 0 returned for an empty counter is also the register of bit 20, so callers must
// rule out zero first, as DUV_EncryptPIN does.
size_t DUV_GetSetBitPos(uint64_t value) {
  const uint64_t bits = value & kDukptCounterMask;
  if (bits == 0) return 0;
  return static_cast<size_t>(20 - std::countr_zero(bits));
}

uint64_t DUV_SetBit(uint64_t value, size_t index) { return value | (uint64_t{1} << (20 - index)); }

uint64_t DUV_ChangeCounter(uint64_t counter, int n) {
  uint64_t result = 0;
  uint64_t bits = counter & kDukptCounterMask;
  // Each pass moves the highest remaining bit over: 0x16 (binary 10110) with n = 2 keeps 0x10,
  // then 0x4, giving 0x14.
  for (int taken = 0; taken < n && bits != 0; ++taken) {
    const uint64_t top = std::bit_floor(bits);
    result |= top;
    bits &= ~top;
  }
  return result;
}

std::array<uint8_t, 8> DUV_InitCryptoReg(uint32_t shift, std::span<const uint8_t, kKsnSize> ksn) {
  std::array<uint8_t, 8> work{};
  std::copy(ksn.begin() + 2, ksn.end(), work.begin());
  // The OR keeps counter bits already in the KSN: a KSN at counter 4 with shift 1 yields the value
  // for counter 5.
  work[5] |= static_cast<uint8_t>(shift >> 16);
  work[6] |= static_cast<uint8_t>(shift >> 8);
  work[7] |= static_cast<uint8_t>(shift);
  return work;
}

void DUV_UpdateKSN(uint64_t counter, std::span<uint8_t, kKsnSize> ksn) {
  ksn[9] = static_cast<uint8_t>(counter);
  ksn[8] = static_cast<uint8_t>(counter >> 8);
  // The top three bits of byte 7 are not part of the counter and stay. Counter 0x12345 puts 1 in
  // the low five bits here, 0x23 in byte 8 and 0x45 in byte 9.
  ksn[7] = static_cast<uint8_t>((ksn[7] & 0xE0) | ((counter >> 16) & 0x1F));
}

void DUV_SpecialDEAEncrypt(std::span<const uint8_t, 8> work, std::span<const uint8_t, 8> key,
                           std::span<uint8_t, 8> out) {
  std::array<uint8_t, 8> block{};
  for (size_t i = 0; i < 8; ++i) block[i] = static_cast<uint8_t>(work[i] ^ key[i]);
  des(deskey(key, kDesEncrypt), block, block);
  for (size_t i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(block[i] ^ key[i]);
}

void DUV_NonReversibleKeyGen(std::span<const uint8_t, 8> work, std::span<const uint8_t, 16> key,
                             std::span<uint8_t, 16> out) {
  std::array<uint8_t, 16> masked{};
  // The mask changes bytes 0-3 and 8-11, so the left half is made with both a different DES key
  // and a different XOR value than the right half.
  for (size_t i = 0; i < 16; ++i) masked[i] = static_cast<uint8_t>(key[i] ^ kKeyMask[i]);
  std::array<uint8_t, 8> left{};
  std::array<uint8_t, 8> right{};
  // Right half from the key, left half from the masked key: each DES(K left, W ^ K right) ^ K right.
  const auto half = [&](std::span<const uint8_t, 16> k, std::span<uint8_t, 8> result) {
    const auto kLeft = k.first<8>();
    const auto kRight = k.last<8>();
    std::array<uint8_t, 8> block{};
    for (size_t i = 0; i < 8; ++i) block[i] = static_cast<uint8_t>(work[i] ^ kRight[i]);
    des(deskey(kLeft, kDesEncrypt), block, block);
    for (size_t i = 0; i < 8; ++i) result[i] = static_cast<uint8_t>(block[i] ^ kRight[i]);
  };
  half(key, right);
  half(masked, left);
  std::copy(left.begin(), left.end(), out.begin());
  std::copy(right.begin(), right.end(), out.begin() + 8);
}

// state.ksn must already carry the counter of the source key, since each new key is derived from
// that KSN with one lower bit added. Shift 0x4 fills registers 18, 19 and 20; shift 0, which
// follows the use of a bit 0 key, generates nothing.
void DUV_PropogateKeys(dukpt_key& state, uint32_t shift, size_t source) {
  if (source >= kDukptRegisterCount) return;
  std::array<uint8_t, kDoubleKeySize> key{};
  const auto sourceKey = keyOf(state, source);
  // The source can also be a target: at load time both the source and the last target are register
  // 20, hence the copy.
  std::copy(sourceKey.begin(), sourceKey.end(), key.begin());
  for (uint32_t bit = shift & kDukptCounterMask; bit != 0; bit >>= 1) {
    const auto work = DUV_InitCryptoReg(bit, state.ksn);
    const size_t target = DUV_GetSetBitPos(bit);
    auto targetKey = keyOf(state, target);
    if (state.mode != 0) {
      DUV_NonReversibleKeyGen(work, key, targetKey.first<kDoubleKeySize>());
    } else {
      DUV_SpecialDEAEncrypt(work, std::span<const uint8_t>(key).first<8>(), targetKey.first<kSingleKeySize>());
    }
    state.futureKeys[target][state.lrcIndex] = DUV_CalcLRC(targetKey);
  }
}

void DUV_GenNewKeys(dukpt_key& state, uint32_t shift, size_t index) {
  if (index >= kDukptRegisterCount) return;
  // With ten bits set, keys for lower bits would belong to counters with eleven, so none are made
  // and adding shift jumps over those counters: 0x7FE plus 2 gives 0x800, skipping 0x7FF.
  if (DUV_GetNumOfOnes(state.encryptionCounter) >= kDukptMaxOnes) {
    erase(state, index);
    state.encryptionCounter += shift;
  } else {
    // The lower keys are derived from this register, so this must come before the erase. Counter 4
    // uses register 18, fills 19 and 20, and moves on to 5.
    DUV_PropogateKeys(state, shift >> 1, index);
    erase(state, index);
    state.encryptionCounter += 1;
  }
  DUV_UpdateKSN(state.encryptionCounter, state.ksn);
}

int DUV_LoadInitKey(dukpt_key& state, uint8_t mode, bool doubleLength, std::span<const uint8_t> initialKey,
                    std::span<const uint8_t> ksn) {
  const size_t keySize = doubleLength ? kDoubleKeySize : kSingleKeySize;
  if (initialKey.size() < keySize || ksn.size() < kKsnSize) return DUKPT_ERR_BAD_ARGUMENT;
  state.keySize = keySize;
  state.lrcIndex = keySize;
  state.mode = mode;
  for (size_t i = 0; i < kDukptRegisterCount; ++i) erase(state, i);
  state.encryptionCounter = 0;
  std::copy_n(initialKey.begin(), keySize, state.futureKeys[kInitialKeyRegister].begin());
  std::copy_n(ksn.begin(), kKsnSize, state.ksn.begin());
  // Derivation ORs bits into the KSN, so leftover counter bits would end up in the future keys;
  // they are cleared first.
  DUV_UpdateKSN(0, state.ksn);
  // The last key generated (bit 0) takes the initial key's register: the initial key is not kept.
  DUV_PropogateKeys(state, kDukptTopBit, kInitialKeyRegister);
  state.encryptionCounter = 1;
  DUV_UpdateKSN(state.encryptionCounter, state.ksn);
  return DUKPT_OK;
}

int DUV_EncryptPIN(dukpt_key& state, uint64_t counter, std::span<uint8_t> ksnOut, std::span<uint8_t> keyOut,
                   int variant) {
  if (state.encryptionCounter > kDukptCounterLimit || counter > kDukptCounterMask)
    return DUKPT_ERR_COUNTER_OVERFLOW;
  if (counter == 0 || ksnOut.size() < kKsnSize || keyOut.size() < state.keySize) return DUKPT_ERR_BAD_ARGUMENT;
  const size_t index = DUV_GetSetBitPos(counter);
  // Isolates the lowest set bit by two's complement: 0x16 gives 0x2, the bit of register 19.
  const auto shift = static_cast<uint32_t>(counter & (~counter + 1));
  const auto key = keyOf(state, index);
  // X9.24: a register that fails its check holds no usable key (erased or corrupted).
  if (DUV_CalcLRC(key) != state.futureKeys[index][state.lrcIndex]) return DUKPT_ERR_KEY_REGISTER;
  // key views the register that DUV_GenNewKeys erases below, so it has to be copied out first.
  std::copy(key.begin(), key.end(), keyOut.begin());
  // The state takes the requested counter, and the KSN must hold it before DUV_GenNewKeys derives
  // lower keys from it. ksnOut is filled in between, before the counter steps on.
  state.encryptionCounter = counter;
  DUV_UpdateKSN(state.encryptionCounter, state.ksn);
  applyVariant(keyOut.first(state.keySize), variant, state.keySize == kDoubleKeySize);
  std::copy(state.ksn.begin(), state.ksn.end(), ksnOut.begin());
  DUV_GenNewKeys(state, shift, index);
  return DUKPT_OK;
}

int Des_Decryption333(int mode, std::span<const uint8_t> bdk, std::span<const uint8_t> ksn, std::span<uint8_t> data,
                      size_t length, std::span<const uint8_t> iv) {
  if (mode != kDukptDecryptTripleDesCbc && mode != kDukptDecryptAesCbc) return 0;
  if (length >= data.size()) return 0;
  const size_t block = mode == kDukptDecryptTripleDesCbc ? kDesBlockSize : kAesBlock;
  // Length 17 becomes 24 for triple DES and 32 for AES; 0 stays 0 and skips the decryption.
  const size_t padded = (length + block - 1) / block * block;
  if (bdk.size() < kDoubleKeySize || ksn.size() < kKsnSize || iv.size() < block || data.size() < padded ||
      padded / kDesBlockSize > UINT16_MAX)
    return 0;
  std::array<uint8_t, kKsnSize> serial{};
  std::copy_n(ksn.begin(), kKsnSize, serial.begin());
  const uint64_t counter = ((serial[7] & 0x1Fu) << 16) | (serial[8] << 8) | serial[9];
  // X9.24 readers never use a counter with more than ten set bits; the registers hold no key for one.
  if (counter == 0 || DUV_GetNumOfOnes(counter) > kDukptMaxOnes) return 0;

  std::array<uint8_t, kDoubleKeySize> initialKey{};
  if (GetIK(serial, bdk, initialKey, kInitialKeyDouble) != 1) return 0;
  DUV_UpdateKSN(0, serial);
  dukpt_key state;
  // Both decryption modes are nonzero, so the keys are derived with triple DES even when the data
  // itself is AES.
  if (DUV_LoadInitKey(state, static_cast<uint8_t>(mode), true, initialKey, serial) != DUKPT_OK) return 0;
  // Walk the terminal's registers down the counter's set bits, highest first, as the reader did.
  std::array<uint8_t, kDoubleKeySize> dataKey{};
  std::array<uint8_t, kKsnSize> ksnOut{};
  const int steps = DUV_GetNumOfOnes(counter);
  // Each step fills the registers that the next lower set bit needs. Counter 0x16 passes through
  // 0x10, 0x14 and 0x16, using registers 16, 18 and 19; dataKey is overwritten each time and ends
  // as the key of the full counter.
  for (int i = 1; i <= steps; ++i) {
    if (DUV_EncryptPIN(state, DUV_ChangeCounter(counter, i), ksnOut, dataKey, kDukptVariantData) != DUKPT_OK)
      return 0;
  }

  if (mode == kDukptDecryptTripleDesCbc) {
    if (padded > 0 && !des_cbc_decryption(1, data, dataKey, iv, static_cast<uint16_t>(padded / kDesBlockSize)))
      return 0;
  } else if (padded > 0) {
    AesCipher aes;
    aes.makeRoundKey(dataKey);
    aes.setIV(iv.first<kAesBlock>());
    if (!aes.decrypt(data.first(padded), data.first(padded), AesCipher::kModeCBC)) return 0;
  }
  // When the length was rounded up, this replaces the first decrypted byte past it; the rest of
  // the last block stays in the buffer.
  data[length] = 0;
  return 1;
}

int Des_Decryption111(int mode, std::string_view bdkHex, std::span<const uint8_t> ksn, std::span<uint8_t> data,
                      size_t length, std::span<const uint8_t> iv) {
  std::array<uint8_t, kDoubleKeySize> bdk{};
  if (!AtoH(bdkHex, bdk, kDoubleKeySize)) return 0;
  return Des_Decryption333(mode, bdk, ksn, data, length, iv);
}

}  // namespace morvask
