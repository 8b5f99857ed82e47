// A simulation ending while OS threads outside it (workers a process-wide object started before the simulation,
// libcurl's threads) are inside platform calls: none of them may touch the ended scheduler's memory, and a mutex
// such a thread took under one simulation is accounted to that one only.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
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

// Built with -fsanitize=address this reports a heap-use-after-free when the waiting thread reaches the freed
// scheduler; in every build the waiter must get the mutex and the process go on.
TEST(SimulationEnd, AForeignThreadWaitingForAMutexOutlivesNoScheduler) {
  auto simulation = std::make_unique<Simulation>(31);
  Mutex mutex;
  mutex.lock();
  std::atomic<pid_t> waiterTid{0};
  std::atomic<bool> gotIt{false};
  std::thread waiter([&] {
    waiterTid = static_cast<pid_t>(syscall(SYS_gettid));
    std::lock_guard<Mutex> guard(mutex);
    gotIt = true;
  });
  // The waiter asleep in the kernel after publishing its id can only be inside the lock, past its look at the
  // live simulation.
  while (waiterTid == 0 || threadState(waiterTid) != 'S') std::this_thread::yield();
  simulation.reset();
  mutex.unlock();
  waiter.join();
  EXPECT_TRUE(gotIt);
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

}  // namespace
}  // namespace platform
