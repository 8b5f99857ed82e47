// What the reader's resend mark decides, over each link, plain and enciphered under a session token: a frame marked
// as resent whose first copy was decoded is acknowledged again and decoded no more, even when its handling ended
// the exchange; a frame without the mark is always a new message; a resent frame whose first copy was lost on the
// link is the only copy and is decoded.
#include "tests/drivers/halvek/sdk/legacy/dadidar0/DadiDar0World.h"
#include "tools/halvek/legacy/DadiDar0LegacyResponder_DeviceReplies.h"

namespace dadidar0_test {
namespace {

constexpr uint8_t kResent = 0x01;

Bytes hex(const std::string& s) { return platform::fromHex(s).value(); }

struct Setting {
  ReaderLink link;
  bool enciphered;
};

std::string nameOf(const Setting& s) {
  const char* link = s.link == ReaderLink::Ble ? "BluetoothLE" : s.link == ReaderLink::Accessory ? "Accessory" : "Jack";
  return std::string(link) + (s.enciphered ? "Enciphered" : "Plain");
}
std::string settingName(const testing::TestParamInfo<Setting>& info) { return nameOf(info.param); }
void PrintTo(const Setting& s, std::ostream* os) { *os << nameOf(s); }

class Resends : public testing::TestWithParam<Setting> {
 protected:
  // A fresh reader on the link of the setting, its frames enciphered under a session token when the setting says so.
  std::unique_ptr<DadiDar0World> connect() {
    auto world = std::make_unique<DadiDar0World>(GetParam().link);
    if (GetParam().enciphered) {
      const Bytes token = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
      drennik::ZazEvezov3_SessionTokenUtility::sharedInstance().setCurrentSessionToken(platform::toHex(token), "test");
      world->responder->setSessionToken(token);
    }
    return world;
  }
};

// Requests, and replies whose handling clears the command state and the history (transaction result, amount typed
// on the reader, end of printing). Callback lines as the recorder writes them, from each message's meaning.
TEST_P(Resends, ResentCopyIsAcknowledgedAgainButNotDecodedAndAnUnmarkedOneIsNew) {
  struct Case {
    uint8_t id;
    Bytes payload;
    std::string line;
  };
  const std::vector<Case> cases = {
      {0x11, {0x00}, "result 87"},
      {0x57, hex("0840000000001000"), "amount 10.00 0.00 0.00 840"},
      {0x5B, {}, "printEnd"},
      {0x0B, {}, "requestPin"},
      {0x25, {}, "requestFinalConfirm"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto world = connect();
    ASSERT_TRUE(world->connected);
    world->send({Frame{c.id, c.payload}});
    ASSERT_EQ(world->recorder.lines(), std::vector<std::string>{c.line});
    world->send({Frame{c.id, c.payload, kResent}});
    EXPECT_EQ(world->recorder.lines(), std::vector<std::string>{c.line});
    const Bytes ack{c.id, 0x00};
    EXPECT_EQ(world->responder->hostAcks(), (std::vector<Bytes>{ack, ack}));
    world->send({Frame{c.id, c.payload}});
    EXPECT_EQ(world->recorder.lines(), (std::vector<std::string>{c.line, c.line}));
    EXPECT_EQ(world->responder->hostAcks().size(), 3U);
  }
}

// The middle part of a reply in parts reaches this side only as the reader's resend: it is the part's only copy.
TEST_P(Resends, PartThatArrivesOnlyAsAResendIsDecoded) {
  struct Case {
    uint8_t id;
    Bytes data;
    std::size_t perPart;
    std::string line;
  };
  const std::vector<Case> cases = {
      {0x6F, hex("FF82410CFF824200FF824200FF824200"), 6, "capkList 3"},
      {0x6D, hex("9F01029F0203"), 2, "emvReport 9F01029F0203"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto world = connect();
    ASSERT_TRUE(world->connected);
    auto parts = DadiDar0LegacyResponder::blocks(c.id, c.data, c.perPart);
    ASSERT_EQ(parts.size(), 3U);
    parts[1].status = kResent;
    world->send(parts);
    EXPECT_EQ(world->recorder.lines(), std::vector<std::string>{c.line});
    EXPECT_EQ(world->responder->hostAcks().size(), 3U);
  }
}

// Replies that fit in one frame, resent a second after their first copy: an empty EMV card-data reply and the
// encrypted data of a one-block request (part 1 of 1: the key serial number, then the data; its check byte is
// framed in the clear, so the simulated reader sends it on plain links only).
TEST_P(Resends, OneFrameReplyResentIsDecodedOnce) {
  const std::string ksn = "FFFF0102030405060708";
  struct Case {
    Frame frame;
    std::function<void()> request;
    std::string line;
    bool plainOnly;
  };
  const std::vector<Case> cases = {
      {Frame{0x2D, {}}, nullptr, "emvCardData ", false},
      {Frame{0x43, halvek_sim::dadidar0_replies::withCheckByte(hex("0101" + ksn + "AAAA"))},
       [] { ctl().encryptData("1122"); }, "encrypted AAAA " + ksn, true},
  };
  for (const auto& c : cases) {
    if (c.plainOnly && GetParam().enciphered) continue;
    SCOPED_TRACE(c.line);
    auto world = connect();
    ASSERT_TRUE(world->connected);
    if (c.request) {
      world->responder->setAnswer(0x42, Answer{0x00, {}});
      c.request();
      ASSERT_TRUE(world->runUntil([&] { return world->responder->countOf(0x42) == 1; }));
      world->runFor(500ms);
    }
    world->send({c.frame});
    ASSERT_TRUE(world->waitFor(c.line));
    world->runFor(1s);
    Frame resent = c.frame;
    resent.status = kResent;
    world->send({resent});
    world->runFor(1s);
    EXPECT_EQ(world->recorder.lines(), std::vector<std::string>{c.line});
    const Bytes ack{c.frame.id, 0x00};
    EXPECT_EQ(world->responder->hostAcks(), (std::vector<Bytes>{ack, ack}));
  }
}

INSTANTIATE_TEST_SUITE_P(DadiDar0, Resends,
                         testing::Values(Setting{ReaderLink::Ble, false}, Setting{ReaderLink::Ble, true},
                                         Setting{ReaderLink::Accessory, false}, Setting{ReaderLink::Accessory, true},
                                         Setting{ReaderLink::Jack, false}, Setting{ReaderLink::Jack, true}),
                         settingName);

// The start-up message has no status byte of its own and is never a repeat: the reader that comes up twice on a
// Bluetooth link is reported twice, also right after a frame marked as resent (whose first copy was lost).
class StartUps : public Resends {};

TEST_P(StartUps, EachStartUpIsReportedAfterAResentFrame) {
  auto world = connect();
  ASSERT_TRUE(world->connected);
  const std::string connected = GetParam().link == ReaderLink::Ble ? "btv4Connected" : "btv2Connected";
  world->send({Frame{0x25, {}, kResent}});
  ASSERT_EQ(world->recorder.lines(), std::vector<std::string>{"requestFinalConfirm"});
  for (int i = 0; i < 2; ++i) {
    world->responder->sendStartUp();
    world->runFor(500ms);
  }
  EXPECT_EQ(world->recorder.lines(), (std::vector<std::string>{"requestFinalConfirm", connected, connected}));
}

INSTANTIATE_TEST_SUITE_P(DadiDar0, StartUps,
                         testing::Values(Setting{ReaderLink::Ble, false}, Setting{ReaderLink::Ble, true},
                                         Setting{ReaderLink::Accessory, false}, Setting{ReaderLink::Accessory, true}),
                         settingName);

}  // namespace
}  // namespace dadidar0_test
