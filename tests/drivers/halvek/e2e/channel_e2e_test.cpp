// The channel layer end to end against the simulated HALVEK reader: commands go out framed for each link and the
// reader's replies come back reassembled and validated to onDataReceived, on virtual time.
#include <gtest/gtest.h>

#include "drivers/halvek/sdk/channel/links/CH3_GenericChannelController.h"
#include "tests/drivers/halvek/sdk/channel/links/ChannelLinkFixture.h"
#include "tools/halvek/SimHalvekReader.h"

using namespace std::chrono_literals;
using channel_test::ChannelWorld;
using halvek_sim::ReaderFault;
using halvek_sim::ReaderLink;
using halvek_sim::SimHalvekReader;
using platform::Bytes;
using platform::Dictionary;

namespace {

Dictionary c11Command(const std::string& id, const Bytes& data) {
  return {{"apiCommandID", id}, {"apiCommandData", data}};
}

// The payload of a C11 reply record, or empty when the record is not a reply.
Bytes channelData(const Dictionary& record) {
  const platform::Value* v = platform::lookup(record, "channelData");
  return v && v->bytesValue() ? *v->bytesValue() : Bytes{};
}

}  // namespace

TEST(ChannelE2E, Project13ReaderOverBluetoothLE) {
  ChannelWorld w;
  SimHalvekReader reader;
  reader.attachBle(w.radio);
  auto& channel = ChannelWorld::channel();
  channel.setHVProjectCode(13);
  ASSERT_NE(w.scanAndConnect(), nullptr);

  const Bytes payload = {0x01, 0x02, 0x03, 0xAA, 0xBB, 0xCC, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80,
                         0x90, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0, 0xF0, 0x11, 0x22};
  w.onWorker([&] { channel.sendBTv4Data(c11Command("A1", payload)); });
  ASSERT_TRUE(w.runUntil([&] { return !w.recorder.dicts().empty(); }));

  // The reader saw one C11 frame with a good CRC, sent in write blocks; it echoed the payload back.
  const auto commands = reader.commands();
  ASSERT_EQ(commands.size(), 1U);
  EXPECT_TRUE(commands[0].crcOk);
  const Bytes inner = commands[0].payload;
  EXPECT_EQ(channelData(w.recorder.dicts()[0]), inner);

  // A second exchange works the same way.
  w.onWorker([&] { channel.sendBTv4Data(c11Command("A2", {0x42})); });
  ASSERT_TRUE(w.runUntil([&] { return w.recorder.dicts().size() == 2; }));
  EXPECT_EQ(channelData(w.recorder.dicts()[1]), reader.commands()[1].payload);
}

TEST(ChannelE2E, Project7ReaderOverAccessory) {
  ChannelWorld w;
  SimHalvekReader reader;
  auto& accessory = reader.attachAccessory();
  auto& channel = ChannelWorld::channel();
  channel.setHVProjectCode(7);
  channel.scanBTv2Device({}, {}, 5);
  ASSERT_TRUE(w.runUntil([&] { return !w.recorder.lastBTv2Found().empty(); }));
  channel.connectBTv2(std::any(accessory.accessory()));
  ASSERT_TRUE(w.runUntil([&] { return w.recorder.has("bt2 connected"); }));
  EXPECT_TRUE(channel.isConnectedBTv2DeviceWithProtocolOfHALVEK());

  // Old command format: a stuffed C05 frame; the payload holds bytes that need escaping both ways.
  const Bytes data = {0x01, 0xAA, 0xBB, 0xCC, 0x02};
  w.onWorker([&] { channel.sendBTv2Data_OldCmdFormat({{"cCmdID", 0x21}, {"isResend", false}, {"data", data}}); });
  ASSERT_TRUE(w.runUntil([&] { return !w.recorder.c05().empty(); }));
  ASSERT_EQ(reader.commandCount(), 1U);
  EXPECT_TRUE(reader.commands()[0].crcOk);
  EXPECT_EQ(reader.commands()[0].commandId, 0x21);
  EXPECT_EQ(reader.commands()[0].payload, data);
  EXPECT_EQ(w.recorder.c05()[0].cmd, 0x21);
  EXPECT_EQ(w.recorder.c05()[0].data, data);

  // Current format, command "50": C05 framed by the builder, stuffed, answered from the reader's script.
  reader.setScript([](const halvek_sim::ReaderCommand& c) -> std::optional<Bytes> {
    if (c.commandId == 0x50) return Bytes{0x09, 0x08};
    return std::nullopt;
  });
  w.onWorker([&] { channel.sendBTv2Data(c11Command("50", {0x77})); });
  ASSERT_TRUE(w.runUntil([&] { return w.recorder.c05().size() == 2; }));
  EXPECT_EQ(w.recorder.c05()[1].cmd, 0x50);
  EXPECT_EQ(w.recorder.c05()[1].data, (Bytes{0x09, 0x08}));
}

TEST(ChannelE2E, AudioJackReaderOverTheLoopback) {
  ChannelWorld w;
  w.jack.plug();
  SimHalvekReader reader;
  reader.attachJack(w.jack);
  auto& channel = ChannelWorld::channel();
  channel.setHVProjectCode(7);
  bool started = false;
  w.onWorker([&] { started = channel.CH3_startAudio(); });
  ASSERT_TRUE(started);

  const Bytes data = {0x10, 0x20, 0x30, 0x40};
  w.onWorker([&] { channel.GenerateCommand(0x21, false, data); });
  ASSERT_TRUE(w.runUntil([&] { return !w.recorder.c05().empty(); }, 5s));
  ASSERT_EQ(reader.commandCount(), 1U);
  EXPECT_TRUE(reader.commands()[0].crcOk);
  EXPECT_EQ(reader.commands()[0].payload, data);
  EXPECT_EQ(w.recorder.c05()[0].cmd, 0x21);
  EXPECT_EQ(w.recorder.c05()[0].data, data);
  // The command went out (2), the reply's signal began (3) and ended (4).
  const auto states = w.recorder.audioStates();
  EXPECT_NE(std::find(states.begin(), states.end(), 2), states.end());
  EXPECT_NE(std::find(states.begin(), states.end(), 3), states.end());
  EXPECT_NE(std::find(states.begin(), states.end(), 4), states.end());
}

TEST(ChannelE2E, Project13AudioCommandsAnsweredWithC11Frames) {
  ChannelWorld w;
  w.jack.plug();
  SimHalvekReader reader;
  halvek_sim::ReaderJackOptions options;
  options.framing = halvek_sim::ReaderFraming::C11;
  reader.attachJack(w.jack, options);
  auto& channel = ChannelWorld::channel();
  channel.setHVProjectCode(13);
  const Bytes payload = {0x05, 0x06, 0x07};
  w.onWorker([&] {
    channel.GenerateAudioCommand({{"apiCommandID", "A001"}, {"apiCommandData", payload}, {"isAudioCommand", true}});
  });
  ASSERT_TRUE(w.runUntil([&] { return !w.recorder.dicts().empty(); }, 5s));
  ASSERT_EQ(reader.commandCount(), 1U);
  EXPECT_TRUE(reader.commands()[0].crcOk);
  EXPECT_EQ(channelData(w.recorder.dicts()[0]), reader.commands()[0].payload);
}

// --- Faults on virtual time ------------------------------------------------------------------------------------

namespace {

// A project-13 reader connected over Bluetooth LE, with helpers to run one exchange.
struct BleSession {
  BleSession() {
    reader.attachBle(w.radio);
    ChannelWorld::channel().setHVProjectCode(13);
    connected = w.scanAndConnect() != nullptr;
  }
  void send(const Bytes& payload) {
    w.onWorker([&] { ChannelWorld::channel().sendBTv4Data(c11Command("A1", payload)); });
  }
  ChannelWorld w;
  SimHalvekReader reader;
  bool connected = false;
};

Bytes bytesOf(std::size_t n, uint8_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
  return b;
}

}  // namespace

TEST(ChannelE2EFaults, LinkLossMidFrameIsReportedOnceAndLeavesNoPartialFrame) {
  BleSession s;
  ASSERT_TRUE(s.connected);
  s.reader.queueFault(ReaderFault::DisconnectMidFrame);
  s.send(bytesOf(40, 1));
  ASSERT_TRUE(s.w.runUntil([&] { return s.w.recorder.has("bt4 disconnected HALVEK READER"); }));
  s.w.sim.runFor(3s);
  EXPECT_EQ(s.w.recorder.countOf("bt4 disconnected HALVEK READER"), 1);
  EXPECT_TRUE(s.w.recorder.dicts().empty());
  EXPECT_TRUE(ChannelWorld::channel().tempReceivedBTData().empty());
  EXPECT_FALSE(ChannelWorld::channel().isConnectedBTv4Device());
  // Sending on the lost link does nothing and returns.
  s.send({0x01});
  EXPECT_EQ(s.reader.commandCount(), 1U);
}

TEST(ChannelE2EFaults, SilentReaderLeavesTheLinkUsable) {
  BleSession s;
  ASSERT_TRUE(s.connected);
  s.reader.queueFault(ReaderFault::Silence);
  s.send({0x01, 0x02});
  s.w.sim.runFor(5s);
  EXPECT_TRUE(s.w.recorder.dicts().empty());
  EXPECT_EQ(s.reader.commandCount(), 1U);
  s.send({0x03});
  ASSERT_TRUE(s.w.runUntil([&] { return s.w.recorder.dicts().size() == 1; }));
  EXPECT_EQ(channelData(s.w.recorder.dicts()[0]), s.reader.commands()[1].payload);
}

TEST(ChannelE2EFaults, DuplicatedNotificationGivesOneErrorThenTheLinkRecovers) {
  BleSession s;
  ASSERT_TRUE(s.connected);
  s.reader.queueFault(ReaderFault::DuplicateChunk);
  s.send(bytesOf(40, 3));
  s.w.sim.runFor(3s);
  const auto records = s.w.recorder.dicts();
  ASSERT_EQ(records.size(), 1U);
  EXPECT_EQ(platform::stringFor(records[0], "ChannelValidationError").value_or(""), "ChannelValidationError_Crc");
  EXPECT_TRUE(ChannelWorld::channel().tempReceivedBTData().empty());
  s.send({0x07, 0x08});
  ASSERT_TRUE(s.w.runUntil([&] { return s.w.recorder.dicts().size() == 2; }));
  EXPECT_EQ(channelData(s.w.recorder.dicts()[1]), s.reader.commands()[1].payload);
}

TEST(ChannelE2EFaults, AccessoryFaults) {
  ChannelWorld w;
  SimHalvekReader reader;
  auto& accessory = reader.attachAccessory();
  auto& channel = ChannelWorld::channel();
  channel.setHVProjectCode(7);
  channel.connectBTv2(std::any(accessory.accessory()));
  ASSERT_TRUE(w.runUntil([&] { return w.recorder.has("bt2 connected"); }));
  const auto send = [&](uint8_t cmd) {
    w.onWorker([&] { channel.sendBTv2Data_OldCmdFormat({{"cCmdID", cmd}, {"data", bytesOf(30, cmd)}}); });
  };

  // A reply with a bad CRC is one validation event (12), nothing else.
  reader.queueFault(ReaderFault::CorruptCrc);
  send(0x31);
  w.sim.runFor(2s);
  EXPECT_EQ(w.recorder.countOf("event 12"), 1);
  EXPECT_TRUE(w.recorder.c05().empty());

  // Chunked replies reassemble.
  reader.setChunkSize(3);
  send(0x32);
  ASSERT_TRUE(w.runUntil([&] { return w.recorder.c05().size() == 1; }));
  EXPECT_EQ(w.recorder.c05()[0].data, bytesOf(30, 0x32));

  // The link goes down inside a reply: one disconnection, the partial frame is discarded.
  reader.queueFault(ReaderFault::DisconnectMidFrame);
  send(0x33);
  w.sim.runFor(3s);
  EXPECT_EQ(w.recorder.countOf("bt2 disconnected"), 1);
  EXPECT_EQ(w.recorder.c05().size(), 1U);
  EXPECT_TRUE(channel.tempReceivedBTData().empty());
  EXPECT_FALSE(channel.isConnectedBTv2Device());
}
