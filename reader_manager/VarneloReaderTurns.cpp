#include "reader_manager/VarneloReaderTurns.h"

#include <utility>

#include "platform/core/DispatchQueue.h"
#include "platform/core/World.h"

VarneloReaderTurns& VarneloReaderTurns::corvane() {
  static VarneloReaderTurns* const turns = new VarneloReaderTurns();  // lives for the process
  return *turns;
}

void VarneloReaderTurns::later(std::function<void()> work) {
  followWorld();
  queued_.push_back(std::move(work));
  schedule();
}

void VarneloReaderTurns::inOrder(std::function<void()> work) {
  followWorld();
  if (running_ || !queued_.empty()) return later(std::move(work));
  work();
}

void VarneloReaderTurns::reset() {
  queued_.clear();
  running_ = false;
  scheduled_ = false;
  world_ = platform::currentWorld();
}

void VarneloReaderTurns::followWorld() {
  // The turns posted in an ended world were dropped with its queue, and nothing runs of it any more.
  if (world_ != platform::currentWorld()) reset();
}

void VarneloReaderTurns::schedule() {
  if (scheduled_ || running_) return;
  scheduled_ = true;
  platform::mainQueue().async([this, world = world_] {
    if (world != platform::currentWorld()) return;
    runNext();
  });
}

void VarneloReaderTurns::runNext() {
  scheduled_ = false;
  // Posted again from inside the running call's wait: the call schedules the next one when it returns.
  if (running_ || queued_.empty()) return;
  std::function<void()> work = std::move(queued_.front());
  queued_.pop_front();
  const uint64_t world = world_;
  running_ = true;
  work();
  if (world != platform::currentWorld()) return;
  running_ = false;
  if (!queued_.empty()) schedule();
}
