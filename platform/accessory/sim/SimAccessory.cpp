/*
 * Simulates the far side of an accessory inside the process, so sessions can run without hardware.
 * Bytes the phone writes trigger a delayed task on a serial queue, which empties the pipe into the
 * receive handler or a buffer. Bytes for the phone go straight into the pipe and raise an event on
 * the input stream. The accessory's own mutex is released before a pipe's mutex is taken, and
 * stream events are posted with neither held.
 */
#include "platform/accessory/sim/SimAccessory.h"

#include <mutex>

#include "platform/core/DispatchQueue.h"

namespace platform::sim {

using accessory::detail::Pipe;

// Held by shared_ptr so that queued tasks, pipe callbacks and the platform accessory can refer to
// it weakly and simply stop working once it is gone.
struct Accessory::Impl : accessory::Link, std::enable_shared_from_this<Impl> {
  explicit Impl(accessory::AccessoryInfo i) : info(std::move(i)), queue("sim.accessory") {}

  std::shared_ptr<Pipe> openSession(const std::string& protocolString) override {
    std::lock_guard<Mutex> lock(mutex);
    // One session at a time: another is refused until the pipe is released by a session close or a
    // disconnect.
    if (refuse || pipe) return nullptr;
    pipe = std::make_shared<Pipe>();
    pipe->capacity = capacity;
    std::weak_ptr<Impl> weak = shared_from_this();
    // The callback is stored in the pipe itself, so a strong pointer here would keep the pipe
    // alive forever.
    std::weak_ptr<Pipe> weakPipe = pipe;
    pipe->onPhoneWrote = [weak, weakPipe] {
      if (auto self = weak.lock()) self->scheduleCollect(weakPipe);
    };
    protocol = protocolString;
    ++opened;
    return pipe;
  }

  void sessionClosed(const std::shared_ptr<Pipe>& closed) override {
    std::lock_guard<Mutex> lock(mutex);
    // The comparison keeps a late close of an old session from dropping the pipe of a newer one
    // opened after a reconnect.
    if (pipe == closed) pipe.reset();
  }

  void scheduleCollect(const std::weak_ptr<Pipe>& weakPipe) {
    Duration delay;
    {
      std::lock_guard<Mutex> lock(mutex);
      // Writes made while a collection is pending join it: three quick writes of 10 bytes can
      // reach the handler as one block of 30.
      if (collecting) return;
      collecting = true;
      delay = transferDelay;
    }
    std::weak_ptr<Impl> weak = shared_from_this();
    queue.asyncAfter(delay, [weak, weakPipe] {
      auto self = weak.lock();
      if (self) self->collect(weakPipe.lock());
    });
  }

  void collect(const std::shared_ptr<Pipe>& p) {
    std::lock_guard<RecursiveMutex> calling(handlerMutex);
    std::function<void(const Bytes&)> handler;
    {
      std::lock_guard<Mutex> lock(mutex);
      // Cleared before the pipe is emptied, so a write that lands afterwards schedules its own
      // collection instead of being stranded. It also comes before the null check, or a vanished
      // pipe would block later collections.
      collecting = false;
      handler = receive;
    }
    if (!p) return;
    Bytes block;
    std::shared_ptr<accessory::Stream> output;
    {
      std::lock_guard<Mutex> lock(p->mutex);
      block.assign(p->fromPhone.begin(), p->fromPhone.end());
      p->fromPhone.clear();
      output = p->output.lock();
    }
    if (!block.empty()) {
      if (handler) {
        // Runs with handlerMutex held but not the other two, so the handler may call peerWrite().
        // As handlerMutex is recursive, it may also replace itself.
        handler(block);
      } else {
        std::lock_guard<Mutex> lock(mutex);
        // Bytes stored here wait for peerRead(); a handler installed later does not receive them.
        received.insert(received.end(), block.begin(), block.end());
      }
    }
    if (output) output->postEvent(accessory::kStreamEventHasSpaceAvailable);
  }

  // Both streams of the open session, if any.
  std::pair<std::shared_ptr<accessory::Stream>, std::shared_ptr<accessory::Stream>> streams() {
    std::shared_ptr<Pipe> p;
    {
      std::lock_guard<Mutex> lock(mutex);
      p = pipe;
    }
    if (!p) return {};
    std::lock_guard<Mutex> lock(p->mutex);
    return {p->input.lock(), p->output.lock()};
  }

  const accessory::AccessoryInfo info;
  SerialQueue queue;
  // Held (before `mutex`) while the receive handler runs on `queue`, so that replacing it waits for that call.
  RecursiveMutex handlerMutex;
  mutable Mutex mutex;
  std::shared_ptr<accessory::Accessory> current;
  std::shared_ptr<Pipe> pipe;
  std::string protocol;
  int opened = 0;
  bool refuse = false;
  bool collecting = false;
  std::size_t capacity = 4096;
  Duration transferDelay = std::chrono::milliseconds(1);
  Bytes received;
  std::function<void(const Bytes&)> receive;
};

Accessory::Accessory(accessory::AccessoryInfo info) : impl_(std::make_shared<Impl>(std::move(info))) {}

// Disconnecting ends the open streams and takes the accessory off the manager's list.
Accessory::~Accessory() { disconnect(); }

void Accessory::connect() {
  std::shared_ptr<accessory::Accessory> a;
  {
    std::lock_guard<Mutex> lock(impl_->mutex);
    if (impl_->current) return;
    auto& manager = accessory::AccessoryManager::sharedAccessoryManager();
    // Each connect makes a new platform accessory with a new ID, so one kept from an earlier
    // connection stays disconnected.
    impl_->current = std::make_shared<accessory::Accessory>(manager.nextConnectionID(), impl_->info, impl_);
    a = impl_->current;
  }
  accessory::AccessoryManager::sharedAccessoryManager().attach(a);
}

void Accessory::disconnect() {
  std::shared_ptr<accessory::Accessory> a;
  {
    std::lock_guard<Mutex> lock(impl_->mutex);
    // Moving the pointer out under the lock lets just one of several concurrent callers carry on.
    a = std::move(impl_->current);
  }
  if (!a) return;
  // Fetched before the pipe is released, because the streams are found through it.
  auto [input, output] = impl_->streams();
  {
    std::lock_guard<Mutex> lock(impl_->mutex);
    impl_->pipe.reset();
  }
  // The end is signalled at once, even with bytes unread; read() can still fetch those.
  if (input) input->postEvent(accessory::kStreamEventEndEncountered);
  if (output) output->postEvent(accessory::kStreamEventEndEncountered);
  accessory::AccessoryManager::sharedAccessoryManager().detach(a);
}

bool Accessory::isConnected() const {
  std::lock_guard<Mutex> lock(impl_->mutex);
  return impl_->current != nullptr;
}

std::shared_ptr<accessory::Accessory> Accessory::accessory() const {
  std::lock_guard<Mutex> lock(impl_->mutex);
  return impl_->current;
}

void Accessory::refuseSessions(bool refuse) {
  std::lock_guard<Mutex> lock(impl_->mutex);
  impl_->refuse = refuse;
}

bool Accessory::hasSession() const {
  std::lock_guard<Mutex> lock(impl_->mutex);
  return impl_->pipe != nullptr;
}

std::string Accessory::sessionProtocol() const {
  std::lock_guard<Mutex> lock(impl_->mutex);
  return impl_->pipe ? impl_->protocol : std::string();
}

int Accessory::sessionsOpened() const {
  std::lock_guard<Mutex> lock(impl_->mutex);
  return impl_->opened;
}

// Returns false without a session or after peerClose(). True means the bytes were queued, not that
// they were read. The write capacity does not limit this direction.
bool Accessory::peerWrite(const Bytes& bytes) {
  std::shared_ptr<Pipe> p;
  {
    std::lock_guard<Mutex> lock(impl_->mutex);
    p = impl_->pipe;
  }
  if (!p) return false;
  std::shared_ptr<accessory::Stream> input;
  {
    std::lock_guard<Mutex> lock(p->mutex);
    if (p->peerClosed) return false;
    p->toPhone.insert(p->toPhone.end(), bytes.begin(), bytes.end());
    input = p->input.lock();
  }
  if (input && !bytes.empty()) input->postEvent(accessory::kStreamEventHasBytesAvailable);
  return true;
}

Bytes Accessory::peerRead() {
  std::lock_guard<Mutex> lock(impl_->mutex);
  Bytes out;
  // The swap empties the buffer, so each byte is handed out once.
  out.swap(impl_->received);
  return out;
}

void Accessory::onReceive(std::function<void(const Bytes&)> handler) {
  std::lock_guard<RecursiveMutex> calling(impl_->handlerMutex);
  std::lock_guard<Mutex> lock(impl_->mutex);
  // The old handler ends up in the parameter and is destroyed after both locks are released. An
  // empty function sends later bytes back to the buffer.
  impl_->receive.swap(handler);
}

void Accessory::setWriteCapacity(std::size_t bytes) {
  std::shared_ptr<Pipe> p;
  {
    std::lock_guard<Mutex> lock(impl_->mutex);
    // Kept for later sessions and also applied to the open one. Lowering it discards nothing;
    // writes take 0 bytes until enough has been collected.
    impl_->capacity = bytes;
    p = impl_->pipe;
  }
  if (p) {
    std::lock_guard<Mutex> lock(p->mutex);
    p->capacity = bytes;
  }
}

void Accessory::setTransferDelay(Duration delay) {
  std::lock_guard<Mutex> lock(impl_->mutex);
  // A collection already scheduled keeps its old delay.
  impl_->transferDelay = delay;
}

void Accessory::failNextWrite() {
  std::shared_ptr<Pipe> p;
  {
    std::lock_guard<Mutex> lock(impl_->mutex);
    p = impl_->pipe;
  }
  // Without a session the request is forgotten, not saved for the next one.
  if (!p) return;
  std::lock_guard<Mutex> lock(p->mutex);
  p->failNextWrite = true;
}

void Accessory::peerClose() {
  std::shared_ptr<Pipe> p;
  {
    std::lock_guard<Mutex> lock(impl_->mutex);
    p = impl_->pipe;
  }
  if (!p) return;
  std::shared_ptr<accessory::Stream> input;
  bool drained;
  {
    std::lock_guard<Mutex> lock(p->mutex);
    p->peerClosed = true;
    drained = p->toPhone.empty();
    input = p->input.lock();
  }
  // With nothing left to read, the end comes now. Otherwise read() raises it on taking the last
  // byte: with 5 bytes queued, reading 3 leaves 2, and reading those 2 signals the end.
  if (input) input->postEvent(drained ? accessory::kStreamEventEndEncountered : accessory::kStreamEventHasBytesAvailable);
}

// Both streams fail, but the pipe stays in place, so hasSession() remains true until the session
// is closed or the accessory disconnects.
void Accessory::injectError() {
  auto [input, output] = impl_->streams();
  if (input) input->postEvent(accessory::kStreamEventErrorOccurred);
  if (output) output->postEvent(accessory::kStreamEventErrorOccurred);
}

}  // namespace platform::sim
