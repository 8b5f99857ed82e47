// The Corvane device controller over a scripted facade: connecting by identifier with its retries, the audio
// reader, the connection mode, and the facade's events as device events.
#include "tests/drivers/corvane/adapter/FakeFacade.h"

using namespace crvn_test;
using Mode = morvask::DeviceControllerCRVN::ConnectMode;

namespace {

constexpr const char* kReaderId = "6E400001-B5A3-F393-E0A9-E50E24DCCA9E";

class DeviceControllerTest : public ControllerFixture {};

}  // namespace

TEST_F(DeviceControllerTest, ContractAccessPointsGiveTheControllers) {
  EXPECT_EQ(morvask::sharedDeviceControllerCRVN(), &device());
  EXPECT_EQ(morvask::sharedTransactionControllerCRVN(), &txn());
}

TEST_F(DeviceControllerTest, SearchStartsForTheIdentifierAndTheConnectionIsReportedLater) {
  device().connectBTReader(kReaderId);
  EXPECT_EQ(facade.count("enableBLEDeviceSearch:" + std::string(kReaderId)), 1u);
  EXPECT_TRUE(deviceEvents->events.empty());
  EXPECT_EQ(device().sharedUUID(), kReaderId);
  EXPECT_EQ(facade.bound.get(), facade.delegate().get());

  facade.raiseConnected();
  EXPECT_EQ(deviceEvents->events, std::vector<std::string>{"didBTConnect"});
  EXPECT_EQ(device().detectConnectionType(), Mode::devConnection_Bluetooth);
  EXPECT_TRUE(console.contains("Morvask: Device Connected - Returning..."));
}

TEST_F(DeviceControllerTest, TextThatIsNoUUIDStillSearchesWithoutAnIdentifier) {
  device().connectBTReader("not a uuid");
  EXPECT_EQ(facade.count("enableBLEDeviceSearch:none"), 1u);
  EXPECT_EQ(device().sharedUUID(), "not a uuid");
}

TEST_F(DeviceControllerTest, FourFailedSearchStartsRaiseNothingAndLeaveNoRetries) {
  facade.searchAnswers = {false, false, false, false};
  device().connectBTReader(kReaderId);
  EXPECT_EQ(facade.count("enableBLEDeviceSearch"), 4u);
  EXPECT_EQ(facade.count("disableBLEDeviceSearch"), 3u);
  EXPECT_EQ(device().connectRetries(), 0);
  // The disconnects of the retries are resets in progress, never a disconnection.
  EXPECT_EQ(deviceEvents->events,
            std::vector<std::string>(3, "didReturnDevError:98:Resetting Device.."));
}

TEST_F(DeviceControllerTest, ASearchThatStartsOnARetryEndsTheRetries) {
  facade.searchAnswers = {false, true};
  device().connectBTReader(kReaderId);
  EXPECT_EQ(facade.count("enableBLEDeviceSearch"), 2u);
  EXPECT_EQ(device().connectRetries(), 0);
  facade.raiseConnected();
  ASSERT_FALSE(deviceEvents->events.empty());
  EXPECT_EQ(deviceEvents->events.back(), "didBTConnect");
}

TEST_F(DeviceControllerTest, ConnectionEventsDuringARetryAreResetsInProgress) {
  // The retry's own disconnect, and a connection reported while the search restarts.
  facade.searchAnswers = {false, true};
  facade.duringDisconnect = [this] { facade.raiseConnected(); };
  device().connectBTReader(kReaderId);
  EXPECT_EQ(deviceEvents->events, (std::vector<std::string>{"didReturnDevError:98:Resetting Device..",
                                                            "didReturnDevError:98:Resetting Device..."}));
  EXPECT_EQ(device().detectConnectionType(), Mode::devConnection_None);  // unchanged by the 98s
  facade.duringDisconnect = nullptr;

  // Outside a retry the same events change the mode.
  facade.raiseConnected();
  facade.device_disconnectBLE();
  ASSERT_FALSE(deviceEvents->events.empty());
  EXPECT_EQ(deviceEvents->events.back(), "didBTDisconnect");
  EXPECT_EQ(device().detectConnectionType(), Mode::devConnection_None);
}

// Reported from the main queue, as a new link is: two connects asked in one turn reach the manager after both
// were asked, so that it tells the application once.
TEST_F(DeviceControllerTest, AnAlreadyConnectedReaderIsReportedFromTheMainQueue) {
  facade.bleIdentifier = platform::ble::UUID::fromString(kReaderId);
  for (int32_t type : {8, 16}) {
    SCOPED_TRACE(type);
    deviceEvents->events.clear();
    facade.calls.clear();
    facade.connectedType = type;
    device().connectBTReader(kReaderId);
    EXPECT_TRUE(deviceEvents->events.empty());
    sim.runFor(std::chrono::milliseconds(1));
    EXPECT_EQ(deviceEvents->events, std::vector<std::string>{"didBTConnect"});
    EXPECT_EQ(facade.count("enableBLEDeviceSearch"), 0u);
    EXPECT_EQ(device().detectConnectionType(), Mode::devConnection_Bluetooth);
  }
}

TEST_F(DeviceControllerTest, AReaderWhoseLinkWasLostIsSearchedForNotReportedConnected) {
  // The core keeps the identifier after a link loss, but no longer reports the connection.
  facade.bleIdentifier = platform::ble::UUID::fromString(kReaderId);
  facade.connectedType.reset();
  device().connectBTReader(kReaderId);
  EXPECT_TRUE(deviceEvents->events.empty());
  EXPECT_EQ(facade.count("enableBLEDeviceSearch:" + std::string(kReaderId)), 1u);
}

// A Bluetooth LE connect takes the reader off the jack first; while the jack's link still stands (the core has
// not let it go) nothing is searched for, and a connection of the device type is the jack's, not a Bluetooth one.
TEST_F(DeviceControllerTest, ABluetoothConnectTakesTheReaderOffTheJackFirst) {
  facade.audioReader = true;
  device().connectBTReader(kReaderId);
  EXPECT_EQ(facade.count("cancelConnectToAudioReader"), 1u);
  EXPECT_TRUE(deviceEvents->events.empty());
  EXPECT_EQ(facade.count("enableBLEDeviceSearch"), 0u);
  EXPECT_TRUE(device().audioDeviceConnected());

  facade.bleIdentifier = platform::ble::UUID::fromString(kReaderId);
  facade.connectedType = 8;
  device().connectBTReader(kReaderId);
  sim.runFor(std::chrono::milliseconds(1));
  EXPECT_TRUE(deviceEvents->events.empty());
  EXPECT_NE(device().detectConnectionType(), Mode::devConnection_Bluetooth);

  facade.audioReader = false;
  device().connectBTReader(kReaderId);
  sim.runFor(std::chrono::milliseconds(1));
  EXPECT_EQ(deviceEvents->events, std::vector<std::string>{"didBTConnect"});
  EXPECT_EQ(device().detectConnectionType(), Mode::devConnection_Bluetooth);
}

TEST_F(DeviceControllerTest, AudioReaderConnectAndDisconnect) {
  EXPECT_TRUE(device().connectAudioReader());
  EXPECT_EQ(device().detectConnectionType(), Mode::devConnection_Audio);

  facade.audioConnectCode = 0xFF0A;
  device().disconnectAudioReader();
  EXPECT_EQ(device().detectConnectionType(), Mode::devConnection_None);
  device().connectBTReader("x");
  facade.raiseConnected();
  ASSERT_EQ(device().detectConnectionType(), Mode::devConnection_Bluetooth);
  // The jack's connect hangs the Bluetooth LE link up first; failed, it leaves the reader on no link.
  facade.calls.clear();
  EXPECT_FALSE(device().connectAudioReader());
  EXPECT_EQ(facade.calls, (std::vector<std::string>{"cancelTransaction", "disconnectBLE", "connectToAudioReader"}));
  EXPECT_EQ(device().detectConnectionType(), Mode::devConnection_None);
}

// Hanging up Bluetooth LE while the reader is on the jack leaves the jack's read alone: no cancel goes to the reader.
TEST_F(DeviceControllerTest, HangingUpBluetoothLeavesAJackReadAlone) {
  EXPECT_TRUE(device().connectAudioReader());
  facade.audioReader = true;
  facade.calls.clear();
  device().disconnectBTReader();
  EXPECT_EQ(facade.count("cancelTransaction"), 0u);
  EXPECT_EQ(device().detectConnectionType(), Mode::devConnection_Audio);
}

TEST_F(DeviceControllerTest, DisconnectBTReaderCancelsAndDrops) {
  device().connectBTReader(kReaderId);
  facade.raiseConnected();
  facade.calls.clear();
  device().disconnectBTReader();
  EXPECT_EQ(facade.calls, (std::vector<std::string>{"cancelTransaction", "disconnectBLE"}));
  ASSERT_FALSE(deviceEvents->events.empty());
  EXPECT_EQ(deviceEvents->events.back(), "didBTDisconnect");
  EXPECT_EQ(device().detectConnectionType(), Mode::devConnection_None);
}

TEST_F(DeviceControllerTest, ReaderTextsAreError99WithTheText) {
  device().connectBTReader(kReaderId);
  facade.bound->deviceMessage("BLE DEVICE FOUND: VU-3300");
  ASSERT_FALSE(deviceEvents->events.empty());
  EXPECT_EQ(deviceEvents->events.back(), "didReturnDevError:99:BLE DEVICE FOUND: VU-3300");
  EXPECT_TRUE(console.contains("Morvask - Message from Device: \n BLE DEVICE FOUND: VU-3300"));
}

TEST_F(DeviceControllerTest, PlugStatusIsStoredAndTheFacadePlugEventIsNotTaken) {
  device().plugStatusChange(true);
  EXPECT_TRUE(device().audioDeviceConnected());
  device().connectBTReader("x");
  facade.audioReader = false;
  facade.bound->plugStatusChange(true);  // the facade's event: not this controller's
  device().plugStatusChange(false);
  facade.bound->plugStatusChange(true);
  EXPECT_FALSE(device().audioDeviceConnected());
}

TEST_F(DeviceControllerTest, DeviceDataReportsTheTerminalDataOrNone) {
  facade.terminalData = {{"9F1A", Bytes{0x08, 0x40}}};
  device().getDeviceData();
  ASSERT_EQ(deviceEvents->events, std::vector<std::string>{"didReturnDeviceData"});
  ASSERT_TRUE(deviceEvents->info.has_value());
  EXPECT_EQ(deviceEvents->info->size(), 1u);

  facade.terminalData.clear();
  device().getDeviceData();
  EXPECT_FALSE(deviceEvents->info.has_value());
}

TEST_F(DeviceControllerTest, EventsWithoutADelegateAreDropped) {
  device().setDelegate(nullptr);
  device().connectBTReader(kReaderId);
  facade.raiseConnected();
  facade.bound->deviceMessage("x");
  EXPECT_EQ(device().detectConnectionType(), Mode::devConnection_Bluetooth);
}
