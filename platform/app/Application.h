#pragma once
// The application's lifecycle as the platform reports it: its state and the notifications posted to
// NotificationCenter::defaultCenter() (with the application as object) on the main thread as it moves between
// foreground and background. On these Linux machines nothing moves the application by itself: it stays active
// unless the host or a test drives it with the moves below.
#include "platform/PlatformExport.h"
#include <functional>
#include <vector>

#include "platform/core/Mutex.h"
#include "platform/core/ThreadAnnotations.h"

namespace platform::app {

inline constexpr const char* UIApplicationWillResignActiveNotification = "UIApplicationWillResignActiveNotification";
inline constexpr const char* UIApplicationDidEnterBackgroundNotification = "UIApplicationDidEnterBackgroundNotification";
inline constexpr const char* UIApplicationWillEnterForegroundNotification = "UIApplicationWillEnterForegroundNotification";
inline constexpr const char* UIApplicationDidBecomeActiveNotification = "UIApplicationDidBecomeActiveNotification";

enum class ApplicationState : int { Active = 0, Inactive = 1, Background = 2 };

class PLATFORM_EXPORT Application {
 public:
  static Application& shared();

  ApplicationState applicationState() const;

  // Moves the application and posts the notifications of the move on the main queue, in the platform's order:
  // resignActive: will-resign-active, then inactive; enterBackground: will-resign-active (when active), then
  // did-enter-background in the background; enterForeground: will-enter-foreground, then did-become-active.
  // A move to the state the application is in posts nothing.
  void resignActive();
  void enterBackground();
  void enterForeground();

  // Active again, without notifications. For tests.
  void resetForTesting();

 private:
  struct Step {
    ApplicationState during;  // the state observers see while the notification is delivered
    const char* notification;
  };
  Application() = default;
  void setState(ApplicationState s);
  // Sets the state the moves asked so far lead to; returns the previous one.
  ApplicationState retarget(ApplicationState to);
  void move(std::vector<Step> steps, ApplicationState final);
  mutable Mutex mutex_;
  ApplicationState state_ GUARDED_BY(mutex_) = ApplicationState::Active;
  ApplicationState target_ GUARDED_BY(mutex_) = ApplicationState::Active;
};

}  // namespace platform::app
