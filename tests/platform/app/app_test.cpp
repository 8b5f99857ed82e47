/*
 * Exercises two process-wide objects, the application and the device, which outlive a single test,
 * so each test resets its object before using it. The application test requests state changes,
 * lets simulated time pass, and compares everything the observers recorded with one expected list.
 * The device test sets values, reads them back and runs a table of version comparisons.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/NotificationCenter.h"
#include "platform/app/Application.h"
#include "platform/app/Device.h"
#include "platform/core/DispatchQueue.h"
#include "platform/sim/Simulation.h"

using namespace platform;
using namespace platform::app;
using namespace std::chrono_literals;

namespace {

TEST(Application, LifecycleNotificationsFollowThePlatformOrderOnTheMainThread) {
  sim::Simulation simulation{7};
  auto& app = Application::shared();
  app.resetForTesting();
  std::vector<std::string> seen;
  std::vector<ObserverToken> tokens;
  for (const char* name : {UIApplicationWillResignActiveNotification, UIApplicationDidEnterBackgroundNotification,
                           UIApplicationWillEnterForegroundNotification, UIApplicationDidBecomeActiveNotification}) {
    tokens.emplace_back(NotificationCenter::defaultCenter(),
                        NotificationCenter::defaultCenter().addObserver(name, [&](const Notification& n) {
                          // Each entry holds the name and the numeric state at delivery; a
                          // trailing " ?" marks a wrong thread or sender, so comparing the list
                          // checks order, state, thread and sender together.
                          seen.push_back(n.name + " " + std::to_string(static_cast<int>(app.applicationState())) +
                                         (isMainThread() && n.object == &app ? "" : " ?"));
                        }));
  }
  EXPECT_EQ(app.applicationState(), ApplicationState::Active);
  app.enterBackground();
  app.enterBackground();  // already going: nothing more once there
  simulation.runFor(1ms);
  EXPECT_EQ(app.applicationState(), ApplicationState::Background);
  app.enterForeground();
  simulation.runFor(1ms);
  app.resignActive();
  simulation.runFor(1ms);
  EXPECT_EQ(app.applicationState(), ApplicationState::Inactive);
  // The application is only inactive here, not in the background, so just the did-become-active
  // notification is expected, without will-enter-foreground.
  app.enterForeground();
  simulation.runFor(1ms);
  // Resigning is announced while the state is still active (0), but entering the foreground is
  // announced when it is already inactive (1).
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "UIApplicationWillResignActiveNotification 0",
                      "UIApplicationDidEnterBackgroundNotification 2",
                      "UIApplicationWillEnterForegroundNotification 1",
                      "UIApplicationDidBecomeActiveNotification 0",
                      "UIApplicationWillResignActiveNotification 0",
                      "UIApplicationDidBecomeActiveNotification 0",
                  }));
  EXPECT_EQ(app.applicationState(), ApplicationState::Active);
}

TEST(Device, InformationIsConfigurableAndVersionsCompareNumerically) {
  auto& device = Device::current();
  device.resetForTesting();
  EXPECT_EQ(device.model(), "iPhone");
  EXPECT_EQ(device.systemName(), "iOS");
  device.setMachine("iPad6,3");
  device.setSystemVersion("10.3.1");
  device.setMonoAudioEnabled(true);
  EXPECT_EQ(device.machine(), "iPad6,3");
  EXPECT_TRUE(device.isMonoAudioEnabled());
  struct Case {
    const char* a;
    const char* b;
    // Compared exactly, so the result must be -1, 0 or 1, not merely have the right sign.
    int order;
  };
  // Missing parts count as zero ("12" equals "12.0.0"), as does the non-numeric "x"; "11.10" beats
  // "11.9" because 10 > 9, though text order says otherwise.
  for (const auto& c : std::vector<Case>{{"10.3.1", "10.0", 1}, {"10.0", "10", 0}, {"9.3", "10.0", -1},
                                         {"12", "12.0.0", 0}, {"11.10", "11.9", 1}, {"x.1", "0.1", 0}, {"", "0", 0}}) {
    EXPECT_EQ(Device::compareVersions(c.a, c.b), c.order) << c.a << " vs " << c.b;
  }
  EXPECT_TRUE(device.isSystemVersionAtLeast("10.0"));
  EXPECT_FALSE(device.isSystemVersionAtLeast("11"));
  device.resetForTesting();
  EXPECT_EQ(device.machine(), "iPhone10,4");
}

}  // namespace
