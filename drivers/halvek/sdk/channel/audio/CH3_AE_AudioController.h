#pragma once
// Process-wide owner of what the audio-jack link needs from the system besides the audio unit: the audio session
// (category, activation, interruptions), detection of a reader in the headset jack by polling the audio route,
// and the system output volume, raised to the reader's level while the link runs and restored afterwards.
// Every audio event is reported as an integer code under the observed key
// "CH3_KvoKeyPath_AudioSessionAndRouteChange_AE"; observers read it from the callback's argument or from
// objAudioEventCode().
//
// Threads: route polling and the volume timer run on the run loop of the thread that started them; volume and
// volume-view changes go through the main queue. Flags are atomics; the observer list is guarded.
#include "drivers/halvek/DrennikExport.h"
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/NotificationCenter.h"
#include "platform/core/Mutex.h"
#include "platform/core/RunLoop.h"

namespace drennik {

inline constexpr const char* kKvoKeyPath_AudioSessionAndRouteChange_AE =
    "CH3_KvoKeyPath_AudioSessionAndRouteChange_AE";

// Audio event codes.
enum CH3_AE_AudioEventCode : int32_t {
  AudioEventCode_FAIL_TO_START = 5,
  AudioEventCode_FAIL_INIT_AUDIO = 6,
  AudioEventCode_FAIL_AUDIO_SESSION_SET_ACTIVE = 7,
  AudioEventCode_FAIL_AUDIO_SESSION_DEACTIVATE = 8,
  AudioEventCode_CANNOT_GET_AUDUIOROUTE_NAME = 10,
  AudioEventCode_AudioInterruptionBegin_AfterStopAudio = 101,
  AudioEventCode_AudioInterruptionEnd = 102,
  AudioEventCode_AudioInterruptionBegin_BeforeStopAudio = 103,
  AudioEventCode_RapidPlugged_NeedRestart = 202,
  AudioEventCode_ValidDevice_RouteChange = 300,
  AudioEventCode_InvalidDevice_RouteChange = 301,
  AudioEventCode_ValidDevice_Polling = 401,
  AudioEventCode_InvalidDevice_Polling = 402,
  AudioEventCode_OtherAudioIsPlaying = 501,
};

class DRENNIK_EXPORT CH3_AE_AudioController {
 public:
  using Observer = std::function<void(int32_t eventCode)>;
  using ObserverToken = uint64_t;

  static CH3_AE_AudioController& sharedController();
  static const char* getAudioEngineVersion() { return "1175"; }

  // --- Session ---
  bool isAllowMicrophoneUsage();
  void setupAudioSession();
  bool activateAudioSession();
  bool deactivateAudioSession();
  void onAudioSessionInterrupted(const platform::Notification& notification);
  static void ForceResetMagRecorderHasAudioSessionInitializedAfterKillMediaserverd();
  static bool hasAudioSessionInitialized();

  // --- Reader detection ---
  void setDetectDeviceChange(bool detect);
  void startPollingDetectDevice();
  void stopPollingDetectDevice();
  void pollingDetectDevice();
  bool isDevicePresent();
  bool isHeadSetPluggedIn();
  bool isHeadSetPluggedIn_AVAudioSession();
  bool isAudioInputAvailable_AVAudioSession();
  // Returns the no-input flag.
  bool CheckAudioInputAvailable();
  // Stores and returns the route type: 0 none or unknown, 1 "HeadsetInOut", 2 "Receiver", 3
  // "ReceiverAndMicrophone", 4 "SpeakerAndMicrophone", 5 "HeadphonesAndMicrophone", 6 "Speaker".
  int CheckAudioRouteType();
  bool IsOtherAudioIsPlaying();
  void announcePluggedByRouteChange();
  void announceUnpluggedByRouteChange();

  // --- System volume ---
  void setupAudioVolume(double volume) { requiredAudioVolume_.store(volume); }
  void startPollingUpdateAudioVolume(const std::string& callFrom);
  void stopPollingUpdateAudioVolume();
  void stopPollingUpdateAudioVolume(const std::string& callFrom);
  void updateAudioVolume(double volume, const std::string& callFrom);
  void updateSystemVolume(float volume);
  void saveOriginalVol(const std::string& reason);
  void restoreAudioVolume();
  float getCurrentVolume(bool fromView);
  void hideSystemVolumePopupAndSaveCurrentVolume(const std::string& callFrom);
  void showSystemVolumePopupAndRestoreVolume(const std::string& callFrom);
  void addVolumeView();
  void removeVolumeView(bool keepWhileControlling, const std::string& callFrom);
  void removeVolumeViewWithDelay();
  void updateIsControllingAudioVol(bool controlling, const std::string& callFrom);
  void enablePollingVolumeInBackground(bool enable) { isEnablePollingVolumeInBackground_.store(enable); }
  void enableRestoreVolumeInBackground(bool enable) { isEnableRestoreVolumeInBackground_.store(enable); }

  // --- Events ---
  void TriggerKvo_AudioEvent();
  void TriggerKvo_AudioEventWithEventCode(int32_t code);
  static std::string getEventCodeString(int32_t code);
  // Observes the event key; callbacks run synchronously on the raising thread.
  ObserverToken addObserver(Observer observer);
  void removeObserver(ObserverToken token);

  // --- Accessors ---
  int32_t objAudioEventCode() const { return objAudioEventCode_.load(); }
  void setObjAudioEventCode(int32_t code) { objAudioEventCode_.store(code); }
  bool isAudioBeingInterrupted() const { return isAudioBeingInterrupted_.load(); }
  void setIsAudioBeingInterrupted(bool v) { isAudioBeingInterrupted_.store(v); }
  float originalVol_headset() const { return originalVol_headset_.load(); }
  bool detectDeviceChange() const { return detectDeviceChange_.load(); }
  bool PollingDetect_isEnablePolling() const { return pollingEnabled_.load(); }
  bool isDevicePlugged() const { return isDevicePlugged_.load(); }
  bool isControllingAudioVol() const { return isControllingAudioVol_.load(); }
  int32_t PollingDetect_wrongRouteCount_Headphone() const { return wrongRouteCount_.load(); }
  void setPollingDetect_wrongRouteCount_Headphone(int32_t v) { wrongRouteCount_.store(v); }
  double requiredAudioVolume() const { return requiredAudioVolume_.load(); }
  void setRequiredAudioVolume(double v) { requiredAudioVolume_.store(v); }
  bool isEnablePollingVolumeInBackground() const { return isEnablePollingVolumeInBackground_.load(); }
  bool isEnableRestoreVolumeInBackground() const { return isEnableRestoreVolumeInBackground_.load(); }
  bool hasVolumeView() const { return hasVolumeView_.load(); }
  bool isVolumeTimerRunning() const;
  int routeType() const { return routeType_.load(); }
  bool noAudioInput() const { return noAudioInput_.load(); }

  // Back to the state of a new controller (timers, polls and observers dropped). For tests.
  void resetForTesting();

 private:
  CH3_AE_AudioController();

  bool readerPresentForVolume() const { return isDevicePlugged_.load(); }
  void raise(int32_t code) { TriggerKvo_AudioEventWithEventCode(code); }
  void restartPollingAfterRouteTrouble();

  std::atomic<int32_t> objAudioEventCode_{0};
  std::atomic<bool> isAudioBeingInterrupted_{false};
  std::atomic<float> originalVol_headset_{-1.0f};
  std::atomic<bool> hasVolumeView_{false};
  std::atomic<bool> detectDeviceChange_{false};
  std::atomic<bool> pollingEnabled_{false};
  std::atomic<bool> isDevicePlugged_{false};
  std::atomic<bool> isControllingAudioVol_{false};
  std::atomic<int32_t> wrongRouteCount_{0};
  std::atomic<double> requiredAudioVolume_{0};
  std::atomic<bool> isEnablePollingVolumeInBackground_{false};
  std::atomic<bool> isEnableRestoreVolumeInBackground_{false};
  std::atomic<int> routeType_{0};
  std::atomic<bool> noAudioInput_{false};
  std::atomic<bool> permissionAnswered_{false};
  std::atomic<bool> permissionGranted_{false};
  // The device poll under way: a poll runs only while its number is the latest. Stopping moves the number on
  // rather than cancelling on the loop the poll went to, which may have ended (and been freed) since.
  std::atomic<uint64_t> pollingRound_{0};

  mutable platform::Mutex mutex_;  // guards the members below
  std::shared_ptr<platform::Timer> volPollingTimer_;
  std::vector<std::pair<ObserverToken, std::shared_ptr<Observer>>> observers_;
  ObserverToken nextToken_ = 1;
  platform::ObserverToken interruptionObserver_;
};

}  // namespace drennik
