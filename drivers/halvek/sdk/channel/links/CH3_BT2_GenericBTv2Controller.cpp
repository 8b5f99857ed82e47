/*
 * Finds accessories by polling, opens a session on a chosen one and passes its data to a delegate.
 * A scan starts a numbered round whose polls fill the found list until a stop, a time-out or a
 * connect ends it. Connecting arms a delayed success report and then opens the session, and an
 * error or a disconnect withdraws that report. Received data has its transport framing removed
 * where the accessory uses one. State is guarded by lock_, which is released before the delegate
 * or the session controller is called.
 */
#include "drivers/halvek/sdk/channel/links/CH3_BT2_GenericBTv2Controller.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <mutex>
#include <utility>

#include "platform/core/Retired.h"
#include "platform/Console.h"

namespace drennik {

using platform::Bytes;
namespace acc = platform::accessory;
using Guard = platform::RecursiveMutexLock;

namespace {

// Delayed work is posted and cancelled under a key made of the controller and one of these names,
// so each kind can be cancelled without touching the others.
constexpr const char* kPoll = "pollingScan_BTv2";
constexpr const char* kTimeout = "handlePollingScanTimeout_BTv2";
constexpr const char* kConnectedReport = "performSelector_onBTv2DeviceConnectedAndOpenedSession";
constexpr std::size_t kTransportHeader = 8;

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}
bool contains(const std::string& text, const std::string& part) {
  // An empty part matches nothing, although find() would report it at position 0. An empty
  // protocol filter therefore selects no accessory; isAccessoryNameValid() handles the empty name
  // filter itself.
  return !part.empty() && text.find(part) != std::string::npos;
}

// Never destroyed at exit: a controller still alive then would post its clean-up to run loops already gone.
std::unique_ptr<CH3_BT2_GenericBTv2Controller>& instanceSlot() {
  static auto* slot = new std::unique_ptr<CH3_BT2_GenericBTv2Controller>();
  return *slot;
}
// The one released last, kept until the next release.
std::unique_ptr<CH3_BT2_GenericBTv2Controller>& retiredSlot() {
  static auto* slot = new std::unique_ptr<CH3_BT2_GenericBTv2Controller>();
  return *slot;
}
platform::Mutex& instanceMutex() {
  static platform::Mutex m;
  return m;
}

}  // namespace

CH3_BT2_GenericBTv2Controller& CH3_BT2_GenericBTv2Controller::sharedInstance() {
  // Held across the check and the creation, so two threads calling at once get the same
  // controller.
  std::lock_guard<platform::Mutex> g(instanceMutex());
  auto& slot = instanceSlot();
  if (!slot) slot.reset(new CH3_BT2_GenericBTv2Controller());
  return *slot;
}

bool CH3_BT2_GenericBTv2Controller::hasSharedInstance() {
  std::lock_guard<platform::Mutex> g(instanceMutex());
  return instanceSlot() != nullptr;
}

void CH3_BT2_GenericBTv2Controller::releaseSharedController() {
  platform::releaseToRetired(instanceMutex(), instanceSlot(), retiredSlot(), [](auto& c) { c.retire(); });
}

CH3_BT2_GenericBTv2Controller::CH3_BT2_GenericBTv2Controller() = default;

CH3_BT2_GenericBTv2Controller::~CH3_BT2_GenericBTv2Controller() { retire(); }

void CH3_BT2_GenericBTv2Controller::retire() {
  {
    // Only the flag is set under the lock. forgetDelegate() below may wait for a session report
    // running on another thread, and that report needs lock_ to finish. The flag also turns the
    // destructor's call into a no-op after a release.
    Guard g(lock_);
    if (std::exchange(retired_, true)) return;
  }
  removeObserver_BTv2();
  closeBTv2SessionAndReset();
  // Moves the connect number on, so a success report still queued on some run loop does nothing
  // when it comes due.
  cancelConnectedReport();
  auto& session = CH3_BT2_EADSessionController::sharedController();
  session.forgetDelegate(this);
  setDelegate(nullptr);
}

bool CH3_BT2_GenericBTv2Controller::isConnectedBTv2Device() const { Guard g(lock_); return isConnectedBTv2Device_; }
CH3_BT2_GenericBTv2ControllerDelegate* CH3_BT2_GenericBTv2Controller::delegate() const { Guard g(lock_); return delegate_; }
void CH3_BT2_GenericBTv2Controller::setDelegate(CH3_BT2_GenericBTv2ControllerDelegate* delegate) {
  Guard g(lock_);
  delegate_ = delegate;
}
int32_t CH3_BT2_GenericBTv2Controller::objHVProjectCode() const { Guard g(lock_); return objHVProjectCode_; }
void CH3_BT2_GenericBTv2Controller::setObjHVProjectCode(int32_t code) { Guard g(lock_); objHVProjectCode_ = code; }
std::vector<CH3_BT2_GenericBTv2Controller::AccessoryPtr> CH3_BT2_GenericBTv2Controller::foundBTv2Accessories() const {
  // Returns a copy, so callers can walk the list without the lock while a poll changes it.
  Guard g(lock_);
  return foundBTv2Accessories_;
}
int32_t CH3_BT2_GenericBTv2Controller::pollingScanTimeout() const { Guard g(lock_); return pollingScanTimeout_; }
CH3_BT2_GenericBTv2Controller::AccessoryPtr CH3_BT2_GenericBTv2Controller::getConnectedEAAccessory() const {
  Guard g(lock_);
  return connectedBTv2Accessory_;
}

bool CH3_BT2_GenericBTv2Controller::hasHalvekProtocolMarker(const AccessoryPtr& accessory) {
  if (!accessory) return false;
  for (const auto& protocol : accessory->protocolStrings()) {
    // The markers are written in lower case, so the protocol is lowered before the search:
    // "COM.HALVEK.reader" matches "com.halvek.". A marker may stand anywhere in the string.
    const std::string p = lower(protocol);
    for (const char* marker : kCH3_BT2_HalvekProtocolMarkers) {
      if (contains(p, marker)) return true;
    }
  }
  return false;
}

bool CH3_BT2_GenericBTv2Controller::isConnectedBTv2DeviceWithProtocolOfHALVEK() const {
  // Decided by the stored accessory, not by isConnectedBTv2Device_, so it can already be true
  // while the delayed connected report is pending.
  return hasHalvekProtocolMarker(getConnectedEAAccessory());
}

bool CH3_BT2_GenericBTv2Controller::isAccessoryNameValid(const std::string& name) const {
  Guard g(lock_);
  // No filters, or an empty one among them, accept every name. Otherwise a filter needs to occur
  // somewhere in the name, ignoring case: "reader" accepts "My Reader 12".
  if (targetDeviceNameArray_.empty()) return true;
  for (const auto& filter : targetDeviceNameArray_) {
    if (filter.empty() || contains(lower(name), lower(filter))) return true;
  }
  return false;
}

// --- Notifications ---------------------------------------------------------------------------------------------

void CH3_BT2_GenericBTv2Controller::addObserver_BTv2() {
  // Scanning and connecting both come through here. Dropping the old observers first keeps a
  // notification from being handled twice and keeps register and unregister calls in pairs.
  removeObserver_BTv2();
  auto& center = platform::NotificationCenter::defaultCenter();
  Guard g(lock_);
  connectObserver_ = platform::ObserverToken(
      center, center.addObserver(acc::EAAccessoryDidConnectNotification,
                                 [this](const platform::Notification& n) { CH3_BT2_accessoryDidConnect(n); }));
  disconnectObserver_ = platform::ObserverToken(
      center, center.addObserver(acc::EAAccessoryDidDisconnectNotification,
                                 [this](const platform::Notification& n) { CH3_BT2_accessoryDidDisconnect(n); }));
  acc::AccessoryManager::sharedAccessoryManager().registerForLocalNotifications();
  observing_ = true;
}

void CH3_BT2_GenericBTv2Controller::removeObserver_BTv2() {
  Guard g(lock_);
  connectObserver_.reset();
  disconnectObserver_.reset();
  // The flag limits this to a registration made by addObserver_BTv2(), so repeated removals do not
  // unregister twice.
  if (observing_) acc::AccessoryManager::sharedAccessoryManager().unregisterForLocalNotifications();
  observing_ = false;
}

// Needs no work: a running scan picks up a new accessory at its next poll.
void CH3_BT2_GenericBTv2Controller::CH3_BT2_accessoryDidConnect(const platform::Notification& /*notification*/) {}

void CH3_BT2_GenericBTv2Controller::CH3_BT2_accessoryDidDisconnect(const platform::Notification& notification) {
  // Withdrawn first, so that a connection lost within the 0.2-second delay is not announced as
  // opened afterwards.
  cancelConnectedReport();
  auto& manager = acc::AccessoryManager::sharedAccessoryManager();
  const auto accessory = manager.accessoryFromNotification(notification);
  if (!accessory || accessory->protocolStrings().empty()) return;
  CH3_BT2_GenericBTv2ControllerDelegate* d = nullptr;
  bool wasConnected = false;
  {
    Guard g(lock_);
    wasConnected = isConnectedBTv2Device_;
    if (wasConnected) {
      isConnectedBTv2Device_ = false;
      connectedBTv2Accessory_.reset();
    }
    d = delegate_;
  }
  // Called after the lock is released, so the delegate can call back into this controller. If no
  // connection had been reported, only the list refresh below is sent.
  if (wasConnected && d) d->onBTv2DeviceDisconnected();
  std::vector<AccessoryPtr> found;
  // The list is rebuilt with at most one entry, the first listed accessory whose name passes; the
  // protocol filters play no part here.
  for (const auto& a : manager.connectedAccessories()) {
    if (isAccessoryNameValid(a->name())) {
      found.push_back(a);
      break;
    }
  }
  AccessoryPtr connected;
  {
    Guard g(lock_);
    foundBTv2Accessories_ = found;
    connected = connectedBTv2Accessory_;
  }
  if (d) d->onBTv2DeviceListRefresh(connected, found);
}

// --- Scanning --------------------------------------------------------------------------------------------------

void CH3_BT2_GenericBTv2Controller::scanBTv2Device(const std::vector<std::string>& names,
                                                   const std::vector<std::string>& protocols, int32_t pollingTimeout) {
  // A scan request during a connection is ignored and leaves the filters and the found list as
  // they are.
  if (isConnectedBTv2Device()) return;
  {
    Guard g(lock_);
    foundBTv2Accessories_.clear();
  }
  addObserver_BTv2();
  // Ends any earlier scan by moving the scan number on. The number has to be read after this call,
  // or the new round would count as stale from the start.
  stopPollingScan_BTv2();
  platform::RunLoop& loop = platform::RunLoop::current();
  {
    Guard g(lock_);
    targetDeviceNameArray_ = names;
    targetProtocolStringArray_ = protocols;
    pollingScanTimeout_ = pollingTimeout;
  }
  const uint64_t round = rounds_->scan.load();
  // With a time-out of 5, polls come after about 1, 2, 3 and 4 seconds and the time-out after 5. A
  // value of 0 is posted as well, but its handler returns at once and the scan goes on until it is
  // stopped.
  loop.postAfter(
      std::chrono::seconds(pollingTimeout),
      [this, rounds = rounds_, round] {
        if (rounds->scan.load() == round) handlePollingScanTimeout_BTv2();
      },
      {this, kTimeout});
  schedulePollingScan(round);
}

void CH3_BT2_GenericBTv2Controller::schedulePollingScan(uint64_t round) {
  // Each poll is a single delayed task that schedules its successor, so the first one runs a
  // second after the scan starts and polls of a round do not overlap.
  platform::RunLoop::current().postAfter(
      std::chrono::seconds(1),
      [this, rounds = rounds_, round] {
        if (rounds->scan.load() == round) pollingScan_BTv2(round);
      },
      {this, kPoll});
}

void CH3_BT2_GenericBTv2Controller::pollingScan_BTv2(uint64_t round) {
  try {
    const auto accessories = acc::AccessoryManager::sharedAccessoryManager().connectedAccessories();
    std::vector<std::string> protocols;
    {
      Guard g(lock_);
      protocols = targetProtocolStringArray_;
    }
    bool changed = false;
    bool reported = false;
    for (const auto& a : accessories) {
      if (!isAccessoryNameValid(a->name())) continue;
      // Without protocol filters only the first accessory with a passing name is considered, and
      // the delegate hears of it only when it is new to the list.
      if (protocols.empty()) {
        bool added = false;
        {
          Guard g(lock_);
          if (std::find(foundBTv2Accessories_.begin(), foundBTv2Accessories_.end(), a) == foundBTv2Accessories_.end()) {
            foundBTv2Accessories_.push_back(a);
            added = true;
          }
        }
        if (added) {
          if (auto* d = delegate()) d->onBTv2DeviceListRefresh(getConnectedEAAccessory(), foundBTv2Accessories());
        }
        reported = true;
        break;
      }
      bool matches = false;
      for (const auto& p : a->protocolStrings()) {
        for (const auto& filter : protocols) {
          // One match between any of the accessory's protocols and any filter is enough; both are
          // lowered first.
          if (contains(lower(p), lower(filter))) matches = true;
        }
      }
      if (matches) {
        Guard g(lock_);
        // Entries are compared by pointer, so an accessory found by an earlier poll is not added
        // again.
        if (std::find(foundBTv2Accessories_.begin(), foundBTv2Accessories_.end(), a) == foundBTv2Accessories_.end()) {
          foundBTv2Accessories_.push_back(a);
        }
        // Set even when the accessory was already listed, so with protocol filters the delegate
        // gets a refresh at each poll that finds a match.
        changed = true;
      }
    }
    if (!reported && changed) {
      if (auto* d = delegate()) d->onBTv2DeviceListRefresh(getConnectedEAAccessory(), foundBTv2Accessories());
    }
    // The next poll goes where this one ran, unless the scan stopped meanwhile.
    if (rounds_->scan.load() == round) schedulePollingScan(round);
  } catch (const std::exception& e) {
    // The next poll is scheduled inside the try block, so an exception also ends the polling of
    // this round; its time-out stays queued.
    platform::Console::logf("❌Error at %s - exception: %s", "pollingScan_BTv2", e.what());
  }
}

void CH3_BT2_GenericBTv2Controller::handlePollingScanTimeout_BTv2() {
  // Zero means no time limit, so the scan keeps running.
  if (pollingScanTimeout() == 0) return;
  stopPollingScan_BTv2();
  // A scan that found something ends quietly; the time-out is reported only for an empty list.
  if (!foundBTv2Accessories().empty()) return;
  // The reset comes before the report, so a delegate that starts a new scan from
  // onBTv2ScanTimeout() does not have its filters and observers wiped afterwards.
  closeBTv2SessionAndReset();
  if (auto* d = delegate()) d->onBTv2ScanTimeout();
}

void CH3_BT2_GenericBTv2Controller::stopPollingScan_BTv2() {
  rounds_->scan.fetch_add(1);
  // Work of the scan still queued on this thread's loop goes at once; elsewhere it ends when it comes due.
  platform::RunLoop& loop = platform::RunLoop::current();
  loop.cancel({this, kPoll});
  loop.cancel({this, kTimeout});
}

// --- Connecting ------------------------------------------------------------------------------------------------

void CH3_BT2_GenericBTv2Controller::cancelConnectedReport() {
  rounds_->connect.fetch_add(1);
  platform::RunLoop::current().cancel({this, kConnectedReport});
}

void CH3_BT2_GenericBTv2Controller::connectBTv2Device(const std::any& target) {
  // The pointer form of any_cast gives null for another type instead of throwing, so a wrong
  // target and a null accessory are both caught below.
  const AccessoryPtr* accessory = std::any_cast<AccessoryPtr>(&target);
  if (accessory == nullptr || *accessory == nullptr) {
    platform::Console::log("❌Not class of EAAccessory");
    return;
  }
  const auto connected = acc::AccessoryManager::sharedAccessoryManager().connectedAccessories();
  if (std::find(connected.begin(), connected.end(), *accessory) == connected.end()) {
    platform::Console::log("GALog_AccessoryConnectionLost");
    // Goes straight to the delegate, not through onBTv2Error(), so an existing session, its
    // connected flag and a running scan are left alone.
    if (auto* d = delegate()) d->onBTv2Error(1);
    return;
  }
  stopPollingScan_BTv2();
  cancelConnectedReport();
  const uint64_t round = rounds_->connect.load();
  // Armed before the session is opened, because a failed open calls onBTv2Error(0) before it
  // returns and that cancels this report. Armed afterwards, a failure would still be followed by a
  // success notice.
  platform::RunLoop::current().postAfter(
      platform::fromSeconds(0.2),
      [this, rounds = rounds_, round] {
        if (rounds->connect.load() == round) performSelector_onBTv2DeviceConnectedAndOpenedSession();
      },
      {this, kConnectedReport});
  addObserver_BTv2();
  const auto& protocols = (*accessory)->protocolStrings();
  // The first listed protocol is used. With none listed, the empty string makes openSession() fail
  // with error 0.
  openBTv2Session(*accessory, protocols.empty() ? std::string() : protocols.front());
}

void CH3_BT2_GenericBTv2Controller::openBTv2Session(const AccessoryPtr& accessory, const std::string& protocolString) {
  auto& session = CH3_BT2_EADSessionController::sharedController();
  // Set before the session is opened, so that a failure to create it is reported here.
  session.setDelegate(this);
  const auto previous = session.accessory();
  session.setupControllerForAccessory(accessory, protocolString);
  {
    Guard g(lock_);
    accessory_ = previous;
  }
  // Runs without lock_: a failure comes back through the session's delegate lock, and other
  // reports take lock_ while holding that one. The result is not needed, since failure arrives as
  // error 0.
  session.openSession();
  Guard g(lock_);
  connectedBTv2Accessory_ = accessory;
}

void CH3_BT2_GenericBTv2Controller::performSelector_onBTv2DeviceConnectedAndOpenedSession() {
  CH3_BT2_GenericBTv2ControllerDelegate* d = nullptr;
  {
    Guard g(lock_);
    // The connected flag is raised here and not when the session opens, so isConnectedBTv2Device()
    // stays false during the delay.
    isConnectedBTv2Device_ = true;
    d = delegate_;
  }
  if (d) d->onBTv2DeviceConnectedAndOpenedSession();
  if (d) d->onBTv2DeviceListRefresh(getConnectedEAAccessory(), foundBTv2Accessories());
}

void CH3_BT2_GenericBTv2Controller::closeBTv2SessionAndReset() {
  stopPollingScan_BTv2();
  removeObserver_BTv2();
  {
    Guard g(lock_);
    targetDeviceNameArray_.clear();
    targetProtocolStringArray_.clear();
    // Back to the initial value of 1. The delegate and the project code survive a reset.
    pollingScanTimeout_ = 1;
  }
  CH3_BT2_EADSessionController::sharedController().closeSession();
  Guard g(lock_);
  accessory_.reset();
  foundBTv2Accessories_.clear();
  // Cleared without a notice: onBTv2DeviceDisconnected() comes only from the disconnect
  // notification.
  isConnectedBTv2Device_ = false;
}

void CH3_BT2_GenericBTv2Controller::sendBTv2Data(const Bytes& data, int32_t maxSendDataBlockSize) {
  // Data for an accessory without a protocol marker, or with none stored, is dropped without an
  // error.
  if (!isConnectedBTv2DeviceWithProtocolOfHALVEK()) return;
  CH3_BT2_EADSessionController::sharedController().writeBTv2Data(data, maxSendDataBlockSize);
}

// --- Session events --------------------------------------------------------------------------------------------

void CH3_BT2_GenericBTv2Controller::onBTv2Error(int32_t errorCode) {
  // Error 2 arrives on the write thread, whose run loop does not hold the report; there the
  // changed connect number is what stops it.
  cancelConnectedReport();
  CH3_BT2_GenericBTv2ControllerDelegate* d = nullptr;
  {
    Guard g(lock_);
    // A failed write, error 2, leaves the connected flag as it is and does not close the session.
    if (errorCode == 0 || errorCode == 1) isConnectedBTv2Device_ = false;
    d = delegate_;
  }
  if (d) d->onBTv2Error(errorCode);
}

void CH3_BT2_GenericBTv2Controller::onBTv2RawDataSent(const Bytes& /*data*/) {}

void CH3_BT2_GenericBTv2Controller::onBTv2RawDataReceived(const Bytes& data) {
  const int32_t code = objHVProjectCode();
  Bytes passed;
  if (isConnectedBTv2DeviceWithProtocolOfHALVEK()) {
    // Data from a marked accessory is passed on unchanged, but only for codes 7 and 13. With the
    // initial code 5 it is logged and dropped.
    if (code != 7 && code != 13) {
      platform::Console::log("*** Not yet implemented ***");
      return;
    }
    passed = data;
  } else {
    // The minimum is 10 bytes: the 8-byte header, one byte of content and the trailing byte. Each
    // report is judged on its own, as nothing is kept from one call to the next.
    if (data.size() < kTransportHeader + 2) {
      platform::Console::log("ERROR - BTv2 - Invalid command format (9519)");
      return;
    }
    if (code != 5 && code != 7 && code != 13) {
      platform::Console::log("*** Not yet implemented ***");
      return;
    }
    // Of 20 bytes received, those at positions 8 to 18 are kept, 11 in all.
    passed.assign(data.begin() + kTransportHeader, data.end() - 1);
  }
  // Runs on the thread carrying the streams, while the session controller holds its delegate lock.
  if (auto* d = delegate()) d->onBTv2DataReceived(passed);
}

}  // namespace drennik
