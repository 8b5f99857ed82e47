// Card reads one after another, and over one another, through the card-reader manager, as a point-of-sale
// application takes them: the next customer's read started from inside the last one's result, a read started again
// while the first still waits for the card, right after the host's answer was handed back, or while the first
// read's online request is still open. Each read ends with one result of its own, a host answer reaches only the
// read that asked for it, and a read replaced after its online request ends unsuccessful (the application voids
// its sale). Each scenario runs with each maker's reader on each of its links, on virtual time and on the real back
// end (real threads, steady clock). The application answers online requests itself with an approval, so only the
// reader's side is under test.
#include <gtest/gtest.h>

#include <algorithm>

#include "drivers/halvek/sdk/channel/links/CH3_GenericChannelController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_MainController.h"
#include "examples/card_payment/PointOfSale.h"
#include "examples/card_payment/SimulatedWorld.h"
#include "platform/Console.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/RunLoop.h"
#include "reader_manager/VarneloMaster.h"
#include "reader_manager/VarneloRDRMgr.h"
#include "tests/examples/MakerLinkRows.h"
#include "tests/examples/PaymentStacks.h"

namespace {

using namespace std::chrono_literals;
using Attr = VarneloSharedAttr;
using Time = pos::SimulatedWorld::Time;
using Strings = std::vector<std::string>;

// Every wait ends within this much (virtual or real) time; the jack's modem is slow on real time.
constexpr platform::Duration kLongestWait = 60s;
// The host's approval (EMV Book 4 A6: "00" in ASCII, tag 8A).
constexpr const char* kApproved = "3030";
constexpr int64_t kCents = 1234;
// What the application hears as a read's end (the messages are the reader vocabulary's result texts).
constexpr const char* kApprovedEnd = "result:true:APPROVED";
constexpr const char* kCancelledEnd = "result:false:CANCELLED";

// The application: answers every online request with an approval (from the main queue, as a gateway answer
// arrives) unless a test takes over, confirms when asked, and writes down the notices that matter here.
class Register final : public VarneloMasterDelegate {
 public:
  void didReceiveReaderModeUpdate(Attr::VarneloDeviceMode mode) override {
    if (mode == Attr::VarneloDeviceMode::cardDeviceMode_Confirm) {
      VarneloMaster::sharedInstance().doCardConfirm(true);
    } else {
      note("mode");
      if (onMode) onMode();
    }
  }
  void requestForHostEMVProcess(const platform::Dictionary&, const std::optional<platform::Value>&,
                                const std::optional<platform::Value>&, const std::string&,
                                const VarneloReceiptTags&) override {
    note("online");
    if (onOnline) {
      onOnline();
      return;
    }
    platform::mainQueue().async([] { answerHost(); });
  }
  void didCompleteEMVCardTransaction(bool successful, const std::optional<std::string>& message) override {
    note(std::string("result:") + (successful ? "true:" : "false:") + message.value_or("-"));
    if (onResult) onResult();
  }
  void didReceiveSwipeSuccess(const platform::Dictionary&, const VarneloCardInfo&) override { note("swipe"); }
  void didReceiveCardReaderIssue(const std::string& issue) override { note("issue:" + issue); }
  void didReceiveMessageToDisplay(const std::string& message) override { displayed.push_back(message); }

  static void answerHost() {
    VarneloMaster::sharedInstance().responseFromHostEMVProcess(platform::Value(kApproved), std::nullopt,
                                                               std::nullopt, std::nullopt);
  }
  int count(const std::string& what) const { return static_cast<int>(std::count(log.begin(), log.end(), what)); }
  // The read's ends heard so far, in order.
  Strings ends() const {
    Strings out;
    for (const auto& e : log) {
      if (e.rfind("result:", 0) == 0 || e.rfind("issue:", 0) == 0 || e == "swipe") out.push_back(e);
    }
    return out;
  }

  Strings log;
  Strings displayed;
  std::function<void()> onOnline;
  std::function<void()> onResult;
  std::function<void()> onMode;

 private:
  void note(const std::string& what) { log.push_back(what); }
};

using Row = pos_test::MakerLinkRow;

class CardReadChain : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    platform::Console::setSink([](const std::string&) {});
    payment_test::resetStacks();
    options.reader = GetParam().reader;
    options.link = GetParam().link;
    options.card = pos::Card::chip;
    options.amountCents = kCents;
    options.quiet = true;
    world = std::make_unique<pos::SimulatedWorld>(options, false, GetParam().time);
    // The HALVEK SDK's worker threads and controller state belong to the world they started in, on either back
    // end: each world starts its own, whatever an earlier test in this process left.
    drennik::CH3_GenericChannelController::resetForTesting();
    drennik::ZazEvezov3_MainController::resetForTesting();
    const pos::PointOfSale::Gateway g{toolgateway::GatewaySimulator::kHostName, pos::SimulatedWorld::kUser,
                                      pos::SimulatedWorld::kPassword, std::nullopt, pos::SimulatedWorld::kMerchant};
    app = std::make_unique<pos::PointOfSale>(options, g, [this](const std::function<bool()>& pred, auto limit) {
      return world->runUntil(pred, std::min<platform::Duration>(limit, kLongestWait));
    });
    app->start();
    world->attachReader();
    const auto address = world->readerAddress();
    ASSERT_EQ(app->connect(address.text, address.byDeviceId), std::nullopt);
    reg = std::make_shared<Register>();
    VarneloMaster::sharedInstance().setDelegate(reg);
  }

  void TearDown() override {
    VarneloMaster::sharedInstance().setDelegate(nullptr);
    if (app) app->disconnect();
    (void)world->runUntil(
        [] {
          return VarneloRDRMgr::sharedInstance().detectConnectionType() ==
                 Attr::VarneloConnectMode::Connection_None;
        },
        2s);
    app.reset();
    payment_test::disarmHalvekController();
    if (virtualTime()) {
      world->runFor(1s);
    } else {
      world->runFor(50ms);
    }
    payment_test::resetStacks();
    drennik::CH3_GenericChannelController::tearDownForTesting();
    world.reset();
    if (!virtualTime()) {
      // What the links posted to the main queue as they went reaches the SDKs now, not the next test.
      platform::RunLoop::main().runFor(100ms);
      payment_test::resetStacks();
    }
    platform::Console::setSink(nullptr);
  }

  bool virtualTime() const { return GetParam().time == Time::simulated; }
  bool corvane() const { return options.reader == pos::Reader::corvane; }
  // The card the next read finds; a Corvane reader plays the whole read from its script.
  void prepareCard() { world->preparePayment(); }
  void read() {
    VarneloMaster::sharedInstance().doReadCard(static_cast<double>(kCents) / 100.0, 0, 0, "USD", "",
                                               Attr::VarneloDeviceMode::cardDeviceMode_SwipeOrInsertOrTap,
                                               corvane() ? Attr::VarneloSupportedReaders::reader_CORVANE
                                                         : Attr::VarneloSupportedReaders::reader_HALVEK);
  }
  bool waitFor(const std::function<bool()>& pred) { return world->runUntil(pred, kLongestWait); }
  // The row's reads have come to `ends` and nothing more of them comes: shown by the next customer's read, whose
  // approval must be the next end heard (and, on virtual time, still the last once every time-out of every read,
  // the manager's deadline included, has run out). `online`: the online requests of the row's reads.
  void expectEndsThenNextRead(const Strings& ends, int online) {
    ASSERT_TRUE(waitFor([&] { return reg->ends().size() >= ends.size(); })) << heard();
    reg->onOnline = nullptr;
    reg->onResult = nullptr;
    prepareCard();
    read();
    ASSERT_TRUE(waitFor([&] { return reg->ends().size() >= ends.size() + 1; })) << heard();
    Strings all = ends;
    all.emplace_back(kApprovedEnd);
    EXPECT_EQ(reg->ends(), all) << heard();
    EXPECT_EQ(reg->count("online"), online + 1) << heard();
    if (!virtualTime()) return;
    world->runFor(VarneloMaster::kReadDeadline + 30s);
    EXPECT_EQ(reg->ends(), all) << heard();
    EXPECT_EQ(reg->count("online"), online + 1) << heard();
  }
  std::string heard() const { return ::testing::PrintToString(reg->log) + " " + ::testing::PrintToString(reg->displayed); }

  pos::Options options;
  std::unique_ptr<pos::SimulatedWorld> world;
  std::unique_ptr<pos::PointOfSale> app;
  std::shared_ptr<Register> reg;
};

// "Next customer": each read is started from inside the last one's result, and each completes with its own
// online request and approval.
TEST_P(CardReadChain, ReadStartedFromInsideTheResultCompletes) {
  constexpr int kReads = 3;
  int left = kReads - 1;
  reg->onResult = [&] {
    if (left == 0) return;
    --left;
    prepareCard();
    read();
  };
  prepareCard();
  read();
  ASSERT_TRUE(waitFor([&] { return static_cast<int>(reg->ends().size()) == kReads; })) << heard();
  EXPECT_EQ(reg->ends(), Strings(kReads, kApprovedEnd)) << heard();
  EXPECT_EQ(reg->count("online"), kReads);
}

// A second read while the first waits for the card replaces it: the first ends cancelled, and the one card
// presented gives one online request and the second read's approval. The second read starts from inside the first
// read's card-wait notice, so the first has not seen the card whatever the machine's load or the reader's pace.
TEST_P(CardReadChain, ReadStartedWhileWaitingForTheCardReplacesTheFirst) {
  bool replaced = false;
  reg->onMode = [&] {
    if (replaced) return;
    replaced = true;
    // The card stays in the slot: the Corvane reader plays it to whichever read is running.
    world->presentCardAgain();
    read();
  };
  prepareCard();
  read();
  ASSERT_TRUE(waitFor([this] { return reg->ends().size() >= 2; })) << heard();
  EXPECT_TRUE(replaced);
  // The approval is the second read's: its online request comes after the first read's end.
  const auto cancelled = std::find(reg->log.begin(), reg->log.end(), kCancelledEnd);
  EXPECT_LT(cancelled - reg->log.begin(), std::find(reg->log.begin(), reg->log.end(), "online") - reg->log.begin())
      << heard();
  reg->onMode = nullptr;
  expectEndsThenNextRead({kCancelledEnd, kApprovedEnd}, 1);
}

// The application hands back the host's answer and at once starts the next read: the first read, whose answer
// came too late for it, ends cancelled (its sale is voided); the second read runs to its own online request and
// result. Nothing of the first read reaches the application after its end.
TEST_P(CardReadChain, ReadStartedRightAfterTheHostAnswer) {
  bool once = false;
  reg->onOnline = [&] {
    platform::mainQueue().async([&] {
      Register::answerHost();
      if (once) return;
      once = true;
      world->presentCardAgain();
      read();
    });
  };
  prepareCard();
  read();
  ASSERT_TRUE(waitFor([this] { return reg->ends().size() >= 2; })) << heard();
  // The second read's result comes after its own online request.
  const auto secondOnline = std::find(std::next(std::find(reg->log.begin(), reg->log.end(), "online")),
                                      reg->log.end(), "online");
  EXPECT_LT(secondOnline - reg->log.begin(),
            std::find(reg->log.begin(), reg->log.end(), kApprovedEnd) - reg->log.begin())
      << heard();
  EXPECT_EQ(std::count(reg->displayed.begin(), reg->displayed.end(), "ErrorType_IllegalStateException"), 0)
      << heard();
  expectEndsThenNextRead({kCancelledEnd, kApprovedEnd}, 2);
}

// A second read while the first read's online request is open (its sale already posted): the first ends
// cancelled at once, and its host answer, handed back after the second read started, is refused; the second read
// is completed only by its own online request and answer.
TEST_P(CardReadChain, ReadReplacedAfterItsOnlineRequest) {
  bool first = true;
  reg->onOnline = [&] {
    if (!first) {
      platform::mainQueue().async([] { Register::answerHost(); });
      return;
    }
    first = false;
    platform::mainQueue().async([&] {
      world->presentCardAgain();
      read();
      // The first sale's approval comes back from the gateway only now.
      Register::answerHost();
    });
  };
  prepareCard();
  read();
  expectEndsThenNextRead({kCancelledEnd, kApprovedEnd}, 2);
}

// The HALVEK reader's online request of the first read crosses the stop that the second read sent: the request,
// arriving after the stop went out, is not passed on, and the second read runs to its own request and result.
TEST_P(CardReadChain, AnOnlineRequestCrossingTheStopIsNotPassedOn) {
  if (corvane()) GTEST_SKIP() << "the HALVEK reader's stop";
  world->halvek().setOnlineRequestCrossesStop(true);
  // The second read starts from inside the first read's card-wait notice, before the card can come.
  bool replaced = false;
  reg->onMode = [&] {
    if (replaced) return;
    replaced = true;
    read();
  };
  prepareCard();
  read();
  ASSERT_TRUE(waitFor([this] { return reg->ends().size() >= 2; })) << heard();
  EXPECT_TRUE(replaced);
  reg->onMode = nullptr;
  expectEndsThenNextRead({kCancelledEnd, kApprovedEnd}, 1);
}

// No card comes: the read ends once the reader's wait is over, with an unsuccessful "TIMEOUT", the same with either
// maker (the HALVEK SDK's own error text comes first, as a message to display). Virtual time only: the reader waits
// its full minute.
TEST_P(CardReadChain, AReadWithNoCardEndsTimedOut) {
  if (!virtualTime()) GTEST_SKIP() << "the reader waits a whole minute for the card";
  // The HALVEK reader never finds a card; the Corvane reader is given no card to play.
  if (!corvane()) world->halvek().setReadTime(std::chrono::minutes(10));
  read();
  ASSERT_TRUE(world->runUntil([this] { return !reg->ends().empty(); }, 150s)) << heard();
  if (!corvane()) world->halvek().setReadTime(1500ms);
  expectEndsThenNextRead({"result:false:TIMEOUT"}, 0);
}

INSTANTIATE_TEST_SUITE_P(CardPayment, CardReadChain, pos_test::everyMakerAndLink(), pos_test::makerLinkRowName);

}  // namespace
