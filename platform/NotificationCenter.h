#pragma once
// The notification centre: observers register for a name; post() calls every observer of that name synchronously
// on the posting thread, in registration order. An observer may add or remove observers (itself included) while
// being called; a removed observer is not called again, even later in the same post.
#include "platform/PlatformExport.h"
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Value.h"
#include "platform/core/Mutex.h"
#include "platform/core/ThreadAnnotations.h"

namespace platform {

struct PLATFORM_EXPORT Notification {
  std::string name;
  const void* object = nullptr;
  Dictionary userInfo;
};

class PLATFORM_EXPORT NotificationCenter {
 public:
  using Callback = std::function<void(const Notification&)>;
  using Token = uint64_t;  // 0 is never a valid token

  NotificationCenter() = default;
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  static NotificationCenter& defaultCenter();

  // Observes `name`; when `object` is non-null, only notifications posted with that object.
  Token addObserver(const std::string& name, Callback callback, const void* object = nullptr);
  void removeObserver(Token token);
  void post(const std::string& name, const Dictionary& userInfo = {}, const void* object = nullptr);
  std::size_t observerCount(const std::string& name) const;
  // Drops every observer. For tests.
  void resetForTesting();

 private:
  struct Entry {
    Token token;
    std::string name;
    const void* object;
    std::shared_ptr<Callback> callback;
  };
  mutable Mutex mutex_;
  std::vector<Entry> entries_ GUARDED_BY(mutex_);
  Token nextToken_ GUARDED_BY(mutex_) = 1;
};

// Removes its observer when destroyed.
class PLATFORM_EXPORT ObserverToken {
 public:
  ObserverToken() = default;
  ObserverToken(NotificationCenter& center, NotificationCenter::Token token) : center_(&center), token_(token) {}
  ~ObserverToken() { reset(); }
  ObserverToken(ObserverToken&& o) noexcept : center_(o.center_), token_(o.token_) { o.center_ = nullptr; }
  ObserverToken& operator=(ObserverToken&& o) noexcept {
    if (this != &o) {
      reset();
      center_ = o.center_;
      token_ = o.token_;
      o.center_ = nullptr;
    }
    return *this;
  }
  void reset() {
    if (center_ != nullptr) center_->removeObserver(token_);
    center_ = nullptr;
  }

 private:
  NotificationCenter* center_ = nullptr;
  NotificationCenter::Token token_ = 0;
};

}  // namespace platform
