// Bluetooth connect attempts of the reader manager: each connect is an attempt with its own number and deadline,
// and every way it can end (a link, the driver's time-out or refusal, the radio switched off, the link lost before
// it was ready, a hang-up, the deadline, a newer connect) goes through endConnect, which ends an attempt once. The
// drivers do not always end a connect themselves (a Corvane search looks for its reader for ever, and goes on
// after Bluetooth is switched off), so the manager's own central and the deadline end what they leave open.
#include "reader_manager/VarneloRDRMgr.h"
#include "reader_manager/VarneloReaderTurns.h"

#include <algorithm>
#include <array>
#include <mutex>

#include "platform/Console.h"
#include "platform/core/DispatchQueue.h"

using Attr = VarneloSharedAttr;
using platform::ble::ManagerState;

namespace {

// What the application is told when a connect fails for a reason of the manager's own.
constexpr const char* kBluetoothOff = "Bluetooth is powered off";
constexpr const char* kConnectCancelled = "Connection cancelled";
constexpr const char* kLinkLostWhileConnecting = "Reader link lost while connecting";

// Device errors that end a connect: Bluetooth LE unsupported or not starting, and the link's security and pairing
// refused. Any other device error leaves the connect running.
constexpr std::array kConnectEndingErrors = {
    Attr::VarneloHALVEKErrorType::devErrorType_BTv4NotSupported,
    Attr::VarneloHALVEKErrorType::devErrorType_BTFailToStart,
    Attr::VarneloHALVEKErrorType::devErrorType_BLESecureConnectionNotSupported,
    Attr::VarneloHALVEKErrorType::devErrorType_PairingError,
    Attr::VarneloHALVEKErrorType::devErrorType_PairingError_IncorrectPasskey,
    Attr::VarneloHALVEKErrorType::devErrorType_PairingError_AlreadyPairedWithAnotherDevice,
};

bool endsConnect(int64_t errorType) {
  return std::any_of(kConnectEndingErrors.begin(), kConnectEndingErrors.end(),
                     [&](auto e) { return Attr::rawValue(e) == errorType; });
}

// A central in these states cannot connect anything until the user changes the phone's settings.
bool radioCannotConnect(ManagerState state) {
  return state == ManagerState::PoweredOff || state == ManagerState::Unsupported ||
         state == ManagerState::Unauthorized;
}

}  // namespace

uint64_t VarneloRDRMgr::openConnectAttempt(bool wired) {
  uint64_t attempt = 0;
  {
    std::lock_guard lock(mutex_);
    attempt = connectAttempt_.id;
  }
  // An attempt still open is replaced: it ends without a word, the new one carries the application's wait.
  (void)endConnect(attempt, ConnectOutcome::replaced);
  {
    std::lock_guard lock(mutex_);
    attempt = ++connectAttempt_.id;
    connectAttempt_.open = true;
    connectAttempt_.gaveUp = false;
    connectAttempt_.wired = wired;
  }
  platform::mainQueue().asyncAfter(kConnectDeadline, [this, attempt] {
    if (endConnect(attempt, ConnectOutcome::timedOut)) stopDriverConnect();
  });
  return attempt;
}

void VarneloRDRMgr::connectRequested(uint64_t attempt) {
  std::shared_ptr<platform::ble::CentralManager> central;
  {
    std::lock_guard lock(mutex_);
    // The radio's state is the Bluetooth LE link's: a wired accessory connects with Bluetooth off or absent.
    if (connectAttempt_.wired) return;
    central = centralManager;
  }
  // A central still learning the radio's state says it later (connectRadioChanged).
  if (central && radioCannotConnect(central->state()) && endConnect(attempt, ConnectOutcome::failed, kBluetoothOff)) {
    stopDriverConnect();
  }
}

void VarneloRDRMgr::connectRadioChanged(ManagerState state) {
  if (!radioCannotConnect(state)) return;
  uint64_t attempt = 0;
  {
    std::lock_guard lock(mutex_);
    if (!connectAttempt_.open || connectAttempt_.wired) return;
    attempt = connectAttempt_.id;
  }
  // The drivers may not notice: a Corvane search waits for the radio to come back, then links the reader.
  if (endConnect(attempt, ConnectOutcome::failed, kBluetoothOff)) stopDriverConnect();
}

void VarneloRDRMgr::hangUpConnect() {
  uint64_t attempt = 0;
  {
    std::lock_guard lock(mutex_);
    attempt = connectAttempt_.id;
    connectAttempt_.gaveUp = true;
  }
  (void)endConnect(attempt, ConnectOutcome::failed, kConnectCancelled);
}

bool VarneloRDRMgr::connectTakes(LinkEvent event) {
  uint64_t attempt = 0;
  bool open = false;
  bool gaveUp = false;
  bool corvane = false;
  {
    std::lock_guard lock(mutex_);
    attempt = connectAttempt_.id;
    open = connectAttempt_.open;
    gaveUp = connectAttempt_.gaveUp;
    corvane = deviceControllerCRVN != nullptr;
    if (open && event == LinkEvent::lost && !corvane) {
      // The HALVEK driver ends a connect whose link went before it was ready itself (the SDK's time-out, or the
      // link's start-up failing); a disconnection heard meanwhile is that of a link given up before (its hang-up's),
      // late, or of the link the application was told of.
      if (!connectAttempt_.linkReported) return true;
      connectAttempt_.linkReported = false;
      return false;
    }
    if (!open) {
      // Outside an attempt the event is the driver's own news about a link, reported as it always was, unless
      // it concerns a link the application gave up or never heard of, or the link it was told of already (a
      // connect asked twice: the second finds the reader linked, and its answer ended the attempt before the
      // first link was through).
      if (event == LinkEvent::linked && !gaveUp && connectAttempt_.linkReported) return true;
      if (event == LinkEvent::linked && !gaveUp) {
        connectAttempt_.linkReported = true;
        startedSinceLinkReport_ = false;
      }
      if (event == LinkEvent::lost && connectAttempt_.linkReported) {
        connectAttempt_.linkReported = false;
        return false;
      }
    }
  }
  if (open) {
    switch (event) {
      case LinkEvent::linked:
        (void)endConnect(attempt, ConnectOutcome::connected);
        break;
      case LinkEvent::timedOut:
        (void)endConnect(attempt, ConnectOutcome::timedOut);
        break;
      case LinkEvent::lost:
        // The Corvane link went before it was ready; its search would try again for ever, so it is told to stop.
        if (endConnect(attempt, ConnectOutcome::failed, kLinkLostWhileConnecting)) stopDriverConnect();
        break;
    }
    return true;
  }
  switch (event) {
    case LinkEvent::linked:
      // A link the application gave up (its connect ended, or it hung up) is dropped again unheard.
      if (!gaveUp) return false;
      stopDriverConnect();
      return true;
    case LinkEvent::timedOut:
      // The connect it belonged to has ended already without a link; otherwise it is reported as ever.
      return gaveUp;
    case LinkEvent::lost:
      // The application never heard of this link.
      return true;
  }
  return false;
}

bool VarneloRDRMgr::connectTakesDevError(int64_t errorType, const std::string& errorMessage, bool halvekBound) {
  const auto alreadyConnected = Attr::rawValue(Attr::VarneloHALVEKErrorType::devErrorType_BTAlreadyConnected);
  if (errorType == alreadyConnected && halvekBound) return connectTakes(LinkEvent::linked);
  // A HALVEK connect refused because the reader is on its other link is over too.
  const auto otherLinkInUse =
      Attr::rawValue(Attr::VarneloHALVEKErrorType::devErrorType_InvalidFunctionInCurrentConnectionMode);
  const bool refused = halvekBound && errorType == otherLinkInUse;
  if (!endsConnect(errorType) && !refused) return false;
  uint64_t attempt = 0;
  bool gaveUp = false;
  {
    std::lock_guard lock(mutex_);
    attempt = connectAttempt_.id;
    gaveUp = connectAttempt_.gaveUp;
  }
  // Only the attempt under way ends; the same refusal after it ended (or after a hang-up) is not news.
  return endConnect(attempt, refused ? ConnectOutcome::refused : ConnectOutcome::failed, errorMessage) || gaveUp;
}

bool VarneloRDRMgr::endConnect(uint64_t attempt, ConnectOutcome outcome, const std::string& why) {
  {
    std::lock_guard lock(mutex_);
    if (attempt != connectAttempt_.id || !connectAttempt_.open) return false;
    connectAttempt_.open = false;
    connectAttempt_.gaveUp = outcome != ConnectOutcome::connected;
    // A refusal leaves the link in use as it was: still the application's, its loss still news. So does a connect
    // replaced by a newer one: it ended unheard, and the application still takes the link it was told of as standing.
    if (outcome != ConnectOutcome::refused && outcome != ConnectOutcome::replaced) {
      connectAttempt_.linkReported = outcome == ConnectOutcome::connected;
    }
    if (outcome == ConnectOutcome::connected) startedSinceLinkReport_ = false;
  }
  auto d = delegate();
  switch (outcome) {
    case ConnectOutcome::connected:
      userDefaults_.setBool(Attr::bluetoothReaderAvailableKey, true);
      platform::Console::log("\n\n *** DEVICE CONNECTED *** \n\n");
      if (d) d->didSuccessfulBTConnect();
      break;
    case ConnectOutcome::timedOut:
      userDefaults_.setBool(Attr::bluetoothReaderAvailableKey, false);
      if (d) d->didReceiveBTScanTimeOut();
      break;
    case ConnectOutcome::failed:
      userDefaults_.setBool(Attr::bluetoothReaderAvailableKey, false);
      if (d) d->didReceiveCardReaderConnectionFailed(why);
      break;
    case ConnectOutcome::refused:
      // The reader stays on the link in use, and so does its availability.
      if (d) d->didReceiveCardReaderConnectionFailed(why);
      break;
    case ConnectOutcome::replaced:
      break;
  }
  return true;
}

void VarneloRDRMgr::stopDriverConnect() {
  uint64_t attempt = 0;
  {
    std::lock_guard lock(mutex_);
    attempt = connectAttempt_.id;
  }
  // Posted, so that the driver is not re-entered from inside its own event; a connect asked for meanwhile is
  // the driver's work now and is left alone.
  platform::mainQueue().async([this, attempt] {
    {
      std::lock_guard lock(mutex_);
      if (connectAttempt_.id != attempt || connectAttempt_.open) return;
    }
    const BoundDevice device = bindDevice();
    if (device.halvek != nullptr) {
      device.halvek->disconnectBTReader();
    } else if (device.corvane != nullptr) {
      VarneloReaderTurns::corvane().inOrder([corvane = device.corvane] { corvane->disconnectBTReader(); });
    }
  });
}
