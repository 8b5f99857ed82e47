// The DadiDar0 controller's sending, timers, resends and acknowledgements over each link, against the legacy
// responder, on virtual time.
#include "tests/drivers/halvek/sdk/legacy/dadidar0/DadiDar0World.h"

namespace dadidar0_test {
namespace {

constexpr uint8_t kStartEmv = 0x86;
constexpr const char* kNoResponse = "error 60 ZazEvezov3_GlobalEnum_ErrorType_CommError - DeviceNoResponse";

std::string linkName(const testing::TestParamInfo<ReaderLink>& info) {
  switch (info.param) {
    case ReaderLink::Ble: return "BluetoothLE";
    case ReaderLink::Accessory: return "Accessory";
    case ReaderLink::Jack: return "Jack";
  }
  return "?";
}

class OverEachLink : public testing::TestWithParam<ReaderLink> {};

// Eight resends a second apart, then the time-out: nine sends in all, about nine seconds after the first.
TEST_P(OverEachLink, SilentReaderGetsNineSendsThenTheTimeOut) {
  DadiDar0World world(GetParam());
  ASSERT_TRUE(world.connected);
  world.responder->setAnswer(kStartEmv, Answer{std::nullopt, {}});
  ctl().startEmvWithData({{"emvOption", 37}}, {});
  ASSERT_TRUE(world.waitFor(kNoResponse, 20s));
  const double at = world.elapsed();
  EXPECT_EQ(world.responder->countOf(kStartEmv), 9U);
  EXPECT_NEAR(at, 9.0, 0.8);
  EXPECT_EQ(ctl().lastReportedState(), 1);
  EXPECT_FALSE(ctl().isTimerArmed());
  ctl().withRecord([](auto& r) {
    EXPECT_EQ(r.currCmdName, "");
    EXPECT_EQ(r.currCmdID, 0);
    return 0;
  });
  // Nothing more afterwards.
  world.runFor(20s);
  EXPECT_EQ(world.responder->countOf(kStartEmv), 9U);
  EXPECT_EQ(world.recorder.countOf(kNoResponse), 1);
}

// The reader acknowledges the check-card command and then waits for a card: no resend, the card wait ends after
// the default 120 s plus 10 s.
TEST_P(OverEachLink, CardWaitRunsOneHundredThirtySecondsWithoutResends) {
  DadiDar0World world(GetParam());
  ASSERT_TRUE(world.connected);
  ctl().checkCard();
  ASSERT_TRUE(world.waitFor(kNoResponse, 200s));
  EXPECT_NEAR(world.elapsed(), 130.3, 1.0);
  EXPECT_EQ(world.responder->countOf(0x7A), 1U);
}

INSTANTIATE_TEST_SUITE_P(DadiDar0, OverEachLink, testing::Values(ReaderLink::Ble, ReaderLink::Accessory, ReaderLink::Jack),
                         linkName);

}  // namespace
}  // namespace dadidar0_test
