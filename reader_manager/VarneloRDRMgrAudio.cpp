// Watching the audio route for a reader plugged into or pulled out of the headphone jack.
#include <mutex>

#include "platform/audio/AudioSession.h"
#include "platform/core/DispatchQueue.h"
#include "reader_manager/VarneloRDRMgr.h"

namespace {

bool hasHeadphoneOutput(const platform::audio::RouteDescription& route) {
  return route.hasOutput(platform::audio::AVAudioSessionPortHeadphones);
}

}  // namespace

// Token 0 means the route is not watched, so a second start or a stop with nothing registered
// changes nothing.
void VarneloRDRMgr::detectAudioReaderChange(bool detectOn) {
  auto& center = platform::NotificationCenter::defaultCenter();
  platform::NotificationCenter::Token stale = 0;
  {
    std::lock_guard lock(mutex_);
    if (detectOn) {
      if (routeObserver != 0) return;  // one registration: each route change is handled once
      routeObserver = center.addObserver(platform::audio::AVAudioSessionRouteChangeNotification,
                                         [this](const platform::Notification& notice) { handleAudioRouteChange(notice); });
      return;
    }
    stale = routeObserver;
    // Cleared under the lock, so of two overlapping stops only one gets the token to remove, and a
    // start that follows registers afresh.
    routeObserver = 0;
  }
  if (stale != 0) center.removeObserver(stale);
}

void VarneloRDRMgr::handleAudioRouteChange(const platform::Notification& notice) {
  using platform::audio::RouteChangeReason;
  const platform::Value* reasonValue = platform::lookup(notice.userInfo, platform::audio::AVAudioSessionRouteChangeReasonKey);
  // A notice whose reason is absent or not an integer is dropped.
  if (reasonValue == nullptr || reasonValue->integerValue() == nullptr) return;
  const int64_t reason = *reasonValue->integerValue();

  if (reason == static_cast<int64_t>(RouteChangeReason::NewDeviceAvailable)) {
    if (!hasHeadphoneOutput(platform::audio::AudioSession::sharedInstance().currentRoute())) return;
    // Only the application decides whether to connect the reader now plugged in.
    platform::mainQueue().async([this] {
      if (auto d = delegate()) d->didReceiveAudioAttachedNotice();
    });
  } else if (reason == static_cast<int64_t>(RouteChangeReason::OldDeviceUnavailable)) {
    // By now the current route has lost the unplugged output, so the previous one is checked:
    // headphones to speaker counts as a pull, while losing an accessory on another port leaves the
    // jack connection alone.
    const platform::Value* previous =
        platform::lookup(notice.userInfo, platform::audio::AVAudioSessionRouteChangePreviousRouteKey);
    if (previous == nullptr) return;
    const auto route = platform::audio::RouteDescription::fromValue(*previous);
    if (!route || !hasHeadphoneOutput(*route)) return;
    platform::mainQueue().async([this] {
      // The jack is hung up before the delegate hears of it, so a connect made from within that
      // notice is not undone by this hang-up.
      disconnectAudioReader();
      if (auto d = delegate()) d->didReceiveAudioDisconnectedNotice();
    });
  }
}

// Reads the route afresh, so it works unwatched too; plain headphones also give true.
bool VarneloRDRMgr::isAudioReaderAttached() const {
  return hasHeadphoneOutput(platform::audio::AudioSession::sharedInstance().currentRoute());
}
