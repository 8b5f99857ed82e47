// Card reads one after another through the card-reader manager, as a point-of-sale application takes them: the
// next customer's read started from inside the last one's result, and a read started again while the first still
// waits for the card. Each scenario runs on virtual time and on the real back end (real threads, steady clock),
// with the simulated HALVEK or Corvane reader on Bluetooth LE. The application answers the online request itself
// with an approval, so only the reader's side is under test.
#include <gtest/gtest.h>

#include "drivers/halvek/sdk/channel/links/CH3_GenericChannelController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_MainController.h"
#include "examples/card_payment/PointOfSale.h"
#include "examples/card_payment/SimulatedWorld.h"
#include "platform/Console.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/RunLoop.h"
#include "reader_manager/VarneloMaster.h"
#include "reader_manager/VarneloRDRMgr.h"
#include "tests/examples/PaymentStacks.h"

namespace {

using namespace std::chrono_literals;
using Attr = VarneloSharedAttr;
using Time = pos::SimulatedWorld::Time;

// Every wait ends within this much (virtual or real) time.
constexpr platform::Duration kLongestWait = 30s;
// The host's approval (EMV Book 4 A6: "00" in ASCII, tag 8A).
constexpr const char* kApproved = "3030";
constexpr int64_t kCents = 1234;

// The application: approves every online request (from the main queue, as a gateway answer arrives), confirms
// when asked, counts what it hears and, while `chained` reads are left, starts the next read from inside the
// result.
class Register final : public VarneloMasterDelegate {
 public:
  explicit Register(std::function<void()> nextRead) : nextRead_(std::move(nextRead)) {}
  void didReceiveReaderModeUpdate(Attr::VarneloDeviceMode mode) override {
    ++modeUpdates;
    if (mode == Attr::VarneloDeviceMode::cardDeviceMode_Confirm) VarneloMaster::sharedInstance().doCardConfirm(true);
  }
  void requestForHostEMVProcess(const platform::Dictionary&, const std::optional<platform::Value>&,
                                const std::optional<platform::Value>&, const std::string&,
                                const VarneloReceiptTags&) override {
    ++onlineRequests;
    platform::mainQueue().async([] {
      VarneloMaster::sharedInstance().responseFromHostEMVProcess(platform::Value(kApproved), std::nullopt,
                                                                 std::nullopt, std::nullopt);
    });
  }
  void didCompleteEMVCardTransaction(bool successful, const std::optional<std::string>&) override {
    ++results;
    if (successful) ++approved;
    if (chained > 0) {
      --chained;
      nextRead_();
    }
  }
  void didReceiveCardReaderIssue(const std::string& issue) override { issues.push_back(issue); }

  int modeUpdates = 0;
  int onlineRequests = 0;
  int results = 0;
  int approved = 0;
  int chained = 0;
  std::vector<std::string> issues;

 private:
  std::function<void()> nextRead_;
};

struct Row {
  pos::Reader reader;
  Time time;
};

std::string rowName(const ::testing::TestParamInfo<Row>& info) {
  return pos::nameOf(info.param.reader) + (info.param.time == Time::real ? "_RealThreads" : "_VirtualTime");
}

class CardReadChain : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    platform::Console::setSink([](const std::string&) {});
    payment_test::resetStacks();
    options.reader = GetParam().reader;
    options.link = pos::Link::ble;
    options.card = pos::Card::chip;
    options.amountCents = kCents;
    options.quiet = true;
    world = std::make_unique<pos::SimulatedWorld>(options, false, GetParam().time);
    if (virtualTime()) {
      // The HALVEK SDK's worker threads belong to the simulation they started in: a new world starts its own.
      drennik::CH3_GenericChannelController::resetForTesting();
      drennik::ZazEvezov3_MainController::resetForTesting();
    }
    const pos::PointOfSale::Gateway g{toolgateway::GatewaySimulator::kHostName, pos::SimulatedWorld::kUser,
                                      pos::SimulatedWorld::kPassword, std::nullopt, pos::SimulatedWorld::kMerchant};
    app = std::make_unique<pos::PointOfSale>(options, g, [this](const std::function<bool()>& pred, auto limit) {
      return world->runUntil(pred, std::min<platform::Duration>(limit, kLongestWait));
    });
    app->start();
    world->attachReader();
    const auto address = world->readerAddress();
    ASSERT_EQ(app->connect(address.text, address.byDeviceId), std::nullopt);
    reg = std::make_shared<Register>([this] {
      prepareCard();
      read();
    });
    VarneloMaster::sharedInstance().setDelegate(reg);
  }

  void TearDown() override {
    VarneloMaster::sharedInstance().setDelegate(nullptr);
    VarneloRDRMgr::sharedInstance().disconnectBTReader();
    (void)world->runUntil(
        [] {
          return VarneloRDRMgr::sharedInstance().detectConnectionType() ==
                 Attr::VarneloConnectMode::Connection_None;
        },
        2s);
    app.reset();
    if (virtualTime()) {
      world->runFor(1s);
      payment_test::resetStacks();
      drennik::CH3_GenericChannelController::tearDownForTesting();
      world.reset();
    } else {
      payment_test::disarmHalvekController();
      world->runFor(50ms);
      payment_test::resetStacks();
      world.reset();
      platform::RunLoop::main().runFor(100ms);
      payment_test::resetStacks();
    }
    platform::Console::setSink(nullptr);
  }

  bool virtualTime() const { return GetParam().time == Time::simulated; }
  // The card the next read finds; a Corvane reader plays the whole read from its script.
  void prepareCard() { world->preparePayment(); }
  void read() {
    VarneloMaster::sharedInstance().doReadCard(static_cast<double>(kCents) / 100.0, 0, 0, "USD", "",
                                               Attr::VarneloDeviceMode::cardDeviceMode_SwipeOrInsertOrTap,
                                               options.reader == pos::Reader::corvane
                                                   ? Attr::VarneloSupportedReaders::reader_CORVANE
                                                   : Attr::VarneloSupportedReaders::reader_HALVEK);
  }
  bool waitFor(const std::function<bool()>& pred) { return world->runUntil(pred, kLongestWait); }

  pos::Options options;
  std::unique_ptr<pos::SimulatedWorld> world;
  std::unique_ptr<pos::PointOfSale> app;
  std::shared_ptr<Register> reg;
};

// "Next customer": each read is started from inside the last one's result, and each completes with its own
// online request and approval.
TEST_P(CardReadChain, ReadStartedFromInsideTheResultCompletes) {
  constexpr int kReads = 3;
  reg->chained = kReads - 1;
  prepareCard();
  read();
  ASSERT_TRUE(waitFor([this] { return reg->results == kReads || !reg->issues.empty(); }))
      << "results " << reg->results << ", online requests " << reg->onlineRequests;
  EXPECT_TRUE(reg->issues.empty());
  EXPECT_EQ(reg->onlineRequests, kReads);
  EXPECT_EQ(reg->approved, kReads);
}

// A second read while the first waits for the card replaces it: the one card presented gives one online request
// and one result.
TEST_P(CardReadChain, ReadStartedWhileWaitingForTheCardReplacesTheFirst) {
  if (options.reader == pos::Reader::halvek) {
    // The card comes well after both reads have started, on a loaded machine too.
    world->halvek().setReadTime(1500ms);
  }
  prepareCard();
  read();
  ASSERT_TRUE(waitFor([this] { return reg->modeUpdates >= 1; }));
  if (options.reader == pos::Reader::corvane) {
    // The card stays in the slot: the Corvane reader plays it to whichever read is running.
    world->presentCardAgain();
  }
  read();
  ASSERT_TRUE(waitFor([this] { return reg->results >= 1 || !reg->issues.empty(); }));
  // The first read started first: had it gone on, its online request would have come before the result.
  (void)world->runUntil([] { return false; }, virtualTime() ? platform::Duration(3s) : platform::Duration(50ms));
  EXPECT_TRUE(reg->issues.empty());
  EXPECT_EQ(reg->onlineRequests, 1);
  EXPECT_EQ(reg->results, 1);
  EXPECT_EQ(reg->approved, 1);
}

INSTANTIATE_TEST_SUITE_P(CardPayment, CardReadChain,
                         ::testing::Values(Row{pos::Reader::halvek, Time::simulated},
                                           Row{pos::Reader::corvane, Time::simulated},
                                           Row{pos::Reader::halvek, Time::real},
                                           Row{pos::Reader::corvane, Time::real}),
                         rowName);

}  // namespace
