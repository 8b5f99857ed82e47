// DUKPT against ANSI X9.24-1: the published test key's derived keys, the future-key registers against a direct
// derivation for every counter the terminal uses, counter exhaustion, and host-side decryption of data enciphered
// here under the derived data key.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <bit>
#include <string>
#include <vector>

#include "drivers/corvane/sdk/crypto/AesCipher.h"
#include "drivers/corvane/sdk/crypto/DUV_DUKPT_Lib2.h"
#include "drivers/corvane/sdk/crypto/DesCipher.h"
#include "drivers/corvane/sdk/crypto/Dukpt.h"
#include "platform/Hex.h"
#include "platform/core/Thread.h"
#include "platform/crypto/Crypto.h"

namespace morvask {
namespace {

using platform::Bytes;
namespace crypto = platform::crypto;

Bytes hex(std::string_view text) { return platform::fromHex(text).value(); }
std::string hexOf(std::span<const uint8_t> b) { return platform::toHex(b); }

// ANSI X9.24-1 test key.
constexpr const char* kTestBdk = "0123456789ABCDEFFEDCBA9876543210";
// The counter is the low 21 bits, zero here. In E0 (1110 0000) the top three bits belong to the
// fixed part and the low five begin the counter, so counter 0x0FF800 turns the tail E00000 into
// EFF800.
constexpr const char* kTestKsn = "FFFF9876543210E00000";
constexpr const char* kTestIpek = "6AC292FAA1315B4D858AB3A3D7D5933A";

using Key = std::array<uint8_t, 16>;

// The direct X9.24 derivation: from the initial key, one non-reversible step per set counter bit, highest first
// (left half under the masked key, right half under the key, each DES(K left, W ^ K right) ^ K right).
Key nrkgp(const Key& key, const std::array<uint8_t, 8>& w) {
  const auto half = [&](const Key& k, uint8_t* out) {
    std::array<uint8_t, 8> block{};
    for (size_t i = 0; i < 8; ++i) block[i] = static_cast<uint8_t>(w[i] ^ k[8 + i]);
    des(deskey(std::span<const uint8_t>(k).first<8>(), kDesEncrypt), block, block);
    for (size_t i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(block[i] ^ k[8 + i]);
  };
  // Only a copy is masked, because the right half of the result still needs the key as it came in.
  Key masked = key;
  for (size_t i : {0u, 1u, 2u, 3u, 8u, 9u, 10u, 11u}) masked[i] ^= 0xC0;
  Key out{};
  half(key, out.data() + 8);
  half(masked, out.data());
  return out;
}

// Builds the eight-byte input of one step from a ten-byte KSN: bytes 2 to 9, with the 21 counter
// bits replaced and the top three bits of byte 5 kept. For the test KSN and 0x0FF800 this gives
// 9876543210EFF800. A KSN longer than ten bytes would be copied past the end of the array.
std::array<uint8_t, 8> workFor(const Bytes& ksn, uint32_t counterBits) {
  std::array<uint8_t, 8> w{};
  std::copy(ksn.begin() + 2, ksn.end(), w.begin());
  w[5] = static_cast<uint8_t>((w[5] & 0xE0) | ((counterBits >> 16) & 0x1F));
  w[6] = static_cast<uint8_t>(counterBits >> 8);
  w[7] = static_cast<uint8_t>(counterBits);
  return w;
}

// Direct derivation that keeps the keys of the previous counter's leading bits: counters come in rising order,
// so most share a long prefix of set bits with the one before.
class DirectDerivation {
 public:
  DirectDerivation(const Key& ipek, Bytes ksn) : ipek_(ipek), ksn_(std::move(ksn)) {}
  // keys_[i] is the key reached after the set bits bits_[0] to bits_[i], so the two lists must
  // stay the same length between calls. Going from counter 5 (bits 4, 1) to 6 (bits 4, 2) keeps
  // the key for 4 and runs one new step with prefix 6. Counter 0 has no bits and gives the initial
  // key itself. Any order of counters gives right keys; rising order just saves steps.
  Key keyOf(uint32_t counter) {
    std::vector<uint32_t> bits;
    for (uint32_t bit = kDukptTopBit; bit != 0; bit >>= 1)
      if (counter & bit) bits.push_back(bit);
    size_t same = 0;
    while (same < bits.size() && same < bits_.size() && bits[same] == bits_[same]) ++same;
    // Must come before the loop below, which takes keys_.back() as the key of the preceding
    // prefix; a key left from the previous counter would start the new steps from the wrong place.
    keys_.resize(same);
    uint32_t prefix = 0;
    for (size_t i = 0; i < same; ++i) prefix |= bits[i];
    for (size_t i = same; i < bits.size(); ++i) {
      prefix |= bits[i];
      keys_.push_back(nrkgp(i == 0 ? ipek_ : keys_.back(), workFor(ksn_, prefix)));
    }
    bits_ = std::move(bits);
    return keys_.empty() ? ipek_ : keys_.back();
  }

 private:
  Key ipek_;
  Bytes ksn_;
  std::vector<uint32_t> bits_;
  std::vector<Key> keys_;
};

Key toKey(const Bytes& b) {
  Key k{};
  std::copy(b.begin(), b.end(), k.begin());
  return k;
}

// With this variant the library hands back the register key itself, which is what keyOf yields, so
// the two can be compared directly.
constexpr int kNoVariant = 3;

// Reaches a counter without running through those before it. From a fresh state it encrypts at the
// counter's highest set bit, then its two highest, and so on: 0x00000B goes through 0x08, 0x0A and
// 0x0B, and 0x0FF800 takes nine calls. These stops are needed because each makes the register key
// that the next one looks up. Key and KSN are overwritten in each round, so those of the full
// counter remain; counter 0 would return a zero key.
Key stepTo(uint32_t counter, int variant, std::array<uint8_t, kKsnSize>* ksnOut = nullptr) {
  dukpt_key state;
  // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns a
  // value.
  EXPECT_EQ(DUV_LoadInitKey(state, 1, true, hex(kTestIpek), hex(kTestKsn)), DUKPT_OK);
  Key key{};
  std::array<uint8_t, kKsnSize> ksn{};
  for (int i = 1; i <= DUV_GetNumOfOnes(counter); ++i)
    EXPECT_EQ(DUV_EncryptPIN(state, DUV_ChangeCounter(counter, i), ksn, key, variant), DUKPT_OK);
  if (ksnOut != nullptr) *ksnOut = ksn;
  return key;
}

// Values of the standard's test-vector annex for the test key: current (future register) keys, PIN encryption
// and MAC request keys, and PIN blocks for PIN 1234 and PAN 4012345678909 (ISO 9564 format 0 block 041274EDCBA9876F).
struct KeyVector {
  uint32_t counter;
  int variant;
  const char* key;
};
// The MAC row shows what a variant does: against the plain key of counter 1, byte 6 goes from CF
// to 30 and byte 14 from 7B to 84, both XORed with FF, and the rest is unchanged.
constexpr KeyVector kAnnexKeys[] = {
    {0x000001, kNoVariant, "042666B49184CFA368DE9628D0397BC9"},
    {0x000002, kNoVariant, "C46551CEF9FD24B0AA9AD834130D3BC7"},
    {0x000003, kNoVariant, "0DF3D9422ACA56E547676D07AD6BADFA"},
    {0x000004, kNoVariant, "279C0F6AEED0BE652B2C733E1383AE91"},
    {0x000005, kNoVariant, "5F8DC6D2C845C125508DDC048093B83F"},
    {0x000007, kDukptVariantPin, "0C8F780B7C8B492FAE84A9EB2A6CE69F"},
    {0x000008, kDukptVariantPin, "27F66D5244FF621EAA6F6120EDEB427F"},
    {0x00000B, kDukptVariantPin, "3E8260BA04B2D6DFC01482B3819A1848"},
    {0x00000C, kDukptVariantPin, "B716E1E11CF53D7F726CAEE75C3A62B0"},
    {0x00000D, kDukptVariantPin, "E072EDF9534053A0B6C581C58FBF25CC"},
    {0x00000F, kDukptVariantPin, "93DD5B956C4878B82E453AAEFD32A555"},
    {0x000010, kDukptVariantPin, "59598DCBD9BD943F94165CE453585FA8"},
    {0x0FF800, kDukptVariantPin, "F9CDFEBF4F5B1D61B3EC12454527E189"},
    {0x000001, kDukptVariantMac, "042666B4918430A368DE9628D03984C9"},
    // Data keys: the data variant encrypted under itself.
    {0x000001, kDukptVariantData, "448D3F076D8304036A55A3D7E0055A78"},
    {0x000008, kDukptVariantData, "C39B2778B058AC376FB18DC906F75CBA"},
};
// The PIN field 041234FFFFFFFFFF XORed with the PAN field 0000401234567890, which holds the twelve
// digits before the check digit.
constexpr const char* kClearPinBlock = "041274EDCBA9876F";
// Entry i belongs to counter i + 1; the loop that reads the table is bounded by its seven entries.
constexpr const char* kAnnexPinBlocks[] = {"1B9C1845EB993A7A", "10A01C8D02C69107", "18DC07B94797B466",
                                           "0BC79509D5645DF7", "5BC0AF22AD87B327", "A16DF70AE36158D8",
                                           "27711C16CB257F8E"};

// Ties the library to fixed values from end to end: the initial key from the base key, then
// current and variant keys with the KSN reported beside them, then PIN blocks. The initial key is
// asserted first because stepTo loads it as a constant.
TEST(Dukpt, PublishedKeysAndPinBlocksOfTheTestKey) {
  std::array<uint8_t, 16> ik{};
  ASSERT_EQ(GetIK(hex(kTestKsn), hex(kTestBdk), ik, kInitialKeyDouble), 1);
  EXPECT_EQ(hexOf(ik), kTestIpek);
  for (const auto& v : kAnnexKeys) {
    std::array<uint8_t, kKsnSize> ksn{};
    EXPECT_EQ(hexOf(stepTo(v.counter, v.variant, &ksn)), v.key) << std::hex << v.counter << " " << v.variant;
    Bytes expectedKsn = hex(kTestKsn);
    DUV_UpdateKSN(v.counter, std::span<uint8_t, kKsnSize>(expectedKsn.data(), kKsnSize));
    EXPECT_EQ(hexOf(ksn), hexOf(expectedKsn));
  }
  for (uint32_t counter = 1; counter <= 7; ++counter) {
    // Decoded anew for each counter, since the encryption works in place and would otherwise run
    // on the previous result.
    Bytes block = hex(kClearPinBlock);
    ASSERT_TRUE(triple_des_enc(block, stepTo(counter, kDukptVariantPin)));
    EXPECT_EQ(hexOf(block), kAnnexPinBlocks[counter - 1]) << counter;
  }
}

// Lets the state choose its own counters from the first to the last and compares each key with the
// slower direct derivation. The walk ends after 0x1FF800, which has ten set bits: adding its
// lowest bit, 0x800, gives 0x200000, past the 21 bits of the counter.
TEST(Dukpt, RegistersMatchTheDirectDerivationForEveryCounterUntilExhausted) {
  dukpt_key state;
  const Bytes ksn = hex(kTestKsn);
  ASSERT_EQ(DUV_LoadInitKey(state, 1, true, hex(kTestIpek), ksn), DUKPT_OK);
  DirectDerivation direct(toKey(hex(kTestIpek)), ksn);
  size_t used = 0, mismatches = 0;
  uint64_t firstMismatch = 0;
  Key key{};
  std::array<uint8_t, kKsnSize> ksnOut{};
  while (state.encryptionCounter <= kDukptCounterMask) {
    const uint64_t counter = state.encryptionCounter;
    ASSERT_LE(DUV_GetNumOfOnes(counter), kDukptMaxOnes);
    ASSERT_EQ(DUV_EncryptPIN(state, counter, ksnOut, key, kNoVariant), DUKPT_OK) << std::hex << counter;
    // The increment is reached only when the keys differ, so firstMismatch keeps the earliest bad
    // counter and a broken derivation gives one failure instead of about a million.
    if (key != direct.keyOf(static_cast<uint32_t>(counter)) && mismatches++ == 0) firstMismatch = counter;
    ++used;
  }
  EXPECT_EQ(mismatches, 0u) << "first at " << std::hex << firstMismatch;
  // Every counter of 21 bits with one to ten set bits: 2^20 - 1 of them.
  EXPECT_EQ(used, (size_t{1} << 20) - 1);
  EXPECT_EQ(state.encryptionCounter, kDukptCounterLimit);
  EXPECT_EQ(DUV_EncryptPIN(state, state.encryptionCounter, ksnOut, key, kNoVariant), DUKPT_ERR_COUNTER_OVERFLOW);
  // Counter 1 would be valid in itself; the refusal comes from the state having passed its limit.
  state.encryptionCounter = kDukptCounterLimit + 1;
  EXPECT_EQ(DUV_EncryptPIN(state, 1, ksnOut, key, kNoVariant), DUKPT_ERR_COUNTER_OVERFLOW);
}

TEST(Dukpt, TenSetBitsSkipTheKeysBelowAndABadRegisterEndsTheLookup) {
  dukpt_key state;
  ASSERT_EQ(DUV_LoadInitKey(state, 1, true, hex(kTestIpek), hex(kTestKsn)), DUKPT_OK);
  Key key{};
  std::array<uint8_t, kKsnSize> ksn{};
  // Walks the nine shorter prefixes, 0x080000 up to 0x0FF800, so that the register for the tenth
  // bit is filled before the snapshot is taken.
  for (int i = 1; i <= 9; ++i) ASSERT_EQ(DUV_EncryptPIN(state, DUV_ChangeCounter(0x0FFC00, i), ksn, key, 3), 1);
  const auto before = state.futureKeys;
  // The counters from 0x0FFC01 to 0x0FFFFF have eleven or more set bits, so the next usable one is
  // 0x100000.
  ASSERT_EQ(DUV_EncryptPIN(state, 0x0FFC00, ksn, key, 3), 1);
  EXPECT_EQ(state.encryptionCounter, 0x100000u);  // 0x0FFC00 + its lowest bit
  // The lowest set bit, 0x400, is bit 10, and positions count down from bit 20, so this is
  // register 10.
  const size_t used = DUV_GetSetBitPos(0x0FFC00);
  EXPECT_EQ(state.futureKeys[used][16], 0xFF) << "the used register is erased";
  for (size_t i = 0; i < kDukptRegisterCount; ++i) {
    if (i != used) {
      EXPECT_EQ(state.futureKeys[i], before[i]) << "no keys are made below a ten-bit counter: " << i;
    }
  }
  const size_t index = DUV_GetSetBitPos(0x100000);

  // Changes one key bit and leaves byte 16 as it was. The lookup must then end with the register
  // error and must not move the counter on.
  state.futureKeys[index][3] ^= 0x01;
  EXPECT_EQ(DUV_EncryptPIN(state, 0x100000, ksn, key, 3), DUKPT_ERR_KEY_REGISTER);
  EXPECT_EQ(state.encryptionCounter, 0x100000u);
  EXPECT_EQ(DUV_EncryptPIN(state, 0, ksn, key, 3), DUKPT_ERR_BAD_ARGUMENT);
}

TEST(Dukpt, CounterHelpers) {
  // The second argument is how many of the highest set bits to keep; asking for more than there
  // are returns the counter whole.
  EXPECT_EQ(DUV_ChangeCounter(0x000005, 1), 0x000004u);
  EXPECT_EQ(DUV_ChangeCounter(0x000005, 2), 0x000005u);
  EXPECT_EQ(DUV_ChangeCounter(0x000005, 3), 0x000005u);
  // Five of the six bits come from 0x1F and the sixth is the highest of 0x0F0F, which is 0x0800.
  EXPECT_EQ(DUV_ChangeCounter(0x1F0F0F, 6), 0x1F0800u);
  EXPECT_EQ(DUV_GetSetBitPos(0x100000), 0u);
  EXPECT_EQ(DUV_GetSetBitPos(0x000001), 20u);
  // The lowest set bit decides: 6 is binary 110, its lowest bit is bit 1, and 20 - 1 is 19.
  EXPECT_EQ(DUV_GetSetBitPos(0x000006), 19u);
  EXPECT_EQ(DUV_SetBit(0, 20), 1u);
  // Bits above the 21 of the counter are not counted.
  EXPECT_EQ(DUV_GetNumOfOnes(0xFFFFFFFF), 21);
  std::array<uint8_t, kKsnSize> ksn{0xFF, 0xFF, 0x98, 0x76, 0x54, 0x32, 0x10, 0xFF, 0xFF, 0xFF};
  // Byte 7 keeps its top three bits and takes the counter's top five: FF becomes E0 | 01 = E1,
  // followed by 23 and 45.
  DUV_UpdateKSN(0x012345, ksn);
  EXPECT_EQ(hexOf(ksn), "FFFF9876543210E12345");
  // Drops the first two KSN bytes and adds the given bit to the counter already there, so 23 with
  // 08 becomes 2B.
  EXPECT_EQ(hexOf(DUV_InitCryptoReg(0x000800, ksn)), "9876543210E12B45");
}

// The data key of a KSN, derived here apart from the library: direct derivation, data variant, then each half
// triple-DES encrypted under the variant key on the platform cipher.
Bytes dataKeyOf(const Bytes& ksn) {
  // For a KSN ending in EFF800, EF & 1F is 0F and the counter is 0x0FF800.
  const uint32_t counter = ((ksn[7] & 0x1Fu) << 16) | (ksn[8] << 8) | ksn[9];
  Bytes base = ksn;
  DUV_UpdateKSN(0, std::span<uint8_t, kKsnSize>(base.data(), kKsnSize));
  Key key = DirectDerivation(toKey(hex(kTestIpek)), base).keyOf(counter);
  // The data variant flips bytes 5 and 13; for counter 1 that turns 84 into 7B and 39 into C6.
  key[5] ^= 0xFF;
  key[13] ^= 0xFF;
  // The variant key is both the key and the data. ECB keeps the two eight-byte halves independent
  // of each other.
  auto r = crypto::cipher(crypto::Operation::Encrypt, crypto::Algorithm::TripleDES, crypto::kOptionECBMode, key, {},
                          key);
  return r.output;
}

TEST(Dukpt, HostSideDecryptionOfDataEncipheredUnderTheDataKey) {
  const Bytes bdk = hex(kTestBdk);
  // Checks the helper against the annex value first, since the rest of the test takes its keys as
  // the reference.
  EXPECT_EQ(hexOf(dataKeyOf(hex("FFFF9876543210E00001"))), "448D3F076D8304036A55A3D7E0055A78");
  // 77 is a multiple of neither block size, while 80 is a multiple of both 8 and 16, so the same
  // data tests the cut back to the requested length in both modes.
  Bytes plain(77);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 7 + 3);
  // Counters 0x000009, 0x0FF800 and 0x1FF800, with two, nine and ten set bits; the last is the
  // highest counter in use.
  for (const char* ksnText : {"FFFF9876543210E00009", "FFFF9876543210EFF800", "FFFF9876543210FFF800"}) {
    SCOPED_TRACE(ksnText);
    const Bytes ksn = hex(ksnText);
    const Bytes dataKey = dataKeyOf(ksn);

    const Bytes iv8 = hex("0102030405060708");
    Bytes padded = plain;
    padded.resize(80, 0);
    auto tdes = crypto::cipher(crypto::Operation::Encrypt, crypto::Algorithm::TripleDES, crypto::kOptionNone,
                               dataKey, iv8, padded);
    ASSERT_TRUE(tdes.ok());
    auto clear = DUV_DUKPT_Lib2::Decrypt_Data(1, bdk, ksn, tdes.output, static_cast<int>(plain.size()), iv8);
    ASSERT_TRUE(clear.has_value());
    EXPECT_EQ(*clear, plain);

    const Bytes iv16 = hex("000102030405060708090A0B0C0D0E0F");
    Bytes padded16 = plain;
    padded16.resize(80, 0);
    auto aes = crypto::cipher(crypto::Operation::Encrypt, crypto::Algorithm::AES, crypto::kOptionNone, dataKey, iv16,
                              padded16);
    ASSERT_TRUE(aes.ok());
    clear = DUV_DUKPT_Lib2::Decrypt_Data(2, bdk, ksn, aes.output, static_cast<int>(plain.size()), iv16);
    ASSERT_TRUE(clear.has_value());
    EXPECT_EQ(*clear, plain);

    // The same through the hex-text entry, in place with the zero written after the data.
    Bytes buffer = aes.output;
    ASSERT_EQ(Des_Decryption111(2, kTestBdk, ksn, buffer, plain.size(), iv16), 1);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 77), plain);
    EXPECT_EQ(buffer[77], 0);
    // One hex digit short of a double-length key, which the text entry answers with 0.
    EXPECT_EQ(Des_Decryption111(2, std::string_view(kTestBdk).substr(0, 31), ksn, buffer, plain.size(), iv16), 0);
  }
}

// Real threads: each decryption keeps its own DUKPT state and AES key, so concurrent ones never mix keys.
TEST(DukptReal, ConcurrentDecryptionsKeepTheirOwnKeys) {
  const Bytes bdk = hex(kTestBdk);
  const Bytes iv16(16, 0x24);
  const char* const ksns[] = {"FFFF9876543210E00003", "FFFF9876543210E0A000", "FFFF9876543210EFF800",
                              "FFFF9876543210E00800"};
  struct Job {
    Bytes ksn, cipher, plain;
  };
  std::vector<Job> jobs;
  // Even jobs use triple DES with the first eight IV bytes, odd ones AES with sixteen. Fill bytes
  // 0x40 to 0x43 differ per job, so a result made with another job's key or data cannot match.
  for (size_t i = 0; i < 4; ++i) {
    Job job{hex(ksns[i]), {}, Bytes(64, static_cast<uint8_t>(0x40 + i))};
    job.cipher = crypto::cipher(crypto::Operation::Encrypt, i % 2 ? crypto::Algorithm::AES : crypto::Algorithm::TripleDES,
                                crypto::kOptionNone, dataKeyOf(job.ksn), std::span(iv16).first(i % 2 ? 16 : 8),
                                job.plain)
                     .output;
    jobs.push_back(job);
  }
  std::atomic<int> wrong{0};
  std::vector<std::unique_ptr<platform::Thread>> threads;
  for (size_t i = 0; i < jobs.size(); ++i) {
    // The index is captured by value because it changes while the threads run. The rest is
    // captured by reference, which holds because jobs is complete before the first thread starts
    // and the threads are joined before it goes away.
    threads.push_back(std::make_unique<platform::Thread>("decrypt" + std::to_string(i), [&, i] {
      const Job& job = jobs[i];
      for (int round = 0; round < 40; ++round) {
        const auto clear = DUV_DUKPT_Lib2::Decrypt_Data(i % 2 ? 2 : 1, bdk, job.ksn, job.cipher, 64,
                                                        std::span(iv16).first(i % 2 ? 16 : 8));
        if (!clear || *clear != job.plain) ++wrong;
      }
    }));
    threads.back()->start();
  }
  for (auto& t : threads) t->join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(Dukpt, DecryptDataRefusesWhatItsWorkBufferCannotHold) {
  const Bytes bdk = hex(kTestBdk);
  const Bytes ksn = hex("FFFF9876543210E00001");
  const Bytes iv8(8, 0), iv16(16, 0);
  struct Case {
    const char* what;
    int mode;
    size_t bdkSize, ksnSize, dataSize, ivSize;
    int length;
    bool accepted;
  };
  // Most refused rows alter one size from a row that would pass. The modes differ on a length
  // beyond the data: mode 1 accepts 40 bytes from 8, while mode 2 refuses 33 from 32. In mode 1,
  // 512 bytes of data are taken but the requested length may be at most 511.
  const Case cases[] = {
      {"mode 1 fits", 1, 16, 10, 64, 8, 64, true},
      {"mode 1 length past the data decrypts the zero fill", 1, 16, 10, 8, 8, 40, true},
      {"mode 2 length past the data", 2, 16, 10, 32, 16, 33, false},
      {"length 0", 1, 16, 10, 64, 8, 0, false},
      {"length 511 fits", 1, 16, 10, 512, 8, 511, true},
      {"length 512", 1, 16, 10, 512, 8, 512, false},
      {"data over 512", 1, 16, 10, 520, 8, 16, false},
      {"padded length over 512", 2, 16, 10, 16, 16, 511, false},
      {"short IV mode 1", 1, 16, 10, 64, 7, 8, false},
      {"short IV mode 2", 2, 16, 10, 64, 8, 16, false},
      {"short data mode 2", 2, 16, 10, 15, 16, 8, false},
      {"key of 15", 1, 15, 10, 64, 8, 8, false},
      {"KSN of 9", 1, 16, 9, 64, 8, 8, false},
      {"unknown mode", 3, 16, 10, 64, 16, 8, false},
  };
  for (const auto& c : cases) {
    const Bytes data(c.dataSize, 0x5A);
    // The sizes cut the shared buffers down, so a row can ask for at most 16 key bytes, 10 KSN
    // bytes and 16 IV bytes.
    const auto out = DUV_DUKPT_Lib2::Decrypt_Data(c.mode, std::span(bdk).first(c.bdkSize),
                                                  std::span(ksn).first(c.ksnSize), data, c.length,
                                                  c.ivSize == 8 ? std::span(iv8) : std::span(iv16).first(c.ivSize));
    EXPECT_EQ(out.has_value(), c.accepted) << c.what;
    if (out) {
      EXPECT_EQ(out->size(), static_cast<size_t>(c.length)) << c.what;
    }
  }
  // Sizes, mode and IV are acceptable in both calls, so the refusal can only come from the counter
  // in the KSN.
  EXPECT_FALSE(DUV_DUKPT_Lib2::Decrypt_Data(1, bdk, hex("FFFF9876543210E00000"), Bytes(16, 1), 16, iv8))
      << "a KSN whose counter is zero";
  EXPECT_FALSE(DUV_DUKPT_Lib2::Decrypt_Data(1, bdk, hex("FFFF9876543210E007FF"), Bytes(16, 1), 16, iv8))
      << "a counter with eleven set bits, which no reader uses and no register holds";
}

}  // namespace
}  // namespace morvask
