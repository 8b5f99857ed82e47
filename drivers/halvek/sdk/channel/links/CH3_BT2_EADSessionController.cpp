/*
 * Moves bytes between the two streams of an accessory session and a delegate. Outgoing data is
 * posted to the write thread, which appends it to a buffer and drains that while the stream has
 * space; a later space event posts another drain. Incoming data is read on the thread that opened
 * the session, collected in a second buffer and handed to the delegate. The accessory and its
 * protocol must be set before a session is opened. Stream calls, thread joins and reports happen
 * with lock_ released, because work on another thread may need it to finish.
 */
#include "drivers/halvek/sdk/channel/links/CH3_BT2_EADSessionController.h"

#include <algorithm>
#include <mutex>

#include "platform/Console.h"

namespace drennik {

using platform::Bytes;
namespace acc = platform::accessory;
using Guard = platform::RecursiveMutexLock;

namespace {
constexpr std::size_t kReadChunk = 1024;
constexpr int32_t kDefaultBlockSize = 100;
}  // namespace

CH3_BT2_EADSessionController& CH3_BT2_EADSessionController::sharedController() {
  // Allocated once and never deleted, so the destructor does not run for it at process exit and
  // the write thread is not joined there.
  static CH3_BT2_EADSessionController* instance = new CH3_BT2_EADSessionController();
  return *instance;
}

CH3_BT2_EADSessionController::CH3_BT2_EADSessionController() { startWriteThread(); }

CH3_BT2_EADSessionController::~CH3_BT2_EADSessionController() {
  closeSession();
  stopWriteThread();
}

void CH3_BT2_EADSessionController::startWriteThread() {
  auto t = std::make_unique<platform::Thread>("threadBTv2");
  t->start();
  // The thread is published and the buffer emptied under one lock, so writeBTv2Data() cannot post
  // an append that this clear would then race with.
  Guard g(lock_);
  threadBTv2_ = std::move(t);
  writeData_.clear();
}

void CH3_BT2_EADSessionController::stopWriteThread() {
  std::unique_ptr<platform::Thread> t;
  {
    // The thread is moved out under the lock but joined without it: a drain still running there
    // takes lock_ itself, so joining with the lock held could deadlock. From here on
    // writeBTv2Data() finds no thread and drops its data.
    Guard g(lock_);
    t = std::move(threadBTv2_);
  }
  if (t) {
    t->cancel();
    t->join();
  }
  writeData_.clear();
}

void CH3_BT2_EADSessionController::resetForTesting() {
  auto& c = sharedController();
  c.closeSession();
  c.stopWriteThread();
  {
    Guard g(c.lock_);
    c.accessory_.reset();
    c.protocolString_.clear();
    c.maxSendDataBlockSize_ = kDefaultBlockSize;
  }
  // Done with lock_ released: reports run under delegateLock_ and may call back into methods that
  // take lock_, so nesting the two the other way round could deadlock.
  c.setDelegate(nullptr);
  c.startWriteThread();
}

void CH3_BT2_EADSessionController::tearDownForTesting() {
  auto& c = sharedController();
  c.closeSession();
  c.stopWriteThread();
  c.setDelegate(nullptr);
  Guard g(c.lock_);
  c.accessory_.reset();
}

CH3_BT2_EADSessionControllerDelegate* CH3_BT2_EADSessionController::delegate() const {
  Guard g(delegateLock_);
  return delegate_;
}
void CH3_BT2_EADSessionController::setDelegate(CH3_BT2_EADSessionControllerDelegate* delegate) {
  Guard g(delegateLock_);
  delegate_ = delegate;
}
void CH3_BT2_EADSessionController::forgetDelegate(const CH3_BT2_EADSessionControllerDelegate* delegate) {
  Guard g(delegateLock_);
  // A delegate that was already replaced changes nothing here, so a late caller cannot detach its
  // successor.
  if (delegate_ == delegate) delegate_ = nullptr;
}
std::shared_ptr<acc::Accessory> CH3_BT2_EADSessionController::accessory() const { Guard g(lock_); return accessory_; }
void CH3_BT2_EADSessionController::setAccessory(std::shared_ptr<acc::Accessory> accessory) {
  Guard g(lock_);
  accessory_ = std::move(accessory);
}
std::string CH3_BT2_EADSessionController::protocolString() const { Guard g(lock_); return protocolString_; }
void CH3_BT2_EADSessionController::setProtocolString(std::string protocol) {
  Guard g(lock_);
  protocolString_ = std::move(protocol);
}
bool CH3_BT2_EADSessionController::hasSession() const { Guard g(lock_); return session_ != nullptr; }
int32_t CH3_BT2_EADSessionController::maxSendDataBlockSize() const { Guard g(lock_); return maxSendDataBlockSize_; }

void CH3_BT2_EADSessionController::setupControllerForAccessory(const std::shared_ptr<acc::Accessory>& accessory,
                                                               const std::string& protocolString) {
  Guard g(lock_);
  accessory_ = accessory;
  protocolString_ = protocolString;
}

bool CH3_BT2_EADSessionController::openSession() {
  if (hasSession()) closeSession();
  std::shared_ptr<acc::Accessory> accessory;
  std::string protocol;
  {
    Guard g(lock_);
    accessory = accessory_;
    protocol = protocolString_;
  }
  std::shared_ptr<acc::Session> session;
  // An accessory that lists no protocol leaves nothing to open a session for.
  if (accessory && !protocol.empty()) session = acc::Session::create(accessory, protocol);
  if (!session) {
    // Error 0 reaches the delegate before this returns false; any earlier session is closed by
    // then.
    notifyDelegate([](CH3_BT2_EADSessionControllerDelegate& d) { d.onBTv2Error(0); });
    return false;
  }
  platform::RunLoop& loop = platform::RunLoop::current();
  {
    Guard g(lock_);
    // Stored before the streams open, so that their first events find the session in
    // readRawBT2Data() and writeRawBT2Data().
    session_ = session;
    streamLoop_ = &loop;
    readBTv2Data_.clear();
    ++sessionGeneration_;
  }
  for (const std::shared_ptr<acc::Stream>& stream :
       {std::static_pointer_cast<acc::Stream>(session->inputStream()),
        std::static_pointer_cast<acc::Stream>(session->outputStream())}) {
    // Delegate and run loop are in place before open(), so events raised by opening have somewhere
    // to go. They arrive only while the calling thread runs its loop.
    stream->setDelegate(this);
    stream->scheduleInRunLoop(loop);
    stream->open();
  }
  return true;
}

void CH3_BT2_EADSessionController::closeSession() {
  std::shared_ptr<acc::Session> session;
  platform::RunLoop* loop = nullptr;
  {
    Guard g(lock_);
    // Moving the pointer out empties session_ at once: a drain starting now finds no stream, and a
    // second close skips the stream steps.
    session = std::move(session_);
    loop = streamLoop_;
    streamLoop_ = nullptr;
    readBTv2Data_.clear();
    ++sessionGeneration_;
  }
  if (session) {
    for (const std::shared_ptr<acc::Stream>& stream :
         {std::static_pointer_cast<acc::Stream>(session->inputStream()),
          std::static_pointer_cast<acc::Stream>(session->outputStream())}) {
      stream->close();
      if (loop) stream->removeFromRunLoop(*loop);
      stream->setDelegate(nullptr);
    }
  }
  // Bytes still queued belong to the closed session: drop them on the write thread, after any queued append.
  Guard g(lock_);
  if (threadBTv2_) threadBTv2_->runLoop().post([this] { writeData_.clear(); });
}

void CH3_BT2_EADSessionController::writeBTv2Data(const Bytes& data, int32_t maxSendDataBlockSize) {
  if (data.empty()) return;
  Guard g(lock_);
  // A size below 1 falls back to 100, so the drain loop never offers the stream an empty block.
  maxSendDataBlockSize_ = maxSendDataBlockSize < 1 ? kDefaultBlockSize : maxSendDataBlockSize;
  if (!threadBTv2_) return;
  // The posted work holds its own copy of the data, so the caller may reuse its buffer at once.
  // With no session open the bytes stay in the write buffer.
  threadBTv2_->runLoop().post([this, data] {
    writeData_.insert(writeData_.end(), data.begin(), data.end());
    writeRawBT2Data();
  });
}

std::size_t CH3_BT2_EADSessionController::queuedWriteBytes() {
  std::size_t n = 0;
  platform::Thread* t = nullptr;
  {
    // The lock is released before the wait below, because appends already queued on the write
    // thread need it to finish.
    Guard g(lock_);
    t = threadBTv2_.get();
  }
  // A thread that has ended holds no queued writes.
  if (t == nullptr || t->runLoop().postAndWait([&] { n = writeData_.size(); }) == platform::WaitResult::dropped) {
    return 0;
  }
  return n;
}

void CH3_BT2_EADSessionController::performSelector_writeData() {
  Guard g(lock_);
  if (threadBTv2_) threadBTv2_->runLoop().post([this] { writeRawBT2Data(); });
}

void CH3_BT2_EADSessionController::writeRawBT2Data() {
  std::shared_ptr<acc::OutputStream> out;
  int32_t blockSize = kDefaultBlockSize;
  {
    Guard g(lock_);
    if (session_) out = session_->outputStream();
    blockSize = maxSendDataBlockSize_;
  }
  if (!out) return;
  // With 250 bytes queued and a block size of 100, a stream that takes whole blocks gets 100, 100
  // and 50. If it takes only 60 of the first 100, those 60 are erased and the next block starts at
  // byte 60.
  while (!writeData_.empty() && out->hasSpaceAvailable()) {
    const std::size_t n = std::min(writeData_.size(), static_cast<std::size_t>(blockSize));
    const long written = out->write(writeData_.data(), n);
    if (written < 0) {
      // The unsent bytes stay in the buffer, and the report runs on the write thread.
      notifyDelegate([](CH3_BT2_EADSessionControllerDelegate& d) { d.onBTv2Error(2); });
      return;
    }
    // Nothing was accepted, so the loop ends instead of spinning; the next space event posts a new
    // drain.
    if (written == 0) return;
    writeData_.erase(writeData_.begin(),
                     writeData_.begin() + static_cast<std::ptrdiff_t>(std::min(static_cast<std::size_t>(written), n)));
  }
}

void CH3_BT2_EADSessionController::readRawBT2Data() {
  std::shared_ptr<acc::InputStream> in;
  {
    Guard g(lock_);
    if (session_) in = session_->inputStream();
  }
  if (!in) return;
  uint8_t buffer[kReadChunk];
  // Drains the stream before reporting anything: 2500 waiting bytes, read as 1024, 1024 and 452,
  // reach the delegate as one block. The lock is held for each append but not during the read.
  while (in->hasBytesAvailable()) {
    const long n = in->read(buffer, sizeof buffer);
    if (n <= 0) break;
    Guard g(lock_);
    readBTv2Data_.insert(readBTv2Data_.end(), buffer, buffer + n);
  }
  while (readBytesAvailable() > 0) {
    auto bytes = readBTv2Data(readBytesAvailable());
    // The buffer can be emptied by closeSession() on another thread after its size was taken.
    // Bytes taken out while no delegate is set are dropped.
    if (!bytes) break;
    notifyDelegate([&](CH3_BT2_EADSessionControllerDelegate& d) { d.onBTv2RawDataReceived(*bytes); });
  }
}

std::optional<Bytes> CH3_BT2_EADSessionController::readBTv2Data(std::size_t count) {
  Guard g(lock_);
  // All or nothing: asking for 8 bytes when 5 are buffered returns nullopt and leaves the 5 in
  // place. A count of 0 gives an empty result, not nullopt.
  if (readBTv2Data_.size() < count) return std::nullopt;
  Bytes out(readBTv2Data_.begin(), readBTv2Data_.begin() + static_cast<std::ptrdiff_t>(count));
  readBTv2Data_.erase(readBTv2Data_.begin(), readBTv2Data_.begin() + static_cast<std::ptrdiff_t>(count));
  return out;
}

std::size_t CH3_BT2_EADSessionController::readBytesAvailable() const {
  Guard g(lock_);
  return readBTv2Data_.size();
}

void CH3_BT2_EADSessionController::handleEvent(acc::Stream& /*stream*/, acc::StreamEvent event) {
  if (event == acc::kStreamEventHasSpaceAvailable) {
    // Events arrive on the stream's thread, which must not touch the write buffer, so the drain is
    // posted; reading is done right here. Other events are ignored.
    performSelector_writeData();
  } else if (event == acc::kStreamEventHasBytesAvailable) {
    readRawBT2Data();
  }
}

}  // namespace drennik
