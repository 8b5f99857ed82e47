#pragma once
// Waits for the older controllers' real-thread tests: each waits for an event, with a limit that only bounds a
// failure, so a loaded machine makes the tests slower but never wrong.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "drivers/halvek/sdk/channel/links/CH3_GenericChannelController.h"
#include "platform/core/RunLoop.h"

namespace legacy_real_threads {

// Runs the main run loop until `done` holds; false when `limit` passes first.
inline bool drainUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    platform::RunLoop::main().runOnce(platform::now() + std::chrono::milliseconds(5));
  }
  return true;
}

// Waits until the channel's worker has run all it had due within `delay` from now: its delayed work runs in order
// of due time, so a marker due later runs after it.
inline bool drainWorkerPast(std::chrono::milliseconds delay, std::chrono::milliseconds limit) {
  auto ran = std::make_shared<std::atomic<bool>>(false);
  const auto loop = drennik::CH3_GenericChannelController::sharedController().sendAndDecodeRunLoop();
  if (loop == nullptr) return false;
  loop->postAfter(delay, [ran] { ran->store(true); });
  return drainUntil([&] { return ran->load(); }, limit);
}

// Waits until `loop` has run all that was posted to it before now: posted work runs in order, so a marker posted
// now runs after it.
inline bool drainPastPosted(platform::RunLoop& loop, std::chrono::milliseconds limit) {
  auto ran = std::make_shared<std::atomic<bool>>(false);
  loop.post([ran] { ran->store(true); });
  return drainUntil([&] { return ran->load(); }, limit);
}

}  // namespace legacy_real_threads
