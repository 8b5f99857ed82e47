/*
 * Runs the link to a reader in the headset socket. Route changes lead to event_attachStateChanged,
 * which switches the audio session and recorder and can begin a connect task; a reported
 * connection then starts the listening task. Tasks run on taskQueue_, while runningTask_,
 * connected_ and attached_ tell callers what may start. Events reach the delegate through blocks
 * on the main queue, which carry the singleton's serial and do nothing once that singleton is
 * gone. Class-wide settings sit apart from the singleton and outlive it.
 */
#include "drivers/corvane/sdk/rezido/RezIdo.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <utility>

#include "drivers/corvane/sdk/rezido/RezIdoReplies.h"
#include "drivers/corvane/sdk/rezido/TaskBase1.h"
#include "platform/app/Device.h"
#include "platform/audio/AudioSession.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/Retired.h"
#include "platform/core/World.h"

namespace morvask {

namespace {

namespace audio = platform::audio;

constexpr const char* kHeadRoutePrefix = "Head";
constexpr float kLowVolumeLimit = 0.8f;
constexpr float kMinVolume = 0.1f;
constexpr float kMaxVolume = 1.0f;
constexpr int kMinCmdTimeout = 2;
constexpr int kMaxCmdTimeout = 30;

// Settings of the class, not of the singleton: they outlive it.
struct ClassSettings {
  std::atomic<bool> keyLoad{false};
  std::atomic<bool> vu3300{false};
  std::atomic<bool> vuzOdu{false};
  std::atomic<bool> preamble{true};
  std::atomic<bool> audioDetectionOff{false};
  std::atomic<int> cmdTimeout{RezIdo::kDefaultCmdTimeoutSeconds};
  std::atomic<bool> revoAlive{false};
  platform::Mutex mutex;
  std::weak_ptr<RezIdo_Delegate> pendingDelegate GUARDED_BY(mutex);
  // Lives for the rest of the process (only tests tear it down): at exit, the notification centre and the
  // platform it leans on may already be gone.
  RezIdo* instance GUARDED_BY(mutex) = nullptr;
  // The singleton of the world before, kept until the next change: its own call may still be under way.
  std::unique_ptr<RezIdo> retired GUARDED_BY(mutex);
  // Whether the next singleton made follows a change of world (it then reads the route at once).
  bool afterWorldChange GUARDED_BY(mutex) = false;
  // Numbers the singletons from 1. Posted blocks keep the number instead of a pointer, as a later
  // object could have the same address.
  std::atomic<uint64_t> serials{0};
  std::atomic<uint64_t> world{platform::currentWorld()};
};

ClassSettings& classSettings() {
  static ClassSettings* s = new ClassSettings;
  return *s;
}

bool beginsWithHead(const std::string& name) { return name.rfind(kHeadRoutePrefix, 0) == 0; }

}  // namespace

// ---- class-wide settings ----

RezIdo& RezIdo::sharedController() {
  auto& s = classSettings();
  // Comes before s.mutex is taken, because the callback takes that mutex as well.
  platform::followWorld(s.world, [] { followWorld(); });
  RezIdo* made = nullptr;
  {
    platform::MutexLock lock(s.mutex);
    if (s.instance) return *s.instance;
    // The constructor runs with s.mutex held, so it must not call sharedController() or
    // existing(), which take the same mutex.
    s.instance = made = new RezIdo(s.pendingDelegate);
    // The flag is consumed here, so just the first singleton after a change of world goes on to
    // the immediate check. Otherwise the check posted by the constructor finds the reader.
    if (!std::exchange(s.afterWorldChange, false)) return *made;
  }
  // A reader plugged in since the world began is attached now: a connect right away must not be refused.
  if (!classSettings().audioDetectionOff) made->checkAndFireOnlyAttachmentEvent();
  return *made;
}

RezIdo* RezIdo::existing(uint64_t serial) {
  auto& s = classSettings();
  platform::MutexLock lock(s.mutex);
  // A block posted by an earlier singleton gets null here and cannot act on its successor.
  return s.instance != nullptr && s.instance->serial_ == serial ? s.instance : nullptr;
}

void RezIdo::followWorld() {
  auto& s = classSettings();
  platform::releaseToRetired(s.mutex, s.instance, s.retired, [&s](RezIdo& old) {
    {
      platform::MutexLock lock(s.mutex);
      s.afterWorldChange = true;
    }
    old.retire();
  });
}

void RezIdo::retire() {
  // The destructor reads this flag. Unlike stopTask(), retiring cancels the tasks without waiting
  // for them; the wait comes when the object is destroyed. No disconnect or detachment event is
  // posted either.
  retired_ = true;
  {
    platform::MutexLock lock(mutex_);
    delegate_.reset();
    for (auto& task : tasks_) task->cancel();
  }
  connected_ = false;
  attached_ = false;
  runningTask_ = kTaskIdle;
  // Its tasks, told to stop, hear no more sound.
  recorder_.rec_init(false);
  // The tokens are moved out under the lock and destroyed after it is released, so the
  // notification centre is not called here with mutex_ held.
  std::vector<platform::ObserverToken> observers;
  {
    platform::MutexLock lock(mutex_);
    observers = std::move(sessionObservers_);
    observers.insert(observers.end(), std::make_move_iterator(vuzOduObservers_.begin()),
                     std::make_move_iterator(vuzOduObservers_.end()));
    sessionObservers_.clear();
    vuzOduObservers_.clear();
  }
  observers.clear();
}

RezIdo& RezIdo::start(std::weak_ptr<RezIdo_Delegate> delegate) {
  {
    auto& s = classSettings();
    platform::MutexLock lock(s.mutex);
    // Stored first so that a singleton created by the next call is built with this delegate. The
    // setDelegate() call below serves one that already exists.
    s.pendingDelegate = delegate;
  }
  RezIdo& r = sharedController();
  r.setDelegate(std::move(delegate));
  return r;
}

void RezIdo::isKeyLoad(bool on) { classSettings().keyLoad = on; }
void RezIdo::isVU3300(bool on) { classSettings().vu3300 = on; }
void RezIdo::isVuzOdu(bool on) { classSettings().vuzOdu = on; }
void RezIdo::usePreamble(bool on) { classSettings().preamble = on; }
// Read when a singleton is made, so observers already installed stay in place. The destructor
// reads it too and then leaves the audio session as it is.
void RezIdo::disableAudioDetection() { classSettings().audioDetectionOff = true; }
bool RezIdo::keyLoadMode() { return classSettings().keyLoad; }
bool RezIdo::vu3300Mode() { return classSettings().vu3300; }
bool RezIdo::vuzOduMode() { return classSettings().vuzOdu; }
bool RezIdo::preambleOn() { return classSettings().preamble; }
void RezIdo::setRevoAlive(bool alive) { classSettings().revoAlive = alive; }
bool RezIdo::revoAlive() { return classSettings().revoAlive; }
int RezIdo::cmdTimeoutDuration() { return classSettings().cmdTimeout; }

bool RezIdo::cmut_setCmdTimeoutDuration(int seconds) {
  // Both ends are accepted: 2 and 30 pass, 1 and 31 leave the old value in force. A connect task
  // gets the value when it is created, so a change applies from the next connect.
  if (seconds < kMinCmdTimeout || seconds > kMaxCmdTimeout) return false;
  classSettings().cmdTimeout = seconds;
  return true;
}

void RezIdo::resetForTesting() {
  auto& s = classSettings();
  std::unique_ptr<RezIdo> old;
  std::unique_ptr<RezIdo> worldBefore;
  {
    platform::MutexLock lock(s.mutex);
    // Taken out under the lock but deleted after it, since the destructor waits for running tasks
    // and must not hold up code that needs s.mutex meanwhile.
    old.reset(s.instance);
    s.instance = nullptr;
    worldBefore = std::move(s.retired);
    s.afterWorldChange = false;
    s.pendingDelegate.reset();
  }
  old.reset();
  worldBefore.reset();
  // The settings are restored only after both objects are gone, because the destructor still
  // consults audioDetectionOff. The serial counter is left alone, so blocks posted earlier stay
  // without effect.
  s.keyLoad = false;
  s.vu3300 = false;
  s.vuzOdu = false;
  s.preamble = true;
  s.audioDetectionOff = false;
  s.cmdTimeout = kDefaultCmdTimeoutSeconds;
  s.revoAlive = false;
}

// ---- creation and teardown ----

RezIdo::RezIdo(std::weak_ptr<RezIdo_Delegate> delegate) : serial_(++classSettings().serials) {
  {
    platform::MutexLock lock(mutex_);
    delegate_ = std::move(delegate);
  }
  if (!classSettings().audioDetectionOff) {
    installAudioSessionObservers();
    // Posted rather than called, because existing() can find this object only after
    // sharedController() has stored it. If the block runs early on another thread, it waits for
    // s.mutex.
    platform::mainQueue().async([serial = serial_] {
      if (RezIdo* r = existing(serial)) r->checkAndFireOnlyAttachmentEvent();
    });
  }
}

RezIdo::~RezIdo() {
  // Tasks hold a reference to this object, so they must have finished before any member goes.
  // Observers capture it as well and are removed here explicitly.
  stopConnection();
  stopTask();
  recorder_.rec_init(false);
  {
    platform::MutexLock lock(mutex_);
    sessionObservers_.clear();
    vuzOduObservers_.clear();
  }
  // One retired with its world leaves the session to the world that replaced it.
  if (!classSettings().audioDetectionOff && !retired_) audio::AudioSession::sharedInstance().setActive(false);
}

std::shared_ptr<RezIdo_Delegate> RezIdo::delegate() const {
  platform::MutexLock lock(mutex_);
  // The caller gets a strong reference, which keeps the delegate alive during a callback, and
  // mutex_ is free again by then, so the delegate may call back into this class.
  return delegate_.lock();
}

void RezIdo::setDelegate(std::weak_ptr<RezIdo_Delegate> delegate) {
  platform::MutexLock lock(mutex_);
  delegate_ = std::move(delegate);
}

// ---- audio session and route ----

void RezIdo::installAudioSessionObservers() {
  registerAttachmentCallback(true);
  auto& center = platform::NotificationCenter::defaultCenter();
  auto token = center.addObserver(audio::AVAudioSessionInterruptionNotification, [this](const platform::Notification& n) {
    const platform::Value* type = nullptr;
    if (auto it = n.userInfo.find(audio::AVAudioSessionInterruptionTypeKey); it != n.userInfo.end()) type = &it->second;
    // A notification without a type is handled as the end of an interruption.
    if (type && type->asInteger() == static_cast<int64_t>(audio::InterruptionType::Began)) {
      beginInterruption();
    } else {
      endInterruption();
    }
  });
  platform::MutexLock lock(mutex_);
  sessionObservers_.emplace_back(center, token);
}

void RezIdo::registerAttachmentCallback(bool add) {
  auto& center = platform::NotificationCenter::defaultCenter();
  if (!add) {
    platform::MutexLock lock(mutex_);
    // Both the route and the interruption observer keep their tokens in this list, so both are
    // removed.
    sessionObservers_.clear();
    return;
  }
  auto token = center.addObserver(audio::AVAudioSessionRouteChangeNotification, [this](const platform::Notification& n) {
    int64_t reason = 0;
    std::string oldRoute;
    if (auto it = n.userInfo.find(audio::AVAudioSessionRouteChangeReasonKey); it != n.userInfo.end()) {
      reason = it->second.asInteger().value_or(0);
    }
    if (auto it = n.userInfo.find(audio::AVAudioSessionRouteChangePreviousRouteKey); it != n.userInfo.end()) {
      if (auto route = audio::RouteDescription::fromValue(it->second)) oldRoute = route->name;
    }
    routeChanged(reason, oldRoute);
  });
  platform::MutexLock lock(mutex_);
  sessionObservers_.emplace_back(center, token);
}

void RezIdo::routeChanged(int64_t reason, const std::string& oldRouteName) {
  // A new device while a headset was in: start from scratch, the reader may have been swapped.
  if (reason == static_cast<int64_t>(audio::RouteChangeReason::NewDeviceAvailable) && beginsWithHead(oldRouteName)) {
    // Only marks the swap. The next call of event_attachStateChanged() takes the mark and does the
    // teardown.
    routeReset_ = true;
  }
  checkAndFireTachmentEvent();
}

void RezIdo::activateAudioSession(bool on) {
  // The recorder stops before the session changes, and on activation starts again only after
  // category, activation and mode are set. Failures of these steps are not reported to the caller.
  recorder_.rec_init(false);
  auto& session = audio::AudioSession::sharedInstance();
  if (!on) {
    (void)session.setActive(false);
    return;
  }
  (void)session.setCategory(audio::AVAudioSessionCategoryPlayAndRecord);
  (void)session.setActive(true);
  (void)session.setMode(audio::AVAudioSessionModeMeasurement);
  (void)recorder_.rec_init(true);
}

int RezIdo::getHeadsetAttachmentState() const {
  const std::string name = audio::AudioSession::sharedInstance().currentRoute().name;
  // With no route the answer is -1. Callers compare with 1, so that counts as not attached, just
  // like a route of another name.
  if (name.empty()) return -1;
  return beginsWithHead(name) ? 1 : 0;
}

bool RezIdo::isHeadsetPluggedIn() const {
  // Accepts the text anywhere in the route's name, whereas getHeadsetAttachmentState() wants it at
  // the start.
  return audio::AudioSession::sharedInstance().currentRoute().name.find(kHeadRoutePrefix) != std::string::npos;
}

void RezIdo::checkAndFireTachmentEvent() { event_attachStateChanged(getHeadsetAttachmentState() == 1); }

void RezIdo::checkAndFireOnlyAttachmentEvent() {
  // Reports presence only: without a headset nothing is fired, so a check at start-up causes no
  // detachment event.
  if (getHeadsetAttachmentState() == 1) event_attachStateChanged(true);
}

void RezIdo::checkAndFireOnlyAttachmentEventRestart() {
  if (getHeadsetAttachmentState() == 1) (void)startRezIdo(true);
}

void RezIdo::restart() {
  platform::mainQueue().async([serial = serial_] {
    if (RezIdo* r = existing(serial)) r->checkAndFireOnlyAttachmentEventRestart();
  });
}

void RezIdo::event_attachStateChanged(bool attached) {
  // After a swap everything is torn down and attached_ becomes false, so a headset present now
  // counts as new and the delegate hears a detachment, then an attachment. With none present, the
  // comparison below ends the call after the single detachment.
  if (routeReset_.exchange(false)) {
    stopConnection();
    stopTask();
    activateAudioSession(false);
    notifyAttachment_Fire(false);
    attached_ = false;
  }
  // Repeated route notifications with the same state end here and neither restart the session nor
  // fire events.
  if (attached == attached_.load()) return;
  attached_ = attached;
  if (!attached) {
    stopConnection();
    stopTask();
    activateAudioSession(false);
  } else {
    haveNotStartFirstTask_ = true;
    // With deferred activation the session stays off until startTask_hook() runs for the first
    // task after the attachment.
    if (!cfg_enableDeferredActivateAudioSession) activateAudioSession(true);
    if (cfg_enableAutoConnect) (void)startTaskConnect();
  }
  notifyAttachment_Fire(attached);
}

void RezIdo::startTask_hook() {
  if (cfg_enableDeferredActivateAudioSession && haveNotStartFirstTask_) activateAudioSession(true);
  haveNotStartFirstTask_ = false;
}

void RezIdo::beginInterruption() {
  // The reader still counts as attached, and the session is not switched off here; just the
  // connection and its tasks end.
  stopConnection();
  stopTask();
}

// ---- connection ----

int64_t RezIdo::cmut_StartConnect_Task() { return startRezIdo(true); }
int64_t RezIdo::cmut_CancelConnect_Task() { return startRezIdo(false); }

int64_t RezIdo::startRezIdo(bool start) {
  if (!start) {
    stopConnection();
    stopTask();
    return RETURN_CODE_DO_SUCCESS;
  }
  const int64_t result = startTaskConnect();
  if (result != RETURN_CODE_DO_SUCCESS) {
    // The refusal code has already been posted by startTaskConnect(); this adds its text as a
    // message event.
    if (auto name = RDStatus_lookup(result)) notifyMessage_Fire(*name);
  }
  return result;
}

int64_t RezIdo::startTaskConnect() {
  // Each refusal goes out twice: as a connect event to the delegate and as the return value.
  auto refuse = [this](int64_t code) {
    notifyConnect_Fire(code);
    return code;
  };
  if (!attached_ && getHeadsetAttachmentState() == 1) {
    // The reader is in, but the route's change has not reached this object yet: another observer of the route,
    // told first, had the application connect at once. Hear the attachment now rather than refuse.
    checkAndFireOnlyAttachmentEvent();
    if (runningTask_ == kTaskConnect) return RETURN_CODE_DO_SUCCESS;  // its automatic connect has begun
  }
  if (!attached_) return refuse(RETURN_CODE_NOT_ATTACHED);
  if (runningTask_ != kTaskIdle) return refuse(RETURN_CODE_SDK_BUSY_MSR);
  if (connected_) {
    // Reporting the existing connection again also makes the posted block try to start the
    // listening task.
    notifyConnect_Fire(RETURN_CODE_CONNECTED);
    return RETURN_CODE_DO_SUCCESS;
  }
  auto& session = audio::AudioSession::sharedInstance();
  // The limit itself counts as low: 0.8 is refused, 0.81 passes. A reading above 1.0 is refused
  // too.
  auto isLow = [](float v) { return v > kMaxVolume || v <= kLowVolumeLimit; };
  if (cfg_enableAutoAdjustVolume && isLow(session.outputVolume())) {
    session.setSystemVolume(kMaxVolume);
    notifyMessage_Fire(kVolumeAdjustedMessage);
  }
  // The volume is read anew, so a connect is still refused when the adjustment did not take
  // effect.
  if (isLow(session.outputVolume())) return refuse(RETURN_CODE_LOW_VOLUME);
  if (platform::app::Device::current().isMonoAudioEnabled()) return refuse(RETURN_CODE_MONO_AUDIO);
  // Another thread may have started a task since the idle test above. This exchange claims the
  // slot only if it is still idle, so one of two competing callers is refused.
  if (!exchangeRunningTask(kTaskIdle, kTaskConnect)) return refuse(RETURN_CODE_SDK_BUSY_MSR);
  auto task = std::make_shared<rezido::TaskConnect1>(*this);
  task->setArgs({recorder_.bq(), static_cast<double>(cmdTimeoutDuration()), {}});
  addTask(std::move(task));
  return RETURN_CODE_DO_SUCCESS;
}

int64_t RezIdo::startTaskICC_notify() {
  if (!attached_) return RETURN_CODE_NOT_ATTACHED;
  if (!connected_) return RETURN_CODE_ERR_DISCONNECT;
  if (runningTask_ != kTaskIdle) return RETURN_CODE_SDK_BUSY_MSR;
  // One listening task at most, whatever the running-task value says: they would share the recorder.
  bool expected = false;
  if (!listening_.compare_exchange_strong(expected, true)) return RETURN_CODE_SDK_BUSY_MSR;
  runningTask_ = kTaskListening;
  // May restart the recorder, so it comes before the recorder's queue is handed to the task.
  startTask_hook();
  auto task = std::make_shared<rezido::TaskICCNotify1>(*this);
  task->setArgs({recorder_.bq(), static_cast<double>(cfg_swipeDuration.load()), {}});
  addTask(std::move(task));
  return RETURN_CODE_DO_SUCCESS;
}

void RezIdo::addTask(std::shared_ptr<rezido::TaskBase1> task) {
  {
    platform::MutexLock lock(mutex_);
    // Listed before it is queued, so stopTask() can also cancel a task that has not begun.
    tasks_.push_back(task);
  }
  taskQueue_.addOperation([this, task] {
    task->main();
    // Locked only after main() returns, since stopTask() needs mutex_ to cancel the task while it
    // runs.
    platform::MutexLock lock(mutex_);
    std::erase(tasks_, task);
  });
}

void RezIdo::stopConnection() {
  // The exchange lets one caller see the change from connected, so a connection ends with one
  // disconnect event even when several paths stop it.
  if (connected_.exchange(false)) notifyConnect_Fire(RETURN_CODE_ERR_DISCONNECT);
}

void RezIdo::stopTask() {
  {
    platform::MutexLock lock(mutex_);
    for (auto& task : tasks_) task->cancel();
  }
  // Waits without mutex_, because a finishing task needs it to leave tasks_; holding it here would
  // deadlock. For the same reason a task must not call this itself: it would wait for its own end.
  taskQueue_.waitUntilAllOperationsAreFinished();
}

void RezIdo::clearTask() { runningTask_ = kTaskIdle; }

void RezIdo::setConnect() {
  // Set before the slot becomes idle, so a caller of startTaskConnect() that finds it idle also
  // finds the connection and does not begin a second one.
  connected_ = true;
  runningTask_ = kTaskIdle;
}

void RezIdo::setDisconnect() {
  // Posts no event, and a later stopConnection() stays silent as well because connected_ is
  // already false.
  connected_ = false;
  runningTask_ = kTaskIdle;
}

// ---- settings ----

int64_t RezIdo::cmut_setVolume(float volume) {
  // Accepts 0.1 to 1.0, a wider range than a connect does: 0.5 can be set here, yet
  // startTaskConnect() refuses it unless it may adjust the volume.
  if (volume > kMaxVolume || volume < kMinVolume) return RETURN_CODE_ERR_INVALID_PARAMETER;
  audio::AudioSession::sharedInstance().setSystemVolume(volume);
  return RETURN_CODE_DO_SUCCESS;
}

bool RezIdo::setWavePath(const std::string& path) {
  if (runningTask_ != kTaskIdle) return false;
  platform::MutexLock lock(mutex_);
  // Drops the last extension, so /tmp/rec.wav is kept as /tmp/rec.
  wavePath_ = std::filesystem::path(path).replace_extension().string();
  return true;
}

std::string RezIdo::rd_wavePath() const {
  platform::MutexLock lock(mutex_);
  return wavePath_;
}

// ---- events ----

void RezIdo::notifyAttachment_Fire(bool attached) {
  platform::mainQueue().async([attached, serial = serial_] {
    RezIdo* r = existing(serial);
    if (!r) return;
    // The slot is freed before the delegate is looked up, so this happens even when no delegate is
    // set.
    if (!attached) r->runningTask_ = kTaskIdle;
    auto d = r->delegate();
    if (!d) return;
    if (attached) {
      d->RezIdo_EventFunctionAttachment();
    } else {
      d->RezIdo_EventFunctionDetachment();
    }
  });
}

void RezIdo::notifyConnect_Fire(int64_t code) {
  platform::mainQueue().async([code, serial = serial_] {
    RezIdo* r = existing(serial);
    if (!r) return;
    // Listening starts before the delegate hears of the connection, and also when there is no
    // delegate. The state_isVU3300Command flag holds back just the delegate's event.
    if (code == RETURN_CODE_CONNECTED) (void)r->startTaskICC_notify();
    auto d = r->delegate();
    if (d && !r->state_isVU3300Command) d->RezIdo_EventFunctionConnect(code);
  });
}

void RezIdo::notifyMessage_Fire(const std::string& text) {
  platform::mainQueue().async([text, serial = serial_] {
    RezIdo* r = existing(serial);
    if (auto d = r ? r->delegate() : nullptr) d->RezIdo_EventFunctionMessage(text);
  });
}

void RezIdo::notifyMSR_Fire(int64_t code, std::optional<platform::Bytes> data) {
  platform::mainQueue().async([code, data = std::move(data), serial = serial_] {
    RezIdo* r = existing(serial);
    if (auto d = r ? r->delegate() : nullptr) d->RezIdo_EventFunctionMSR(code, data);
  });
}

void RezIdo::notifyICC_Fire(uint8_t code) {
  platform::mainQueue().async([code, serial = serial_] {
    RezIdo* r = existing(serial);
    if (!r) return;
    (void)r->startTaskICC_notify();  // refused harmlessly while one runs
    if (auto d = r->delegate()) d->RezIdo_EventFunctionICC(code);
  });
}

void RezIdo::postNote(const std::string& name, platform::Value object) {
  // Carries no serial, so unlike the delegate events the note is posted even if the singleton has
  // been replaced.
  platform::mainQueue().async([name, object = std::move(object)] {
    platform::Dictionary info;
    // A null object leaves the key out, so observers must allow for a missing PN_OBJ.
    if (!object.isNull()) info.emplace("PN_OBJ", object);
    platform::NotificationCenter::defaultCenter().post(name, info);
  });
}

// ---- diagnostics ----

namespace {
std::optional<platform::Bytes> readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives no value, while an empty file gives an empty byte string.
  if (!in) return std::nullopt;
  return platform::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
std::filesystem::path tempDirectory() {
  // The error code form reports failure without throwing, and /tmp then stands in.
  std::error_code ec;
  auto dir = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path("/tmp") : dir;
}
}  // namespace

// Reads a fixed name in the temporary directory and ignores any path given to setWavePath().
std::optional<platform::Bytes> RezIdo::getWave() const { return readFile(tempDirectory() / "audio.wav"); }
std::optional<platform::Bytes> RezIdo::getWave2() const { return readFile(tempDirectory() / "SendCMD.wav"); }

std::string RezIdo::rec_getFile() {
  const std::string path = (tempDirectory() / "audio").string();
  platform::MutexLock lock(mutex_);
  // Replaces the stored path even while a task runs, which setWavePath() refuses. The path has no
  // extension; with .wav added it is the file getWave() reads.
  wavePath_ = path;
  return path;
}

}  // namespace morvask
