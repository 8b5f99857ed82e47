// The card payment on the real back end: real threads and the steady clock, the simulated radio, accessory and
// headphone jack driven in real time. The application's calls on the main thread, the reader SDKs' worker threads
// ("sendAndDecodeThread", "timerThread", the Corvane device's threads), the links' own threads, the simulated
// readers' queues and the HTTPS client's completions all run at once, so ThreadSanitizer sees their interleavings
// (the simulated scheduler runs one thread at a time and hides them). Each row pays several times over one
// connection and checks what the whole-stack table checks on virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "drivers/corvane/adapter/CRVNFacadeSource.h"
#include "drivers/corvane/adapter/DeviceControllerCRVN.h"
#include "drivers/corvane/adapter/TransactionControllerCRVN.h"
#include "drivers/corvane/sdk/DUVUtility.h"
#include "drivers/corvane/sdk/DUV_VU3300.h"
#include "drivers/corvane/sdk/device/DUV_Device.h"
#include "drivers/corvane/sdk/rezido/RezIdo.h"
#include "drivers/halvek/adapter/DeviceControllerHALVEK.h"
#include "drivers/halvek/adapter/TransactionControllerHALVEK.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_MainController.h"
#include "drivers/halvek/sdk/facade/HVDeviceController.h"
#include "examples/card_payment/PointOfSale.h"
#include "examples/card_payment/SimulatedWorld.h"
#include "gateway_client/core/TelvoraGlobals.h"
#include "gateway_client/core/TelvoraRDRTransMgr.h"
#include "platform/Console.h"
#include "platform/Hex.h"
#include "platform/UserDefaults.h"
#include "platform/core/RunLoop.h"
#include "reader_manager/VarneloMaster.h"
#include "reader_manager/VarneloRDRMgr.h"
#include "tests/examples/PaymentStacks.h"

namespace {

using namespace std::chrono_literals;
using pos::Outcome;
using Strings = std::vector<std::string>;

// No wait of the application may hang the test: every one ends within this much real time.
constexpr platform::Duration kLongestWait = 30s;
constexpr int kRepeats = 3;

using payment_test::resetStacks;

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

struct Row {
  pos::Reader reader;
  pos::Link link;
  pos::Card card;
  int64_t cents;
  const char* entryMode;  // as the gateway receives it
  std::vector<pos::Card> cards = {};  // for card after card: the cards of the payments in turn, `card` first
};

std::string rowName(const ::testing::TestParamInfo<Row>& info) {
  const Row& r = info.param;
  std::string name = pos::nameOf(r.reader) + "_" + pos::nameOf(r.link) + "_" + pos::nameOf(r.card);
  for (size_t i = 1; i < r.cards.size(); ++i) name += "_" + pos::nameOf(r.cards[i]);
  return name;
}

class RealThreadsPayment : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    platform::Console::setSink([](const std::string&) {});
    resetStacks();
    drennik::ZazEvezov3_MainController::setOwnerChecksEnabled(true);
    ownerViolations = drennik::ZazEvezov3_MainController::ownerViolations();
    options.reader = GetParam().reader;
    options.link = GetParam().link;
    options.card = GetParam().card;
    options.amountCents = GetParam().cents;
    options.quiet = true;
    world = std::make_unique<pos::SimulatedWorld>(options, false, pos::SimulatedWorld::Time::real);
    const pos::PointOfSale::Gateway g{toolgateway::GatewaySimulator::kHostName, pos::SimulatedWorld::kUser,
                                      pos::SimulatedWorld::kPassword, std::nullopt, pos::SimulatedWorld::kMerchant};
    app = std::make_unique<pos::PointOfSale>(options, g, [this](const std::function<bool()>& pred, auto limit) {
      return world->runUntil(pred, std::min<platform::Duration>(limit, kLongestWait));
    });
  }
  void TearDown() override {
    // The HALVEK SDK's EMV state is touched only on its own thread.
    EXPECT_EQ(drennik::ZazEvezov3_MainController::ownerViolations(), ownerViolations);
    // Hang up as an application does, so that the next test finds the SDKs without a link.
    if (options.link == pos::Link::audio) {
      VarneloRDRMgr::sharedInstance().disconnectAudioReader();
    } else {
      VarneloRDRMgr::sharedInstance().disconnectBTReader();
    }
    (void)world->runUntil(
        [] {
          return VarneloRDRMgr::sharedInstance().detectConnectionType() ==
                 VarneloSharedAttr::VarneloConnectMode::Connection_None;
        },
        2s);
    app.reset();
    payment_test::disarmHalvekController();
    world->runFor(50ms);
    resetStacks();
    world.reset();
    // The main queue outlives the world: what its links posted as they went (an accessory's disconnection) reaches
    // the SDKs now, not the next test's application.
    platform::RunLoop::main().runFor(100ms);
    resetStacks();
    platform::Console::setSink(nullptr);
  }

  std::vector<testsupport::RecordedRequest> sales() const {
    std::vector<testsupport::RecordedRequest> out;
    for (const auto& r : world->gateway()->requests()) {
      if (r.method == "POST" && r.target == "/txns") out.push_back(r);
    }
    return out;
  }
  int callsOf(const std::string& name) const {
    const auto& c = app->calls();
    return static_cast<int>(std::count(c.begin(), c.end(), name));
  }

  // The HALVEK reader's sale: its KSN and enciphered data, deciphering to the card's own; the delegate calls from
  // the online request on in their documented order.
  void checkHalvekSale(const nlohmann::json& body) {
    const auto read = world->halvek().lastRead();
    EXPECT_EQ(read.amountMinor, static_cast<uint64_t>(GetParam().cents));
    EXPECT_EQ(body["payment"]["ksn"], read.ksnHex);
    EXPECT_EQ(body["payment"]["emv"], read.encryptedHex);
    const auto clear = halvek_sim::SimHalvekTestCard::decipher(
        platform::fromHex(read.ksnHex).value_or(platform::Bytes{}),
        platform::fromHex(body["payment"].value("emv", "")).value_or(platform::Bytes{}));
    ASSERT_TRUE(clear);
    const auto expected = world->halvek().card().sensitiveTlv();
    ASSERT_GE(clear->size(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), clear->begin()));
    EXPECT_EQ(read.hostResponseCode, "3030");

    const Strings wanted = {"requestForHostEMVProcess", "didCompleteRDRTransaction", "didReceiveReaderModeUpdate",
                            "didReceiveFinalEMVBatchData", "didCompleteEMVCardTransaction"};
    Strings seen;
    for (const auto& c : app->calls()) {
      if (std::find(wanted.begin(), wanted.end(), c) != wanted.end() && (seen.empty() || seen.back() != c)) {
        seen.push_back(c);
      }
    }
    const auto first = std::find(seen.begin(), seen.end(), "requestForHostEMVProcess");
    EXPECT_EQ(Strings(first, seen.end()), wanted);
  }

  // The Corvane reader's sale: its KSN, and its enciphered data (chip: the PAN item; swipe: the track)
  // deciphering to the card's own values.
  void checkCorvaneSale(const nlohmann::json& body) {
    const auto& ksn = world->corvaneKsn();
    EXPECT_EQ(upper(body["payment"].value("ksn", "")), platform::toHex(ksn));
    const auto& card = world->corvaneCard();
    if (GetParam().card == pos::Card::swipe) {
      const auto plain = corvane_sim::SimCorvaneTestCard::decipher(
          ksn, platform::fromHex(body["payment"].value("track", "")).value_or(platform::Bytes{}));
      ASSERT_TRUE(plain);
      const std::string clear = ";" + card.track2 + "?";
      ASSERT_GE(plain->size(), clear.size());
      EXPECT_EQ(std::string(plain->begin(), plain->begin() + static_cast<std::ptrdiff_t>(clear.size())), clear);
      EXPECT_EQ(callsOf("didReceiveSwipeSuccess"), 1);
      return;
    }
    const auto items = morvask::DUVUtility::TLVtoDICT(
        platform::fromHex(body["payment"].value("emv", "")).value_or(platform::Bytes{}));
    const platform::Value* pan = platform::lookup(items, "5A");
    ASSERT_TRUE(pan != nullptr && pan->bytesValue() != nullptr);
    const auto plain = corvane_sim::SimCorvaneTestCard::decipher(ksn, *pan->bytesValue());
    ASSERT_TRUE(plain);
    EXPECT_EQ(platform::toHex(*plain).substr(0, card.pan.size()), card.pan);
    EXPECT_EQ(callsOf("requestForHostEMVProcess"), 1);
  }

  // The application started, its reader attached, connected and logged in. The connect follows the start at once,
  // while the Bluetooth centrals the stacks made at start are not yet powered on: the SDKs hold the scan and the
  // connect until they are.
  void connectAndLogIn() {
    app->start();
    world->attachReader();
    const auto address = world->readerAddress();
    ASSERT_EQ(app->connect(address.text, address.byDeviceId), std::nullopt);
    ASSERT_EQ(app->logIn(), std::nullopt);
  }

  pos::Options options;
  uint64_t ownerViolations = 0;
  std::unique_ptr<pos::SimulatedWorld> world;
  std::unique_ptr<pos::PointOfSale> app;
};

TEST_P(RealThreadsPayment, RepeatedPaymentsEachPostOneSaleWithTheReadersEncipheredData) {
  const Row row = GetParam();
  ASSERT_NO_FATAL_FAILURE(connectAndLogIn());

  for (int i = 0; i < kRepeats; ++i) {
    SCOPED_TRACE("payment " + std::to_string(i));
    world->gateway()->clearRequests();
    world->preparePayment();
    const Outcome out = app->pay();
    ASSERT_EQ(out.kind, Outcome::Kind::approved) << out.reason;
    // The sale's answer and the reader's result come from different threads; let a duplicate of either show.
    (void)world->runUntil([] { return false; }, 20ms);

    const auto posted = sales();
    ASSERT_EQ(posted.size(), 1u);
    const auto body = nlohmann::json::parse(posted.front().body);
    EXPECT_EQ(body["total"], row.cents);
    EXPECT_EQ(body["merchant"], pos::SimulatedWorld::kMerchant);
    EXPECT_EQ(body["entryMode"], row.entryMode);
    EXPECT_LE(callsOf("didCompleteRDRTransaction") + callsOf("didFailRDRTransaction"), 1);
    EXPECT_EQ(callsOf("didCompleteEMVCardTransaction"), row.card == pos::Card::swipe ? 0 : 1);
    if (row.reader == pos::Reader::corvane) {
      checkCorvaneSale(body);
    } else {
      checkHalvekSale(body);
    }
    ASSERT_TRUE(out.receipt);
    EXPECT_FALSE(out.receipt->authCode.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(CardPayment, RealThreadsPayment,
                         ::testing::Values(Row{pos::Reader::halvek, pos::Link::ble, pos::Card::chip, 1234, "5"},
                                           Row{pos::Reader::halvek, pos::Link::accessory, pos::Card::tap, 4321, "6"},
                                           Row{pos::Reader::halvek, pos::Link::audio, pos::Card::chip, 2000, "5"},
                                           Row{pos::Reader::corvane, pos::Link::ble, pos::Card::chip, 1999, "5"},
                                           Row{pos::Reader::corvane, pos::Link::ble, pos::Card::swipe, 705, "4"},
                                           Row{pos::Reader::corvane, pos::Link::audio, pos::Card::chip, 2500, "5"},
                                           Row{pos::Reader::corvane, pos::Link::audio, pos::Card::tap, 310, "6"},
                                           Row{pos::Reader::corvane, pos::Link::audio, pos::Card::swipe, 88, "4"}),
                         rowName);

// Card after card on one connection, each read's own card on the real back end: each payment posts one sale with
// its card's entry mode (the gateway's codes: swipe 4, chip 5, tap 6) and is approved.
class RealThreadsCardAfterCard : public RealThreadsPayment {};

TEST_P(RealThreadsCardAfterCard, EachPaymentPostsItsOwnCardsSale) {
  const Row row = GetParam();
  ASSERT_NO_FATAL_FAILURE(connectAndLogIn());
  for (size_t i = 0; i < row.cards.size(); ++i) {
    const pos::Card card = row.cards[i];
    SCOPED_TRACE("payment " + std::to_string(i) + ", " + pos::nameOf(card));
    world->gateway()->clearRequests();
    world->useCard(card);
    world->preparePayment();
    const Outcome out = app->pay();
    ASSERT_EQ(out.kind, Outcome::Kind::approved) << out.reason;
    const auto posted = sales();
    ASSERT_EQ(posted.size(), 1u);
    const auto body = nlohmann::json::parse(posted.front().body);
    EXPECT_EQ(body["total"], row.cents);
    EXPECT_EQ(body["entryMode"], card == pos::Card::swipe ? "4" : card == pos::Card::chip ? "5" : "6");
    ASSERT_TRUE(out.receipt);
    EXPECT_EQ(out.receipt->entryMode,
              card == pos::Card::chip ? "chip" : card == pos::Card::tap ? "contactless" : "swiped");
  }
}

// The Corvane reader on Bluetooth LE is the chip reader (VU-3300), or the all-interfaces one (470Q) when the first
// card is swiped.
INSTANTIATE_TEST_SUITE_P(
    CardPayment, RealThreadsCardAfterCard,
    ::testing::Values(Row{pos::Reader::halvek, pos::Link::ble, pos::Card::chip, 1234, "",
                          {pos::Card::chip, pos::Card::tap, pos::Card::swipe, pos::Card::chip}},
                      Row{pos::Reader::halvek, pos::Link::accessory, pos::Card::swipe, 4321, "",
                          {pos::Card::swipe, pos::Card::chip, pos::Card::tap}},
                      Row{pos::Reader::halvek, pos::Link::audio, pos::Card::tap, 2000, "",
                          {pos::Card::tap, pos::Card::swipe, pos::Card::chip}},
                      Row{pos::Reader::corvane, pos::Link::ble, pos::Card::chip, 1999, "",
                          {pos::Card::chip, pos::Card::tap, pos::Card::chip}},
                      Row{pos::Reader::corvane, pos::Link::ble, pos::Card::swipe, 705, "",
                          {pos::Card::swipe, pos::Card::tap, pos::Card::swipe}},
                      Row{pos::Reader::corvane, pos::Link::audio, pos::Card::chip, 2500, "",
                          {pos::Card::chip, pos::Card::tap, pos::Card::swipe, pos::Card::chip}}),
    rowName);

}  // namespace
