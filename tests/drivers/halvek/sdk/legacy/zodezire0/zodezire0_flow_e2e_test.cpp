// A ZodEzire card read through the legacy port as the current controller drives it after the switch, the
// command-format probe, the slow carrier after a resend, device information, APDU replies and the background stop,
// on the simulated jack and virtual time.
#include "drivers/halvek/sdk/emv/ZazEvezov3_ConnectionManagement.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_LegacyControllerPort.h"
#include "drivers/halvek/sdk/channel/links/CH3_GenericChannelController.h"
#include "tests/drivers/halvek/sdk/legacy/zodezire0/ZodEzire0World.h"

namespace zodezire0_test {
namespace {

std::shared_ptr<drennik::ZazEvezov3_LegacyController> legacy() {
  return drennik::ZazEvezov3_LegacyControllerPort::shared().controllerFor(1);
}

TEST(ZodEzire0Flow, CardReadThroughTheLegacyPort) {
  ZodEzire0World world;
  auto port = legacy();
  ASSERT_EQ(port.get(), &ctl());
  port->setDelegate(static_cast<drennik::ZazEvezov3_EmvSwOldProtocl_MainControllerDelegate*>(&world.recorder));
  port->updateControllerDelegateSetting(0);
  auto& rsp = *world.responder;

  // Swipe.
  Bytes swipe{0x04};
  const Bytes packet = ZodEzire0LegacyResponder::swipePacket();
  swipe.insert(swipe.end(), packet.begin(), packet.end());
  rsp.setAnswer(0x7A, Answer{0x00, {Frame{0x7B, swipe}}});
  port->checkCard({});
  ASSERT_TRUE(world.waitFor("checkCard 43 card"));

  // A preset amount rides with the start.
  EXPECT_TRUE(port->setAmount({{"amount", "12.50"}, {"currencyCode", "840"}, {"transactionType", 107}}));
  port->startEmvWithData({{"terminalTime", "241231235959"}, {"emvOption", 37}});
  ASSERT_TRUE(world.runUntil([&] { return rsp.countOf(0x87) == 1; }));
  const Bytes start = rsp.lastPayload(0x87);
  ASSERT_GT(start.size(), 9U + 15U);
  EXPECT_EQ(start[8], 0x01);
  EXPECT_EQ(Bytes(start.begin() + 9, start.begin() + 24),
            (Bytes{0x00, 0x00, 0x00, 0x00, 0x12, 0x50, 0, 0, 0, 0, 0, 0, 0x08, 0x40, 0x04}));
  world.runFor(1s);

  const auto ask = [&](const std::vector<Frame>& frames, const std::string& line) {
    rsp.send(frames);
    return world.waitFor(line);
  };
  ASSERT_TRUE(ask({Frame{0x81, {}}}, "requestTerminalTime"));
  port->sendTerminalTime("241231235959");
  ASSERT_TRUE(world.runUntil([&] { return rsp.countOf(0x80) == 1; }));
  ASSERT_TRUE(ask({Frame{0x0D, {}}}, "requestConnectivity"));
  port->sendServerConnectivity(true);
  ASSERT_TRUE(world.runUntil([&] { return rsp.countOf(0x0C) == 1; }));
  ASSERT_TRUE(ask({Frame{0x07, {0x03, 0x01}}, Frame{0x07, {0x03, 0x02, 'V', 'I', 'S', 'A'}}, Frame{0x07, {0x03, 0x03, 'M', 'C'}}},
                  "selectApplication VISA MC"));
  port->selectApplication(0);
  ASSERT_TRUE(world.runUntil([&] { return rsp.countOf(0x06) == 1; }));
  EXPECT_EQ(rsp.lastPayload(0x06), Bytes{0x01});
  ASSERT_TRUE(ask({Frame{0x0B, {}}}, "requestPin"));
  port->sendPinEntryResult("1234");
  ASSERT_TRUE(world.runUntil([&] { return rsp.countOf(0x0A) == 1; }));
  EXPECT_EQ(rsp.lastPayload(0x0A), (Bytes{1, 2, 3, 4}));

  // The online request in two frames, carried as FID 61.
  const Bytes tlv{0x9F, 0x02, 0x06, 0, 0, 0, 0, 0x12, 0x50, 0x5A, 0x02, 0x47, 0x61};
  const Bytes block = ZodEzire0LegacyResponder::fid61(tlv);
  const auto online = ZodEzire0LegacyResponder::numbered(0x0F, block, 10);
  ASSERT_TRUE(ask(online, "online " + platform::toHex(tlv)));
  port->sendOnlineProcessResult("8A023030");
  ASSERT_TRUE(world.runUntil([&] { return rsp.countOf(0x12) == 1; }));
  EXPECT_EQ(rsp.lastPayload(0x12), (Bytes{0x8A, 0x02, 0x30, 0x30}));
  // The reader asks again: the same answer goes again 0.3 s later, without the host.
  rsp.send(online);
  ASSERT_TRUE(world.runUntil([&] { return rsp.countOf(0x12) == 2; }));
  EXPECT_EQ(rsp.lastPayload(0x12), (Bytes{0x8A, 0x02, 0x30, 0x30}));
  EXPECT_EQ(world.recorder.countOf("online " + platform::toHex(tlv)), 1);

  // A repeated frame is acknowledged again but decoded once.
  rsp.send({Frame{0x25, {}}});
  world.runFor(300ms);
  rsp.send({Frame{0x25, {}, 0x01}});
  ASSERT_TRUE(world.waitFor("requestFinalConfirm"));
  world.runFor(1s);
  std::size_t finalAcks = 0;
  for (const Bytes& a : rsp.hostAcks()) finalAcks += !a.empty() && a[0] == 0x25 ? 1 : 0;
  EXPECT_EQ(finalAcks, 2U);
  port->sendFinalConfirmResult(true);
  ASSERT_TRUE(world.runUntil([&] { return rsp.countOf(0x24) == 1; }));
  EXPECT_EQ(rsp.lastPayload(0x24), Bytes{0x00});

  ASSERT_TRUE(ask(ZodEzire0LegacyResponder::numbered(0x15, {0x9F, 0x26, 0x02, 0xAB, 0xCD}, 3), "batch 9F2602ABCD"));
  ASSERT_TRUE(ask({Frame{0x11, {0x00}}}, "result 87"));
  world.runFor(5s);
  EXPECT_EQ(world.recorder.countOf("requestFinalConfirm"), 1);
  EXPECT_FALSE(world.recorder.has("error 60 ZazEvezov3_GlobalEnum_ErrorType_CommError - DeviceNoResponse"));
  EXPECT_FALSE(ctl().isCommandWaitingWithoutTimer());
}

// The current controller's switch to the first generation binds this controller to the channel.
TEST(ZodEzire0Flow, SwitchBindsTheControllerToTheChannel) {
  ZodEzire0World world;
  auto& channel = drennik::CH3_GenericChannelController::sharedController();
  ctl().setDelegate(static_cast<ZazEvezov3_EmvSwOldProtocl_MainController::Delegate*>(nullptr));
  channel.setHVProjectCode(13);
  drennik::ZazEvezov3_ConnectionManagement::shared().switchAPITo_ZodEzire0();
  EXPECT_EQ(drennik::ZazEvezov3_ConnectionManagement::shared().currApiCore(), "ZodEzire0");
  EXPECT_NE(ctl().delegate(), nullptr);
  EXPECT_EQ(channel.delegate(), &ctl());
  EXPECT_EQ(channel.objHVProjectCode(), 4);
  // A request of the first generation reaches the reader.
  legacy()->getKsn();
  EXPECT_TRUE(world.runUntil([&] { return world.responder->countOf(0x2A) == 1; }));
}

// The command-format probe: an unanswered 0x50 is played twice 0.5 s apart, then the held-back 0x08 goes out in the
// old format; an answer 0x51 or a refusal does the same at once.
TEST(ZodEzire0Flow, CommandFormatProbe) {
  struct Case {
    const char* name;
    Answer answer;
    std::size_t probes;
  };
  const std::vector<Case> cases = {
      {"silent", Answer{std::nullopt, {}}, 2},
      {"answered", Answer{0x00, {Frame{0x51, {0x00}}}}, 1},
      {"refused", Answer{0xF1, {}}, 1},
  };
  for (const Case& c : cases) {
    ZodEzire0World world;
    world.responder->setAnswer(0x50, c.answer);
    world.responder->setAnswer(0x08, Answer{std::nullopt, {}});
    std::vector<double> probeAt;
    EXPECT_FALSE(ctl().isCheckedDeviceCommandFormat("kCmdSet_GetDeviceInfo_0x08"));
    ASSERT_TRUE(world.runUntil([&] {
      if (world.responder->countOf(0x50) > probeAt.size()) probeAt.push_back(world.elapsed());
      return world.responder->countOf(0x08) >= 1;
    }, 10s)) << c.name;
    EXPECT_EQ(world.responder->countOf(0x50), c.probes) << c.name;
    if (probeAt.size() == 2) {
      EXPECT_NEAR(probeAt[1] - probeAt[0], 0.5 + 0.12, 0.15);
    }
    ctl().withRecord([&](auto& r) {
      EXPECT_EQ(platform::integerFor(r.unifiedDeviceInfoDict, "commandFormat"), 0) << c.name;
      EXPECT_EQ(platform::stringFor(r.unifiedDeviceInfoDict, "productName"), "ZodEzire");
      return 0;
    });
    EXPECT_TRUE(ctl().isCheckedDeviceCommandFormat("kCmdSet_GetDeviceInfo_0x08"));
  }
}

// Commands go at 11025 bit/s to a reader that answers at 7350; after a resend every command goes at 3000 until a
// start with terminal data. (The simulated reader hears only the slow carrier, so a fast command goes unanswered
// and its resend, at 3000, is what it hears.)
TEST(ZodEzire0Flow, SlowCarrierAfterAResendUntilAStartWithTerminalData) {
  ZodEzire0World world;
  auto& rsp = *world.responder;
  rsp.setReplyRate(ZodEzire0LegacyResponder::kFastReplyRate);
  auto& channel = drennik::CH3_GenericChannelController::sharedController();
  // The carrier each command's first play went out on.
  const auto carrierOfNextSend = [&](const std::function<void()>& send) {
    send();
    world.runFor(100ms);
    return channel.getOutputFrequency();
  };
  ctl().powerOffIcc();  // nothing heard from the reader yet: slow
  ASSERT_TRUE(world.runUntil([&] { return rsp.countOf(0x28) == 1; }));
  world.runFor(1s);
  EXPECT_EQ(carrierOfNextSend([] { ctl().getKsn(); }), 11025);
  // Unheard at 11025: resent at 3000, which the reader hears.
  ASSERT_TRUE(world.runUntil([&] { return rsp.countOf(0x2A) == 1; }, 5s));
  EXPECT_TRUE(ctl().withRecord([](auto& r) { return r.isDeviceRequireLowOutputFreq; }));
  world.runFor(2s);
  EXPECT_EQ(carrierOfNextSend([] { ctl().powerOffIcc(); }), 3000);
  ASSERT_TRUE(world.runUntil([&] { return rsp.countOf(0x28) == 2; }));
  world.runFor(1s);
  EXPECT_EQ(carrierOfNextSend([] { ctl().startEmv(37, "241231235959"); }), 11025);
}

// The fast carrier heard in one world says nothing of the reader of the next: its first command goes slow, and an
// unanswered probe there is played twice, however the world before ended.
TEST(ZodEzire0Flow, ANewWorldStartsOnTheSlowCarrier) {
  auto& channel = drennik::CH3_GenericChannelController::sharedController();
  {
    ZodEzire0World world;
    world.responder->setReplyRate(ZodEzire0LegacyResponder::kFastReplyRate);
    ctl().powerOffIcc();
    ASSERT_TRUE(world.runUntil([&] { return world.responder->countOf(0x28) == 1; }));
    world.runFor(1s);
    ASSERT_EQ(static_cast<int>(channel.receivedFrequency()), 7350) << "the reader was never heard on the fast carrier";
  }
  {
    ZodEzire0World world;
    EXPECT_EQ(channel.receivedFrequency(), 0.0);
    ctl().powerOffIcc();
    world.runFor(100ms);
    EXPECT_EQ(channel.getOutputFrequency(), 3000);
  }
  {
    ZodEzire0World world;
    world.responder->setAnswer(0x50, Answer{std::nullopt, {}});
    world.responder->setAnswer(0x08, Answer{std::nullopt, {}});
    EXPECT_FALSE(ctl().isCheckedDeviceCommandFormat("kCmdSet_GetDeviceInfo_0x08"));
    ASSERT_TRUE(world.runUntil([&] { return world.responder->countOf(0x08) >= 1; }, 10s));
    EXPECT_EQ(world.responder->countOf(0x50), 2U);
  }
}

TEST(ZodEzire0Flow, ShortDeviceInformationAsksForTheKeySerialNumbers) {
  ZodEzire0World world;
  world.responder->setAnswer(0x08, Answer{0x00, {Frame{0x09, {0x00, 0x0C, 1, 2, 1, 5, 8, 1, 0, 0, 0x0B, 0x80}}}});
  Bytes ksn(42, 0x11);
  world.responder->setAnswer(0x2A, Answer{0x00, {Frame{0x2B, ksn}}});
  ctl().getDeviceInfo();
  ASSERT_TRUE(world.waitFor("deviceInfo"));
  EXPECT_EQ(world.responder->countOf(0x2A), 1U);
  const Dictionary info = world.recorder.deviceInfo();
  EXPECT_EQ(platform::stringFor(info, "firmwareVersion"), "8.1");
  EXPECT_EQ(platform::stringFor(info, "emvKsn"), std::string(20, '1'));
}

TEST(ZodEzire0Flow, ApduReplies) {
  ZodEzire0World world;
  const Bytes reply = ZodEzire0LegacyResponder::apduReply(0x8010, {0x90, 0x00});
  world.responder->setAnswer(0x78, Answer{0x00, ZodEzire0LegacyResponder::numbered(0x79, reply, 20)});
  ctl().sendApdu("00A4040007", 5);
  ASSERT_TRUE(world.waitFor("apduPkcs7 1 9000"));
  const Bytes plain = ZodEzire0LegacyResponder::apduReply(0x0002, {0x6A, 0x82});
  world.responder->setAnswer(0x78, Answer{0x00, ZodEzire0LegacyResponder::numbered(0x79, plain, 20)});
  ctl().sendApdu("00A4040007", 5);
  ASSERT_TRUE(world.waitFor("apdu 1 6A82 2"));
}

TEST(ZodEzire0Flow, BackgroundStopWithAnEmptyHistoryIsQuickAndSilent) {
  ZodEzire0World world;
  drennik::CH3_GenericChannelController::sharedController().clearCommandHistory();
  platform::app::Application::shared().enterBackground();
  world.runFor(500ms);
  EXPECT_TRUE(world.recorder.lines().empty());
  // Back in front before the longer stop fires: nothing happens.
  platform::app::Application::shared().enterForeground();
  world.responder->setAnswer(0x86, Answer{0x00, {}});
  ctl().startEmv(37);
  world.runFor(2s);
  platform::app::Application::shared().enterBackground();
  world.runFor(2s);
  platform::app::Application::shared().enterForeground();
  world.runFor(15s);
  EXPECT_FALSE(world.recorder.has("error 79 ZazEvezov3_GlobalEnum_ErrorType_AudioBackgroundTimeout"));
}

}  // namespace
}  // namespace zodezire0_test
