// Stream fuzz of the Corvane jack's answer gathering: the input drives exchanges whose ReVOdank2 answer comes in
// one or more bursts among stray bursts (random, low-entropy, cut heads, stray bytes, the answer twice). Fails when
// an exchange ends with an answer that is not the reader's yet passes its checks, or when an answer is lost with no
// answer its checks refuse to show for it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tests/drivers/corvane/sdk/device/CorvaneNoisyStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvane_stream;
  noisy_stream::Source source(data, size);
  const auto stream = noisy_stream::makeStream(source, revoFrame, strayBytes(), 32, false);
  const auto rates = noisy_stream::tally(runJack(stream), stream);
  if (rates.falseFrames > 0 || rates.lostSilently > 0) {
    std::fprintf(stderr, "Corvane jack: %d false answers, %d refused, %d lost\n", rates.falseFrames, rates.refusals,
                 rates.lostSilently);
    std::abort();
  }
  return 0;
}
