// The field's default, as an application built on the libraries meets it: this binary, unlike every other test
// binary of the tree, leaves the lock rule as the libraries ship it. A wait on another thread with a platform mutex
// held is reported through the application's console sink, and goes on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Console.h"
#include "platform/core/Core.h"
#include "platform/core/HeldLocks.h"

namespace platform {
namespace {

TEST(LockRuleFieldDefault, ABrokenRuleIsReportedToTheApplicationsLogAndTheWaitGoesOn) {
#ifdef PLATFORM_LOCK_RULE_ABORTS
  GTEST_SKIP() << "built to abort on a broken lock rule in every process";
#endif
  ASSERT_FALSE(lockRuleAborts());
  std::vector<std::string> log;
  Console::setSink([&log](const std::string& line) { log.push_back(line); });
  struct Restore {
    ~Restore() { Console::setSink(nullptr); }
  } restore;
  ::testing::internal::CaptureStderr();
  int ran = 0;
  {
    Thread worker("worker", [&] { ++ran; });
    Mutex m;
    MutexLock l(m);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(globalQueue().sync([&] { ++ran; }), WaitResult::done);
    worker.start();
    worker.join();
  }
  const std::string stderrText = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(ran, 3);
  EXPECT_EQ(stderrText, "");
  ASSERT_EQ(log.size(), 2u) << ::testing::PrintToString(log);
  EXPECT_NE(log[0].find("lock rule broken: thread"), std::string::npos) << log[0];
  EXPECT_NE(log[0].find("(DispatchQueue::sync (global))"), std::string::npos) << log[0];
  EXPECT_NE(log[1].find("(Thread::join)"), std::string::npos) << log[1];
}

}  // namespace
}  // namespace platform
