#pragma once
// Accessories connected to the phone over Bluetooth classic (or the dock connector), the manager that lists them
// and announces their coming and going, and the session that opens a pair of byte streams to one of them for a
// protocol string it offers.
//
// The manager posts "EAAccessoryDidConnectNotification" and "EAAccessoryDidDisconnectNotification" to
// NotificationCenter::defaultCenter() on the main queue; the user info holds the accessory's connection ID under
// "EAAccessoryKey" (AccessoryManager::accessoryFromNotification() turns it back into the accessory).
//
// This build runs on Linux machines without the phone's accessory framework: unless simulated accessories
// (accessory/sim/SimAccessory.h) are connected, the list is empty.
#include "platform/PlatformExport.h"
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/NotificationCenter.h"
#include "platform/accessory/Stream.h"
#include "platform/core/Mutex.h"

namespace platform::accessory {

inline constexpr const char* EAAccessoryDidConnectNotification = "EAAccessoryDidConnectNotification";
inline constexpr const char* EAAccessoryDidDisconnectNotification = "EAAccessoryDidDisconnectNotification";
inline constexpr const char* EAAccessoryKey = "EAAccessoryKey";

class Session;

// The far side of an accessory, as a session sees it (the simulated accessory implements it).
class PLATFORM_EXPORT Link {
 public:
  virtual ~Link();
  // A new pipe for a session on this protocol, or nullptr when the accessory refuses.
  virtual std::shared_ptr<detail::Pipe> openSession(const std::string& protocolString) = 0;
  // The phone closed the session of this pipe.
  virtual void sessionClosed(const std::shared_ptr<detail::Pipe>& pipe) = 0;
};

struct PLATFORM_EXPORT AccessoryInfo {
  std::string name;
  std::string manufacturer;
  std::string modelNumber;
  std::string serialNumber;
  std::string firmwareRevision;
  std::string hardwareRevision;
  std::vector<std::string> protocolStrings;
};

class PLATFORM_EXPORT Accessory {
 public:
  Accessory(uint32_t connectionID, AccessoryInfo info, std::weak_ptr<Link> link);

  uint32_t connectionID() const { return connectionID_; }
  bool isConnected() const;
  const std::string& name() const { return info_.name; }
  const std::string& manufacturer() const { return info_.manufacturer; }
  const std::string& modelNumber() const { return info_.modelNumber; }
  const std::string& serialNumber() const { return info_.serialNumber; }
  const std::string& firmwareRevision() const { return info_.firmwareRevision; }
  const std::string& hardwareRevision() const { return info_.hardwareRevision; }
  const std::vector<std::string>& protocolStrings() const { return info_.protocolStrings; }

  // Back end only.
  void setConnected(bool connected);
  std::shared_ptr<Link> link() const { return link_.lock(); }

 private:
  const uint32_t connectionID_;
  const AccessoryInfo info_;
  const std::weak_ptr<Link> link_;
  mutable Mutex mutex_;
  bool connected_ = true;
};

class PLATFORM_EXPORT AccessoryManager {
 public:
  static AccessoryManager& sharedAccessoryManager();

  // The accessories connected now, in the order they connected.
  std::vector<std::shared_ptr<Accessory>> connectedAccessories() const;
  // Kept for the platform's shape: notifications are posted whether or not anyone registered.
  void registerForLocalNotifications();
  void unregisterForLocalNotifications();
  int registrationCount() const;

  // The accessory a connect or disconnect notification is about (nullptr when it cannot be found).
  std::shared_ptr<Accessory> accessoryFromNotification(const Notification& notification) const;

  // Back end: an accessory appears or leaves; the manager posts the notification.
  void attach(const std::shared_ptr<Accessory>& accessory);
  void detach(const std::shared_ptr<Accessory>& accessory);
  uint32_t nextConnectionID();

 private:
  AccessoryManager() = default;
  mutable Mutex mutex_;
  std::vector<std::shared_ptr<Accessory>> connected_;
  std::vector<std::weak_ptr<Accessory>> known_;
  uint32_t nextID_ = 1;
  int registrations_ = 0;
};

class PLATFORM_EXPORT Session {
 public:
  // Opens a session; nullptr when the accessory is not connected, does not offer the protocol or refuses.
  static std::shared_ptr<Session> create(const std::shared_ptr<Accessory>& accessory,
                                         const std::string& protocolString);
  // Closes both streams.
  ~Session();

  const std::shared_ptr<Accessory>& accessory() const { return accessory_; }
  const std::string& protocolString() const { return protocol_; }
  const std::shared_ptr<InputStream>& inputStream() const { return input_; }
  const std::shared_ptr<OutputStream>& outputStream() const { return output_; }

 private:
  Session(std::shared_ptr<Accessory> accessory, std::string protocol, std::shared_ptr<detail::Pipe> pipe);
  std::shared_ptr<Accessory> accessory_;
  std::string protocol_;
  std::shared_ptr<detail::Pipe> pipe_;
  std::shared_ptr<InputStream> input_;
  std::shared_ptr<OutputStream> output_;
};

}  // namespace platform::accessory
