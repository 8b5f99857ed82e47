// Stream fuzz of the Corvane Bluetooth LE reassembly: the input drives a noisy stream of the reader's ReVOdank2 and
// legacy frames in notifications of random sizes. Fails when a frame that passes the frame checks but is none of
// the reader's is handed over, or when one of the reader's frames is lost with no refused frame to show for it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tests/drivers/corvane/sdk/device/CorvaneNoisyStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvane_stream;
  noisy_stream::Source source(data, size);
  const auto stream = noisy_stream::makeStream(source, bleFrame, strayBytes(), 32);
  const auto rates = noisy_stream::tally(runBle(stream), stream);
  if (rates.falseFrames > 0 || rates.lostSilently > 0) {
    std::fprintf(stderr, "Corvane Bluetooth LE: %d false frames, %d lost with nothing refused\n", rates.falseFrames,
                 rates.lostSilently);
    std::abort();
  }
  return 0;
}
