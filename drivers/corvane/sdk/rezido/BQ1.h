#pragma once
// Hands recorded chunks from the recorder's callback thread to the receive loop: put() appends and wakes the
// taker; take() waits at most 300 ms on the platform clock. Each receive loop takes from its own recorder's
// queue, so a taken chunk belongs to the one loop that took it.
#include <chrono>
#include <optional>

#include "drivers/corvane/MorvaskExport.h"
#include "platform/Value.h"
#include "platform/core/BlockingQueue.h"

namespace morvask::rezido {

class MORVASK_EXPORT BQ1 {
 public:
  static constexpr std::chrono::milliseconds kTakeTimeout{300};

  void put(platform::Bytes chunk) { queue_.put(std::move(chunk)); }
  // The oldest chunk, or no value when none arrived within 300 ms.
  [[nodiscard]] std::optional<platform::Bytes> take() { return queue_.take(kTakeTimeout); }
  std::size_t size() const { return queue_.size(); }
  void clear() { queue_.clear(); }

 private:
  platform::BlockingQueue<platform::Bytes> queue_;
};

}  // namespace morvask::rezido
