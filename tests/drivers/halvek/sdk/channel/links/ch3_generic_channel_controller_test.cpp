// The channel facade on its own: life cycle, project settings, worker threads, audio states, reassembly of
// Bluetooth chunks (C11 length framing and AABB stuffing), validator verdicts, C08 packets, stuffing and history.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "drivers/halvek/sdk/channel/audio/CH3_AE_AudioPlayerAndRecorder.h"
#include "drivers/halvek/sdk/channel/audio/CH3_AE_ManchesterState.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_Crc.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_Encryption_TripleDES_SC.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_HexText.h"
#include "platform/Console.h"
#include "platform/core/HeldLocks.h"
#include "platform/core/Thread.h"
#include "tests/drivers/halvek/sdk/channel/links/ChannelLinkFixture.h"
#include "tools/halvek/SimHalvekReader.h"
#include "tests/support/HexFixtures.h"

using namespace std::chrono_literals;
using channel_test::ChannelWorld;
using drennik::CH3_GenericChannelController;
using halvek_sim::SimHalvekReader;
using platform::Bytes;
using platform::Dictionary;

namespace {

Bytes hex(const char* text) { return test_support::hexBytes(text); }

// Feeds Bluetooth LE chunks to the facade as the Bluetooth LE controller does, then lets time pass.
void feed(ChannelWorld& w, const std::vector<Bytes>& chunks, platform::Duration after = 10ms) {
  for (const auto& c : chunks) ChannelWorld::channel().onBTv4DataReceived(c);
  w.sim.runFor(after);
}

}  // namespace

TEST(ChannelController, FreshStateAndVersion) {
  ChannelWorld w;
  auto& c = ChannelWorld::channel();
  EXPECT_EQ(CH3_GenericChannelController::getCH3_GenericChannelControllerVersion(), "A1B1B1_C2031");
  EXPECT_EQ(c.objHVProjectCode(), 2);
  EXPECT_FALSE(c.isEnableCommandHistory());
  EXPECT_EQ(c.audioState(), 0);
  EXPECT_FALSE(c.isConnectedUsbDevice());
}

TEST(ChannelController, AddToThreadPicksTheWorkerByName) {
  ChannelWorld w;
  platform::Mutex m;
  std::map<std::string, std::string> ranOn;
  for (const char* name : {"timerThread", "sendAndDecodeThread", "anything else"}) {
    ChannelWorld::channel().addToThread(name, [&, name] {
      std::lock_guard<platform::Mutex> g(m);
      ranOn[name] = platform::Thread::currentName();
    });
  }
  w.sim.runFor(10ms);
  std::lock_guard<platform::Mutex> g(m);
  EXPECT_EQ(ranOn, (std::map<std::string, std::string>{{"timerThread", "timerThread"},
                                                       {"sendAndDecodeThread", "sendAndDecodeThread"},
                                                       {"anything else", "sendAndDecodeThread"}}));
}

TEST(ChannelController, ProjectSettingsChooseTheAudioReceiveRates) {
  ChannelWorld w;
  auto& c = ChannelWorld::channel();
  struct Case {
    int code;
    std::optional<double> rate2Option;
    double rate1;
    double rate2;
  };
  // Project 3 has one receive path: its second decoder is marked -1, not fed.
  for (const Case& k :
       {Case{7, std::nullopt, 7350, 4000}, Case{7, 3000.0, 7350, 3000}, Case{3, std::nullopt, 2000, -1}}) {
    Dictionary options;
    if (k.rate2Option) options["decoderDataRate2"] = *k.rate2Option;
    c.setHVProjectCode(k.code, &options);
    auto* unit = c.objAudioPlayerAndRecorder();
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(unit->decoderController1().inputDataRate(), k.rate1) << k.code;
    EXPECT_EQ(unit->decoderController2().inputDataRate(), k.rate2) << k.code;
  }
  EXPECT_FALSE(c.isEnableCommandHistory());  // project 3 keeps none

  // With audio running, a decoder takes its stored rate at its first block of samples: the first one now
  // receives at 2000, the second never runs and keeps the receiver's initial rate (not the 3000 stored above).
  w.jack.plug();
  bool started = false;
  w.onWorker([&] { started = c.CH3_startAudio(); });
  ASSERT_TRUE(started);
  w.sim.runFor(200ms);
  auto* unit = c.objAudioPlayerAndRecorder();
  unit->stopPlayerAndRecorderAndReset();
  EXPECT_EQ(unit->decoderController1().realtimeDecoder().dataRate(), 2000u);
  static_assert(drennik::CH3_AE_ManchesterState::kDefaultDataRate != 3000);
  EXPECT_EQ(unit->decoderController2().realtimeDecoder().dataRate(), drennik::CH3_AE_ManchesterState::kDefaultDataRate);
}

TEST(ChannelController, AudioStateNotifications) {
  ChannelWorld w;
  auto& c = ChannelWorld::channel();
  w.recorder.clear();
  for (int s : {2, 2, 3, 3, 1, 1, 4}) c.TriggerCallback_AudioStateChange(s);
  // 2 always notifies, a repeated 3 does not, 1 never does (it stores 0 while audio is stopped).
  EXPECT_EQ(w.recorder.audioStates(), (std::vector<int>{2, 2, 3, 4}));
  EXPECT_EQ(c.audioState(), 4);
}

TEST(ChannelController, ReleaseOnceAndRebuildOnNewDelegate) {
  ChannelWorld w;
  auto& c = ChannelWorld::channel();
  c.setHVProjectCode(7);
  c.releaseSharedController();
  EXPECT_TRUE(c.isReleasedAudioResource());
  EXPECT_EQ(c.objCommandFormatBuilder(), nullptr);
  c.releaseSharedController();
  // An audio command on a released controller is refused with event 7.
  w.onWorker([&] { c.GenerateCommand(0x21, false, {0x01}); });
  EXPECT_TRUE(w.recorder.has("event 7"));
  c.setDelegate(&w.recorder);
  EXPECT_FALSE(c.isReleasedAudioResource());
  EXPECT_NE(c.objCommandFormatBuilder(), nullptr);
  EXPECT_EQ(c.objHVProjectCode(), 2);
}

TEST(ChannelController, PlugEventsFollowDetectDeviceChange) {
  ChannelWorld w;
  auto& c = ChannelWorld::channel();
  c.KvoResultHandler_AudioController(300);
  c.KvoResultHandler_AudioController(301);
  EXPECT_FALSE(w.recorder.has("plugged"));
  EXPECT_FALSE(w.recorder.has("unplugged"));
  c.setDetectDeviceChange(true);
  c.KvoResultHandler_AudioController(401);
  c.KvoResultHandler_AudioController(402);
  EXPECT_EQ(w.recorder.lines(), (std::vector<std::string>{"plugged", "unplugged"}));
  // Audio controller failures become channel events.
  w.recorder.clear();
  for (int code : {5, 7, 8, 10, 501}) c.KvoResultHandler_AudioController(code);
  EXPECT_EQ(w.recorder.lines(),
            (std::vector<std::string>{"event 1", "event 2", "event 3", "event 10", "event 11"}));
}

// --- C11 reassembly (project 13) -------------------------------------------------------------------------------

TEST(ChannelReassemblyC11, FramesAreCutByTheirLength) {
  ChannelWorld w;
  auto& c = ChannelWorld::channel();
  c.setHVProjectCode(13);
  const Bytes f1 = SimHalvekReader::c11Frame(0x00, 0x00, {0x01, 0x02, 0x03});
  const Bytes f2 = SimHalvekReader::c11Frame(0x01, 0x00, {0x04});

  // A frame in three chunks, then two frames in one chunk.
  feed(w, {Bytes(f1.begin(), f1.begin() + 2), Bytes(f1.begin() + 2, f1.begin() + 5), Bytes(f1.begin() + 5, f1.end())});
  Bytes both = f1;
  both.insert(both.end(), f2.begin(), f2.end());
  feed(w, {both});
  const auto records = w.recorder.dicts();
  ASSERT_EQ(records.size(), 3U);
  EXPECT_EQ(*platform::lookup(records[0], "channelData")->bytesValue(), (Bytes{0x01, 0x02, 0x03}));
  EXPECT_EQ(*platform::lookup(records[2], "channelData")->bytesValue(), (Bytes{0x04}));
  EXPECT_EQ(platform::integerFor(records[2], "channelStatus"), 1);
  EXPECT_TRUE(c.tempReceivedBTData().empty());
}

TEST(ChannelReassemblyC11, OldPrefixDecodesAtOnceAndHalfFramesExpire) {
  ChannelWorld w;
  auto& c = ChannelWorld::channel();
  c.setHVProjectCode(13);
  feed(w, {{0xAA, 0x51, 0x00}});
  EXPECT_EQ(c.receivedAudioData(), (Bytes{0xAA, 0x51, 0x00}));
  EXPECT_TRUE(c.tempReceivedBTData().empty());

  // A frame starting 0x4D waits for its announced length.
  feed(w, {{0x4D, 0x00, 0x00, 0x05, 0x01}});
  EXPECT_EQ(c.tempReceivedBTData().size(), 5U);
  // Half a frame followed by 1.5 s of silence is discarded; the next chunk starts afresh.
  w.sim.runFor(1500ms);
  EXPECT_TRUE(c.tempReceivedBTData().empty());
  feed(w, {SimHalvekReader::c11Frame(0x00, 0x00, {0x09})});
  ASSERT_FALSE(w.recorder.dicts().empty());
  EXPECT_EQ(*platform::lookup(w.recorder.dicts().back(), "channelData")->bytesValue(), (Bytes{0x09}));
}

TEST(ChannelReassemblyC11, StartUpMarkerBypassesReassembly) {
  ChannelWorld w;
  auto& c = ChannelWorld::channel();
  c.setHVProjectCode(13);
  feed(w, {{0x00, 0x00, 0x00}});  // a partial frame is buffered
  const Bytes marker = hex("6607003F000003E801BD");
  feed(w, {marker});
  EXPECT_EQ(c.receivedAudioData(), marker);
  EXPECT_TRUE(c.tempReceivedBTData().empty());
  ASSERT_FALSE(w.recorder.dicts().empty());
  EXPECT_EQ(platform::boolFor(w.recorder.dicts().back(), "SwitchAPI_isBT0x66StartUpResponse"), true);
}

TEST(ChannelReassemblyC11, ABurstOfManyFramesInOneChunkIsCutWithoutRecursion) {
  ChannelWorld w;
  auto& c = ChannelWorld::channel();
  c.setHVProjectCode(13);
  // Tens of thousands of all-zero acknowledgements back to back (to the host, a run of zeros on the line), then a
  // frame with data: the zeros go, without a stack of calls for them, and the frame still arrives.
  const Bytes ack = SimHalvekReader::c11Frame(0x00, 0x00, {});
  Bytes burst;
  for (int i = 0; i < 60000; ++i) burst.insert(burst.end(), ack.begin(), ack.end());
  const Bytes last = SimHalvekReader::c11Frame(0x00, 0x00, {0x42});
  burst.insert(burst.end(), last.begin(), last.end());
  feed(w, {burst}, 5s);
  EXPECT_TRUE(c.tempReceivedBTData().empty());
  EXPECT_EQ(c.receivedAudioData(), last);
}

namespace {

// Cuts `bytes` into Bluetooth LE notifications of 20 bytes, as a reader sends a frame.
std::vector<Bytes> notifications(const Bytes& bytes) {
  std::vector<Bytes> out;
  for (std::size_t at = 0; at < bytes.size(); at += 20) {
    out.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                     bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), at + 20)));
  }
  return out;
}

template <typename T>
std::vector<T> operator+(std::vector<T> a, const std::vector<T>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A reader's reply as it travels in a C11 frame: its payload is one command, identifier 83 01, status 00, the
// data's length (two bytes, high first), the data and the CRC-8 of all before it.
constexpr std::size_t kReplyHead = 5;
Bytes replyPayload(const Bytes& data) {
  Bytes p{0x83, 0x01, 0x00, static_cast<uint8_t>(data.size() >> 8), static_cast<uint8_t>(data.size() & 0xFF)};
  p.insert(p.end(), data.begin(), data.end());
  p.push_back(drennik::CH3_crc8(p));
  return p;
}
Bytes c11Reply(uint8_t status, const Bytes& data) { return SimHalvekReader::c11Frame(status, 0x00, replyPayload(data)); }

// What the facade reported for each frame: the data of the reply it carries in hexadecimal (its whole payload when
// that is no reply), or "crc" for a frame that failed its check (the host then asks the reader to send its frame
// again).
std::vector<std::string> reported(const channel_test::Recorder& recorder) {
  std::vector<std::string> out;
  for (const Dictionary& d : recorder.dicts()) {
    const auto error = platform::stringFor(d, "ChannelValidationError");
    const platform::Value* data = platform::lookup(d, "channelData");
    if (error) {
      out.push_back(*error == "ChannelValidationError_Crc" ? "crc" : *error);
    } else if (!data || !data->bytesValue()) {
      out.push_back("?");
    } else {
      const Bytes& p = *data->bytesValue();
      const bool reply = p.size() > kReplyHead && replyPayload(Bytes(p.begin() + kReplyHead, p.end() - 1)) == p;
      out.push_back(drennik::CH3_bytesToHex(reply ? Bytes(p.begin() + kReplyHead, p.end() - 1) : p));
    }
  }
  return out;
}

}  // namespace

// A reader that talks noise just before a frame: the start of a header whose length swallows the frame behind it,
// a cut header, bytes that frame nothing. The frame is still taken, once (or, when the noise held only part of it,
// refused and then taken as the reader sends it again), and the frames after it are read in step.
TEST(ChannelReassemblyC11, NoiseBeforeAFrameLosesNeitherItNorTheFramesAfterIt) {
  // A header claiming 64 bytes of payload (69 in all).
  const Bytes falseHeader = hex("000000405A");
  // A frame longer than that claim, whose payload holds a run of zeros (as card data does: five zero bytes are an
  // empty frame of their own) that ends its fifth notification (frame bytes 95 to 99: the header, the reply's
  // head, then data bytes 86 to 90).
  Bytes data(100, 0x5A);
  std::fill(data.begin() + 86, data.begin() + 91, 0x00);
  const Bytes frame = c11Reply(0x00, data);
  const Bytes shortFrame = c11Reply(0x00, hex("0102030405"));  // inside the claim
  const std::string payload = drennik::CH3_bytesToHex(data);
  const Bytes damaged = [&] {
    Bytes d = frame;
    d.back() ^= 0x5A;
    return d;
  }();
  const Bytes halfFrame(frame.begin(), frame.begin() + 40);
  const Bytes restOfFrame(frame.begin() + 40, frame.end());
  // A frame with a good check byte inside the noise, and noise behind it: it does not run to the last byte.
  const Bytes lookAlike = c11Reply(0x00, hex("DEAD"));
  // A frame whose reply data carries such a look-alike 20 bytes in, sent with its length hit from 106 to 24: the
  // header's span (4 + 24 + a check byte) then ends just before the look-alike (after the header, the reply's head
  // and 20 data bytes), which is what remains of the frame, not a frame.
  Bytes carried(20, 0x5A);
  carried.insert(carried.end(), lookAlike.begin(), lookAlike.end());
  carried.resize(100, 0x5A);
  const Bytes carrier = c11Reply(0x00, carried);
  Bytes lengthHit = carrier;
  lengthHit[3] = 0x18;
  struct Case {
    const char* name;
    std::vector<Bytes> chunks;
    std::vector<std::string> expected;
    // Rows that must not lean on the 1.4 s of quiet after which a half frame is given up are read sooner.
    platform::Duration settle = 2s;
  };
  const Case cases[] = {
      {"false header, then a frame in one write", {falseHeader, frame}, {payload}},
      {"false header, then a frame in two writes", {falseHeader, halfFrame, restOfFrame}, {payload}},
      {"false header, then a frame it swallows whole", {falseHeader, shortFrame}, {"0102030405"}},
      {"false header, then two frames in one write", {falseHeader, shortFrame + frame}, {"0102030405", payload}},
      // The claimed length ends inside the frame's notifications: the host refuses the mix, the rest of the frame
      // arrives, then the reader's resend.
      {"false header, then a frame in notifications and its resend",
       std::vector<Bytes>{falseHeader} + notifications(frame) + notifications(frame),
       {"crc", payload}},
      {"cut header, then a frame", {hex("000040"), frame}, {payload}},
      {"garbage, then a frame", {hex("1337FF005AA5C30210EE417F"), frame}, {payload}},
      // A frame damaged on its way is refused, and its resend taken, as before.
      {"damaged frame, then its resend", notifications(damaged) + notifications(frame), {"crc", payload}},
      {"false header, a look-alike and noise in one write, then a frame",
       {falseHeader, lookAlike + hex("1337C0"), frame},
       {payload},
       100ms},
      // After a damaged frame no header is trusted: its remains (a look-alike first) are not read as frames.
      {"frame with its length hit, then its resend",
       notifications(lengthHit) + notifications(carrier),
       {"crc", drennik::CH3_bytesToHex(carried)},
       100ms},
  };
  const Bytes next = c11Reply(0x01, hex("4242"));
  for (const Case& k : cases) {
    ChannelWorld w;
    auto& c = ChannelWorld::channel();
    c.setHVProjectCode(13);
    feed(w, k.chunks, k.settle);
    EXPECT_EQ(reported(w.recorder), k.expected) << k.name;
    // The next frame of the reader, a moment later, is read in step.
    w.recorder.clear();
    feed(w, notifications(next), 100ms);
    EXPECT_EQ(reported(w.recorder), std::vector<std::string>{"4242"}) << k.name;
    EXPECT_TRUE(c.tempReceivedBTData().empty()) << k.name;
  }
}

// Noise on the link before a frame and between two: runs of zeros, low-entropy bytes (00 01 02 FF), empty frames
// with good check bytes inside the noise, false headers. Each of the reader's frames is taken once, at once, and
// nothing else is reported: no empty frame (a false status 3 or 7 would end the session or the channel), and no
// refusal for a run of zeros. Noise that opens like a frame and fails its check is refused: it cannot be told
// from a damaged frame, whose refusal makes the reader send it again. The noise comes in a write of its own,
// behind a frame in the same write, or (zero runs, as a link that pads its writes) ahead of the next frame.
// Check bytes, worked apart (CRC-8, polynomial 07, initial 00): 03 00 00 00 gives 3A, 07 00 00 00 gives 62;
// 01 00 00 02 FF 00 gives 28, not the 01 that follows; 02 00 00 00 gives 2C, not FF.
TEST(ChannelReassemblyC11, NoiseBeforeAndBetweenFramesMakesNoFrameAndLosesNone) {
  const Bytes first = c11Reply(0x00, hex("0102030405"));
  const Bytes second = c11Reply(0x00, hex("4242"));
  const Bytes resent = c11Reply(0x40, hex("4343"));  // marked as sent again
  const Bytes third = c11Reply(0x00, hex("4444"));
  struct Noise {
    const char* name;
    Bytes bytes;
    bool zeros;  // a run of zeros: never refused, and it may lead the next frame's write
  };
  const Noise noises[] = {
      {"1 zero", Bytes(1, 0x00), true},
      {"2 zeros", Bytes(2, 0x00), true},
      {"4 zeros", Bytes(4, 0x00), true},
      {"5 zeros", Bytes(5, 0x00), true},
      {"7 zeros", Bytes(7, 0x00), true},
      {"23 zeros", Bytes(23, 0x00), true},
      {"low entropy, a long length", hex("000102FF000102FF000102FF"), false},
      {"low entropy, a short length and a wrong check byte", hex("01000002FF000102"), false},
      {"low entropy, no length and a wrong check byte", hex("02000000FF01"), false},
      {"an empty frame with status 7, then zeros", hex("0700000062000000"), false},
      {"zeros, then an empty frame with status 3", hex("000003000000" "3A"), false},
      {"empty frames with status 3 and 7 back to back", hex("030000003A" "0700000062"), false},
      {"a false header", hex("000000405A"), false},
      {"a false header and garbage", hex("000000405A1337C0FFEE00429901"), false},
  };
  const std::string one = "0102030405";
  const std::string two = "4242";
  for (const Noise& n : noises) {
    struct Placement {
      const char* name;
      std::vector<Bytes> chunks;
      std::vector<std::string> frames;
    };
    std::vector<Placement> placements = {
        {"before, in its own write", {n.bytes, first}, {one}},
        {"between, in its own write", {first, n.bytes, second}, {one, two}},
        {"between, behind a frame in its write", {first + n.bytes, second}, {one, two}},
        {"between, before a frame sent again", {first, n.bytes, resent}, {one, "4343"}},
    };
    if (n.zeros) {
      placements.push_back({"before, ahead of a frame in its write", {n.bytes + first}, {one}});
      placements.push_back({"between, ahead of a frame in its write", {first, n.bytes + second}, {one, two}});
    }
    for (const Placement& p : placements) {
      SCOPED_TRACE(std::string(n.name) + ", " + p.name);
      ChannelWorld w;
      auto& c = ChannelWorld::channel();
      c.setHVProjectCode(13);
      for (const Bytes& chunk : p.chunks) feed(w, {chunk}, 20ms);
      w.sim.runFor(100ms);  // well within the 1.4 s after which a half frame is given up
      std::vector<std::string> frames;
      int refusals = 0;
      for (const std::string& r : reported(w.recorder)) {
        if (r == "crc") {
          ++refusals;
        } else {
          frames.push_back(r);
        }
      }
      EXPECT_EQ(frames, p.frames);
      if (n.zeros) {
        EXPECT_EQ(refusals, 0);
      }
      EXPECT_LE(refusals, 1);
      // In step again: the reader's next frame is read as it comes.
      w.recorder.clear();
      feed(w, {third}, 100ms);
      EXPECT_EQ(reported(w.recorder), std::vector<std::string>{"4444"});
      EXPECT_TRUE(c.tempReceivedBTData().empty());
    }
  }
}

// 1 to 32 bytes, each one of 00, 01, 02 and FF (a quiet or glitching link), drawn from std::mt19937 seeded with
// `seed` (its output is fixed by the standard, so each seed gives the same burst everywhere).
Bytes lowEntropyBurst(uint32_t seed) {
  constexpr uint8_t kAlphabet[] = {0x00, 0x01, 0x02, 0xFF};
  std::mt19937 rng(seed);
  Bytes burst(1 + rng() % 32);
  for (uint8_t& b : burst) b = kAlphabet[rng() % 4];
  return burst;
}

// Low-entropy bursts between two of the reader's frames, each burst a write of its own or behind the first frame
// in its write: both frames are taken, and nothing else is made of the noise (a false frame would reach the
// controller as a reply, or as a comm error). The seeds are ones whose bursts made a false frame before, each
// with the burst it gives: 164 (0201000201FF00FF02FF0000FF020201FF00FF00FFFFFFFF02: a frame with block index 1
// of 0 in it), 1612 (02FF000100: a header whose length ran one byte into the second frame, whose first byte then
// made its check byte right), 2046 (FF02000100, the same), 3666 (FF0200010000FFFF...: a frame with payload 00 and
// a negative acknowledgement's status in it).
TEST(ChannelReassemblyC11, LowEntropyBurstsBetweenTwoFramesMakeNoFrame) {
  const Bytes first = c11Reply(0x00, hex("DF590101"));
  const Bytes second = c11Reply(0x00, hex("DF590102"));
  const std::vector<std::string> both = {"DF590101", "DF590102"};
  const struct {
    uint32_t seed;
    bool behindTheFirst;  // the burst shares the first frame's write
  } rows[] = {
      {164, false},  {164, true},  {1612, false}, {1612, true},
      {2046, false}, {2046, true}, {3666, false}, {3666, true},
  };
  for (const auto& row : rows) {
    const Bytes noise = lowEntropyBurst(row.seed);
    SCOPED_TRACE("seed " + std::to_string(row.seed) + ", burst " + drennik::CH3_bytesToHex(noise) +
                 (row.behindTheFirst ? ", behind the first frame" : ", a write of its own"));
    ChannelWorld w;
    ChannelWorld::channel().setHVProjectCode(13);
    const std::vector<Bytes> writes =
        row.behindTheFirst ? std::vector<Bytes>{first + noise, second} : std::vector<Bytes>{first, noise, second};
    for (const Bytes& write : writes) feed(w, {write}, 20ms);
    w.sim.runFor(100ms);  // well within the 1.4 s after which a half frame is given up
    std::vector<std::string> frames;
    int refusals = 0;
    for (const std::string& r : reported(w.recorder)) {
      if (r == "crc") {
        ++refusals;
      } else {
        frames.push_back(r);
      }
    }
    EXPECT_EQ(frames, both);
    EXPECT_LE(refusals, 1);  // noise that opens like a frame and fails its check is refused, as a damaged frame
  }
}

// A reader on old firmware answers on a C11 link in its old protocol. Its five-byte frames ('N' or 'Q', a byte,
// a length of 0000, the CRC-8 of the four bytes before it) end on the same check byte as an empty C11 frame with
// status 4E or 51 (an acknowledgement asking for a block again, marked as sent again): each is still taken as the
// old protocol's frame, wherever it stands in the reader's writes, never as an acknowledgement or as noise. Check
// bytes worked apart (bitwise CRC-8 in python, polynomial 07): 4E010000 gives 34, 4E020000 gives 89, 51010000
// gives 81.
TEST(ChannelReassemblyC11, AFiveByteOldProtocolFrameIsNoAcknowledgement) {
  const Bytes n1 = hex("4E01000034");
  const Bytes n2 = hex("4E02000089");
  const Bytes q1 = hex("5101000081");
  const Bytes reply = c11Reply(0x00, hex("DF590101"));
  // What the facade reported, in order: "old" and the frame for an old-protocol frame, else as `reported`.
  const auto heard = [](const channel_test::Recorder& recorder) {
    std::vector<std::string> out;
    for (const Dictionary& d : recorder.dicts()) {
      if (platform::boolFor(d, "SwitchAPI_isReceivedOldFirmwareCommand") == true) {
        const platform::Value* data = platform::lookup(d, "SwitchAPI_OldCommandData");
        out.push_back("old " + (data && data->bytesValue() ? drennik::CH3_bytesToHex(*data->bytesValue()) : "?"));
      } else if (platform::lookup(d, "channelDataLength")) {
        out.push_back("channel " + std::to_string(platform::integerFor(d, "channelStatus").value_or(-1)));
      } else {
        out.push_back("other");
      }
    }
    return out;
  };
  const struct {
    const char* name;
    std::vector<Bytes> writes;
    bool accessory;  // on the accessory's stream, whose reads may split or join the reader's writes
    std::vector<std::string> expected;
  } cases[] = {
      {"alone in its write", {n1}, false, {"old 4E01000034"}},
      {"two in one write", {n1 + n2}, false, {"old 4E01000034", "old 4E02000089"}},
      {"'Q' then 'N' in one write", {q1 + n1}, false, {"old 5101000081", "old 4E01000034"}},
      {"behind a reply in its write", {reply + n1}, false, {"channel 0", "old 4E01000034"}},
      {"two in one read of the accessory's stream", {n1 + n2}, true, {"old 4E01000034", "old 4E02000089"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChannelWorld w;
    auto& channel = ChannelWorld::channel();
    channel.setHVProjectCode(13);
    for (const Bytes& write : c.writes) {
      if (c.accessory) {
        channel.onBTv2DataReceived(write);
      } else {
        channel.onBTv4DataReceived(write);
      }
      w.sim.runFor(20ms);
    }
    w.sim.runFor(100ms);
    EXPECT_EQ(heard(w.recorder), c.expected);
  }
}

// On the accessory's stream a read may join the reader's writes: noise and frames in one read still make no frame
// and lose none (a frame behind a false length waits for the reader's quiet).
TEST(ChannelReassemblyC11, NoiseJoinedToFramesInOneAccessoryReadMakesNoFrameAndLosesNone) {
  const Bytes first = c11Reply(0x00, hex("0102030405"));
  const Bytes second = c11Reply(0x00, hex("4242"));
  const std::vector<std::string> both = {"0102030405", "4242"};
  const struct {
    const char* name;
    Bytes noise;
  } noises[] = {
      {"7 zeros", Bytes(7, 0x00)},
      {"an empty frame with status 7, then zeros", hex("0700000062000000")},
      {"empty frames with status 3 and 7", hex("030000003A" "0700000062")},
      {"low entropy, a long length", hex("000102FF000102FF000102FF")},
      {"a false header and garbage", hex("000000405A1337C0FFEE00429901")},
  };
  for (const auto& n : noises) {
    SCOPED_TRACE(n.name);
    ChannelWorld w;
    ChannelWorld::channel().setHVProjectCode(13);
    ChannelWorld::channel().onBTv2DataReceived(first + n.noise + second);
    w.sim.runFor(2s);
    std::vector<std::string> frames;
    for (const std::string& r : reported(w.recorder)) {
      if (r != "crc") frames.push_back(r);
    }
    EXPECT_EQ(frames, both);
  }
}

// --- AABB reassembly (project 7) -------------------------------------------------------------------------------

TEST(ChannelReassemblyAABB, StuffedBodiesAndFrameEnds) {
  struct Case {
    const char* chunk;
    const char* decoded;  // "" when nothing is decoded yet
  };
  const Case cases[] = {
      {"AA01CCBBBB", "01BB"},  // escaped BB inside, then the end
      {"AA01CCCCBB", "01CC"},  // escaped CC, then the end
      {"AA01CCBB", ""},        // the BB is escaped: the frame goes on
  };
  for (const Case& k : cases) {
    ChannelWorld w;
    auto& c = ChannelWorld::channel();
    c.setHVProjectCode(7);
    feed(w, {hex(k.chunk)});
    EXPECT_EQ(c.receivedAudioData(), hex(k.decoded)) << k.chunk;
  }
}

TEST(ChannelReassemblyAABB, FramesInOneChunkAndBytesAfterTheLastFrame) {
  ChannelWorld w;
  auto& c = ChannelWorld::channel();
  c.setHVProjectCode(7);
  const Bytes a = SimHalvekReader::stuff(SimHalvekReader::c05Frame(0x21, 0x00, {0xBB, 0x01}));
  const Bytes b = SimHalvekReader::stuff(SimHalvekReader::c05Frame(0x22, 0x00, {0xAA}));
  const Bytes d = SimHalvekReader::stuff(SimHalvekReader::c05Frame(0x23, 0x00, {0xCC}));
  // a and b complete, the first half of d in the same chunk; the rest of d later.
  Bytes chunk = a;
  chunk.insert(chunk.end(), b.begin(), b.end());
  chunk.insert(chunk.end(), d.begin(), d.begin() + 3);
  feed(w, {chunk, Bytes(d.begin() + 3, d.end())});
  const auto replies = w.recorder.c05();
  ASSERT_EQ(replies.size(), 3U);
  EXPECT_EQ(replies[0].cmd, 0x21);
  EXPECT_EQ(replies[1].cmd, 0x22);
  EXPECT_EQ(replies[2].cmd, 0x23);
  EXPECT_EQ(replies[2].data, (Bytes{0xCC}));
}

TEST(ChannelReassemblyAABB, StrayAndStalePartialFramesAreDropped) {
  ChannelWorld w;
  auto& c = ChannelWorld::channel();
  c.setHVProjectCode(7);
  feed(w, {{0x01, 0x02}});  // not a frame start with nothing buffered
  EXPECT_TRUE(c.tempReceivedBTData().empty());

  // A partial frame is dropped when a new frame starts.
  const Bytes good = SimHalvekReader::stuff(SimHalvekReader::c05Frame(0x31, 0x00, {0x05}));
  feed(w, {{0xAA, 0x31, 0x00}, good});
  ASSERT_EQ(w.recorder.c05().size(), 1U);
  EXPECT_EQ(w.recorder.c05()[0].data, (Bytes{0x05}));
  EXPECT_EQ(w.recorder.countOf("event 12") + w.recorder.countOf("event 13"), 0);  // the dropped part is not decoded

  // A partial frame nobody finishes is gone after 1.4 s.
  feed(w, {{0xAA, 0x32, 0x00, 0x00}});
  EXPECT_FALSE(c.tempReceivedBTData().empty());
  w.sim.runFor(1500ms);
  EXPECT_TRUE(c.tempReceivedBTData().empty());
}

// Noise in the reader's write, ahead of a frame or behind it, or a frame cut short and sent again whole: the
// frames are read all the same, and nothing else is reported (noise outside a frame's AA ... BB is none of it).
TEST(ChannelReassemblyAABB, NoiseInAWriteWithAFrameLosesNoFrame) {
  const Bytes first = SimHalvekReader::stuff(SimHalvekReader::c05Frame(0x51, 0x00, {0x01, 0xBB}));
  const Bytes second = SimHalvekReader::stuff(SimHalvekReader::c05Frame(0x52, 0x00, {0xAA, 0x02}));
  const struct {
    const char* name;
    std::vector<Bytes> writes;
  } cases[] = {
      {"low-entropy noise ahead of the frame", {first, hex("0001000200") + second}},
      {"noise behind the frame", {first + hex("FF00FF"), second}},
      {"a stray BB ahead, a stray CC behind", {hex("BB") + first + hex("CC"), second}},
      {"stray CC and AA ahead of the frame", {first, hex("CCAA") + second}},
      {"the frame's head, then the frame", {first, Bytes(second.begin(), second.begin() + 4) + second}},
      {"both frames and noise between in one write", {first + hex("0102FF") + second}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ChannelWorld w;
    ChannelWorld::channel().setHVProjectCode(7);
    for (const Bytes& write : k.writes) feed(w, {write}, 20ms);
    w.sim.runFor(2s);
    const auto replies = w.recorder.c05();
    EXPECT_EQ(replies.size(), 2U);
    if (replies.size() != 2U) continue;
    EXPECT_EQ(replies[0].data, (Bytes{0x01, 0xBB}));
    EXPECT_EQ(replies[1].data, (Bytes{0xAA, 0x02}));
    EXPECT_EQ(w.recorder.countOf("event 12") + w.recorder.countOf("event 13"), 0);
  }
}

TEST(ChannelReassemblyAABB, ValidationVerdictsBecomeEvents) {
  ChannelWorld w;
  auto& c = ChannelWorld::channel();
  c.setHVProjectCode(7);
  Bytes bad = SimHalvekReader::c05Frame(0x40, 0x00, {0x01, 0x02});
  bad.back() ^= 0xFF;
  feed(w, {SimHalvekReader::stuff(bad)});
  EXPECT_EQ(w.recorder.lines(), (std::vector<std::string>{"event 12"}));
}

TEST(ChannelReassemblyAABB, EndlessBytesWithoutAFrameEndAreDroppedAndTheLinkRecovers) {
  ChannelWorld w;
  auto& c = ChannelWorld::channel();
  c.setHVProjectCode(7);
  // A reader that starts a frame and never ends it, in chunks that come faster than the 1.4 s expiry.
  feed(w, {{0xAA}});
  const Bytes noise(20000, 0x01);
  for (int i = 0; i < 10; ++i) feed(w, {noise}, 100ms);
  EXPECT_LE(c.tempReceivedBTData().size(), CH3_GenericChannelController::kMaxStuffedFrameLength);
  feed(w, {SimHalvekReader::stuff(SimHalvekReader::c05Frame(0x33, 0x00, {0x07}))});
  ASSERT_EQ(w.recorder.c05().size(), 1U);
  EXPECT_EQ(w.recorder.c05()[0].data, (Bytes{0x07}));
}

TEST(ChannelReassemblyAABB, BytesKeptAfterAFailedFrameStillExpire) {
  ChannelWorld w;
  auto& c = ChannelWorld::channel();
  c.setHVProjectCode(7);
  // A frame that fails its check (its verdict clears per-command state) followed by the start of the next one.
  Bytes bad = SimHalvekReader::c05Frame(0x40, 0x00, {0x01});
  bad.back() ^= 0xFF;
  Bytes chunk = SimHalvekReader::stuff(bad);
  chunk.insert(chunk.end(), {0xAA, 0x41, 0x00});
  feed(w, {chunk}, 200ms);
  EXPECT_TRUE(w.recorder.has("event 12"));
  EXPECT_EQ(c.tempReceivedBTData(), (Bytes{0xAA, 0x41, 0x00}));
  w.sim.runFor(1600ms);
  EXPECT_TRUE(c.tempReceivedBTData().empty());
}

// --- The delegate is told with no lock of the channel held ----------------------------------------------------

namespace {

// Notes, at each call of the delegate, how many platform mutexes the calling thread holds: a delegate may wait on
// another thread (a protocol controller's first use in a new world does), which the lock rule forbids with any held.
class LockNotingDelegate final : public drennik::CH3_GenericChannelControllerDelegate {
 public:
  void onEvent(int code) override { note("event " + std::to_string(code)); }
  void onDataReceived(uint8_t cmd, const Bytes&) override { note("data " + std::to_string(cmd)); }
  void onDataReceived(const Dictionary&) override { note("dict"); }

  std::vector<std::string> calls;
  std::vector<int> held;

 private:
  void note(std::string call) {
    held.push_back(platform::heldLockCount());
    calls.push_back(std::move(call));
  }
};

}  // namespace

TEST(ChannelVerdicts, TheDelegateIsToldOnceTheDecodeLockIsLetGo) {
  Bytes bad = SimHalvekReader::c05Frame(0x40, 0x00, {0x01});
  bad.back() ^= 0xFF;
  struct Case {
    const char* name;
    int projectCode;
    Bytes chunk;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"AABB reply", 7, SimHalvekReader::stuff(SimHalvekReader::c05Frame(0x21, 0x00, {0x05})), {"data 33", "dict"}},
      {"AABB failed check", 7, SimHalvekReader::stuff(bad), {"event 12"}},
      {"C11 frame", 13, SimHalvekReader::c11Frame(0x00, 0x00, {0x01}), {"dict"}},
  };
  for (const Case& k : cases) {
    ChannelWorld w;
    LockNotingDelegate delegate;
    auto& c = ChannelWorld::channel();
    c.setDelegate(&delegate);
    c.setHVProjectCode(k.projectCode);
    feed(w, {k.chunk});
    c.setDelegate(nullptr);
    EXPECT_EQ(delegate.calls, k.calls) << k.name;
    EXPECT_EQ(delegate.held, std::vector<int>(k.calls.size(), 0)) << k.name;
  }
}

namespace {

// Frames from two threads at once, on the real back end: who sent each (first byte) and its number (second).
class TwoSendersDelegate final : public drennik::CH3_GenericChannelControllerDelegate {
 public:
  void onDataReceived(const Dictionary& dict) override {
    if (inDelegate_.fetch_add(1) != 0) overlapping_.fetch_add(1);
    const int held = platform::heldLockCount();
    // A delegate that waits on another thread, as a protocol controller's first use in a new world does; with a
    // lock held that wait is what the lock rule forbids, so it is counted instead.
    if (held != 0) {
      lockedCalls_.fetch_add(1);
    } else if (waiter_.runLoop().postAndWait([] {}) != platform::WaitResult::done) {
      waitsDropped_.fetch_add(1);
    }
    const platform::Value* value = platform::lookup(dict, "channelData");
    const Bytes* bytes = value ? value->bytesValue() : nullptr;
    const Bytes data = bytes ? *bytes : Bytes{};
    {
      std::lock_guard<std::mutex> g(m_);
      if (data.size() == 2) bySender_[data[0]].push_back(data[1]);
    }
    inDelegate_.fetch_sub(1);
  }

  platform::Thread waiter_{"verdictWaiter"};
  std::atomic<int> inDelegate_{0};
  std::atomic<int> overlapping_{0};
  std::atomic<int> lockedCalls_{0};
  std::atomic<int> waitsDropped_{0};
  std::mutex m_;
  std::map<uint8_t, std::vector<uint8_t>> bySender_;
};

}  // namespace

TEST(ChannelVerdictsRealThreads, FramesFromTwoThreadsAreToldOnceEachInOrderOneAtATime) {
  constexpr int kFrames = 150;
  TwoSendersDelegate delegate;
  delegate.waiter_.start();
  auto& c = CH3_GenericChannelController::sharedController();
  c.setDelegate(&delegate);
  c.setHVProjectCode(13);
  const auto send = [&c](uint8_t sender) {
    for (int n = 0; n < kFrames; ++n) {
      c.decodeReceivedChannelData_C11(SimHalvekReader::c11Frame(0x00, 0x00, {sender, static_cast<uint8_t>(n)}));
    }
  };
  std::thread a(send, uint8_t{0xA1});
  std::thread b(send, uint8_t{0xB2});
  a.join();
  b.join();
  c.setDelegate(nullptr);
  CH3_GenericChannelController::tearDownForTesting();

  std::vector<uint8_t> each(kFrames);
  for (int n = 0; n < kFrames; ++n) each[static_cast<std::size_t>(n)] = static_cast<uint8_t>(n);
  EXPECT_EQ(delegate.bySender_[0xA1], each);
  EXPECT_EQ(delegate.bySender_[0xB2], each);
  EXPECT_EQ(delegate.overlapping_.load(), 0);
  EXPECT_EQ(delegate.lockedCalls_.load(), 0);
  EXPECT_EQ(delegate.waitsDropped_.load(), 0);
}

// --- Sending helpers -------------------------------------------------------------------------------------------

TEST(ChannelSending, ByteStuffing) {
  EXPECT_EQ(CH3_GenericChannelController::addByteStuffing(hex("AA01CCBB")), hex("AACCAA01CCCCCCBBBB"));
  EXPECT_EQ(CH3_GenericChannelController::addByteStuffing(hex("5507003F000003E801CE")), hex("5507003F000003E801CE"));
  EXPECT_TRUE(CH3_GenericChannelController::addByteStuffing({}).empty());
}

TEST(ChannelSending, C08PacketsCarryLengthAndZeroSumChecksum) {
  ChannelWorld w;
  auto& c = ChannelWorld::channel();
  Bytes frame{0x00};
  for (int i = 0; i < 170; ++i) frame.push_back(static_cast<uint8_t>(i * 3 + 1));
  const auto packets = CH3_GenericChannelController::repackageForC08_BLE_Array(frame);
  ASSERT_EQ(packets.size(), 3U);
  const std::size_t sizes[] = {80, 80, 10};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(packets[i][0], 0xF0);
    EXPECT_EQ(packets[i][1], sizes[i]);
    EXPECT_EQ(packets[i].size(), sizes[i] + 3);
    unsigned sum = 0;
    for (uint8_t b : packets[i]) sum += b;
    EXPECT_EQ(sum % 256, 0U);
  }
  // An acknowledgement body (F1 first) is one packet without its last byte.
  EXPECT_EQ(CH3_GenericChannelController::repackageForC08_BLE_Array(hex("00F1010203")), std::vector<Bytes>{hex("F101020C")});
  // Nothing to send gives no packets; sub-sizes are kept to what one length byte can say.
  EXPECT_TRUE(CH3_GenericChannelController::repackageForC08_BLE_Array({}).empty());
  EXPECT_TRUE(CH3_GenericChannelController::repackageForC08_BLE_Array({0x00}).empty());
  c.setBleSubDataSize(0);
  EXPECT_EQ(CH3_GenericChannelController::repackageForC08_BLE_Array(frame).size(), 3U);
  c.setBleSubDataSize(1000);
  Bytes big{0x00};
  big.resize(600, 0x11);
  const auto bigPackets = CH3_GenericChannelController::repackageForC08_BLE_Array(big);
  ASSERT_EQ(bigPackets.size(), 3U);
  EXPECT_EQ(bigPackets[0][1], 255);
  EXPECT_EQ(bigPackets[2][1], 599 - 510);
  EXPECT_EQ(CH3_GenericChannelController::calculateC08_BleChecksum({}, 0), 0);
}

TEST(ChannelSending, AudioPayloadEncryptionPadsAndChecks) {
  const Bytes payload = {0x01, 0x02, 0x03, 0x04, 0x05};
  const Bytes cipher = CH3_GenericChannelController::encryptAudioPayload(payload);
  ASSERT_EQ(cipher.size() % 8, 0U);
  const Bytes plain =
      drennik::CH3_Encryption_TripleDES_SC::decrypt_CBC(cipher, hex("7E3A05C2D94F1B68A0C7E2559D3F4816"));
  // payload, FF, p + 1 with p = 8 - ((5 + 3) mod 8) = 8, eight zeros, CRC-8 of everything before.
  Bytes expected = payload;
  expected.push_back(0xFF);
  expected.push_back(9);
  expected.insert(expected.end(), 8, 0x00);
  expected.push_back(drennik::CH3_crc8(expected));
  EXPECT_EQ(plain, expected);
}

TEST(ChannelSending, HistoryKeepsTheNewestHundredAtTwoHundred) {
  ChannelWorld w;
  auto& c = ChannelWorld::channel();
  c.setHVProjectCode(7);
  ASSERT_TRUE(c.isEnableCommandHistory());
  auto* validator = c.objValidateSignalResult();
  for (int i = 0; i < 199; ++i) {
    validator->cCmdID = static_cast<uint8_t>(i);
    validator->TriggerKvo_ValidateFinished(0);
  }
  EXPECT_EQ(c.commandHistory().size(), 199U);
  validator->cCmdID = 199;
  validator->TriggerKvo_ValidateFinished(0);
  const auto history = c.commandHistory();
  ASSERT_EQ(history.size(), 100U);
  EXPECT_EQ(platform::integerFor(*history.front().dictionaryValue(), "cCmdID"), 100);
  EXPECT_EQ(platform::integerFor(*history.back().dictionaryValue(), "cCmdID"), 199);
  EXPECT_EQ(platform::boolFor(*history.back().dictionaryValue(), "isReceived"), true);
}

TEST(ChannelSending, C08ValidationRejectsOtherPackets) {
  ChannelWorld w;
  auto& c = ChannelWorld::channel();
  c.validateByteStuffing_C08({});
  c.validateByteStuffing_C08({0x12, 0x34});
  c.validateByteStuffing_C08({0xF0, 0x01, 0x02});
  w.sim.runFor(10ms);
  EXPECT_EQ(w.recorder.lines(), (std::vector<std::string>{"bt4 error 8"}));
}

// --- Utility operations offered on the controller ------------------------------------------------------------------

TEST(ChannelUtilityOperations, AreOfferedOnTheSharedController) {
  ChannelWorld w;
  auto& c = ChannelWorld::channel();
  const Bytes data = {0x10, 0x02, 0x01, 0x02};
  EXPECT_EQ(c.CalculateCrc8(data), drennik::CH3_crc8(data));
  EXPECT_TRUE(c.isChecksumValid_Crc8(data, drennik::CH3_crc8(data)));
  EXPECT_FALSE(c.isChecksumValid_Crc8(data, static_cast<uint8_t>(drennik::CH3_crc8(data) ^ 1)));
  EXPECT_EQ(c.splitNSDataIntoXbyteArray(Bytes{1, 2, 3, 4, 5}, 2), (std::vector<Bytes>{{1, 2}, {3, 4}, {5}}));
  EXPECT_TRUE(c.splitNSDataIntoXbyteArray(Bytes{}, 2).empty());

  // TLV: bytes under "tlvData", or hexadecimal text.
  const Dictionary tags = c.convertTlvToDict(Dictionary{{"tlvData", hex("5A0212349F0201AA")}});
  EXPECT_EQ(platform::stringFor(tags, "5A"), "1234");
  EXPECT_EQ(platform::stringFor(tags, "9F02"), "AA");
  EXPECT_TRUE(c.convertTlvToDict(Dictionary{}).empty());
  EXPECT_EQ(c.convertTlvHexStringToDict("5A021234"), (Dictionary{{"5A", "1234"}}));

  // Mapping-byte payloads both ways.
  EXPECT_EQ(c.buildMappingByteCommandFormat(platform::Array{}, false), hex("100100"));
  const auto fields = c.decodeMappingByteCommandFormat(
      hex("01A0AABB02CCDD"),
      platform::Array{Dictionary{{"f1", 2}}, Dictionary{{"f2", 1}}, Dictionary{{"f3", -1}}});
  ASSERT_TRUE(fields.has_value());
  EXPECT_EQ(platform::stringFor(*fields, "f1"), "AABB");
  EXPECT_EQ(platform::stringFor(*fields, "f3"), "CCDD");
  EXPECT_FALSE(c.decodeMappingByteCommandFormat(hex("01"), platform::Array{}).has_value());

  // Padding and text helpers.
  EXPECT_EQ(c.appendPKCS7Padding("010203040506"), "0102030405060202");
  EXPECT_EQ(c.countOccurencesOfString("ABAB", ""), 0);
  EXPECT_TRUE(c.validateSpCrc(Bytes{}));
  EXPECT_EQ(c.hexStringToInt("0102"), 0x0102U);

  // Track data: an unknown format id gives nothing.
  EXPECT_FALSE(c.decodeTrackDataPacketFormat(Bytes{0x62, 0x00}).has_value());
}

