// Throughput of the channel layer's byte-level hot paths: TLV decoding of reader replies and validation of
// received frames. Reported as bytes per second.
#include <benchmark/benchmark.h>

#include <string>

#include "drivers/halvek/sdk/channel/protocol/CH3_CommandFormatBuilder.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_Crc.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_HexText.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_TlvCodec.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_ValidateSignalResult.h"

namespace {

using platform::Bytes;

// A reply of many short EMV items and a few long ones, like an online-processing reply.
Bytes sampleTlv(size_t targetSize) {
  static const char* const kShortTags[] = {"9F02", "9F03", "9F1A", "5F2A", "9A", "9C", "95"};
  Bytes out;
  for (size_t i = 0; out.size() < targetSize; ++i) {
    const std::string item = i % 8 == 7 ? "DF8279" "8180" + std::string(256, 'A')
                                        : std::string(kShortTags[i % 8]) + "06000000001000";
    const Bytes b = drennik::CH3_hexToBytes(item);
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

// 256 bytes, then every size from 1 to 64 KiB, doubling, so that a cost growing faster than the input shows as a
// bend: the time per byte (per_byte, in seconds) stays flat.
void BM_TlvDecodeBytes(benchmark::State& state) {
  const Bytes tlv = sampleTlv(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(drennik::CH3_TlvCodec::convertTlvDataToDict(tlv));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(tlv.size()));
  state.counters["per_byte"] = benchmark::Counter(static_cast<double>(tlv.size()),
                                                  benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
}
BENCHMARK(BM_TlvDecodeBytes)->Arg(256)->RangeMultiplier(2)->Range(1024, 65536);

void BM_TlvDecodeHexWithFriendlyKeys(benchmark::State& state) {
  const std::string hex = drennik::CH3_bytesToHex(sampleTlv(static_cast<size_t>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(drennik::CH3_TlvCodec::decodeTlv(hex));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(hex.size() / 2));
}
BENCHMARK(BM_TlvDecodeHexWithFriendlyKeys)->Arg(4096);

void BM_ValidateC11Frame(benchmark::State& state) {
  drennik::CH3_CommandFormatBuilder builder;
  const Bytes frame = builder.getWholeCommandData_C11(
      {{"apiCommandID", "A001"}, {"apiCommandData", Bytes(static_cast<size_t>(state.range(0)), 0x5A)}});
  drennik::CH3_ValidateSignalResult validator;
  for (auto _ : state) {
    validator.decodeReceivedChannelData_C11(frame);
    benchmark::DoNotOptimize(validator.getCmdOrAckValidationState());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frame.size()));
}
BENCHMARK(BM_ValidateC11Frame)->Arg(64)->Arg(1024)->Arg(16384);

void BM_ValidateC05Frame(benchmark::State& state) {
  drennik::CH3_CommandFormatBuilder builder;
  const Bytes frame =
      builder.getWholeCommandData_C05(0x10, false, Bytes(static_cast<size_t>(state.range(0)), 0x5A), 0, 0, 0, nullptr);
  drennik::CH3_ValidateSignalResult validator;
  for (auto _ : state) {
    validator.decodeReceivedChannelData_C05(frame);
    benchmark::DoNotOptimize(validator.commandDataResult.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frame.size()));
}
BENCHMARK(BM_ValidateC05Frame)->Arg(1024);

void BM_Crc8(benchmark::State& state) {
  const Bytes data(static_cast<size_t>(state.range(0)), 0xA5);
  for (auto _ : state) benchmark::DoNotOptimize(drennik::CH3_crc8(data));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Crc8)->Arg(4096);

}  // namespace
