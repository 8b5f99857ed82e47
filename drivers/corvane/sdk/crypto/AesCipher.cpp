// AES in the usual table form. Every table follows from FIPS-197 and is built at compile time: the S-box from the
// multiplicative inverse in GF(2^8) and the affine map (FIPS-197 5.1.1), the round tables from MixColumns
// (5.1.3) and InvMixColumns (5.3.3).
#include "drivers/corvane/sdk/crypto/AesCipher.h"

#include <algorithm>
#include <new>
#include <vector>

namespace morvask {

namespace {

// Doubling in GF(2^8): when the top bit is shifted out, 0x1B folds it back in, and the cast drops
// bit 8. So 0x57 gives 0xAE, and 0xAE gives 0x15C ^ 0x1B, cut to 0x47.
constexpr uint8_t xtime(uint8_t a) { return static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1B : 0)); }

// Shift-and-add without carries: a doubles for each bit of b and is added by XOR where that bit is
// set. For 0x57 times 0x13, bits 0, 1 and 4 pick 0x57 ^ 0xAE ^ 0x07 = 0xFE.
constexpr uint8_t gmul(uint8_t a, uint8_t b) {
  uint8_t product = 0;
  while (b != 0) {
    if (b & 1) product ^= a;
    a = xtime(a);
    b >>= 1;
  }
  return product;
}

constexpr uint8_t rotl8(uint8_t v, int n) { return static_cast<uint8_t>((v << n) | (v >> (8 - n))); }

using ByteTable = std::array<uint8_t, 256>;
using WordTable = std::array<uint32_t, 256>;

constexpr ByteTable makeSbox() {
  // Powers of the generator 03 give every nonzero element; the inverse of 03^i is 03^(255-i).
  ByteTable power{}, logarithm{};
  uint8_t x = 1;
  for (int i = 0; i < 255; ++i) {
    power[static_cast<size_t>(i)] = x;
    logarithm[x] = static_cast<uint8_t>(i);
    // x ^ xtime(x) is x times 03. After 255 steps it is back at 1, which is why the loop ends
    // there and power[255] stays zero.
    x = static_cast<uint8_t>(x ^ xtime(x));
  }
  ByteTable box{};
  for (int v = 0; v < 256; ++v) {
    // Zero has no logarithm and stands in as its own inverse, so box[0] is 0x63. The % 255 matters
    // for v = 1: its logarithm is 0, and index 255 would read the unfilled zero instead of
    // power[0]. With inverse 1 the XOR of the rotations is 0x1F, and 0x1F ^ 0x63 gives 0x7C.
    const uint8_t inverse = v == 0 ? 0 : power[static_cast<size_t>((255 - logarithm[static_cast<size_t>(v)]) % 255)];
    box[static_cast<size_t>(v)] = static_cast<uint8_t>(inverse ^ rotl8(inverse, 1) ^ rotl8(inverse, 2) ^
                                                       rotl8(inverse, 3) ^ rotl8(inverse, 4) ^ 0x63);
  }
  return box;
}

// Works only because the S-box is a permutation: each index of the inverse is written exactly
// once, for example inverse[0x63] = 0.
constexpr ByteTable makeInverse(const ByteTable& box) {
  ByteTable inverse{};
  for (int x = 0; x < 256; ++x) inverse[box[static_cast<size_t>(x)]] = static_cast<uint8_t>(x);
  return inverse;
}

// A rotation by 0 is asked for by the first round table, and v << 32 would be undefined, so that
// case returns v directly.
constexpr uint32_t rotr(uint32_t v, int n) { return n == 0 ? v : (v >> n) | (v << (32 - n)); }

constexpr uint32_t column(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return (uint32_t{a} << 24) | (uint32_t{b} << 16) | (uint32_t{c} << 8) | d;
}

// One MixColumns (or InvMixColumns) column per byte value, rotated by a byte per table.
constexpr std::array<WordTable, 4> makeRoundTables(const ByteTable* box, uint8_t m0, uint8_t m1, uint8_t m2,
                                                   uint8_t m3) {
  std::array<WordTable, 4> tables{};
  for (int x = 0; x < 256; ++x) {
    // Without a box the index itself is multiplied. The result then applies the column mix alone,
    // which the decryption key schedule needs.
    const uint8_t s = box != nullptr ? (*box)[static_cast<size_t>(x)] : static_cast<uint8_t>(x);
    const uint32_t word = column(gmul(s, m0), gmul(s, m1), gmul(s, m2), gmul(s, m3));
    // Table t serves the state byte in row t, so a round needs only four lookups and XORs per
    // column. For the encryption tables at x = 0, s is 0x63 and the word 0xC66363A5; table 1 holds
    // it as 0xA5C66363.
    for (int t = 0; t < 4; ++t) tables[static_cast<size_t>(t)][static_cast<size_t>(x)] = rotr(word, 8 * t);
  }
  return tables;
}

constexpr ByteTable sm_sbox = makeSbox();
constexpr ByteTable sm_isbox = makeInverse(sm_sbox);
constexpr std::array<WordTable, 4> sm_te = makeRoundTables(&sm_sbox, 2, 1, 1, 3);
constexpr std::array<WordTable, 4> sm_td = makeRoundTables(&sm_isbox, 14, 9, 13, 11);
constexpr std::array<WordTable, 4> sm_imc = makeRoundTables(nullptr, 14, 9, 13, 11);
// Each entry is xtime of the one before. Ten are enough: a 16-byte key reaches index 40 / 4 - 1 =
// 9, and longer keys use fewer.
constexpr uint8_t sm_rcon[10] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1B, 0x36};

constexpr const WordTable& sm_te1 = sm_te[0];
constexpr const WordTable& sm_te2 = sm_te[1];
constexpr const WordTable& sm_te3 = sm_te[2];
constexpr const WordTable& sm_te4 = sm_te[3];
constexpr const WordTable& sm_td1 = sm_td[0];
constexpr const WordTable& sm_td2 = sm_td[1];
constexpr const WordTable& sm_td3 = sm_td[2];
constexpr const WordTable& sm_td4 = sm_td[3];

// Big-endian by construction, so the result depends on neither the host's byte order nor the
// alignment of p; store is the exact reverse.
uint32_t load(const uint8_t* p) { return column(p[0], p[1], p[2], p[3]); }
void store(uint32_t w, uint8_t* p) {
  p[0] = static_cast<uint8_t>(w >> 24);
  p[1] = static_cast<uint8_t>(w >> 16);
  p[2] = static_cast<uint8_t>(w >> 8);
  p[3] = static_cast<uint8_t>(w);
}
uint32_t subWord(uint32_t w) {
  return column(sm_sbox[w >> 24], sm_sbox[(w >> 16) & 0xFF], sm_sbox[(w >> 8) & 0xFF], sm_sbox[w & 0xFF]);
}
// Byte 0 is the most significant one, matching load, so the byte number is also the row of the
// state.
uint8_t b(uint32_t w, int byte) { return static_cast<uint8_t>(w >> (24 - 8 * byte)); }

}  // namespace

void AesCipher::makeRoundKey(std::span<const uint8_t> key) {
  const size_t nk = key.size() / 4;
  // Returns before any member changes, so a refused length leaves the previous schedules usable.
  if (key.size() != 16 && key.size() != 24 && key.size() != 32) return;
  m_keyLength = static_cast<int>(key.size());
  // 10, 12 or 14 rounds for 16, 24 or 32 bytes. That makes 44, 52 or 60 schedule words, and 60 is
  // the full size of m_ke and m_kd.
  m_rounds = static_cast<int>(nk) + 6;
  const size_t words = 4 * (static_cast<size_t>(m_rounds) + 1);
  for (size_t i = 0; i < nk; ++i) m_ke[i] = load(key.data() + 4 * i);
  for (size_t i = nk; i < words; ++i) {
    uint32_t temp = m_ke[i - 1];
    if (i % nk == 0) {
      temp = subWord((temp << 8) | (temp >> 24)) ^ (uint32_t{sm_rcon[i / nk - 1]} << 24);
    } else if (nk > 6 && i % nk == 4) {
      // Reached only with 32-byte keys (nk = 8), which get an extra substitution halfway between
      // two round constants.
      temp = subWord(temp);
    }
    m_ke[i] = m_ke[i - nk] ^ temp;
  }
  // Equivalent inverse cipher (FIPS-197 5.3.5): round keys in reverse order, InvMixColumns on the inner ones.
  const auto rounds = static_cast<size_t>(m_rounds);
  // With 10 rounds, r = 0 takes m_ke[40..43] and r = 10 takes m_ke[0..3]. The inner keys are mixed
  // because decryptBlock adds them after its tables have already applied InvMixColumns; the outer
  // two meet an unmixed state.
  for (size_t r = 0; r <= rounds; ++r) {
    for (size_t c = 0; c < 4; ++c) {
      const uint32_t w = m_ke[4 * (rounds - r) + c];
      m_kd[4 * r + c] = (r == 0 || r == rounds)
                            ? w
                            : sm_imc[0][b(w, 0)] ^ sm_imc[1][b(w, 1)] ^ sm_imc[2][b(w, 2)] ^ sm_imc[3][b(w, 3)];
    }
  }
  m_bKey = true;
}

void AesCipher::setIV(std::span<const uint8_t> iv) {
  // A span under 16 bytes clears the flag, after which run refuses the modes that need an IV; from
  // a longer one only the first 16 bytes count.
  m_bIv = iv.size() >= kBlockSize;
  if (m_bIv) std::copy_n(iv.begin(), kBlockSize, m_iv.begin());
}

void AesCipher::setCounter(std::span<const uint8_t> counter) {
  m_bCounter = counter.size() >= kBlockSize;
  if (m_bCounter) std::copy_n(counter.begin(), kBlockSize, m_counter.begin());
}

void AesCipher::encryptBlock(Block in, OutBlock out) const {
  if (!m_bKey) return;
  const uint32_t* rk = m_ke.data();
  // The whole input is in locals before anything is stored, which is what lets in and out be the
  // same block.
  uint32_t s0 = load(&in[0]) ^ rk[0], s1 = load(&in[4]) ^ rk[1], s2 = load(&in[8]) ^ rk[2],
           s3 = load(&in[12]) ^ rk[3];
  for (int round = 1; round < m_rounds; ++round) {
    rk += 4;
    // Taking row r from column r to the right is ShiftRows; the tables add SubBytes and
    // MixColumns, and rk closes the round.
    const uint32_t t0 = sm_te1[b(s0, 0)] ^ sm_te2[b(s1, 1)] ^ sm_te3[b(s2, 2)] ^ sm_te4[b(s3, 3)] ^ rk[0];
    const uint32_t t1 = sm_te1[b(s1, 0)] ^ sm_te2[b(s2, 1)] ^ sm_te3[b(s3, 2)] ^ sm_te4[b(s0, 3)] ^ rk[1];
    const uint32_t t2 = sm_te1[b(s2, 0)] ^ sm_te2[b(s3, 1)] ^ sm_te3[b(s0, 2)] ^ sm_te4[b(s1, 3)] ^ rk[2];
    const uint32_t t3 = sm_te1[b(s3, 0)] ^ sm_te2[b(s0, 1)] ^ sm_te3[b(s1, 2)] ^ sm_te4[b(s2, 3)] ^ rk[3];
    s0 = t0, s1 = t1, s2 = t2, s3 = t3;
  }
  rk += 4;
  // The last round has no MixColumns, so it reads the plain S-box instead of the round tables.
  const auto last = [](uint32_t a, uint32_t b1, uint32_t c, uint32_t d) {
    return column(sm_sbox[b(a, 0)], sm_sbox[b(b1, 1)], sm_sbox[b(c, 2)], sm_sbox[b(d, 3)]);
  };
  store(last(s0, s1, s2, s3) ^ rk[0], &out[0]);
  store(last(s1, s2, s3, s0) ^ rk[1], &out[4]);
  store(last(s2, s3, s0, s1) ^ rk[2], &out[8]);
  store(last(s3, s0, s1, s2) ^ rk[3], &out[12]);
}

void AesCipher::decryptBlock(Block in, OutBlock out) const {
  if (!m_bKey) return;
  const uint32_t* rk = m_kd.data();
  uint32_t s0 = load(&in[0]) ^ rk[0], s1 = load(&in[4]) ^ rk[1], s2 = load(&in[8]) ^ rk[2],
           s3 = load(&in[12]) ^ rk[3];
  for (int round = 1; round < m_rounds; ++round) {
    rk += 4;
    // The columns step the other way (s0, s3, s2, s1) than in encryptBlock, which undoes
    // ShiftRows.
    const uint32_t t0 = sm_td1[b(s0, 0)] ^ sm_td2[b(s3, 1)] ^ sm_td3[b(s2, 2)] ^ sm_td4[b(s1, 3)] ^ rk[0];
    const uint32_t t1 = sm_td1[b(s1, 0)] ^ sm_td2[b(s0, 1)] ^ sm_td3[b(s3, 2)] ^ sm_td4[b(s2, 3)] ^ rk[1];
    const uint32_t t2 = sm_td1[b(s2, 0)] ^ sm_td2[b(s1, 1)] ^ sm_td3[b(s0, 2)] ^ sm_td4[b(s3, 3)] ^ rk[2];
    const uint32_t t3 = sm_td1[b(s3, 0)] ^ sm_td2[b(s2, 1)] ^ sm_td3[b(s1, 2)] ^ sm_td4[b(s0, 3)] ^ rk[3];
    s0 = t0, s1 = t1, s2 = t2, s3 = t3;
  }
  rk += 4;
  const auto last = [](uint32_t a, uint32_t b1, uint32_t c, uint32_t d) {
    return column(sm_isbox[b(a, 0)], sm_isbox[b(b1, 1)], sm_isbox[b(c, 2)], sm_isbox[b(d, 3)]);
  };
  store(last(s0, s3, s2, s1) ^ rk[0], &out[0]);
  store(last(s1, s0, s3, s2) ^ rk[1], &out[4]);
  store(last(s2, s1, s0, s3) ^ rk[2], &out[8]);
  store(last(s3, s2, s1, s0) ^ rk[3], &out[12]);
}

void AesCipher::xorBlock(OutBlock a, Block b) {
  for (size_t i = 0; i < kBlockSize; ++i) a[i] ^= b[i];
}

int AesCipher::incrCounter(OutBlock block) {
  // The carry moves towards higher indexes and stops at the first byte that is not 0xFF: FF 01 00
  // ... becomes 00 02 00 ... and returns 1.
  for (size_t i = 0; i < kBlockSize; ++i) {
    if (block[i] != 0xFF) {
      ++block[i];
      return 1;
    }
    block[i] = 0;
  }
  return 0;
}

bool AesCipher::run(std::span<const uint8_t> in, std::span<uint8_t> out, int mode, bool encrypting) const {
  if (!m_bKey || in.empty() || in.size() % kBlockSize != 0 || out.size() < in.size()) return false;
  if (mode < kModeECB || mode > kModeCTR) return false;
  if ((mode == kModeCBC || mode == kModeCFB || mode == kModeOFB) && !m_bIv) return false;
  if (mode == kModeCTR && !m_bCounter) return false;

  // A working copy, since run is const. To continue a message over several calls, the caller must
  // set the IV or counter anew in between.
  std::array<uint8_t, kBlockSize> v = mode == kModeCTR ? m_counter : m_iv;
  std::array<uint8_t, kBlockSize> input{};
  std::array<uint8_t, kBlockSize> stream{};
  for (size_t offset = 0; offset < in.size(); offset += kBlockSize) {
    std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(offset), kBlockSize, input.begin());  // in may be out
    const OutBlock o = out.subspan(offset).first<kBlockSize>();
    switch (mode) {
      case kModeECB:
        encrypting ? encryptBlock(input, o) : decryptBlock(input, o);
        break;
      case kModeCBC:
        if (encrypting) {
          xorBlock(v, input);
          encryptBlock(v, v);
          std::copy(v.begin(), v.end(), o.begin());
        } else {
          decryptBlock(input, o);
          xorBlock(o, v);
          // The next block chains on this ciphertext. It comes from the saved copy, because o may
          // already have overwritten it in place.
          v = input;
        }
        break;
      case kModeCFB:
        // The feedback modes and CTR only XOR a keystream, so decryption runs the forward cipher
        // too.
        encryptBlock(v, stream);
        xorBlock(stream, input);
        std::copy(stream.begin(), stream.end(), o.begin());
        // Feedback is the ciphertext in both directions: when encrypting, stream holds it after
        // the XOR; when decrypting, it is the input.
        v = encrypting ? stream : input;
        break;
      case kModeOFB:
        // v is the keystream itself and never takes in data, so encrypting and decrypting are the
        // same operation.
        encryptBlock(v, v);
        std::copy(v.begin(), v.end(), o.begin());
        xorBlock(o, input);
        break;
      case kModeCTR:
        // Encrypts into stream, not v, so that the counter survives to be incremented for the next
        // block.
        encryptBlock(v, stream);
        xorBlock(stream, input);
        std::copy(stream.begin(), stream.end(), o.begin());
        incrCounter(v);
        break;
    }
  }
  return true;
}

bool AesCipher::encryptMultiBlock(std::span<const uint8_t> in, std::span<uint8_t> out, int mode) const {
  return run(in, out, mode, true);
}

bool AesCipher::decrypt(std::span<const uint8_t> in, std::span<uint8_t> out, int mode) const {
  return run(in, out, mode, false);
}

platform::Bytes AesCipher::encryptString(std::span<const uint8_t> in, int mode) const {
  platform::Bytes work;
  try {
    work.assign(calculateCipherLen(in.size()) + kBlockSize, 0);
  } catch (const std::bad_alloc&) {
    return {};
  }
  std::copy(in.begin(), in.end(), work.begin());
  const size_t rest = in.size() % kBlockSize;
  // For 20 input bytes, work is 32 + 16 = 48 bytes long and work[32] becomes 4. For 16 input bytes
  // it is 32 long and work[16] becomes 16.
  work[work.size() - kBlockSize] = static_cast<uint8_t>(rest == 0 ? kBlockSize : rest);
  if (!encryptMultiBlock(work, work, mode)) return {};
  return work;
}

int AesCipher::decryptString(std::span<const uint8_t> in, std::span<uint8_t> out, int mode) const {
  const size_t n = in.size();
  if (n % kBlockSize != 0 || n < 2 * kBlockSize || n > INT32_MAX || out.size() < n) return -1;
  // Decrypts into a scratch buffer, so out stays untouched until the length byte has been checked.
  std::vector<uint8_t> plain(n);
  if (!decrypt(in, plain, mode)) return -1;
  const uint8_t lengthBlock = plain[n - kBlockSize];
  if (lengthBlock > kBlockSize) return -1;
  // Copies all n bytes, zero fill and length block included; only the returned count tells where
  // the text ends.
  std::copy(plain.begin(), plain.end(), out.begin());
  // The last data block counts for lengthBlock bytes instead of 16: 48 - 32 + 4 = 20. The limit on
  // n keeps the result within int.
  return static_cast<int>(n - 2 * kBlockSize + lengthBlock);
}

}  // namespace morvask
