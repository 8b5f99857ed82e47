// Connecting a reader by name or serial number through the device adapter, the SDK facade, the protocol
// controller and the channel layer, against simulated readers on the radio and on accessory links, on virtual
// time: the scan runs on until the wanted reader is listed, and ends in its time-out when it never is.
#include <gtest/gtest.h>

#include "tests/drivers/halvek/adapter/HalvekAdapterFakes.h"
#include "tests/drivers/halvek/e2e/HalvekDriverWorld.h"

namespace {

using namespace std::chrono_literals;
using drennik::DeviceControllerHALVEK;
using halvek_e2e::DriverWorld;
using halvek_e2e::ScriptedReader;
using Strings = std::vector<std::string>;

DeviceControllerHALVEK& device() { return DeviceControllerHALVEK::sharedInstance(); }

class ConnectScan : public ::testing::Test {
 protected:
  ConnectScan() { device().setDelegate(events); }
  bool eventSeen(const std::string& e) const {
    return std::find(events->events.begin(), events->events.end(), e) != events->events.end();
  }

  DriverWorld world;
  std::shared_ptr<adapter_test::DeviceEvents> events = std::make_shared<adapter_test::DeviceEvents>();
};

// Another reader is in range from the start; the wanted one starts advertising 4 s into the scan, after the first
// list went out without it.
TEST_F(ConnectScan, WantedReaderFoundSecondOnTheRadioIsConnected) {
  ScriptedReader other;
  halvek_sim::ReaderBleOptions otherOptions;
  otherOptions.name = "OTHER READER";
  other.reader.attachBle(world.w.radio, otherOptions);
  ScriptedReader wanted;
  wanted.reader.attachBle(world.w.radio)->setAdvertising(false);

  const platform::TimePoint start = platform::now();
  device().connectBTReader("HALVEK READER");
  world.runFor(3s);
  EXPECT_TRUE(world.console.contains("Device Desc: <CBPeripheral: identifier = "));
  EXPECT_FALSE(world.console.contains("name = HALVEK READER"));
  EXPECT_EQ(device().connectedPeripheral(), nullptr);

  wanted.reader.blePeripheral()->setAdvertising(true);
  ASSERT_TRUE(world.runUntil([&] { return eventSeen("didBTConnect"); }, 20s));
  EXPECT_LT(platform::toSeconds(platform::now() - start), 20.0);
  ASSERT_NE(device().connectedPeripheral(), nullptr);
  EXPECT_EQ(device().connectedPeripheral()->name(), "HALVEK READER");
  EXPECT_TRUE(wanted.received("50"));  // the init exchange ran with the wanted reader
  EXPECT_FALSE(other.received("50"));
  // The stopped scan reports no time-out later.
  world.runFor(25s);
  EXPECT_FALSE(eventSeen("didBTTimeout"));
}

TEST_F(ConnectScan, NoMatchOnTheRadioEndsInTheTimeOutAt20Seconds) {
  ScriptedReader other;
  halvek_sim::ReaderBleOptions otherOptions;
  otherOptions.name = "OTHER READER";
  other.reader.attachBle(world.w.radio, otherOptions);

  const platform::TimePoint start = platform::now();
  device().connectBTReader("HALVEK READER");
  ASSERT_TRUE(world.runUntil([&] { return eventSeen("didBTTimeout"); }, 30s));
  EXPECT_NEAR(platform::toSeconds(platform::now() - start), 20.0, 0.5);
  EXPECT_EQ(events->events, Strings{"didBTTimeout"});
  EXPECT_TRUE(world.console.contains("\n ** SCAN TIMED OUT ** \n"));
  EXPECT_EQ(device().connectedPeripheral(), nullptr);
}

// The same over accessory links: an accessory with another serial number is listed first; the wanted one connects
// to the phone later and is the one the adapter asks the SDK to connect.
TEST_F(ConnectScan, WantedAccessoryFoundSecondIsConnected) {
  ScriptedReader other;
  halvek_sim::ReaderAccessoryOptions otherOptions;
  otherOptions.serialNumber = "SN-OTHER";
  otherOptions.protocolStrings = {"com.halvek.reader.protocol"};
  other.reader.attachAccessory(otherOptions);
  ScriptedReader wanted;
  halvek_sim::ReaderAccessoryOptions wantedOptions;
  wantedOptions.serialNumber = "SN-WANTED";
  wantedOptions.protocolStrings = {"com.halvek.reader.protocol"};
  platform::sim::Accessory& wantedAccessory = wanted.reader.attachAccessory(wantedOptions);
  wantedAccessory.disconnect();  // not with the phone yet

  device().connectBTReader("SN-WANTED");
  world.runFor(3s);
  EXPECT_TRUE(world.console.contains("Device Desc: <EAAccessory: "));
  EXPECT_EQ(device().connectedAccessory(), nullptr);

  wantedAccessory.connect();
  ASSERT_TRUE(world.runUntil([&] { return device().connectedAccessory() != nullptr; }, 20s));
  EXPECT_EQ(device().connectedAccessory()->serialNumber(), "SN-WANTED");
  EXPECT_TRUE(world.runUntil([&] { return wantedAccessory.sessionsOpened() > 0; }, 5s));
  EXPECT_EQ(other.reader.accessory()->sessionsOpened(), 0);
  EXPECT_TRUE(world.runUntil([&] { return eventSeen("didBTConnect"); }, 15s));
  world.runFor(25s);
  EXPECT_FALSE(eventSeen("didBTTimeout"));
}

TEST_F(ConnectScan, NoMatchingAccessoryEndsInTheTimeOut) {
  ScriptedReader other;
  halvek_sim::ReaderAccessoryOptions otherOptions;
  otherOptions.serialNumber = "SN-OTHER";
  otherOptions.protocolStrings = {"com.halvek.reader.protocol"};
  other.reader.attachAccessory(otherOptions);

  const platform::TimePoint start = platform::now();
  device().connectBTReader("SN-WANTED");
  ASSERT_TRUE(world.runUntil([&] { return eventSeen("didBTTimeout"); }, 30s));
  EXPECT_NEAR(platform::toSeconds(platform::now() - start), 20.0, 0.5);
  EXPECT_EQ(device().connectedAccessory(), nullptr);
}

}  // namespace

namespace {

// The facade has one delegate: after a transaction-adapter call, the link's loss goes to the transaction adapter,
// which hands it on, so the device adapter's delegate hears of it whichever adapter called last.
class LastCaller : public ConnectScan, public ::testing::WithParamInterface<bool> {};

TEST_P(LastCaller, DisconnectionReachesTheDeviceDelegateWhicheverAdapterCalledLast) {
  const bool transactionCalledLast = GetParam();
  ScriptedReader wanted;
  wanted.reader.attachBle(world.w.radio);
  device().connectBTReader("HALVEK READER");
  ASSERT_TRUE(world.runUntil([&] { return eventSeen("didBTConnect"); }, 20s));

  if (transactionCalledLast) {
    auto txn = std::make_shared<adapter_test::TransactionEvents>();
    drennik::TransactionControllerHALVEK::sharedInstance().setDelegate(txn);
    drennik::TransactionControllerHALVEK::sharedInstance().doVerifyDeviceStartProcess();
    ASSERT_TRUE(world.runUntil([&] { return !txn->events.empty(); }, 10s));
    EXPECT_EQ(txn->events.front().rfind("didReturnDeviceInfo:", 0), 0u) << txn->events.front();
  }
  wanted.reader.blePeripheral()->dropLink();
  world.runFor(5s);
  EXPECT_EQ(std::count(events->events.begin(), events->events.end(), "didBTDisconnect"), 1);
}

INSTANTIATE_TEST_SUITE_P(ConnectScan, LastCaller, ::testing::Bool());

}  // namespace
