// Memory of a long run of random operations on one maker and link, in one process on virtual time: an
// application's sales (chip, swipe, tap), "charge" pressed twice, the link lost in the middle of a sale and the
// reader connected again, a hang-up and connect right after a sale, a status call, the manager started again, a
// change to the counter's other reader and back, and idle spells of up to an hour with the reader connected, drawn
// from a fixed seed.
//
// Counters: heap (allocated, not freed) and resident memory after the first tenth of the operations and at the
// end, and their growth per 1,000 operations between those two; threads, descriptors, platform timers and the
// simulated scheduler's thread records added over the same operations (each operation starts threads: the
// records must not pile up). `RANDOM_OPS=N` in the environment runs N operations instead, and `RANDOM_OPS_LIST`
// prints the figures every 100 operations on standard error.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>

#include "bench/examples/LongRun.h"
#include "drivers/halvek/sdk/channel/links/CH3_GenericChannelController.h"
#include "examples/card_payment/PointOfSale.h"
#include "examples/card_payment/SimulatedWorld.h"
#include "platform/Console.h"
#include "tests/examples/PaymentStacks.h"
#include "tools/gateway/GatewaySimulator.h"

namespace {

using namespace std::chrono_literals;

using bench_census::Census;
using bench_census::census;

void BM_RandomOperations(benchmark::State& state, pos::Reader reader, pos::Link link) {
  platform::Console::setSink([](const std::string&) {});
  const char* override = std::getenv("RANDOM_OPS");
  const int operations = override != nullptr ? std::atoi(override) : static_cast<int>(state.range(0));
  const bool list = std::getenv("RANDOM_OPS_LIST") != nullptr;
  for (auto _ : state) {
    Census early;
    Census atEnd;
    int approved = 0;
    {
      pos::Options o;
      o.quiet = true;
      o.reader = reader;
      o.link = link;
      const auto fresh = bench_census::freshWorld(o);
      pos::SimulatedWorld& world = *fresh;
      const auto runUntil = [&world](const std::function<bool()>& p, std::chrono::milliseconds limit) {
        return world.sim().runUntil(p, limit);
      };
      pos::PointOfSale::Gateway g{toolgateway::GatewaySimulator::kHostName, pos::SimulatedWorld::kUser,
                                  pos::SimulatedWorld::kPassword, std::nullopt, pos::SimulatedWorld::kMerchant};
      pos::PointOfSale app(o, g, runUntil);
      app.start();
      world.attachReader();
      const auto address = world.readerAddress();
      if (app.connect(address.text, address.byDeviceId) || app.logIn()) {
        state.SkipWithError("the reader did not connect");
        break;
      }
      std::mt19937 pick(7);
      const auto sale = [&](pos::Card card, pos::PointOfSale::Press press = {}) {
        world.useCard(card);
        world.preparePayment();
        approved += app.pay(12.34, std::move(press)).kind == pos::Outcome::Kind::approved ? 1 : 0;
      };
      bool connected = true;
      for (int op = 0; op < operations; ++op) {
        if (!connected) connected = !app.connect(address.text, address.byDeviceId);
        switch (pick() % 10) {
          case 0:
            sale(pos::Card::chip);
            break;
          case 1:
            sale(pos::Card::swipe);
            break;
          case 2:
            sale(pos::Card::tap);
            break;
          case 3: {
            pos::PointOfSale::Press twice;
            twice.presses = 2;
            twice.beforeEachAgain = [&] { world.presentCardAgain(); };
            sale(pos::Card::chip, twice);
            break;
          }
          case 4: {
            pos::PointOfSale::Press lost;
            lost.atCardWait = [&] {
              if (link == pos::Link::audio) {
                world.unplugJack();
              } else {
                app.hangUp();
              }
            };
            sale(pos::Card::chip, lost);
            if (link == pos::Link::audio) world.replugJack();
            connected = false;
            break;
          }
          case 5:
            app.hangUp();
            connected = false;
            break;
          case 6:
            app.askDeviceData();
            world.sim().runFor(5s);
            break;
          case 7:
            app.start();
            world.sim().runFor(1s);
            connected = false;
            break;
          case 8: {
            const auto [otherReader, otherLink] = pos::SimulatedWorld::otherReaderFor(reader, link);
            world.useReader(otherReader, otherLink);
            const auto other = world.readerAddress();
            const bool there = !app.switchReader(otherReader, otherLink, other.text, other.byDeviceId);
            if (there) sale(pos::Card::chip);
            world.useReader(reader, link);
            connected = !app.switchReader(reader, link, address.text, address.byDeviceId);
            break;
          }
          default:
            world.sim().runFor(std::chrono::minutes(1 + pick() % 60));
            break;
        }
        world.gateway()->clearRecords("/sessions");
        if (op + 1 == operations / 10) early = census();
        if (list && (op + 1) % 100 == 0) {
          const Census now = census();
          std::fprintf(stderr, "op %d: %ld KB heap, %ld KB resident, %d threads, %d fds, %zu timers, %zu records\n",
                       op + 1, now.heapKB, now.rssKB, now.threads, now.fds, now.timers, now.threadRecords);
        }
      }
      atEnd = census();
      app.disconnect();
      world.sim().runFor(1s);
      payment_test::resetStacks();
      drennik::CH3_GenericChannelController::tearDownForTesting();
    }
    const double thousands = (operations - operations / 10) / 1000.0;
    state.counters["approved"] = approved;
    state.counters["heap_early_KB"] = static_cast<double>(early.heapKB);
    state.counters["heap_end_KB"] = static_cast<double>(atEnd.heapKB);
    state.counters["heap_growth_per_1000_ops_KB"] = static_cast<double>(atEnd.heapKB - early.heapKB) / thousands;
    state.counters["rss_growth_per_1000_ops_KB"] = static_cast<double>(atEnd.rssKB - early.rssKB) / thousands;
    state.counters["threads_added"] = atEnd.threads - early.threads;
    state.counters["fds_added"] = atEnd.fds - early.fds;
    state.counters["timers_added"] = static_cast<double>(atEnd.timers) - static_cast<double>(early.timers);
    state.counters["thread_records_added"] =
        static_cast<double>(atEnd.threadRecords) - static_cast<double>(early.threadRecords);
  }
  platform::Console::setSink(nullptr);
}
BENCHMARK_CAPTURE(BM_RandomOperations, corvane_audio, pos::Reader::corvane, pos::Link::audio)
    ->Arg(2000)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_RandomOperations, corvane_ble, pos::Reader::corvane, pos::Link::ble)
    ->Arg(2000)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_RandomOperations, halvek_audio, pos::Reader::halvek, pos::Link::audio)
    ->Arg(2000)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_RandomOperations, halvek_ble, pos::Reader::halvek, pos::Link::ble)
    ->Arg(2000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
