#pragma once
// For long runs in one process: the example's world made fresh, and what the process holds, read from the process
// itself (threads, descriptors, live platform timers, the simulated scheduler's thread records, resident memory and
// heap).
#include <dirent.h>
#include <malloc.h>

#include <cstddef>
#include <fstream>
#include <memory>
#include <string>

#include "drivers/halvek/sdk/channel/links/CH3_GenericChannelController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_MainController.h"
#include "examples/card_payment/SimulatedWorld.h"
#include "platform/core/RunLoop.h"
#include "platform/sim/Scheduler.h"
#include "tests/examples/PaymentStacks.h"

namespace bench_census {

inline long residentKB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

inline int entriesIn(const char* dir) {
  int n = 0;
  if (DIR* d = opendir(dir)) {
    while (dirent* e = readdir(d)) n += e->d_name[0] == '.' ? 0 : 1;
    closedir(d);
  }
  return n;
}

struct Census {
  int threads = 0;
  int fds = 0;
  std::size_t timers = 0;
  std::size_t threadRecords = 0;  // threads the simulation's scheduler still keeps a record of
  long rssKB = 0;
  long heapKB = 0;  // allocated and not freed: unlike resident memory, blind to how the allocator keeps its pages
};

inline Census census() {
  const platform::detail::Scheduler* scheduler = platform::detail::Scheduler::active();
  return {entriesIn("/proc/self/task"), entriesIn("/proc/self/fd") - 1,  // less the one opendir holds
          platform::Timer::liveCount(), scheduler != nullptr ? scheduler->threadRecords() : 0, residentKB(),
          static_cast<long>(mallinfo2().uordblks / 1024)};
}

// The example's world on virtual time with the simulated gateway, every stack fresh.
inline std::unique_ptr<pos::SimulatedWorld> freshWorld(const pos::Options& options) {
  payment_test::resetStacks();
  auto world = std::make_unique<pos::SimulatedWorld>(options, false);
  // The HALVEK SDK's worker threads belong to the simulation they started in: a new world starts its own.
  drennik::CH3_GenericChannelController::resetForTesting();
  drennik::ZazEvezov3_MainController::resetForTesting();
  return world;
}

}  // namespace bench_census
