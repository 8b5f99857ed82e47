#pragma once
// Byte streams of an accessory session. A stream is scheduled on a run loop; its events (open completed, bytes
// available, space available, error, end) are delivered to its delegate on that run loop's thread. A stream that
// is not scheduled gets no events and can still be polled. Remove a stream from its run loop (or close it) before
// the thread of that loop ends.
//
// Reads and writes never block: read() answers the bytes at hand (0 when none), write() takes what fits (0 when
// the stream is full) and answers -1 on an error or when the stream is not open.
#include "platform/PlatformExport.h"
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "platform/core/Mutex.h"
#include "platform/core/RunLoop.h"

namespace platform::accessory {

// Stream event codes as the platform numbers them.
enum StreamEvent : uint32_t {
  kStreamEventNone = 0,
  kStreamEventOpenCompleted = 1,
  kStreamEventHasBytesAvailable = 2,
  kStreamEventHasSpaceAvailable = 4,
  kStreamEventErrorOccurred = 8,
  kStreamEventEndEncountered = 16,
};

enum class StreamStatus { NotOpen = 0, Opening = 1, Open = 2, Reading = 3, Writing = 4, AtEnd = 5, Closed = 6, Error = 7 };

class Stream;

class PLATFORM_EXPORT StreamDelegate {
 public:
  virtual ~StreamDelegate();
  virtual void handleEvent(Stream& stream, StreamEvent event) = 0;
};

namespace detail {
struct Pipe;
}

class PLATFORM_EXPORT Stream : public std::enable_shared_from_this<Stream> {
 public:
  virtual ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Not retained.
  void setDelegate(StreamDelegate* delegate);
  StreamDelegate* delegate() const;
  void scheduleInRunLoop(RunLoop& loop);
  void removeFromRunLoop(RunLoop& loop);
  void open();
  void close();
  StreamStatus streamStatus() const;
  // Text of the error that stopped the stream ("" when none).
  std::string streamError() const;
  bool isInput() const { return input_; }

  // Back end: queues `event` for the delegate on the scheduled run loop.
  void postEvent(StreamEvent event);

 protected:
  Stream(std::shared_ptr<detail::Pipe> pipe, bool input);
  StreamStatus streamStatusUnlocked() const { return status_; }
  std::shared_ptr<detail::Pipe> pipe_;

 private:
  friend struct detail::Pipe;
  const bool input_;
  RunLoop* loop_ = nullptr;          // guarded by the pipe's mutex
  StreamDelegate* delegate_ = nullptr;
  StreamStatus status_ = StreamStatus::NotOpen;
  std::string error_;
  uint32_t pendingEvents_ = 0;  // events queued and not yet delivered (coalesced)
};

class PLATFORM_EXPORT InputStream final : public Stream {
 public:
  explicit InputStream(std::shared_ptr<detail::Pipe> pipe) : Stream(std::move(pipe), true) {}
  ~InputStream() override;
  // Up to maxLength bytes; 0 when none are at hand; -1 when not open or after an error.
  long read(uint8_t* buffer, std::size_t maxLength);
  bool hasBytesAvailable() const;
};

class PLATFORM_EXPORT OutputStream final : public Stream {
 public:
  explicit OutputStream(std::shared_ptr<detail::Pipe> pipe) : Stream(std::move(pipe), false) {}
  ~OutputStream() override;
  // Bytes taken (possibly fewer than `length`); -1 when not open, after an error or on a failed write.
  long write(const uint8_t* buffer, std::size_t length);
  bool hasSpaceAvailable() const;
};

namespace detail {

// The two directions of a session, shared by its streams and the accessory's far side.
struct Pipe {
  mutable Mutex mutex;
  std::deque<uint8_t> toPhone;    // written by the accessory, read by the input stream
  std::deque<uint8_t> fromPhone;  // written by the output stream, not yet taken by the accessory
  std::size_t capacity = 4096;    // bytes the output side holds before it is full
  bool failNextWrite = false;
  bool peerClosed = false;        // the accessory ended its output: end after the bytes at hand
  std::weak_ptr<Stream> input;
  std::weak_ptr<Stream> output;
  // Called (outside the lock) after the output stream took bytes, so the far side can collect them.
  std::function<void()> onPhoneWrote;
};

}  // namespace detail

}  // namespace platform::accessory
