#pragma once
// A simulated Bluetooth LE peripheral: the far side of a link, driven by a test or a simulated reader. Made by
// Radio::addPeripheral(). Setters return the peripheral for chaining. Handlers run on the radio's own queue; once a
// handler setter returns, the handler it replaced is not running (unless set from inside it) and never runs again,
// so an owner can clear its handlers and then go, even while the radio runs on real threads.
#include "platform/PlatformExport.h"
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Value.h"
#include "platform/ble/BleError.h"
#include "platform/ble/BleUUID.h"
#include "platform/ble/Gatt.h"
#include "platform/core/Time.h"

namespace platform::sim {

namespace radio_impl {
struct RadioCore;
struct DeviceState;
}  // namespace radio_impl

struct PLATFORM_EXPORT GattCharacteristic {
  std::string uuid;
  uint32_t properties = 0;  // ble::kProperty... bits
  Bytes value = {};         // what a read answers
};

struct PLATFORM_EXPORT GattService {
  std::string uuid;
  std::vector<GattCharacteristic> characteristics;
  bool primary = true;
};

// How the peripheral answers writes with response.
enum class WriteResponse {
  Normal,   // one connection interval after the write arrives
  Delayed,  // after the given extra delay
  Dropped,  // never (the central's write stays without completion)
  Failed,   // with the given attribute error; the write does not reach the handler
};

class PLATFORM_EXPORT Peripheral {
 public:
  using WriteHandler = std::function<void(const ble::UUID& characteristic, const Bytes& value, ble::WriteType type)>;
  using SubscriptionHandler = std::function<void(const ble::UUID& characteristic, bool subscribed)>;
  using ConnectionHandler = std::function<void(bool connected)>;

  Peripheral(std::weak_ptr<radio_impl::RadioCore> core, std::shared_ptr<radio_impl::DeviceState> state);

  ble::UUID identifier() const;
  Peripheral& setIdentifier(const ble::UUID& id);
  // The device name; nullopt for a nameless device. Also the advertised local name unless set apart.
  Peripheral& setName(std::optional<std::string> name);
  Peripheral& setAdvertisedName(std::optional<std::string> name);
  // Service UUIDs in the advertisement (texts as ble::UUID::fromString reads them; invalid ones are skipped).
  Peripheral& setAdvertisedServices(const std::vector<std::string>& uuids);
  Peripheral& setManufacturerData(std::optional<Bytes> data);
  // Signal strength reported by scans and readRSSI (ble::kRSSIUnavailable for none).
  Peripheral& setRSSI(int rssi);
  Peripheral& addService(const GattService& service);
  Peripheral& onWrite(WriteHandler handler);
  Peripheral& onSubscriptionChanged(SubscriptionHandler handler);
  Peripheral& onConnectionChanged(ConnectionHandler handler);
  // Largest notification the link carries at once: 20 bytes (default ATT MTU) or, say, 150 on a larger MTU.
  Peripheral& setNotifyChunkSize(std::size_t bytes);
  // Largest write without response the central may make (maximumWriteValueLength); 182 by default.
  Peripheral& setMaximumWriteWithoutResponseLength(std::size_t bytes);
  Peripheral& setWriteResponse(WriteResponse mode, Duration delay = {},
                               ble::AttError error = ble::AttError::UnlikelyError);
  Peripheral& setConnectable(bool connectable);
  // The next `count` connection attempts fail (the central hears didFailToConnect with ConnectionFailed).
  Peripheral& failNextConnections(int count = 1);
  // Stops or resumes advertising. A connected peripheral does not advertise until its last link ends.
  Peripheral& setAdvertising(bool advertising);

  // In or out of range. Going out of range loses every link; coming back lets pending connections complete.
  void setPresent(bool present);
  // Link loss: every connected central hears one disconnection with ConnectionTimeout.
  void dropLink();
  // The peripheral ends its links: disconnection with PeripheralDisconnected.
  void disconnect();

  // Sends a value to every central subscribed to the characteristic, cut into chunks of the notify chunk size,
  // one per connection interval. Returns false when no central is subscribed (nothing is sent) or the
  // characteristic is not in the table.
  bool notify(std::string_view characteristic, const Bytes& value);
  // The value the next read of the characteristic answers.
  void setValue(std::string_view characteristic, Bytes value);

  bool isConnected() const;
  bool isSubscribed(std::string_view characteristic) const;
  // Every value written to the peripheral, in arrival order, and all of them joined.
  std::vector<Bytes> writes() const;
  Bytes writtenBytes() const;
  void clearWrites();

  const std::shared_ptr<radio_impl::DeviceState>& state() const { return state_; }

 private:
  std::weak_ptr<radio_impl::RadioCore> core_;
  std::shared_ptr<radio_impl::DeviceState> state_;
};

}  // namespace platform::sim
