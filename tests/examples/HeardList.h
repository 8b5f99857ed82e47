// What a test's delegate heard, in order, kept under a lock: the SDK calls the delegate on its own threads while the
// test reads the list from its thread.
#pragma once

#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

namespace payment_test {

template <typename Item>
class HeardList {
 public:
  std::vector<Item> heard() const {
    std::lock_guard lock(mutex_);
    return items_;
  }
  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

 protected:
  void hear(Item item) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(item));
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Item> items_;
};

}  // namespace payment_test
