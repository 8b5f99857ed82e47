// A ZodEzire card read driven through the SDK facade after the switch to the first generation: the facade's calls go
// through the EMV controller to the bound ZodEzire0 controller, and the reader's requests and answers come back as
// the facade delegate's callbacks, in order; on the simulated jack and virtual time.
#include <algorithm>
#include <memory>

#include "drivers/halvek/sdk/emv/ZazEvezov3_ConnectionManagement.h"
#include "drivers/halvek/sdk/facade/HVDeviceController.h"
#include "platform/core/Mutex.h"
#include "tests/drivers/halvek/sdk/legacy/zodezire0/ZodEzire0World.h"

namespace zodezire0_test {
namespace {

using drennik::HVDelegateMethod;
using drennik::HVDeviceController;

HVDeviceController& facade() { return HVDeviceController::sharedController(); }

// Records the card-read callbacks the facade delivers as text lines.
class FacadeRecorder final : public drennik::HVDeviceControllerDelegate {
 public:
  bool implements(HVDelegateMethod) const override { return true; }

  void onWaitingForCard(drennik::HVDeviceCheckCardMode m) override { add("waitingForCard " + n(m)); }
  void onReturnCheckCardResult(drennik::HVDeviceCheckCardResult r, const Dictionary& card) override {
    add("checkCard " + n(r) + (card.empty() ? "" : " card"));
  }
  void onRequestTerminalTime() override { add("requestTerminalTime"); }
  void onRequestSetAmount() override { add("requestSetAmount"); }
  void onRequestSelectApplication(const platform::Array& apps) override {
    std::string line = "selectApplication";
    for (const auto& a : apps) line += " " + a.asString().value_or("?");
    add(line);
  }
  void onRequestPinEntry() override { add("requestPin"); }
  void onRequestPinEntry(int source) override { add("requestPin " + std::to_string(source)); }
  void onRequestOnlineProcess(const std::string& tlv) override { add("online " + tlv); }
  void onRequestFinalConfirm() override { add("requestFinalConfirm"); }
  void onReturnBatchData(const std::string& tlv) override { add("batch " + tlv); }
  void onReturnTransactionResult(drennik::HVDeviceTransactionResult r) override { add("result " + n(r)); }
  void onRequestDisplayText(drennik::HVDeviceDisplayText t) override { add("display " + n(t)); }
  void onRequestClearDisplay() override { add("clearDisplay"); }
  void onError(drennik::HVDeviceErrorType type, const std::string& message) override {
    add("error " + n(type) + " " + message);
  }

  std::vector<std::string> lines() const {
    platform::MutexLock lock(m_);
    return lines_;
  }
  bool has(const std::string& line) const {
    const auto l = lines();
    return std::find(l.begin(), l.end(), line) != l.end();
  }
  int countOf(const std::string& line) const {
    const auto l = lines();
    return static_cast<int>(std::count(l.begin(), l.end(), line));
  }

 private:
  template <typename E>
  static std::string n(E v) {
    return std::to_string(static_cast<int>(v));
  }
  void add(std::string line) {
    platform::MutexLock lock(m_);
    if (!platform::isMainThread()) line += " OFF THE MAIN THREAD";
    lines_.push_back(std::move(line));
  }
  mutable platform::Mutex m_;
  std::vector<std::string> lines_;
};

class ZodEzire0Facade : public ::testing::Test {
 protected:
  ZodEzire0Facade() {
    HVDeviceController::resetForTesting();
    facade().setDelegate(app);
    drennik::ZazEvezov3_ConnectionManagement::shared().switchAPITo_ZodEzire0();
  }
  ~ZodEzire0Facade() override {
    world.runFor(1s);
    HVDeviceController::resetForTesting();
  }
  bool waitFor(const std::string& line, platform::Duration limit = 10s) {
    return world.runUntil([&] { return app->has(line); }, limit);
  }

  ZodEzire0World world;
  std::shared_ptr<FacadeRecorder> app = std::make_shared<FacadeRecorder>();
};

TEST_F(ZodEzire0Facade, CardReadThroughTheFacade) {
  ASSERT_TRUE(world.connected);
  ASSERT_EQ(drennik::ZazEvezov3_ConnectionManagement::shared().currApiCore(), "ZodEzire0");
  auto& rsp = *world.responder;

  // Swipe.
  Bytes swipe{0x04};
  const Bytes packet = ZodEzire0LegacyResponder::swipePacket();
  swipe.insert(swipe.end(), packet.begin(), packet.end());
  rsp.setAnswer(0x7A, Answer{0x00, {Frame{0x7B, swipe}}});
  facade().checkCard(Dictionary{});
  ASSERT_TRUE(world.runUntil([&] { return rsp.countOf(0x7A) == 1; }));
  ASSERT_TRUE(waitFor("checkCard 4 card"));

  // A preset amount rides with the start.
  EXPECT_TRUE(facade().setAmount({{"amount", "12.50"}, {"currencyCode", "840"}, {"transactionType", 107}}));
  facade().startEmvWithData({{"terminalTime", "241231235959"}, {"emvOption", 37}});
  ASSERT_TRUE(world.runUntil([&] { return rsp.countOf(0x87) == 1; }));
  const Bytes start = rsp.lastPayload(0x87);
  ASSERT_GT(start.size(), 9U + 15U);
  EXPECT_EQ(start[8], 0x01);
  EXPECT_EQ(Bytes(start.begin() + 9, start.begin() + 24),
            (Bytes{0x00, 0x00, 0x00, 0x00, 0x12, 0x50, 0, 0, 0, 0, 0, 0, 0x08, 0x40, 0x04}));
  world.runFor(1s);

  const auto ask = [&](const std::vector<Frame>& frames, const std::string& line) {
    rsp.send(frames);
    return waitFor(line);
  };
  ASSERT_TRUE(ask({Frame{0x81, {}}}, "requestTerminalTime"));
  facade().sendTerminalTime("241231235959");
  ASSERT_TRUE(world.runUntil([&] { return rsp.countOf(0x80) == 1; }));
  // The facade has no connectivity callback for the application: it answers the reader itself, connected.
  rsp.send({Frame{0x0D, {}}});
  ASSERT_TRUE(world.runUntil([&] { return rsp.countOf(0x0C) == 1; }));
  EXPECT_EQ(rsp.lastPayload(0x0C), Bytes{0x01});
  ASSERT_TRUE(ask({Frame{0x07, {0x03, 0x01}}, Frame{0x07, {0x03, 0x02, 'V', 'I', 'S', 'A'}}, Frame{0x07, {0x03, 0x03, 'M', 'C'}}},
                  "selectApplication VISA MC"));
  facade().selectApplication(0);
  ASSERT_TRUE(world.runUntil([&] { return rsp.countOf(0x06) == 1; }));
  EXPECT_EQ(rsp.lastPayload(0x06), Bytes{0x01});
  // Both PIN requests reach a delegate that implements both.
  ASSERT_TRUE(ask({Frame{0x0B, {}}}, "requestPin -1"));
  facade().sendPinEntryResult("1234");
  ASSERT_TRUE(world.runUntil([&] { return rsp.countOf(0x0A) == 1; }));
  EXPECT_EQ(rsp.lastPayload(0x0A), (Bytes{1, 2, 3, 4}));

  // The online request in two frames, carried as FID 61.
  const Bytes tlv{0x9F, 0x02, 0x06, 0, 0, 0, 0, 0x12, 0x50, 0x5A, 0x02, 0x47, 0x61};
  const auto online = ZodEzire0LegacyResponder::numbered(0x0F, ZodEzire0LegacyResponder::fid61(tlv), 10);
  ASSERT_TRUE(ask(online, "online " + platform::toHex(tlv)));
  facade().sendOnlineProcessResult(std::string("8A023030"));
  ASSERT_TRUE(world.runUntil([&] { return rsp.countOf(0x12) == 1; }));
  EXPECT_EQ(rsp.lastPayload(0x12), (Bytes{0x8A, 0x02, 0x30, 0x30}));

  ASSERT_TRUE(ask({Frame{0x25, {}}}, "requestFinalConfirm"));
  facade().sendFinalConfirmResult(true);
  ASSERT_TRUE(world.runUntil([&] { return rsp.countOf(0x24) == 1; }));
  EXPECT_EQ(rsp.lastPayload(0x24), Bytes{0x00});

  ASSERT_TRUE(ask(ZodEzire0LegacyResponder::numbered(0x15, {0x9F, 0x26, 0x02, 0xAB, 0xCD}, 3), "batch 9F2602ABCD"));
  ASSERT_TRUE(ask({Frame{0x11, {0x00}}}, "result 0"));
  world.runFor(5s);

  // Every callback came once, in the reader's order, on the main thread, and nothing went wrong on the way.
  const std::vector<std::string> expected = {
      "checkCard 4 card",  // swiped
      "requestTerminalTime",
      "selectApplication VISA MC",
      "requestPin",
      "requestPin -1",
      "online " + platform::toHex(tlv),
      "requestFinalConfirm",
      "batch 9F2602ABCD",
      "result 0",  // approved
  };
  EXPECT_EQ(app->lines(), expected);
  // Nothing reached the recorder the world had bound before the switch.
  EXPECT_TRUE(world.recorder.lines().empty());
  EXPECT_FALSE(ctl().isCommandWaitingWithoutTimer());
}

// The reader resends its one-frame online request a second later, having missed the acknowledgement: the
// application, still asking its host, is asked once; the reader's resend is acknowledged again.
TEST_F(ZodEzire0Facade, ResentOneFrameOnlineRequestReachesTheApplicationOnce) {
  ASSERT_TRUE(world.connected);
  auto& rsp = *world.responder;
  facade().startEmvWithData({{"terminalTime", "241231235959"}, {"emvOption", 37}});
  ASSERT_TRUE(world.runUntil([&] { return rsp.countOf(0x87) == 1; }));
  world.runFor(1s);

  const Bytes tlv{0x9F, 0x02, 0x06, 0, 0, 0, 0, 0x12, 0x50, 0x5A, 0x02, 0x47, 0x61};
  auto online = ZodEzire0LegacyResponder::numbered(0x0F, ZodEzire0LegacyResponder::fid61(tlv), 64);
  ASSERT_EQ(online.size(), 1U);
  const auto acks = [&] {
    const auto all = rsp.hostAcks();
    return std::count(all.begin(), all.end(), Bytes{0x0F, 0x00});
  };
  rsp.send(online);
  ASSERT_TRUE(waitFor("online " + platform::toHex(tlv)));
  world.runFor(1s);
  online.front().status = 0x01;
  rsp.send(online);
  ASSERT_TRUE(world.runUntil([&] { return acks() == 2; }));
  world.runFor(2s);
  EXPECT_EQ(app->countOf("online " + platform::toHex(tlv)), 1);
}

}  // namespace
}  // namespace zodezire0_test
