// Waits on other threads with a platform mutex held, as an application's code might on a path that freezes once in
// thousands of runs: the installed libraries say so in the application's own log (its console sink), once for each
// place, and go on; they never end the process for it.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/Console.h"
#include "platform/core/Core.h"

namespace {
// One place in the code reached twice, said once: a function of its own, so that no compiler copies the call (an
// unrolled loop would make two places of it).
[[gnu::noinline]] void syncOnTheGlobalQueue(int& ran) {
  platform::globalQueue().sync([&] { ++ran; });
}
}  // namespace

int main() {
  std::vector<std::string> log;
  platform::Console::setSink([&log](const std::string& line) { log.push_back(line); });
  platform::Mutex mutex;
  int ran = 0;
  {
    platform::SerialQueue queue("app");
    platform::Thread worker("worker", [&] { ++ran; });
    platform::MutexLock lock(mutex);
    for (int i = 0; i < 2; ++i) syncOnTheGlobalQueue(ran);
    queue.sync([&] { ++ran; });
    worker.start();
    worker.join();
    platform::sleepFor(std::chrono::milliseconds(1));
    ++ran;
  }
  platform::Console::setSink(nullptr);
  for (const std::string& line : log) std::printf("logged: %s\n", line.c_str());
  std::printf("waits that went on: %d\n", ran);
  return ran == 5 ? 0 : 1;
}
