// A reader's Bluetooth LE service on the real back end, with real threads: sends asked from two threads at once,
// and one asked by work that runs while a send waits on its thread, go out one after another, each whole, while the
// reader's confirmations and its notification come through on the central's queue.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "drivers/halvek/sdk/channel/links/CH3_BT4_PeripheralService.h"
#include "platform/ble/CentralManager.h"
#include "platform/ble/sim/Radio.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/Thread.h"

using namespace std::chrono_literals;
using drennik::CH3_BT4_PeripheralService;
using platform::Bytes;
namespace ble = platform::ble;

namespace {

// Only a guard against a hang: every wait below ends on the event it waits for.
constexpr auto kHangGuard = 60s;

// What the central and the reader's service report, and waits for it.
class Events final : public ble::CentralManagerDelegate, public drennik::PeripheralDelegate {
 public:
  void centralManagerDidUpdateState(ble::CentralManager& c) override {
    change([&] { poweredOn = c.state() == ble::ManagerState::PoweredOn; });
  }
  void didDiscover(ble::CentralManager&, const std::shared_ptr<ble::Peripheral>& p, const ble::AdvertisementData&,
                   int) override {
    change([&] { found = p; });
  }
  void didConnect(ble::CentralManager&, const std::shared_ptr<ble::Peripheral>&) override {
    change([&] { connected = true; });
  }
  void onCharacteristicFound_SendData() override {
    change([&] { sendFound = true; });
  }
  void onCharacteristicFound_ReceiveData() override {
    change([&] { receiveFound = true; });
  }
  void onReceivedBTv4Data(const Bytes&, CH3_BT4_PeripheralService*) override {
    change([&] { ++received; });
  }

  void change(const std::function<void()>& f) {
    {
      std::lock_guard<std::mutex> g(m);
      f();
    }
    cv.notify_all();
  }
  bool waitFor(const std::function<bool()>& pred) {
    std::unique_lock<std::mutex> g(m);
    return cv.wait_for(g, kHangGuard, pred);
  }

  std::mutex m;
  std::condition_variable cv;
  bool poweredOn = false;
  std::shared_ptr<ble::Peripheral> found;
  bool connected = false;
  bool sendFound = false;
  bool receiveFound = false;
  bool subscribed = false;  // the host subscribed to the reader's notifications
  int received = 0;
  int sendsDone = 0;
  // The first byte of each write the reader took, in arrival order.
  std::vector<uint8_t> written;
};

}  // namespace

TEST(BT4PeripheralServiceRealThreads, SendsFromSeveralThreadsGoOutWholeAndInTurn) {
  for (bool unacknowledged : {false, true}) {
    platform::sim::Radio::Timing timing;
    timing.connectDelay = 5ms;
    timing.connectionInterval = 2ms;
    platform::sim::Radio radio(timing);
    auto reader = radio.addPeripheral("R1");
    reader->setAdvertisedServices({"FFA0"})
        .addService({"FFA0",
                     {{"FFA1", ble::kPropertyNotify},
                      {"FFA2", ble::kPropertyWrite | ble::kPropertyWriteWithoutResponse}}});
    Events events;
    platform::Thread senderA("senderA");
    platform::Thread senderB("senderB");
    senderA.start();
    senderB.start();
    std::shared_ptr<CH3_BT4_PeripheralService> service;
    const auto send = [&](uint8_t fill) {
      service->sendBTv4DataWithDict({{"data", Bytes(150, fill)}});
      events.change([&] { ++events.sendsDone; });
    };
    reader->onSubscriptionChanged([&](const ble::UUID&, bool on) { events.change([&] { events.subscribed = on; }); });
    reader->onWrite([&](const ble::UUID&, const Bytes& value, ble::WriteType) {
      std::size_t writes = 0;
      events.change([&] {
        events.written.push_back(value.empty() ? 0 : value.front());
        writes = events.written.size();
      });
      // The reader talks while the host writes, and the first sender's thread is asked for one more send while it
      // waits.
      if (writes == 1) {
        reader->notify("FFA1", {0x01, 0x02, 0x03});
        senderA.runLoop().post([&] { send(0xCC); });
      }
    });

    auto queue = std::make_unique<platform::SerialQueue>("test.central");
    auto central = ble::CentralManager::create(&events, queue.get());
    ASSERT_TRUE(events.waitFor([&] { return events.poweredOn; }));
    central->scanForPeripherals(std::vector<ble::UUID>{ble::uuid("FFA0")});
    ASSERT_TRUE(events.waitFor([&] { return events.found != nullptr; }));
    central->connect(events.found);
    ASSERT_TRUE(events.waitFor([&] { return events.connected; }));
    service = CH3_BT4_PeripheralService::initWithPeripheral(events.found, &events);
    service->setObjHVProjectCode(11);
    service->startDiscoverServices();
    ASSERT_TRUE(events.waitFor([&] { return events.sendFound && events.receiveFound; }));
    // The reader's notification below reaches the host only once the host has subscribed to it.
    ASSERT_TRUE(events.waitFor([&] { return events.subscribed; }));
    CH3_BT4_PeripheralService::setWriteResponseMode(unacknowledged ? 1 : 0);

    senderA.runLoop().post([&] { send(0xAA); });
    senderB.runLoop().post([&] { send(0xBB); });
    const bool done = events.waitFor([&] { return events.sendsDone == 3; });
    CH3_BT4_PeripheralService::setWriteResponseMode(0);
    ASSERT_TRUE(done) << unacknowledged;
    // Each send is 9 blocks; the three never interleave. The first to start goes first; the other two follow in
    // the order they were asked, which the threads decide.
    ASSERT_TRUE(events.waitFor([&] { return events.written.size() >= 27; })) << unacknowledged;
    std::vector<uint8_t> order;
    events.change([&] { order = events.written; });
    ASSERT_EQ(order.size(), 27U) << unacknowledged;
    for (std::size_t group = 0; group < 3; ++group) {
      for (std::size_t i = 1; i < 9; ++i) EXPECT_EQ(order[group * 9 + i], order[group * 9]) << unacknowledged;
    }
    EXPECT_NE(order[0], 0xCC);
    EXPECT_NE(order[9], order[18]);
    EXPECT_TRUE(events.waitFor([&] { return events.received == 1; })) << unacknowledged;

    service->forgetDelegate(&events);
    senderA.cancel();
    senderB.cancel();
    senderA.join();
    senderB.join();
    service->reset();
    central.reset();
  }
}
