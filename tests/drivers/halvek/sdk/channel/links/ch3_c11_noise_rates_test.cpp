// The rates of C11 reassembly over a long noisy Bluetooth LE stream: low-entropy noise (runs of 00 and FF,
// repeating patterns, bytes of 00 01 02 FF) in writes of its own, behind a frame or ahead of one, with the reader's
// frames between, each carrying a reply with a number of its own. Counted: false frames (anything reported that is
// neither one of the reader's frames nor a refusal) per million bytes, and the reader's frames lost without a
// refusal (a refusal makes the reader send its frame again; a silent loss costs the command its answer). Noise and
// placement come from std::mt19937 with fixed seeds (its output is fixed by the standard).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "drivers/halvek/sdk/channel/protocol/CH3_Crc.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_HexText.h"
#include "tests/drivers/halvek/sdk/channel/links/ChannelLinkFixture.h"
#include "tools/halvek/SimHalvekReader.h"

using namespace std::chrono_literals;
using channel_test::ChannelWorld;
using halvek_sim::SimHalvekReader;
using platform::Bytes;
using platform::Dictionary;

namespace {

// A reply as the reader sends it in a C11 frame: identifier 83 01, status 00, the data's length (high first), the
// data and the CRC-8 of all before it.
Bytes replyPayload(const Bytes& data) {
  Bytes p{0x83, 0x01, 0x00, static_cast<uint8_t>(data.size() >> 8), static_cast<uint8_t>(data.size() & 0xFF)};
  p.insert(p.end(), data.begin(), data.end());
  p.push_back(drennik::CH3_crc8(p));
  return p;
}

// The reader's frame number n: its reply's data is DF 59 and n in two bytes.
Bytes readerFrame(unsigned n) {
  return SimHalvekReader::c11Frame(0x00, 0x00,
                                   replyPayload({0xDF, 0x59, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)}));
}

Bytes lowEntropyNoise(std::mt19937& rng) {
  const size_t n = 1 + rng() % 48;
  Bytes noise;
  switch (rng() % 4) {
    case 0: noise.assign(n, rng() % 2 ? 0x00 : 0xFF); break;  // a run
    case 1: {                                                  // a short pattern repeated
      const Bytes pattern = rng() % 2 ? Bytes{0x00, 0xFF} : Bytes{0x01, 0x00, 0x00, 0x02};
      for (size_t i = 0; i < n; ++i) noise.push_back(pattern[i % pattern.size()]);
      break;
    }
    case 2: {  // runs of zeros with a byte between
      for (size_t i = 0; i < n; ++i) noise.push_back(rng() % 6 == 0 ? static_cast<uint8_t>(rng() % 4) : 0x00);
      break;
    }
    default: {
      constexpr uint8_t kAlphabet[] = {0x00, 0x01, 0x02, 0xFF};
      for (size_t i = 0; i < n; ++i) noise.push_back(kAlphabet[rng() % 4]);
    }
  }
  return noise;
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Rates {
  size_t bytes = 0;
  int frames = 0;
  int falseFrames = 0;
  int refusals = 0;
  int lost = 0;
  int lostSilently = 0;
};

// One stream of `frames` frames with noise before each, from `seed`.
Rates measure(uint32_t seed, int frames) {
  ChannelWorld w;
  auto& channel = ChannelWorld::channel();
  channel.setHVProjectCode(13);
  std::mt19937 rng(seed);
  Rates r;
  const auto write = [&](const Bytes& bytes) {
    r.bytes += bytes.size();
    channel.onBTv4DataReceived(bytes);
    w.sim.runFor(20ms);
  };
  for (int i = 0; i < frames; ++i) {
    const Bytes frame = readerFrame(static_cast<unsigned>(i));
    const Bytes noise = lowEntropyNoise(rng);
    switch (rng() % 3) {
      case 0:  // the noise a write of its own
        write(noise);
        write(frame);
        break;
      case 1:  // the noise ahead of the frame in its write
        write(noise + frame);
        break;
      default:  // the noise behind the frame in its write
        write(frame + noise);
    }
    // The reader answers one command at a time, then waits for the host's next.
    w.sim.runFor(1500ms);
  }
  w.sim.runFor(2s);
  r.frames = frames;
  // In order reported: each of the reader's frames taken, refusals, anything else is a false frame. The frames a
  // stretch between two taken ones lost are lost silently beyond the refusals reported in that stretch.
  int next = 0;
  int refusalsSince = 0;
  std::set<int> taken;
  const auto closeStretch = [&](int upTo) {
    const int lost = upTo - next;
    r.lost += lost;
    r.lostSilently += std::max(0, lost - refusalsSince);
    refusalsSince = 0;
  };
  for (const Dictionary& d : w.recorder.dicts()) {
    if (platform::stringFor(d, "ChannelValidationError")) {
      ++r.refusals;
      ++refusalsSince;
      continue;
    }
    const platform::Value* data = platform::lookup(d, "channelData");
    const Bytes* p = data ? data->bytesValue() : nullptr;
    int n = -1;
    if (p && p->size() == 10) {
      const Bytes body(p->begin() + 5, p->end() - 1);
      if (replyPayload(body) == *p && body[0] == 0xDF && body[1] == 0x59) n = body[2] << 8 | body[3];
    }
    if (n < next || n >= frames || taken.count(n) > 0) {
      ++r.falseFrames;
      continue;
    }
    closeStretch(n);
    taken.insert(n);
    next = n + 1;
  }
  closeStretch(frames);
  return r;
}

}  // namespace

TEST(C11NoiseRates, NoFalseFrameAndNoSilentLoss) {
  Rates all;
  for (const uint32_t seed : {81u, 8100u, 8181u, 18u}) {
    const Rates r = measure(seed, 6000);
    all.bytes += r.bytes;
    all.frames += r.frames;
    all.falseFrames += r.falseFrames;
    all.refusals += r.refusals;
    all.lost += r.lost;
    all.lostSilently += r.lostSilently;
  }
  std::printf("C11 noise: %zu bytes, %d frames: %d false frames (%.1f per million bytes), %d refusals, %d lost, "
              "%d lost without a refusal\n",
              all.bytes, all.frames, all.falseFrames, 1e6 * all.falseFrames / static_cast<double>(all.bytes),
              all.refusals, all.lost, all.lostSilently);
  // Left: two frames of noise alone (02 FF 00 01 00 00, a payload of one byte 00, and one of payload 00 00) that
  // pass the check byte and the length, read in step ahead of the reader's frame in its write; nothing behind them
  // shows them false before the rest of that write is read. Too short for any reply, neither ends a command: the
  // EMV controller drops them, or refuses them while a command waits (ControllerTest, APayloadTooShortForAnyReply
  // EndsNoCommand). Before, the same streams gave these two and lost
  // 2911 of the reader's frames, 479 of them without a refusal.
  EXPECT_LE(all.falseFrames, 2);
  EXPECT_EQ(all.lostSilently, 0);
}

// The cut head of a frame (status 02, block FF, length 0001) ahead of the reader's frame in its write: the head's
// length runs into the frame, whose first byte (00) is the check byte of 02 FF 00 01 00 (worked apart: CRC-8,
// polynomial 07, initial 00, check F4 over "123456789"). The head is no frame (a payload of one byte is no
// command) and the reader's frame begins inside its span: the frame is taken (its reply 83 01 00 0004 DF590007 and
// its own check byte 37, worked the same way), and nothing else is reported.
TEST(C11NoiseRates, ACutHeadJoinedToTheNextFrameMakesNoFrame) {
  ChannelWorld w;
  auto& channel = ChannelWorld::channel();
  channel.setHVProjectCode(13);
  channel.onBTv4DataReceived(Bytes{0x02, 0xFF, 0x00, 0x01} + readerFrame(7));
  w.sim.runFor(100ms);
  const auto dicts = w.recorder.dicts();
  ASSERT_EQ(dicts.size(), 1u);
  const platform::Value* data = platform::lookup(dicts[0], "channelData");
  ASSERT_NE(data, nullptr);
  ASSERT_NE(data->bytesValue(), nullptr);
  EXPECT_EQ(drennik::CH3_bytesToHex(*data->bytesValue()), "8301000004DF590007" "37");
}

// A stray byte that leads the old protocol's frames ('N' 4E, 'Q' 51) ahead of the reader's frame, on its own or in
// the frame's first write, the frame in pieces: the header it makes (4E 00 00 00, five bytes in all) fails the
// check byte of both protocols and runs into the frame. The frame is taken all the same, and nothing else is
// reported.
TEST(C11NoiseRates, AStrayOldProtocolLeadByteLosesNoFrame) {
  const Bytes frame = readerFrame(9);
  const Bytes head(frame.begin(), frame.begin() + 4);
  const Bytes tail(frame.begin() + 4, frame.end());
  for (const uint8_t lead : {uint8_t{0x4E}, uint8_t{0x51}}) {
    for (const bool ble : {true, false}) {
      const struct {
        const char* name;
        std::vector<Bytes> writes;
      } cases[] = {
          {"on its own, the frame in two writes", {{lead}, head, tail}},
          {"in the frame's first write", {Bytes{lead} + head, tail}},
      };
      for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.name) + (ble ? ", Bluetooth LE " : ", accessory ") + std::to_string(lead));
        ChannelWorld w;
        auto& channel = ChannelWorld::channel();
        channel.setHVProjectCode(13);
        for (const Bytes& write : k.writes) {
          if (ble) {
            channel.onBTv4DataReceived(write);
          } else {
            channel.onBTv2DataReceived(write);
          }
          w.sim.runFor(20ms);
        }
        w.sim.runFor(2s);
        const auto dicts = w.recorder.dicts();
        EXPECT_EQ(dicts.size(), 1u);
        if (dicts.size() != 1u) continue;
        const platform::Value* data = platform::lookup(dicts[0], "channelData");
        ASSERT_NE(data, nullptr);
        ASSERT_NE(data->bytesValue(), nullptr);
        EXPECT_EQ(*data->bytesValue(), replyPayload({0xDF, 0x59, 0x00, 0x09}));
      }
    }
  }
}
