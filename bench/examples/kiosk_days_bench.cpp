// An unattended kiosk's memory over its days in one process.
//
// A day: the application logs in to the gateway, looks its merchant up, takes one card payment through the
// example's application (simulated HALVEK reader on Bluetooth LE, simulated gateway on loopback HTTPS), searches
// the day's transactions, checks each for a refund and refunds 1.00 of the day's sale. The kiosk then stands idle
// with the reader connected (until the next morning, or a quarter of an hour). Everything runs on virtual time in
// one simulation, as a kiosk's own tests would run it. The peers' stores are cleared each day (the gateway's
// requests, sessions and transactions, the reader's commands), so what remains is what the toolkit, the platform
// and the simulation hold.
//
// Counters: resident memory and heap (allocated, not freed) after the first day and at the end, their growth per
// day between those two, and threads, descriptors and platform timers added over the same days.
//  - trace:0 keeps no scheduling trace (Simulation::setTraceLimit(0)), as a long run should: what grows then is
//    the toolkit's.
//  - trace:1 keeps the simulation's default trace, 16 bytes a scheduling event up to kDefaultTraceLimit events
//    (16 MB); an idle connected reader alone makes some 70,000 events an hour. `trace_events` is how many it
//    holds at the end: it grows day by day until the limit, then stays there.
// In the environment, `KIOSK_DAYS_LIST` prints the figures day by day on standard error and `KIOSK_DAYS=N` runs N
// days instead.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/examples/LongRun.h"
#include "drivers/halvek/sdk/channel/links/CH3_GenericChannelController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_MainController.h"
#include "examples/card_payment/PointOfSale.h"
#include "examples/card_payment/SimulatedWorld.h"
#include "gateway_client/core/TelvoraGlobals.h"
#include "gateway_client/core/TelvoraMaster.h"
#include "gateway_client/core/TelvoraRequest.h"
#include "gateway_client/core/TelvoraSearchParameter.h"
#include "gateway_client/model/TelvoraTxn.h"
#include "platform/Console.h"
#include "tests/examples/PaymentStacks.h"
#include "tools/gateway/GatewaySimulator.h"

namespace {

using namespace std::chrono_literals;

using bench_census::Census;
using bench_census::census;

// The kiosk's back office on the gateway, each call waited for on virtual time.
class BackOffice {
 public:
  using RunUntil = std::function<bool(const std::function<bool()>&, std::chrono::milliseconds)>;
  explicit BackOffice(RunUntil runUntil) : runUntil_(std::move(runUntil)) {}

  // Log-in and merchant look-up; the session key, or nothing.
  std::optional<std::string> openDay() {
    std::optional<std::optional<std::string>> key;
    TelvoraMaster::sharedInstance().validateLoginCredentials(
        pos::SimulatedWorld::kUser, pos::SimulatedWorld::kPassword,
        [&key](bool ok, std::optional<std::string> k) { key.emplace(ok ? k : std::nullopt); });
    if (!runUntil_([&] { return key.has_value(); }, 60s) || !*key) return std::nullopt;
    bool looked = false;
    TelvoraMaster::sharedInstance().getMerchantId(**key, [&looked](bool, auto, auto) { looked = true; });
    if (!runUntil_([&] { return looked; }, 60s)) return std::nullopt;
    return *key;
  }

  // The day's transactions of the merchant, newest first.
  std::vector<std::shared_ptr<TelvoraTxn>> daysTransactions(const std::string& since) {
    TelvoraRequest<TelvoraTxn> request(std::make_shared<TelvoraTxn>());
    request.addPropertyExpansion({"payment"});
    request.addSearchParameter(
        TelvoraSearchParameter("merchant", TelvoraSearchFunction::equals, pos::SimulatedWorld::kMerchant));
    request.addSearchParameter(TelvoraSearchParameter("created", TelvoraSearchFunction::greater, since));
    request.addSearchParameter(TelvoraSearchParameter("created", TelvoraSearchFunction::sort, "desc"));
    std::vector<std::shared_ptr<TelvoraTxn>> found;
    bool done = false;
    request.load([&](auto txns, auto, auto) {
      if (txns) found = *txns;
      done = true;
    });
    runUntil_([&] { return done; }, 60s);
    return found;
  }

  // Each transaction's refund check, then a refund of 1.00 against the first; how many calls completed.
  int checksAndRefund(const std::string& sessionKey, const std::vector<std::shared_ptr<TelvoraTxn>>& txns) {
    int completed = 0;
    for (const auto& txn : txns) {
      bool done = false;
      TelvoraMaster::sharedInstance().checkTXNRefundEligible(sessionKey, txn, [&done](bool) { done = true; });
      completed += runUntil_([&] { return done; }, 60s) ? 1 : 0;
    }
    if (txns.empty()) return completed;
    bool refunded = false;
    TelvoraMaster::sharedInstance().processRefund(pos::SimulatedWorld::kMerchant, sessionKey, 1.00, txns.front(),
                                                  [&refunded](bool, auto, auto) { refunded = true; });
    completed += runUntil_([&] { return refunded; }, 60s) ? 1 : 0;
    return completed;
  }

 private:
  RunUntil runUntil_;
};

void BM_KioskDays(benchmark::State& state) {
  platform::Console::setSink([](const std::string&) {});
  const char* daysOverride = std::getenv("KIOSK_DAYS");
  const int days = daysOverride != nullptr ? std::atoi(daysOverride) : static_cast<int>(state.range(0));
  const auto idle = std::chrono::minutes(state.range(1));
  const bool keepTrace = state.range(2) != 0;
  const bool list = std::getenv("KIOSK_DAYS_LIST") != nullptr;
  for (auto _ : state) {
    Census afterFirstDay;
    Census atEnd;
    int approved = 0;
    int backOfficeCalls = 0;
    double traceEvents = 0;
    {
      pos::Options o;
      o.quiet = true;
      const auto fresh = bench_census::freshWorld(o);
      pos::SimulatedWorld& world = *fresh;
      // The example's world keeps no trace; a kiosk's own simulation keeps the default one unless told.
      if (keepTrace) world.sim().setTraceLimit(platform::sim::Simulation::kDefaultTraceLimit);
      const auto runUntil = [&world](const std::function<bool()>& p, std::chrono::milliseconds limit) {
        return world.sim().runUntil(p, limit);
      };
      pos::PointOfSale::Gateway g{toolgateway::GatewaySimulator::kHostName, pos::SimulatedWorld::kUser,
                                  pos::SimulatedWorld::kPassword, std::nullopt, pos::SimulatedWorld::kMerchant};
      pos::PointOfSale app(o, g, runUntil);
      BackOffice office(runUntil);
      app.start();
      world.attachReader();
      if (app.connect(world.readerAddress().text, world.readerAddress().byDeviceId)) {
        state.SkipWithError("the reader did not connect");
        break;
      }
      const auto firstMorning = std::chrono::system_clock::now();
      for (int day = 0; day < days; ++day) {
        const auto morning = firstMorning + std::chrono::hours(24) * day;
        world.gateway()->setNow(morning);
        const auto key = office.openDay();
        if (!key || app.logIn()) {
          state.SkipWithError("no log-in");
          break;
        }
        world.preparePayment();
        world.gateway()->clearRecords("/sessions");
        approved += app.pay().kind == pos::Outcome::Kind::approved ? 1 : 0;
        const auto txns = office.daysTransactions(toolgateway::GatewaySimulator::dateText(morning - 1h));
        backOfficeCalls += office.checksAndRefund(*key, txns);
        world.sim().runFor(idle);
        if (day == 0) afterFirstDay = census();
        if (list) {
          const Census now = census();
          std::fprintf(stderr, "day %d: %ld KB resident, %ld KB heap, %d threads, %d fds\n", day + 1, now.rssKB,
                       now.heapKB, now.threads, now.fds);
        }
      }
      atEnd = census();
      if (keepTrace) traceEvents = static_cast<double>(world.sim().trace().size());
      app.disconnect();
      world.sim().runFor(1s);
      payment_test::resetStacks();
      drennik::CH3_GenericChannelController::tearDownForTesting();
    }
    const double laterDays = days > 1 ? days - 1 : 1;
    state.counters["approved"] = approved;
    state.counters["back_office_calls"] = backOfficeCalls;
    state.counters["rss_start_KB"] = static_cast<double>(afterFirstDay.rssKB);
    state.counters["rss_end_KB"] = static_cast<double>(atEnd.rssKB);
    state.counters["rss_growth_per_day_KB"] = static_cast<double>(atEnd.rssKB - afterFirstDay.rssKB) / laterDays;
    state.counters["heap_growth_per_day_KB"] = static_cast<double>(atEnd.heapKB - afterFirstDay.heapKB) / laterDays;
    state.counters["threads_added"] = atEnd.threads - afterFirstDay.threads;
    state.counters["fds_added"] = atEnd.fds - afterFirstDay.fds;
    state.counters["trace_events"] = traceEvents;
    state.counters["timers_added"] = static_cast<double>(atEnd.timers) - static_cast<double>(afterFirstDay.timers);
  }
  platform::Console::setSink(nullptr);
}
BENCHMARK(BM_KioskDays)
    ->ArgNames({"days", "idle_min", "trace"})
    ->Args({60, 24 * 60, 0})
    ->Args({60, 15, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
