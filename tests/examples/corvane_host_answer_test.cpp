// What the host's side of a chip or contactless payment sees with either maker's reader, as the point-of-sale
// application meets it through the card-reader manager and the gateway client on virtual time: the online request
// carries the receipt tags the reader sent, in one form for both makers (the tag's value bytes as upper-case
// hexadecimal text), and the reader's result follows the host's answer: the gateway's decline is the reader's
// decline.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "drivers/halvek/sdk/channel/links/CH3_GenericChannelController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_MainController.h"
#include "examples/card_payment/PointOfSale.h"
#include "examples/card_payment/SimulatedWorld.h"
#include "platform/Hex.h"
#include "platform/Console.h"
#include "reader_manager/VarneloMaster.h"
#include "tests/examples/PaymentStacks.h"

namespace {

using namespace std::chrono_literals;
using pos::Outcome;

// Sits between the card-reader manager and the application: notes what the application is told and passes it on.
class Witness final : public VarneloMasterDelegate {
 public:
  explicit Witness(std::shared_ptr<VarneloMasterDelegate> app) : app_(std::move(app)) {}

  std::vector<VarneloReceiptTags> receiptTags;
  std::vector<std::pair<bool, std::string>> results;

  void didReceiveSwipeSuccess(const platform::Dictionary& g, const VarneloCardInfo& c) override {
    app_->didReceiveSwipeSuccess(g, c);
  }
  void didReceiveCardReaderIssue(const std::string& m) override { app_->didReceiveCardReaderIssue(m); }
  void didReceiveReaderModeUpdate(VarneloSharedAttr::VarneloDeviceMode m) override {
    app_->didReceiveReaderModeUpdate(m);
  }
  void requestForHostEMVProcess(const platform::Dictionary& g, const std::optional<platform::Value>& e,
                                const std::optional<platform::Value>& k, const std::string& m,
                                const VarneloReceiptTags& tags) override {
    receiptTags.push_back(tags);
    app_->requestForHostEMVProcess(g, e, k, m, tags);
  }
  void didReceiveFinalEMVBatchData(const std::string& tlv) override { app_->didReceiveFinalEMVBatchData(tlv); }
  void didCompleteEMVCardTransaction(bool ok, const std::optional<std::string>& msg) override {
    results.emplace_back(ok, msg.value_or(""));
    app_->didCompleteEMVCardTransaction(ok, msg);
  }
  void didReceiveMessageToDisplay(const std::string& m) override { app_->didReceiveMessageToDisplay(m); }

 private:
  std::shared_ptr<VarneloMasterDelegate> app_;
};

// The example application with a simulated reader and gateway, connected and logged in, the witness in place.
struct Payment {
  std::unique_ptr<pos::SimulatedWorld> world;
  std::unique_ptr<pos::PointOfSale> app;
  std::shared_ptr<Witness> witness;

  Payment(pos::Reader reader, pos::Card card) {
    platform::Console::setSink([](const std::string&) {});
    payment_test::resetStacks();
    pos::Options o;
    o.reader = reader;
    o.link = pos::Link::ble;
    o.card = card;
    o.amountCents = 1234;
    o.quiet = true;
    world = std::make_unique<pos::SimulatedWorld>(o, false);
    drennik::CH3_GenericChannelController::resetForTesting();
    drennik::ZazEvezov3_MainController::resetForTesting();
    pos::PointOfSale::Gateway g{toolgateway::GatewaySimulator::kHostName, pos::SimulatedWorld::kUser,
                                pos::SimulatedWorld::kPassword, std::nullopt, pos::SimulatedWorld::kMerchant};
    app = std::make_unique<pos::PointOfSale>(o, g, [this](const std::function<bool()>& p, auto limit) {
      return world->sim().runUntil(p, limit);
    });
    app->start();
    world->attachReader();
    connected = app->connect(world->readerAddress().text, world->readerAddress().byDeviceId) == std::nullopt &&
                app->logIn() == std::nullopt;
    world->preparePayment();
    witness = std::make_shared<Witness>(VarneloMaster::sharedInstance().delegate());
    VarneloMaster::sharedInstance().setDelegate(witness);
  }
  ~Payment() {
    app.reset();
    world->sim().runFor(1s);
    payment_test::resetStacks();
    drennik::CH3_GenericChannelController::tearDownForTesting();
    world.reset();
    platform::Console::setSink(nullptr);
  }

  bool connected = false;
};

struct ReceiptRow {
  pos::Reader reader;
  pos::Card card;
  VarneloReceiptTags expected;
};

std::string receiptRowName(const ::testing::TestParamInfo<ReceiptRow>& info) {
  return pos::nameOf(info.param.reader) + "_" + pos::nameOf(info.param.card);
}
void PrintTo(const ReceiptRow& row, std::ostream* os) { *os << pos::nameOf(row.reader) << " " << pos::nameOf(row.card); }

class ReceiptTagsOfTheOnlineRequest : public ::testing::TestWithParam<ReceiptRow> {};

TEST_P(ReceiptTagsOfTheOnlineRequest, CarryWhatTheReaderSentInOneForm) {
  const ReceiptRow& row = GetParam();
  Payment p(row.reader, row.card);
  ASSERT_TRUE(p.connected);
  const Outcome out = p.app->pay();
  ASSERT_EQ(out.kind, Outcome::Kind::approved) << out.reason;
  ASSERT_EQ(p.witness->receiptTags.size(), 1u);
  EXPECT_EQ(p.witness->receiptTags.front(), row.expected);
  // The application's receipt names the card's brand from the AID.
  ASSERT_TRUE(out.receipt);
  EXPECT_EQ(out.receipt->brand, "Visa");
}

// The readers' own tags, written out by hand from the test cards: AID A0000000031010 (Visa credit), TVR
// 0000008000, cryptogram 1122334455667788; the HALVEK card adds TSI E800 and the preferred name "VISA CREDIT".
const VarneloReceiptTags kCorvaneTags{{"4F", "A0000000031010"}, {"95", "0000008000"}, {"9F26", "1122334455667788"}};
const VarneloReceiptTags kHalvekTags{{"4F", "A0000000031010"},
                                     {"95", "0000008000"},
                                     {"9B", "E800"},
                                     {"9F12", "5649534120435245444954"},
                                     {"9F26", "1122334455667788"}};

INSTANTIATE_TEST_SUITE_P(BothMakers, ReceiptTagsOfTheOnlineRequest,
                         ::testing::Values(ReceiptRow{pos::Reader::halvek, pos::Card::chip, kHalvekTags},
                                           ReceiptRow{pos::Reader::corvane, pos::Card::chip, kCorvaneTags},
                                           ReceiptRow{pos::Reader::corvane, pos::Card::tap, kCorvaneTags}),
                         receiptRowName);

struct AnswerRow {
  pos::Card card;
  bool gatewayDeclines;
};

std::string nameOf(const AnswerRow& row) {
  return pos::nameOf(row.card) + (row.gatewayDeclines ? "_GatewayDeclines" : "_GatewayApproves");
}
std::string answerRowName(const ::testing::TestParamInfo<AnswerRow>& info) { return nameOf(info.param); }
void PrintTo(const AnswerRow& row, std::ostream* os) { *os << nameOf(row); }

class CorvaneReaderFollowsTheHost : public ::testing::TestWithParam<AnswerRow> {};

TEST_P(CorvaneReaderFollowsTheHost, TheReadEndsAsTheHostAnswered) {
  const AnswerRow& row = GetParam();
  Payment p(pos::Reader::corvane, row.card);
  ASSERT_TRUE(p.connected);
  // The reader was readied for an approval; only the gateway knows better.
  if (row.gatewayDeclines) p.world->declineSales();
  const Outcome out = p.app->pay();
  ASSERT_EQ(p.witness->results.size(), 1u);
  if (row.gatewayDeclines) {
    EXPECT_EQ(out.kind, Outcome::Kind::declined);
    EXPECT_EQ(p.witness->results.front(), std::make_pair(false, std::string("DECLINED")));
  } else {
    EXPECT_EQ(out.kind, Outcome::Kind::approved) << out.reason;
    EXPECT_EQ(p.witness->results.front(), std::make_pair(true, std::string("APPROVED")));
  }
  // Exactly one completion went to the reader, with the application's answer in 8A ("05" or "00" in ASCII).
  std::vector<std::string> answers;
  for (const auto& r : p.world->corvane().requests()) {
    if (r.command == 0x60 && r.subCommand == 0x12) answers.push_back(platform::toHex(r.body));
  }
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_NE(answers.front().find(row.gatewayDeclines ? "8A023035" : "8A023030"), std::string::npos) << answers.front();
  p.world->sim().runFor(90s);
  EXPECT_EQ(p.witness->results.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(ChipAndTap, CorvaneReaderFollowsTheHost,
                         ::testing::Values(AnswerRow{pos::Card::chip, false}, AnswerRow{pos::Card::chip, true},
                                           AnswerRow{pos::Card::tap, false}, AnswerRow{pos::Card::tap, true}),
                         answerRowName);

}  // namespace
