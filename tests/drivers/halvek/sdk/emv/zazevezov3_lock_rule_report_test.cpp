// An application that calls the HALVEK controller while it holds a lock of its own, as the field meets it (this
// binary keeps the lock rule as the libraries ship it: reported through the application's log, and the wait goes
// on). The controller hops each public call to its owner thread and waits there; the report names the
// application's place and the public call it made, one line for each place of the application, not once for the
// controller's one frame that waits for them all.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/Console.h"
#include "platform/core/Core.h"
#include "platform/core/HeldLocks.h"
#include "tests/drivers/halvek/sdk/emv/ZazEvezovTestChannel.h"

namespace {

using zaz_test::TestChannel;

drennik::ZazEvezov3_MainController& controller() { return drennik::ZazEvezov3_MainController::sharedController(); }

// Two places of the application, each calling the controller under the application's lock. Not inlined: each is a
// place of its own, as two functions of an application are.
[[gnu::noinline]] bool askForTheDisplay(platform::Mutex& appLock) {
  platform::MutexLock hold(appLock);
  return controller().isProductHasLCD();
}
[[gnu::noinline]] bool askForTheKeypad(platform::Mutex& appLock) {
  platform::MutexLock hold(appLock);
  return controller().isProductHasKeypad();
}

TEST(ZazEvezov3LockRuleReport, NamesEachPlaceOfTheApplicationAndThePublicCallItMade) {
#ifdef PLATFORM_LOCK_RULE_ABORTS
  GTEST_SKIP() << "built to abort on a broken lock rule in every process";
#endif
  ASSERT_FALSE(platform::lockRuleAborts());
  platform::detail::forgetLockRuleReports();
  std::vector<std::string> log;
  platform::Console::setSink([&log](const std::string& line) {
    if (line.find("lock rule broken") != std::string::npos) log.push_back(line);
  });
  TestChannel channel(true);  // the controller's owner thread, on the real back end
  drennik::ZazEvezov3_MainController::resetForTesting(&channel);
  platform::Mutex appLock;
  for (int i = 0; i < 2; ++i) {
    (void)askForTheDisplay(appLock);  // one place, said once
    (void)askForTheKeypad(appLock);
  }
  drennik::ZazEvezov3_MainController::resetForTesting(nullptr);
  platform::Console::setSink(nullptr);
  ASSERT_EQ(log.size(), 2u) << ::testing::PrintToString(log);
  const bool displayFirst = log[0].find("isProductHasLCD") != std::string::npos;
  const std::string display = displayFirst ? log[0] : log[1];
  const std::string keypad = displayFirst ? log[1] : log[0];
  EXPECT_NE(display.find("in its call of drennik::ZazEvezov3_MainController::isProductHasLCD"), std::string::npos)
      << display;
  EXPECT_NE(keypad.find("in its call of drennik::ZazEvezov3_MainController::isProductHasKeypad"), std::string::npos)
      << keypad;
  for (const std::string& line : log) EXPECT_EQ(line.find("runOnOwnerAndWait"), std::string::npos) << line;
  // Two places of the application (its own code, named by object and offset when it exports no symbols).
  auto place = [](const std::string& line) { return line.substr(line.find(", at "), line.find(", in its call")); };
  EXPECT_NE(place(display), place(keypad));
}

}  // namespace
