// Life cycle, project settings, worker threads, audio start and stop, status queries and forwards.
#include "drivers/halvek/sdk/channel/links/CH3_GenericChannelController.h"

#include <cstdio>
#include <mutex>

#include "drivers/halvek/sdk/channel/audio/CH3_AE_AudioController.h"
#include "drivers/halvek/sdk/channel/audio/CH3_AE_DecoderController.h"
#include "drivers/halvek/sdk/channel/links/CH3_BT2_EADSessionController.h"
#include "drivers/halvek/sdk/channel/links/CH3_BT4_Discovery.h"
#include "drivers/halvek/sdk/channel/links/CH3_BT4_PeripheralService.h"
#include "platform/Console.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/World.h"

namespace drennik {

using platform::Bytes;
using platform::Dictionary;
using Guard = platform::RecursiveMutexLock;

// Statics are not touched when the instance's parts are rebuilt, so resetForTesting() puts the
// same starting values back by hand: 80 here, 0 below.
std::atomic<int> CH3_GenericChannelController::subDataSizeInBle_{80};
std::atomic<int> CH3_GenericChannelController::writeResponseMode_{0};

CH3_GenericChannelController& CH3_GenericChannelController::sharedController() {
  // Allocated once and never deleted, so no destructor runs at program exit while the worker
  // threads are still going.
  static CH3_GenericChannelController* instance = new CH3_GenericChannelController();
  // Its worker threads belong to the world they started in: a new simulation gets fresh ones.
  static std::atomic<uint64_t> world{platform::currentWorld()};
  // resetForTesting() calls sharedController() again. Both statics are initialised by this point;
  // re-entering while one was still being initialised would be undefined behaviour.
  platform::followWorld(world, [] { resetForTesting(); });
  return *instance;
}

CH3_GenericChannelController::CH3_GenericChannelController() {
  // Runs before there are workers: until startThreads() is through, work handed to addToThread()
  // or postToSendAndDecode() finds no loop and is dropped.
  initAllObject();
  startThreads();
}

void CH3_GenericChannelController::startThreads() {
  auto timer = std::make_shared<platform::Thread>(kCH3_TimerThread);
  auto sendAndDecode = std::make_shared<platform::Thread>(kCH3_SendAndDecodeThread);
  // Started before they are published under the lock, so nobody is handed the loop of a thread
  // that has not been started. Old workers are not stopped here; tearDownForTesting() empties both
  // fields before resetForTesting() comes this far.
  timer->start();
  sendAndDecode->start();
  Guard g(lock_);
  timerThread_ = std::move(timer);
  sendAndDecodeThread_ = std::move(sendAndDecode);
}

// Must not be called from either worker, which would then join itself.
void CH3_GenericChannelController::stopThreads() {
  std::shared_ptr<platform::Thread> timer;
  std::shared_ptr<platform::Thread> sendAndDecode;
  {
    Guard g(lock_);
    // Taken out under the lock but joined outside it: a job still running on a worker may need
    // lock_, and joining with it held would deadlock. From here on the loop getters return null,
    // so they let no new work in. A second call finds both pointers null and does nothing.
    timer = std::move(timerThread_);
    sendAndDecode = std::move(sendAndDecodeThread_);
  }
  for (auto* t : {timer.get(), sendAndDecode.get()}) {
    if (t == nullptr) continue;
    t->cancel();
    t->join();
    // Nothing runs this loop any more; a caller may still hold it: work it queued, a wait among them, ends now.
    t->runLoop().discardAll();
  }
}

// Tears everything down, restores the statics here and in the peripheral service, then rebuilds.
// The workers start last, once the objects their jobs touch exist again.
void CH3_GenericChannelController::resetForTesting() {
  auto& c = sharedController();
  tearDownForTesting();
  CH3_BT4_Discovery::resetForTesting();
  CH3_BT2_EADSessionController::resetForTesting();
  subDataSizeInBle_.store(80);
  writeResponseMode_.store(0);
  CH3_BT4_PeripheralService::setWriteResponseMode(0);
  CH3_BT4_PeripheralService::setWriteWithoutResponseDelayInterval(45.0);
  c.isReleasedAudioResource_.store(false);
  c.initAllObject();
  c.startThreads();
}

// Lets delayed work find out whether the controller was torn down since: after
// tearDownForTesting() an old token has expired or, if its flag is still held somewhere, reads
// false.
std::weak_ptr<bool> CH3_GenericChannelController::aliveToken() const {
  Guard g(lock_);
  return alive_;
}

void CH3_GenericChannelController::tearDownForTesting() {
  auto& c = sharedController();
  {
    Guard g(c.lock_);
    // Cleared first, so that the stops below find no delegate here to report to.
    c.delegate_ = nullptr;
    c.BTv2ScanAndConnectionDelegate_ = nullptr;
    c.BTv4ScanAndConnectionDelegate_ = nullptr;
    c.UsbScanAndConnectionDelegate_ = nullptr;
    *c.alive_ = false;
    c.alive_ = std::make_shared<bool>(true);
  }
  if (auto* player = c.currentPlayerAndRecorder()) player->stopPlayerAndRecorderAndReset();
  c.isStartedAudioPlayerAndRecorder_.store(false);
  // Timers and delayed work of the link objects may sit on the worker loops: drop them before the workers go.
  CH3_AE_AudioController::sharedController().resetForTesting();
  CH3_BT4_GenericBTv4Controller::releaseSharedController();
  CH3_BT2_GenericBTv2Controller::releaseSharedController();
  CH3_BT4_Discovery::tearDownForTesting();
  CH3_BT2_EADSessionController::tearDownForTesting();
  c.stopThreads();
  c.removeObservers();
}

// --- Life cycle ------------------------------------------------------------------------------------------------

void CH3_GenericChannelController::initAllObject() {
  // Returns the controller to its starting state, but leaves its delegates, the statics and the
  // worker threads alone. The project code goes back to 2 and the builder is new, so a caller that
  // wants another code has to set it again.
  isReleasedAudioResource_.store(false);
  isEnableCommandHistory_.store(false);
  detectDeviceChange_.store(false);
  isStartedAudioPlayerAndRecorder_.store(false);
  isSendBT2DataWithoutCommandProtocol_.store(false);
  objHVProjectCode_.store(2);
  // Reaches the delegate only if the audio state was something other than 0.
  TriggerCallback_AudioStateChange(0);
  initAndSetupChildController();
}

// The current unit, read under the lock; callers stop it after releasing the lock, as they always have.
CH3_AE_AudioPlayerAndRecorder* CH3_GenericChannelController::currentPlayerAndRecorder() {
  Guard g(lock_);
  return playerAndRecorder_.get();
}

// Unlike the bare pointer from currentPlayerAndRecorder(), this copy keeps the unit alive while it
// is started or stopped outside the lock, even if another thread replaces it meanwhile.
std::shared_ptr<CH3_AE_AudioPlayerAndRecorder> CH3_GenericChannelController::sharedPlayerAndRecorder() {
  Guard g(lock_);
  return playerAndRecorder_;
}

void CH3_GenericChannelController::initAndSetupChildController() {
  // Has to come before the validator is replaced: removeObservers() detaches from whatever
  // validator() returns, so afterwards the old one would keep its observer.
  removeObservers();
  if (auto* player = currentPlayerAndRecorder()) player->stopPlayerAndRecorderAndReset();
  double audioVolume = 0;
  // The old unit and its generator go after the lock is let go of: destroying a unit joins its threads. The
  // generator outlives the unit that plays it.
  std::shared_ptr<CH3_AE_AudioPlayerAndRecorder> oldPlayer;
  std::unique_ptr<CH3_AE_CommandGenerator> oldGenerator;
  {
    // The new builder, validator, unit and generator go in under one hold of the lock, so no other
    // thread that takes it sees a mixture of old and new parts.
    Guard g(lock_);
    oldPlayer = std::move(playerAndRecorder_);
    oldGenerator = std::move(generator_);
    builder_ = std::make_unique<CH3_CommandFormatBuilder>();
    validator_ = std::make_shared<CH3_ValidateSignalResult>();
    commandHistory_.clear();
    receivedAudioData_.clear();
    clearTempReceivedBTData();
    tempReceivedLevel2_BTData_.clear();
    playerAndRecorder_ = std::make_shared<CH3_AE_AudioPlayerAndRecorder>();
    // The carrier heard last was the old unit's: the new one has heard no reader yet.
    receivedFrequency_.store(0);
    generator_ = std::make_unique<CH3_AE_CommandGenerator>();
    // The unit is given a bare pointer, which is why the generator must be destroyed after it.
    playerAndRecorder_->SetCommandGenerator(generator_.get());
    audioVolume = builder_->audioVolume;
  }
  oldPlayer.reset();
  oldGenerator.reset();
  auto& audio = CH3_AE_AudioController::sharedController();
  audio.setupAudioSession();
  audio.setupAudioVolume(audioVolume);
  // Comes last because it attaches to the validator stored above.
  registerObservers();
}

void CH3_GenericChannelController::registerObservers() {
  auto& center = platform::NotificationCenter::defaultCenter();
  signalStartObserver_ = platform::ObserverToken(
      center, center.addObserver(kNotif_SignalStart_AE,
                                 [this](const platform::Notification&) { decoderStateChangeHandler_SignalStart(); }));
  signalEndObserver_ = platform::ObserverToken(
      center, center.addObserver(kNotif_SignalEnd_AE,
                                 [this](const platform::Notification&) { decoderStateChangeHandler_SignalEnd(); }));
  audioObserverToken_ = CH3_AE_AudioController::sharedController().addObserver(
      [this](int32_t code) { KvoResultHandler_AudioController(code); });
  if (auto v = validator()) {
    DecodeScope d(*this);
    v->setStateObserver([this](bool isPrior, int /*state*/) {
      // Notices marked isPrior are passed over; handling them as well would run the handler twice
      // for a change announced both ways.
      if (!isPrior) KvoResultHandler_ValidateSignalResult();
    });
  }
}

void CH3_GenericChannelController::removeObservers() {
  signalStartObserver_.reset();
  signalEndObserver_.reset();
  // Zero stands for no registration, which lets this run repeatedly, and also during the very
  // first setup when nothing is registered yet.
  if (audioObserverToken_ != 0) CH3_AE_AudioController::sharedController().removeObserver(audioObserverToken_);
  audioObserverToken_ = 0;
  if (auto v = validator()) {
    DecodeScope d(*this);
    v->setStateObserver(nullptr);
  }
}

// lock_ covers only the pointer. Callers here work on the validator itself inside a DecodeScope,
// and the shared copy keeps it alive if releaseAudioResource() drops it meanwhile.
std::shared_ptr<CH3_ValidateSignalResult> CH3_GenericChannelController::validator() const {
  Guard g(lock_);
  return validator_;
}

void CH3_GenericChannelController::setDelegate(CH3_GenericChannelControllerDelegate* delegate) {
  {
    Guard g(lock_);
    delegate_ = delegate;
  }
  // After releaseAudioResource() a new delegate brings the audio parts back, with project code 2
  // and a fresh builder. The workers need no restart, as a release leaves them running. Passing
  // null only detaches and rebuilds nothing.
  if (delegate != nullptr && isReleasedAudioResource_.load()) initAllObject();
}
CH3_GenericChannelControllerDelegate* CH3_GenericChannelController::delegate() const { Guard g(lock_); return delegate_; }

// The pointer is null after releaseAudioResource() and stale after the next
// initAndSetupChildController(), so it should not be kept. The same goes for the two getters that
// follow.
CH3_CommandFormatBuilder* CH3_GenericChannelController::objCommandFormatBuilder() {
  Guard g(lock_);
  return builder_.get();
}

CH3_AE_AudioPlayerAndRecorder* CH3_GenericChannelController::objAudioPlayerAndRecorder() {
  Guard g(lock_);
  return playerAndRecorder_.get();
}

CH3_AE_CommandGenerator* CH3_GenericChannelController::objAudioCommandGenerator() {
  Guard g(lock_);
  return generator_.get();
}
// Stored as a bare pointer: pass null before the delegate object goes away.
void CH3_GenericChannelController::setBTv2ScanAndConnectionDelegate(CH3_BTv2ScanAndConnectionDelegate* d) {
  Guard g(lock_);
  BTv2ScanAndConnectionDelegate_ = d;
}
void CH3_GenericChannelController::setBTv4ScanAndConnectionDelegate(CH3_BTv4ScanAndConnectionDelegate* d) {
  Guard g(lock_);
  BTv4ScanAndConnectionDelegate_ = d;
}
void CH3_GenericChannelController::setUsbScanAndConnectionDelegate(CH3_UsbScanAndConnectionDelegate* d) {
  Guard g(lock_);
  UsbScanAndConnectionDelegate_ = d;
}
CH3_BTv2ScanAndConnectionDelegate* CH3_GenericChannelController::BTv2ScanAndConnectionDelegate() const {
  Guard g(lock_);
  return BTv2ScanAndConnectionDelegate_;
}
CH3_BTv4ScanAndConnectionDelegate* CH3_GenericChannelController::BTv4ScanAndConnectionDelegate() const {
  Guard g(lock_);
  return BTv4ScanAndConnectionDelegate_;
}

// Releases the resources, not the controller: the instance and its worker threads stay, and a
// later setDelegate() rebuilds the audio part.
void CH3_GenericChannelController::releaseSharedController() {
  if (isReleasedAudioResource_.load()) return;
  releaseAudioResource();
  releaseBTv2Resource();
  releaseBTv4Resource();
}

void CH3_GenericChannelController::releaseAudioResource() {
  // These two run on every call; the exchange below lets the rest happen once per release, even
  // with two callers at the same time.
  stopPowerSignal();
  stopPlayerAndRecorderAndReset();
  if (isReleasedAudioResource_.exchange(true)) return;
  cancelAllCallbackSelector();
  removeObservers();
  auto& audio = CH3_AE_AudioController::sharedController();
  audio.deactivateAudioSession();
  // Destroyed after the lock is let go of (a unit joins its threads), the generator after the unit that plays it.
  std::shared_ptr<CH3_AE_AudioPlayerAndRecorder> oldPlayer;
  std::unique_ptr<CH3_AE_CommandGenerator> oldGenerator;
  {
    Guard g(lock_);
    oldPlayer = std::move(playerAndRecorder_);
    oldGenerator = std::move(generator_);
    // From now on getters that rely on the builder or the validator give 0, false or empty values,
    // and updateHVProjectSettings() returns early, until setDelegate() with a delegate rebuilds
    // both.
    builder_.reset();
    validator_.reset();
    commandHistory_.clear();
    receivedAudioData_.clear();
    // The reassembly buffers belong to the worker thread: empty them there.
    postToSendAndDecode([this] {
      clearTempReceivedBTData();
      tempReceivedLevel2_BTData_.clear();
    });
  }
  oldPlayer.reset();
  oldGenerator.reset();
}

void CH3_GenericChannelController::releaseBTv2Resource() {
  if (!CH3_BT2_GenericBTv2Controller::hasSharedInstance()) return;
  // Detached first, so that nothing reported during the release comes back to this object.
  CH3_BT2_GenericBTv2Controller::sharedInstance().setDelegate(nullptr);
  CH3_BT2_GenericBTv2Controller::releaseSharedController();
}

void CH3_GenericChannelController::releaseBTv4Resource() {
  if (!CH3_BT4_GenericBTv4Controller::hasSharedInstance()) return;
  // Same order as for BTv2: detach, then release.
  CH3_BT4_GenericBTv4Controller::sharedInstance().setDelegate(nullptr);
  CH3_BT4_GenericBTv4Controller::releaseSharedController();
}

// --- Project code and settings ---------------------------------------------------------------------------------

void CH3_GenericChannelController::setHVProjectCode(int code) { setHVProjectCode(code, nullptr); }

void CH3_GenericChannelController::setHVProjectCode(int code, const Dictionary* optionDict) {
  objHVProjectCode_.store(code);
  {
    Guard g(lock_);
    if (builder_) {
      // The code has to be in the builder before its defaults are loaded, and both before
      // updateHVProjectSettings(), which reads the builder to set up the other parts.
      builder_->setHVProjectCode(code);
      builder_->setDefaultSettingByHVProjectCode();
    }
  }
  updateHVProjectSettings(optionDict);
}

void CH3_GenericChannelController::updateHVProjectSettings() { updateHVProjectSettings(nullptr); }

// Pushes the builder's settings into the generator, the audio unit and the Bluetooth controllers.
// The builder is the source: a value set directly on one of those parts is overwritten when this
// next writes the same setting, and starting audio or a scan is enough to run it.
void CH3_GenericChannelController::updateHVProjectSettings(const Dictionary* optionDict) {
  const int code = objHVProjectCode_.load();
  bool enableBTv2 = false;
  bool enableBTv4 = false;
  {
    Guard g(lock_);
    if (!builder_) return;
    if (builder_->isEnableAudio) {
      if (generator_) {
        generator_->setAudioCallbackCode(static_cast<uint32_t>(builder_->audioCallbackCode));
        generator_->setCmdOutputFrequency(builder_->outputFrequency);
      }
      auto& audio = CH3_AE_AudioController::sharedController();
      audio.setupAudioVolume(builder_->audioVolume);
      if (code == 1 || code == 2) audio.enablePollingVolumeInBackground(true);
      if (playerAndRecorder_) {
        if (code == 1 || code == 2) {
          playerAndRecorder_->setDecodeMethod_EndDetectByLength();
        } else {
          playerAndRecorder_->setDecodeMethod_EndDetectBySlience();
        }
        if (code == 4 || code == 7 || code == 13) {
          // Code 7 without options gives rates 7350 and 4000; with "decoderDataRate2" at 2000 it
          // gives 7350 and 2000. The option counts for this call only: a later call without a
          // dictionary, as from CH3_startAudio(), passes 4000 again.
          double rate2 = 4000;
          if (optionDict != nullptr) {
            if (auto v = platform::doubleFor(*optionDict, "decoderDataRate2")) rate2 = *v;
          }
          playerAndRecorder_->SetDataRate(7350, rate2);
        } else if (code == 1 || code == 2) {
          playerAndRecorder_->SetDataRate(7350, 4000);
        } else {
          playerAndRecorder_->SetDataRate(builder_->inputFrequency);
        }
      }
    }
    isEnableCommandHistory_.store(builder_->isEnableCommandHistory);
    // Copied out so that the Bluetooth controllers are reached after lock_ has been released.
    enableBTv2 = builder_->isEnableBTv2;
    enableBTv4 = builder_->isEnableBTv4;
  }
  // Only an enabled link is touched; one set up under an earlier project code keeps its delegate
  // and that code.
  if (enableBTv2) {
    auto& bt2 = CH3_BT2_GenericBTv2Controller::sharedInstance();
    bt2.setDelegate(this);
    bt2.setObjHVProjectCode(code);
  }
  if (enableBTv4) {
    auto& bt4 = CH3_BT4_GenericBTv4Controller::sharedInstance();
    bt4.setDelegate(this);
    bt4.setBTv4ObjHVProjectCode(code);
  }
}

void CH3_GenericChannelController::setSubProtocol(int version) {
  Guard g(lock_);
  // Without a builder, that is after a release, the value is dropped and not kept for later.
  if (builder_) builder_->subProtocolVersion = version;
}

void CH3_GenericChannelController::setCmdSetDictForValidation(const Dictionary& dict) {
  DecodeScope d(*this);
  if (auto v = validator()) v->cmdSetDict = dict;
}

void CH3_GenericChannelController::setInputFrequency(int frequency) {
  {
    Guard g(lock_);
    if (builder_) builder_->inputFrequency = frequency;
  }
  // For codes 1, 2, 4, 7 and 13 the update passes 7350 and a second rate instead, so the new value
  // reaches the unit only under other codes, and only with audio enabled.
  updateHVProjectSettings();
}

void CH3_GenericChannelController::setOutputFrequency(int frequency) {
  {
    Guard g(lock_);
    if (builder_) builder_->outputFrequency = frequency;
  }
  // The value is kept in the builder, so later updates apply it again, unlike one given to
  // setAudioOutputFrequency().
  updateHVProjectSettings();
}

int CH3_GenericChannelController::getOutputFrequency() const {
  Guard g(lock_);
  // Gives 0 after a release; a fractional frequency loses its fraction in the cast.
  return builder_ ? static_cast<int>(builder_->outputFrequency) : 0;
}

void CH3_GenericChannelController::setOutputVolume(double volume) {
  CH3_AE_AudioController::sharedController().setupAudioVolume(volume);
  updateHVProjectSettings();
}

void CH3_GenericChannelController::setAudioOutputFrequency(float frequency) {
  Guard g(lock_);
  // Changes the generator alone. The builder keeps its own outputFrequency, which the next
  // updateHVProjectSettings() with audio enabled puts back.
  if (generator_) generator_->setCmdOutputFrequency(frequency);
}

void CH3_GenericChannelController::setBatchMode(int count) {
  Guard g(lock_);
  // Goes to the present unit only; initAndSetupChildController() makes a new one without carrying
  // the count over.
  if (playerAndRecorder_) playerAndRecorder_->setBatchMode(count);
}

void CH3_GenericChannelController::enableRestoreVolumeInBackground(bool enable) {
  CH3_AE_AudioController::sharedController().enableRestoreVolumeInBackground(enable);
}

void CH3_GenericChannelController::setDetectDeviceChange(bool detect) {
  detectDeviceChange_.store(detect);
  CH3_AE_AudioController::sharedController().setDetectDeviceChange(detect);
}

// --- Threads ---------------------------------------------------------------------------------------------------

void CH3_GenericChannelController::addToThread(const std::string& threadName, std::function<void()> work) {
  // Any name other than kCH3_TimerThread, a misspelt one included, leads to the send-and-decode
  // worker. Without a live loop the work is dropped without notice.
  const auto loop = threadName == kCH3_TimerThread ? timerRunLoop() : sendAndDecodeRunLoop();
  if (loop) loop->post(std::move(work));
}

namespace {
// A worker that ended (stopped, or unwound by the simulation it ran in) runs nothing more: it counts as none.
std::shared_ptr<platform::RunLoop> liveLoop(const std::shared_ptr<platform::Thread>& thread) {
  if (!thread || thread->isCancelled() || thread->isFinished()) return nullptr;
  // Shares ownership with the thread but points at its loop: whoever holds the result keeps the
  // thread object, and the loop with it, from being destroyed.
  return std::shared_ptr<platform::RunLoop>(thread, &thread->runLoop());
}
}  // namespace

std::shared_ptr<platform::RunLoop> CH3_GenericChannelController::sendAndDecodeRunLoop() {
  Guard g(lock_);
  // A live loop is no promise that posted work will run: the thread may be stopped right after
  // this check, and stopThreads() then throws away what is still queued.
  return liveLoop(sendAndDecodeThread_);
}

std::shared_ptr<platform::RunLoop> CH3_GenericChannelController::timerRunLoop() {
  Guard g(lock_);
  return liveLoop(timerThread_);
}

void CH3_GenericChannelController::postToSendAndDecode(std::function<void()> work) {
  if (const auto loop = sendAndDecodeRunLoop()) loop->post(std::move(work));
}

// --- Audio -----------------------------------------------------------------------------------------------------

bool CH3_GenericChannelController::CH3_startAudio() {
  updateHVProjectSettings();
  auto& audio = CH3_AE_AudioController::sharedController();
  if (!audio.activateAudioSession()) return false;
  // A repeated start still refreshes the settings and activates the session, but does not start
  // the unit again.
  if (isStartedAudioPlayerAndRecorder_.load()) return true;
  audio.setupAudioSession();
  // Started outside the lock: starting stops (and joins) what an earlier start left.
  if (const auto player = sharedPlayerAndRecorder()) player->startPlayerAndRecorder();
  // Set before the trigger below: for state 1 TriggerCallback_AudioStateChange() copies this flag
  // into audioState_, so the other order would record 0.
  isStartedAudioPlayerAndRecorder_.store(true);
  TriggerCallback_AudioStateChange(1);
  {
    Guard g(lock_);
    if (builder_) audio.setupAudioVolume(builder_->audioVolume);
  }
  // Posted, so the start returns without waiting for it. CH3_stopAudio() posts the counterpart to
  // the same worker, so the two do not run at the same time.
  addToThread(kCH3_SendAndDecodeThread, [this] { hideSystemVolumePopupAndSaveCurrentVolume(); });
  return true;
}

void CH3_GenericChannelController::CH3_stopAudio() {
  addToThread(kCH3_SendAndDecodeThread, [this] { showSystemVolumePopupAndRestoreVolume(); });
  stopPlayerAndRecorderAndReset();
  // Sent only for an explicit stop; stopPlayerAndRecorderAndReset() on its own, as in a release,
  // does not send it.
  TriggerCallback_AudioError(8);
}

void CH3_GenericChannelController::hideSystemVolumePopupAndSaveCurrentVolume() {
  CH3_AE_AudioController::sharedController().hideSystemVolumePopupAndSaveCurrentVolume("GA");
}

void CH3_GenericChannelController::showSystemVolumePopupAndRestoreVolume() {
  CH3_AE_AudioController::sharedController().showSystemVolumePopupAndRestoreVolume("GA");
}

void CH3_GenericChannelController::stopPlayerAndRecorderAndReset() {
  // Done while the started flag is still as it was: this call ends by copying the flag into
  // audioState_, which the trigger at the end then compares against.
  clearChildControllerTempData();
  {
    Guard g(lock_);
    if (generator_) generator_->GenerateTone_PlayZero();
  }
  // Stopped outside the lock: stopping joins the unit's threads.
  if (const auto player = sharedPlayerAndRecorder()) player->stopPlayerAndRecorderAndReset();
  auto& audio = CH3_AE_AudioController::sharedController();
  audio.stopPollingUpdateAudioVolume("stopPlayerAndRecorderAndReset");
  audio.deactivateAudioSession();
  isStartedAudioPlayerAndRecorder_.store(false);
  // Stopping running audio takes audioState_ from 1 to 0, and the delegate hears of it; a second
  // stop goes from 0 to 0 and stays silent.
  TriggerCallback_AudioStateChange(0);
}

void CH3_GenericChannelController::clearChildControllerTempData() {
  cancelAllCallbackSelector();
  {
    DecodeScope d(*this);
    if (auto v = validator()) v->clearTempResult();
  }
  TriggerCallback_AudioStateChange(1);
}

// Reaches only the loop of the calling thread: work for this object waiting on any other loop
// stays there.
void CH3_GenericChannelController::cancelAllCallbackSelector() { platform::RunLoop::current().cancelAll(this); }

void CH3_GenericChannelController::startPowerSignal() {
  // Checked before lock_ is taken, because the check can start the audio unit, which joins
  // threads. The generator may be gone by the time the lock is held, hence the test below.
  if (!isPassedSignalGenerateChecking()) return;
  Guard g(lock_);
  if (generator_) generator_->GenerateTone_PlayNonStopPowerFreq();
}

void CH3_GenericChannelController::stopPowerSignal() {
  Guard g(lock_);
  if (generator_) generator_->GenerateTone_PlayZero();
}

// Passing means not released, headset in, session active and audio running. The first two failures
// are reported through triggers, with codes 7 and 2; a session that cannot be activated only gives
// false. If audio is not running yet it is started here, so this check has side effects.
bool CH3_GenericChannelController::isPassedSignalGenerateChecking() {
  if (isReleasedAudioResource_.load()) {
    TriggerCallback_AudioError(7);
    return false;
  }
  auto& audio = CH3_AE_AudioController::sharedController();
  if (!audio.isHeadSetPluggedIn()) {
    TriggerCallback_DeviceDetection(2);
    return false;
  }
  if (!audio.activateAudioSession()) return false;
  if (isStartedAudioPlayerAndRecorder_.load()) return true;
  return CH3_startAudio();
}

void CH3_GenericChannelController::TriggerCallback_AudioStateChange(int state) {
  // State 1 is not taken at its word: what gets stored is whether audio is really running, and the
  // delegate is not called. It serves to bring audioState_ back into line with the flag.
  if (state == 1) {
    audioState_.store(isStartedAudioPlayerAndRecorder_.load() ? 1 : 0);
    return;
  }
  const int previous = audioState_.exchange(state);
  // Repeats are held back except for state 2: 2 and 2 give two callbacks, while 0 and 0 after a 1
  // give one.
  if (state != previous || state == 2) {
    // delegate() has let go of lock_ again by the time the callback runs, so a slow delegate does
    // not hold up other threads that need the lock.
    if (auto* d = delegate()) d->onAudioStateChange(state);
  }
}

// --- Status queries and forwards -------------------------------------------------------------------------------

bool CH3_GenericChannelController::isDevicePresent() { return CH3_AE_AudioController::sharedController().isDevicePresent(); }
bool CH3_GenericChannelController::isAllowMicrophoneUsage() {
  return CH3_AE_AudioController::sharedController().isAllowMicrophoneUsage();
}
bool CH3_GenericChannelController::IsOtherAudioIsPlaying() {
  return CH3_AE_AudioController::sharedController().IsOtherAudioIsPlaying();
}
std::string CH3_GenericChannelController::getAudioEngineVersion() const {
  return CH3_AE_AudioController::getAudioEngineVersion();
}
std::string CH3_GenericChannelController::getAudioDecoderVersion() const {
  return CH3_AE_DecoderController::getAudioDecoderVersion();
}
double CH3_GenericChannelController::getSignalPlayingTime() const {
  Guard g(lock_);
  return builder_ ? builder_->signalPlayingTime : 0;
}
bool CH3_GenericChannelController::isOldCommandProtocolPrefix(const Bytes& data) const {
  DecodeScope d(*this);
  const auto v = validator();
  // Without a validator the answer is false, the same as for data that does not match.
  return v && v->isOldCommandProtocolPrefix(data);
}
std::string CH3_GenericChannelController::getDebugHexString_SendByte() const {
  Guard g(lock_);
  return builder_ ? builder_->Debug_SendHexString : std::string();
}
std::string CH3_GenericChannelController::getDebugHexString_ReceivedByte() const {
  DecodeScope d(*this);
  const auto v = validator();
  // The text is copied while the scope is held, so a later decode does not change what the caller
  // has.
  return v ? v->Debug_ReceivedHexString : std::string();
}

bool CH3_GenericChannelController::isConnectedBTv2Device() const {
  // The shared instance is fetched anew on each call and not kept, since releaseBTv2Resource() can
  // drop it between calls.
  return CH3_BT2_GenericBTv2Controller::sharedInstance().isConnectedBTv2Device();
}
bool CH3_GenericChannelController::isConnectedBTv2DeviceWithProtocolOfHALVEK() const {
  return CH3_BT2_GenericBTv2Controller::sharedInstance().isConnectedBTv2DeviceWithProtocolOfHALVEK();
}
void CH3_GenericChannelController::closeBTv2SessionAndReset() {
  CH3_BT2_GenericBTv2Controller::sharedInstance().closeBTv2SessionAndReset();
}
void CH3_GenericChannelController::stopScanBTv2() { CH3_BT2_GenericBTv2Controller::sharedInstance().stopScanBTv2(); }
CH3_GenericChannelController::AccessoryPtr CH3_GenericChannelController::getConnectedEAAccessory() const {
  return CH3_BT2_GenericBTv2Controller::sharedInstance().getConnectedEAAccessory();
}
void CH3_GenericChannelController::scanBTv2Device(const std::vector<std::string>& names,
                                                  const std::vector<std::string>& protocols, int pollingTimeout) {
  // Gives the link controller this object as delegate and the current project code before the scan
  // can report anything, even if it was released since. That happens only with isEnableBTv2 set in
  // the builder.
  updateHVProjectSettings();
  CH3_BT2_GenericBTv2Controller::sharedInstance().scanBTv2Device(names, protocols, pollingTimeout);
}
void CH3_GenericChannelController::connectBTv2(const std::any& accessory) {
  updateHVProjectSettings();
  CH3_BT2_GenericBTv2Controller::sharedInstance().connectBTv2Device(accessory);
}

int CH3_GenericChannelController::getCBCentralManagerState() const {
  return CH3_BT4_Discovery::sharedInstance().getCBCentralManagerState();
}
bool CH3_GenericChannelController::isConnectedBTv4Device() const {
  return CH3_BT4_GenericBTv4Controller::sharedInstance().isConnectedBTv4Device();
}
bool CH3_GenericChannelController::isFoundCharacteristic_SendDataWithoutResponse() const {
  return CH3_BT4_GenericBTv4Controller::sharedInstance().isFoundCharacteristic_SendDataWithoutResponse();
}
void CH3_GenericChannelController::stopScanBTv4() { CH3_BT4_GenericBTv4Controller::sharedInstance().stopScanBTv4(); }
void CH3_GenericChannelController::disconnectBT4_CH() { CH3_BT4_GenericBTv4Controller::sharedInstance().disconnectBT4_BT4(); }
void CH3_GenericChannelController::connectBTv4(const std::any& peripheral) {
  // No settings update here, unlike connectBTv2(): the delegate and project code must already have
  // been set, by setHVProjectCode() or a scan.
  CH3_BT4_GenericBTv4Controller::sharedInstance().connectBTv4(peripheral);
}
void CH3_GenericChannelController::connectBTv4(const std::any& peripheral, int connectTimeout,
                                               int characteristicNotFoundTimeout) {
  CH3_BT4_GenericBTv4Controller::sharedInstance().connectBTv4(peripheral, connectTimeout,
                                                              characteristicNotFoundTimeout);
}
void CH3_GenericChannelController::clearFoundPeripherals() {
  CH3_BT4_GenericBTv4Controller::sharedInstance().clearFoundPeripherals();
}
std::optional<std::vector<CH3_GenericChannelController::PeripheralPtr>>
CH3_GenericChannelController::retrievePeripheralsWithUUID(const std::string& identifier) {
  return CH3_BT4_GenericBTv4Controller::sharedInstance().retrievePeripheralsWithUUID(identifier);
}
std::optional<std::vector<CH3_GenericChannelController::PeripheralPtr>>
CH3_GenericChannelController::retrieveConnectedPeripheralsWithServices(const platform::ble::UUID& s) {
  return CH3_BT4_GenericBTv4Controller::sharedInstance().retrieveConnectedPeripheralsWithServices(s);
}
bool CH3_GenericChannelController::isConnectingPeripheral() const {
  return CH3_BT4_GenericBTv4Controller::sharedInstance().isConnectingPeripheral();
}
void CH3_GenericChannelController::readRssiOfConnectedDevice() {
  CH3_BT4_GenericBTv4Controller::sharedInstance().readRssiOfConnectedDevice();
}
bool CH3_GenericChannelController::isBluetoothEnabled() const {
  return CH3_BT4_GenericBTv4Controller::sharedInstance().isBluetoothEnabled();
}
bool CH3_GenericChannelController::isBTv4Unsupported() const {
  return CH3_BT4_GenericBTv4Controller::sharedInstance().isBTv4Unsupported();
}
bool CH3_GenericChannelController::isCBCentralManagerStatePoweredOff() const {
  return CH3_BT4_GenericBTv4Controller::sharedInstance().isCBCentralManagerStatePoweredOff();
}
std::string CH3_GenericChannelController::convertPeripheralUUIDToNSString(const PeripheralPtr& peripheral) const {
  return CH3_BT4_GenericBTv4Controller::convertPeripheralUUIDToNSString(peripheral);
}
CH3_GenericChannelController::PeripheralPtr CH3_GenericChannelController::getConnectedPeripheral() const {
  return CH3_BT4_GenericBTv4Controller::sharedInstance().getConnectedPeripheral();
}
void CH3_GenericChannelController::scanBTv4Devices(const std::vector<std::string>& names, int scanTimeout, int minRSSI,
                                                   float refreshInterval) {
  // As in scanBTv2Device(), the delegate and project code are brought up to date before results
  // can come in.
  updateHVProjectSettings();
  CH3_BT4_GenericBTv4Controller::sharedInstance().scanBTv4(names, scanTimeout, minRSSI, refreshInterval);
}
void CH3_GenericChannelController::scanBTv4Devices(const std::vector<std::string>& names, int scanTimeout,
                                                   int minRSSI) {
  scanBTv4Devices(names, scanTimeout, minRSSI, 1.0f);
}
void CH3_GenericChannelController::selectWriteWithOrWithoutResponse(bool withoutResponse) {
  // Kept in two places that have to agree: this value and the service's own, which applies to all
  // links and is read when a send with project code 11 starts. True is stored as 1 and means write
  // without response.
  writeResponseMode_.store(withoutResponse ? 1 : 0);
  CH3_BT4_PeripheralService::setWriteResponseMode(withoutResponse ? 1 : 0);
}
void CH3_GenericChannelController::setDelayForWriteWithoutResponse(double delay) {
  // Not in seconds: the service multiplies the value by 0.00125, so 80 pauses a send for 0.1 s
  // after every fourth block. Its sends use it only for project code 11 with unacknowledged
  // writes.
  CH3_BT4_PeripheralService::setWriteWithoutResponseDelayInterval(delay);
}
Dictionary CH3_GenericChannelController::getChannelData_C11(const Dictionary& commandDict) {
  Guard g(lock_);
  // Without a builder the caller gets an empty dictionary, so an empty result has to be expected.
  return builder_ ? builder_->getChannelData_C11(commandDict) : Dictionary{};
}
void CH3_GenericChannelController::decodeReceivedChannelData_C11(const Bytes& data) {
  DecodeScope d(*this);
  // Data that arrives after the validator has been released is ignored.
  if (auto v = validator()) v->decodeReceivedChannelData_C11(data);
}

std::string CH3_GenericChannelController::getCH3_GenericChannelControllerVersion() {
  char text[64];
  // Gives "A1B1B1_C2031", 12 characters and well within the 64; snprintf would cut a longer text
  // short and still terminate it.
  std::snprintf(text, sizeof text, "A%dB%dB%d_C%s", 1, 1, 1, "2031");
  return text;
}

}  // namespace drennik
