#include "platform/core/ExternalWork.h"

#include <utility>

#include "platform/core/RunLoop.h"
#include "platform/core/detail/Context.h"
#include "platform/sim/Scheduler.h"

namespace platform {

ExternalWork::ExternalWork() {
  const uint64_t world = detail::driverWorld();
  if (detail::ActiveScheduler s; s) {
    s->externalBegin();
    generation_ = s->generation();
    counted_ = true;
  } else {
    world_ = world;
  }
}

ExternalWork::~ExternalWork() { release(); }

ExternalWork::ExternalWork(ExternalWork&& other) noexcept
    : generation_(other.generation_), world_(other.world_), counted_(std::exchange(other.counted_, false)) {}

ExternalWork& ExternalWork::operator=(ExternalWork&& other) noexcept {
  if (this != &other) {
    release();
    generation_ = other.generation_;
    world_ = other.world_;
    counted_ = std::exchange(other.counted_, false);
  }
  return *this;
}

void ExternalWork::post(std::function<void()> fn) const {
  if (generation_ == 0) {
    // Made on the real back end: the process's main queue, while the stretch it was made in lasts (a simulation or
    // another stretch begun since drops it).
    detail::processContext().mainLoop.enqueue(platform::now(), std::move(fn), RunLoop::Key{}, world_);
    return;
  }
  RunLoop& loop = detail::simulationContext().mainLoop;
  if (detail::Scheduler::self() != nullptr) {
    detail::ActiveScheduler s(generation_);
    if (!s) {
      detail::reportDroppedPost(generation_);
      return;
    }
    loop.post(std::move(fn));
    return;
  }
  loop.postAtFrom(generation_, RunLoop::Due{true, Duration::zero(), {}}, std::move(fn), RunLoop::Key{});
}

void ExternalWork::release() {
  if (!counted_) return;
  counted_ = false;
  // Only while its simulation's door is open: once closed, that simulation no longer waits for anything.
  if (detail::ActiveScheduler s(generation_); s) s->externalEnd();
}

}  // namespace platform
