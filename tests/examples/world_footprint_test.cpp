// Many worlds in one process, as a long application test binary (or a till kept running through many test days)
// meets them: simulations and real-thread stretches mixed, on each maker's reader and link, each world ending as a
// test may end it (paid and hung up, mid-read, with a hang-up just begun, with a timer armed, delayed work queued on
// a kept thread and queue and a std::async waiting on the main queue). What the process holds (address space,
// mappings, threads, descriptors) must not grow with the number of worlds: a thread, a stack or a descriptor a world
// leaves behind grows it at every world.
//
// WORLDS=N runs N worlds instead of the CTest run's count (scripts/world_footprint runs 1,000).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "examples/card_payment/Options.h"
#include "examples/card_payment/PointOfSale.h"
#include "examples/card_payment/SimulatedWorld.h"
#include "examples/card_payment/WorldTill.h"
#include "platform/Console.h"
#include "platform/core/Core.h"
#include "reader_manager/VarneloMaster.h"
#include "tests/examples/KeptAcrossWorlds.h"
#include "tests/examples/ProcessFootprint.h"

namespace {

using namespace std::chrono_literals;
using Time = pos::SimulatedWorld::Time;
using pos::Link;
using pos::Reader;

// Worlds of the CTest run; WORLDS overrides it.
constexpr int kDefaultWorlds = 100;
// Worlds before the first reading: every kind of world below is met twice, and allocators and caches settle.
constexpr int kWarmUpCycles = 2;
constexpr auto kPatience = 30s;
constexpr platform::Duration kLater = 300ms;
constexpr int64_t kAmountCents = 1234;
// How long the main thread spins its loop between looks at an open wait.
constexpr platform::Duration kSpin = 2ms;

// What the process may grow by from the warm-up to the end. A world that leaves one thread unjoined grows address
// space by its 8 MB stack and mappings by two lines at every world; these allow the allocator's own slack only
// (glibc reserves 64 MB of address space for each malloc arena, made and trimmed as threads come and go: two).
constexpr footprint::Slack kSlack{128 * 1024, 16, 2, 2};

int worldCount() {
  if (const char* text = std::getenv("WORLDS")) {
    const int n = std::atoi(text);
    if (n > 0) return n;
  }
  return kDefaultWorlds;
}

enum class Ending {
  paid,             // paid, hung up and settled
  readOpen,         // the read waits for the card as the world ends
  hangUpCutShort,   // the reader hung up 5 ms before the end
  pendingWork,      // a timer armed, delayed work queued, a std::async waiting on the main queue
};

struct Kind {
  Reader reader;
  Link link;
  Time time;
  Ending ending;
};

// One cycle of worlds; the run goes round it. Real-thread worlds over the jack take the modem's own seconds: the
// jack's worlds are simulated.
const Kind kCycle[] = {
    {Reader::halvek, Link::ble, Time::simulated, Ending::paid},
    {Reader::halvek, Link::ble, Time::real, Ending::readOpen},
    {Reader::corvane, Link::ble, Time::simulated, Ending::readOpen},
    {Reader::halvek, Link::accessory, Time::real, Ending::hangUpCutShort},
    {Reader::halvek, Link::audio, Time::simulated, Ending::pendingWork},
    {Reader::corvane, Link::ble, Time::real, Ending::pendingWork},
    {Reader::corvane, Link::audio, Time::simulated, Ending::readOpen},
    {Reader::halvek, Link::accessory, Time::simulated, Ending::hangUpCutShort},
    {Reader::halvek, Link::ble, Time::real, Ending::pendingWork},
    {Reader::corvane, Link::ble, Time::simulated, Ending::paid},
};

// What the application keeps across every world.
using Kept = payment_test::KeptThreadAndQueue;

// Waits a world left open, looked at once a later world has begun.
struct Open {
  std::vector<std::shared_ptr<platform::Timer>> timers;
  std::vector<std::future<platform::WaitResult>> syncs;
};

bool heard(const pos::PointOfSale& app, const char* call) {
  const auto& calls = app.calls();
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}

// One world of `kind`: empty on success, else what went wrong.
std::string oneWorld(const Kind& kind, uint64_t seed, Kept& kept, Open& open) {
  pos::Options options;
  options.reader = kind.reader;
  options.link = kind.link;
  options.card = pos::Card::chip;
  options.seed = seed;
  options.amountCents = kAmountCents;
  options.quiet = true;
  pos::SimulatedWorld world(options, false, kind.time);
  pos::WorldTill till(world, options);
  pos::PointOfSale& app = till.app;
  const bool logsIn = kind.ending == Ending::paid || kind.ending == Ending::readOpen;
  if (const auto failed = logsIn ? till.connectAndLogIn() : till.connect()) return *failed;
  switch (kind.ending) {
    case Ending::paid: {
      const pos::Outcome out = till.pay();
      if (out.kind != pos::Outcome::Kind::approved) return "payment: " + out.reason;
      app.disconnect();
      break;
    }
    case Ending::readOpen:
      world.preparePayment();
      VarneloMaster::sharedInstance().doReadCard(
          kAmountCents / 100.0, 0, 0, "USD", "", VarneloSharedAttr::VarneloDeviceMode::cardDeviceMode_SwipeOrInsertOrTap,
          kind.reader == Reader::corvane ? VarneloSharedAttr::VarneloSupportedReaders::reader_CORVANE
                                         : VarneloSharedAttr::VarneloSupportedReaders::reader_HALVEK);
      if (!world.runUntil([&] { return heard(app, "didReceiveReaderModeUpdate"); }, kPatience)) {
        return "the read never waited for the card";
      }
      break;
    case Ending::hangUpCutShort:
      app.hangUp();
      world.runFor(5ms);
      break;
    case Ending::pendingWork: {
      open.timers.push_back(platform::Timer::scheduled(kLater, true, [](platform::Timer&) {},
                                                       platform::RunLoop::main()));
      kept.serial.asyncAfter(kLater, [] {});
      if (kind.time == Time::real) kept.thread->runLoop().postAfter(kLater, [] {});
      open.syncs.push_back(std::async(std::launch::async, [] { return platform::mainQueue().sync([] {}); }));
      break;
    }
  }
  return "";
}

// Ends what the last world left open, as a test's TearDown does once its world has gone: every wait has come back.
std::string settle(Open& open) {
  for (auto& t : open.timers) t->invalidate();
  open.timers.clear();
  // A std::async that had not posted yet when its simulation ended waits on the real main queue: this thread is
  // the main thread between worlds and spins it meanwhile, as an application's test runner does.
  const platform::TimePoint deadline = platform::now() + kPatience;
  for (auto& s : open.syncs) {
    while (s.wait_for(0s) != std::future_status::ready) {
      if (platform::now() >= deadline) return "a main-queue wait never came back";
      platform::RunLoop::main().runOnce(platform::now() + kSpin);
    }
    (void)s.get();
  }
  open.syncs.clear();
  return "";
}

TEST(WorldFootprint, StaysFlatAcrossManyMixedWorlds) {
  platform::Console::setSink([](const std::string&) {});
  const int worlds = worldCount();
  const int warmUp = kWarmUpCycles * static_cast<int>(std::size(kCycle));
  ASSERT_GT(worlds, warmUp) << "WORLDS must exceed the warm-up of " << warmUp;
  Kept kept;
  Open open;
  footprint::Footprint start;
  for (int i = 0; i < worlds; ++i) {
    const Kind& kind = kCycle[static_cast<std::size_t>(i) % std::size(kCycle)];
    const std::string failed = oneWorld(kind, 1 + static_cast<uint64_t>(i), kept, open);
    ASSERT_EQ(failed, "") << "world " << i;
    const std::string unsettled = settle(open);
    ASSERT_EQ(unsettled, "") << "world " << i;
    if (i == warmUp - 1) start = footprint::read();
  }
  const footprint::Settled end = footprint::settle(start, kSlack, kPatience);
  std::cout << "after " << warmUp << " worlds: " << start << "\nafter " << worlds << " worlds: " << end.last << "\n";
  EXPECT_EQ(end.grew, "");
  platform::Console::setSink(nullptr);
}

}  // namespace
