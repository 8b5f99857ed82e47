// A simulation ending while OS threads outside it (workers a process-wide object started before the simulation,
// libcurl's threads) are inside platform calls: none of them may touch the ended scheduler's memory, and a mutex
// such a thread took under one simulation is accounted to that one only.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/core/Core.h"
#include "platform/sim/Simulation.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using sim::Simulation;

// The scheduling state of one of this process's OS threads ('R' running, 'S' asleep in the kernel, ...).
char threadState(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // "<tid> (<name>) <state> ...": the name may hold spaces, the state follows its closing parenthesis.
  const auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

// Ends the process with a failure if `done` does not hold within `limit` (real time): a simulation whose virtual
// time stands still would otherwise hang the test instead of failing it.
class Watchdog {
 public:
  Watchdog(const char* what, std::chrono::seconds limit)
      : thread_([this, what, limit] {
          std::unique_lock<std::mutex> lk(m_);
          if (!cv_.wait_for(lk, limit, [&] { return done_; })) {
            std::fprintf(stderr, "FAILED: %s\n", what);
            std::_Exit(1);
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lk(m_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

// A foreign thread still waiting for a mutex when its simulation ends must neither touch the ended scheduler nor
// be counted by the next simulation: it gets the mutex after the end, and the next simulation's virtual time runs
// on while it holds it. (A waiter that kept a bare pointer to the ended scheduler counts itself into freed memory,
// which the next simulation, made at once, occupies: its time then stands still. Built with -fsanitize=address, the
// use after free is reported as well.)
TEST(SimulationEnd, AForeignThreadWaitingForAMutexOutlivesNoScheduler) {
  auto simulation = std::make_unique<Simulation>(31);
  Mutex mutex;
  mutex.lock();
  std::atomic<pid_t> waiterTid{0};
  std::atomic<bool> gotIt{false};
  std::atomic<bool> letGo{false};
  std::atomic<bool> letGoUntold{false};
  std::thread waiter([&] {
    waiterTid = static_cast<pid_t>(syscall(SYS_gettid));
    std::lock_guard<Mutex> guard(mutex);
    gotIt = true;
    // Holds the mutex until told, or long enough that a simulation held up by it shows.
    const auto until = std::chrono::steady_clock::now() + 3s;
    while (!letGo.load() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    letGoUntold = !letGo.load();
  });
  // The waiter asleep in the kernel after publishing its id can only be inside the lock, past its look at the
  // live simulation.
  while (waiterTid == 0 || threadState(waiterTid) != 'S') std::this_thread::yield();
  simulation.reset();
  Simulation next(34);
  mutex.unlock();
  while (!gotIt.load()) std::this_thread::yield();
  std::atomic<bool> slept{false};
  Thread sleeper("sleeper", [&] {
    sleepFor(1s);
    slept = true;
  });
  sleeper.start();
  {
    Watchdog watchdog("the next simulation's time stood still while the waiter held the mutex", 20s);
    next.runFor(2s);
  }
  const bool heldUp = letGoUntold.load();
  letGo = true;
  waiter.join();
  EXPECT_TRUE(slept.load());
  EXPECT_FALSE(heldUp) << "the next simulation waited for a holder it never counted";
}

TEST(SimulationEnd, AMutexTakenUnderOneSimulationAndLetGoUnderTheNextLeavesTheNextCountingRight) {
  Mutex mutex;
  std::atomic<int> step{0};
  std::thread foreign;
  {
    Simulation first(32);
    foreign = std::thread([&] {
      mutex.lock();  // counted by the first simulation
      step = 1;
      while (step != 2) std::this_thread::yield();
      mutex.unlock();  // the second never counted it
      std::lock_guard<Mutex> guard(mutex);
      step = 3;
      std::this_thread::sleep_for(20ms);
    });
    while (step != 1) std::this_thread::yield();
  }
  Simulation second(33);
  step = 2;
  while (step != 3) std::this_thread::yield();
  // The foreign thread holds the mutex: virtual time must wait for it.
  std::optional<Duration> gotAt;
  Thread locker("locker", [&] {
    std::lock_guard<Mutex> guard(mutex);
    gotAt = second.elapsed();
  });
  locker.start();
  second.runFor(1s);
  foreign.join();
  ASSERT_TRUE(gotAt);
  EXPECT_EQ(*gotAt, 0s);
}

// A foreign thread holding a platform mutex across a simulation's end, or across its start: a thread of the next
// simulation that wants the mutex waits for it in real time, since no simulation counts the holder. It must never
// be parked as if the holder would tell the scheduler it let go (the scheduler then sees no thread able to run and
// aborts with a deadlock that is not one), round after round.
TEST(SimulationEnd, AMutexHeldByAForeignThreadAcrossAnEndOrAStartIsNoDeadlock) {
  constexpr int kRounds = 100;
  for (const bool acrossAnEnd : {true, false}) {
    for (int round = 0; round < kRounds; ++round) {
      Mutex mutex;
      std::atomic<bool> held{false};
      std::atomic<bool> wanted{false};
      auto previous = acrossAnEnd ? std::make_unique<Simulation>(40 + static_cast<uint64_t>(round)) : nullptr;
      std::thread holder([&] {
        std::lock_guard<Mutex> guard(mutex);  // counted by the simulation live now, if any
        held = true;
        while (!wanted.load()) std::this_thread::yield();
        // Lets go a moment after the next simulation's thread has begun to want the mutex.
        std::this_thread::sleep_for(200us);
      });
      while (!held.load()) std::this_thread::yield();
      previous.reset();
      Simulation next(500 + static_cast<uint64_t>(round));
      bool got = false;
      Thread locker("locker", [&] {
        wanted = true;
        std::lock_guard<Mutex> guard(mutex);
        got = true;
      });
      locker.start();
      next.runFor(1s);
      holder.join();
      ASSERT_TRUE(got) << (acrossAnEnd ? "across an end" : "across a start") << ", round " << round;
    }
  }
}

}  // namespace
}  // namespace platform
