#include "drivers/halvek/sdk/channel/links/detail/CH3_HeldDeliveries.h"

#include <utility>

namespace drennik::detail {

void CH3_HeldDeliveries::add(std::function<void()> call) {
  platform::MutexLock g(lock_);
  calls_.push_back(std::move(call));
}

void CH3_HeldDeliveries::deliver() {
  const auto self = std::this_thread::get_id();
  bool outermost = false;
  {
    platform::MutexLock g(lock_);
    if (deliverer_ != std::thread::id{} && deliverer_ != self) return;
    outermost = deliverer_ == std::thread::id{};
    deliverer_ = self;
  }
  // The outermost call gives up the role in the same step as it finds nothing left (a call added just after is
  // then made by the thread that added it), or on the way out of a call that throws, so that it cannot hold back
  // every later one.
  struct Release {
    CH3_HeldDeliveries& owner;
    bool pending;
    ~Release() {
      if (!pending) return;
      platform::MutexLock g(owner.lock_);
      owner.deliverer_ = {};
    }
  } release{*this, outermost};
  for (;;) {
    std::function<void()> call;
    {
      platform::MutexLock g(lock_);
      if (calls_.empty()) {
        if (outermost) deliverer_ = {};
        release.pending = false;
        return;
      }
      call = std::move(calls_.front());
      calls_.pop_front();
    }
    call();
  }
}

}  // namespace drennik::detail
