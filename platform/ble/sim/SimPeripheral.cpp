/*
 * Drives the peripheral end of the simulated link. Setters and getters work on a DeviceState
 * shared with the radio's core, under the core's mutex, while presence changes, dropped links and
 * notifications go on through the core to the proxies that live centrals hold. A Peripheral keeps
 * its state alive but refers to the core weakly, so it may outlive the radio: its settings can
 * still be edited then, but link operations do nothing and link queries answer false.
 */
#include "platform/ble/sim/SimPeripheral.h"

#include <algorithm>
#include <mutex>

#include "platform/Console.h"
#include "platform/ble/sim/RadioCore.h"

namespace platform::sim {

namespace {

// Runs fn under the radio's lock (or alone once the radio is gone).
template <typename F>
auto withCore(const std::weak_ptr<radio_impl::RadioCore>& weak, F&& fn) {
  // The strong reference is declared before the lock, so it is released after it and the mutex
  // outlives its own unlocking. Results are returned by value and built while the lock is held, so
  // getters hand out a consistent copy. With no radio left, fn gets null and must check before
  // using it.
  auto core = weak.lock();
  if (!core) return fn(static_cast<radio_impl::RadioCore*>(nullptr));
  std::lock_guard<Mutex> lock(core->mutex);
  return fn(core.get());
}

// Replaces a handler: under the handler lock too, so that a call in progress on the peripherals' queue ends first.
template <typename F>
void withHandlers(const std::weak_ptr<radio_impl::RadioCore>& weak, F&& fn) {
  auto core = weak.lock();
  if (!core) return fn();
  // The handler lock comes first, the order RadioCore requires; taking them the other way round
  // could deadlock with a running handler that needs the mutex. Being recursive, it also lets a
  // handler replace handlers from within its own call.
  std::lock_guard<RecursiveMutex> calling(core->handlerMutex);
  std::lock_guard<Mutex> lock(core->mutex);
  fn();
}

std::optional<ble::UUID> parse(std::string_view text) {
  auto u = ble::UUID::fromString(text);
  // A string_view need not end in a zero byte, hence the explicit length.
  if (!u) Console::logf("sim.ble: ignoring malformed UUID \"%.*s\"", static_cast<int>(text.size()), text.data());
  return u;
}

}  // namespace

Peripheral::Peripheral(std::weak_ptr<radio_impl::RadioCore> core, std::shared_ptr<radio_impl::DeviceState> state)
    : core_(std::move(core)), state_(std::move(state)) {}

ble::UUID Peripheral::identifier() const {
  return withCore(core_, [&](radio_impl::RadioCore*) { return state_->identifier; });
}

Peripheral& Peripheral::setIdentifier(const ble::UUID& id) {
  // notify() and isSubscribed() look up a central's proxy under the current identifier, so set it
  // before a central has a proxy for this peripheral.
  withCore(core_, [&](radio_impl::RadioCore*) { state_->identifier = id; });
  return *this;
}

Peripheral& Peripheral::setName(std::optional<std::string> name) {
  withCore(core_, [&](radio_impl::RadioCore*) { state_->name = std::move(name); });
  return *this;
}

Peripheral& Peripheral::setAdvertisedName(std::optional<std::string> name) {
  withCore(core_, [&](radio_impl::RadioCore*) {
    state_->advertisedName = std::move(name);
    // Tells a name explicitly set to nullopt from one never set, which the optional alone cannot.
    state_->advertisedNameSet = true;
  });
  return *this;
}

Peripheral& Peripheral::setAdvertisedServices(const std::vector<std::string>& uuids) {
  std::vector<ble::UUID> list;
  for (const auto& text : uuids) {
    // A malformed entry is skipped and the others kept; the result replaces the previous list as a
    // whole.
    if (auto u = parse(text)) list.push_back(*u);
  }
  withCore(core_, [&](radio_impl::RadioCore*) { state_->advertisedServices = std::move(list); });
  return *this;
}

Peripheral& Peripheral::setManufacturerData(std::optional<Bytes> data) {
  withCore(core_, [&](radio_impl::RadioCore*) { state_->manufacturerData = std::move(data); });
  return *this;
}

Peripheral& Peripheral::setRSSI(int rssi) {
  withCore(core_, [&](radio_impl::RadioCore*) { state_->rssi = rssi; });
  return *this;
}

Peripheral& Peripheral::addService(const GattService& service) {
  auto uuid = parse(service.uuid);
  if (!uuid) return *this;
  radio_impl::ServiceDef def{*uuid, service.primary, {}};
  for (const auto& c : service.characteristics) {
    // A malformed characteristic is left out, but its service is still added with the rest; a
    // malformed service UUID adds nothing.
    if (auto cu = parse(c.uuid)) def.characteristics.push_back({*cu, c.properties, c.value});
  }
  withCore(core_, [&](radio_impl::RadioCore*) { state_->services.push_back(std::move(def)); });
  return *this;
}

Peripheral& Peripheral::onWrite(WriteHandler handler) {
  // After the swap the old handler sits in the parameter, so it is destroyed once both locks are
  // released and destructors of what it captured cannot run under them.
  withHandlers(core_, [&] { state_->onWrite.swap(handler); });
  return *this;
}

Peripheral& Peripheral::onSubscriptionChanged(SubscriptionHandler handler) {
  withHandlers(core_, [&] { state_->onSubscription.swap(handler); });
  return *this;
}

Peripheral& Peripheral::onConnectionChanged(ConnectionHandler handler) {
  withHandlers(core_, [&] { state_->onConnection.swap(handler); });
  return *this;
}

Peripheral& Peripheral::setNotifyChunkSize(std::size_t bytes) {
  // At least 1, because with 0 the loop in notify() would never advance its offset.
  withCore(core_, [&](radio_impl::RadioCore*) { state_->notifyChunk = std::max<std::size_t>(bytes, 1); });
  return *this;
}

Peripheral& Peripheral::setMaximumWriteWithoutResponseLength(std::size_t bytes) {
  withCore(core_, [&](radio_impl::RadioCore*) { state_->maxWriteWithoutResponse = std::max<std::size_t>(bytes, 1); });
  return *this;
}

Peripheral& Peripheral::setWriteResponse(WriteResponse mode, Duration delay, ble::AttError error) {
  withCore(core_, [&](radio_impl::RadioCore*) {
    state_->writeMode = mode;
    state_->writeDelay = delay;
    state_->writeError = error;
  });
  return *this;
}

Peripheral& Peripheral::setConnectable(bool connectable) {
  withCore(core_, [&](radio_impl::RadioCore* core) {
    state_->connectable = connectable;
    // Connection attempts left waiting go ahead now. Clearing the flag leaves existing links up.
    if (core && connectable) core->kickPendingConnectsLocked(state_);
  });
  return *this;
}

Peripheral& Peripheral::failNextConnections(int count) {
  // Replaces what remains of an earlier count; a negative count means none.
  withCore(core_, [&](radio_impl::RadioCore*) { state_->failConnects = std::max(0, count); });
  return *this;
}

Peripheral& Peripheral::setAdvertising(bool advertising) {
  withCore(core_, [&](radio_impl::RadioCore* core) {
    bool was = state_->advertising;
    state_->advertising = advertising;
    // Chains start only on the change from off to on, so repeating true does not start them again.
    if (core && advertising && !was) core->kickAdvertisingLocked(state_);
  });
  return *this;
}

void Peripheral::setPresent(bool present) {
  withCore(core_, [&](radio_impl::RadioCore* core) {
    bool was = state_->present;
    // Stored before the core is called, so that the core sees the new presence. Repeating the same
    // value ends here, and centrals hear a single disconnection.
    state_->present = present;
    if (!core || was == present) return;
    if (!present) {
      core->endLinksLocked(state_, ble::Error::bluetooth(ble::ErrorCode::ConnectionTimeout,
                                                         "The connection has timed out unexpectedly."),
                           false);
    } else {
      // Coming back needs both: scanning centrals must hear the device again, and connects still
      // pending must complete.
      core->kickAdvertisingLocked(state_);
      core->kickPendingConnectsLocked(state_);
    }
  });
}

void Peripheral::dropLink() {
  withCore(core_, [&](radio_impl::RadioCore* core) {
    if (!core) return;
    // The same error as going out of range, but the peripheral stays present, so a central can
    // connect again.
    core->endLinksLocked(state_, ble::Error::bluetooth(ble::ErrorCode::ConnectionTimeout,
                                                       "The connection has timed out unexpectedly."),
                         false);
  });
}

void Peripheral::disconnect() {
  withCore(core_, [&](radio_impl::RadioCore* core) {
    if (!core) return;
    // Differs from dropLink() in the error alone: centrals see a disconnection chosen by the
    // peripheral instead of a timeout.
    core->endLinksLocked(state_, ble::Error::bluetooth(ble::ErrorCode::PeripheralDisconnected,
                                                       "The specified device has disconnected from us."),
                         false);
  });
}

// Returns true when pieces were queued for at least one connected, subscribed central; it does not
// wait for their delivery, and a queued piece can still be dropped.
bool Peripheral::notify(std::string_view characteristic, const Bytes& value) {
  auto uuid = parse(characteristic);
  if (!uuid) return false;
  return withCore(core_, [&](radio_impl::RadioCore* core) {
    if (!core) return false;
    auto* def = state_->findCharacteristic(*uuid);
    if (!def) {
      Console::logf("sim.ble: notify on unknown characteristic %s", uuid->UUIDString().c_str());
      return false;
    }
    // The whole value is kept even when nobody is subscribed; chunking affects only what is sent.
    def->value = value;
    bool sent = false;
    const std::size_t chunk = state_->notifyChunk;
    for (const auto& central : core->liveCentralsLocked()) {
      auto it = central->proxies.find(state_->identifier);
      if (it == central->proxies.end()) continue;
      auto& proxy = *it->second;
      if (proxy.linkState != ble::PeripheralState::Connected || proxy.subscriptions.count(*uuid) == 0) continue;
      sent = true;
      std::size_t offset = 0;
      // Runs at least once, so an empty value still sends one empty notification. With a chunk of
      // 20, 45 bytes leave as 20, 20 and 5, each at least one connection interval after the
      // previous.
      do {
        std::size_t n = std::min(chunk, value.size() - offset);
        Bytes piece(value.begin() + static_cast<std::ptrdiff_t>(offset),
                    value.begin() + static_cast<std::ptrdiff_t>(offset + n));
        offset += n;
        proxy.deliverLocked(
            [id = *uuid, piece = std::move(piece)](radio_impl::SimProxy& p, radio_impl::SimCentral&) {
              std::shared_ptr<ble::Characteristic> target;
              {
                std::lock_guard<Mutex> lock(p.core->mutex);
                // Checked again on delivery, since the central may have unsubscribed after the
                // piece was queued; the pieces left are then dropped.
                if (p.subscriptions.count(id) == 0) return;
                for (const auto& s : p.discovered) {
                  if ((target = s->characteristic(id))) break;
                }
              }
              if (!target) return;
              // The lock is released by now, so the delegate may call back into the proxy, whose
              // methods take it. The value is set first so that the delegate reads this piece from
              // the characteristic.
              target->setValue(piece);
              if (auto* d = p.delegate()) d->didUpdateValue(p.shared_from_this(), target, std::nullopt);
            },
            core->timing.connectionInterval);
      } while (offset < value.size());
    }
    return sent;
  });
}

void Peripheral::setValue(std::string_view characteristic, Bytes value) {
  auto uuid = parse(characteristic);
  if (!uuid) return;
  withCore(core_, [&](radio_impl::RadioCore*) {
    // Changes the stored value without notifying anyone; an unknown characteristic is ignored.
    if (auto* def = state_->findCharacteristic(*uuid)) def->value = std::move(value);
  });
}

bool Peripheral::isConnected() const {
  return withCore(core_, [&](radio_impl::RadioCore* core) { return core != nullptr && core->isLinkedLocked(*state_); });
}

bool Peripheral::isSubscribed(std::string_view characteristic) const {
  // Parsed directly, so a malformed UUID answers false without a log line.
  auto uuid = ble::UUID::fromString(characteristic);
  if (!uuid) return false;
  return withCore(core_, [&](radio_impl::RadioCore* core) {
    if (!core) return false;
    for (const auto& central : core->liveCentralsLocked()) {
      auto it = central->proxies.find(state_->identifier);
      // One central that is both connected and subscribed is enough.
      if (it != central->proxies.end() && it->second->linkState == ble::PeripheralState::Connected &&
          it->second->subscriptions.count(*uuid) != 0) {
        return true;
      }
    }
    return false;
  });
}

std::vector<Bytes> Peripheral::writes() const {
  return withCore(core_, [&](radio_impl::RadioCore*) { return state_->writes; });
}

Bytes Peripheral::writtenBytes() const {
  return withCore(core_, [&](radio_impl::RadioCore*) {
    Bytes all;
    // Joins the writes in stored order and loses their borders: {1, 2} and {3} give {1, 2, 3}. Use
    // writes() where the split matters.
    for (const auto& w : state_->writes) all.insert(all.end(), w.begin(), w.end());
    return all;
  });
}

void Peripheral::clearWrites() {
  withCore(core_, [&](radio_impl::RadioCore*) { state_->writes.clear(); });
}

}  // namespace platform::sim
