// Every card after every card, as an application's tests meet the simulated readers: one reader on one link, set
// up as the README says (a HALVEK payment reader shown the card before each read; a Corvane reader with one
// transaction script installed once, played by the test card before each read), and two payments in a row on one
// connection, the second with the same or another card (a split bill, or another card after a declined one). The
// simulated gateway approves both; each receipt carries its own card's entry mode. Virtual time.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "examples/card_payment/PointOfSale.h"
#include "platform/audio/sim/HeadphoneJack.h"
#include "platform/ble/sim/Radio.h"
#include "platform/sim/Simulation.h"
#include "tests/examples/PaymentStacks.h"
#include "tools/corvane/SimCorvaneReader.h"
#include "tools/corvane/SimCorvaneTestCard.h"
#include "tools/corvane/SimCorvaneTransactions.h"
#include "tools/gateway/GatewaySimulator.h"
#include "tools/halvek/SimHalvekPaymentReader.h"

namespace {

using namespace std::chrono_literals;
using pos::Card;
using pos::Link;
using pos::Reader;

constexpr const char* kUser = "cafe";
constexpr const char* kPassword = "cafe-secret";
constexpr const char* kMerchant = "M-CAFE";
constexpr int64_t kAmountCents = 1234;
constexpr uint16_t kCorvaneApproved = 0x0000;

struct Case {
  Reader reader;
  Link link;
  Card first;
  Card second;
};

std::string nameOf(const Case& c) {
  return pos::nameOf(c.reader) + "_" + pos::nameOf(c.link) + "_" + pos::nameOf(c.first) + "_then_" +
         pos::nameOf(c.second);
}
std::string caseName(const ::testing::TestParamInfo<Case>& info) { return nameOf(info.param); }
void PrintTo(const Case& c, std::ostream* out) { *out << nameOf(c); }

// Each maker's links (the Corvane reader on Bluetooth LE is the default one, the VU-3300).
constexpr std::pair<Reader, Link> kReaderLinks[] = {{Reader::halvek, Link::ble},
                                                    {Reader::halvek, Link::accessory},
                                                    {Reader::halvek, Link::audio},
                                                    {Reader::corvane, Link::ble},
                                                    {Reader::corvane, Link::audio}};

// Each card after each, on each maker's links.
std::vector<Case> everyCardAfterEveryCard() {
  std::vector<Case> cases;
  for (const auto& [reader, link] : kReaderLinks) {
    for (const Card first : {Card::chip, Card::tap, Card::swipe}) {
      for (const Card second : {Card::chip, Card::tap, Card::swipe}) cases.push_back({reader, link, first, second});
    }
  }
  return cases;
}

// What the receipt names for each card's entry mode.
std::string entryModeOf(Card card) {
  return card == Card::chip ? "chip" : card == Card::tap ? "contactless" : "swiped";
}

// One reader on one link, the simulated gateway and the application's main loop on virtual time.
class CardWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    payment_test::openFreshStacks();
    gateway_.addLogin(kUser, kPassword, "SK-CAFE");
    gateway_.requireCredentials(true);
    gateway_.start();
  }

  void TearDown() override {
    app_.reset();
    gateway_.stop();
    payment_test::disarmHalvekController();
    sim_.runFor(1s);
    script_.reset();
    payment_test::closeFreshStacks();
  }

  // Attaches the reader as its README row says; returns what the application connects to.
  std::pair<std::string, bool> attach(Reader reader, Link link) {
    if (reader == Reader::halvek) {
      switch (link) {
        case Link::ble:
          halvek_.reader().attachBle(radio_);
          return {halvek_sim::ReaderBleOptions{}.name, false};
        case Link::accessory:
          halvek_.reader().attachAccessory();
          return {halvek_sim::ReaderAccessoryOptions{}.serialNumber, false};
        case Link::audio:
          jack_.plug();
          halvek_.reader().attachJack(jack_);
          return {"", false};
      }
    }
    if (link == Link::audio) {
      corvane_.attachJack(jack_);
      jack_.plug();
      script_ = corvane_sim::SimCorvaneTransactionScript::install(corvane_, corvane_sim::CorvaneLink::Jack);
      return {"", false};
    }
    const std::string address = corvane_.attachBle(radio_)->identifier().fullString();
    script_ = corvane_sim::SimCorvaneTransactionScript::install(corvane_);
    return {address, true};
  }

  // The card the next read finds.
  void present(Reader reader, Card card) {
    if (reader == Reader::halvek) {
      halvek_.presentCard(card == Card::chip  ? halvek_sim::PresentedCard::chip
                          : card == Card::tap ? halvek_sim::PresentedCard::tap
                                              : halvek_sim::PresentedCard::swipe);
      return;
    }
    switch (card) {
      case Card::chip:
        (void)card_.playChip(*script_, kAmountCents, kCorvaneApproved);
        break;
      case Card::tap:
        (void)card_.playTap(*script_, kAmountCents, kCorvaneApproved);
        break;
      case Card::swipe:
        (void)card_.playSwipe(*script_);
        break;
    }
  }

  // Starts the application on the reader attached on `link`, connects it and logs in.
  void connectApp(Reader reader, Link link) {
    pos::Options options;
    options.reader = reader;
    options.link = link;
    options.amountCents = kAmountCents;
    options.quiet = true;
    const auto [address, byDeviceId] = attach(reader, link);
    sim_.runFor(1s);

    const pos::PointOfSale::Gateway gateway{toolgateway::GatewaySimulator::kHostName, kUser, kPassword, std::nullopt,
                                            kMerchant};
    app_ = std::make_unique<pos::PointOfSale>(
        options, gateway,
        [this](const std::function<bool()>& p, std::chrono::milliseconds limit) { return sim_.runUntil(p, limit); });
    app_->start();
    const auto connectError = app_->connect(address, byDeviceId);
    ASSERT_FALSE(connectError.has_value()) << *connectError;
    ASSERT_FALSE(app_->logIn().has_value());
  }

  platform::sim::Simulation sim_{5};
  platform::sim::Radio radio_;
  platform::sim::HeadphoneJack jack_;
  halvek_sim::SimHalvekPaymentReader halvek_;
  corvane_sim::SimCorvaneReader corvane_;
  corvane_sim::SimCorvaneTestCard card_;
  std::shared_ptr<corvane_sim::SimCorvaneTransactionScript> script_;
  toolgateway::GatewaySimulator gateway_;
  std::unique_ptr<pos::PointOfSale> app_;  // goes first as the test ends, as an application's own would
};

// How each read ended, for a failure's message.
std::string readEndsOf(const pos::Outcome& outcome) {
  std::string ends;
  for (const auto& e : outcome.readEnds) ends += " [" + e + "]";
  return ends;
}

// An approved payment of `card`: its receipt carries the amount and the card's own entry mode.
void checkApproved(const pos::Outcome& outcome, Card card) {
  ASSERT_TRUE(outcome.kind == pos::Outcome::Kind::approved)
      << "not approved: " << outcome.reason << "; reads:" << readEndsOf(outcome);
  ASSERT_TRUE(outcome.receipt.has_value());
  EXPECT_EQ(outcome.receipt->amount, "12.34");
  EXPECT_EQ(outcome.receipt->entryMode, entryModeOf(card));
}

class CardAfterCard : public CardWorld, public ::testing::WithParamInterface<Case> {};

TEST_P(CardAfterCard, BothPaymentsAreApproved) {
  const Case c = GetParam();
  ASSERT_NO_FATAL_FAILURE(connectApp(c.reader, c.link));
  for (const auto& [card, which] : {std::pair{c.first, "first"}, std::pair{c.second, "second"}}) {
    SCOPED_TRACE(std::string(which) + " payment, " + pos::nameOf(card));
    present(c.reader, card);
    ASSERT_NO_FATAL_FAILURE(checkApproved(app_->pay(), card));
  }
  app_->disconnect();
}

INSTANTIATE_TEST_SUITE_P(EveryLink, CardAfterCard, ::testing::ValuesIn(everyCardAfterEveryCard()), caseName);

// Longer runs on one connection: three cards in a row, the same card twice then another, and a card the host
// declines followed by more cards. Each payment ends as its row says (approved, or declined by the host with the
// gateway's 402), and each approved receipt names its own card.
struct Pay {
  Card card;
  bool hostDeclines = false;
};
struct CardSeries {
  Reader reader;
  Link link;
  std::vector<Pay> pays;
};

std::string nameOf(const CardSeries& r) {
  std::string name = pos::nameOf(r.reader) + "_" + pos::nameOf(r.link);
  for (const Pay& p : r.pays) name += "_" + pos::nameOf(p.card) + (p.hostDeclines ? "Declined" : "");
  return name;
}
std::string runName(const ::testing::TestParamInfo<CardSeries>& info) { return nameOf(info.param); }
void PrintTo(const CardSeries& r, std::ostream* out) { *out << nameOf(r); }

std::vector<CardSeries> cardRuns() {
  const std::vector<std::vector<Pay>> runs = {
      {{Card::chip}, {Card::tap}, {Card::chip}},
      {{Card::swipe}, {Card::chip}, {Card::swipe}},
      {{Card::tap}, {Card::tap}, {Card::chip}},
      {{Card::chip, true}, {Card::swipe}, {Card::tap}},
      {{Card::tap, true}, {Card::chip}},
      {{Card::swipe, true}, {Card::swipe}, {Card::chip}},
  };
  std::vector<CardSeries> cases;
  for (const auto& [reader, link] : kReaderLinks) {
    for (const auto& pays : runs) cases.push_back({reader, link, pays});
  }
  return cases;
}

class CardRun : public CardWorld, public ::testing::WithParamInterface<CardSeries> {};

TEST_P(CardRun, EachPaymentEndsAsTheHostSays) {
  const CardSeries r = GetParam();
  ASSERT_NO_FATAL_FAILURE(connectApp(r.reader, r.link));
  for (std::size_t i = 0; i < r.pays.size(); ++i) {
    const Pay& pay = r.pays[i];
    SCOPED_TRACE("payment " + std::to_string(i + 1) + ", " + pos::nameOf(pay.card));
    if (pay.hostDeclines) {
      gateway_.script("POST", "/txns",
                      testsupport::ScriptedReply::json(
                          402, toolgateway::GatewaySimulator::errorEnvelope("Transaction declined by the issuer",
                                                                            402)));
    } else {
      gateway_.clearScripts();
    }
    present(r.reader, pay.card);
    const pos::Outcome outcome = app_->pay();
    if (pay.hostDeclines) {
      ASSERT_TRUE(outcome.kind == pos::Outcome::Kind::declined)
          << "not declined: " << outcome.reason << "; reads:" << readEndsOf(outcome);
      continue;
    }
    ASSERT_NO_FATAL_FAILURE(checkApproved(outcome, pay.card));
  }
  app_->disconnect();
}

INSTANTIATE_TEST_SUITE_P(EveryLink, CardRun, ::testing::ValuesIn(cardRuns()), runName);

}  // namespace
