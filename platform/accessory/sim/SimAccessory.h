#pragma once
// A simulated accessory: the far side of accessory sessions, driven by a test or a simulated reader. It collects
// what the phone writes on a queue of its own, on virtual time under a platform::sim::Simulation or on real threads
// and the steady clock without one; every method may be called from any thread.
//
//   platform::sim::Accessory reader({.name = "Reader", .serialNumber = "SN1", .protocolStrings = {"com.x.p"}});
//   reader.onReceive([&](const Bytes& b) { reader.peerWrite(answer(b)); });
//   reader.connect();   // listed by the manager; "EAAccessoryDidConnectNotification" follows on the main queue
#include "platform/PlatformExport.h"
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/Value.h"
#include "platform/accessory/Accessory.h"
#include "platform/core/Time.h"

namespace platform::sim {

class PLATFORM_EXPORT Accessory {
 public:
  explicit Accessory(accessory::AccessoryInfo info);
  // Disconnects.
  ~Accessory();
  Accessory(const Accessory&) = delete;
  Accessory& operator=(const Accessory&) = delete;

  // Appears in / leaves the manager's list (each connection is a new accessory object with a new ID). Leaving
  // ends the open session: both streams get the end event.
  void connect();
  void disconnect();
  bool isConnected() const;
  // The phone-side object of the current connection (nullptr while disconnected).
  std::shared_ptr<accessory::Accessory> accessory() const;

  // Sessions are refused while set (Session::create answers nullptr).
  void refuseSessions(bool refuse);
  bool hasSession() const;
  std::string sessionProtocol() const;
  int sessionsOpened() const;

  // Bytes to the phone's input stream; false when no session is open.
  bool peerWrite(const Bytes& bytes);
  // Everything the phone wrote and the accessory collected since the last call.
  Bytes peerRead();
  // Called with each collected block instead of keeping it for peerRead(), on the accessory's queue. Once this
  // returns, the previous handler is not running (unless this is called from inside it) and never runs again.
  void onReceive(std::function<void(const Bytes&)> handler);
  // Bytes the phone's output stream holds before it is full (writes take only what fits); 4096 by default.
  void setWriteCapacity(std::size_t bytes);
  // Time the accessory takes to collect written bytes; 1 ms by default.
  void setTransferDelay(Duration delay);
  // The next write answers -1 (the bytes are not taken).
  void failNextWrite();
  // The accessory ends its stream: the phone reads what is left, then gets the end event.
  void peerClose();
  // Both streams fail with an error event.
  void injectError();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace platform::sim
