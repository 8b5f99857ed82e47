#pragma once
// The simulated Bluetooth LE radio: while a Radio lives, CentralManager::create() makes centrals on it, and the
// peripherals added to it advertise, accept connections and exchange GATT traffic with those centrals after the
// delays of its Timing. The peripherals run their handlers on a queue of their own.
//
//   platform::sim::Radio radio;
//   auto reader = radio.addPeripheral("READER 01");
//   reader->setAdvertisedServices({"FFA0"})
//       .addService({"FFA0", {{"FFA1", ble::kPropertyNotify}, {"FFA2", ble::kPropertyWrite}}})
//       .onWrite([&](const ble::UUID& c, const Bytes& v, ble::WriteType) { reader->notify("FFA1", reply(v)); });
//
// Virtual or real time: under a platform::sim::Simulation, create the radio after it and destroy it before; every
// delay below is virtual and a run replays exactly. Without one (the real back end) the same radio runs on the
// steady clock with real threads: the centrals' queues, the peripherals' queue and the test's threads run at once,
// all shared state is under the radio's lock, and every method may be called from any thread. Pick a short Timing
// there, since each delay is waited for in real time. There a new radio also starts a new stretch of the real back
// end (platform/core/World.h): drivers restart at their next use and make their centrals on it.
//
// Timing: an advertisement is heard 10 ms after a scan starts (peripherals in the order added), then every
// advertisingInterval when duplicates are allowed; a connection completes after connectDelay; every GATT exchange
// takes one connectionInterval each way and notifications leave one chunk per connection interval.
#include "platform/PlatformExport.h"
#include <memory>
#include <string>
#include <vector>

#include "platform/ble/Backend.h"
#include "platform/ble/sim/SimPeripheral.h"
#include "platform/core/Time.h"

namespace platform::sim {

namespace radio_impl {
struct RadioCore;
}

class PLATFORM_EXPORT Radio {
 public:
  struct Timing {
    Duration firstAdvertisement = std::chrono::milliseconds(10);
    Duration advertisingInterval = std::chrono::milliseconds(100);
    Duration connectDelay = std::chrono::milliseconds(30);
    Duration connectionInterval = std::chrono::milliseconds(15);
    // How long a new central takes to learn the radio's state: until its first report it is Unknown and ignores
    // scans and connects, as a phone's central does right after it is made. Zero: it knows the state at once and
    // reports it just after it is made.
    Duration powerUp = Duration::zero();
  };

  Radio();
  explicit Radio(Timing timing);
  // Uninstalls the radio; centrals still alive stop working (their requests are ignored).
  ~Radio();
  Radio(const Radio&) = delete;
  Radio& operator=(const Radio&) = delete;

  // A new advertising, connectable, present peripheral with this name (advertised as its local name too).
  std::shared_ptr<Peripheral> addPeripheral(std::string name);
  // Takes the peripheral out of range for good (connections are lost).
  void removePeripheral(const std::shared_ptr<Peripheral>& peripheral);

  // The radio's state as every central reports it; leaving PoweredOn stops scans and drops connections without
  // disconnection callbacks (as the platform does when Bluetooth is switched off). A central's state() changes
  // when its report runs on its queue, so every change is heard, in order, with the state it brought.
  void setState(ble::ManagerState state);
  ble::ManagerState state() const;
  // Whether every central alive has run all its state reports and shows `state` (a test waits for this before it
  // relies on all of them knowing a change).
  bool everyCentralShows(ble::ManagerState state) const;

  // Number of centrals alive on this radio.
  std::size_t centralCount() const;

 private:
  std::shared_ptr<radio_impl::RadioCore> core_;
  std::shared_ptr<ble::Backend> previous_;
};

}  // namespace platform::sim
