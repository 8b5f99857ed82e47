/*
 * Moves the application between its states in two stages. Each move replaces target_ at once, on
 * the caller's thread, and works out from the old target which notifications are due; state_
 * follows later, in the block that move() puts on the main queue. Deciding by target_ lets moves
 * be asked for back to back: enterBackground() straight after resignActive() finds Inactive and
 * doesn't announce will-resign-active a second time. One mutex guards both fields.
 */
#include "platform/app/Application.h"

#include <mutex>
#include <vector>

#include "platform/NotificationCenter.h"
#include "platform/core/DispatchQueue.h"

namespace platform::app {

Application& Application::shared() {
  static auto* app = new Application;  // never destroyed: a driver's threads may still use it during exit
  return *app;
}

ApplicationState Application::applicationState() const {
  MutexLock lock(mutex_);
  return state_;
}

void Application::setState(ApplicationState s) {
  MutexLock lock(mutex_);
  state_ = s;
}

void Application::resetForTesting() {
  MutexLock lock(mutex_);
  state_ = target_ = ApplicationState::Active;
}

ApplicationState Application::retarget(ApplicationState to) {
  MutexLock lock(mutex_);
  ApplicationState from = target_;
  target_ = to;
  return from;
}

void Application::move(std::vector<Step> steps, ApplicationState final) {
  mainQueue().async([this, steps = std::move(steps), final] {
    for (const auto& s : steps) {
      // setState() has released the mutex by the time of the post, so an observer can call
      // applicationState() and read s.during.
      setState(s.during);
      NotificationCenter::defaultCenter().post(s.notification, {}, this);
    }
    setState(final);
  });
}

void Application::resignActive() {
  const ApplicationState previous = retarget(ApplicationState::Inactive);
  if (previous != ApplicationState::Active) {
    // The target goes back when nothing moves: left at Inactive, it would make a later
    // enterForeground() from Background skip will-enter-foreground.
    retarget(previous);
    return;
  }
  move({{ApplicationState::Active, UIApplicationWillResignActiveNotification}}, ApplicationState::Inactive);
}

void Application::enterBackground() {
  const ApplicationState now = retarget(ApplicationState::Background);
  if (now == ApplicationState::Background) return;
  std::vector<Step> steps;
  if (now == ApplicationState::Active) steps.push_back({ApplicationState::Active, UIApplicationWillResignActiveNotification});
  steps.push_back({ApplicationState::Background, UIApplicationDidEnterBackgroundNotification});
  move(std::move(steps), ApplicationState::Background);
}

void Application::enterForeground() {
  const ApplicationState now = retarget(ApplicationState::Active);
  if (now == ApplicationState::Active) return;
  std::vector<Step> steps;
  if (now == ApplicationState::Background) {
    steps.push_back({ApplicationState::Inactive, UIApplicationWillEnterForegroundNotification});
  }
  steps.push_back({ApplicationState::Active, UIApplicationDidBecomeActiveNotification});
  move(std::move(steps), ApplicationState::Active);
}

}  // namespace platform::app
