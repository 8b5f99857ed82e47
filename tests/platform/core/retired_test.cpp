// A process-wide object let go of at a step between worlds (a driver's singleton) is detached at once but freed
// only at the next step: the step may be set off by a callback of the object itself, which returns into it.
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "platform/core/Mutex.h"
#include "platform/core/Retired.h"

namespace platform {
namespace {

// A singleton's slots, as a driver keeps them.
struct Slots;

// The singletons freed so far (by address: one freed while still in use is seen without reading its memory; under
// AddressSanitizer the read back into it shows as well).
std::set<const void*>& freed() {
  static std::set<const void*> set;
  return set;
}

struct Singleton {
  explicit Singleton(Slots& s) : slots(s) { freed().erase(this); }
  ~Singleton() { freed().insert(this); }
  // A callback of its own that ends its world: it lets go of itself, then reads its own state on the way back.
  bool letGoOfItselfAndLookBack();
  Slots& slots;
  int retiredTimes = 0;
};

struct Slots {
  Mutex mutex;
  std::unique_ptr<Singleton> instance;
  std::unique_ptr<Singleton> retired;
  void release() {
    releaseToRetired(mutex, instance, retired, [](Singleton& old) { ++old.retiredTimes; });
  }
};

bool Singleton::letGoOfItselfAndLookBack() {
  slots.release();
  return freed().count(this) == 0 && retiredTimes == 1;
}

TEST(Retired, ASingletonLetGoOfByItsOwnCallbackIsFreedAtTheNextStepOnly) {
  Slots slots;
  slots.instance = std::make_unique<Singleton>(slots);
  Singleton* first = slots.instance.get();
  EXPECT_TRUE(first->letGoOfItselfAndLookBack()) << "freed while its own callback was still in it";
  EXPECT_EQ(slots.instance, nullptr);
  ASSERT_EQ(slots.retired.get(), first) << "detached, kept until the next step";
  // The next step frees it, and retires the one that served meanwhile.
  slots.instance = std::make_unique<Singleton>(slots);
  Singleton* second = slots.instance.get();
  EXPECT_TRUE(second->letGoOfItselfAndLookBack());
  EXPECT_EQ(slots.retired.get(), second);
  slots.release();  // the next step, with nothing to retire: the last one retired is freed
  EXPECT_EQ(slots.retired, nullptr);
  EXPECT_EQ(freed().count(second), 1u);
}

}  // namespace
}  // namespace platform
