// The card payment's costs. Round trip: the SDK's own CPU for one reader command, from the application's call on
// the card-reader manager (getDeviceData) to its delegate callback (didReceiveDeviceInfo), through the HALVEK
// adapter, facade and protocol controller, or the Corvane adapter, reader facade and device object, on a
// zero-latency link whose reader answers at once, on virtual time (process CPU: the simulated scheduler runs one
// thread at a time). Soak: 10,000 payments in one process through the
// example's application, the simulated reader and the simulated gateway on loopback HTTPS, as `card_payment
// --repeat 10000` runs them: resident memory growth after the first 1,000 payments, and threads and file
// descriptors left once the world is gone.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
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
#include "drivers/halvek/sdk/facade/HVDeviceController.h"
#include "examples/card_payment/PointOfSale.h"
#include "examples/card_payment/SimulatedWorld.h"
#include "platform/Console.h"
#include "platform/sim/Simulation.h"
#include "reader_manager/VarneloRDRMgr.h"
#include "tests/drivers/halvek/sdk/emv/ZazEvezovTestChannel.h"

namespace {

using R = halvek_sim::ZazEvezovReaderResponder;

// User-mode CPU of the process: the path's own work without the kernel time of the simulated scheduler's hand-offs
// between threads (futex sleeps and wake-ups), which process CPU time includes.
std::chrono::microseconds userCpu() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return std::chrono::seconds(usage.ru_utime.tv_sec) + std::chrono::microseconds(usage.ru_utime.tv_usec);
}

class DeviceInfoCounter final : public VarneloRDRMgrDelegate {
 public:
  int deviceInfos = 0;
  void didReceiveDeviceInfo(const std::optional<platform::Dictionary>&) override { ++deviceInfos; }
};

void BM_AppToDelegateRoundTrip_HALVEK(benchmark::State& state) {
  platform::Console::setSink([](const std::string&) {});
  {
    platform::sim::Simulation sim(7);
    zaz_test::TestChannel channel(true);
    channel.replyDelay = std::chrono::milliseconds(0);
    channel.btv4Connected = true;
    const platform::Bytes reply = R::c11Frame(0, 0, 0, R::payload("0001", R::tlvHex("DF0D", "312E302E30")));
    channel.reader = [&](const platform::Bytes& frame) -> std::vector<platform::Bytes> {
      const auto request = R::parseFrame(frame);
      if (!request || request->isChannelAck || request->commandId != "8000") return {};
      return {reply};
    };
    zaz_test::Recorder unused;
    zaz_test::prepareController(&channel, &unused);
    drennik::HVDeviceController::resetForTesting();
    drennik::DeviceControllerHALVEK::resetForTesting();
    drennik::TransactionControllerHALVEK::resetForTesting();
    auto& rdr = VarneloRDRMgr::sharedInstance();
    rdr.resetForTesting();
    auto app = std::make_shared<DeviceInfoCounter>();
    rdr.setDelegate(app);
    rdr.startVarneloRDRMgr(VarneloSharedAttr::VarneloSupportedReaders::reader_HALVEK);
    sim.runFor(std::chrono::milliseconds(50));

    const auto userBefore = userCpu();
    for (auto _ : state) {
      const int before = app->deviceInfos;
      rdr.getDeviceData();
      if (!sim.runUntil([&] { return app->deviceInfos > before; }, std::chrono::seconds(5))) {
        state.SkipWithError("no device information came back");
        break;
      }
    }
    state.counters["user_us"] = benchmark::Counter(static_cast<double>((userCpu() - userBefore).count()),
                                                   benchmark::Counter::kAvgIterations);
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
  platform::Console::setSink(nullptr);
}
BENCHMARK(BM_AppToDelegateRoundTrip_HALVEK)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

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

void resetCorvane() {
  morvask::DUV_Device::bypassOutput(false);
  morvask::DUV_Device::resetForTesting();
  morvask::RezIdo::resetForTesting();
  morvask::DUV_VU3300::resetForTesting();
  morvask::setCRVNFacadeForTesting(nullptr);
  morvask::DeviceControllerCRVN::resetForTesting();
  morvask::TransactionControllerCRVN::resetForTesting();
}

// The same application call to delegate callback with a Corvane reader: the device adapter asks the reader for its
// terminal data through the reader facade and the device object.
void BM_AppToDelegateRoundTrip_Corvane(benchmark::State& state) {
  platform::Console::setSink([](const std::string&) {});
  {
    platform::sim::Simulation sim(7);
    resetCorvane();
    morvask::RezIdo::disableAudioDetection();
    morvask::DUV_Device::setDeviceType(8);
    morvask::DUV_Device::sharedController().assignBypassDelegate(std::make_shared<InstantCorvaneReader>());
    morvask::DUV_Device::bypassOutput(true);
    auto& rdr = VarneloRDRMgr::sharedInstance();
    rdr.resetForTesting();
    auto app = std::make_shared<DeviceInfoCounter>();
    rdr.setDelegate(app);
    rdr.startVarneloRDRMgr(VarneloSharedAttr::VarneloSupportedReaders::reader_CORVANE);
    sim.runFor(std::chrono::milliseconds(50));

    const auto userBefore = userCpu();
    for (auto _ : state) {
      const int before = app->deviceInfos;
      rdr.getDeviceData();
      if (!sim.runUntil([&] { return app->deviceInfos > before; }, std::chrono::seconds(5))) {
        state.SkipWithError("no device information came back");
        break;
      }
    }
    state.counters["user_us"] = benchmark::Counter(static_cast<double>((userCpu() - userBefore).count()),
                                                   benchmark::Counter::kAvgIterations);
    rdr.resetForTesting();
    resetCorvane();
  }
  platform::Console::setSink(nullptr);
}
BENCHMARK(BM_AppToDelegateRoundTrip_Corvane)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

long residentKB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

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

int entriesIn(const char* dir) {
  int n = 0;
  if (DIR* d = opendir(dir)) {
    while (dirent* e = readdir(d)) n += e->d_name[0] == '.' ? 0 : 1;
    closedir(d);
  }
  return n;
}

void BM_Soak10000Payments(benchmark::State& state) {
  platform::Console::setSink([](const std::string&) {});
  const int payments = static_cast<int>(state.range(0));
  for (auto _ : state) {
    const int threadsBefore = entriesIn("/proc/self/task");
    const int fdsBefore = entriesIn("/proc/self/fd") - 1;  // less the one opendir holds
    long rssAfterFirst = 0;
    long rssAfterFifth = 0;
    long rssAtEnd = 0;
    int approved = 0;
    {
      pos::Options o;
      o.quiet = true;
      pos::SimulatedWorld world(o, false);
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
        if (i + 1 == payments / 10) rssAfterFirst = residentKB();
        if (i + 1 == payments / 5) rssAfterFifth = residentKB();
        if (std::getenv("SOAK_LIST") != nullptr && (i + 1) % 1000 == 0) {
          std::fprintf(stderr, "after %d payments: %ld KB\n", i + 1, residentKB());
        }
      }
      rssAtEnd = residentKB();
      app.disconnect();
    }
    state.counters["approved"] = approved;
    state.counters["rss_growth_after_first_tenth_KB"] = static_cast<double>(rssAtEnd - rssAfterFirst);
    // The simulation keeps the first million scheduling events of its trace (about 16 MB, full after some 1,500
    // payments): growth after the first fifth leaves that out.
    state.counters["rss_growth_after_first_fifth_KB"] = static_cast<double>(rssAtEnd - rssAfterFifth);
    state.counters["rss_end_KB"] = static_cast<double>(rssAtEnd);
    state.counters["threads_left"] = entriesIn("/proc/self/task") - threadsBefore;
    state.counters["fds_left"] = entriesIn("/proc/self/fd") - 1 - fdsBefore;
    if (std::getenv("SOAK_LIST") != nullptr) {
      for (const auto& t : listing("/proc/self/task", true)) std::fprintf(stderr, "thread %s\n", t.c_str());
      for (const auto& f : listing("/proc/self/fd", false)) std::fprintf(stderr, "fd %s\n", f.c_str());
    }
  }
  platform::Console::setSink(nullptr);
}
BENCHMARK(BM_Soak10000Payments)->Arg(100)->Arg(10000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
