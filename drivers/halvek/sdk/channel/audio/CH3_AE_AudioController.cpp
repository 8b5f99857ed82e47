/*
 * Watches the audio route for a reader in the headset jack and holds the system volume at a
 * required level while the reader is in use. Detection is a chain of one-shot polls that compare
 * the route with isDevicePlugged_ and report changes as event codes; route changes announced from
 * outside update the same flag. Volume control saves the user's volume, puts up a hidden volume
 * view, corrects the level on a repeating timer and restores the saved volume at the end. Volume
 * and view changes are posted to the main loop, so they take effect after the calls that ask for
 * them return. The mutex guards the observer list and the volume timer.
 */
#include "drivers/halvek/sdk/channel/audio/CH3_AE_AudioController.h"

#include <chrono>
#include <cmath>
#include <mutex>

#include "platform/Console.h"
#include "platform/app/Application.h"
#include "platform/audio/AudioSession.h"

namespace drennik {

namespace audio = platform::audio;
using namespace std::chrono_literals;

namespace {

std::atomic<bool> gAudioSessionInitialized{false};

// Never destroyed: the polling goes on until the process exits, while static objects are being destroyed.
const platform::RunLoopKey& kPollKey = *new platform::RunLoopKey{&gAudioSessionInitialized, "pollingDetectDevice"};

constexpr auto kPollInterval = 100ms;
constexpr auto kVolumeInterval = 200ms;
// Counted in consecutive checks: at one poll per 100 ms, roughly 0.9 seconds of "Headphone" routes
// lead to a restart.
constexpr int kHeadphoneRoutesBeforeRestart = 9;

audio::AudioSession& session() { return audio::AudioSession::sharedInstance(); }

struct EventName {
  int32_t code;
  const char* name;
};
constexpr EventName kEventNames[] = {
    {5, "AudioEventCode_FAIL_TO_START"},
    {6, "AudioEventCode_FAIL_INIT_AUDIO"},
    {7, "AudioEventCode_FAIL_AUDIO_SESSION_SET_ACTIVE"},
    {8, "AudioEventCode_FAIL_AUDIO_SESSION_DEACTIVATE"},
    {10, "AudioEventCode_CANNOT_GET_AUDUIOROUTE_NAME"},
    {101, "AudioEventCode_AudioInterruptionBegin_AfterStopAudio"},
    {102, "AudioEventCode_AudioInterruptionEnd"},
    {103, "AudioEventCode_AudioInterruptionBegin_BeforeStopAudio"},
    {202, "AudioEventCode_RapidPlugged_NeedRestart"},
    {300, "AudioEventCode_ValidDevice_RouteChange"},
    {301, "AudioEventCode_InvalidDevice_RouteChange"},
    {401, "AudioEventCode_ValidDevice_Polling"},
    {402, "AudioEventCode_InvalidDevice_Polling"},
    {501, "AudioEventCode_OtherAudioIsPlaying"},
};

struct RouteType {
  const char* name;
  int type;
};
// Only type 1 counts as a plugged-in headset. A name not listed here, "Headphone" included, gets
// type 0.
constexpr RouteType kRouteTypes[] = {
    {"HeadsetInOut", 1},         {"Receiver", 2}, {"ReceiverAndMicrophone", 3}, {"SpeakerAndMicrophone", 4},
    {"HeadphonesAndMicrophone", 5}, {"Speaker", 6},
};

bool applicationIsActive() {
  return platform::app::Application::shared().applicationState() == platform::app::ApplicationState::Active;
}

// Volumes compare by their tenths, so the slider is not nudged for changes the user cannot see.
// A volume outside 0..1 (or NaN) counts as the nearest end of the range.
int tenths(double v) { return v > 0 ? (v < 1 ? static_cast<int>(std::trunc(10.0 * v)) : 10) : 0; }

}  // namespace

CH3_AE_AudioController& CH3_AE_AudioController::sharedController() {
  // Lives for the process: its device polling runs on the channel's thread until exit.
  static CH3_AE_AudioController* controller = new CH3_AE_AudioController();
  return *controller;
}

CH3_AE_AudioController::CH3_AE_AudioController() {
  auto& center = platform::NotificationCenter::defaultCenter();
  interruptionObserver_ = platform::ObserverToken(
      center, center.addObserver(audio::AVAudioSessionInterruptionNotification,
                                 [this](const platform::Notification& n) { onAudioSessionInterrupted(n); }));
}

// Both polls stop first, so that neither acts on half-reset state. pollingRound_ is not set back:
// it must keep growing, or a poll still queued from before the reset could match a new round and
// run.
void CH3_AE_AudioController::resetForTesting() {
  stopPollingDetectDevice();
  stopPollingUpdateAudioVolume();
  {
    std::lock_guard lock(mutex_);
    observers_.clear();
  }
  objAudioEventCode_ = 0;
  isAudioBeingInterrupted_ = false;
  originalVol_headset_ = -1.0f;
  hasVolumeView_ = false;
  detectDeviceChange_ = false;
  pollingEnabled_ = false;
  isDevicePlugged_ = false;
  isControllingAudioVol_ = false;
  wrongRouteCount_ = 0;
  requiredAudioVolume_ = 0;
  isEnablePollingVolumeInBackground_ = false;
  isEnableRestoreVolumeInBackground_ = false;
  routeType_ = 0;
  noAudioInput_ = false;
  permissionAnswered_ = false;
  permissionGranted_ = false;
  gAudioSessionInitialized = false;
  // The notification centre may have been reset by the test: observe interruptions again.
  auto& center = platform::NotificationCenter::defaultCenter();
  interruptionObserver_ = platform::ObserverToken(
      center, center.addObserver(audio::AVAudioSessionInterruptionNotification,
                                 [this](const platform::Notification& n) { onAudioSessionInterrupted(n); }));
}

// --- Session ---

bool CH3_AE_AudioController::isAllowMicrophoneUsage() {
  // The answer may come after this call returns. Until one has arrived the method reports true, so
  // a first call can say yes before the user has decided; later calls give the last answer
  // received.
  session().requestRecordPermission([this](bool granted) {
    permissionGranted_ = granted;
    permissionAnswered_ = true;
  });
  return permissionAnswered_ ? permissionGranted_.load() : true;
}

void CH3_AE_AudioController::setupAudioSession() {
  // The input check runs only once the category is accepted. If either fails, the session stays
  // marked as not initialized and the gain is left alone.
  if (!session().setCategory(audio::AVAudioSessionCategoryPlayAndRecord) || !session().isInputAvailable()) {
    raise(AudioEventCode_FAIL_INIT_AUDIO);
    return;
  }
  if (session().isInputGainSettable()) session().setInputGain(1.0f);
  gAudioSessionInitialized = true;
  // Sets the flag without an event, so a reader already in the jack at setup is not announced as
  // new by the next poll. An absent reader leaves the flag as it was.
  if (isDevicePresent()) isDevicePlugged_ = true;
}

bool CH3_AE_AudioController::activateAudioSession() {
  const bool ok = session().setActive(true);
  // The failure event tells the two cases apart: another application holding the audio, or a plain
  // activation failure.
  if (!ok) raise(session().isOtherAudioPlaying() ? AudioEventCode_OtherAudioIsPlaying
                                                 : AudioEventCode_FAIL_AUDIO_SESSION_SET_ACTIVE);
  return ok;
}

bool CH3_AE_AudioController::deactivateAudioSession() {
  const bool ok = session().setActive(false);
  if (!ok) raise(AudioEventCode_FAIL_AUDIO_SESSION_DEACTIVATE);
  return ok;
}

// On a begin, observers hear one event while the session is still active and a second after it has
// been deactivated, with the volume timer stopped in between. Any type other than Began is handled
// as the end: the session is activated again before observers are told, and detection resumes if
// it is enabled.
void CH3_AE_AudioController::onAudioSessionInterrupted(const platform::Notification& notification) {
  const auto type = platform::integerFor(notification.userInfo, audio::AVAudioSessionInterruptionTypeKey);
  if (type == static_cast<int64_t>(audio::InterruptionType::Began)) {
    isAudioBeingInterrupted_ = true;
    raise(AudioEventCode_AudioInterruptionBegin_BeforeStopAudio);
    stopPollingUpdateAudioVolume("onAudioSessionInterrupted");
    deactivateAudioSession();
    raise(AudioEventCode_AudioInterruptionBegin_AfterStopAudio);
  } else {
    activateAudioSession();
    isAudioBeingInterrupted_ = false;
    raise(AudioEventCode_AudioInterruptionEnd);
    startPollingDetectDevice();
  }
}

// Clears only the flag; the session itself is not touched. The flag becomes true again when
// setupAudioSession succeeds.
void CH3_AE_AudioController::ForceResetMagRecorderHasAudioSessionInitializedAfterKillMediaserverd() {
  gAudioSessionInitialized = false;
}

bool CH3_AE_AudioController::hasAudioSessionInitialized() { return gAudioSessionInitialized; }

// --- Reader detection ---

int CH3_AE_AudioController::CheckAudioRouteType() {
  const std::string name = session().currentRoute().name;
  int type = 0;
  for (const auto& r : kRouteTypes) {
    if (name == r.name) type = r.type;
  }
  routeType_ = type;
  return type;
}

// The result is inverted from what the name suggests: true means that there is no audio input.
// isHeadSetPluggedIn negates it for that reason.
bool CH3_AE_AudioController::CheckAudioInputAvailable() {
  // The platform has one answer where the phone had two (an older property and the session's flag).
  noAudioInput_ = !session().isInputAvailable();
  return noAudioInput_;
}

bool CH3_AE_AudioController::isAudioInputAvailable_AVAudioSession() { return session().isInputAvailable(); }

bool CH3_AE_AudioController::isHeadSetPluggedIn() {
  const int type = CheckAudioRouteType();
  const bool noInput = CheckAudioInputAvailable();
  return type == 1 && !noInput;
}

// Judges by the route's output port instead of its name, so it can differ from isHeadSetPluggedIn
// for the same route. It leaves routeType_ and noAudioInput_ unchanged.
bool CH3_AE_AudioController::isHeadSetPluggedIn_AVAudioSession() {
  return session().currentRoute().hasOutput(audio::AVAudioSessionPortHeadphones) && session().isInputAvailable();
}

bool CH3_AE_AudioController::IsOtherAudioIsPlaying() { return session().isOtherAudioPlaying(); }

// The count is cleared before the event and the new poll, so another restart needs a full run of
// nine "Headphone" checks.
void CH3_AE_AudioController::restartPollingAfterRouteTrouble() {
  stopPollingDetectDevice();
  wrongRouteCount_ = 0;
  raise(AudioEventCode_RapidPlugged_NeedRestart);
  ForceResetMagRecorderHasAudioSessionInitializedAfterKillMediaserverd();
  startPollingDetectDevice();
}

// Not a pure query: each call that finds "Headphone" raises the count and may restart the polling.
// "HeadsetInOut" is accepted by name alone, without asking for an input.
bool CH3_AE_AudioController::isDevicePresent() {
  const std::string name = session().currentRoute().name;
  if (name == "HeadsetInOut") {
    wrongRouteCount_ = 0;
    return true;
  }
  if (name == "Headphone") {
    // A headset plugged in quickly can be reported as headphones for a while; after too many polls the audio
    // system needs a restart to notice the microphone.
    if (++wrongRouteCount_ >= kHeadphoneRoutesBeforeRestart) restartPollingAfterRouteTrouble();
    // The route is read afresh here. "Headphone" itself has no type, so this is true only if the
    // route has meanwhile become "HeadsetInOut" with an input available.
    return isHeadSetPluggedIn();
  }
  // An empty route name neither adds to the count nor clears it, so a short gap in the route
  // information does not break a run of "Headphone" checks.
  if (!name.empty()) wrongRouteCount_ = 0;
  return isHeadSetPluggedIn();
}

void CH3_AE_AudioController::setDetectDeviceChange(bool detect) {
  detectDeviceChange_ = detect;
  // The present state becomes the baseline before polling begins, so a reader that is already
  // plugged in raises no event. pollingEnabled_ must be set before the start below, which does
  // nothing while it is false.
  isDevicePlugged_ = isDevicePresent();
  pollingEnabled_ = detect;
  if (detect) {
    startPollingDetectDevice();
  } else {
    stopPollingDetectDevice();
  }
}

// Queues one poll on the calling thread's run loop, so detection continues on whichever thread
// started it last. Each start takes a new round number and thereby retires earlier polls: if round
// 7 is queued and a stop moves the counter to 8, the poll of round 7 finds a mismatch and does
// nothing.
void CH3_AE_AudioController::startPollingDetectDevice() {
  if (!pollingEnabled_) return;
  const uint64_t round = pollingRound_.fetch_add(1) + 1;
  platform::RunLoop& loop = platform::RunLoop::current();
  // A poll still queued on this loop from an earlier start goes at once; one on another loop ends when it fires.
  loop.cancel(kPollKey);
  loop.postAfter(
      kPollInterval,
      [this, round] {
        if (pollingRound_.load() == round) pollingDetectDevice();
      },
      kPollKey);
}

// Works from any thread because it only advances the round; the queued poll still fires, but
// without effect.
void CH3_AE_AudioController::stopPollingDetectDevice() { pollingRound_.fetch_add(1); }

// One poll: it compares the route with the last known state, raises an event only on a change, and
// queues the next poll. isDevicePresent may itself have restarted the polling; the start at the
// end supersedes that one, so a single chain goes on.
void CH3_AE_AudioController::pollingDetectDevice() {
  stopPollingDetectDevice();
  const bool present = isDevicePresent();
  const bool was = isDevicePlugged_;
  if (present && !was) raise(AudioEventCode_ValidDevice_Polling);
  if (!present && was) {
    // The volume timer stops before observers hear of the unplugging. isDevicePlugged_ still holds
    // the old value while the event is raised.
    stopPollingUpdateAudioVolume("pollingDetectDevice － Unplug detected");
    raise(AudioEventCode_InvalidDevice_Polling);
  }
  isDevicePlugged_ = present;
  startPollingDetectDevice();
}

void CH3_AE_AudioController::announcePluggedByRouteChange() {
  stopPollingDetectDevice();
  // The exchange reads and sets the flag in one step, so a plug-in already noticed by a poll or an
  // earlier route change is not raised again. This path does not start the polling again, unlike
  // the unplugged one.
  if (!isDevicePlugged_.exchange(true)) raise(AudioEventCode_ValidDevice_RouteChange);
}

void CH3_AE_AudioController::announceUnpluggedByRouteChange() {
  stopPollingDetectDevice();
  if (isDevicePlugged_.exchange(false)) raise(AudioEventCode_InvalidDevice_RouteChange);
  startPollingDetectDevice();
  stopPollingUpdateAudioVolume("announceUnpluggedByRouteChange");
}

// --- System volume ---

bool CH3_AE_AudioController::isVolumeTimerRunning() const {
  std::lock_guard lock(mutex_);
  return volPollingTimer_ && volPollingTimer_->isValid();
}

// Calling it again replaces the running timer, so there is only one. The timer reads
// requiredAudioVolume_ on each tick, so a new level applies within about 200 ms.
void CH3_AE_AudioController::startPollingUpdateAudioVolume(const std::string& callFrom) {
  hideSystemVolumePopupAndSaveCurrentVolume(callFrom);
  // A negative value means that no volume is saved. The first save may have been skipped because
  // no reader was present, or may still be waiting on the main loop, so another one is queued.
  if (isControllingAudioVol_ && originalVol_headset_ < 0) {
    saveOriginalVol("Backup plan: Save volume for the case Unplugged before startAudio");
  }
  std::lock_guard lock(mutex_);
  if (volPollingTimer_) volPollingTimer_->invalidate();
  volPollingTimer_ = platform::Timer::scheduled(kVolumeInterval, true, [this](platform::Timer&) {
    updateAudioVolume(requiredAudioVolume_, "volPollingTimer");
  });
}

void CH3_AE_AudioController::stopPollingUpdateAudioVolume() {
  std::lock_guard lock(mutex_);
  if (volPollingTimer_) volPollingTimer_->invalidate();
  volPollingTimer_.reset();
}

void CH3_AE_AudioController::stopPollingUpdateAudioVolume(const std::string& /*callFrom*/) {
  stopPollingUpdateAudioVolume();
}

void CH3_AE_AudioController::updateAudioVolume(double volume, const std::string& /*callFrom*/) {
  if (!readerPresentForVolume()) return;
  if (!isEnablePollingVolumeInBackground_ && !applicationIsActive()) return;
  const double current = session().outputVolume();
  // A required volume of zero or less leaves the system alone. Otherwise the tenths must differ:
  // 0.55 against 0.5 is 5 and 5, so nothing happens, while 0.95 against 1.0 is 9 and 10, so the
  // volume is set.
  if (volume > 0 && tenths(current) != tenths(volume)) updateSystemVolume(static_cast<float>(volume));
}

void CH3_AE_AudioController::updateSystemVolume(float volume) {
  platform::RunLoop::main().post([this, volume] {
    // The system volume is set through the hidden volume view's slider; without the view nothing changes.
    if (hasVolumeView_) session().setSystemVolume(volume);
  });
}

void CH3_AE_AudioController::saveOriginalVol(const std::string& /*reason*/) {
  platform::RunLoop::main().post([this] {
    if (readerPresentForVolume()) originalVol_headset_ = session().outputVolume();
  });
}

void CH3_AE_AudioController::restoreAudioVolume() {
  platform::RunLoop::main().post([this] {
    // Taking the value also marks it as used, so it is restored at most once. It is dropped even
    // when the conditions below prevent the restore.
    const float saved = originalVol_headset_.exchange(-1.0f);
    const bool allowed = applicationIsActive() || isEnableRestoreVolumeInBackground_;
    if (readerPresentForVolume() && saved > 0 && allowed && tenths(session().outputVolume()) != tenths(saved)) {
      updateSystemVolume(saved);
    }
  });
}

// When asked through the view, 0 can mean that the view is not up, not that the volume is zero.
float CH3_AE_AudioController::getCurrentVolume(bool fromView) {
  if (fromView) return hasVolumeView_ ? session().outputVolume() : 0.0f;
  return session().outputVolume();
}

void CH3_AE_AudioController::hideSystemVolumePopupAndSaveCurrentVolume(const std::string& /*callFrom*/) {
  // A repeated call must not save again: by then the volume may be the raised one, and the user's
  // own level would be lost.
  if (isControllingAudioVol_) return;
  saveOriginalVol("Save volume for the case Plugged before StartAudio");
  addVolumeView();
  isControllingAudioVol_ = true;
}

// The timer stops first, or its next tick could undo the restored volume. The rest relies on the
// main loop running posts in order: the restore queues its volume change before the step below
// queues the view's removal, and that change works only while the view is up.
void CH3_AE_AudioController::showSystemVolumePopupAndRestoreVolume(const std::string& /*callFrom*/) {
  if (!isControllingAudioVol_) return;
  stopPollingUpdateAudioVolume();
  restoreAudioVolume();
  isControllingAudioVol_ = false;
  platform::RunLoop::main().post([this] {
    if (applicationIsActive()) {
      removeVolumeViewWithDelay();
    } else {
      removeVolumeView(false, "After restored volume");
    }
  });
}

void CH3_AE_AudioController::addVolumeView() {
  // A hidden view (off screen, nearly transparent, no interaction) keeps the system's volume indicator away.
  platform::RunLoop::main().post([this] { hasVolumeView_ = true; });
}

void CH3_AE_AudioController::removeVolumeView(bool keepWhileControlling, const std::string& /*callFrom*/) {
  // Checked when the call is made, not when the posted removal runs. The delayed removal passes
  // true and so gives way to a controller that has taken the volume again.
  if (keepWhileControlling && isControllingAudioVol_) return;
  platform::RunLoop::main().post([this] { hasVolumeView_ = false; });
}

void CH3_AE_AudioController::removeVolumeViewWithDelay() {
  // Volume control may have been taken again within the second: the view it added must stay.
  platform::RunLoop::main().postAfter(1s, [this] { removeVolumeView(true, "After restored volume"); });
}

void CH3_AE_AudioController::updateIsControllingAudioVol(bool controlling, const std::string& /*callFrom*/) {
  isControllingAudioVol_ = controlling;
}

// --- Events ---

void CH3_AE_AudioController::TriggerKvo_AudioEvent() { TriggerKvo_AudioEventWithEventCode(objAudioEventCode_); }

// For the two route-change codes, the plug state and the polling are updated before the observers
// listed here are called.
void CH3_AE_AudioController::TriggerKvo_AudioEventWithEventCode(int32_t code) {
  if (code == AudioEventCode_ValidDevice_RouteChange) announcePluggedByRouteChange();
  if (code == AudioEventCode_InvalidDevice_RouteChange) announceUnpluggedByRouteChange();
  objAudioEventCode_ = code;
  std::vector<std::shared_ptr<Observer>> observers;
  {
    std::lock_guard lock(mutex_);
    // The list is copied so that callbacks run without the mutex; an observer may then add or
    // remove observers without deadlock. The shared pointers keep a callback alive if it is
    // removed during delivery, so it can still receive this one event.
    for (const auto& [token, observer] : observers_) observers.push_back(observer);
  }
  for (const auto& observer : observers) (*observer)(code);
}

// A code without a name comes back as its decimal number, for example 999 as "999".
std::string CH3_AE_AudioController::getEventCodeString(int32_t code) {
  for (const auto& e : kEventNames) {
    if (e.code == code) return e.name;
  }
  return std::to_string(code);
}

CH3_AE_AudioController::ObserverToken CH3_AE_AudioController::addObserver(Observer observer) {
  std::lock_guard lock(mutex_);
  // Tokens count up and are not reset with the list, so an old token cannot remove a newer
  // observer.
  const ObserverToken token = nextToken_++;
  observers_.emplace_back(token, std::make_shared<Observer>(std::move(observer)));
  return token;
}

void CH3_AE_AudioController::removeObserver(ObserverToken token) {
  std::lock_guard lock(mutex_);
  // An unknown or already removed token changes nothing.
  std::erase_if(observers_, [token](const auto& entry) { return entry.first == token; });
}

}  // namespace drennik
