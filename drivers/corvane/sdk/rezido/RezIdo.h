#pragma once
// The reader on the headphone jack (RezIdo, VuzOdu and VU3300 readers over audio): watches the route for a
// plugged headset, prepares the audio session, runs the connect procedure, keeps one listening task that turns
// recorded sound into reader frames, sends commands as sound and reports to its delegate, the device core.
//
// Threads: public calls come from the device core's threads and the main thread; tasks run on the operation
// queue; the route listener runs on the audio system's notification thread. Events reach the delegate on the
// main thread, each carrying its own code and data; received frames reach it on the receive loop's thread.
// Shared state is atomic or held by RezIdoCommandState under its lock.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "drivers/corvane/MorvaskExport.h"
#include "drivers/corvane/sdk/rezido/RezIdoCommandState.h"
#include "drivers/corvane/sdk/rezido/RezIdoRecorder.h"
#include "drivers/corvane/sdk/rezido/RezIdoResult.h"
#include "drivers/corvane/sdk/rezido/RezIdo_Delegate.h"
#include "platform/NotificationCenter.h"
#include "platform/Value.h"
#include "platform/core/Mutex.h"
#include "platform/core/OperationQueue.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/core/Time.h"

namespace platform::audio {
class AudioPlayer;
}

namespace morvask {

namespace rezido {
class TaskBase1;
}

// What the reader link is busy with (state_runningTask).
enum RezIdoTask : int {
  kTaskIdle = 0,
  kTaskConnect = 1,
  kTaskCommand = 2,
  kTaskSwipeArmed = 3,
  kTaskListening = 4,
};

class MORVASK_EXPORT RezIdo {
 public:
  static constexpr const char* kVersion = "7.19";
  static constexpr const char* kPingHex = "5265564F64616E6B3200180100007EB8";
  static constexpr const char* kLegacyProbeHex = "0207007D530141023408505003";
  static constexpr const char* kVuzOduProbeHex = "02534101350327";
  static constexpr const char* kFirmwareProbeHex = "0203007846013FBF03";
  static constexpr const char* kVolumeAdjustedMessage =
      "The volume has already been adjusted to 100%% for audio comunication.";
  static constexpr const char* kPoweringMessage = "POWERING REZIDO";
  static constexpr int kDefaultCmdTimeoutSeconds = 2;
  // How long a played command waits for its answer: 30 rounds of 0.1 s.
  static constexpr std::chrono::milliseconds kCommandPollStep{100};
  static constexpr int kCommandPollRounds = 30;
  static constexpr int kDefaultSwipeDuration = 10000;

  // ---- class-wide settings (outlive the singleton) ----
  static RezIdo& sharedController();
  // Stores the delegate handed to the singleton when it is made (and to the live one); returns the singleton.
  static RezIdo& start(std::weak_ptr<RezIdo_Delegate> delegate);
  static void isKeyLoad(bool on);
  static void isVU3300(bool on);
  static void isVuzOdu(bool on);
  static void usePreamble(bool on);
  // Before the singleton is made: no route listener, no session handling. Never cleared.
  static void disableAudioDetection();
  static const char* SDK_version() { return kVersion; }
  static void enableLogging(bool) {}
  // Whole seconds, 2...30; false (and the old value kept) otherwise.
  [[nodiscard]] static bool cmut_setCmdTimeoutDuration(int seconds);
  static int cmdTimeoutDuration();
  static void setRevoAlive(bool alive);
  static bool keyLoadMode();
  static bool vu3300Mode();
  static bool vuzOduMode();
  static bool preambleOn();
  static bool revoAlive();

  // Tears the singleton down (tasks stopped, listener removed) and puts every class-wide setting back to its
  // default; the next sharedController() makes a fresh one.
  static void resetForTesting();

  ~RezIdo();
  RezIdo(const RezIdo&) = delete;
  RezIdo& operator=(const RezIdo&) = delete;

  std::shared_ptr<RezIdo_Delegate> delegate() const;
  void setDelegate(std::weak_ptr<RezIdo_Delegate> delegate);

  // ---- state ----
  bool state_isReaderAttached() const { return attached_.load(); }
  bool state_isReaderConnected() const { return connected_.load(); }
  int state_runningTask() const { return runningTask_.load(); }
  void setRunningTask(int task) { runningTask_.store(task); }
  // Atomically moves the running task from `from` to `to`; false when it was not `from`.
  bool exchangeRunningTask(int from, int to) { return runningTask_.compare_exchange_strong(from, to); }
  // When true, connection results start the listening task but are not passed to the delegate.
  std::atomic<bool> state_isVU3300Command{false};
  // Whether a listening task is alive (at most one at a time).
  bool isListening() const { return listening_.load(); }

  std::atomic<bool> cfg_enableAutoConnect{false};
  std::atomic<int> cfg_swipeDuration{kDefaultSwipeDuration};
  std::atomic<bool> cfg_enableAutoAdjustVolume{false};
  std::atomic<bool> cfg_enableDeferredActivateAudioSession{false};

  // ---- connection ----
  [[nodiscard]] int64_t cmut_StartConnect_Task();
  [[nodiscard]] int64_t cmut_CancelConnect_Task();
  int64_t startRezIdo(bool start);
  int64_t startTaskConnect();
  int64_t startTaskICC_notify();
  void stopConnection();
  // Cancels every task and waits until they have ended.
  void stopTask();
  void clearTask();
  // Re-examines the route on the main thread and connects when a headset is there.
  void restart();
  void setConnect();
  void setDisconnect();
  bool cmut_isReaderConnected() const { return connected_.load(); }

  // ---- settings ----
  std::optional<platform::Bytes> getFlagByte() const { return std::nullopt; }
  // 0.1...1.0 sets the system volume (0); anything else 8.
  [[nodiscard]] int64_t cmut_setVolume(float volume);
  void cmut_setAutoAdjustVolume(bool on) { cfg_enableAutoAdjustVolume = on; }
  // Only while idle: stores the path without its extension.
  bool setWavePath(const std::string& path);
  std::string rd_wavePath() const;

  // ---- audio ----
  void registerAttachmentCallback(bool add);
  void activateAudioSession(bool on);
  bool isHeadsetPluggedIn() const;
  // 1 when the route name begins with "Head", 0 when not, -1 when it cannot be read.
  int getHeadsetAttachmentState() const;
  void checkAndFireTachmentEvent();
  void checkAndFireOnlyAttachmentEvent();
  void checkAndFireOnlyAttachmentEventRestart();
  void event_attachStateChanged(bool attached);
  void beginInterruption();
  void endInterruption() {}
  void startTask_hook();
  // The route-change listener's body: reason and previous route name as the session reports them.
  void routeChanged(int64_t reason, const std::string& oldRouteName);

  // ---- events (each delivered on the main thread with its own values) ----
  void notifyAttachment_Fire(bool attached);
  void notifyConnect_Fire(int64_t code);
  void notifyMessage_Fire(const std::string& text);
  void notifyMSR_Fire(int64_t code, std::optional<platform::Bytes> data);
  void notifyICC_Fire(uint8_t code);
  // Posts `name` on the default centre from the main thread, with {"PN_OBJ": object} unless the object is null.
  void postNote(const std::string& name, platform::Value object);

  // ---- diagnostics ----
  std::optional<platform::Bytes> getWave() const;
  std::optional<platform::Bytes> getWave2() const;
  std::optional<platform::Bytes> debug_GetReceivedWave() const { return std::nullopt; }
  std::string rec_getFile();

  // ---- VuzOdu notifications ----
  void vuzOduNotifEnable(bool on);
  static int umRetToRC(int vuzOduReturn);

  // ---- command layer ----
  // A frame of the device core: legacy frames lose their 6-byte envelope (the package is rebuilt here);
  // VU3300 and key-load frames go as they are. {1, nil} for a legacy frame shorter than its envelope.
  RezIdoResult playAudioCommand(std::span<const uint8_t> frame);
  RezIdoResult playRevoCommand(std::span<const uint8_t> frame);
  RezIdoResult Do_Check_CMD(const std::string& hex);
  RezIdoResult cmd_Transfer(const std::string& hex);
  // Plays a hex text as the reader expects it (wake-up burst or ReVOdank2 ping first when the line was idle).
  void playCommand(const std::string& hex);
  void noWaitNextCommand(bool on) { noWait_ = on; }
  bool isNoWait() const { return noWait_.load(); }
  bool isPinging() const { return pinging_.load(); }
  void setPinging(bool on) { pinging_ = on; }
  // The pings played ahead of commands, counted, and the number of the last one whose answer was heard. The reader
  // answers in the order it hears: whatever it heard before a ping it has answered has been answered, or never will.
  uint64_t pingsPlayed() const { return pingsPlayed_.load(); }
  uint64_t lastPingAnswered() const { return lastPingAnswered_.load(); }
  void pingAnswered() { lastPingAnswered_ = pingsPlayed_.load(); }

  RezIdoResult comn_GetFirmVersion();
  RezIdoResult comn_GetSerialNumber();
  RezIdoResult comn_SetSerialNumber(const std::string& serial);
  RezIdoResult comn_GetModelNumber();
  RezIdoResult comn_ResetReader();
  RezIdoResult smart_GetICC_Status();
  RezIdoResult smart_ICC_PowerOn();
  RezIdoResult smart_ICC_PowerOff();
  RezIdoResult smart_ExchangeAPDU(std::span<const uint8_t> apdu);
  RezIdoResult smart_ExchangeAPDU_Encrypted(std::span<const uint8_t> apdu);
  RezIdoResult smart_ExchangeAPDU_DUKPT_Fully(std::span<const uint8_t> apdu);
  RezIdoResult smart_GetKSN();
  RezIdoResult smart_GetEncryptionMode();
  RezIdoResult smart_SetEncryptionMode(uint8_t mode);
  RezIdoResult smart_Get_KeyType_DUKPT();
  RezIdoResult smart_Set_KeyType_DUKPT(uint8_t type);
  RezIdoResult smart_GetAllSetting();
  RezIdoResult smart_SetAllSetting_Default();
  RezIdoResult EnableMSR();
  RezIdoResult CancelMSR();
  RezIdoResult StartMSR_Task();
  RezIdoResult CancelMSR_Task();
  RezIdoResult GetAllSetting();
  RezIdoResult SetAllSetting_Default();
  RezIdoResult GetEncryptionMode();
  RezIdoResult SetEncryptionMode(uint8_t mode);
  RezIdoResult GetSecurityLevel();
  RezIdoResult GetCommonSetting(uint8_t setting);
  RezIdoResult SetCommonSetting(uint8_t setting, uint8_t value);
  RezIdoResult comn_directIO(std::span<const uint8_t> bytes);

  // ---- parts the tasks use ----
  rezido::RezIdoRecorder& recorder() { return recorder_; }
  rezido::RezIdoCommandState& commandState() { return commandState_; }
  // The baud of played commands (9600).
  int baud() const { return baud_.load(); }
  void setBaud(int baud) { baud_ = baud; }
  bool isCancelSwipe() const { return cancelSwipe_.load(); }
  // Called by a listening task as it ends.
  void listeningEnded() { listening_ = false; }
  // Tasks queued or running.
  std::size_t taskCount() const { return taskQueue_.operationCount(); }

 private:
  explicit RezIdo(std::weak_ptr<RezIdo_Delegate> delegate);
  // The singleton if it exists and is the one numbered `serial`: work posted to the main thread does not bring
  // back a torn-down one, nor reach the one that replaced it in a later world.
  static RezIdo* existing(uint64_t serial);
  // The world has changed: the singleton of the old one is let go of and a fresh one is made at the next use.
  // Its slots are taken and put back under the class settings' lock, inside platform::releaseToRetired, where
  // the lock analysis cannot follow them.
  static void followWorld() NO_THREAD_SAFETY_ANALYSIS;
  // Ends what this one runs in a world that is over (its tasks told to stop, its listeners removed) without
  // waiting for anything: it may be inside one of its own calls. It is freed a world later.
  void retire();
  void addTask(std::shared_ptr<rezido::TaskBase1> task);
  void installAudioSessionObservers();
  RezIdoResult sendCommand(const std::string& hex) { return Do_Check_CMD(hex); }
  // Every sound goes out through here: it starts only once the one before it has ended, as two sounds on the
  // line at once reach the reader as neither.
  void playOnLine(const std::string& hex);
  void playOnLine(std::span<const uint8_t> vuzOduCommand);
  void claimLine();
  // The command's claim on the link ends, unless a pulled plug already ended it (the link is then idle).
  void endCommandTask();
  void lineTaken(const std::shared_ptr<platform::audio::AudioPlayer>& player);

  // Each singleton made gets its own number, so work posted by one never reaches another.
  const uint64_t serial_;
  std::atomic<bool> retired_{false};
  mutable platform::Mutex mutex_;
  std::weak_ptr<RezIdo_Delegate> delegate_ GUARDED_BY(mutex_);
  std::string wavePath_ GUARDED_BY(mutex_);
  std::vector<std::shared_ptr<rezido::TaskBase1>> tasks_ GUARDED_BY(mutex_);
  std::vector<platform::ObserverToken> sessionObservers_ GUARDED_BY(mutex_);
  std::vector<platform::ObserverToken> vuzOduObservers_ GUARDED_BY(mutex_);

  std::atomic<bool> attached_{false};
  std::atomic<bool> connected_{false};
  std::atomic<int> runningTask_{kTaskIdle};
  std::atomic<bool> listening_{false};
  std::atomic<bool> haveNotStartFirstTask_{true};
  std::atomic<bool> routeReset_{false};
  std::atomic<bool> cancelSwipe_{false};
  std::atomic<bool> noWait_{false};
  std::atomic<bool> bypass_{false};
  std::atomic<bool> pinging_{false};
  std::atomic<uint64_t> pingsPlayed_{0};
  std::atomic<uint64_t> lastPingAnswered_{0};
  std::atomic<int> baud_{9600};
  platform::Mutex lineMutex_;
  platform::TimePoint lineFreeAt_ GUARDED_BY(lineMutex_){};

  rezido::RezIdoRecorder recorder_;
  rezido::RezIdoCommandState commandState_;
  platform::OperationQueue taskQueue_{"RezIdo.taskQueue"};
};

}  // namespace morvask
