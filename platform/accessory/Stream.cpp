/*
 * Moves bytes between a session's pipe and its callers, and delivers stream events to delegates.
 * Both streams of a session guard their state and the byte queues with the pipe's one mutex.
 * Events go through postEvent(), which updates the status under that mutex and then posts a task
 * to the run loop. Set the delegate and the run loop before open(), because an event raised with
 * no loop is dropped, not saved.
 */
#include "platform/accessory/Stream.h"

#include <algorithm>
#include <mutex>

namespace platform::accessory {

// Out of line so that the type information of both streams lives once, in the platform library.
InputStream::~InputStream() = default;
OutputStream::~OutputStream() = default;

Stream::Stream(std::shared_ptr<detail::Pipe> pipe, bool input) : pipe_(std::move(pipe)), input_(input) {}

Stream::~Stream() = default;

// The delegate is looked up at delivery, so a change also affects events already queued. It does
// not wait for a handler call under way.
void Stream::setDelegate(StreamDelegate* delegate) {
  std::lock_guard<Mutex> lock(pipe_->mutex);
  delegate_ = delegate;
}

StreamDelegate* Stream::delegate() const {
  std::lock_guard<Mutex> lock(pipe_->mutex);
  return delegate_;
}

void Stream::scheduleInRunLoop(RunLoop& loop) {
  std::lock_guard<Mutex> lock(pipe_->mutex);
  loop_ = &loop;
}

void Stream::removeFromRunLoop(RunLoop& loop) {
  std::lock_guard<Mutex> lock(pipe_->mutex);
  // Ignores a loop other than the scheduled one. Events already queued are discarded when their
  // task finds no loop.
  if (loop_ == &loop) loop_ = nullptr;
}

void Stream::open() {
  bool bytesWaiting = false;
  {
    std::lock_guard<Mutex> lock(pipe_->mutex);
    if (status_ != StreamStatus::NotOpen) return;
    status_ = StreamStatus::Open;
    // Events for bytes that came before opening were dropped, so they are announced here. A closed
    // peer counts too: the reader's next read() then finds the queue empty and raises the end
    // event.
    bytesWaiting = input_ && (!pipe_->toPhone.empty() || pipe_->peerClosed);
  }
  postEvent(kStreamEventOpenCompleted);
  if (!input_) postEvent(kStreamEventHasSpaceAvailable);
  if (bytesWaiting) postEvent(kStreamEventHasBytesAvailable);
}

void Stream::close() {
  std::lock_guard<Mutex> lock(pipe_->mutex);
  if (status_ == StreamStatus::Closed) return;
  status_ = StreamStatus::Closed;
  // Queued tasks find their bit cleared and return without calling the delegate.
  pendingEvents_ = 0;
}

StreamStatus Stream::streamStatus() const {
  std::lock_guard<Mutex> lock(pipe_->mutex);
  return status_;
}

std::string Stream::streamError() const {
  std::lock_guard<Mutex> lock(pipe_->mutex);
  return error_;
}

// An error is accepted unless the stream is closed or already failed, an end only while open, and
// other events only while open. The status changes even when no loop is scheduled, so a polling
// caller sees it.
void Stream::postEvent(StreamEvent event) {
  RunLoop* loop = nullptr;
  {
    std::lock_guard<Mutex> lock(pipe_->mutex);
    if (event == kStreamEventErrorOccurred) {
      if (status_ == StreamStatus::Closed || status_ == StreamStatus::Error) return;
      status_ = StreamStatus::Error;
      if (error_.empty()) error_ = "The operation couldn't be completed.";
    } else if (event == kStreamEventEndEncountered) {
      if (status_ != StreamStatus::Open) return;
      status_ = StreamStatus::AtEnd;
    } else if (status_ != StreamStatus::Open) {
      return;
    }
    // Each event code is one bit. Two bytes-available posts (2) before the loop runs give one
    // delivery: the second finds 2 already set.
    if (loop_ == nullptr || (pendingEvents_ & event) != 0) return;
    pendingEvents_ |= event;
    loop = loop_;
  }
  // A queued task does not keep the stream alive. This relies on the stream being owned by a
  // shared_ptr.
  std::weak_ptr<Stream> weak = weak_from_this();
  loop->post([weak, event] {
    auto self = weak.lock();
    if (!self) return;
    StreamDelegate* delegate = nullptr;
    bool input = self->input_;
    std::size_t before = 0;
    {
      std::lock_guard<Mutex> lock(self->pipe_->mutex);
      if ((self->pendingEvents_ & event) == 0) return;  // closed meanwhile
      // Cleared before the handler runs, so bytes arriving during the call can queue a new event.
      self->pendingEvents_ &= ~static_cast<uint32_t>(event);
      if (self->loop_ == nullptr) return;
      delegate = self->delegate_;
      before = self->pipe_->toPhone.size();
    }
    // Called without the mutex, since the handler will usually call read() or write(), which lock
    // it.
    if (delegate != nullptr) delegate->handleEvent(*self, event);
    if (input && event == kStreamEventHasBytesAvailable) {
      // Bytes left after a handler that read some: tell it again, as the platform does.
      bool again = false;
      {
        std::lock_guard<Mutex> lock(self->pipe_->mutex);
        // With 10 bytes waiting, a handler that reads 4 leaves 6 and is told again. One that reads
        // none is not, which avoids an endless loop.
        again = !self->pipe_->toPhone.empty() && self->pipe_->toPhone.size() < before;
      }
      if (again) self->postEvent(kStreamEventHasBytesAvailable);
    }
  });
}

long InputStream::read(uint8_t* buffer, std::size_t maxLength) {
  bool ended = false;
  long n = 0;
  {
    std::lock_guard<Mutex> lock(pipe_->mutex);
    StreamStatus s = streamStatusUnlocked();
    // Reading is still allowed at the end, so leftover bytes can be fetched.
    if (s != StreamStatus::Open && s != StreamStatus::AtEnd) return -1;
    if (buffer == nullptr) return -1;
    std::size_t take = std::min(maxLength, pipe_->toPhone.size());
    std::copy(pipe_->toPhone.begin(), pipe_->toPhone.begin() + static_cast<long>(take), buffer);
    pipe_->toPhone.erase(pipe_->toPhone.begin(), pipe_->toPhone.begin() + static_cast<long>(take));
    n = static_cast<long>(take);
    ended = pipe_->peerClosed && pipe_->toPhone.empty();
  }
  if (ended) postEvent(kStreamEventEndEncountered);
  return n;
}

bool InputStream::hasBytesAvailable() const {
  std::lock_guard<Mutex> lock(pipe_->mutex);
  return streamStatusUnlocked() == StreamStatus::Open && !pipe_->toPhone.empty();
}

long OutputStream::write(const uint8_t* buffer, std::size_t length) {
  std::function<void()> notify;
  long n = 0;
  {
    std::lock_guard<Mutex> lock(pipe_->mutex);
    if (streamStatusUnlocked() != StreamStatus::Open || buffer == nullptr) return -1;
    if (pipe_->failNextWrite) {
      // The failure applies to one write; the stream stays open and the next write proceeds
      // normally.
      pipe_->failNextWrite = false;
      return -1;
    }
    // With capacity 4096 and 4000 bytes held, a write of 200 takes 96. The comparison keeps the
    // unsigned subtraction from wrapping when the capacity was lowered below what is held.
    std::size_t room = pipe_->capacity > pipe_->fromPhone.size() ? pipe_->capacity - pipe_->fromPhone.size() : 0;
    std::size_t take = std::min(room, length);
    pipe_->fromPhone.insert(pipe_->fromPhone.end(), buffer, buffer + take);
    n = static_cast<long>(take);
    // Copied here and called after unlocking, because the far side takes locks of its own.
    if (take > 0) notify = pipe_->onPhoneWrote;
  }
  if (notify) notify();
  return n;
}

bool OutputStream::hasSpaceAvailable() const {
  std::lock_guard<Mutex> lock(pipe_->mutex);
  return streamStatusUnlocked() == StreamStatus::Open && pipe_->fromPhone.size() < pipe_->capacity;
}

// Out of line so that the vtable and typeinfo live once, in the platform library.
StreamDelegate::~StreamDelegate() = default;

}  // namespace platform::accessory
