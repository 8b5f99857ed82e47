// The rates of the channel facade's framings over long noisy streams (tests/support/fuzz/NoisyStream.h: random and
// low-entropy noise, cut heads of frames, stray bytes, frames sent twice, in writes of random sizes), per setting:
// false frames reaching the command layer, refusals, and the reader's frames lost with and without a refusal, per
// million bytes. The streams come from std::mt19937 with fixed seeds (its output is fixed by the standard).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/drivers/halvek/sdk/channel/links/ChannelNoisyStream.h"

namespace {

using namespace channel_stream;

class ChannelStreamRates : public ::testing::TestWithParam<Setting> {};

TEST_P(ChannelStreamRates, NoFalseFrameAndNoSilentLoss) {
  const Setting setting = GetParam();
  noisy_stream::Rates all;
  for (const uint32_t seed : {84u, 8400u}) {
    noisy_stream::Source source(seed);
    const auto stream = noisy_stream::makeStream(
        source, [setting](unsigned n) { return readerFrame(setting, n); }, strayBytes(setting), 3000);
    all += noisy_stream::tally(run(setting, stream), stream);
  }
  std::printf("%s: %zu bytes, %d frames: %d false frames (%.1f per million bytes), %d refusals (%.1f), %d lost "
              "(%.1f), %d lost without a refusal (%.1f)\n",
              nameOf(setting), all.bytes, all.frames, all.falseFrames, all.perMillion(all.falseFrames),
              all.refusals, all.perMillion(all.refusals), all.lost, all.perMillion(all.lost), all.lostSilently,
              all.perMillion(all.lostSilently));
  EXPECT_EQ(all.falseFrames, 0);
  EXPECT_EQ(all.lostSilently, 0);
}

std::string settingName(const ::testing::TestParamInfo<Setting>& info) {
  constexpr const char* kNames[] = {"C11Ble",           "C11Accessory",    "EmvStuffedBle", "EmvStuffedAccessory",
                                    "LegacyStuffedBle", "LegacyStuffedAccessory"};
  return kNames[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Settings, ChannelStreamRates,
                         ::testing::Values(Setting::C11Ble, Setting::C11Accessory, Setting::EmvStuffedBle,
                                           Setting::EmvStuffedAccessory, Setting::LegacyStuffedBle,
                                           Setting::LegacyStuffedAccessory),
                         settingName);

}  // namespace
