// Device and maintenance exchanges with the simulated DadiDar reader over Bluetooth LE and the accessory link, on
// virtual time: a receipt printed in blocks with a reprint, the CA public key list and detail, an APDU exchange, an
// update block answered to the update object, and a printer that never answers.
#include "drivers/halvek/sdk/emv/ZazEvezov3_LegacyCallbacks.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_MainController_Spoc.h"
#include "tests/drivers/halvek/sdk/emv/ZazEvezovSpocFakes.h"
#include "tests/drivers/halvek/sdk/legacy/dadidar0/DadiDar0World.h"
#include "tools/halvek/legacy/DadiDar0LegacyResponder_DeviceReplies.h"

namespace dadidar0_test {
namespace {

namespace replies = halvek_sim::dadidar0_replies;

Bytes hex(const std::string& s) { return platform::fromHex(s).value(); }

std::string linkName(const testing::TestParamInfo<ReaderLink>& info) {
  return info.param == ReaderLink::Ble ? "BluetoothLE" : "Accessory";
}

class DeviceOverLink : public testing::TestWithParam<ReaderLink> {};

// The reader asks for the receipt, takes it in three blocks, asks for it again, takes it again and ends printing.
TEST_P(DeviceOverLink, ReceiptInBlocksWithAReprint) {
  DadiDar0World world(GetParam());
  ASSERT_TRUE(world.connected);
  auto& r = *world.responder;
  r.queueAnswer(0x52, replies::Answer{0x00, {Frame{replies::kReceiptRequestId, {0x01, 0x00}}}});
  for (int round = 0; round < 2; ++round) {
    r.queueAnswer(0x5E, replies::printAnswer(3, 1, 0));
    r.queueAnswer(0x5E, replies::printAnswer(3, 2, 0));
    auto last = replies::printAnswer(3, 3, 0);
    last.frames.push_back(round == 0 ? Frame{replies::kReceiptRequestId, {0x01, 0x01}} : Frame{replies::kPrintEndId, {}});
    r.queueAnswer(0x5E, last);
  }
  const Bytes receipt(500, 0x41);
  ctl().startPrinting(1, 300, 60);
  ASSERT_TRUE(world.waitFor("printData 1"));
  ctl().PP0_sendPrintData(receipt);
  ASSERT_TRUE(world.waitFor("printData 1 reprint"));
  ctl().PP0_sendPrintData(receipt);
  ASSERT_TRUE(world.waitFor("printEnd"));
  EXPECT_EQ(world.recorder.lines(), (std::vector<std::string>{"printData 1", "printResult 212", "printData 1 reprint",
                                                              "printResult 212", "printEnd"}));
  std::vector<int> blocks;
  for (const auto& c : r.commands()) {
    if (c.commandId == 0x5E) blocks.push_back(c.payload.at(2));
  }
  EXPECT_EQ(blocks, (std::vector<int>{1, 2, 3, 1, 2, 3}));
  EXPECT_EQ(ctl().lastReportedState(), 1);
  world.runFor(60s);
  EXPECT_EQ(world.recorder.lines().size(), 5U);
}

TEST_P(DeviceOverLink, SilentPrinter) {
  DadiDar0World world(GetParam());
  ASSERT_TRUE(world.connected);
  world.responder->setAnswer(0x5E, Answer{std::nullopt, {}});
  ctl().PP0_sendPrintData(Bytes(10, 0x41));
  ASSERT_TRUE(world.waitFor("error 60 ZazEvezov3_GlobalEnum_ErrorType_CommError - PrinterNoRespond", 30s));
  EXPECT_EQ(world.responder->countOf(0x5E), 3U);
  EXPECT_EQ(ctl().lastReportedState(), 1);
}

TEST_P(DeviceOverLink, CapkListAndDetail) {
  DadiDar0World world(GetParam());
  ASSERT_TRUE(world.connected);
  auto list = DadiDar0LegacyResponder::blocks(0x6F, hex("FF82410CFF824200FF824200FF824200"), 8);
  world.responder->setAnswer(0x6E, Answer{0x00, list});
  world.responder->setAnswer(0x64, Answer{0x00, DadiDar0LegacyResponder::blocks(0x65, hex("FF8242049F220105"), 4)});
  ctl().getCAPKList();
  ASSERT_TRUE(world.waitFor("capkList 3"));
  ctl().getCAPKDetail(hex("9F220105"));
  ASSERT_TRUE(world.waitFor("capkDetail 1"));
  EXPECT_EQ(world.recorder.lines(), (std::vector<std::string>{"capkList 3", "capkDetail 1"}));
}

TEST_P(DeviceOverLink, ApduExchange) {
  DadiDar0World world(GetParam());
  ASSERT_TRUE(world.connected);
  const Bytes answer = hex("6F108407A0000000031010A5059F38020000" "9000");
  world.responder->setAnswer(0x78, Answer{0x00, DadiDar0LegacyResponder::blocks(0x79, replies::apduReply(20, answer), 8)});
  ctl().sendApdu("00A404000E315041592E5359532E444446303100", 20);
  ASSERT_TRUE(world.waitFor("apdu 1 " + platform::toHex(answer) + " 20"));
  ctl().powerOffIcc();
  world.runFor(1s);
  EXPECT_EQ(world.responder->countOf(0x28), 1U);
}

// Update data from the update object reaches the reader through the current controller, and the reader's answer
// goes back to the update object.
TEST_P(DeviceOverLink, UpdateBlockAnsweredToTheUpdateObject) {
  DadiDar0World world(GetParam());
  ASSERT_TRUE(world.connected);
  auto& side = *drennik::ZazEvezov3_MainController_Spoc::shared();
  auto object = std::make_shared<zaz_test::FakeOtaObject>();
  side.setOTAController(object);
  ctl().setDelegate(static_cast<ZazEvezov3_PPOldProtocl_MainController::Delegate*>(&drennik::ZazEvezov3_LegacyCallbacks::shared()));
  world.responder->setAnswer(0x90, Answer{0x00, {Frame{0x91, {0x00, 0x05}}}});
  side.OTA_sendOTACommand({{"otaData_PP0", "0A0B0C"}});
  ASSERT_TRUE(world.runUntil([&] { return !object->of("response").empty(); }));
  EXPECT_EQ(object->of("response"),
            (std::vector<Dictionary>{{{"otaData_PP0", Bytes{0x00, 0x05}}, {"isTlvCommandFormat", false}}}));
  ASSERT_EQ(world.responder->countOf(0x90), 1U);
  EXPECT_EQ(world.responder->commands().back().payload, hex("100A0B0C"));
  side.setOTAController(nullptr);
}

INSTANTIATE_TEST_SUITE_P(DadiDar0, DeviceOverLink, testing::Values(ReaderLink::Ble, ReaderLink::Accessory), linkName);

}  // namespace
}  // namespace dadidar0_test
