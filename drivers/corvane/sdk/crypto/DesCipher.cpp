// DES as FIPS 46-3 defines it, in the classic fast form: the initial and final permutations by swap-and-mask
// steps, and each round's S-box and P permutation folded into eight tables of 64 words (SP1-SP8), built at compile
// time from the standard's S-boxes and P so that a round is eight lookups and XORs.
#include "drivers/corvane/sdk/crypto/DesCipher.h"

#include <algorithm>
#include <utility>

#include "platform/Hex.h"

namespace morvask {

namespace {

// FIPS 46-3: the eight S-boxes, row by row.
constexpr uint8_t kSBoxes[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5,  3,  8,  4,  1,  14, 8,  13, 6, 2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9, 7,  2,  13, 12, 0, 5,  10, 3,  13, 4,  7,  15, 2,
     8,  14, 12, 0,  1,  10, 6,  9,  11, 5, 0,  14, 7,  11, 10, 4,  13, 1,  5,  8,  12, 6,
     9,  3,  2,  15, 13, 8,  10, 1,  3,  15, 4,  2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6,  3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,  13, 7,  0,  9, 3,  4,
     6,  10, 2,  8,  5,  14, 12, 11, 15, 1,  13, 6,  4,  9,  8,  15, 3,  0,  11, 1, 2,  12,
     5,  10, 14, 7,  1,  10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3,  0,  6,  9,  10, 1,  2,  8,  5,  11, 12, 4,  15, 13, 8,  11, 5, 6,  15,
     0,  3,  4,  7,  2,  12, 1,  10, 14, 9,  10, 6,  9,  0,  12, 11, 7,  13, 15, 1, 3,  14,
     5,  2,  8,  4,  3,  15, 0,  6,  10, 1,  13, 8,  9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6, 8,  5,  3,  15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5,  0,  15, 10, 3,  9, 8,  6,  4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0,  14, 11, 8,  12, 7, 1,  14, 2,  13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6,  8,  0,  13, 3, 4,  14, 7,  5,  11, 10, 15, 4,  2,  7,  12,
     9,  5,  6,  1,  13, 14, 0,  11, 3,  8,  9, 14, 15, 5,  2,  8,  12, 3,  7,  0,  4,  10,
     1,  13, 11, 6,  4,  3,  2,  12, 9,  5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0,  8,  13, 3,  12, 9,  7,  5,  10, 6,  1,  13, 0,  11, 7,  4, 9,
     1,  10, 14, 3,  5,  12, 2,  15, 8,  6,  1,  4,  11, 13, 12, 3,  7,  14, 10, 15, 6, 8,
     0,  5,  9,  2,  6,  11, 13, 8,  1,  4,  10, 7,  9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4,  6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7, 1,  15, 13, 8,  10, 3,
     7,  4,  12, 5,  6,  11, 0,  14, 9,  2,  7,  11, 4,  1,  9,  12, 14, 2, 0,  6,  10, 13,
     15, 3,  5,  8,  2,  1,  14, 7,  4,  10, 8,  13, 15, 12, 9,  0,  3,  5, 6,  11},
};

// FIPS 46-3: the permutation P (output bit i takes input bit kP[i], counted from 1 at the most significant end).
constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

// FIPS 46-3: permuted choices 1 and 2, counted from 0.
constexpr uint8_t kPC1[56] = {56, 48, 40, 32, 24, 16, 8,  0,  57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42,
                              34, 26, 18, 10, 2,  59, 51, 43, 35, 62, 54, 46, 38, 30, 22, 14, 6,  61, 53,
                              45, 37, 29, 21, 13, 5,  60, 52, 44, 36, 28, 20, 12, 4,  27, 19, 11, 3};
constexpr uint8_t kPC2[48] = {13, 16, 10, 23, 0,  4,  2,  27, 14, 5,  20, 9,  22, 18, 11, 3,
                              25, 7,  15, 6,  26, 19, 12, 1,  40, 51, 30, 36, 46, 54, 29, 39,
                              50, 44, 32, 47, 43, 48, 38, 55, 33, 52, 45, 41, 49, 35, 28, 31};
// Cumulative left rotations of the key halves before each round.
constexpr uint8_t kTotalRotations[16] = {1, 2, 4, 6, 8, 10, 12, 14, 15, 17, 19, 21, 23, 25, 27, 28};

// ANSI X9.24-1: the key variant that makes the right half of the initial key.
constexpr uint8_t kKeyVariant[16] = {0xC0, 0xC0, 0xC0, 0xC0, 0, 0, 0, 0, 0xC0, 0xC0, 0xC0, 0xC0, 0, 0, 0, 0};

constexpr uint32_t rotl1(uint32_t v) { return (v << 1) | (v >> 31); }

// SPn[x]: S-box n for the 6-bit input x (b1 most significant: row b1b6, column b2..b5), its four output bits put
// in place for box n, sent through P, and rotated left by one bit as desfunc keeps its halves.
using SpTable = std::array<uint32_t, 64>;
constexpr std::array<SpTable, 8> makeSpTables() {
  std::array<SpTable, 8> tables{};
  for (int box = 0; box < 8; ++box) {
    for (int x = 0; x < 64; ++x) {
      const int row = ((x >> 4) & 0x2) | (x & 0x1);
      const int column = (x >> 1) & 0xF;
      const uint32_t placed = static_cast<uint32_t>(kSBoxes[box][row * 16 + column]) << (28 - 4 * box);
      uint32_t permuted = 0;
      for (int i = 0; i < 32; ++i) {
        if (placed & (0x80000000u >> (kP[i] - 1))) permuted |= 0x80000000u >> i;
      }
      tables[box][x] = rotl1(permuted);
    }
  }
  return tables;
}
constexpr std::array<SpTable, 8> kSP = makeSpTables();
constexpr const SpTable& SP1 = kSP[0];
constexpr const SpTable& SP2 = kSP[1];
constexpr const SpTable& SP3 = kSP[2];
constexpr const SpTable& SP4 = kSP[3];
constexpr const SpTable& SP5 = kSP[4];
constexpr const SpTable& SP6 = kSP[5];
constexpr const SpTable& SP7 = kSP[6];
constexpr const SpTable& SP8 = kSP[7];

// Packs the 16 raw subkeys (two 24-bit halves each) into the form desfunc indexes the SP tables with.
constexpr DesKeySchedule cookey(const std::array<uint32_t, 32>& raw) {
  DesKeySchedule cooked{};
  for (size_t i = 0; i < 16; ++i) {
    const uint32_t raw0 = raw[2 * i];
    const uint32_t raw1 = raw[2 * i + 1];
    cooked[2 * i] = ((raw0 & 0x00fc0000u) << 6) | ((raw0 & 0x00000fc0u) << 10) | ((raw1 & 0x00fc0000u) >> 10) |
                    ((raw1 & 0x00000fc0u) >> 6);
    cooked[2 * i + 1] = ((raw0 & 0x0003f000u) << 12) | ((raw0 & 0x0000003fu) << 16) |
                        ((raw1 & 0x0003f000u) >> 4) | (raw1 & 0x0000003fu);
  }
  return cooked;
}

// The standard's key schedule traced once: which key bit (bit j of the key is bit j mod 8 of byte j div 8, most
// significant first) each subkey bit of each round copies, through PC-1, the rotations of the halves and PC-2.
constexpr int keyBitOf(int round, int subkeyBit) {
  const int p = kPC2[subkeyBit];  // position in the rotated halves
  const int half = p < 28 ? 0 : 28;
  const int l = p + kTotalRotations[round];
  const int q = l < half + 28 ? l : l - 28;  // position before the rotation
  return kPC1[q];
}

// Every subkey bit is a copy of one key bit, so the schedule of a key is the XOR of the schedules of its bits.
// kNibbleSchedules[n][v]: the encryption schedule of a key whose nibble n (0 the high nibble of byte 0) is v.
using NibbleSchedules = std::array<std::array<DesKeySchedule, 16>, 2 * kDesKeySize>;
constexpr NibbleSchedules makeNibbleSchedules() {
  std::array<std::array<uint32_t, 32>, 64> raw{};  // per key bit, before cooking
  for (int round = 0; round < 16; ++round) {
    for (int j = 0; j < 48; ++j) {
      raw[static_cast<size_t>(keyBitOf(round, j))][static_cast<size_t>(2 * round + j / 24)] |= 0x800000u >> (j % 24);
    }
  }
  std::array<DesKeySchedule, 64> perBit{};
  for (size_t bit = 0; bit < 64; ++bit) perBit[bit] = cookey(raw[bit]);
  NibbleSchedules tables{};
  for (size_t n = 0; n < 2 * kDesKeySize; ++n) {
    for (size_t v = 0; v < 16; ++v) {
      for (size_t b = 0; b < 4; ++b) {
        if ((v & (0x8u >> b)) == 0) continue;
        for (size_t w = 0; w < 32; ++w) tables[n][v][w] ^= perBit[4 * n + b][w];
      }
    }
  }
  return tables;
}
constexpr NibbleSchedules kNibbleSchedules = makeNibbleSchedules();

uint32_t feistel(uint32_t half, const uint32_t* keys) {
  uint32_t work = ((half << 28) | (half >> 4)) ^ keys[0];
  uint32_t f = SP7[work & 0x3f] | SP5[(work >> 8) & 0x3f] | SP3[(work >> 16) & 0x3f] | SP1[(work >> 24) & 0x3f];
  work = half ^ keys[1];
  f |= SP8[work & 0x3f] | SP6[(work >> 8) & 0x3f] | SP4[(work >> 16) & 0x3f] | SP2[(work >> 24) & 0x3f];
  return f;
}

bool isTriple(uint8_t mode) { return mode != kDeaSingle; }
size_t keySizeFor(uint8_t mode) { return isTriple(mode) ? kTripleDesKeySize : kDesKeySize; }

std::span<const uint8_t, kDesKeySize> half(std::span<const uint8_t> key, size_t index) {
  return key.subspan(index * kDesKeySize).first<kDesKeySize>();
}

// The schedules a DEA operation in one direction needs, built once per call.
struct DeaKeys {
  bool triple = false;
  DesContext k1, k2;
};
DeaKeys deaKeys(uint8_t mode, std::span<const uint8_t> key) {
  DeaKeys keys;
  keys.triple = isTriple(mode);
  keys.k1 = des_key(half(key, 0));
  if (keys.triple) keys.k2 = des_key(half(key, 1));
  return keys;
}

void deaBlock(const DeaKeys& keys, bool encrypt, std::span<uint8_t, kDesBlockSize> block) {
  if (!keys.triple) {
    des(encrypt ? keys.k1.encrypt : keys.k1.decrypt, block, block);
  } else if (encrypt) {
    des(keys.k1.encrypt, block, block);
    des(keys.k2.decrypt, block, block);
    des(keys.k1.encrypt, block, block);
  } else {
    des(keys.k1.decrypt, block, block);
    des(keys.k2.encrypt, block, block);
    des(keys.k1.decrypt, block, block);
  }
}

bool deaInPlace(uint8_t mode, std::span<uint8_t> block, std::span<const uint8_t> key, bool encrypt) {
  if (block.size() < kDesBlockSize || key.size() < keySizeFor(mode)) return false;
  deaBlock(deaKeys(mode, key), encrypt, block.first<kDesBlockSize>());
  return true;
}

bool cbcArgumentsFit(uint8_t mode, std::span<uint8_t> data, std::span<const uint8_t> key,
                     std::span<const uint8_t> iv, uint16_t blocks) {
  return key.size() >= keySizeFor(mode) && iv.size() >= kDesBlockSize &&
         data.size() / kDesBlockSize >= blocks;
}

}  // namespace

DesKeySchedule deskey(std::span<const uint8_t, kDesKeySize> key, int direction) {
  // The schedule is linear in the key bits: XOR the contribution of each key nibble.
  DesKeySchedule schedule{};
  for (size_t i = 0; i < kDesKeySize; ++i) {
    const auto& high = kNibbleSchedules[2 * i][key[i] >> 4];
    const auto& low = kNibbleSchedules[2 * i + 1][key[i] & 0x0F];
    for (size_t w = 0; w < schedule.size(); ++w) schedule[w] ^= high[w] ^ low[w];
  }
  if (direction == kDesDecrypt) {
    // Decryption runs the same rounds in reverse order.
    for (size_t round = 0; round < 8; ++round) {
      std::swap(schedule[2 * round], schedule[2 * (15 - round)]);
      std::swap(schedule[2 * round + 1], schedule[2 * (15 - round) + 1]);
    }
  }
  return schedule;
}

std::array<uint32_t, 2> scrunch(std::span<const uint8_t, kDesBlockSize> bytes) {
  std::array<uint32_t, 2> words{};
  for (size_t i = 0; i < 8; ++i) words[i / 4] = (words[i / 4] << 8) | bytes[i];
  return words;
}

void unscrun(const std::array<uint32_t, 2>& words, std::span<uint8_t, kDesBlockSize> bytes) {
  for (size_t i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(words[i / 4] >> (24 - 8 * (i % 4)));
}

void desfunc(std::array<uint32_t, 2>& block, const DesKeySchedule& schedule) {
  uint32_t left = block[0];
  uint32_t right = block[1];
  uint32_t work;
  // Initial permutation.
  work = ((left >> 4) ^ right) & 0x0f0f0f0fu;
  right ^= work;
  left ^= work << 4;
  work = ((left >> 16) ^ right) & 0x0000ffffu;
  right ^= work;
  left ^= work << 16;
  work = ((right >> 2) ^ left) & 0x33333333u;
  left ^= work;
  right ^= work << 2;
  work = ((right >> 8) ^ left) & 0x00ff00ffu;
  left ^= work;
  right ^= work << 8;
  right = rotl1(right);
  work = (left ^ right) & 0xaaaaaaaau;
  left ^= work;
  right ^= work;
  left = rotl1(left);

  const uint32_t* keys = schedule.data();
  for (int round = 0; round < 8; ++round, keys += 4) {
    left ^= feistel(right, keys);
    right ^= feistel(left, keys + 2);
  }

  // Final permutation.
  right = (right << 31) | (right >> 1);
  work = (left ^ right) & 0xaaaaaaaau;
  left ^= work;
  right ^= work;
  left = (left << 31) | (left >> 1);
  work = ((left >> 8) ^ right) & 0x00ff00ffu;
  right ^= work;
  left ^= work << 8;
  work = ((left >> 2) ^ right) & 0x33333333u;
  right ^= work;
  left ^= work << 2;
  work = ((right >> 16) ^ left) & 0x0000ffffu;
  left ^= work;
  right ^= work << 16;
  work = ((right >> 4) ^ left) & 0x0f0f0f0fu;
  left ^= work;
  right ^= work << 4;
  block[0] = right;
  block[1] = left;
}

void des(const DesKeySchedule& schedule, std::span<const uint8_t, kDesBlockSize> in,
         std::span<uint8_t, kDesBlockSize> out) {
  auto words = scrunch(in);
  desfunc(words, schedule);
  unscrun(words, out);
}

DesContext des_key(std::span<const uint8_t, kDesKeySize> key) {
  return DesContext{deskey(key, kDesEncrypt), deskey(key, kDesDecrypt)};
}

bool des_enc(const DesContext& context, std::span<uint8_t> data, size_t blocks) {
  if (data.size() / kDesBlockSize < blocks) return false;
  for (size_t i = 0; i < blocks; ++i) {
    auto block = data.subspan(i * kDesBlockSize).first<kDesBlockSize>();
    des(context.encrypt, block, block);
  }
  return true;
}

bool des_dec(const DesContext& context, std::span<uint8_t> data, size_t blocks) {
  if (data.size() / kDesBlockSize < blocks) return false;
  for (size_t i = 0; i < blocks; ++i) {
    auto block = data.subspan(i * kDesBlockSize).first<kDesBlockSize>();
    des(context.decrypt, block, block);
  }
  return true;
}

bool single_des_enc(std::span<uint8_t> block, std::span<const uint8_t> key) {
  return deaInPlace(kDeaSingle, block, key, true);
}
bool single_des_dec(std::span<uint8_t> block, std::span<const uint8_t> key) {
  return deaInPlace(kDeaSingle, block, key, false);
}
bool triple_des_enc(std::span<uint8_t> block, std::span<const uint8_t> key) { return deaInPlace(1, block, key, true); }
bool triple_des_dec(std::span<uint8_t> block, std::span<const uint8_t> key) {
  return deaInPlace(1, block, key, false);
}
bool DEA_encryption(uint8_t mode, std::span<uint8_t> block, std::span<const uint8_t> key) {
  return deaInPlace(mode, block, key, true);
}
bool DEA_decryption(uint8_t mode, std::span<uint8_t> block, std::span<const uint8_t> key) {
  return deaInPlace(mode, block, key, false);
}

bool des_cbc_encryption(uint8_t mode, std::span<uint8_t> data, std::span<const uint8_t> key,
                        std::span<const uint8_t> iv, uint16_t blocks) {
  if (!cbcArgumentsFit(mode, data, key, iv, blocks)) return false;
  const DeaKeys keys = deaKeys(mode, key);
  std::span<const uint8_t> previous = iv.first(kDesBlockSize);
  for (size_t i = 0; i < blocks; ++i) {
    auto block = data.subspan(i * kDesBlockSize).first<kDesBlockSize>();
    for (size_t k = 0; k < kDesBlockSize; ++k) block[k] ^= previous[k];
    deaBlock(keys, true, block);
    previous = block;
  }
  return true;
}

bool des_cbc_decryption(uint8_t mode, std::span<uint8_t> data, std::span<const uint8_t> key,
                        std::span<const uint8_t> iv, uint16_t blocks) {
  if (!cbcArgumentsFit(mode, data, key, iv, blocks)) return false;
  const DeaKeys keys = deaKeys(mode, key);
  std::array<uint8_t, kDesBlockSize> previous{};
  std::copy_n(iv.begin(), kDesBlockSize, previous.begin());
  for (size_t i = 0; i < blocks; ++i) {
    auto block = data.subspan(i * kDesBlockSize).first<kDesBlockSize>();
    std::array<uint8_t, kDesBlockSize> cipherText{};
    std::copy(block.begin(), block.end(), cipherText.begin());
    deaBlock(keys, false, block);
    for (size_t k = 0; k < kDesBlockSize; ++k) block[k] ^= previous[k];
    previous = cipherText;
  }
  return true;
}

void memxor(std::span<uint8_t> destination, std::span<const uint8_t> source) {
  const size_t n = std::min(destination.size(), source.size());
  for (size_t i = 0; i < n; ++i) destination[i] ^= source[i];
}

size_t MemCpy(std::span<uint8_t> destination, std::span<const uint8_t> source, size_t count) {
  const size_t n = std::min({count, destination.size(), source.size()});
  std::copy_n(source.begin(), n, destination.begin());
  return n;
}

void GetXORKey(std::span<const uint8_t> a, std::span<const uint8_t> b, std::span<uint8_t> output) {
  const size_t n = std::min({a.size(), b.size(), output.size()});
  for (size_t i = 0; i < n; ++i) output[i] = static_cast<uint8_t>(a[i] ^ b[i]);
}

uint8_t asctohex(char high, char low) {
  const auto digit = [](char c) -> uint8_t {
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    if (c >= 'A' && c <= 'Z') return static_cast<uint8_t>(c - 55);
    return static_cast<uint8_t>(c - 87);
  };
  return static_cast<uint8_t>((digit(high) << 4) | (digit(low) & 0x0F));
}

bool AtoH(std::string_view text, std::span<uint8_t> output, size_t n) {
  if (text.size() / 2 < n || output.size() < n) return false;
  for (size_t i = 0; i < n; ++i) output[i] = asctohex(text[2 * i], text[2 * i + 1]);
  return true;
}

bool Hex_Ascii(std::span<const uint8_t> bytes, std::span<char> text) {
  if (text.size() / 2 < bytes.size()) return false;
  const std::string hex = platform::toHex(bytes, platform::HexCase::upper);
  std::copy(hex.begin(), hex.end(), text.begin());
  return true;
}

int GetIK(std::span<const uint8_t> ksn, std::span<const uint8_t> bdk, std::span<uint8_t> output, int mode) {
  if (mode != kInitialKeyDouble && mode != kInitialKeySingle) return 0;
  const size_t outputSize = mode == kInitialKeyDouble ? kTripleDesKeySize : kDesKeySize;
  if (ksn.size() < kDesBlockSize || bdk.size() < kTripleDesKeySize || output.size() < outputSize) return 0;
  // The counter bits in the eighth byte of the serial number play no part in the initial key.
  std::array<uint8_t, kDesBlockSize> serial{};
  std::copy_n(ksn.begin(), kDesBlockSize, serial.begin());
  serial[7] &= 0xE0;

  std::array<uint8_t, kDesBlockSize> left = serial;
  if (!triple_des_enc(left, bdk)) return 0;
  std::copy(left.begin(), left.end(), output.begin());
  if (mode == kInitialKeyDouble) {
    std::array<uint8_t, kTripleDesKeySize> variantKey{};
    GetXORKey(bdk.first(kTripleDesKeySize), kKeyVariant, variantKey);
    std::array<uint8_t, kDesBlockSize> right = serial;
    if (!triple_des_enc(right, variantKey)) return 0;
    std::copy(right.begin(), right.end(), output.begin() + kDesBlockSize);
  }
  return 1;
}

}  // namespace morvask
