// The card payment's costs.
//
// Round trip: the CPU of one reader command, from the application's call on the card-reader manager
// (getDeviceData) to its delegate callback (didReceiveDeviceInfo), through the HALVEK adapter, facade and protocol
// controller, or the Corvane adapter, reader facade and device object, on a zero-latency link whose reader answers
// at once, with the main-queue work the call leaves behind run as the application's main loop would run it.
// Counters per round trip: user-mode and kernel CPU of the process (µs) and its context switches.
//  - simulated: the deterministic scheduler of the tests, on virtual time, its threads on one core (only one runs at
//    a time). Process CPU is the SDK's code plus the thread hand-overs it asks for, each a futex sleep and wake-up
//    on that core (the kernel time); `user_us` is the code alone, with the scheduler's bookkeeping (about a fifth
//    of it: every platform lock and hand-over goes through the scheduler).
//  - real_threads (HALVEK): real worker threads on the steady clock, as in an application; the reply handler's
//    fixed 0.12 s wait is scaled down to 1.2 ms (waiting costs wall time, not CPU). Its process CPU is what an
//    application pays: the SDK plus its thread hand-offs (the platform spins a few microseconds on each before
//    sleeping). The Corvane path runs on the calling thread: on real time it would add only the reader pacing
//    (fixed pauses before each send and read), so it is measured on the simulated scheduler alone.
//
// Soak: 10,000 payments in one process through the example's application, the simulated reader and the simulated
// gateway on loopback HTTPS, as `card_payment --repeat 10000` runs them: resident memory and heap growth after the
// first 1,000 payments, threads, descriptors and platform timers added from payment 1,000 to the end, and what is
// left once the world is gone. A first world of 100 payments warms the process up: what lives for the process from
// the first request on (the HTTP transfer engine, one thread and its wake-up socket pair) is there before the
// 10,000-payment world is counted.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "drivers/corvane/adapter/CRVNFacadeSource.h"
#include "drivers/corvane/adapter/DeviceControllerCRVN.h"
#include "drivers/corvane/adapter/TransactionControllerCRVN.h"
#include "drivers/corvane/sdk/DUV_VU3300.h"
#include "drivers/corvane/sdk/device/DUV_Device.h"
#include "drivers/corvane/sdk/device/DUV_DeviceFraming.h"
#include "drivers/corvane/sdk/rezido/RezIdo.h"
#include "drivers/halvek/adapter/DeviceControllerHALVEK.h"
#include "drivers/halvek/adapter/TransactionControllerHALVEK.h"
#include "drivers/halvek/sdk/channel/links/CH3_GenericChannelController.h"
#include "drivers/halvek/sdk/facade/HVDeviceController.h"
#include "bench/examples/LongRun.h"
#include "examples/card_payment/PointOfSale.h"
#include "examples/card_payment/SimulatedWorld.h"
#include "gateway_client/core/TelvoraGlobals.h"
#include "gateway_client/core/TelvoraRDRTransMgr.h"
#include "platform/Console.h"
#include "platform/UserDefaults.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/RunLoop.h"
#include "platform/sim/Simulation.h"
#include "reader_manager/VarneloMaster.h"
#include "reader_manager/VarneloRDRMgr.h"
#include "tests/drivers/halvek/sdk/emv/ZazEvezovTestChannel.h"
#include "tests/examples/PaymentStacks.h"

namespace {

using R = halvek_sim::ZazEvezovReaderResponder;
using std::chrono::microseconds;

enum class Backend { real, simulated };

struct ProcessUsage {
  microseconds user{};
  microseconds system{};
  long switches = 0;  // voluntary and involuntary context switches
};

ProcessUsage processUsage() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto us = [](const timeval& t) { return std::chrono::seconds(t.tv_sec) + microseconds(t.tv_usec); };
  return {us(u.ru_utime), us(u.ru_stime), u.ru_nvcsw + u.ru_nivcsw};
}

// Main-queue work runs on virtual time under a simulation, on the calling (main) thread's real loop otherwise.
// The simulated scheduler runs one thread at a time, so its threads share one core: each hand-over is then a
// switch on that core, not a wake-up sent to another core whose caches must fetch the SDK's state again (which
// made the figure swing by a factor of three with where the kernel happened to place the threads).
class World {
 public:
  explicit World(Backend backend) {
    if (backend != Backend::simulated) return;
    if (sched_getaffinity(0, sizeof saved_, &saved_) == 0) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(sched_getcpu(), &one);
      pinned_ = sched_setaffinity(0, sizeof one, &one) == 0;  // threads created from here on inherit it
    }
    sim_.emplace(7);
  }
  ~World() {
    sim_.reset();
    if (pinned_) sched_setaffinity(0, sizeof saved_, &saved_);
  }
  World(const World&) = delete;
  World& operator=(const World&) = delete;
  void runFor(platform::Duration d) {
    if (sim_) {
      sim_->runFor(d);
    } else {
      platform::RunLoop::main().runFor(d);
    }
  }
  [[nodiscard]] bool runUntil(const std::function<bool()>& pred, platform::Duration limit) {
    return sim_ ? sim_->runUntil(pred, limit) : platform::RunLoop::main().runUntil(pred, limit);
  }

 private:
  cpu_set_t saved_{};
  bool pinned_ = false;
  std::optional<platform::sim::Simulation> sim_;
};

class DeviceInfoCounter final : public VarneloRDRMgrDelegate {
 public:
  std::atomic<int> deviceInfos{0};
  void didReceiveDeviceInfo(const std::optional<platform::Dictionary>&) override { ++deviceInfos; }
};

// The timed loop shared by both readers.
void measureRoundTrips(benchmark::State& state, World& world, const DeviceInfoCounter& app) {
  auto& rdr = VarneloRDRMgr::sharedInstance();
  const ProcessUsage before = processUsage();
  for (auto _ : state) {
    const int count = app.deviceInfos.load();
    rdr.getDeviceData();
    if (!world.runUntil([&] { return app.deviceInfos.load() > count; }, std::chrono::seconds(5))) {
      state.SkipWithError("no device information came back");
      break;
    }
    while (platform::drainMainQueue() > 0) {
    }
  }
  const ProcessUsage after = processUsage();
  auto perRoundTrip = [](double v) { return benchmark::Counter(v, benchmark::Counter::kAvgIterations); };
  state.counters["user_us"] = perRoundTrip(static_cast<double>((after.user - before.user).count()));
  state.counters["system_us"] = perRoundTrip(static_cast<double>((after.system - before.system).count()));
  state.counters["switches"] = perRoundTrip(static_cast<double>(after.switches - before.switches));
}

void BM_AppToDelegateRoundTrip_HALVEK(benchmark::State& state, Backend backend) {
  platform::Console::setSink([](const std::string&) {});
  if (backend == Backend::real) drennik::ZazEvezov3_MainController::setTimeScaleForTesting(0.01);
  {
    World world(backend);
    zaz_test::TestChannel channel(true);
    channel.replyDelay = std::chrono::milliseconds(0);
    channel.btv4Connected = true;
    // The reader answers the device-information command at once. Frames it has seen are answered from memory, so
    // the round trip costs what the SDK does, not what the simulated reader spends parsing a frame.
    const platform::Bytes reply = R::c11Frame(0, 0, 0, R::payload("0001", R::tlvHex("DF0D", "312E302E30")));
    std::map<platform::Bytes, bool> answers;
    channel.reader = [&](const platform::Bytes& frame) -> std::vector<platform::Bytes> {
      auto known = answers.find(frame);
      if (known == answers.end()) {
        const auto request = R::parseFrame(frame);
        known = answers.emplace(frame, request && !request->isChannelAck && request->commandId == "8000").first;
      }
      if (!known->second) return {};
      return {reply};
    };
    zaz_test::Recorder unused;
    zaz_test::prepareController(&channel, &unused);
    // A debugging aid of the tests, off in release builds.
    drennik::ZazEvezov3_MainController::setOwnerChecksEnabled(false);
    drennik::HVDeviceController::resetForTesting();
    drennik::DeviceControllerHALVEK::resetForTesting();
    drennik::TransactionControllerHALVEK::resetForTesting();
    auto& rdr = VarneloRDRMgr::sharedInstance();
    rdr.resetForTesting();
    auto app = std::make_shared<DeviceInfoCounter>();
    rdr.setDelegate(app);
    rdr.startVarneloRDRMgr(VarneloSharedAttr::VarneloSupportedReaders::reader_HALVEK);
    world.runFor(std::chrono::milliseconds(50));

    measureRoundTrips(state, world, *app);
    channel.clearSent();

    rdr.resetForTesting();
    drennik::DeviceControllerHALVEK::resetForTesting();
    drennik::TransactionControllerHALVEK::resetForTesting();
    drennik::HVDeviceController::resetForTesting();
    auto& ctl = drennik::ZazEvezov3_MainController::sharedController();
    ctl.setDelegate(nullptr);
    ctl.cancelAllCallbackSelector();
    ctl.stopTimerInAllThread();
    drennik::ZazEvezov3_MainController::resetForTesting(&channel);
  }
  drennik::ZazEvezov3_MainController::setTimeScaleForTesting(1.0);
  platform::Console::setSink(nullptr);
}
BENCHMARK_CAPTURE(BM_AppToDelegateRoundTrip_HALVEK, real_threads, Backend::real)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_AppToDelegateRoundTrip_HALVEK, simulated, Backend::simulated)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond);

// A Corvane reader on a zero-latency link (the device object's bypass): every frame is answered at once with an
// empty OK reply to its command.
class InstantCorvaneReader final : public morvask::DUV_Device_Delegate {
 public:
  bool implementsBypassData() const override { return true; }
  void bypassData(const platform::Bytes& frame) override {
    const uint8_t command = frame.size() > kCommandByte ? frame[kCommandByte] : 0;
    auto reply = morvask::duv::revoFrame(command, 0x00, platform::Bytes{});
    std::swap(reply[reply.size() - 2], reply[reply.size() - 1]);  // the reader sends its CRC low byte first
    morvask::DUV_Device::sharedController().processBypassResponse(reply);
  }

 private:
  static constexpr std::size_t kCommandByte = 10;
};


// The same application call to delegate callback with a Corvane reader: the device adapter asks the reader for its
// terminal data through the reader facade and the device object, all on the calling thread.
void BM_AppToDelegateRoundTrip_Corvane(benchmark::State& state, Backend backend) {
  platform::Console::setSink([](const std::string&) {});
  {
    World world(backend);
    payment_test::resetCorvaneStack();
    morvask::RezIdo::disableAudioDetection();
    morvask::DUV_Device::setDeviceType(8);
    morvask::DUV_Device::sharedController().assignBypassDelegate(std::make_shared<InstantCorvaneReader>());
    morvask::DUV_Device::bypassOutput(true);
    auto& rdr = VarneloRDRMgr::sharedInstance();
    rdr.resetForTesting();
    auto app = std::make_shared<DeviceInfoCounter>();
    rdr.setDelegate(app);
    rdr.startVarneloRDRMgr(VarneloSharedAttr::VarneloSupportedReaders::reader_CORVANE);
    world.runFor(std::chrono::milliseconds(50));

    measureRoundTrips(state, world, *app);

    rdr.resetForTesting();
    payment_test::resetCorvaneStack();
  }
  platform::Console::setSink(nullptr);
}
BENCHMARK_CAPTURE(BM_AppToDelegateRoundTrip_Corvane, simulated, Backend::simulated)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond);

// What is in a /proc folder: thread names or descriptor targets, one per entry.
std::vector<std::string> listing(const std::string& dir, bool threads) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      const std::string path = dir + "/" + e->d_name;
      if (threads) {
        std::ifstream comm(path + "/comm");
        std::string name;
        std::getline(comm, name);
        out.push_back(name);
      } else {
        char target[256] = {};
        const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
        out.push_back(n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "?");
      }
    }
    closedir(d);
  }
  return out;
}

using bench_census::Census;
using bench_census::census;

void BM_Soak10000Payments(benchmark::State& state) {
  platform::Console::setSink([](const std::string&) {});
  const int payments = static_cast<int>(state.range(0));
  const bool list = std::getenv("SOAK_LIST") != nullptr;
  for (auto _ : state) {
    const Census before = census();
    Census afterFirstTenth;
    Census atEnd;
    int approved = 0;
    {
      pos::Options o;
      o.quiet = true;
      const auto fresh = bench_census::freshWorld(o);
      pos::SimulatedWorld& world = *fresh;
      pos::PointOfSale::Gateway g{toolgateway::GatewaySimulator::kHostName, pos::SimulatedWorld::kUser,
                                  pos::SimulatedWorld::kPassword, std::nullopt, pos::SimulatedWorld::kMerchant};
      pos::PointOfSale app(o, g, [&world](const std::function<bool()>& p, std::chrono::milliseconds limit) {
        return world.sim().runUntil(p, limit);
      });
      app.start();
      world.attachReader();
      if (app.connect(world.readerAddress().text, world.readerAddress().byDeviceId) || app.logIn()) {
        state.SkipWithError("no connection or log-in");
        break;
      }
      for (int i = 0; i < payments; ++i) {
        world.preparePayment();
        approved += app.pay().kind == pos::Outcome::Kind::approved ? 1 : 0;
        if (i + 1 == payments / 10) afterFirstTenth = census();
        if (list && (i + 1) % 1000 == 0) {
          const Census now = census();
          std::fprintf(stderr, "after %d payments: %ld KB resident, %ld KB heap\n", i + 1, now.rssKB, now.heapKB);
        }
      }
      atEnd = census();
      app.disconnect();
      world.sim().runFor(std::chrono::seconds(1));
      payment_test::resetStacks();
      drennik::CH3_GenericChannelController::tearDownForTesting();
    }
    const Census gone = census();
    state.counters["approved"] = approved;
    state.counters["rss_growth_after_first_tenth_KB"] = static_cast<double>(atEnd.rssKB - afterFirstTenth.rssKB);
    state.counters["rss_end_KB"] = static_cast<double>(atEnd.rssKB);
    state.counters["heap_growth_after_first_tenth_KB"] = static_cast<double>(atEnd.heapKB - afterFirstTenth.heapKB);
    state.counters["threads_added_after_first_tenth"] = atEnd.threads - afterFirstTenth.threads;
    state.counters["fds_added_after_first_tenth"] = atEnd.fds - afterFirstTenth.fds;
    state.counters["timers_added_after_first_tenth"] =
        static_cast<double>(atEnd.timers) - static_cast<double>(afterFirstTenth.timers);
    state.counters["threads_left"] = gone.threads - before.threads;
    state.counters["fds_left"] = gone.fds - before.fds;
    state.counters["timers_left"] = static_cast<double>(gone.timers) - static_cast<double>(before.timers);
    if (list) {
      for (const auto& t : listing("/proc/self/task", true)) std::fprintf(stderr, "thread %s\n", t.c_str());
      for (const auto& f : listing("/proc/self/fd", false)) std::fprintf(stderr, "fd %s\n", f.c_str());
    }
  }
  platform::Console::setSink(nullptr);
}
BENCHMARK(BM_Soak10000Payments)->Arg(100)->Arg(10000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
