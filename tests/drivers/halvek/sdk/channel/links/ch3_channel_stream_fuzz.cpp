// Stream fuzz of the channel facade's framings: the input drives a noisy stream of the reader's frames (C11 and
// AABB stuffed, on Bluetooth LE and the accessory) through the facade's receive path. Fails when a frame that is
// none of the reader's reaches the command layer, or when one of the reader's frames is lost with no refusal
// (which makes the reader send it again) to show for it.
//
// Input: byte 0 picks the setting; the rest drives the stream (tests/support/fuzz/NoisyStream.h).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tests/drivers/halvek/sdk/channel/links/ChannelNoisyStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace channel_stream;
  if (size < 1) return 0;
  const auto setting = static_cast<Setting>(data[0] % kSettings);
  noisy_stream::Source source(data + 1, size - 1);
  const auto stream = noisy_stream::makeStream(
      source, [setting](unsigned n) { return readerFrame(setting, n); }, strayBytes(setting), 32);
  const auto rates = noisy_stream::tally(run(setting, stream), stream);
  if (rates.falseFrames > 0 || rates.lostSilently > 0) {
    std::fprintf(stderr, "%s: %d false frames, %d lost without a refusal\n", nameOf(setting), rates.falseFrames,
                 rates.lostSilently);
    std::abort();
  }
  return 0;
}
