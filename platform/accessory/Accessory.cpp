/*
 * Tracks the connected accessories, announces arrivals and departures, and opens sessions to them.
 * Attaching or detaching edits the manager's list under its mutex, then marks the accessory and
 * queues a notification to the main queue that carries just the connection ID. A receiver turns
 * that ID back into the object through a second, weak list. Opening a session asks the accessory's
 * link for a pipe and wraps it in an input and an output stream that share it.
 */
#include "platform/accessory/Accessory.h"

#include <algorithm>
#include <mutex>

#include "platform/core/DispatchQueue.h"

namespace platform::accessory {

Accessory::Accessory(uint32_t connectionID, AccessoryInfo info, std::weak_ptr<Link> link)
    : connectionID_(connectionID), info_(std::move(info)), link_(std::move(link)) {}

bool Accessory::isConnected() const {
  std::lock_guard<Mutex> lock(mutex_);
  return connected_;
}

void Accessory::setConnected(bool connected) {
  std::lock_guard<Mutex> lock(mutex_);
  connected_ = connected;
}

AccessoryManager& AccessoryManager::sharedAccessoryManager() {
  static auto* manager = new AccessoryManager;  // never destroyed: a driver's threads may still use it during exit
  return *manager;
}

// Returns a copy, so a caller can walk it while accessories come and go.
std::vector<std::shared_ptr<Accessory>> AccessoryManager::connectedAccessories() const {
  std::lock_guard<Mutex> lock(mutex_);
  return connected_;
}

void AccessoryManager::registerForLocalNotifications() {
  std::lock_guard<Mutex> lock(mutex_);
  ++registrations_;
}

void AccessoryManager::unregisterForLocalNotifications() {
  std::lock_guard<Mutex> lock(mutex_);
  // An extra unregister leaves the count at 0: max(0, 0 - 1) is 0.
  registrations_ = std::max(0, registrations_ - 1);
}

int AccessoryManager::registrationCount() const {
  std::lock_guard<Mutex> lock(mutex_);
  return registrations_;
}

std::shared_ptr<Accessory> AccessoryManager::accessoryFromNotification(const Notification& notification) const {
  auto id = integerFor(notification.userInfo, EAAccessoryKey);
  if (!id) return nullptr;
  std::lock_guard<Mutex> lock(mutex_);
  // Searches the weak list, because a departed accessory has already left connected_ when its
  // disconnect notification is handled.
  for (const auto& weak : known_) {
    auto a = weak.lock();
    if (a && a->connectionID() == *id) return a;
  }
  return nullptr;
}

uint32_t AccessoryManager::nextConnectionID() {
  std::lock_guard<Mutex> lock(mutex_);
  return nextID_++;
}

void AccessoryManager::attach(const std::shared_ptr<Accessory>& accessory) {
  {
    std::lock_guard<Mutex> lock(mutex_);
    // A second attach of a listed accessory posts nothing.
    if (std::find(connected_.begin(), connected_.end(), accessory) != connected_.end()) return;
    connected_.push_back(accessory);
    known_.erase(std::remove_if(known_.begin(), known_.end(), [](const auto& w) { return w.expired(); }),
                 known_.end());
    known_.push_back(accessory);
  }
  // Needed for an accessory attached again, since detach() left its flag false.
  accessory->setConnected(true);
  Dictionary info{{EAAccessoryKey, static_cast<int64_t>(accessory->connectionID())}};
  // The accessory stays reachable through the notification until it has been delivered.
  mainQueue().async([info, keep = accessory] {
    NotificationCenter::defaultCenter().post(EAAccessoryDidConnectNotification, info,
                                             &AccessoryManager::sharedAccessoryManager());
  });
}

void AccessoryManager::detach(const std::shared_ptr<Accessory>& accessory) {
  {
    std::lock_guard<Mutex> lock(mutex_);
    auto it = std::find(connected_.begin(), connected_.end(), accessory);
    if (it == connected_.end()) return;
    connected_.erase(it);
  }
  accessory->setConnected(false);
  Dictionary info{{EAAccessoryKey, static_cast<int64_t>(accessory->connectionID())}};
  // The list has let go of the accessory, so this captured pointer keeps its weak entry usable
  // while the notification is handled.
  mainQueue().async([info, keep = accessory] {
    NotificationCenter::defaultCenter().post(EAAccessoryDidDisconnectNotification, info,
                                             &AccessoryManager::sharedAccessoryManager());
  });
}

std::shared_ptr<Session> Session::create(const std::shared_ptr<Accessory>& accessory,
                                         const std::string& protocolString) {
  if (!accessory || !accessory->isConnected()) return nullptr;
  const auto& offered = accessory->protocolStrings();
  if (std::find(offered.begin(), offered.end(), protocolString) == offered.end()) return nullptr;
  auto link = accessory->link();
  if (!link) return nullptr;
  // Asked last because it changes state on the far side; the earlier refusals leave nothing to
  // undo.
  auto pipe = link->openSession(protocolString);
  if (!pipe) return nullptr;
  return std::shared_ptr<Session>(new Session(accessory, protocolString, std::move(pipe)));
}

// The streams are built from the member pipe_, as the parameter has been moved from. The pipe
// refers back to them weakly, which avoids an ownership cycle.
Session::Session(std::shared_ptr<Accessory> accessory, std::string protocol, std::shared_ptr<detail::Pipe> pipe)
    : accessory_(std::move(accessory)),
      protocol_(std::move(protocol)),
      pipe_(std::move(pipe)),
      input_(std::make_shared<InputStream>(pipe_)),
      output_(std::make_shared<OutputStream>(pipe_)) {
  std::lock_guard<Mutex> lock(pipe_->mutex);
  pipe_->input = input_;
  pipe_->output = output_;
}

Session::~Session() {
  // Closing first drops events still queued, even if a caller keeps a stream longer than the
  // session.
  input_->close();
  output_->close();
  if (auto link = accessory_->link()) link->sessionClosed(pipe_);
}

// Out of line so that the vtable and typeinfo live once, in the platform library.
Link::~Link() = default;

}  // namespace platform::accessory
