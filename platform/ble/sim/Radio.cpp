/*
 * Simulates a Bluetooth LE radio inside the process. Radio installs a back end whose centrals
 * share one RadioCore, and each central keeps its own proxy, with its own link state, for a
 * device. A request is checked under the core mutex, then posted with a delay to the central's
 * queue or to the peripherals' queue, and checked again when it runs, because the link, the scan
 * or the radio may have ended meanwhile. Functions ending in Locked expect the caller to hold the
 * core mutex; delegates and peripheral handlers are called with it released, so they can call back
 * in.
 */
#include "platform/ble/sim/Radio.h"

#include <algorithm>
#include <mutex>

#include "platform/Console.h"
#include "platform/ble/sim/RadioCore.h"
#include "platform/sim/Door.h"

namespace platform::sim {
namespace radio_impl {

using ble::PeripheralState;

namespace {
// A due time that has already passed gives a negative delay, which becomes zero.
Duration clampDelay(Duration d) { return d < Duration::zero() ? Duration::zero() : d; }
}  // namespace

// A UUID present in two services yields the first definition. The pointer leads into the device's
// own table, so use it only while the core mutex is held.
CharacteristicDef* DeviceState::findCharacteristic(const ble::UUID& uuid) {
  for (auto& s : services) {
    for (auto& c : s.characteristics) {
      if (c.uuid == uuid) return &c;
    }
  }
  return nullptr;
}

// ---- RadioCore -------------------------------------------------------------------------------------------------

void RadioCore::postPeerLocked(Duration delay, std::function<void()> fn) {
  // ~Radio clears alive and moves the queue out, so work requested after that is dropped here.
  if (!alive || !peerQueue) return;
  peerQueue->asyncAfter(clampDelay(delay), std::move(fn));
}

// Holding handlerMutex across the copy and the call makes peripheral handlers run one at a time.
// The core mutex covers only the copy; a handler that used the radio would otherwise block on it.
// The order is handlerMutex first, then the core mutex.
void RadioCore::callConnectionHandler(const std::shared_ptr<DeviceState>& device, bool connected) {
  std::lock_guard<RecursiveMutex> calling(handlerMutex);
  Peripheral::ConnectionHandler handler;
  {
    std::lock_guard<Mutex> lock(mutex);
    handler = device->onConnection;
  }
  if (handler) handler(connected);
}

// Prunes centrals that have gone as it walks the list. erase() already returns the next position,
// so only the other branch advances the iterator.
std::vector<std::shared_ptr<SimCentral>> RadioCore::liveCentralsLocked() {
  std::vector<std::shared_ptr<SimCentral>> live;
  for (auto it = centrals.begin(); it != centrals.end();) {
    if (auto c = it->lock()) {
      live.push_back(std::move(c));
      ++it;
    } else {
      it = centrals.erase(it);
    }
  }
  return live;
}

// True when at least one live central is connected to the device; a pending attempt does not
// count. Each central has its own proxy for the device, so all of them are searched.
bool RadioCore::isLinkedLocked(const DeviceState& device) {
  for (const auto& c : liveCentralsLocked()) {
    auto it = c->proxies.find(device.identifier);
    if (it != c->proxies.end() && it->second->linkState == PeripheralState::Connected) return true;
  }
  return false;
}

// Starts the device's advertising again in centrals that are scanning. This is needed because an
// advertisement that finds its device linked or silent ends without scheduling another.
void RadioCore::kickAdvertisingLocked(const std::shared_ptr<DeviceState>& device) {
  for (const auto& c : liveCentralsLocked()) {
    if (c->scanning) c->scheduleAdvertLocked(device, timing.firstAdvertisement);
  }
}

// An attempt can get a second timer this way, with the same generation. Once one of them has
// connected or failed, the other finds the proxy no longer Connecting and returns.
void RadioCore::kickPendingConnectsLocked(const std::shared_ptr<DeviceState>& device) {
  for (const auto& c : liveCentralsLocked()) {
    auto it = c->proxies.find(device->identifier);
    if (it != c->proxies.end() && it->second->linkState == PeripheralState::Connecting) {
      scheduleConnectLocked(it->second);
    }
  }
}

void RadioCore::scheduleConnectLocked(const std::shared_ptr<SimProxy>& proxy) {
  const auto& device = proxy->device;
  if (device->removed || !device->present || !device->connectable) return;  // stays pending
  auto central = proxy->central.lock();
  if (!central) return;
  std::weak_ptr<SimProxy> weak = proxy;
  // A new connect(), a failed attempt and the end of a link each raise the generation. A timer
  // posted at generation 3 therefore does nothing once a cancel has made it 4, even if a new
  // attempt is already Connecting.
  uint64_t generation = proxy->generation;
  central->post(timing.connectDelay, [weak, generation](SimCentral& c) {
    auto p = weak.lock();
    if (!p) return;
    bool failed = false;
    {
      std::lock_guard<Mutex> lock(c.core->mutex);
      if (p->generation != generation || p->linkState != PeripheralState::Connecting) return;
      const auto& d = p->device;
      if (d->removed || !d->present || !d->connectable) return;  // went away meanwhile: still pending
      // Counts down one refusal per attempt: with failConnects at 2, two attempts fail and the
      // third connects. A failure leaves the proxy Disconnected, so the next attempt needs a new
      // connect().
      if (d->failConnects > 0) {
        --d->failConnects;
        p->linkState = PeripheralState::Disconnected;
        ++p->generation;
        failed = true;
      }
    }
    if (failed) {
      if (auto* delegate = c.delegate()) {
        delegate->didFailToConnect(c, p, ble::Error::bluetooth(ble::ErrorCode::ConnectionFailed,
                                                               "The connection failed."));
      }
      return;
    }
    {
      // The mutex was released after the first check, so the attempt may have been cancelled in
      // between and is checked again.
      std::lock_guard<Mutex> lock(c.core->mutex);
      if (p->generation != generation || p->linkState != PeripheralState::Connecting) return;
      const auto& d = p->device;
      // Must be asked before linkState changes: afterwards this proxy would count itself, and the
      // peripheral would not hear of its first link.
      bool firstLink = !c.core->isLinkedLocked(*d);
      p->linkState = PeripheralState::Connected;
      // Emptying the table makes service and characteristic objects of an earlier connection fail
      // the ownership checks from here on.
      p->discovered.clear();
      p->subscriptions.clear();
      p->centralSlot = p->peerSlot = platform::now();
      if (firstLink) {
        c.core->postPeerLocked(Duration::zero(), [core = c.core, d] { core->callConnectionHandler(d, true); });
      }
    }
    if (auto* delegate = c.delegate()) delegate->didConnect(c, p);
  });
}

// Ends a connection or a pending attempt and returns whether there was one. Raising the generation
// makes timers and answers still on their way void. `silent` leaves out only the central's
// delegate call; the peripheral's connection handler is still told.
bool RadioCore::endLinkLocked(SimProxy& proxy, const ble::MaybeError& error, bool silent) {
  if (proxy.linkState == PeripheralState::Disconnected) return false;
  bool wasConnected = proxy.linkState == PeripheralState::Connected;
  proxy.linkState = PeripheralState::Disconnected;
  ++proxy.generation;
  proxy.subscriptions.clear();
  // The table stays until the next connection. Only the notify flags are reset, as callers may
  // still hold these characteristics.
  for (const auto& s : proxy.discovered) {
    for (const auto& ch : s->characteristics()) ch->setNotifying(false);
  }
  if (!silent) {
    if (auto central = proxy.central.lock()) {
      auto self = std::static_pointer_cast<SimProxy>(proxy.shared_from_this());
      // Holds the proxy strongly and checks no generation, so the report of this ending arrives
      // even if a new connect() has begun meanwhile.
      central->post(Duration::zero(), [self, error](SimCentral& c) {
        if (auto* delegate = c.delegate()) delegate->didDisconnectPeripheral(c, self, error);
      });
    }
  }
  auto device = proxy.device;
  // linkState is already Disconnected, so this asks about the other centrals. With two centrals
  // linked, the first to leave changes nothing for the peripheral; when the second leaves, its
  // handler is called and scanning centrals can hear it again.
  if (wasConnected && !isLinkedLocked(*device)) {
    postPeerLocked(Duration::zero(), [core = shared_from_this(), device] { core->callConnectionHandler(device, false); });
    kickAdvertisingLocked(device);
  }
  return true;
}

void RadioCore::endLinksLocked(const std::shared_ptr<DeviceState>& device, const ble::MaybeError& error,
                               bool silent) {
  for (const auto& c : liveCentralsLocked()) {
    auto it = c->proxies.find(device->identifier);
    if (it == c->proxies.end()) continue;
    // A pending attempt survives link loss: the device is out of reach, not the request cancelled.
    if (it->second->linkState == PeripheralState::Connected) endLinkLocked(*it->second, error, silent);
  }
}

// ---- SimCentral ------------------------------------------------------------------------------------------------

SimCentral::SimCentral(std::shared_ptr<RadioCore> c, ble::CentralManagerDelegate* delegate, DispatchQueue* q)
    : core(std::move(c)), queue(q != nullptr ? q : &mainQueue()), delegate_(delegate) {}

// The weak reference to this central has expired by now, so isLinkedLocked() no longer counts it
// and a peripheral losing its last link is still told. The links end silently because nothing can
// be posted to a central being destroyed.
SimCentral::~SimCentral() {
  std::lock_guard<Mutex> lock(core->mutex);
  scanning = false;
  for (auto& [id, proxy] : proxies) core->endLinkLocked(*proxy, std::nullopt, true);
}

// Runs `fn` on the central's queue, unless the central or the radio has gone by then. The strong
// reference keeps the central alive during the call, and the mutex is released first because `fn`
// takes it itself and calls delegates.
void SimCentral::post(Duration delay, std::function<void(SimCentral&)> fn) {
  std::weak_ptr<SimCentral> weak = weak_from_this();
  queue->asyncAfter(clampDelay(delay), [weak, fn = std::move(fn)] {
    auto self = weak.lock();
    if (!self) return;
    {
      std::lock_guard<Mutex> lock(self->core->mutex);
      if (!self->core->alive) return;
    }
    fn(*self);
  });
}

// Counts the report as on its way until it runs, which everyCentralShows() relies on. With no
// state given, this is the first report after creation.
void SimCentral::postStateReportLocked(Duration delay, std::optional<ble::ManagerState> state) {
  ++reportsOnTheWay;
  post(delay, [state](SimCentral& c) {
    {
      std::lock_guard<Mutex> lock(c.core->mutex);
      --c.reportsOnTheWay;
      // A report from setState carries its own state, so a quick change to PoweredOff and back to
      // PoweredOn is shown as two steps. The first report takes the radio's state at the time it
      // runs, unless setState has cleared poweringUp; then it leaves radioState to the reports
      // that carry one.
      if (state) {
        c.radioState = *state;
      } else if (c.poweringUp) {
        c.poweringUp = false;
        c.radioState = c.core->state;
      }
    }
    if (auto* d = c.delegate()) d->centralManagerDidUpdateState(c);
  });
}

ble::ManagerState SimCentral::state() const {
  std::lock_guard<Mutex> lock(core->mutex);
  return radioState;
}

bool SimCentral::isScanning() const {
  std::lock_guard<Mutex> lock(core->mutex);
  return scanning;
}

bool SimCentral::poweredOnLocked() const {
  // Until its report the central still shows the state before a change, but an off radio takes nothing.
  return radioState == ble::ManagerState::PoweredOn && core->state == ble::ManagerState::PoweredOn;
}

// No filter matches every device, while a filter that is present but empty matches none. Otherwise
// one service in common is enough.
bool SimCentral::matchesFilterLocked(const DeviceState& device) const {
  if (!scanFilter) return true;
  for (const auto& wanted : *scanFilter) {
    if (std::find(device.advertisedServices.begin(), device.advertisedServices.end(), wanted) !=
        device.advertisedServices.end()) {
      return true;
    }
  }
  return false;
}

// operator[] adds an empty slot for a device not seen before, which is filled once. Later calls
// return the same object, and comparing peripherals by pointer depends on that.
std::shared_ptr<SimProxy> SimCentral::proxyLocked(const std::shared_ptr<DeviceState>& device) {
  auto& slot = proxies[device->identifier];
  if (!slot) slot = std::make_shared<SimProxy>(core, weak_from_this(), device);
  return slot;
}

// Raising the token makes an advertisement already pending for this device stale, so however often
// it is kicked, one chain runs per device and central. The scan generation does the same for a
// scan that was stopped or replaced.
void SimCentral::scheduleAdvertLocked(const std::shared_ptr<DeviceState>& device, Duration delay) {
  uint64_t token = ++advertChains[device->identifier];
  uint64_t generation = scanGeneration;
  post(delay, [device, token, generation](SimCentral& c) {
    std::shared_ptr<SimProxy> proxy;
    ble::AdvertisementData ad;
    int rssi = 0;
    {
      std::lock_guard<Mutex> lock(c.core->mutex);
      if (!c.scanning || c.scanGeneration != generation || c.advertChains[device->identifier] != token) return;
      if (device->removed || !device->present || !device->advertising || c.core->isLinkedLocked(*device)) return;
      // Scheduled before the filter is applied, so a device that does not match now can still be
      // reported later in this scan if its advertised services change.
      if (c.allowDuplicates) c.scheduleAdvertLocked(device, c.core->timing.advertisingInterval);
      if (!c.matchesFilterLocked(*device)) return;
      // insert().second is true only for the device's first report in this scan. Without
      // duplicates, a device that starts advertising again after being reported stops here.
      bool first = c.reported.insert(device->identifier).second;
      if (!first && !c.allowDuplicates) return;
      proxy = c.proxyLocked(device);
      ad.localName = device->advertisedNameSet ? device->advertisedName : device->name;
      if (!device->advertisedServices.empty()) ad.serviceUUIDs = device->advertisedServices;
      ad.manufacturerData = device->manufacturerData;
      ad.isConnectable = device->connectable;
      rssi = device->rssi;
    }
    if (auto* delegate = c.delegate()) delegate->didDiscover(c, proxy, ad, rssi);
  });
}

void SimCentral::scanForPeripherals(const std::optional<std::vector<ble::UUID>>& services, ble::ScanOptions options) {
  std::lock_guard<Mutex> lock(core->mutex);
  if (!core->alive || !poweredOnLocked()) {
    Console::log("ble: scan ignored, the radio is not powered on");
    return;
  }
  scanning = true;
  // Advertisements still pending from the scan being replaced carry the old number and are dropped
  // when they run.
  ++scanGeneration;
  scanFilter = services;
  allowDuplicates = options.allowDuplicates;
  reported.clear();
  for (const auto& device : core->devices) {
    // Staggers the devices by the order they were added: with firstAdvertisement at 10 ms, orders
    // 0, 1 and 2 are due after 10, 11 and 12 ms.
    scheduleAdvertLocked(device, core->timing.firstAdvertisement + std::chrono::milliseconds(device->order));
  }
}

void SimCentral::stopScan() {
  std::lock_guard<Mutex> lock(core->mutex);
  scanning = false;
  ++scanGeneration;
}

void SimCentral::connect(const std::shared_ptr<ble::Peripheral>& peripheral) {
  auto proxy = std::dynamic_pointer_cast<SimProxy>(peripheral);
  std::lock_guard<Mutex> lock(core->mutex);
  // The cast gives null both for a null argument and for a peripheral of another back end. Two
  // centrals on the same radio have different proxies for a device, so the owner is compared too.
  if (!proxy || proxy->central.lock().get() != this) {
    Console::log("ble: connect ignored, the peripheral does not belong to this central");
    return;
  }
  if (!core->alive || !poweredOnLocked()) {
    Console::log("ble: connect ignored, the radio is not powered on");
    return;
  }
  if (proxy->linkState == PeripheralState::Connecting || proxy->linkState == PeripheralState::Connected) return;
  // Set even when the device is out of reach. scheduleConnectLocked() then posts no timer, and the
  // attempt stays pending until the device is kicked or the attempt is cancelled.
  proxy->linkState = PeripheralState::Connecting;
  ++proxy->generation;
  core->scheduleConnectLocked(proxy);
}

void SimCentral::cancelPeripheralConnection(const std::shared_ptr<ble::Peripheral>& peripheral) {
  auto proxy = std::dynamic_pointer_cast<SimProxy>(peripheral);
  std::lock_guard<Mutex> lock(core->mutex);
  if (!proxy || proxy->central.lock().get() != this) {
    Console::log("ble: cancel ignored, the peripheral does not belong to this central");
    return;
  }
  // Does nothing for a proxy that is already disconnected, so cancelling twice gives one delegate
  // call.
  core->endLinkLocked(*proxy, std::nullopt, false);
}

// Results follow the order of `ids`, and a repeated identifier gives the same peripheral twice.
// Proxies are made as needed, so a device can be retrieved without having been discovered first.
std::vector<std::shared_ptr<ble::Peripheral>> SimCentral::retrievePeripherals(const std::vector<ble::UUID>& ids) {
  std::lock_guard<Mutex> lock(core->mutex);
  std::vector<std::shared_ptr<ble::Peripheral>> found;
  for (const auto& id : ids) {
    for (const auto& device : core->devices) {
      if (device->identifier == id && !device->removed) found.push_back(proxyLocked(device));
    }
  }
  return found;
}

// Links of other centrals count, but the proxy returned is this central's own and may still be
// Disconnected, in which case it needs connect() before use. An empty service list finds nothing.
std::vector<std::shared_ptr<ble::Peripheral>> SimCentral::retrieveConnectedPeripherals(
    const std::vector<ble::UUID>& services) {
  std::lock_guard<Mutex> lock(core->mutex);
  std::vector<std::shared_ptr<ble::Peripheral>> found;
  for (const auto& device : core->devices) {
    if (!core->isLinkedLocked(*device)) continue;
    bool offers = std::any_of(device->services.begin(), device->services.end(), [&](const ServiceDef& s) {
      return std::find(services.begin(), services.end(), s.uuid) != services.end();
    });
    if (offers) found.push_back(proxyLocked(device));
  }
  return found;
}

// ---- SimProxy --------------------------------------------------------------------------------------------------

SimProxy::SimProxy(std::shared_ptr<RadioCore> c, std::weak_ptr<SimCentral> owner, std::shared_ptr<DeviceState> d)
    : core(std::move(c)), central(std::move(owner)), device(std::move(d)) {}

ble::UUID SimProxy::identifier() const { return device->identifier; }

std::optional<std::string> SimProxy::name() const {
  std::lock_guard<Mutex> lock(core->mutex);
  return device->name;
}

ble::PeripheralState SimProxy::state() const {
  std::lock_guard<Mutex> lock(core->mutex);
  return linkState;
}

std::vector<std::shared_ptr<ble::Service>> SimProxy::services() const {
  std::lock_guard<Mutex> lock(core->mutex);
  return discovered;
}

std::optional<int> SimProxy::rssi() const {
  std::lock_guard<Mutex> lock(core->mutex);
  return lastRSSI;
}

// Compares objects, not UUIDs: a characteristic kept from an earlier connection is refused even
// though the device still offers the same UUID. One whose service object no longer exists is
// refused as well.
bool SimProxy::ownsLocked(const std::shared_ptr<ble::Characteristic>& characteristic) const {
  if (!characteristic) return false;
  auto service = characteristic->service();
  if (!service || std::find(discovered.begin(), discovered.end(), service) == discovered.end()) return false;
  auto list = service->characteristics();
  return std::find(list.begin(), list.end(), characteristic) != list.end();
}

ble::MaybeError SimProxy::checkLinkLocked(const std::shared_ptr<ble::Characteristic>& characteristic) const {
  if (linkState != PeripheralState::Connected || !core->alive) {
    return ble::Error::bluetooth(ble::ErrorCode::NotConnected, "The peripheral is not connected.");
  }
  if (!ownsLocked(characteristic)) {
    return ble::Error::bluetooth(ble::ErrorCode::InvalidHandle,
                                 "The characteristic does not belong to this connection.");
  }
  return std::nullopt;
}

// Queues an answer to the central for this connection only. Answers wait in centralInOrder, and
// each adds one entry and one timer.
void SimProxy::deliverLocked(std::function<void(SimProxy&, SimCentral&)> fn, Duration spacing) {
  auto owner = central.lock();
  if (!owner) return;
  // No answer comes sooner than one connection interval, nor closer than `spacing` to the one
  // before. With an interval of 30 ms, a last slot 50 ms ahead and a spacing of 10 ms, the answer
  // is due in 60 ms.
  TimePoint due = std::max(platform::now() + core->timing.connectionInterval, centralSlot + spacing);
  centralSlot = due;
  std::weak_ptr<SimProxy> weak = std::static_pointer_cast<SimProxy>(shared_from_this());
  const uint64_t expected = generation;
  // The generation is compared when the answer runs, so one requested before a disconnect is not
  // delivered on a later connection.
  centralInOrder.emplace_back([expected, fn = std::move(fn)](SimProxy& self, SimCentral& c) {
    {
      std::lock_guard<Mutex> lock(c.core->mutex);
      if (self.generation != expected || self.linkState != PeripheralState::Connected) return;
    }
    fn(self, c);
  });
  // The timer takes the oldest entry rather than its own, so answers start in the order they were
  // requested even if two timers fire out of order. An entry made void by a disconnect is still
  // taken out, which keeps timers and entries paired.
  owner->post(due - platform::now(), [weak](SimCentral& c) {
    auto self = weak.lock();
    if (!self) return;
    std::function<void(SimProxy&, SimCentral&)> oldest;
    {
      std::lock_guard<Mutex> lock(c.core->mutex);
      if (self->centralInOrder.empty()) return;
      oldest = std::move(self->centralInOrder.front());
      self->centralInOrder.pop_front();
    }
    oldest(*self, c);
  });
}

ble::MaybeError SimProxy::discoverServices(const std::optional<std::vector<ble::UUID>>& filter) {
  std::lock_guard<Mutex> lock(core->mutex);
  if (linkState != PeripheralState::Connected || !core->alive) {
    return ble::Error::bluetooth(ble::ErrorCode::NotConnected, "The peripheral is not connected.");
  }
  deliverLocked([filter](SimProxy& p, SimCentral&) {
    auto self = p.shared_from_this();
    {
      std::lock_guard<Mutex> lock(p.core->mutex);
      // The device's table is read when the answer runs, not at the request. A service already
      // known keeps its object, so repeating a discovery or widening the filter only adds what is
      // missing.
      for (const auto& def : p.device->services) {
        if (filter && std::find(filter->begin(), filter->end(), def.uuid) == filter->end()) continue;
        bool known = std::any_of(p.discovered.begin(), p.discovered.end(),
                                 [&](const auto& s) { return s->uuid() == def.uuid; });
        if (!known) p.discovered.push_back(std::make_shared<ble::Service>(def.uuid, def.primary, self));
      }
    }
    if (auto* d = p.delegate()) d->didDiscoverServices(self, std::nullopt);
  });
  return std::nullopt;
}

ble::MaybeError SimProxy::discoverCharacteristics(const std::optional<std::vector<ble::UUID>>& filter,
                                                  const std::shared_ptr<ble::Service>& service) {
  std::lock_guard<Mutex> lock(core->mutex);
  if (linkState != PeripheralState::Connected || !core->alive) {
    return ble::Error::bluetooth(ble::ErrorCode::NotConnected, "The peripheral is not connected.");
  }
  if (!service || std::find(discovered.begin(), discovered.end(), service) == discovered.end()) {
    return ble::Error::bluetooth(ble::ErrorCode::InvalidHandle, "The service does not belong to this connection.");
  }
  deliverLocked([filter, service](SimProxy& p, SimCentral&) {
    {
      std::lock_guard<Mutex> lock(p.core->mutex);
      for (const auto& def : p.device->services) {
        if (def.uuid != service->uuid()) continue;
        for (const auto& c : def.characteristics) {
          if (filter && std::find(filter->begin(), filter->end(), c.uuid) == filter->end()) continue;
          // Adds only characteristics not yet present, so objects handed out by an earlier
          // discovery stay valid for this connection.
          if (!service->characteristic(c.uuid)) {
            service->addCharacteristic(std::make_shared<ble::Characteristic>(c.uuid, c.properties, service));
          }
        }
        break;
      }
    }
    if (auto* d = p.delegate()) d->didDiscoverCharacteristics(p.shared_from_this(), service, std::nullopt);
  });
  return std::nullopt;
}

// Either notify or indicate is enough to subscribe. The flag, the subscription and the delegate
// call all wait for the answer, so isNotifying() does not change when this returns.
ble::MaybeError SimProxy::setNotifyValue(bool enabled, const std::shared_ptr<ble::Characteristic>& characteristic) {
  std::lock_guard<Mutex> lock(core->mutex);
  if (auto error = checkLinkLocked(characteristic)) return error;
  if (!characteristic->has(ble::kPropertyNotify) && !characteristic->has(ble::kPropertyIndicate)) {
    return ble::Error::att(ble::AttError::RequestNotSupported, "The characteristic does not notify.");
  }
  deliverLocked([enabled, characteristic](SimProxy& p, SimCentral&) {
    {
      std::lock_guard<Mutex> lock(p.core->mutex);
      if (enabled) {
        p.subscriptions.insert(characteristic->uuid());
      } else {
        p.subscriptions.erase(characteristic->uuid());
      }
      // The peripheral hears of the change on its own queue. Its handler is looked up there, under
      // handlerMutex, so the one set at that moment is called.
      p.core->postPeerLocked(Duration::zero(), [core = p.core, device = p.device, uuid = characteristic->uuid(),
                                                enabled] {
        std::lock_guard<RecursiveMutex> calling(core->handlerMutex);
        sim::Peripheral::SubscriptionHandler handler;
        {
          std::lock_guard<Mutex> lock(core->mutex);
          handler = device->onSubscription;
        }
        if (handler) handler(uuid, enabled);
      });
    }
    characteristic->setNotifying(enabled);
    if (auto* d = p.delegate()) d->didUpdateNotificationState(p.shared_from_this(), characteristic, std::nullopt);
  });
  return std::nullopt;
}

ble::MaybeError SimProxy::readValue(const std::shared_ptr<ble::Characteristic>& characteristic) {
  std::lock_guard<Mutex> lock(core->mutex);
  if (auto error = checkLinkLocked(characteristic)) return error;
  if (!characteristic->has(ble::kPropertyRead)) {
    return ble::Error::att(ble::AttError::ReadNotPermitted, "The characteristic cannot be read.");
  }
  // The value is taken when the answer runs, so a change made by the peripheral after the request
  // is included. If the characteristic is no longer in the device's table, the value becomes
  // empty.
  deliverLocked([characteristic](SimProxy& p, SimCentral&) {
    Bytes value;
    {
      std::lock_guard<Mutex> lock(p.core->mutex);
      if (auto* def = p.device->findCharacteristic(characteristic->uuid())) value = def->value;
    }
    characteristic->setValue(std::move(value));
    if (auto* d = p.delegate()) d->didUpdateValue(p.shared_from_this(), characteristic, std::nullopt);
  });
  return std::nullopt;
}

ble::MaybeError SimProxy::writeValue(const Bytes& data, const std::shared_ptr<ble::Characteristic>& characteristic,
                                     ble::WriteType type) {
  std::lock_guard<Mutex> lock(core->mutex);
  if (auto error = checkLinkLocked(characteristic)) return error;
  bool withResponse = type == ble::WriteType::WithResponse;
  if (!characteristic->has(withResponse ? ble::kPropertyWrite : ble::kPropertyWriteWithoutResponse)) {
    return ble::Error::att(ble::AttError::WriteNotPermitted,
                           withResponse ? "The characteristic does not accept writes with response."
                                        : "The characteristic does not accept writes without response.");
  }
  // The limit is a fixed 512 bytes with response and the device's own setting without; a value of
  // exactly the limit is accepted.
  if (data.size() > (withResponse ? std::size_t{512} : device->maxWriteWithoutResponse)) {
    return ble::Error::att(ble::AttError::InvalidAttributeValueLength,
                           "The value is longer than the peripheral accepts.");
  }
  const TimePoint now = platform::now();
  const Duration interval = core->timing.connectionInterval;
  // A write takes one interval to arrive and is never due before an earlier one on this link,
  // because peerSlot remembers the last arrival.
  TimePoint arrival = std::max(now + interval, peerSlot);
  peerSlot = arrival;
  const uint64_t expected = generation;
  // The device's write mode applies only to writes with response; the others are delivered
  // normally, as they have no answer to delay, drop or refuse.
  const WriteResponse mode = withResponse ? device->writeMode : WriteResponse::Normal;
  std::weak_ptr<SimProxy> weak = std::static_pointer_cast<SimProxy>(shared_from_this());
  // A refused write never reaches the peripheral: it is neither recorded nor passed to the
  // handler. In Dropped mode it does arrive, and only the answer is missing.
  if (mode != WriteResponse::Failed) {
    core->postPeerLocked(arrival - now, [weak, expected, uuid = characteristic->uuid(), data, type] {
      auto self = weak.lock();
      if (!self) return;
      std::lock_guard<RecursiveMutex> calling(self->core->handlerMutex);
      sim::Peripheral::WriteHandler handler;
      {
        std::lock_guard<Mutex> lock(self->core->mutex);
        if (self->generation != expected) return;  // the link ended before the write arrived
        self->device->writes.push_back(data);
        handler = self->device->onWrite;
      }
      if (handler) handler(uuid, data, type);
    });
  }
  if (!withResponse || mode == WriteResponse::Dropped) return std::nullopt;
  // The answer needs one more interval to come back. With an interval of 30 ms and no earlier
  // write waiting, the write arrives at 30 ms and is answered at 60 ms; a writeDelay of 100 ms in
  // Delayed mode makes that 160 ms.
  TimePoint answer = arrival + interval + (mode == WriteResponse::Delayed ? device->writeDelay : Duration::zero());
  ble::MaybeError result;
  if (mode == WriteResponse::Failed) result = ble::Error::att(device->writeError, "The peripheral refused the write.");
  if (auto owner = central.lock()) {
    owner->post(answer - now, [weak, expected, characteristic, result](SimCentral& c) {
      auto self = weak.lock();
      if (!self) return;
      {
        std::lock_guard<Mutex> lock(c.core->mutex);
        if (self->generation != expected || self->linkState != PeripheralState::Connected) return;
      }
      if (auto* d = self->delegate()) d->didWriteValue(self, characteristic, result);
    });
  }
  return std::nullopt;
}

std::size_t SimProxy::maximumWriteValueLength(ble::WriteType type) const {
  std::lock_guard<Mutex> lock(core->mutex);
  return type == ble::WriteType::WithResponse ? 512 : device->maxWriteWithoutResponse;
}

ble::MaybeError SimProxy::readRSSI() {
  std::lock_guard<Mutex> lock(core->mutex);
  if (linkState != PeripheralState::Connected || !core->alive) {
    return ble::Error::bluetooth(ble::ErrorCode::NotConnected, "The peripheral is not connected.");
  }
  // The RSSI is read when the answer runs and stored first, so rssi() already returns it inside
  // the delegate call.
  deliverLocked([](SimProxy& p, SimCentral&) {
    int value;
    {
      std::lock_guard<Mutex> lock(p.core->mutex);
      value = p.device->rssi;
      p.lastRSSI = value;
    }
    if (auto* d = p.delegate()) d->didReadRSSI(p.shared_from_this(), value, std::nullopt);
  });
  return std::nullopt;
}

// ---- Back end --------------------------------------------------------------------------------------------------

class RadioBackend final : public ble::Backend {
 public:
  explicit RadioBackend(std::shared_ptr<RadioCore> core) : core_(std::move(core)) {}
  std::shared_ptr<ble::CentralManager> makeCentral(ble::CentralManagerDelegate* delegate,
                                                   DispatchQueue* queue) override {
    auto central = std::make_shared<SimCentral>(core_, delegate, queue);
    // Held until the central is listed and its first report is posted, so a setState() on another
    // thread falls wholly before or wholly after and its change is not missed.
    std::lock_guard<Mutex> lock(core_->mutex);
    // A central on a radio with a power-up time knows nothing until its first report, as on a phone.
    central->poweringUp = core_->timing.powerUp > Duration::zero();
    central->radioState = central->poweringUp ? ble::ManagerState::Unknown : core_->state;
    core_->centrals.push_back(central);
    central->postStateReportLocked(core_->timing.powerUp);
    return central;
  }

 private:
  std::shared_ptr<RadioCore> core_;
};

}  // namespace radio_impl

// ---- Radio -----------------------------------------------------------------------------------------------------

Radio::Radio() : Radio(Timing{}) {}

Radio::Radio(Timing timing) : core_(std::make_shared<radio_impl::RadioCore>(timing)) {
  // The queue must exist before the back end is installed, since from then on centrals can be made
  // and can connect.
  core_->peerQueue = std::make_unique<SerialQueue>("sim.radio.peripherals");
  previous_ = ble::setBackend(std::make_shared<radio_impl::RadioBackend>(core_));
  // On the real back end a new radio starts a new stretch of it, once installed: a driver restarts at its next use
  // and makes its centrals on this radio, not on one that has gone.
  detail::beginRealStretch();
}

// The previous back end is restored first, so new centrals are no longer made on this radio while
// it shuts down.
Radio::~Radio() {
  ble::setBackend(std::move(previous_));
  std::unique_ptr<SerialQueue> queue;
  {
    std::lock_guard<Mutex> lock(core_->mutex);
    // Cleared before the links end, so the handler calls and advertisements that endLinkLocked()
    // would post are dropped: neither delegates nor peripherals hear of this ending.
    core_->alive = false;
    for (const auto& c : core_->liveCentralsLocked()) {
      c->scanning = false;
      for (auto& [id, proxy] : c->proxies) core_->endLinkLocked(*proxy, std::nullopt, true);
    }
    queue = std::move(core_->peerQueue);
  }
  // Destroyed after the mutex is released, because work running on this queue takes the same
  // mutex.
  queue.reset();
}

std::shared_ptr<Peripheral> Radio::addPeripheral(std::string name) {
  auto device = std::make_shared<radio_impl::DeviceState>();
  std::lock_guard<Mutex> lock(core_->mutex);
  device->order = core_->nextOrder++;
  std::array<uint8_t, 16> id = {0x5E, 0x1D, 0xB1, 0xE0, 0x00, 0x00, 0x40, 0x00,
                                0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  // The last two bytes hold order + 1, high byte first: the first device gets 0 and 1, the one
  // with order 255 gets 1 and 0. Identifiers are therefore the same in every run and differ for
  // the first 65536 devices.
  id[14] = static_cast<uint8_t>((device->order + 1) >> 8);
  id[15] = static_cast<uint8_t>((device->order + 1) & 0xFF);
  device->identifier = ble::UUID::from128(id);
  device->name = std::move(name);
  core_->devices.push_back(device);
  // A scan already running walked the device list when it started, so a device added later has to
  // be announced to it.
  core_->kickAdvertisingLocked(device);
  return std::make_shared<Peripheral>(core_, device);
}

// Connected centrals see a lost link, with an error. An attempt still pending is left as it is and
// cannot complete any more, since the device is marked removed; it ends when cancelled. Proxies
// that callers hold stay usable because they share the device.
void Radio::removePeripheral(const std::shared_ptr<Peripheral>& peripheral) {
  if (!peripheral) return;
  std::lock_guard<Mutex> lock(core_->mutex);
  auto device = peripheral->state();
  core_->endLinksLocked(device, ble::Error::bluetooth(ble::ErrorCode::ConnectionTimeout,
                                                      "The connection has timed out unexpectedly."),
                        false);
  device->removed = true;
  auto& list = core_->devices;
  list.erase(std::remove(list.begin(), list.end(), device), list.end());
}

// Leaving PoweredOn stops scans and ends links and pending attempts without a disconnect call; the
// state report is the only sign a delegate gets. Scans and connections do not resume on power-up,
// so the delegate has to start them again. Clearing poweringUp keeps a first report still on its
// way from overriding this state.
void Radio::setState(ble::ManagerState state) {
  std::lock_guard<Mutex> lock(core_->mutex);
  core_->state = state;
  for (const auto& c : core_->liveCentralsLocked()) {
    c->poweringUp = false;
    if (state != ble::ManagerState::PoweredOn) {
      c->scanning = false;
      for (auto& [id, proxy] : c->proxies) core_->endLinkLocked(*proxy, std::nullopt, true);
    }
    c->postStateReportLocked(Duration::zero(), state);
  }
}

ble::ManagerState Radio::state() const {
  std::lock_guard<Mutex> lock(core_->mutex);
  return core_->state;
}

// Also requires that no report is on its way, since a central could show the wanted state now and
// change with the next one. True when there are no centrals.
bool Radio::everyCentralShows(ble::ManagerState state) const {
  std::lock_guard<Mutex> lock(core_->mutex);
  const auto centrals = core_->liveCentralsLocked();
  return std::all_of(centrals.begin(), centrals.end(),
                     [&](const auto& c) { return c->reportsOnTheWay == 0 && c->radioState == state; });
}

std::size_t Radio::centralCount() const {
  std::lock_guard<Mutex> lock(core_->mutex);
  return core_->liveCentralsLocked().size();
}

}  // namespace platform::sim
