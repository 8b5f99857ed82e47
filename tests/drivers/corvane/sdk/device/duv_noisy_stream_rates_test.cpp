// The rates of the Corvane jack framing over long noisy streams (tests/support/fuzz/NoisyStream.h: random and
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

void print(const char* name, const noisy_stream::Rates& r) {
  std::printf("%s: %zu bytes, %d frames: %d false frames (%.1f per million bytes), %d refused (%.1f), %d lost "
              "(%.1f), %d lost with nothing refused (%.1f)\n",
              name, r.bytes, r.frames, r.falseFrames, r.perMillion(r.falseFrames), r.refusals,
              r.perMillion(r.refusals), r.lost, r.perMillion(r.lost), r.lostSilently, r.perMillion(r.lostSilently));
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
  namespace duv = morvask::duv;
  const Bytes answer = revoFrame(5);
  for (const size_t cut : {1u, 3u, 9u, 10u, 12u, 14u, 17u, 18u, 19u}) {
    for (const size_t split : {1u, 2u, 9u, 12u}) {
      SCOPED_TRACE("cut after " + std::to_string(cut) + ", sent again split after " + std::to_string(split));
      const std::vector<Bytes> bursts = {Bytes(answer.begin(), answer.begin() + static_cast<std::ptrdiff_t>(cut)),
                                         Bytes(answer.begin(), answer.begin() + static_cast<std::ptrdiff_t>(split)),
                                         Bytes(answer.begin() + static_cast<std::ptrdiff_t>(split), answer.end())};
      Bytes gathered;
      bool done = false;
      for (const Bytes& burst : bursts) {
        duv::JackGathered g = duv::gatherJackFrame(gathered, burst, duv::JackReplyFormat::Revo, kCommand);
        if (duv::dropsGathered(g.role)) {
          gathered = std::move(g.answer);
        } else if (duv::takesFrame(g.role)) {
          gathered.insert(gathered.end(), burst.begin(), burst.end());
        }
        if (duv::endsAnswer(g.role)) {
          done = true;
          break;
        }
      }
      EXPECT_TRUE(done);
      EXPECT_EQ(gathered, answer);
    }
  }
}

}  // namespace
