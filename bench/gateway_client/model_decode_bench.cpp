// Decoding a reply page of 1,000 transactions into records, beside the time nlohmann-json alone takes to parse
// the same bytes.
#include <benchmark/benchmark.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <string>
#include <vector>

#include "gateway_client/core/TelvoraUtilities.h"
#include "gateway_client/core/detail/TelvoraJSONValue.h"
#include "gateway_client/model/TelvoraTxn.h"

namespace {

// Each iteration frees the whole page and its records. Depending on where the last records happened to land, glibc
// may hand the freed top of the heap back to the system and fault it in again on the next iteration (a thousand page
// faults a page); keeping freed memory makes both benchmarks measure parsing and decoding, not that chance.
[[maybe_unused]] const bool keepFreedMemory = [] {
#ifdef __GLIBC__
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
#endif
  return true;
}();

const platform::Bytes& page() {
  static const platform::Bytes bytes = [] {
    nlohmann::json data = nlohmann::json::array();
    for (int i = 0; i < 1000; ++i) {
      data.push_back({
          {"id", "t" + std::to_string(i)},
          {"merchant",
           {{"id", "m1"}, {"entity", "e1"}, {"dba", "Shop"}, {"status", 2}, {"creator", "l1"}, {"modifier", "l1"}}},
          {"payment", {{"method", 2}, {"number", "411111******1111"}}},
          {"fortxn", i % 2 == 0 ? nlohmann::json("t0") : nlohmann::json(nullptr)},
          {"type", 1},
          {"origin", 1},
          {"status", i % 3 == 0 ? nlohmann::json("3") : nlohmann::json(1)},
          {"total", 1000 + i},
          {"tax", 80},
          {"approved", "1080"},
          {"entryMode", 5},
          {"currency", "USD"},
          {"first", "Ada"},
          {"last", "Lovelace"},
          {"email", "ada@example.com"},
          {"authCode", "A1B2C3"},
          {"authorization", "123456"},
          {"order", "o-" + std::to_string(i)},
          {"captured", "2019-03-04T10:11:12.345Z"},
          {"signature", 1},
          {"swiped", 0},
          {"created", "2019-03-04 10:11:12.1234"},
          {"modified", "2019-03-04T10:11:12Z"},
          {"creator", "l1"},
          {"modifier", "l1"},
      });
    }
    const std::string text = nlohmann::json{{"response", {{"data", data}, {"details", {{"requestID", "r"}}}}}}.dump();
    return platform::Bytes(text.begin(), text.end());
  }();
  return bytes;
}

void BM_NlohmannParseOnly(benchmark::State& state) {
  const auto& bytes = page();
  for (auto _ : state) {
    auto document = nlohmann::json::parse(bytes.begin(), bytes.end());
    benchmark::DoNotOptimize(document);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_NlohmannParseOnly)->Unit(benchmark::kMillisecond);

void BM_DecodeTransactionPage(benchmark::State& state) {
  const auto& bytes = page();
  for (auto _ : state) {
    const TelvoraJSON document = TelvoraUtilities::parseJSON(bytes);
    const platform::json::Decoder root(document);
    std::vector<std::shared_ptr<TelvoraTxn>> records;
    records.reserve(1000);
    root.container().nested("response", [&](const platform::json::Decoder& response) {
      response.container().nested("data", [&](const platform::json::Decoder& data) {
        data.forEachElement(
            [&](const platform::json::Decoder& element) { records.push_back(std::make_shared<TelvoraTxn>(element)); });
      });
    });
    if (records.size() != 1000) state.SkipWithError("page did not decode");
    benchmark::DoNotOptimize(records);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_DecodeTransactionPage)->Unit(benchmark::kMillisecond);

}  // namespace
