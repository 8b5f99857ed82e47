/*
 * Drives the shared audio controller on simulated time with a simulated headphone jack, and checks
 * the event codes it reports and the audio session state it leaves. The fixture resets the
 * controller, collects its codes in a vector and selects a play-and-record session. A test then
 * changes the jack, the volume or the application state and runs the simulation so that timers and
 * delayed work happen. Two plain tests at the end cover the event names and the recovery clip.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "drivers/halvek/sdk/channel/audio/CH3_AE_AudioController.h"
#include "drivers/halvek/sdk/channel/audio/CH3_AE_Recoverwav.h"
#include "platform/NotificationCenter.h"
#include "platform/app/Application.h"
#include "platform/audio/AudioSession.h"
#include "platform/audio/sim/HeadphoneJack.h"
#include "platform/sim/Simulation.h"

using namespace std::chrono_literals;
using drennik::CH3_AE_AudioController;
using drennik::CH3_AE_Recoverwav;

namespace {

class AudioControllerTest : public ::testing::Test {
 protected:
  // The controller outlives a test, so it is reset before the observer is added and starts without
  // the state an earlier test left.
  void SetUp() override {
    platform::NotificationCenter::defaultCenter().resetForTesting();
    controller().resetForTesting();
    controller().addObserver([this](int32_t code) { events.push_back(code); });
    session().setCategory(platform::audio::AVAudioSessionCategoryPlayAndRecord);
  }
  // The observer holds a pointer to this fixture, so the controller is reset before the fixture
  // goes away.
  void TearDown() override { controller().resetForTesting(); }

  static CH3_AE_AudioController& controller() { return CH3_AE_AudioController::sharedController(); }
  static platform::audio::AudioSession& session() { return platform::audio::AudioSession::sharedInstance(); }
  int count(int32_t code) const { return static_cast<int>(std::count(events.begin(), events.end(), code)); }

  platform::sim::Simulation sim;
  platform::sim::HeadphoneJack jack;
  std::vector<int32_t> events;
};

}  // namespace

TEST_F(AudioControllerTest, PollingReportsAReaderPluggedAndUnplugged) {
  controller().setDetectDeviceChange(true);
  EXPECT_FALSE(controller().isDevicePlugged());
  // Looks are 100 ms apart, so 350 ms covers several looks at an empty jack, and 150 ms after a
  // change is enough for one.
  sim.runFor(350ms);
  EXPECT_TRUE(events.empty());

  jack.plug();
  sim.runFor(150ms);
  EXPECT_EQ(events, std::vector<int32_t>{401});
  EXPECT_TRUE(controller().isDevicePlugged());

  jack.unplug();
  sim.runFor(150ms);
  EXPECT_EQ(events, (std::vector<int32_t>{401, 402}));
  EXPECT_FALSE(controller().isDevicePlugged());

  // Headphones without a microphone are no reader.
  jack.plug(platform::sim::HeadphoneJack::Device::Headphones);
  sim.runFor(300ms);
  EXPECT_EQ(events, (std::vector<int32_t>{401, 402}));

  controller().setDetectDeviceChange(false);
  // With detection off neither change is seen, so the total stays at the two events from before.
  jack.unplug();
  jack.plug();
  sim.runFor(500ms);
  EXPECT_EQ(events.size(), 2U);
}

TEST_F(AudioControllerTest, NineHeadphoneRoutesInARowRestartPollingOnce) {
  jack.setRouteNameOverride("Headphone");
  CH3_AE_AudioController::ForceResetMagRecorderHasAudioSessionInitializedAfterKillMediaserverd();
  // Setting the session up makes the flag true, so finding it false after the restart shows that
  // the restart cleared it.
  controller().setupAudioSession();
  ASSERT_TRUE(CH3_AE_AudioController::hasAudioSessionInitialized());
  controller().setPollingDetect_wrongRouteCount_Headphone(0);
  controller().setDetectDeviceChange(true);  // the first look counts too
  sim.runFor(850ms);                         // eight polls: the ninth look
  EXPECT_EQ(count(202), 1);
  EXPECT_EQ(controller().PollingDetect_wrongRouteCount_Headphone(), 0);
  EXPECT_FALSE(CH3_AE_AudioController::hasAudioSessionInitialized());
  // Four more polls fit into 400 ms and count up from zero again, so a second restart would need
  // five further looks.
  sim.runFor(400ms);
  EXPECT_EQ(count(202), 1);
  EXPECT_EQ(controller().PollingDetect_wrongRouteCount_Headphone(), 4);
  // Any other route name starts the count again.
  jack.setRouteNameOverride(std::nullopt);
  sim.runFor(150ms);
  EXPECT_EQ(controller().PollingDetect_wrongRouteCount_Headphone(), 0);
}

TEST_F(AudioControllerTest, InterruptionBeginsWith103Then101AndEndsWith102AndPolling) {
  ASSERT_TRUE(controller().activateAudioSession());
  controller().setDetectDeviceChange(true);
  jack.beginInterruption();
  sim.runFor(50ms);
  EXPECT_EQ(events, (std::vector<int32_t>{103, 101}));
  EXPECT_TRUE(controller().isAudioBeingInterrupted());
  EXPECT_FALSE(session().isActive());

  // The session becomes active again without any call from the test.
  jack.endInterruption();
  sim.runFor(50ms);
  EXPECT_EQ(events, (std::vector<int32_t>{103, 101, 102}));
  EXPECT_FALSE(controller().isAudioBeingInterrupted());
  EXPECT_TRUE(session().isActive());
  jack.plug();
  sim.runFor(200ms);
  EXPECT_EQ(events.back(), 401);  // polling runs again
}

// A failed activation is reported as 7, or as 501 when other audio is playing at that moment, and
// a failed deactivation as 8. Successful calls add nothing to the list.
TEST_F(AudioControllerTest, SessionFailuresBecomeEvents) {
  jack.setInputAvailable(false);
  controller().setupAudioSession();
  EXPECT_EQ(events, std::vector<int32_t>{6});
  jack.setInputAvailable(true);
  controller().setupAudioSession();
  EXPECT_EQ(session().inputGain(), 1.0f);

  jack.failNextActivation();
  EXPECT_FALSE(controller().activateAudioSession());
  jack.setOtherAudioPlaying(true);
  jack.failNextActivation();
  EXPECT_FALSE(controller().activateAudioSession());
  jack.setOtherAudioPlaying(false);
  ASSERT_TRUE(controller().activateAudioSession());
  // The injected failure lasts for one call and applies to deactivation as well.
  jack.failNextActivation();
  EXPECT_FALSE(controller().deactivateAudioSession());
  EXPECT_EQ(events, (std::vector<int32_t>{6, 7, 501, 8}));
}

// The answer comes asynchronously, so the first call returns true even though permission is
// denied. A caller that asks once and acts on it can be wrong until the answer has arrived.
TEST_F(AudioControllerTest, MicrophoneUsageIsAssumedUntilThePermissionAnswerArrives) {
  jack.setRecordPermission(platform::audio::RecordPermission::Denied);
  EXPECT_TRUE(controller().isAllowMicrophoneUsage());
  sim.runFor(10ms);
  EXPECT_FALSE(controller().isAllowMicrophoneUsage());
}

TEST_F(AudioControllerTest, VolumeIsRaisedWhileControllingAndRestoredOnce) {
  jack.plug();
  // Switching detection on looks at the route at once, which is why the reader counts as plugged
  // before any time has run.
  controller().setDetectDeviceChange(true);
  ASSERT_TRUE(controller().isDevicePlugged());
  session().setSystemVolume(0.3f);
  controller().setupAudioVolume(0.8505);
  controller().startPollingUpdateAudioVolume("send");
  sim.runFor(300ms);
  EXPECT_TRUE(controller().isControllingAudioVol());
  EXPECT_TRUE(controller().hasVolumeView());
  EXPECT_FLOAT_EQ(controller().originalVol_headset(), 0.3f);
  EXPECT_FLOAT_EQ(session().outputVolume(), 0.8505f);

  // Within the same tenth as the target: left alone.
  session().setSystemVolume(0.81f);
  sim.runFor(300ms);
  EXPECT_FLOAT_EQ(session().outputVolume(), 0.81f);

  controller().showSystemVolumePopupAndRestoreVolume("done");
  sim.runFor(100ms);
  EXPECT_FALSE(controller().isControllingAudioVol());
  EXPECT_FALSE(controller().isVolumeTimerRunning());
  EXPECT_FLOAT_EQ(session().outputVolume(), 0.3f);
  // A value of -1 marks that no volume is saved, which is what makes a further restore do nothing.
  EXPECT_FLOAT_EQ(controller().originalVol_headset(), -1.0f);
  sim.runFor(1100ms);
  EXPECT_FALSE(controller().hasVolumeView());

  // Restoring with nothing saved changes nothing.
  session().setSystemVolume(0.6f);
  controller().restoreAudioVolume();
  sim.runFor(100ms);
  EXPECT_FLOAT_EQ(session().outputVolume(), 0.6f);
}

TEST_F(AudioControllerTest, VolumeControlTakenAgainWithinASecondKeepsItsView) {
  jack.plug();
  controller().setDetectDeviceChange(true);
  session().setSystemVolume(0.3f);
  controller().setupAudioVolume(0.9);
  controller().startPollingUpdateAudioVolume("send");
  sim.runFor(300ms);
  controller().showSystemVolumePopupAndRestoreVolume("done");
  sim.runFor(500ms);
  // The next command takes the volume again before the old view's delayed removal is due.
  controller().startPollingUpdateAudioVolume("send again");
  // This second runs past the moment the old removal was due, 1 s after the restore, so a stale
  // removal would show as a missing view.
  sim.runFor(1s);
  EXPECT_TRUE(controller().hasVolumeView());
  session().setSystemVolume(0.2f);
  sim.runFor(300ms);
  EXPECT_FLOAT_EQ(session().outputVolume(), 0.9f);
}

TEST_F(AudioControllerTest, RestoringInTheBackgroundNeedsItsSwitch) {
  jack.plug();
  controller().setDetectDeviceChange(true);
  session().setSystemVolume(0.3f);
  controller().setupAudioVolume(0.9);
  controller().startPollingUpdateAudioVolume("send");
  sim.runFor(300ms);
  ASSERT_FLOAT_EQ(session().outputVolume(), 0.9f);
  platform::app::Application::shared().enterBackground();
  sim.runFor(10ms);
  controller().showSystemVolumePopupAndRestoreVolume("done");
  sim.runFor(100ms);
  EXPECT_FLOAT_EQ(session().outputVolume(), 0.9f);  // not restored while in the background
  // The saved volume is dropped even though it was not restored, so a later restore has nothing to
  // bring back.
  EXPECT_FLOAT_EQ(controller().originalVol_headset(), -1.0f);

  controller().enableRestoreVolumeInBackground(true);
  session().setSystemVolume(0.5f);  // the volume this round saves
  controller().startPollingUpdateAudioVolume("send");
  sim.runFor(300ms);
  session().setSystemVolume(0.9f);  // changed after the save, so only a restore brings back 0.5
  controller().showSystemVolumePopupAndRestoreVolume("done");
  sim.runFor(100ms);
  EXPECT_FLOAT_EQ(session().outputVolume(), 0.5f);  // restored in the background once switched on
  // The application object is shared too; left in the background, it would affect the tests that
  // follow.
  platform::app::Application::shared().resetForTesting();
}

// A target of 0 is taken as no target and not as mute: after a second of polling the volume is
// still 0.4.
TEST_F(AudioControllerTest, ATargetOfZeroNeverChangesTheVolume) {
  jack.plug();
  controller().setDetectDeviceChange(true);
  session().setSystemVolume(0.4f);
  controller().setupAudioVolume(0);
  controller().startPollingUpdateAudioVolume("send");
  sim.runFor(1s);
  EXPECT_FLOAT_EQ(session().outputVolume(), 0.4f);
  // An unplug stops the volume timer.
  jack.unplug();
  sim.runFor(200ms);
  EXPECT_FALSE(controller().isVolumeTimerRunning());
}

// The jack stays empty and polling is off here, so the announcements alone set the plugged state.
// A repeated plug announcement changes nothing and raises no second 300.
TEST_F(AudioControllerTest, RouteChangeAnnouncementsRaiseTheirEventsOnce) {
  controller().announcePluggedByRouteChange();
  controller().announcePluggedByRouteChange();
  EXPECT_EQ(events, std::vector<int32_t>{300});
  EXPECT_TRUE(controller().isDevicePlugged());
  controller().announceUnpluggedByRouteChange();
  EXPECT_EQ(events, (std::vector<int32_t>{300, 301}));
  controller().TriggerKvo_AudioEvent();
  EXPECT_EQ(events.back(), 301);
  EXPECT_EQ(controller().objAudioEventCode(), 301);
}

TEST(AudioEventNames, TableAndFallback) {
  // The strings are compared exactly, so the odd spelling in the entry for 10 has to stay.
  const std::pair<int32_t, const char*> names[] = {
      {5, "AudioEventCode_FAIL_TO_START"},
      {10, "AudioEventCode_CANNOT_GET_AUDUIOROUTE_NAME"},
      {202, "AudioEventCode_RapidPlugged_NeedRestart"},
      {501, "AudioEventCode_OtherAudioIsPlaying"},
  };
  for (const auto& [code, name] : names) EXPECT_EQ(CH3_AE_AudioController::getEventCodeString(code), name);
  // A code without a name is returned as its decimal text, with the sign kept.
  EXPECT_EQ(CH3_AE_AudioController::getEventCodeString(9), "9");
  EXPECT_EQ(CH3_AE_AudioController::getEventCodeString(-12), "-12");
  EXPECT_STREQ(CH3_AE_AudioController::getAudioEngineVersion(), "1175");
}

TEST(AudioRecovery, ClipIsAnMp3PrefixAndTheTemporaryFileIsGone) {
  const auto clip = CH3_AE_Recoverwav::clipBytes();
  ASSERT_EQ(clip.size(), 132U);
  EXPECT_EQ(std::vector<uint8_t>(clip.begin(), clip.begin() + 4), (std::vector<uint8_t>{0xFF, 0xFB, 0x90, 0xC4}));
  EXPECT_NE(std::search(clip.begin(), clip.end(), std::begin("Info"), std::end("Info") - 1), clip.end());
  CH3_AE_Recoverwav::TryRecover();
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::temp_directory_path() / "recoversound.mp3"));
  // After the recovery the session counts as not set up.
  EXPECT_FALSE(CH3_AE_AudioController::hasAudioSessionInitialized());
}
