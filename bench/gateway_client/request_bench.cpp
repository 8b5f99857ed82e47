// Per-request cost of the gateway client without the network: forming a request's URL and headers, and decoding
// a reply envelope into records.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "gateway_client/core/TelvoraEnvelope.h"
#include "gateway_client/core/TelvoraGlobals.h"
#include "gateway_client/core/TelvoraNetworkRequest.h"
#include "gateway_client/core/TelvoraRequest.h"
#include "gateway_client/model/TelvoraTxn.h"
#include "platform/Console.h"

namespace {

void quietConsole() { platform::Console::setSink([](const std::string&) {}); }

platform::Bytes page(int records) {
  nlohmann::json data = nlohmann::json::array();
  for (int i = 0; i < records; ++i) {
    data.push_back({{"id", "t" + std::to_string(i)},
                    {"creator", "l1"},
                    {"modifier", "l1"},
                    {"merchant", "m1"},
                    {"type", 1},
                    {"status", 3},
                    {"total", 1000 + i},
                    {"approved", 1000 + i},
                    {"currency", "USD"},
                    {"entryMode", "5"},
                    {"captured", "2019-03-04T10:11:12.345Z"},
                    {"payment", {{"method", 2}, {"number", "411111******1111"}}}});
  }
  nlohmann::json body = {{"response", {{"data", data}, {"details", {{"requestID", "r"}, {"page", {{"current", 1}, {"last", 1}}}}}}}};
  std::string text = body.dump();
  return platform::Bytes(text.begin(), text.end());
}

// URL, query and header map of a paged, expanded, searched load, with the transport's credential headers.
void BM_RequestFormation(benchmark::State& state) {
  quietConsole();
  TelvoraSetAPIHostname("gateway.example");
  TelvoraSetSessionKey("SESSION");
  for (auto _ : state) {
    TelvoraRequest<TelvoraTxn> request(std::make_shared<TelvoraTxn>());
    request.addPropertyExpansion({"payment"});
    request.addPropertyExpansion({"fortxn"});
    request.pageNumber = 2;
    request.pageLimit = 50;
    request.addSearchParameter(TelvoraSearchParameter("merchant", TelvoraSearchFunction::equals, "M 1&2"));
    std::string url = request.url() + request.loadQuery();
    auto configuration = TelvoraNetworkRequest::configureURLSession(request.loadHeaders());
    bool ok = telvora_core::isAcceptableRequestURL(url) &&
              telvora_core::areAcceptableHeaders(configuration.httpAdditionalHeaders);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(BM_RequestFormation);

// A reply of N transactions decoded, console copy included (to a discarding sink).
void BM_EnvelopeDecoding(benchmark::State& state) {
  quietConsole();
  const platform::Bytes body = page(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto result = makeModel<TelvoraTxn>(body);
    benchmark::DoNotOptimize(result.models);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EnvelopeDecoding)->Arg(1)->Arg(50);

// One whole request as the client spends it apart from the wire: the load's URL and headers are formed and checked,
// then a reply of N records is decoded through the request's own reply handling.
void BM_RequestPerCall(benchmark::State& state) {
  quietConsole();
  TelvoraSetAPIHostname("gateway.example");
  TelvoraSetSessionKey("SESSION");
  const platform::Bytes body = page(static_cast<int>(state.range(0)));
  platform::http::Response response;
  response.statusCode = 200;
  for (auto _ : state) {
    TelvoraRequest<TelvoraTxn> request(std::make_shared<TelvoraTxn>());
    request.addPropertyExpansion({"payment"});
    request.pageNumber = 1;
    request.pageLimit = 50;
    request.addSearchParameter(TelvoraSearchParameter("merchant", TelvoraSearchFunction::equals, "M1"));
    std::string url = request.url() + request.loadQuery();
    auto configuration = TelvoraNetworkRequest::configureURLSession(request.loadHeaders());
    bool ok = telvora_core::isAcceptableRequestURL(url) &&
              telvora_core::areAcceptableHeaders(configuration.httpAdditionalHeaders);
    benchmark::DoNotOptimize(ok);
    size_t records = 0;
    TelvoraRequest<TelvoraTxn>::buildModelsAndComplete(
        body, response, std::nullopt,
        [&records](auto txns, auto, auto) { records = txns ? txns->size() : 0; });
    benchmark::DoNotOptimize(records);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RequestPerCall)->Arg(1)->Arg(50);

}  // namespace
