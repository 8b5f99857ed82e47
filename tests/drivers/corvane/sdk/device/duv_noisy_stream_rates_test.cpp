// The rates of the Corvane framings over long noisy streams (tests/support/fuzz/NoisyStream.h: random and
// low-entropy noise, cut heads of frames, stray bytes, frames sent twice, in writes of random sizes): false frames
// reaching the command layer, frames refused by their checks, and the reader's frames lost with and without one,
// per million bytes. The streams come from std::mt19937 with fixed seeds (its output is fixed by the standard).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/drivers/corvane/sdk/device/CorvaneNoisyStream.h"

namespace {

using namespace corvane_stream;

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

void print(const char* name, const noisy_stream::Rates& r) {
  std::printf("%s: %zu bytes, %d frames: %d false frames (%.1f per million bytes), %d refused (%.1f), %d lost "
              "(%.1f), %d lost with nothing refused (%.1f)\n",
              name, r.bytes, r.frames, r.falseFrames, r.perMillion(r.falseFrames), r.refusals,
              r.perMillion(r.refusals), r.lost, r.perMillion(r.lost), r.lostSilently, r.perMillion(r.lostSilently));
}

TEST(CorvaneStreamRates, BluetoothLeNoFalseFrameAndNoSilentLoss) {
  noisy_stream::Rates all;
  for (const uint32_t seed : {84u, 8400u}) {
    noisy_stream::Source source(seed);
    const auto stream = noisy_stream::makeStream(source, bleFrame, strayBytes(), 3000);
    all += noisy_stream::tally(runBle(stream), stream);
  }
  print("Corvane Bluetooth LE", all);
  EXPECT_EQ(all.falseFrames, 0);
  EXPECT_EQ(all.lostSilently, 0);
}

// On the jack nothing asks the reader again: an answer refused or never gathered ends its command with an error.
TEST(CorvaneStreamRates, JackEveryAnswerIsTheReadersOwn) {
  noisy_stream::Rates all;
  for (const uint32_t seed : {84u, 8400u}) {
    noisy_stream::Source source(seed);
    const auto stream = noisy_stream::makeStream(source, revoFrame, strayBytes(), 3000, false);
    all += noisy_stream::tally(runJack(stream), stream);
  }
  print("Corvane jack", all);
  EXPECT_EQ(all.falseFrames, 0);
  EXPECT_EQ(all.refusals, 0);
  EXPECT_EQ(all.lost, 0);
}

// The jack: the reader breaks its answer off after `cut` bytes and sends it again whole, in two bursts split after
// `split` bytes. The command gets the answer, exactly, whatever the cut.
TEST(CorvaneStreamRates, JackAnswerCutShortAndSentAgainIsReadAfresh) {
  const Bytes answer = revoFrame(5);
  for (const size_t cut : {1u, 3u, 9u, 10u, 12u, 14u, 17u, 18u, 19u}) {
    for (const size_t split : {1u, 2u, 9u, 12u}) {
      SCOPED_TRACE("cut after " + std::to_string(cut) + ", sent again split after " + std::to_string(split));
      const std::vector<Bytes> bursts = {Bytes(answer.begin(), answer.begin() + static_cast<std::ptrdiff_t>(cut)),
                                         Bytes(answer.begin(), answer.begin() + static_cast<std::ptrdiff_t>(split)),
                                         Bytes(answer.begin() + static_cast<std::ptrdiff_t>(split), answer.end())};
      const auto gathered = gatherJackAnswer(bursts);
      EXPECT_TRUE(gathered.has_value());
      EXPECT_EQ(gathered.value_or(Bytes{}), answer);
    }
  }
}

// Bluetooth LE: noise ahead of a frame in its notification, a stray STX or a cut head ahead of a frame that comes in
// pieces, the reader pausing inside a frame, another frame breaking into one. The frame is handed over, exactly,
// and nothing else that passes the frame checks; a head broken off reaches the command layer as a refusal.
TEST(CorvaneStreamRates, BluetoothLeNoiseAheadOfAFrameLosesNoFrame) {
  const Bytes frame = bleFrame(4);
  const Bytes legacy = bleFrame(5);
  const Bytes other = bleFrame(6);
  const auto head = [](const Bytes& f, std::size_t n) { return Bytes(f.begin(), f.begin() + static_cast<long>(n)); };
  const auto tail = [](const Bytes& f, std::size_t n) { return Bytes(f.begin() + static_cast<long>(n), f.end()); };
  const struct {
    const char* name;
    std::vector<Bytes> notifications;
    Bytes expected;
    int refusals;  // handed over beside the frame, each one refused by the checks
  } cases[] = {
      {"noise ahead in the notification", {Bytes{0x8C, 0x48, 0xFF} + frame}, frame, 0},
      {"a stray ETX ahead in the notification", {Bytes{0x03} + frame}, frame, 0},
      {"a stray STX, then the frame in pieces", {{0x02}, head(frame, 7), tail(frame, 7)}, frame, 1},
      {"a stray STX, then a legacy frame", {{0x02}, legacy}, legacy, 1},
      {"a cut head, then the frame", {head(frame, 6) + frame}, frame, 1},
      {"a cut head with its header whole, then the frame", {head(frame, 12), frame}, frame, 1},
      {"a cut head with its length, then the frame", {head(frame, 15), frame}, frame, 1},
      {"a cut legacy head, then the frame", {head(legacy, 4), legacy}, legacy, 1},
      {"the reader pauses inside the header", {head(frame, 8), tail(frame, 8)}, frame, 0},
      {"the reader pauses after the length", {head(frame, 15), tail(frame, 15)}, frame, 0},
      {"the reader pauses inside a legacy frame", {head(legacy, 3), tail(legacy, 3)}, legacy, 0},
      // The head cannot be told from a cut head: it is refused, and its rest is no frame.
      {"a frame breaks into another, whose rest comes after", {head(other, 8), frame, tail(other, 8)}, frame, 1},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    morvask::duv::DUV_BleReassembler reassembler;
    std::vector<Bytes> handed;
    for (const Bytes& n : k.notifications) {
      for (Bytes& f : reassembler.feed(n)) handed.push_back(std::move(f));
    }
    EXPECT_EQ(std::count(handed.begin(), handed.end(), k.expected), 1);
    int refusals = 0;
    for (const Bytes& f : handed) {
      if (f == k.expected) continue;
      EXPECT_EQ(judge(f, k.expected, 0).kind, Report::Refusal);
      ++refusals;
    }
    EXPECT_EQ(refusals, k.refusals);
  }
}

}  // namespace
