#pragma once
// Driver calls that may wait for their reader run in main-queue turns of their own, one after the other in the order
// asked. A Corvane command waits for its answer (seconds against a silent reader) running the main loop inside
// itself: asked from inside the application's call, it would freeze the till for that long, and a call queued behind
// it must not run inside that wait either, or it would overtake it (a connect before the hang-up asked first).
//
// Threads: main thread only. The work of an ended world is dropped with it.
#include <cstdint>
#include <deque>
#include <functional>

class VarneloReaderTurns {
 public:
  // The Corvane driver's turns, shared by the reader manager and the card reads.
  static VarneloReaderTurns& corvane();

  // `work` in a turn of its own, after every call queued before it has returned.
  void later(std::function<void()> work);
  // `work` now when nothing is queued or running; else behind what is.
  void inOrder(std::function<void()> work);
  // Drops what is queued. For tests.
  void reset();

 private:
  void followWorld();
  void schedule();
  void runNext();

  std::deque<std::function<void()>> queued_;
  bool running_ = false;    // a call runs now (maybe waiting inside itself)
  bool scheduled_ = false;  // a turn to run the next one is posted
  uint64_t world_ = 0;
};
