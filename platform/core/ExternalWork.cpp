#include "platform/core/ExternalWork.h"

#include "platform/sim/Scheduler.h"

namespace platform {

ExternalWork::ExternalWork() {
  if (detail::Scheduler::active() != nullptr) scheduler_ = detail::Scheduler::activeShared();
  if (scheduler_) scheduler_->externalBegin();
}

ExternalWork::~ExternalWork() { release(); }

ExternalWork& ExternalWork::operator=(ExternalWork&& other) noexcept {
  if (this != &other) {
    release();
    scheduler_ = std::move(other.scheduler_);
  }
  return *this;
}

void ExternalWork::release() {
  if (scheduler_) {
    scheduler_->externalEnd();
    scheduler_.reset();
  }
}

}  // namespace platform
