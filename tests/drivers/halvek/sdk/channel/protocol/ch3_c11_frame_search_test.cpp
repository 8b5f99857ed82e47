// The search for C11 frames out of step over low-entropy noise (bytes 00, 01, 02 and FF, as a quiet or glitching
// link gives): noise hardly ever ends on a right check byte, and what does fails the further checks a frame of the
// reader's passes, so the search finds nothing in it; the reader's own frames behind the noise it still finds.
// Bursts come from a fixed seed of std::mt19937, whose output the standard fixes, so every run sees the same ones.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>

#include "drivers/halvek/sdk/channel/protocol/CH3_C11FrameSearch.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_Crc.h"
#include "platform/Value.h"
#include "tests/support/HexFixtures.h"

namespace {

using platform::Bytes;

Bytes hex(const char* text) { return test_support::hexBytes(text); }

// 1 to 32 bytes, each one of 00, 01, 02 and FF.
Bytes lowEntropyBurst(std::mt19937& rng) {
  constexpr uint8_t kAlphabet[] = {0x00, 0x01, 0x02, 0xFF};
  Bytes burst(1 + rng() % 32);
  for (uint8_t& b : burst) b = kAlphabet[rng() % 4];
  return burst;
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

constexpr int kBursts = 20000;

// Written out by hand, check bytes worked apart (a bitwise CRC-8 in python, polynomial 07, initial 00, check F4
// over "123456789"): a frame of the reader's with status 00, block 00, length 000A and the reply 83 01 00 0004
// DF590101 with its own check byte 30, then the frame's check byte C6.
const char* kReaderFrame = "0000000A" "8301000004DF590101" "30" "C6";

}  // namespace

TEST(C11FrameSearch, LowEntropyNoiseHoldsNoFrame) {
  std::mt19937 rng(20260);
  int found = 0;
  int behindAFalseHeader = 0;
  for (int i = 0; i < kBursts; ++i) {
    const Bytes burst = lowEntropyBurst(rng);
    found += drennik::CH3_findC11FramesToEnd(burst).has_value();
    // The head of a header whose length swallows the burst: frames behind it, if any, are what a receiver whose
    // header turned out false looks for.
    behindAFalseHeader += drennik::CH3_findC11FramesToEnd(hex("000000405A") + burst, 1).has_value();
  }
  EXPECT_EQ(found, 0);
  EXPECT_EQ(behindAFalseHeader, 0);
}

TEST(C11FrameSearch, TheReadersFrameBehindNoiseIsFound) {
  const Bytes frame = hex(kReaderFrame);
  ASSERT_EQ(drennik::CH3_crc8(std::span<const uint8_t>(frame).first(frame.size() - 1)), frame.back());
  std::mt19937 rng(74);
  for (int i = 0; i < 200; ++i) {
    const Bytes noise = lowEntropyBurst(rng);
    const auto at = drennik::CH3_findC11FramesToEnd(noise + frame);
    ASSERT_TRUE(at.has_value()) << i;
    EXPECT_EQ(*at, noise.size()) << i;
  }
}

// What a frame of the reader's passes beyond its check byte; each failing row is noise that ended on a right one.
TEST(C11FrameSearch, AFrameFoundMustPassTheFurtherChecks) {
  const struct {
    const char* name;
    const char* frame;  // without its check byte
    bool plausible;
  } cases[] = {
      {"a whole reply", "0000000A" "8301000004DF590101" "30", true},
      {"a reply with its own check byte wrong", "0000000A" "8301000004DF590101" "31", false},
      {"a reply whose length names more data", "0000000A" "8301000005DF590101" "30", false},
      {"a payload of one byte", "00000001" "00", false},
      {"a payload of five bytes", "00000005" "0102030405", false},
      {"a block index beyond the last", "00010000", false},
      {"a block index beyond the last, with a payload", "000F0001" "00", false},
      {"a negative acknowledgement's status with a payload", "02FF0001" "00", false},
      {"a reply with a channel status", "0100000A" "8301000004DF590101" "30", false},
      {"a reply sent again", "4000000A" "8301000004DF590101" "30", true},
      {"an empty frame", "01000000", true},
      {"an enciphered payload", "80000001" "00", true},
      {"one block of several", "00100001" "00", true},
      {"the last of sixteen blocks", "00FF0001" "00", true},
  };
  for (const auto& c : cases) {
    Bytes f = hex(c.frame);
    f.push_back(drennik::CH3_crc8(f));
    EXPECT_EQ(drennik::CH3_c11FrameIsPlausible(f), c.plausible) << c.name;
  }
}

// A plausible frame that begins inside a span, whatever follows it; nothing is read past the bytes given.
TEST(C11FrameSearch, APlausibleFrameInsideASpanIsFound) {
  const struct {
    const char* name;
    std::string bytes;
    std::size_t from;
    std::size_t before;
    std::optional<std::size_t> at;
  } cases[] = {
      {"behind a cut head", std::string("02FF0001") + kReaderFrame, 1, 6, 4},
      {"with noise behind it", std::string("02FF0001") + kReaderFrame + "FF00", 1, 6, 4},
      {"beginning past the span", std::string("02FF0001") + kReaderFrame, 1, 4, std::nullopt},
      {"cut short", std::string("02FF0001") + std::string(kReaderFrame).substr(0, 20), 1, 6, std::nullopt},
      {"an empty frame only", "FF0100000000", 1, 6, std::nullopt},
      {"nothing", "", 0, 6, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(drennik::CH3_findPlausibleC11Frame(hex(c.bytes.c_str()), c.from, c.before), c.at) << c.name;
  }
}
