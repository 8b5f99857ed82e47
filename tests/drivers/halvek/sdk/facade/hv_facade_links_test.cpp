// The facade's connection calls over a channel with scriptable links: what reaches the links, the connection mode
// they lead to, and the disconnection report each Bluetooth connect or disconnect re-arms.
#include <gtest/gtest.h>

#include "drivers/halvek/sdk/emv/ZazEvezov3_BluetoothController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_ConnectionManagement.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_LinkObjects.h"
#include "tests/drivers/halvek/sdk/emv/ZazEvezovLinkFakes.h"
#include "tests/drivers/halvek/sdk/facade/HVFacadeTestSupport.h"

namespace {

using namespace hv_test;
using namespace std::chrono_literals;
using drennik::HVDeviceConnectionMode;
using drennik::ZazEvezov3_BluetoothController;
using drennik::ZazEvezov3_CommModeController;
using drennik::ZazEvezov3_ConnectionManagement;
using drennik::ZazEvezov3_MainController;

// Puts the facade on the real connection objects, with a fake channel underneath that records what
// reaches it. Those objects are shared and outlive each test, so both SetUp and TearDown put them
// back to a known state.
class FacadeLinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Created before the controllers are prepared and dropped last in TearDown, so the resets
    // there still run inside the simulation.
    sim = std::make_unique<platform::sim::Simulation>(9);
    ZazEvezov3_BluetoothController::resetForTesting();
    zaz_test::prepareController(&channel, &recorder);
    // The communication mode is kept in a shared object; without this, a link left by an earlier
    // test would break the expected starting mode of None.
    ZazEvezov3_CommModeController::sharedController().setCommMode("test", 0);
    HVDeviceController::resetForTesting();
    facade().setDelegate(delegate);
  }
  void TearDown() override {
    HVDeviceController::resetForTesting();
    ZazEvezov3_MainController::sharedController().setDelegate(nullptr);
    ZazEvezov3_BluetoothController::resetForTesting();
    ZazEvezov3_CommModeController::sharedController().setCommMode("test", 0);
    ZazEvezov3_MainController::resetForTesting(&channel);
    sim.reset();
  }
  static ZazEvezov3_ConnectionManagement& links() { return ZazEvezov3_ConnectionManagement::shared(); }

  std::unique_ptr<platform::sim::Simulation> sim;
  zaz_test::LinkChannel channel;
  zaz_test::Recorder recorder;
  // The facade keeps only a weak reference, so the fixture has to own the delegate.
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
  std::shared_ptr<zaz_test::FakePeripheral> peripheral = std::make_shared<zaz_test::FakePeripheral>();
};

// Nothing here completes a start-up exchange, yet the mode is Audio right after the start.
TEST_F(FacadeLinksTest, AudioCountsAsSoonAsItIsOpen) {
  EXPECT_EQ(facade().getConnectionMode(), HVDeviceConnectionMode::None);
  EXPECT_TRUE(facade().startAudio());
  EXPECT_TRUE(channel.called("CH3_startAudio"));
  EXPECT_EQ(facade().getConnectionMode(), HVDeviceConnectionMode::Audio);
  // Makes the next start fail in the channel; the facade must hand that failure back to its
  // caller.
  channel.audioStarts = false;
  facade().stopAudio();
  EXPECT_FALSE(facade().startAudio());
}

TEST_F(FacadeLinksTest, BluetoothCountsOnceTheReaderAnsweredAndConnectsReArmTheDisconnectionReport) {
  // Lowered by hand before each call, so a true value afterwards can only come from that call.
  links().setIsAllowToTriggerOnBTDisconnected(false);
  facade().connectBTv4(peripheral, 10);
  // Guards the indexing of the first connect below.
  ASSERT_EQ(channel.connects.size(), 1u);
  EXPECT_EQ(channel.connects[0].timeout, 10);
  EXPECT_TRUE(links().getIsAllowToTriggerOnBTDisconnected());
  // The link is up but the start-up exchange has not succeeded yet.
  EXPECT_EQ(facade().getCurrentCommMode(), 3);
  // The raw mode is already 3, but the facade reports Bluetooth for it only once initialization is
  // complete.
  EXPECT_EQ(facade().getConnectionMode(), HVDeviceConnectionMode::None);

  links().setIsAllowToTriggerOnBTDisconnected(false);
  facade().disconnectBTv4();
  EXPECT_TRUE(links().getIsAllowToTriggerOnBTDisconnected());
  links().setIsAllowToTriggerOnBTDisconnected(false);
  facade().forceDisconnectBT();
  EXPECT_TRUE(links().getIsAllowToTriggerOnBTDisconnected());
  // Scans leave it alone.
  links().setIsAllowToTriggerOnBTDisconnected(false);
  facade().scanBTv4({"HALVEK"}, 5);
  EXPECT_FALSE(links().getIsAllowToTriggerOnBTDisconnected());
  EXPECT_TRUE(channel.called("scanBTv4Devices 5"));
}

}  // namespace
