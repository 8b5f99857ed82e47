// Waits on other threads with a platform mutex held, as an application's code might on a path that freezes once in
// thousands of runs: the installed libraries say so and go on, they never end the process for it.
#include <cstdio>

#include "platform/core/Core.h"

int main() {
  platform::Mutex mutex;
  int ran = 0;
  {
    platform::MutexLock lock(mutex);
    platform::globalQueue().sync([&] { ++ran; });
    platform::SerialQueue queue("app");
    queue.sync([&] { ++ran; });
    platform::Thread worker("worker", [&] { ++ran; });
    worker.start();
    worker.join();
  }
  std::printf("waits that went on: %d\n", ran);
  return ran == 3 ? 0 : 1;
}
