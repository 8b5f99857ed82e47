// What the render thread runs must not allocate, and must stay sound while the worker replaces waves and the
// channel thread fetches packets at the same time.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <set>
#include <thread>
#include <vector>

#include "drivers/halvek/sdk/channel/audio/CH3_AE_CommandGenerator.h"
#include "drivers/halvek/sdk/channel/audio/CH3_AE_DecoderController.h"
#include "tools/halvek/audio/HalvekAudioReplyModulator.h"

// ThreadSanitizer's runtime defines the global allocation functions itself: under it they cannot be replaced, and
// the allocation count is not taken.
#if defined(__SANITIZE_THREAD__)
#define COUNTS_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define COUNTS_ALLOCATIONS 0
#endif
#endif
#ifndef COUNTS_ALLOCATIONS
// Reached when neither check matched. With Clang and no ThreadSanitizer the outer #elif is taken
// but defines nothing, so the default has to sit outside that chain.
#define COUNTS_ALLOCATIONS 1
#endif

namespace {
// Per thread, so that only allocations made by the thread that raised the flag are counted;
// anything another thread allocates meanwhile leaves the total alone.
thread_local bool tCountAllocations = false;
std::atomic<int> gAllocations{0};
}  // namespace

// Counting replacements of the global allocation functions (kept out of line so that the compiler does not pair
// their malloc and free across call sites).
#if COUNTS_ALLOCATIONS
__attribute__((noinline)) void* operator new(std::size_t size) {
  if (tCountAllocations) gAllocations.fetch_add(1);
  // malloc(0) may return null, which would read as a failure here, while operator new must give a
  // real pointer even for size zero. Hence one byte is asked for.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Memory from the replaced operator new comes from malloc, so both forms of delete must hand it to
// free. The library's default array forms forward to these, which brings std::vector and new[]
// under the same count.
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#endif

using drennik::CH3_AE_CommandGenerator;
using drennik::CH3_AE_DecoderController;

namespace {

// Joins the line signals of `count` reader frames, one after another, at the given data rate.
std::vector<int16_t> replies(int count, double rate) {
  std::vector<int16_t> line;
  halvek_sim::ReplyModulatorOptions options;
  options.dataRate = rate;
  for (int i = 0; i < count; ++i) {
    // The third byte is the frame's index and the fourth is seven times it, cut to a byte: index
    // 40 gives 280, stored as 24. A test can thus tell the order of packets and notice one put
    // together from two.
    const platform::Bytes frame = {0xF1, 0x02, static_cast<uint8_t>(i), static_cast<uint8_t>(i * 7), 0x00};
    const auto one = halvek_sim::HalvekAudioReplyModulator::modulate(frame, options);
    line.insert(line.end(), one.begin(), one.end());
  }
  return line;
}

}  // namespace

TEST(RenderPath, DecodingAndPlayingAllocateNothing) {
  if (!COUNTS_ALLOCATIONS) GTEST_SKIP() << "the allocation functions cannot be replaced under ThreadSanitizer";
  // The line, the first wave and the output buffer are all built before counting starts, since
  // building them allocates.
  const auto line = replies(3, 4000);
  CH3_AE_DecoderController decoder;
  decoder.SetDataRate(4000);
  CH3_AE_CommandGenerator generator;
  generator.GenerateTone_Command(platform::Bytes(40, 0x5A), 1);
  std::vector<uint8_t> out(512 * CH3_AE_CommandGenerator::kBytesPerFrame);

  gAllocations = 0;
  tCountAllocations = true;
  for (uint32_t code : {1U, 3U, 4U, 5U, 6U}) {
    generator.setAudioCallbackCode(code);
    generator.setIsNeedToResetPacket(true);
    for (size_t i = 0; i < line.size(); i += 512) {
      // The last block is usually shorter than 512, and subspan must not be asked for more than is
      // left.
      decoder.decodeSignal(std::span<const int16_t>(line).subspan(i, std::min<size_t>(512, line.size() - i)));
      generator.playerCallbackHandler(512, out);
    }
  }
  tCountAllocations = false;
  EXPECT_EQ(gAllocations.load(), 0);
  // Nothing fetches during the loop, so the packets pile up. The count also shows that the decoder
  // was really working while allocations were watched.
  EXPECT_EQ(decoder.resultTempStorage_NumOfUnusedData(), 15);  // three packets in each of five passes

  // Tones and the power tone as well.
  generator.setAudioCallbackCode(4);
  // Building a wave belongs to the worker, not the render thread, so it happens with the flag
  // down; only the playing is counted.
  generator.GenerateTone_Frequency(2000, 0.001, 1000, 0.5);
  tCountAllocations = true;
  for (int i = 0; i < 10; ++i) generator.playerCallbackHandler(512, out);
  tCountAllocations = false;
  generator.setAudioCallbackCode(1);
  generator.GenerateTone_PlayNonStopPowerFreq();
  tCountAllocations = true;
  for (int i = 0; i < 10; ++i) generator.playerCallbackHandler(512, out);
  tCountAllocations = false;
  // The total has not been zeroed since the first loop, so this covers the whole test.
  EXPECT_EQ(gAllocations.load(), 0);
}

TEST(RenderPath, WavesReplacedWhileTheyPlay) {
  CH3_AE_CommandGenerator generator;
  generator.setAudioCallbackCode(3);
  std::atomic<bool> done{false};
  std::thread render([&] {
    std::vector<uint8_t> out(256 * CH3_AE_CommandGenerator::kBytesPerFrame);
    while (!done.load()) generator.playerCallbackHandler(256, out);
  });
  for (int i = 0; i < 3000; ++i) {
    // The mix changes the wave's length all the time: frames of 1 to 17 bytes, then new lengths
    // from 66 (i = 2) to 161 (i = 97). A render callback can therefore meet a wave shorter than
    // the one it was just playing.
    switch (i % 5) {
      case 0: generator.GenerateTone_Command(platform::Bytes(static_cast<size_t>(1 + i % 17), 0xA5), 1); break;
      case 1: generator.GenerateTone_Command(platform::Bytes(3, 0x0F), 1, 2); break;
      case 2: generator.resetWavResultWithNewLength(64 + i % 100); break;
      case 3: generator.GenerateTone_Frequency(1000, 0.01); break;
      default:
        // True once in 50 rounds (4, 54, 104 and so on); the other rounds that land here replace
        // nothing.
        if (i % 50 == 4) generator.GenerateTone_PlayZero();
        break;
    }
  }
  done = true;
  render.join();
  generator.GenerateTone_Command(platform::Bytes{0x55}, 1);
  EXPECT_EQ(generator.currentWave().size(), 234U);
}

TEST(RenderPath, PacketsFetchedWhileTheyArriveAreWholeAndInOrder) {
  // Below 256, so the index fits its byte without wrapping and the rising-order check at the end
  // holds.
  const int count = 60;
  const auto line = replies(count, 7350);
  CH3_AE_DecoderController decoder;
  decoder.SetDataRate(7350);
  std::atomic<bool> done{false};
  std::thread producer([&] {
    for (size_t i = 0; i < line.size(); i += 512) {
      decoder.decodeSignal(std::span<const int16_t>(line).subspan(i, std::min<size_t>(512, line.size() - i)));
    }
    done = true;
  });
  std::vector<platform::Bytes> fetched;
  // `done` is read before the count. The producer sets it after its last decodeSignal, so once it
  // is seen as true no further packet can arrive and a count of zero is final.
  while (!done.load() || decoder.resultTempStorage_NumOfUnusedData() > 0) {
    auto packet = decoder.getSignalResult();
    if (!packet.empty()) fetched.push_back(std::move(packet));
  }
  producer.join();
  ASSERT_FALSE(fetched.empty());
  int previous = -1;
  for (const auto& p : fetched) {
    ASSERT_EQ(p.size(), 5U);
    EXPECT_EQ(p[0], 0xF1);
    EXPECT_EQ(p[1], 0x02);
    EXPECT_EQ(p[3], static_cast<uint8_t>(p[2] * 7));  // never a mix of two packets
    // Greater, not exactly one more: a gap in the indexes passes, a repeated or late packet does
    // not. Starting from -1 lets index 0 through.
    EXPECT_GT(static_cast<int>(p[2]), previous);
    previous = p[2];
  }
}
