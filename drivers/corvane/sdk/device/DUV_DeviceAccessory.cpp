// Bluetooth classic readers: the accessory session, its streams on the event thread, accessories coming and
// going, and the connection attempt every transport starts from.
#include <algorithm>
#include <array>
#include <chrono>

#include "drivers/corvane/sdk/EventThreadStarter.h"
#include "drivers/corvane/sdk/device/DUV_Device.h"
#include "drivers/corvane/sdk/device/DUV_DeviceFraming.h"
#include "drivers/corvane/sdk/device/DUV_DeviceState.h"
#include "drivers/corvane/sdk/device/DUV_DeviceTypes.h"
#include "drivers/corvane/sdk/rezido/RezIdo.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/Sleep.h"

namespace morvask {

using namespace duv;
using namespace std::chrono_literals;
namespace accessory = platform::accessory;

namespace {

constexpr std::size_t kReadBufferSize = 1024;
// Counts only passes that move no bytes. Five of them, each followed by a 50 ms pause, block the
// caller for about 250 ms of waiting before the write gives up.
constexpr int kWriteTries = 5;
constexpr auto kWriteRetryPause = 50ms;
constexpr std::size_t kPinPadNakFrameSize = 9;
constexpr int32_t kPinPadRefused = 20;

// Accessory protocols in the order they are tried, with the type each one gives.
struct ProtocolChoice {
  std::string_view suffix;
  int32_t type;
};
// Order is priority: an accessory that offers both kSuffixRIZaz and kSuffixReader becomes type 11,
// since the search stops at the first match.
constexpr std::array<ProtocolChoice, 3> kProtocolChoices{{{kSuffixBTKora, 0}, {kSuffixRIZaz, 11}, {kSuffixReader, 7}}};

std::string protocolFor(std::string_view suffix) {
  return std::string(kAccessoryProtocolPrefix) + std::string(suffix);
}

bool offers(const accessory::Accessory& a, std::string_view suffix) {
  const auto& protocols = a.protocolStrings();
  return std::find(protocols.begin(), protocols.end(), protocolFor(suffix)) != protocols.end();
}

}  // namespace

// Returns a copy taken under the state mutex, because attemptConnect rewrites the string under
// that same lock.
std::string DUV_Device::protocolString() const {
  auto& st = deviceState();
  platform::MutexLock lock(st.mutex);
  return st.protocolString;
}

void DUV_Device::attemptConnect() {
  ++connectCounter_;
  auto& st = deviceState();
  if (st.connected) return;
  // Bypass mode opens no transport. Without a delegate the state stays unconnected, so a later
  // call can still announce the connection.
  if (st.bypassOutput) {
    if (auto d = delegate()) {
      d->deviceConnected();
      st.connected = true;
    }
    return;
  }
  // Lets one attempt run at a time; a second caller leaves at once. The flag is cleared only at
  // the end of the function, so an early return added below this line must clear it too.
  if (attemptConnect_.exchange(true)) return;
  st.connected = false;
  resumeScan();
  RezIdo::sharedController().vuzOduNotifEnable(false);
  restoreLastDeviceType();
  const int32_t type = getCurrentDevice();
  // Sets the static mode flags before start, so the reader starts in the chosen mode. The
  // notification switched off above comes back on only for type 10.
  auto bindAudio = [this](bool vu3300, bool vuzOdu) {
    RezIdo::isVU3300(vu3300);
    RezIdo::isVuzOdu(vuzOdu);
    RezIdo& reader = RezIdo::sharedController();
    reader.setDelegate({});
    reader.setDelegate(rezidoHooks_);
    if (vuzOdu) reader.vuzOduNotifEnable(true);
    RezIdo::start(rezidoHooks_);
  };
  if (type == 3 || type == 5) {
    bindAudio(false, false);
  } else if (type == 10) {
    bindAudio(false, true);
  } else if (type == 8 || type == 14) {
    bindAudio(true, false);
  } else {
    for (const auto& a : accessory::AccessoryManager::sharedAccessoryManager().connectedAccessories()) {
      if (a->protocolStrings().empty()) continue;
      const auto choice = std::find_if(kProtocolChoices.begin(), kProtocolChoices.end(),
                                       [&](const ProtocolChoice& c) { return offers(*a, c.suffix); });
      if (choice == kProtocolChoices.end()) continue;
      // Type and protocol must be stored before sessionOpen, which reads the protocol back through
      // protocolString() to create the session.
      st.deviceType = choice->type;
      {
        platform::MutexLock lock(st.mutex);
        st.protocolString = protocolFor(choice->suffix);
      }
      sessionOpen(a);
      // No session came of this accessory, so the next one gets its turn; the first that opens
      // ends the loop.
      if (!st.connected) continue;
      if (auto d = delegate()) {
        d->deviceConnected();
      } else {
        notifyConnect_ = true;
      }
      break;
    }
  }
  attemptConnect_ = false;
}

void DUV_Device::sessionOpen(const std::shared_ptr<accessory::Accessory>& a) {
  std::shared_ptr<EventThreadStarter> old;
  {
    platform::MutexLock lock(accessoryMutex_);
    // Moved out under the lock but stopped after it is released, so an event thread that needs
    // this mutex is not kept waiting by the stop.
    old = std::move(etStarter_);
  }
  if (old) old->stop();
  auto starter = std::make_shared<EventThreadStarter>();
  starter->start();
  auto session = accessory::Session::create(a, protocolString());
  {
    platform::MutexLock lock(accessoryMutex_);
    etStarter_ = starter;
    session_ = session;
  }
  // The new starter stays in etStarter_ even without a session; the next sessionOpen or
  // sessionClose stops it.
  if (!session) return;
  for (const std::shared_ptr<accessory::Stream>& stream :
       {std::static_pointer_cast<accessory::Stream>(session->outputStream()),
        std::static_pointer_cast<accessory::Stream>(session->inputStream())}) {
    // Delegate and run loop are set before open, so the events that opening causes already reach
    // handleEvent on the event thread.
    stream->setDelegate(this);
    stream->scheduleInRunLoop(*starter->runloop());
    stream->open();
  }
  deviceState().connected = true;
}

void DUV_Device::sessionClose() {
  // Cleared first, so a stream error raised during the teardown finds no connection and does not
  // call disconnect again.
  deviceState().connected = false;
  resumeScan();
  restoreLastDeviceType();
  std::shared_ptr<accessory::Session> session;
  std::shared_ptr<EventThreadStarter> starter;
  {
    platform::MutexLock lock(accessoryMutex_);
    // Moving both members out leaves them null: a repeated close has no streams or thread left to
    // handle, and new writes return 0.
    session = std::move(session_);
    starter = std::move(etStarter_);
  }
  // The run loop is used through a raw pointer, so the starter is stopped only after both streams
  // have left the loop.
  platform::RunLoop* loop = starter ? starter->runloop() : nullptr;
  if (session) {
    for (const std::shared_ptr<accessory::Stream>& stream :
         {std::static_pointer_cast<accessory::Stream>(session->inputStream()),
          std::static_pointer_cast<accessory::Stream>(session->outputStream())}) {
      stream->close();
      if (loop) stream->removeFromRunLoop(*loop);
      stream->setDelegate(nullptr);
    }
  }
  // On the event thread itself (a stream error) the starter only asks the thread to end, and hands the join
  // to another thread when it goes.
  if (starter) starter->stop();
}

void DUV_Device::handleEvent(accessory::Stream& stream, accessory::StreamEvent event) {
  auto& st = deviceState();
  if (event == accessory::kStreamEventHasBytesAvailable) {
    if (!st.connected || !stream.isInput()) return;
    std::array<uint8_t, kReadBufferSize> buffer{};
    const long n = static_cast<accessory::InputStream&>(stream).read(buffer.data(), buffer.size());
    if (n > 0) processReceivedData(Bytes(buffer.begin(), buffer.begin() + n));
    return;
  }
  if (event == accessory::kStreamEventErrorOccurred) {
    // A broken stream ends the connection, once; with no connection there is nothing to report.
    if (st.connected) disconnect();
  }
}

void DUV_Device::accessoryConnected(const platform::Notification&) {
  const int32_t type = getCurrentDevice();
  // The audio types stop here if anything is connected; for other types attemptConnect does its
  // own check.
  if ((type == 3 || type == 5) && anyConnected()) return;
  attemptConnect();
}

void DUV_Device::accessoryDisconnected(const platform::Notification& note) {
  eventType_ = kEventNone;
  auto a = accessory::AccessoryManager::sharedAccessoryManager().accessoryFromNotification(note);
  if (a && offers(*a, kSuffixBTKora)) disconnect();
}

// All or nothing for the caller: returns the frame size or 0. A 0 can still mean that part of the
// frame went out, and an empty frame also gives 0.
std::size_t DUV_Device::writeToAccessory(std::span<const uint8_t> frame) {
  std::shared_ptr<accessory::OutputStream> out;
  {
    platform::MutexLock lock(accessoryMutex_);
    if (!session_ || !session_->inputStream() || !session_->outputStream()) return 0;
    // The shared pointer keeps the stream alive while it is written outside the lock, even if
    // sessionClose drops the session meanwhile.
    out = session_->outputStream();
  }
  out->setDelegate(nullptr);
  std::size_t written = 0;
  bool reported = false;
  // A write may take only part of the frame: the rest follows within the same tries.
  for (int tries = 0; tries < kWriteTries && written < frame.size();) {
    if (out->hasSpaceAvailable()) {
      if (!reported) {
        // Reported once per frame, however many parts it takes. The bytes are copied because the
        // span's memory may be gone when the main thread runs the block.
        reported = true;
        waitingForResponse_ = true;
        onMain([this, bytes = Bytes(frame.begin(), frame.end())] { sendSerialData(bytes); });
      }
      const long n = out->write(frame.data() + written, frame.size() - written);
      if (n < 0) break;
      written += static_cast<std::size_t>(n);
      if (written == frame.size()) break;
      // Progress costs no try and no pause: a 100-byte frame taken as 60 and then 40 bytes goes
      // out without sleeping.
      if (n > 0) continue;
    }
    ++tries;
    platform::sleepFor(kWriteRetryPause);
  }
  out->setDelegate(this);
  return written == frame.size() ? written : 0;
}

// True means the reply was dealt with and reported here; false leaves it to the caller.
bool DUV_Device::checkPinPad(std::span<const uint8_t> reply) {
  const Bytes bytes(reply.begin(), reply.end());
  if (!IsEligible(reply)) {
    reportToDelegate([&](DUV_Device_Delegate& d) { d.pinpadData(bytes, std::nullopt, kPinPadRefused); });
    return true;
  }
  // The size test comes first, which keeps the reads of bytes 3 and 4 in range.
  if (reply.size() == kPinPadNakFrameSize && reply[3] == kNak) {
    const uint8_t why = reply[4];
    // Byte 4 picks the event: 0x18 or 0x19 gives 17, 0x81 gives 18, and another value such as 0x05
    // gives 11.
    const int32_t event = (why == 0x18 || why == 0x19) ? 17 : (why == 0x81 ? 18 : 11);
    reportToDelegate([&](DUV_Device_Delegate& d) { d.pinpadData(bytes, std::nullopt, event); });
    eventType_ = kEventNone;
    return true;
  }
  return false;
}

}  // namespace morvask
