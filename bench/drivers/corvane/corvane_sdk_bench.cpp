// Corvane SDK support hot paths: splitting reader TLV into clear, masked and encrypted tags; host-side DUKPT
// decryption of a reader record; and the SDK's own DES and AES block rates beside the platform cipher's.
#include <benchmark/benchmark.h>

#include <string>

#include "drivers/corvane/sdk/DUVUtility.h"
#include "drivers/corvane/sdk/crypto/AesCipher.h"
#include "drivers/corvane/sdk/crypto/DUV_DUKPT_Lib2.h"
#include "drivers/corvane/sdk/crypto/DesCipher.h"
#include "platform/Hex.h"
#include "platform/crypto/Crypto.h"

namespace {

using platform::Bytes;
namespace crypto = platform::crypto;

Bytes hex(std::string_view text) { return platform::fromHex(text).value(); }

// A transaction result of many short EMV items, masked and encrypted ones, and a few long ones.
Bytes sampleTlv(size_t targetSize) {
  static const char* const kItems[] = {"9F0206000000001000", "5F2A020840", "9A03251212", "9C0100",
                                       "95050000008000",     "57A5094761739001010010D2", "5AC200081122334455667788",
                                       "FFE10101"};
  Bytes out;
  for (size_t i = 0; out.size() < targetSize; ++i) {
    const Bytes b = i % 9 == 8 ? hex("DFEF5D" "820100" + std::string(512, 'A')) : hex(kItems[i % 8]);
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

// The sample must read to its end: a walk that lost step would stop early and flatter the figures. A sentinel
// item after it is found only when every item before it was read in step.
bool readsWhole(const Bytes& tlv) {
  Bytes withSentinel = tlv;
  const Bytes sentinel = hex("9F7F0177");
  withSentinel.insert(withSentinel.end(), sentinel.begin(), sentinel.end());
  const auto split = morvask::DUVUtility::processTLV(withSentinel);
  const platform::Value* found = platform::lookup(*platform::dictionaryFor(split, "tags"), "9F7F");
  return found != nullptr && *found == platform::Value(Bytes{0x77});
}

void BM_TlvSplit(benchmark::State& state) {
  const Bytes tlv = sampleTlv(static_cast<size_t>(state.range(0)));
  if (!readsWhole(tlv)) state.SkipWithError("sample TLV does not read whole");
  for (auto _ : state) benchmark::DoNotOptimize(morvask::DUVUtility::processTLV(tlv));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(tlv.size()));
}
BENCHMARK(BM_TlvSplit)->Arg(1024)->Arg(16384);

// Host-side decryption of a 256-byte record; the KSN counter sets how many keys are stepped through (1 or 10 bits).
void BM_DukptDecrypt256(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  const Bytes bdk = hex("0123456789ABCDEFFEDCBA9876543210");
  const Bytes ksn = hex(state.range(1) == 1 ? "FFFF9876543210E00001" : "FFFF9876543210FFF800");
  const Bytes iv(16, 0);
  const Bytes record(256, 0x5A);
  for (auto _ : state)
    benchmark::DoNotOptimize(morvask::DUV_DUKPT_Lib2::Decrypt_Data(mode, bdk, ksn, record, 256, iv));
}
BENCHMARK(BM_DukptDecrypt256)->Args({1, 1})->Args({1, 10})->Args({2, 1})->Args({2, 10})->Unit(benchmark::kMicrosecond);

constexpr size_t kBulk = 4096;

void BM_OwnDesEcb(benchmark::State& state) {
  const Bytes key = hex("133457799BBCDFF1");
  const auto context = morvask::des_key(std::span<const uint8_t, 8>(key.data(), 8));
  Bytes data(kBulk, 0x33);
  for (auto _ : state) benchmark::DoNotOptimize(morvask::des_enc(context, data, kBulk / 8));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBulk));
}
BENCHMARK(BM_OwnDesEcb);

void BM_OwnTripleDesCbc(benchmark::State& state) {
  const Bytes key = hex("0123456789ABCDEFFEDCBA9876543210"), iv(8, 0);
  Bytes data(kBulk, 0x33);
  for (auto _ : state) benchmark::DoNotOptimize(morvask::des_cbc_encryption(1, data, key, iv, kBulk / 8));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBulk));
}
BENCHMARK(BM_OwnTripleDesCbc);

void BM_OwnAes128(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  morvask::AesCipher aes;
  aes.makeRoundKey(hex("2b7e151628aed2a6abf7158809cf4f3c"));
  aes.setIV(Bytes(16, 0));
  Bytes data(kBulk, 0x33);
  for (auto _ : state) benchmark::DoNotOptimize(aes.encryptMultiBlock(data, data, mode));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBulk));
}
BENCHMARK(BM_OwnAes128)->Arg(morvask::AesCipher::kModeECB)->Arg(morvask::AesCipher::kModeCBC);

// The platform cipher on the same sizes (one call per 4 KiB, so its per-call cost is spread the same way).
void BM_PlatformCipher(benchmark::State& state) {
  const auto algorithm = static_cast<crypto::Algorithm>(state.range(0));
  const uint32_t options = state.range(1) != 0 ? crypto::kOptionECBMode : crypto::kOptionNone;
  const Bytes key = algorithm == crypto::Algorithm::DES ? hex("133457799BBCDFF1")
                    : algorithm == crypto::Algorithm::AES ? hex("2b7e151628aed2a6abf7158809cf4f3c")
                                                          : hex("0123456789ABCDEFFEDCBA9876543210");
  const Bytes data(kBulk, 0x33);
  for (auto _ : state)
    benchmark::DoNotOptimize(crypto::cipher(crypto::Operation::Encrypt, algorithm, options, key, {}, data));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBulk));
}
BENCHMARK(BM_PlatformCipher)
    ->ArgNames({"alg", "ecb"})
    ->Args({static_cast<int>(crypto::Algorithm::DES), 1})
    ->Args({static_cast<int>(crypto::Algorithm::TripleDES), 0})
    ->Args({static_cast<int>(crypto::Algorithm::AES), 1})
    ->Args({static_cast<int>(crypto::Algorithm::AES), 0});

}  // namespace
