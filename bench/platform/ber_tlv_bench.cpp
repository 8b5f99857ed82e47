// Throughput of the BER-TLV walker over a 16 KB template of reader-reply items: many short EMV items and a few
// long ones, in strict BER and in the reader's length forms. Reported as bytes per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "platform/BerTlv.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A template (tag E1, three-byte length) holding items like an online-processing reply.
Bytes sampleTemplate(size_t targetSize) {
  Bytes items;
  for (size_t i = 0; items.size() + 270 < targetSize - 5; ++i) {
    if (i % 8 == 7) {
      items.insert(items.end(), {0xDF, 0x82, 0x79, 0x82, 0x01, 0x00});
      items.insert(items.end(), 256, 0xAA);
    } else {
      static const uint8_t kShortTags[][2] = {{0x9F, 0x02}, {0x9F, 0x03}, {0x9F, 0x1A}, {0x5F, 0x2A},
                                              {0x9A, 0x00}, {0x9C, 0x00}, {0x95, 0x00}};
      const auto& t = kShortTags[i % 7];
      items.push_back(t[0]);
      if (t[1] != 0) items.push_back(t[1]);
      items.insert(items.end(), {0x06, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00});
    }
  }
  Bytes out = {0xE1, 0x82, static_cast<uint8_t>(items.size() >> 8), static_cast<uint8_t>(items.size())};
  out.insert(out.end(), items.begin(), items.end());
  return out;
}

// Walks the template and its items; returns the value bytes seen so the work cannot be dropped.
size_t walkTemplate(const Bytes& data, platform::BerTlvRules rules) {
  size_t seen = 0;
  platform::BerTlvWalker outer(data, rules);
  for (auto step = outer.next(); step.isItem(); step = outer.next()) {
    platform::BerTlvWalker inner(step.item.value, rules);
    for (auto item = inner.next(); item.isItem(); item = inner.next()) seen += item.item.value.size();
  }
  return seen;
}

void BM_BerTlvWalkTemplate(benchmark::State& state) {
  const Bytes data = sampleTemplate(16384);
  const platform::BerTlvRules rules{state.range(0) == 0 ? platform::BerLengthForm::strict
                                                        : platform::BerLengthForm::halvekReader};
  for (auto _ : state) benchmark::DoNotOptimize(walkTemplate(data, rules));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
  state.SetLabel(state.range(0) == 0 ? "strict" : "reader forms");
}
BENCHMARK(BM_BerTlvWalkTemplate)->Arg(0)->Arg(1);

}  // namespace
