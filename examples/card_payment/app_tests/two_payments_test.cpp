// An application's own test binary, as a shop writes it against the installed toolkit: each test builds its world
// (a simulation with a reader and the gateway), connects the reader, takes a payment and tears the world down, and
// the process runs them one after another on each maker's reader. The second world must work as the first did.
#include <gtest/gtest.h>

#include <string>

#include "../Options.h"
#include "../PointOfSale.h"
#include "../SimulatedWorld.h"
#include "../WorldTill.h"
#include "platform/Console.h"

namespace {

// One full payment in a world of its own: the reader connected, a sale approved, the reader let go.
void payOnce(pos::Reader reader, uint64_t seed, int64_t cents) {
  pos::Options options;
  options.reader = reader;
  options.seed = seed;
  options.amountCents = cents;
  options.quiet = true;
  pos::SimulatedWorld world(options, false);
  pos::WorldTill till(world, options);
  const pos::Outcome out = till.connectLogInAndPay();
  till.app.disconnect();
  ASSERT_EQ(out.kind, pos::Outcome::Kind::approved) << out.reason;
  ASSERT_TRUE(out.receipt);
  EXPECT_EQ(out.receipt->amount, pos::amountText(cents));
}

class TwoPayments : public testing::TestWithParam<pos::Reader> {
 protected:
  void SetUp() override {
    platform::Console::setSink([](const std::string&) {});
  }
};

TEST_P(TwoPayments, FirstWorld) { payOnce(GetParam(), 1, 1234); }
TEST_P(TwoPayments, SecondWorld) { payOnce(GetParam(), 2, 321); }

INSTANTIATE_TEST_SUITE_P(EachMaker, TwoPayments, testing::Values(pos::Reader::halvek, pos::Reader::corvane),
                         [](const testing::TestParamInfo<pos::Reader>& info) { return pos::nameOf(info.param); });

}  // namespace
