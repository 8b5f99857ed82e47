// Corvane readers end to end on virtual time: the card-reader manager and the card-read facade over the Corvane
// driver, its reader facade and device core, and the simulated Corvane reader over Bluetooth LE (types 8 and 16)
// and the headphone jack.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "Recorders.h"
#include "drivers/corvane/adapter/CRVNFacadeSource.h"
#include "drivers/corvane/adapter/DeviceControllerCRVN.h"
#include "drivers/corvane/adapter/TransactionControllerCRVN.h"
#include "drivers/corvane/sdk/DUV_VU3300.h"
#include "drivers/corvane/sdk/device/DUV_Device.h"
#include "drivers/corvane/sdk/rezido/RezIdo.h"
#include "platform/Console.h"
#include "platform/UserDefaults.h"
#include "platform/app/Application.h"
#include "platform/app/Device.h"
#include "platform/audio/AudioSession.h"
#include "platform/audio/sim/HeadphoneJack.h"
#include "platform/ble/sim/Radio.h"
#include "platform/dates/Date.h"
#include "platform/sim/Simulation.h"
#include "reader_manager/PDeviceLoader.h"
#include "reader_manager/VarneloMaster.h"
#include "reader_manager/VarneloRDRMgr.h"
#include "tools/corvane/SimCorvaneReader.h"
#include "tools/corvane/SimCorvaneTestCard.h"

using namespace std::chrono_literals;
using corvane_sim::SimCorvaneReader;
using corvane_sim::SimCorvaneTestCard;
using platform::Bytes;
using platform::Dictionary;
using Readers = VarneloSharedAttr::VarneloSupportedReaders;

namespace {

void resetCorvaneStack() {
  morvask::DUV_Device::resetForTesting();
  morvask::RezIdo::resetForTesting();
  morvask::DUV_VU3300::resetForTesting();
  morvask::setCRVNFacadeForTesting(nullptr);
  morvask::DeviceControllerCRVN::resetForTesting();
  morvask::TransactionControllerCRVN::resetForTesting();
}

class CorvaneEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::app::Device::current().resetForTesting();
    platform::app::Application::shared().resetForTesting();
    PDeviceLoader::setDriverSourceForTesting(std::nullopt);
    resetCorvaneStack();
    rdrMgr.resetForTesting();
    master.resetForTesting();
    platform::UserDefaults::standard().resetForTesting();
    rdrMgr.setDelegate(readerApp);
    master.setDelegate(payApp);
    using namespace std::chrono;
    sim.setWallTime(sys_days(year(2026) / month(12) / day(12)) + hours(9));
    rdrMgr.startVarneloRDRMgr(Readers::reader_CORVANE);
  }
  void TearDown() override {
    sim.runFor(1s);
    master.resetForTesting();
    rdrMgr.resetForTesting();
    resetCorvaneStack();
    sim.runFor(10ms);
    reader.reset();
    jack.reset();
    radio.reset();
    platform::app::Device::current().resetForTesting();
    platform::app::Application::shared().resetForTesting();
  }

  // The manager connects the reader by its identifier; true once the application heard of it.
  bool connectOverBle(int type) {
    reader->attachBle(*radio, type);
    rdrMgr.connectBTReaderUseDeviceID(reader->blePeripheral()->identifier().fullString());
    return sim.runUntil([&] { return count(readerApp->notices, "didSuccessfulBTConnect") == 1; }, 10s);
  }

  static size_t count(const std::vector<std::string>& notices, const std::string& notice) {
    return std::count(notices.begin(), notices.end(), notice);
  }
  static size_t countPrefix(const std::vector<std::string>& notices, const std::string& prefix) {
    size_t n = 0;
    for (const auto& s : notices) n += s.rfind(prefix, 0) == 0;
    return n;
  }

  platform::sim::Simulation sim{28};
  platform::dates::ScopedDeviceSettings zone{std::string("UTC"), std::string("en_US")};
  platform::ConsoleCapture console;
  std::unique_ptr<platform::sim::Radio> radio = std::make_unique<platform::sim::Radio>();
  std::unique_ptr<platform::sim::HeadphoneJack> jack;
  std::unique_ptr<SimCorvaneReader> reader = std::make_unique<SimCorvaneReader>();
  VarneloRDRMgr& rdrMgr = VarneloRDRMgr::sharedInstance();
  VarneloMaster& master = VarneloMaster::sharedInstance();
  std::shared_ptr<recorders::RDRMgrDelegate> readerApp = std::make_shared<recorders::RDRMgrDelegate>();
  std::shared_ptr<recorders::MasterDelegate> payApp = std::make_shared<recorders::MasterDelegate>();
  SimCorvaneTestCard card;
};

}  // namespace

TEST_F(CorvaneEndToEnd, ConnectsOverBluetoothLE) {
  for (int type : {8, 16}) {
    SCOPED_TRACE(type);
    if (type == 16) {
      TearDown();
      radio = std::make_unique<platform::sim::Radio>();
      reader = std::make_unique<SimCorvaneReader>();
      readerApp = std::make_shared<recorders::RDRMgrDelegate>();
      SetUp();
    }
    ASSERT_TRUE(connectOverBle(type));
    EXPECT_TRUE(rdrMgr.isBTReaderConnected());
    EXPECT_EQ(rdrMgr.detectConnectionType(), VarneloSharedAttr::VarneloConnectMode::Connection_Bluetooth);
    sim.runFor(2s);
    EXPECT_EQ(count(readerApp->notices, "didSuccessfulBTConnect"), 1u);
  }
}

TEST_F(CorvaneEndToEnd, ALostLinkIsReportedOnce) {
  ASSERT_TRUE(connectOverBle(8));
  reader->blePeripheral()->dropLink();
  ASSERT_TRUE(sim.runUntil([&] { return count(readerApp->notices, "didReceiveBTDisconnect") == 1; }, 5s));
  sim.runFor(5s);
  EXPECT_EQ(count(readerApp->notices, "didReceiveBTDisconnect"), 1u);
  EXPECT_FALSE(rdrMgr.isBTReaderConnected());

  // Asked again, the reader whose link was lost is searched for and connects anew.
  readerApp->notices.clear();
  rdrMgr.connectBTReaderUseDeviceID(reader->blePeripheral()->identifier().fullString());
  sim.runFor(200ms);
  EXPECT_EQ(count(readerApp->notices, "didSuccessfulBTConnect"), 0u);  // not before the reader is back
  EXPECT_TRUE(sim.runUntil([&] { return count(readerApp->notices, "didSuccessfulBTConnect") == 1; }, 10s));
  EXPECT_TRUE(reader->blePeripheral()->isConnected());
}
