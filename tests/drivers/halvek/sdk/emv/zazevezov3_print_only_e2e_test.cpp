// The print-only printer (a Bluetooth classic accessory of model "SQR20") over the real channel layer on virtual
// time: reader commands are refused before they reach it, raw printer bytes go to it in blocks of at most 218.
#include <gtest/gtest.h>

#include "drivers/halvek/sdk/emv/ZazEvezov3_DeviceCommands.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_PrinterUtility.h"
#include "platform/accessory/sim/SimAccessory.h"
#include "tests/drivers/halvek/sdk/channel/links/ChannelLinkFixture.h"
#include "tests/drivers/halvek/sdk/emv/ZazEvezovTestChannel.h"

namespace {

using namespace std::chrono_literals;
using drennik::ZazEvezov3_MainController;
using platform::Bytes;

TEST(ZazEvezovPrintOnlyE2E, CommandsAreRefusedAndRawBytesGoInBlocks) {
  channel_test::ChannelWorld w;
  platform::accessory::AccessoryInfo info;
  info.name = "Printer";
  info.modelNumber = "SQR20";
  info.protocolStrings = {"com.halvek.reader"};
  platform::sim::Accessory accessory(info);
  std::vector<Bytes> received;
  accessory.onReceive([&](const Bytes& b) { received.push_back(b); });
  // A stream that takes no more than one block at a time shows each write the phone makes.
  accessory.setWriteCapacity(218);
  accessory.connect();
  auto& channel = channel_test::ChannelWorld::channel();
  channel.setHVProjectCode(13);
  channel.connectBTv2(std::any(accessory.accessory()));
  ASSERT_TRUE(w.runUntil([&] { return w.recorder.has("bt2 connected"); }));
  ASSERT_TRUE(drennik::ZazEvezov3_PrinterUtility::isDuroveZudevAdi());
  EXPECT_FALSE(drennik::ZazEvezov3_PrinterUtility::isRozizeRedidMFi());

  zaz_test::Recorder recorder;
  ZazEvezov3_MainController::resetForTesting(nullptr);
  zaz_test::prepareController(&drennik::ZazEvezov3_SharedChannelPort::instance(), &recorder);
  auto& c = ZazEvezov3_MainController::sharedController();
  w.onWorker([] { drennik::ZazEvezov3_DeviceCommands::sharedInstance().startPrinting(1, 10); });
  w.sim.runFor(1s);
  EXPECT_TRUE(received.empty());
  EXPECT_EQ(recorder.errors(), std::vector<std::string>{"61: ErrorType_CommandNotAvailable (RozizeRedid 01)"});

  Bytes raw(500);
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(i);
  w.onWorker([&] { c.sendBT2DataWithoutCommandProtocol({{"isDuroveZudevAdi", true}, {"data", raw}}); });
  w.sim.runFor(2s);
  Bytes joined;
  for (const Bytes& block : received) {
    EXPECT_LE(block.size(), 218u);
    joined.insert(joined.end(), block.begin(), block.end());
  }
  EXPECT_GE(received.size(), 3u);
  EXPECT_EQ(joined, raw);
  c.setDelegate(nullptr);
  accessory.disconnect();
  w.sim.runFor(1s);
}

}  // namespace
