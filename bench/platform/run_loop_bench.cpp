// Throughput of posted work on run loops: posting and running on one thread, and handing work from one thread to
// another's loop.
#include <benchmark/benchmark.h>

#include <atomic>

#include "platform/core/Core.h"

namespace {

void BM_PostAndRunSameThread(benchmark::State& state) {
  platform::RunLoop loop;
  const auto batch = static_cast<int>(state.range(0));
  int counter = 0;
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i) loop.post([&counter] { ++counter; });
    loop.runOnce(platform::now());
  }
  benchmark::DoNotOptimize(counter);
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_PostAndRunSameThread)->Arg(1)->Arg(64)->Arg(1024);

void BM_PostToAnotherThread(benchmark::State& state) {
  platform::SerialQueue queue("bench");
  const auto batch = static_cast<int>(state.range(0));
  std::atomic<int> counter{0};
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i) queue.async([&counter] { counter.fetch_add(1, std::memory_order_relaxed); });
    if (queue.sync([] {}) != platform::WaitResult::done) state.SkipWithError("sync dropped");
  }
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_PostToAnotherThread)->Arg(1)->Arg(64)->Arg(1024);

void BM_DelayedPostAndCancel(benchmark::State& state) {
  platform::RunLoop loop;
  const int target = 0;
  for (auto _ : state) {
    for (int i = 0; i < 64; ++i) loop.postAfter(std::chrono::seconds(60), [] {}, {&target, "timeout"});
    benchmark::DoNotOptimize(loop.cancelAll(&target));
  }
  state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_DelayedPostAndCancel);

// Cancelling one key while `range(0)` other items wait in the queue (a worker that cancels a time-out for each frame
// while its queue is long): the cost should not grow with the queue.
void BM_CancelOneKeyBehindALongQueue(benchmark::State& state) {
  platform::RunLoop loop;
  const int target = 0, other = 0;
  for (int64_t i = 0; i < state.range(0); ++i) {
    loop.postAfter(std::chrono::seconds(60), [] {}, {&other, "queued"});
    loop.post([] {});
  }
  for (auto _ : state) {
    loop.postAfter(std::chrono::seconds(2), [] {}, {&target, "timeout"});
    benchmark::DoNotOptimize(loop.cancel({&target, "timeout"}));
  }
}
BENCHMARK(BM_CancelOneKeyBehindALongQueue)->Arg(16)->Arg(1024)->Arg(16384);

}  // namespace
