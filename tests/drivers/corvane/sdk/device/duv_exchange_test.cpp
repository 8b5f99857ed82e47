// The command exchange against the simulated reader on virtual time, transport by transport: replies, reader
// statuses and NAKs, silence, a late second half, blocking off, and the Bluetooth LE resend.
#include "tests/drivers/corvane/sdk/device/DeviceTestSupport.h"

#include <functional>

#include "drivers/corvane/sdk/device/DUV_DeviceFraming.h"
#include "platform/Hex.h"
#include "platform/core/RunLoop.h"
#include "platform/core/Sleep.h"

using namespace duv_test;
using corvane_sim::CorvaneFault;
using corvane_sim::SimCorvaneReader;
namespace duv = morvask::duv;

namespace {

enum class Transport { BypassRevo, BypassLegacy, Ble8, Ble16, AccessoryLegacy, AccessoryUKel };

struct TransportCase {
  const char* name;
  Transport transport;
  bool revo;
  bool legacy;
  uint32_t lateSecondHalf;  // a reply whose second half comes 1 s later
};

const TransportCase kTransports[] = {
    {"BypassRevo", Transport::BypassRevo, true, false, duv::kRcPartialReply},
    {"BypassLegacy", Transport::BypassLegacy, false, true, duv::kRcPartialReply},
    // Bluetooth LE hands over whole frames only: the late half completes the frame inside the time-out.
    {"Ble8", Transport::Ble8, true, false, duv::kRcSuccess},
    {"Ble16", Transport::Ble16, true, false, duv::kRcSuccess},
    {"AccessoryLegacy", Transport::AccessoryLegacy, false, true, duv::kRcPartialReply},
    {"AccessoryUKel", Transport::AccessoryUKel, false, false, duv::kRcPartialReply},
};

class ExchangeTest : public DeviceFixture, public ::testing::WithParamInterface<TransportCase> {
 protected:
  void connect() {
    switch (GetParam().transport) {
      case Transport::BypassRevo:
        connectBypass(8);
        reader_->setBypassImmediate(false);
        break;
      case Transport::BypassLegacy:
        connectBypass(3);
        reader_->setBypassImmediate(false);
        break;
      case Transport::Ble8:
        connectBle(8);
        break;
      case Transport::Ble16:
        connectBle(16);
        break;
      case Transport::AccessoryLegacy:
        connectAccessory({"RIZuv 200"});
        break;
      case Transport::AccessoryUKel:
        connectAccessory({"reader"});
        break;
    }
  }
  // A command frame in the transport's framing.
  Bytes command() {
    if (GetParam().revo) return device().grsiP2Command(0x29, 0x00, std::nullopt);
    return device().preparePacket(platform::fromHex(GetParam().legacy ? "784601" : "5222").value());
  }
};

INSTANTIATE_TEST_SUITE_P(Transports, ExchangeTest, ::testing::ValuesIn(kTransports),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

TEST_P(ExchangeTest, AnswersTheCommandAndReportsBothDirections) {
  connect();
  const auto [result, answer] = exchange(command());
  EXPECT_EQ(result, duv::kRcSuccess);
  ASSERT_TRUE(answer.has_value());
  if (GetParam().revo) {
    EXPECT_EQ(*answer, SimCorvaneReader::revoReply(0x29, 0x00));
  } else if (GetParam().legacy) {
    EXPECT_TRUE(answer->empty());  // an ACK with nothing behind it
  } else {
    EXPECT_EQ(*answer, (Bytes{'0', '0', '0'}));
  }
  ASSERT_EQ(reader_->requestCount(), 1u);
  EXPECT_TRUE(reader_->requests()[0].checksumOk);
  EXPECT_EQ(device().eventType(), 0);
  sim_.runFor(10ms);
  ASSERT_FALSE(recorder_->of("out").empty());
  EXPECT_EQ(recorder_->of("out").back().data, command());
  EXPECT_FALSE(recorder_->of("in").empty());
  EXPECT_TRUE(unsolicited().empty());
}

TEST_P(ExchangeTest, ReaderStatusAndNak) {
  connect();
  if (GetParam().revo) {
    reader_->queueAnswer(SimCorvaneReader::revoReply(0x29, 0x0A, {'X'}));
    const auto [result, answer] = exchange(command());
    EXPECT_EQ(result, 0x0Au);
    ASSERT_TRUE(answer);
    EXPECT_EQ(device().retrieveIDGData(*answer), Bytes{'X'});
    EXPECT_EQ(device().lastReaderCode(), 0xEE0Au);
  } else if (GetParam().legacy) {
    reader_->queueFault(CorvaneFault::Nak);
    const auto [result, answer] = exchange(command());
    EXPECT_EQ(result, 0x1234u);
    EXPECT_EQ(answer, (Bytes{0x12, 0x34}));
  } else {
    // An uKel reader says NAK inside its frame.
    reader_->queueAnswer(SimCorvaneReader::uKelReply({0x15, 0x12, 0x34}));
    const auto [result, answer] = exchange(command());
    EXPECT_EQ(result, 0x1234u);
    EXPECT_EQ(answer, (Bytes{0x12, 0x34}));
  }
}

TEST_P(ExchangeTest, SilenceTimesOut) {
  connect();
  // Over Bluetooth LE, types 8 and 16 send once more after the first time-out.
  const bool resends = GetParam().transport == Transport::Ble8 || GetParam().transport == Transport::Ble16;
  reader_->queueFault(CorvaneFault::Silence);
  if (resends) reader_->queueFault(CorvaneFault::Silence);
  const auto start = sim_.now();
  const auto [result, answer] = exchange(command());
  EXPECT_EQ(result, duv::kRcTimedOut);
  EXPECT_FALSE(answer.has_value());
  EXPECT_EQ(reader_->requestCount(), resends ? 2u : 1u);
  EXPECT_GE(sim_.now() - start, resends ? 6s : 3s);
  // The next command goes through.
  EXPECT_EQ(exchange(command()).first, duv::kRcSuccess);
}

TEST_P(ExchangeTest, ALateSecondHalf) {
  connect();
  reader_->queueFault(CorvaneFault::LateSecondHalf);
  const auto [result, answer] = exchange(command());
  EXPECT_EQ(result, GetParam().lateSecondHalf);
  if (result == duv::kRcPartialReply) {
    // The first half is the answer; the second half arrives afterwards as unsolicited data.
    ASSERT_TRUE(answer);
    EXPECT_LT(answer->size(), command().size() + 16);
    sim_.runFor(2s);
    EXPECT_EQ(unsolicited().size(), 1u);
  }
}

TEST_P(ExchangeTest, BlockingOffSendsAndTheReplyGoesToTheDispatcher) {
  connect();
  // Nobody listens: the answer's arrival mark must still be taken away, or the reader stays busy for good.
  device().setDelegate(nullptr);
  std::optional<int32_t> eventAtArrival;
  std::optional<uint32_t> busyAtArrival;
  int arrivals = 0;
  device().setDataReceivedHookForTesting([&](const Bytes&) {
    ++arrivals;
    eventAtArrival = device().eventType();
    busyAtArrival = device().inEvent();
  });
  DUV_Device::disableBlocking(true);
  const auto [result, answer] = exchange(command());
  EXPECT_EQ(result, duv::kRcNoWait);
  EXPECT_FALSE(answer.has_value());
  ASSERT_TRUE(sim_.runUntil([&] { return eventAtArrival.has_value(); }, 2s));
  EXPECT_EQ(*eventAtArrival, duv::kEventAsyncReplyArrived);
  // A command made between the answer's arrival and its dispatch is not refused.
  EXPECT_EQ(*busyAtArrival, 0u);
  sim_.runFor(10ms);
  EXPECT_EQ(device().eventType(), 0);
  EXPECT_EQ(onCaller([&] { return device().getFirmwareVersion(nullptr); }), duv::kRcNoWait);
  ASSERT_TRUE(sim_.runUntil([&] { return arrivals == 2; }, 2s));
  sim_.runFor(10ms);
  EXPECT_EQ(device().eventType(), 0);
  DUV_Device::disableBlocking(false);
  EXPECT_EQ(onCaller([&] { return device().getFirmwareVersion(nullptr); }), duv::kRcSuccess);
}

TEST_P(ExchangeTest, UnsolicitedBlocksReachTheDispatcher) {
  connect();
  const auto link = GetParam().transport == Transport::Ble8 || GetParam().transport == Transport::Ble16
                        ? corvane_sim::CorvaneLink::Ble
                        : (GetParam().transport == Transport::AccessoryLegacy ||
                                   GetParam().transport == Transport::AccessoryUKel
                               ? corvane_sim::CorvaneLink::Accessory
                               : corvane_sim::CorvaneLink::Bypass);
  const Bytes block = SimCorvaneReader::revoReply(0x02, 0x00, {1, 2, 3});
  reader_->sendUnsolicited(link, block);
  ASSERT_TRUE(sim_.runUntil([&] { return !unsolicited().empty(); }, 2s));
  EXPECT_EQ(unsolicited()[0], block);
}

// ---- without a transport ----

TEST_F(DeviceFixture, NoReaderNoExchange) {
  start();
  EXPECT_EQ(exchange(device().grsiP2Command(0x29, 0, std::nullopt)).first, duv::kRcDisconnected);
  // Bypass without a delegate that takes frames: nothing can be handed over.
  DUV_Device::bypassOutput(true);
  EXPECT_EQ(exchange(device().grsiP2Command(0x29, 0, std::nullopt)).first, duv::kRcDisconnected);
}

TEST_F(DeviceFixture, CommandTimeOutRange) {
  auto& d = start();
  EXPECT_TRUE(d.setCmdTimeOutDuration(0.1f));
  EXPECT_TRUE(d.setCmdTimeOutDuration(60.0f));
  EXPECT_FALSE(d.setCmdTimeOutDuration(0.09f));
  EXPECT_FALSE(d.setCmdTimeOutDuration(60.1f));
  EXPECT_FLOAT_EQ(d.cmdTimeOutDuration(), 60.0f);
}

TEST_F(DeviceFixture, InEventTable) {
  auto& d = start();
  const struct {
    int32_t type;
    uint32_t code;
  } cases[] = {{0, 0},       {10, 0},      {11, duv::kRcBusyCard}, {29, duv::kRcBusyCard}, {30, 0},
               {31, duv::kRcBusySwipe}, {49, duv::kRcBusySwipe}, {50, 0}, {51, duv::kRcBusyAsync},
               {255, duv::kRcBusyAsync}, {256, 0},  {257, duv::kRcBusyAsync}, {512, duv::kRcBusyCommand},
               {999, duv::kRcBusyAsync}};
  for (const auto& c : cases) {
    d.setEventType(c.type);
    EXPECT_EQ(d.inEvent(), c.code) << c.type;
  }
  d.setEventType(0);
}

TEST_F(DeviceFixture, ASecondCommandWhileOneIsInFlightIsBusy) {
  connectBypass(8);
  reader_->setBypassImmediate(false);
  reader_->setReplyDelay(500ms);
  std::optional<uint32_t> first;
  platform::detach([&] { first = device().transmitPacket_RT2(device().grsiP2Command(0x29, 0, std::nullopt), nullptr); });
  ASSERT_TRUE(sim_.runUntil([&] { return device().eventType() == duv::kEventCommandInFlight; }, 1s));
  std::string serial;
  EXPECT_EQ(onCaller([&] { return device().getSerialNumber(&serial); }), duv::kRcBusyCommand);
  ASSERT_TRUE(sim_.runUntil([&] { return first.has_value(); }, 5s));
  EXPECT_EQ(*first, 0u);
}

TEST_F(DeviceFixture, KeyLoadRepliesAndAsyncOperationsUseTheTypeSavedBeforeTheExchange) {
  connectBypass(3);
  reader_->setBypassImmediate(false);
  // Pending 51: the exchange does not wait and the reply goes to the dispatcher.
  device().setEventType(duv::kEventAsyncOperation);
  const auto [r51, a51] = exchange(device().preparePacket(Bytes{0x78, 0x46, 0x01}));
  EXPECT_EQ(r51, duv::kRcNoWait);
  ASSERT_TRUE(sim_.runUntil([&] { return !unsolicited().empty(); }, 2s));
  // Pending 41: a key-load reply is taken without the frame check.
  device().setEventType(duv::kEventKeyLoad);
  Bytes broken = SimCorvaneReader::legacyReply({0x06, 0x01});
  broken[broken.size() - 2] ^= 0xFF;
  reader_->queueAnswer(broken);
  EXPECT_EQ(exchange(device().preparePacket(Bytes{0x78, 0x46, 0x10, 0x00})).first, duv::kRcSuccess);
  EXPECT_EQ(device().eventType(), duv::kEventKeyLoad);
  // Without it, the same reply fails the check.
  device().setEventType(0);
  reader_->queueAnswer(broken);
  EXPECT_EQ(exchange(device().preparePacket(Bytes{0x78, 0x46, 0x01})).first, duv::kRcBadFrame);
}

TEST_F(DeviceFixture, BypassSendsWaitForAnAnswerThatComesLater) {
  connectBypass(8);
  reader_->setBypassImmediate(false);
  reader_->setReplyDelay(250ms);
  const auto [result, answer] = exchange(device().grsiP2Command(0x29, 0x00, std::nullopt));
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(answer, SimCorvaneReader::revoReply(0x29, 0x00));
}

TEST_F(DeviceFixture, PassThroughKeepsTheBytesOfAFailedExchange) {
  connectBypass(3);
  reader_->setBypassImmediate(false);
  reader_->queueFault(CorvaneFault::LateSecondHalf);
  device().setDirectIO(true);
  const auto [result, answer] = exchange(device().preparePacket(Bytes{0x78, 0x46, 0x01}));
  device().setDirectIO(false);
  EXPECT_EQ(result, 0u);
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->empty());
}

TEST_P(ExchangeTest, ABrokenChecksumFailsTheLegacyFrameCheckOnly) {
  connect();
  reader_->queueFault(CorvaneFault::BadChecksum);
  // uKel and ReVOdank2 replies are taken as they come; a legacy reply must add up.
  EXPECT_EQ(exchange(command()).first, GetParam().legacy ? duv::kRcBadFrame : duv::kRcSuccess);
}

// ---- the waits no command uses ----

TEST_F(DeviceFixture, TheOtherWaitsEndWhenBytesArriveOrTheirTimeRunsOut) {
  auto& d = start();
  // Each wait runs on a caller thread; bytes (when given) arrive from another thread that long after it starts.
  struct Case {
    const char* name;
    bool awaited;
    float minWait;
    std::optional<platform::Duration> bytesAfter;
    std::function<void(DUV_Device&)> wait;
    platform::Duration least, most;
  };
  const auto poll = [](DUV_Device& dev) { dev.waitingForTheResponse(1.0f); };
  const auto pause2 = [](DUV_Device& dev) { dev.pauseForResponse2(1.0f); };
  // The time-out timer on the waiting thread's run loop: a spin that did not serve the loop would never end.
  const auto spin = [](DUV_Device& dev) {
    auto timer = platform::Timer::scheduled(1s, false, [&dev](platform::Timer&) { dev.timeoutError3(); });
    dev.threadLoop();
    timer->invalidate();
  };
  const Case cases[] = {
      {"poll, nothing awaited", false, 0, std::nullopt, poll, 0s, 0s},
      {"poll, bytes", true, 0, 350ms, poll, 350ms, 400ms},
      {"poll, silence", true, 0, std::nullopt, poll, 1s, 1s},
      {"pause2, silence", true, 0, std::nullopt, pause2, 1s, 1s},
      // The minimum wait runs whole, bytes or not; then the poll.
      {"pause2, minimum wait, silence", true, 0.5f, std::nullopt, pause2, 1500ms, 1500ms},
      {"pause2, minimum wait, early bytes", true, 0.5f, 200ms, pause2, 500ms, 600ms},
      {"spin, bytes", true, 0, 350ms, spin, 350ms, 450ms},
      {"spin, time-out", true, 0, std::nullopt, spin, 1s, 1100ms},
  };
  for (const auto& c : cases) {
    d.setWaitingForResponse(c.awaited);
    d.minWaitTime(c.minWait);
    if (c.bytesAfter) {
      platform::detach(
          [&d, after = *c.bytesAfter] {
            platform::sleepFor(after);
            d.processReceivedData(Bytes{0x06});
          },
          "reader");
    }
    const auto begin = sim_.now();
    (void)onCaller([&] {
      c.wait(d);
      return 0;
    });
    const auto took = sim_.now() - begin;
    EXPECT_GE(took, c.least) << c.name;
    EXPECT_LE(took, c.most + 20ms) << c.name;  // the caller's own start and return
  }
}
