// Communication-mode checks and the Bluetooth controller over a scripted channel, on virtual time.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "drivers/halvek/sdk/emv/ZazEvezov3_BluetoothController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_CommModeController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_LinkObjects.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_MainController.h"
#include "platform/core/RunLoop.h"
#include "platform/sim/Simulation.h"
#include "tests/drivers/halvek/sdk/emv/ZazEvezovLinkFakes.h"

namespace {

using namespace std::chrono_literals;
using drennik::ZazEvezov3_BluetoothController;
using drennik::ZazEvezov3_CommModeController;
using drennik::ZazEvezov3_MainController;
using zaz_test::BTRecorder;
using zaz_test::FakePeripheral;
using zaz_test::LinkChannel;

// The controllers are shared singletons that outlive each test, so the fixture resets them on both
// sides of a test and keeps flags, delegates and mode from leaking into the next one.
class BluetoothControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Created before the controllers are reset, so that the timers they start run on virtual time
    // and move only when a test calls runFor.
    sim = std::make_unique<platform::sim::Simulation>(7);
    ZazEvezov3_MainController::resetForTesting(&channel);
    ZazEvezov3_BluetoothController::resetForTesting();
    // One recorder serves both controllers, so their errors land in a single list in the order
    // they occur.
    bt().setDelegate(&recorder);
    modes().setDelegate(&recorder);
    modes().setCommMode("test", 0);
  }
  void TearDown() override {
    ZazEvezov3_BluetoothController::resetForTesting();
    // The recorder is destroyed with the fixture while the singleton lives on, so the pointer must
    // be cleared before then.
    modes().setDelegate(nullptr);
    modes().setCommMode("test", 0);
    ZazEvezov3_MainController::resetForTesting(&channel);
    // Goes last, so the resets above still run while virtual time exists.
    sim.reset();
  }
  static ZazEvezov3_BluetoothController& bt() { return ZazEvezov3_BluetoothController::sharedController(); }
  static ZazEvezov3_CommModeController& modes() { return ZazEvezov3_CommModeController::sharedController(); }
  // Gives {0, ""} when nothing was recorded, so a missing error shows up as a failed comparison
  // instead of a call to back() on an empty vector.
  std::pair<int, std::string> lastError() const {
    return recorder.errors.empty() ? std::pair<int, std::string>{0, ""} : recorder.errors.back();
  }

  std::unique_ptr<platform::sim::Simulation> sim;
  LinkChannel channel;
  BTRecorder recorder;
  std::shared_ptr<FakePeripheral> peripheral = std::make_shared<FakePeripheral>();
};

TEST_F(BluetoothControllerTest, ModeChecksRefuseWithTheirErrorType) {
  enum Check { Send, Audio, BT, USB };
  // The defaults describe a harmless setting: microphone allowed, no classic link, no LE connect
  // under way. A row spells out only what differs.
  struct Case {
    const char* what;
    int mode;
    Check check;
    int expectedError;  // 0: passes
    bool microphone = true;
    bool bt2 = false;
    bool connectingBTv4 = false;
  };
  // The error type follows the mode that stands in the way: 72 for audio, 73 for classic, 74 for
  // LE and 58 for USB. In the row where LE connects the mode is still 0, so the refusal must come
  // from the connecting flag and not from the mode.
  const Case cases[] = {
      {"send with no link", 0, Send, 59},
      {"send on audio without microphone", 1, Send, 81, false},
      {"send on audio", 1, Send, 0},
      {"send on LE", 3, Send, 0},
      {"send on an unlisted mode", 7, Send, 0},
      {"audio from no link", 0, Audio, 0},
      {"audio while classic is connected", 1, Audio, 73, true, true},
      {"audio while LE connects", 0, Audio, 74, true, false, true},
      {"audio in USB mode", 4, Audio, 58},
      {"Bluetooth from no link", 0, BT, 0},
      {"Bluetooth on audio", 1, BT, 72},
      {"Bluetooth on USB", 4, BT, 58},
      {"Bluetooth on LE", 3, BT, 0},
      {"USB on audio", 1, USB, 72},
      {"USB on classic", 2, USB, 73},
      {"USB on LE", 3, USB, 74},
      {"USB on USB", 4, USB, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared for each row because the assertions below count the errors of one check alone.
    recorder.errors.clear();
    modes().setCommMode("anyone", c.mode);
    channel.microphoneAllowed = c.microphone;
    channel.bt2Connected = c.bt2;
    // Written in every row, also when false, so that a true from an earlier row cannot cause a
    // refusal here.
    bt().updateIsConnectingBTv4Device(c.connectingBTv4, "test");
    bool passed = false;
    switch (c.check) {
      case Send: passed = modes().isPassCommModeChecking_isValidCommMode(); break;
      case Audio: passed = modes().isValidMode_Audio("startAudio"); break;
      case BT: passed = modes().isValidMode_BTv2("scanBTv2"); break;
      case USB: passed = modes().isValidMode_USB("connectUsb"); break;
    }
    EXPECT_EQ(passed, c.expectedError == 0);
    if (c.expectedError == 0) {
      EXPECT_TRUE(recorder.errors.empty());
    } else {
      // A refusal is reported exactly once. The assertion also guards the access to the first
      // element on the next line.
      ASSERT_EQ(recorder.errors.size(), 1u);
      EXPECT_EQ(recorder.errors[0].first, c.expectedError);
    }
  }
  EXPECT_EQ(ZazEvezov3_CommModeController::getCommModeString(3), "CommunicationMode_BTv4");
  // Values outside the known modes, above or below, give empty text.
  EXPECT_EQ(ZazEvezov3_CommModeController::getCommModeString(7), "");
  EXPECT_EQ(ZazEvezov3_CommModeController::getCommModeString(-1), "");
}

TEST_F(BluetoothControllerTest, ConnectTimeoutHasAFloorAndAPeripheralGetsEightSeconds) {
  // Each pair holds the seconds given and the seconds that must reach the channel: 3 is raised to
  // 5, while 5 and 6 stay as they are.
  const std::pair<int, int> floors[] = {{3, 5}, {5, 5}, {6, 6}};
  for (auto [given, used] : floors) {
    // The previous round never finished connecting, so without this reset the next connect would
    // be refused with error 58.
    bt().resetConnectingFlagAndSelectorBTv4();
    channel.connects.clear();
    bt().connectBTv4(peripheral, given);
    ASSERT_EQ(channel.connects.size(), 1u);
    EXPECT_EQ(channel.connects[0].timeout, used) << given;
    EXPECT_EQ(channel.connects[0].characteristicNotFoundTimeout, 5);
    EXPECT_EQ(bt().connectBTv4Timeout(), used);
  }
  bt().resetConnectingFlagAndSelectorBTv4();
  channel.connects.clear();
  // Going in through connectBT with a peripheral, the 30 seconds given are replaced by a fixed 8,
  // and the mode becomes 3, that of LE.
  bt().connectBT(drennik::peripheralValue(peripheral), 30);
  ASSERT_EQ(channel.connects.size(), 1u);
  EXPECT_EQ(channel.connects[0].timeout, 8);
  EXPECT_EQ(modes().getCommMode(), 3);
}

TEST_F(BluetoothControllerTest, ASecondConnectWhileOneIsUnderWayIsIllegal) {
  bt().connectBTv4(peripheral, 10);
  // The repeated call must not reach the channel: the count stays at one and the first attempt
  // goes on.
  bt().connectBTv4(peripheral, 10);
  EXPECT_EQ(channel.connects.size(), 1u);
  EXPECT_EQ(lastError(), (std::pair<int, std::string>{58, "ErrorType_IllegalStateException: Can only connect one BT device."}));
}

TEST_F(BluetoothControllerTest, ConnectByUuidRefusesBadIdentifiers) {
  struct Case {
    platform::Value uuid;
    int type;
    std::string message;
  };
  // A null value and an empty string share type 51 but differ in message; a value of another type
  // gets 54.
  const Case cases[] = {
      {platform::Value(), 51, "ErrorType_InvalidInput: UUID is null."},
      {platform::Value(42), 54, "ErrorType_InvalidInput_InvalidDataFormat: UUID need to be NSString data type."},
      {platform::Value(""), 51, "ErrorType_InvalidInput: UUID is empty."},
  };
  for (const Case& c : cases) {
    bt().connectBTv4withUUID(c.uuid, 10);
    EXPECT_EQ(lastError(), (std::pair<int, std::string>{c.type, c.message}));
  }
  // An absent list means the lookup failed, so the connect ends at once. An empty list, used in
  // the next test, means the answer may still come.
  channel.retrieved = std::nullopt;
  bt().connectBTv4withUUID(platform::Value("A-B"), 10);
  EXPECT_EQ(lastError(), (std::pair<int, std::string>{70, "ErrorType_BTv4FailToStart: Do not found peripheral with UUID: 'A-B'."}));
  // The flag must be down after a failed lookup, or the next connect would be refused as a second
  // one.
  EXPECT_FALSE(bt().isConnectingBTv4Device());
  EXPECT_TRUE(channel.connects.empty());
}

TEST_F(BluetoothControllerTest, ConnectByUuidKnownRetrievedLaterOrNever) {
  // Known at once.
  channel.retrieved = std::vector<LinkChannel::PeripheralPtr>{peripheral};
  // The peripheral is known straight away, so the connect goes out within this call, and the
  // five-second floor applies on this path too.
  bt().connectBTv4withUUID(platform::Value("uuid-1"), 3);
  ASSERT_EQ(channel.connects.size(), 1u);
  EXPECT_EQ(channel.connects[0].timeout, 5);
  bt().handleGACallback_onBTv4DeviceConnected();
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"BTv4Connected"}));
  EXPECT_FALSE(bt().isConnectingBTv4Device());

  // Retrieved later: the connect uses the time-out given first.
  channel.connects.clear();
  channel.retrieved = std::vector<LinkChannel::PeripheralPtr>{};
  // With an empty list the controller counts as connecting although nothing has been sent to the
  // channel yet.
  bt().connectBTv4withUUID(platform::Value("uuid-2"), 9);
  EXPECT_TRUE(bt().isConnectingBTv4Device());
  EXPECT_TRUE(channel.connects.empty());
  sim->runFor(2s);
  bt().handleGACallback_onBTv4PeripheralRetrievedByUUID({peripheral});
  ASSERT_EQ(channel.connects.size(), 1u);
  // The full 9 seconds are used; the 2 seconds spent waiting for the retrieval are not taken off.
  EXPECT_EQ(channel.connects[0].timeout, 9);
  sim->runFor(20s);  // the retrieval time-out was cancelled
  EXPECT_EQ(std::count(recorder.events.begin(), recorder.events.end(), "BTv4ConnectTimeout"), 0);
  bt().handleGACallback_onBTv4DeviceConnected();

  // Never retrieved: the wait ends with the connect time-out, and the next connect is not refused.
  bt().resetConnectingFlagAndSelectorBTv4();
  channel.connects.clear();
  recorder.events.clear();
  recorder.errors.clear();
  bt().connectBTv4withUUID(platform::Value("uuid-3"), 6);
  // 5.9 s and then 6.1 s bracket the 6-second limit, so a time-out that fires early fails just
  // like one that fires late.
  sim->runFor(5900ms);
  EXPECT_TRUE(bt().isConnectingBTv4Device());
  sim->runFor(200ms);
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"BTv4ConnectTimeout"}));
  EXPECT_FALSE(bt().isConnectingBTv4Device());
  // Shows that the time-out released the connecting state: this connect goes through with no error
  // 58.
  bt().connectBTv4(peripheral, 6);
  EXPECT_EQ(channel.connects.size(), 1u);
  EXPECT_TRUE(recorder.errors.empty());
}

TEST_F(BluetoothControllerTest, EightReconnectsTwoPointOneSecondsApartThenFailure) {
  bt().connectBTv4(peripheral, 30);
  std::vector<platform::TimePoint> attempts;
  for (int i = 0; i < 8; ++i) {
    // Each error uses up one retry and schedules one reconnect. The controller counts as
    // connecting during the pause as well, so a user call cannot slip in between.
    bt().handleGACallback_onBTv4Error(0, "");
    EXPECT_TRUE(bt().isConnectingBTv4Device());
    const size_t before = channel.connects.size();
    // Stops at 2.0 s and then at 2.2 s, on either side of the 2.1 s delay.
    sim->runFor(2000ms);
    EXPECT_EQ(channel.connects.size(), before) << "no reconnect before 2.1 s";
    sim->runFor(200ms);
    ASSERT_EQ(channel.connects.size(), before + 1) << i;
    // Reconnects use their own limits, 10 and 8 seconds, not the 30 given by the caller or the 5
    // used for characteristics on a first connect.
    EXPECT_EQ(channel.connects.back().timeout, 10);
    EXPECT_EQ(channel.connects.back().characteristicNotFoundTimeout, 8);
    EXPECT_TRUE(bt().isRetryingConnectionBTv4());
  }
  EXPECT_EQ(bt().connectRetryCountBTv4(), 0);
  // With no retries left, the ninth error is final: it is reported, the flag falls and the mode
  // returns to 0.
  bt().handleGACallback_onBTv4Error(0, "");
  EXPECT_EQ(lastError(), (std::pair<int, std::string>{70, "Failed to connect (FIL1)."}));
  EXPECT_FALSE(bt().isConnectingBTv4Device());
  EXPECT_EQ(modes().getCommMode(), 0);
  sim->runFor(10s);
  // One first connect plus eight reconnects make nine. The extra ten seconds show that none was
  // still scheduled.
  EXPECT_EQ(channel.connects.size(), 9u);
}

TEST_F(BluetoothControllerTest, SystemErrorCarriesTheChannelMessage) {
  bt().connectBTv4(peripheral, 30);
  // With no retries left the very first error is reported at once, so no delays have to be run
  // through.
  bt().updateConnectRetryCountBTv4(0, "test");
  bt().handleGACallback_onBTv4Error(1, "link lost");
  EXPECT_EQ(lastError(), (std::pair<int, std::string>{70, "Failed to connect (SYS1). Error: link lost"}));
}

// Refusals of the link: a write refused is a communication error of the link in use, which stays up; a reader
// whose service or notifications cannot be set up can never answer, so the connect fails and the link is dropped.
// Neither is read as the characteristic time-out or as data from another service.
TEST_F(BluetoothControllerTest, RefusedLinkRequestsAreReportedAsWhatTheyAre) {
  struct Case {
    int code;
    std::pair<int, std::string> error;
    bool dropsTheLink;
  };
  const Case cases[] = {
      {11, {60, "ErrorType_CommError - Bluetooth LE write refused."}, false},
      {12, {70, "ErrorType_BTv4FailToStart: Service discovery refused."}, true},
      {13, {70, "ErrorType_BTv4FailToStart: Notifications refused."}, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.code);
    // Code 11 leaves the connect under way, so without a fresh controller the next row's connect
    // would be refused with error 58.
    ZazEvezov3_BluetoothController::resetForTesting();
    bt().setDelegate(&recorder);
    channel.calls.clear();
    recorder.errors.clear();
    recorder.events.clear();
    bt().connectBTv4(peripheral, 30);
    bt().handleGACallback_onBTv4Error(k.code, "");
    ASSERT_EQ(recorder.errors.size(), 1u);
    EXPECT_EQ(recorder.errors[0], k.error);
    EXPECT_TRUE(recorder.events.empty()) << "no connect time-out";
    EXPECT_EQ(channel.called("disconnectBT4_CH"), k.dropsTheLink);
    // A refused write leaves the connecting state as it was, while the two set-up refusals end it.
    EXPECT_EQ(bt().isConnectingBTv4Device(), !k.dropsTheLink);
    // Ten seconds is well past the 2.1 s reconnect delay, so a retry scheduled by mistake would
    // show up in the count.
    sim->runFor(10s);
    EXPECT_EQ(channel.connects.size(), 1u) << "no reconnect";
    channel.connects.clear();
  }
  EXPECT_EQ(ZazEvezov3_BluetoothController::getBTv4ErrorString(11), "BTv4Error_SendDataError_WriteRefused");
  EXPECT_EQ(ZazEvezov3_BluetoothController::getBTv4ErrorString(13), "BTv4Error_FailToConnect_SubscriptionRefused");
}

TEST_F(BluetoothControllerTest, DisconnectDuringAConnectPastItsTimeoutGivesUp) {
  bt().connectBTv4(peripheral, 5);
  sim->runFor(3s);
  bt().handleGACallback_onBTv4DeviceDisconnectedWithDict(nullptr);  // within the time-out: retried
  sim->runFor(2200ms);
  EXPECT_EQ(channel.connects.size(), 2u);
  // The reconnect went out at 5.1 s, only 1.1 s before this point. The time-out is therefore
  // measured from the first connect, and a retry does not restart the clock.
  sim->runFor(1s);  // now 6.2 s since the connect began
  bt().handleGACallback_onBTv4DeviceDisconnectedWithDict(nullptr);
  // The caller sees a single time-out event and no separate disconnect event for either drop.
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"BTv4ConnectTimeout"}));
  EXPECT_TRUE(channel.called("disconnectBT4_CH"));
  EXPECT_FALSE(bt().isConnectingBTv4Device());
  sim->runFor(10s);
  EXPECT_EQ(channel.connects.size(), 2u);
  EXPECT_FALSE(bt().isReconnectPending());
}

TEST_F(BluetoothControllerTest, AutoSelectMergesListsAndRewritesErrors) {
  // One call starts both scans. Only the LE scan is given the 30-second time-out.
  bt().startBTScan({"HALVEK"}, 30);
  EXPECT_TRUE(bt().isUsingBTAutoSelectMode());
  EXPECT_TRUE(channel.called("scanBTv2Device"));
  EXPECT_TRUE(channel.called("scanBTv4Devices 30"));
  bt().handleGACallback_onBTv2DeviceListRefresh(nullptr, {nullptr});
  ASSERT_EQ(recorder.events.back(), "BTDeviceListRefresh");
  EXPECT_EQ(recorder.lastList.size(), 1u);
  // Without any LE result there are no signal strengths at all, which is told apart from an empty
  // list.
  EXPECT_FALSE(recorder.lastRssis.has_value());
  bt().handleGACallback_onBTv4DeviceListRefresh(nullptr, {peripheral, peripheral}, {-40, -60});
  EXPECT_EQ(recorder.lastList.size(), 3u);
  ASSERT_TRUE(recorder.lastRssis.has_value());
  // Three devices but two strengths: the values belong to the LE entries alone, so they do not
  // line up with the merged list by index.
  EXPECT_EQ(recorder.lastRssis->size(), 2u);
  // Classic devices come first in the merged list, so index 2 is the second LE entry.
  EXPECT_TRUE(recorder.lastList[2].isKindOfClass<drennik::ZazEvezov3_PeripheralObject>());
  // A new list replaces the earlier one of the same technology: two classic plus two LE make four,
  // not five.
  bt().handleGACallback_onBTv2DeviceListRefresh(nullptr, {nullptr, nullptr});
  EXPECT_EQ(recorder.lastList.size(), 4u);  // last classic list, then last LE list

  // While auto-select is on, LE failures are reported under the neutral type 71 with BT in the
  // message, where an LE connect would otherwise give 70.
  bt().connectBTv4(nullptr, 5);
  EXPECT_EQ(lastError(), (std::pair<int, std::string>{71, "ErrorType_BTFailToStart: Peripheral is null."}));
  EXPECT_EQ(modes().getCommMode(), 0);

  bt().resetConnectingFlagAndSelectorBTv4();
  channel.centralState = 3;
  bt().connectBTv4(peripheral, 5);
  EXPECT_EQ(lastError().first, 71);
  EXPECT_NE(lastError().second.find("BT"), std::string::npos);
  channel.centralState = 4;
  // Central state 4 leads to a separate event about the settings, where state 3 gave an error.
  bt().connectBTv4(peripheral, 5);
  EXPECT_EQ(recorder.events.back(), "EnableBluetoothInSettings");
}

TEST_F(BluetoothControllerTest, PerTechnologyScanTimeoutAndDisconnect) {
  bt().scanBTv4({}, 120);
  EXPECT_TRUE(channel.called("scanBTv4Devices 120"));
  EXPECT_FALSE(bt().isUsingBTAutoSelectMode());
  bt().handleGACallback_onBTv4ScanTimeout({}, {});
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"BTv4ScanTimeout"}));
  EXPECT_FALSE(bt().isMonitoringBTv4());
  // The first time-out ended the monitoring, so a late duplicate from the channel must not reach
  // the delegate.
  bt().handleGACallback_onBTv4ScanTimeout({}, {});  // no scan monitored: nothing more
  EXPECT_EQ(recorder.events.size(), 1u);

  modes().setCommMode("test", 3);
  // With retries used up and no connect under way, the drop counts as the end of a working link:
  // it is reported and the mode falls back to 0.
  bt().updateConnectRetryCountBTv4(0, "test");
  bt().handleGACallback_onBTv4DeviceDisconnectedWithDict(nullptr);
  EXPECT_EQ(recorder.events.back(), "BTv4Disconnected");
  EXPECT_EQ(modes().getCommMode(), 0);
}

// Random channel events and user calls: never stuck connecting, at most one reconnect pending, flags that match
// the link.
TEST_F(BluetoothControllerTest, RandomEventsNeverLeaveTheControllerStuck) {
  for (unsigned seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    // The seed alone determines the sequence, so a failure can be replayed from the seed shown in
    // the trace.
    std::mt19937 rng(seed);
    ZazEvezov3_BluetoothController::resetForTesting();
    bt().setDelegate(&recorder);
    channel.bt4Connected = false;
    // An empty list makes connects by UUID wait for a retrieval, which adds the waiting state to
    // the mix.
    channel.retrieved = std::vector<LinkChannel::PeripheralPtr>{};
    modes().setCommMode("test", 0);
    for (int step = 0; step < 60; ++step) {
      switch (rng() % 9) {
        // Time-outs run from 0 to 11, so values below the five-second floor occur as well.
        case 0: bt().connectBTv4(peripheral, static_cast<int>(rng() % 12)); break;
        case 1: bt().connectBTv4withUUID(platform::Value("u"), static_cast<int>(rng() % 12)); break;
        // Codes 0 to 10 only; the refusals 11 to 13 have their own test above.
        case 2: bt().handleGACallback_onBTv4Error(static_cast<int>(rng() % 11), ""); break;
        case 3:
          channel.bt4Connected = false;
          bt().handleGACallback_onBTv4DeviceDisconnectedWithDict(nullptr);
          break;
        case 4:
          // A link can come up only in answer to a connect, so this event is sent only while one
          // is under way.
          if (bt().isConnectingBTv4Device()) {
            channel.bt4Connected = true;
            bt().handleGACallback_onBTv4DeviceConnected();
          }
          break;
        case 5: (void)bt().disconnectBT4_BTController(); break;
        case 6: bt().handleGACallback_onBTv4PeripheralRetrievedByUUID({peripheral}); break;
        default: sim->runFor(std::chrono::milliseconds(rng() % 4000)); break;
      }
      // Gives work that is already due a chance to run before the state is judged.
      sim->runFor(1ms);
      if (channel.bt4Connected) {
        EXPECT_FALSE(bt().isConnectingBTv4Device());
      }
      // A pending reconnect without the connecting flag would let a user connect start next to it,
      // giving two attempts at once.
      if (bt().isReconnectPending()) {
        EXPECT_TRUE(bt().isConnectingBTv4Device());
      }
    }
    // Left alone, every connect ends: linked, given up, or timed out.
    for (int i = 0; i < 12 && bt().isConnectingBTv4Device(); ++i) {
      // Up to twelve errors, more than the eight retries, with 3 s after each so that the 2.1 s
      // reconnect can run in between.
      bt().handleGACallback_onBTv4Error(0, "");
      sim->runFor(3s);
    }
    sim->runFor(60s);
    EXPECT_FALSE(bt().isConnectingBTv4Device());
    EXPECT_FALSE(bt().isReconnectPending());
  }
}

}  // namespace

namespace {

// Real threads (no simulation): channel events from two threads and user calls from a third meet the main run loop
// that runs the reconnects. The flags and the connect record must stay consistent (ThreadSanitizer checks the
// accesses).
TEST(BluetoothControllerRealThreads, ConcurrentEventsAndCallsSettle) {
  using drennik::ZazEvezov3_BluetoothController;
  zaz_test::LinkChannel channel;
  ZazEvezov3_MainController::resetForTesting(&channel);
  ZazEvezov3_BluetoothController::resetForTesting();
  auto& bt = ZazEvezov3_BluetoothController::sharedController();
  auto peripheral = std::make_shared<FakePeripheral>();
  std::atomic<bool> stop{false};
  // The fake channel's own fields are not shared: these threads use only the controller's entry points that
  // read the scripted state, never write it.
  std::thread events([&] {
    // Alternates between codes 0 and 1, the two that go through the retry logic, so the retry
    // count and the reconnect schedule are under constant change.
    for (int i = 0; i < 2000 && !stop; ++i) bt.handleGACallback_onBTv4Error(i % 2, "");
  });
  std::thread lists([&] {
    for (int i = 0; i < 2000 && !stop; ++i) {
      bt.triggerCallback_onBTDeviceListRefresh(platform::Array{platform::Value(i)}, std::nullopt, std::nullopt);
      (void)bt.Reconnect_isBTv4ConnectTimeout();
    }
  });
  std::thread user([&] {
    for (int i = 0; i < 500 && !stop; ++i) {
      // Raises the flag one time in three and then resets it, in competition with the error events
      // that set it from the other thread.
      bt.updateIsConnectingBTv4Device(i % 3 == 0, "test");
      bt.resetConnectingFlagAndSelectorBTv4();
    }
  });
  // Main-loop work runs on this thread, in short slices, while the three others are still calling
  // in.
  for (int i = 0; i < 50; ++i) platform::RunLoop::main().runFor(std::chrono::milliseconds(2));
  stop = true;
  // All threads must be joined before the final checks, and before the local channel and
  // peripheral go out of scope.
  events.join();
  lists.join();
  user.join();
  // Which thread acted last is random, so one reset made alone gives a known end state. The short
  // run after it lets queued work finish, and none of that may raise the flags again.
  bt.resetConnectingFlagAndSelectorBTv4();
  platform::RunLoop::main().runFor(std::chrono::milliseconds(20));
  EXPECT_FALSE(bt.isConnectingBTv4Device());
  EXPECT_FALSE(bt.isReconnectPending());
  ZazEvezov3_BluetoothController::resetForTesting();
  ZazEvezov3_MainController::resetForTesting(&channel);
}

}  // namespace
