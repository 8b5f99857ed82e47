// The card payment through all four libraries, as the example program takes it: the point-of-sale application on
// the card-reader manager and the gateway client, the simulated HALVEK or Corvane reader on each of its links and
// the simulated gateway on loopback HTTPS, on virtual time. Each payment posts exactly one sale carrying the amount
// in cents and the reader's enciphered card data and KSN; each fault reaches the application once and ends the
// payment.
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
#include "drivers/halvek/sdk/channel/links/CH3_GenericChannelController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_MainController.h"
#include "drivers/halvek/sdk/facade/HVDeviceController.h"
#include "examples/card_payment/PointOfSale.h"
#include "examples/card_payment/SimulatedWorld.h"
#include "gateway_client/core/TelvoraGlobals.h"
#include "gateway_client/core/TelvoraNetworkRequest.h"
#include "gateway_client/core/TelvoraRDRTransMgr.h"
#include "platform/Console.h"
#include "platform/Hex.h"
#include "platform/UserDefaults.h"
#include "reader_manager/VarneloMaster.h"
#include "reader_manager/VarneloRDRMgr.h"
#include "tests/examples/PaymentStacks.h"

namespace {

using namespace std::chrono_literals;
using pos::Outcome;
using Strings = std::vector<std::string>;

using payment_test::resetStacks;

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

struct Payment {
  pos::Options options;
  std::unique_ptr<pos::SimulatedWorld> world;
  std::unique_ptr<pos::PointOfSale> app;

  explicit Payment(pos::Options o) : options(o) {
    resetStacks();
    options.quiet = true;
    world = std::make_unique<pos::SimulatedWorld>(options, false);
    // The HALVEK SDK's worker threads belong to the simulation they started in: a new world starts its own.
    drennik::CH3_GenericChannelController::resetForTesting();
    drennik::ZazEvezov3_MainController::resetForTesting();
    pos::PointOfSale::Gateway g{toolgateway::GatewaySimulator::kHostName, pos::SimulatedWorld::kUser,
                                pos::SimulatedWorld::kPassword, std::nullopt, pos::SimulatedWorld::kMerchant};
    app = std::make_unique<pos::PointOfSale>(options, g, [this](const std::function<bool()>& p, auto limit) {
      return world->sim().runUntil(p, limit);
    });
  }
  ~Payment() {
    app.reset();
    world->sim().runFor(1s);
    resetStacks();
    drennik::CH3_GenericChannelController::tearDownForTesting();
    world.reset();
    TelvoraNetworkRequest::setTimeoutIntervalForTesting(std::nullopt);
  }
  // Connects and logs in; the sales log starts empty.
  void ready() {
    app->start();
    world->attachReader();
    ASSERT_EQ(app->connect(world->readerAddress().text, world->readerAddress().byDeviceId), std::nullopt);
    ASSERT_EQ(app->logIn(), std::nullopt);
    world->gateway()->clearRequests();
    world->preparePayment();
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
};

pos::Options options(pos::Link link, pos::Card card, int64_t cents, pos::Reader reader = pos::Reader::halvek) {
  pos::Options o;
  o.reader = reader;
  o.link = link;
  o.card = card;
  o.amountCents = cents;
  return o;
}

struct Row {
  pos::Reader reader;
  pos::Link link;
  pos::Card card;
  int64_t cents;
  const char* entryMode;  // as the gateway receives it
};

std::string rowName(const ::testing::TestParamInfo<Row>& info) {
  const Row& r = info.param;
  return pos::nameOf(r.reader) + "_" + pos::nameOf(r.link) + "_" + pos::nameOf(r.card) + "_" + std::to_string(r.cents);
}

class WholeStack : public ::testing::TestWithParam<Row> {
 protected:
  // The Corvane reader's sale: its KSN, and its enciphered data (chip: TLV items; swipe: the track) deciphering to
  // the card's own values.
  static void checkCorvaneSale(Payment& p, const Row& row) {
    const auto sales = p.sales();
    ASSERT_EQ(sales.size(), 1u);
    const auto body = nlohmann::json::parse(sales.front().body);
    EXPECT_EQ(body["total"], row.cents);
    EXPECT_EQ(body["entryMode"], row.entryMode);
    const auto& ksn = p.world->corvaneKsn();
    EXPECT_EQ(upper(body["payment"].value("ksn", "")), platform::toHex(ksn));
    const auto& card = p.world->corvaneCard();
    if (row.card == pos::Card::swipe) {
      const auto plain = corvane_sim::SimCorvaneTestCard::decipher(
          ksn, platform::fromHex(body["payment"].value("track", "")).value_or(platform::Bytes{}));
      ASSERT_TRUE(plain);
      const std::string clear = ";" + card.track2 + "?";
      EXPECT_EQ(std::string(plain->begin(), plain->begin() + static_cast<std::ptrdiff_t>(clear.size())), clear);
      EXPECT_EQ(p.callsOf("didReceiveSwipeSuccess"), 1);
      return;
    }
    const auto items = morvask::DUVUtility::TLVtoDICT(
        platform::fromHex(body["payment"].value("emv", "")).value_or(platform::Bytes{}));
    const platform::Value* pan = platform::lookup(items, "5A");
    ASSERT_TRUE(pan != nullptr && pan->bytesValue() != nullptr);
    const auto plain = corvane_sim::SimCorvaneTestCard::decipher(ksn, *pan->bytesValue());
    ASSERT_TRUE(plain);
    EXPECT_EQ(platform::toHex(*plain).substr(0, card.pan.size()), card.pan);
    EXPECT_EQ(p.callsOf("requestForHostEMVProcess"), 1);
    EXPECT_EQ(p.callsOf("didCompleteEMVCardTransaction"), 1);
  }

  // The HALVEK reader's chip or contactless sale: its KSN and enciphered EMV data, deciphering to the card's own
  // tags; the host's approval reached the reader, which confirmed and reported its result.
  static void checkHalvekChipSale(Payment& p, const nlohmann::json& body, const pos::Outcome& out) {
    const auto read = p.world->halvek().lastRead();
    EXPECT_EQ(body["payment"]["ksn"], read.ksnHex);
    EXPECT_EQ(body["payment"]["emv"], read.encryptedHex);
    EXPECT_EQ(body["payment"]["encrypted"], "dukpt");
    const auto clear = halvek_sim::SimHalvekTestCard::decipher(
        *platform::fromHex(read.ksnHex), *platform::fromHex(body["payment"]["emv"].get<std::string>()));
    ASSERT_TRUE(clear);
    const auto expected = p.world->halvek().card().sensitiveTlv();
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), clear->begin()));
    EXPECT_EQ(read.hostResponseCode, "3030");

    // The documented order: online request, the sale's answer, final confirmation, batch data, the result.
    // Mode updates before the online request (waiting for the card) are not part of the tail checked here.
    EXPECT_EQ(callsFrom(p, "requestForHostEMVProcess"),
              (Strings{"requestForHostEMVProcess", "didCompleteRDRTransaction", "didReceiveReaderModeUpdate",
                       "didReceiveFinalEMVBatchData", "didCompleteEMVCardTransaction"}));
    EXPECT_EQ(p.callsOf("didCompleteEMVCardTransaction"), 1);
    ASSERT_TRUE(out.receipt);
    EXPECT_EQ(out.receipt->maskedCard, "476173FFFFFF0119");
    EXPECT_EQ(out.receipt->brand, "Visa");
  }

  // The HALVEK reader's swipe: the sale carries the KSN and the enciphered track 1 of the reader's track data,
  // which deciphers to the stripe; the read ends with the swipe, so the reader gets no host answer and reports no
  // EMV result, now or later.
  static void checkHalvekSwipeSale(Payment& p, const nlohmann::json& body, const pos::Outcome& out) {
    const auto read = p.world->halvek().lastRead();
    const auto& card = p.world->halvek().card();
    EXPECT_EQ(body["payment"]["ksn"], read.ksnHex);
    EXPECT_EQ(body["payment"]["track"], read.encryptedHex);
    EXPECT_EQ(body["payment"]["encrypted"], "dukpt");
    const auto clear = halvek_sim::SimHalvekTestCard::decipher(
        *platform::fromHex(read.ksnHex), *platform::fromHex(body["payment"]["track"].get<std::string>()));
    ASSERT_TRUE(clear);
    const std::string track1 = card.stripeTrack1();
    ASSERT_GE(clear->size(), track1.size());
    EXPECT_EQ(std::string(clear->begin(), clear->begin() + static_cast<std::ptrdiff_t>(track1.size())), track1);
    EXPECT_EQ(read.hostResponseCode, "");

    // A chip card's service code (2xx) asks for the chip instead; the swipe still goes through.
    EXPECT_EQ(callsFrom(p, "didReceiveReaderModeUpdate"),
              (Strings{"didReceiveReaderModeUpdate", "didReceiveSwipeSuccess", "didCompleteRDRTransaction"}));
    ASSERT_TRUE(out.receipt);
    EXPECT_EQ(out.receipt->maskedCard, "476173XXXXXX0119");
    EXPECT_EQ(out.receipt->brand, "VISA");
    EXPECT_EQ(out.receipt->entryMode, "swiped");
    const auto calls = p.app->calls();
    p.world->sim().runFor(120s);
    EXPECT_EQ(p.app->calls(), calls);
    EXPECT_EQ(p.sales().size(), 1u);
    for (const auto& id : p.world->halvek().commandsReceived()) EXPECT_TRUE(id != "8218" && id != "822A") << id;
  }

  // The delegate calls from the first `from` on, repeats of one call folded, limited to the calls a payment's
  // order is checked on.
  static Strings callsFrom(const Payment& p, const std::string& from) {
    static const Strings kChecked = {"requestForHostEMVProcess", "didCompleteRDRTransaction",
                                     "didReceiveReaderModeUpdate", "didReceiveFinalEMVBatchData",
                                     "didCompleteEMVCardTransaction", "didReceiveSwipeSuccess",
                                     "didFailRDRTransaction"};
    Strings seen;
    for (const auto& c : p.app->calls()) {
      if (seen.empty() && c != from) continue;
      if (std::find(kChecked.begin(), kChecked.end(), c) != kChecked.end() && (seen.empty() || seen.back() != c)) {
        seen.push_back(c);
      }
    }
    return seen;
  }
};

TEST_P(WholeStack, OnePaymentPostsOneSaleWithTheReadersEncipheredData) {
  const Row row = GetParam();
  Payment p(options(row.link, row.card, row.cents, row.reader));
  p.ready();
  const Outcome out = p.app->pay();
  ASSERT_EQ(out.kind, Outcome::Kind::approved) << out.reason;
  if (row.reader == pos::Reader::corvane) {
    checkCorvaneSale(p, row);
    return;
  }

  const auto sales = p.sales();
  ASSERT_EQ(sales.size(), 1u);
  const auto body = nlohmann::json::parse(sales.front().body);
  EXPECT_EQ(body["total"], row.cents);
  EXPECT_EQ(body["merchant"], pos::SimulatedWorld::kMerchant);
  EXPECT_EQ(body["entryMode"], row.entryMode);
  EXPECT_EQ(p.world->halvek().lastRead().amountMinor, static_cast<uint64_t>(row.cents));
  if (row.card == pos::Card::swipe) {
    checkHalvekSwipeSale(p, body, out);
  } else {
    checkHalvekChipSale(p, body, out);
  }
  ASSERT_TRUE(out.receipt);
  EXPECT_EQ(out.receipt->gatewayTxnId, body.value("id", out.receipt->gatewayTxnId));
  EXPECT_FALSE(out.receipt->authCode.empty());
}

INSTANTIATE_TEST_SUITE_P(CardPayment, WholeStack,
                         ::testing::Values(Row{pos::Reader::halvek, pos::Link::ble, pos::Card::chip, 1234, "5"},
                                           Row{pos::Reader::halvek, pos::Link::ble, pos::Card::tap, 99, "6"},
                                           Row{pos::Reader::halvek, pos::Link::ble, pos::Card::chip, 99999999, "5"},
                                           Row{pos::Reader::halvek, pos::Link::audio, pos::Card::chip, 2000, "5"},
                                           Row{pos::Reader::halvek, pos::Link::audio, pos::Card::tap, 1, "6"},
                                           Row{pos::Reader::halvek, pos::Link::accessory, pos::Card::chip, 4321, "5"},
                                           Row{pos::Reader::halvek, pos::Link::accessory, pos::Card::tap, 250, "6"},
                                           Row{pos::Reader::halvek, pos::Link::ble, pos::Card::swipe, 1500, "4"},
                                           Row{pos::Reader::halvek, pos::Link::audio, pos::Card::swipe, 777, "4"},
                                           Row{pos::Reader::halvek, pos::Link::accessory, pos::Card::swipe, 808, "4"},
                                           Row{pos::Reader::corvane, pos::Link::ble, pos::Card::chip, 1234, "5"},
                                           Row{pos::Reader::corvane, pos::Link::ble, pos::Card::tap, 4321, "6"},
                                           Row{pos::Reader::corvane, pos::Link::ble, pos::Card::swipe, 705, "4"},
                                           Row{pos::Reader::corvane, pos::Link::audio, pos::Card::chip, 2500, "5"},
                                           Row{pos::Reader::corvane, pos::Link::audio, pos::Card::tap, 310, "6"},
                                           Row{pos::Reader::corvane, pos::Link::audio, pos::Card::swipe, 88, "4"}),
                         rowName);

// A till adds its basket up in doubles. The sum reaches the reader, its driver and the gateway sale as the cents it
// names; the binary sums (worked out with Python's repr) lie a rounding error off them: 0.30000000000000004,
// 3.4499999999999997, 0.21000000000000002, 3.3000000000000003.
TEST(TillPayment, ABasketSumInDoublesIsChargedAsItsCents) {
  struct Row {
    pos::Reader reader;
    double amount;
    int64_t cents;
  };
  const Row rows[] = {{pos::Reader::halvek, 0.1 + 0.2, 30},
                      {pos::Reader::halvek, 1.15 + 2.30, 345},
                      {pos::Reader::corvane, 3 * 0.07, 21},
                      {pos::Reader::corvane, 3 * 1.10, 330}};
  for (const Row& row : rows) {
    SCOPED_TRACE(pos::nameOf(row.reader) + " " + std::to_string(row.cents));
    Payment p(options(pos::Link::ble, pos::Card::chip, row.cents, row.reader));
    p.ready();
    const Outcome out = p.app->pay(row.amount);
    ASSERT_EQ(out.kind, Outcome::Kind::approved) << out.reason;
    const auto sales = p.sales();
    ASSERT_EQ(sales.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(sales.front().body)["total"], row.cents);
    if (row.reader == pos::Reader::halvek) {
      EXPECT_EQ(p.world->halvek().lastRead().amountMinor, static_cast<uint64_t>(row.cents));
      continue;
    }
    // The Corvane driver's start of the transaction carries the amount as 9F02, six bytes of BCD.
    std::optional<std::string> amount;
    for (const auto& r : p.world->corvane().requests()) {
      const std::string body = platform::toHex(r.body);
      if (const auto at = body.find("9F0206"); at != std::string::npos && body.size() >= at + 18) {
        amount = body.substr(at + 6, 12);
      }
    }
    char expected[16];
    std::snprintf(expected, sizeof expected, "%012lld", static_cast<long long>(row.cents));
    EXPECT_EQ(amount, std::string(expected));
  }
}

// The application's side of a card read that stops at the online request, and of the sales posted from it.
struct OnlineRequest final : VarneloMasterDelegate {
  std::optional<platform::Dictionary> gateway;
  bool ended = false;
  void requestForHostEMVProcess(const platform::Dictionary& gatewayData, const std::optional<platform::Value>&,
                                const std::optional<platform::Value>&, const std::string&,
                                const VarneloReceiptTags&) override {
    gateway = gatewayData;
  }
  void didReceiveReaderModeUpdate(VarneloSharedAttr::VarneloDeviceMode mode) override {
    if (mode == VarneloSharedAttr::VarneloDeviceMode::cardDeviceMode_Confirm) {
      VarneloMaster::sharedInstance().doCardConfirm(true);
    }
  }
  void didCompleteEMVCardTransaction(bool, const std::optional<std::string>&) override { ended = true; }
};
struct SaleResults final : TelvoraRDRTransMgrDelegate {
  std::vector<bool> results;
  void didCompleteRDRTransaction(std::shared_ptr<TelvoraTransResponse>, CoreStatus) override {
    results.push_back(true);
  }
  void didFailRDRTransaction(std::shared_ptr<TelvoraTransResponse>, std::vector<std::string>, CoreStatus) override {
    results.push_back(false);
  }
};

// The gateway dictionary of a chip read, as a till might hand it on: the sale carries the reader's card data and
// total, or is refused; it is never posted without them, nor for another amount.
TEST(TillPayment, TheSaleCarriesTheReadsCardDataAndTotalOrIsRefused) {
  Payment p(options(pos::Link::ble, pos::Card::chip, 1234));
  p.ready();
  auto card = std::make_shared<OnlineRequest>();
  auto results = std::make_shared<SaleResults>();
  VarneloMaster::sharedInstance().setDelegate(card);
  TelvoraRDRTransMgr::sharedInstance().setDelegate(results);
  VarneloMaster::sharedInstance().doReadCard(12.34, 0, 0, "USD", "",
                                             VarneloSharedAttr::VarneloDeviceMode::cardDeviceMode_SwipeOrInsertOrTap,
                                             VarneloSharedAttr::VarneloSupportedReaders::reader_HALVEK);
  ASSERT_TRUE(p.world->sim().runUntil([&] { return card->gateway.has_value(); }, 60s));
  platform::Dictionary read = *card->gateway;
  read["merchant"] = pos::SimulatedWorld::kMerchant;
  read["posentrymode"] = "5";
  const platform::Dictionary payment = *platform::dictionaryFor(read, "payment");
  const std::string ksn = platform::stringFor(payment, "ksn").value_or("");
  const std::string emv = platform::stringFor(payment, "emv").value_or("");
  ASSERT_FALSE(ksn.empty() || emv.empty());

  using Change = std::function<void(platform::Dictionary&)>;
  auto inPayment = [&payment](const char* key, platform::Value value) -> Change {
    return [&payment, key, value](platform::Dictionary& d) {
      platform::Dictionary changed = payment;
      changed[key] = value;
      d["payment"] = changed;
    };
  };
  const struct {
    const char* name;
    Change change;
    bool posted;
  } cases[] = {
      {"as read", [](platform::Dictionary&) {}, true},
      {"a number beside the card data", inPayment("seq", 1), true},
      {"a flag beside the card data", inPayment("encrypted", true), true},
      {"EMV data as bytes", inPayment("emv", platform::fromHex(emv).value_or(platform::Bytes{})), false},
      {"payment as a list", [&payment](platform::Dictionary& d) { d["payment"] = platform::Array{payment}; }, false},
      {"a track under 5", inPayment("track", "3B343736"), false},
      {"EMV data under 4", [](platform::Dictionary& d) { d["posentrymode"] = "4"; }, false},
      {"total as text", [](platform::Dictionary& d) { d["total"] = "12.34"; }, false},
      {"total as a flag", [](platform::Dictionary& d) { d["total"] = true; }, false},
      {"no total", [](platform::Dictionary& d) { d.erase("total"); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::Dictionary sale = read;
    c.change(sale);
    p.world->gateway()->clearRequests();
    results->results.clear();
    TelvoraRDRTransMgr::sharedInstance().doCardRDRTransaction(sale, pos::SimulatedWorld::kSessionKey, "");
    ASSERT_TRUE(p.world->sim().runUntil([&] { return !results->results.empty(); }, 60s));
    p.world->sim().runFor(1s);
    ASSERT_EQ(results->results.size(), 1u);
    EXPECT_EQ(results->results.front(), c.posted);
    const auto posted = p.sales();
    ASSERT_EQ(posted.size(), c.posted ? 1u : 0u);
    if (!c.posted) continue;
    const auto body = nlohmann::json::parse(posted.front().body);
    EXPECT_EQ(body["total"], 1234);
    EXPECT_EQ(body["payment"]["ksn"], ksn);
    EXPECT_EQ(body["payment"]["emv"], emv);
    EXPECT_EQ(body["payment"]["encrypted"], "dukpt");
  }
  // The read itself ends with the host's decline.
  VarneloMaster::sharedInstance().responseFromHostEMVProcess(platform::Value("3035"), std::nullopt, std::nullopt,
                                                             std::nullopt);
  EXPECT_TRUE(p.world->sim().runUntil([&] { return card->ended; }, 60s));
}

// Faults: each ends the payment with one report to the application, at most one sale posted, no second result.
enum class Fault { gateway500, gatewayGarbage, gatewayStall, hostDeclines, silentReader, corruptReply, linkLost };
struct FaultRow {
  Fault fault;
  Outcome::Kind kind;
  int sales;         // sales the gateway receives
  bool readerResult;  // the read ends with a result (declined, or one the reader never finished)
  pos::Reader reader = pos::Reader::halvek;
  pos::Link link = pos::Link::ble;
  pos::Card card = pos::Card::chip;
};

std::string faultName(const ::testing::TestParamInfo<FaultRow>& info) {
  static const char* const kNames[] = {"gateway500",   "gatewayGarbage", "gatewayStall", "hostDeclines",
                                       "silentReader", "corruptReply",   "linkLost"};
  return pos::nameOf(info.param.reader) + "_" + pos::nameOf(info.param.link) + "_" + pos::nameOf(info.param.card) +
         "_" + kNames[static_cast<int>(info.param.fault)];
}

class FaultDrill : public ::testing::TestWithParam<FaultRow> {};

TEST_P(FaultDrill, IsReportedOnceAndPostsNoSecondSale) {
  const FaultRow row = GetParam();
  Payment p(options(row.link, row.card, 2500, row.reader));
  p.ready();
  auto& gw = *p.world->gateway();
  auto& reader = p.world->halvek();
  switch (row.fault) {
    case Fault::gateway500:
      gw.script("POST", "/txns", testsupport::ScriptedReply::json(500, "{}"));
      break;
    case Fault::gatewayGarbage:
      gw.script("POST", "/txns", testsupport::ScriptedReply::text(200, "<html>not json"));
      break;
    case Fault::gatewayStall:
      TelvoraNetworkRequest::setTimeoutIntervalForTesting(std::chrono::milliseconds(500));
      gw.script("POST", "/txns", testsupport::ScriptedReply::stall());
      break;
    case Fault::hostDeclines:
      p.world->declineSales();
      break;
    case Fault::silentReader:
      reader.setSilent(true);
      break;
    case Fault::corruptReply:
      reader.reader().queueFault(halvek_sim::ReaderFault::CorruptCrc);
      break;
    case Fault::linkLost:
      break;
  }
  if (row.fault == Fault::linkLost) {
    // The link goes while the reader waits for the card.
    if (row.link == pos::Link::accessory) {
      platform::RunLoop::main().postAfter(800ms, [&reader] { reader.reader().accessory()->disconnect(); });
    } else {
      auto peripheral = row.reader == pos::Reader::corvane ? p.world->corvane().blePeripheral()
                                                           : reader.reader().blePeripheral();
      platform::RunLoop::main().postAfter(800ms, [peripheral] { peripheral->dropLink(); });
    }
  }
  const Outcome out = p.app->pay();
  EXPECT_EQ(out.kind, row.kind) << out.reason;
  EXPECT_EQ(out.reason.empty(), row.kind == Outcome::Kind::approved);
  // The application hears of a lost link as such, whichever reader and link.
  if (row.fault == Fault::linkLost) {
    EXPECT_EQ(out.reason, "reader link lost");
  }
  EXPECT_EQ(static_cast<int>(p.sales().size()), row.sales);
  EXPECT_LE(p.callsOf("didCompleteRDRTransaction") + p.callsOf("didFailRDRTransaction"), 1);
  EXPECT_EQ(p.callsOf("didCompleteEMVCardTransaction"), row.readerResult ? 1 : 0);
  // Nothing more arrives later.
  const auto calls = p.app->calls();
  p.world->sim().runFor(120s);
  EXPECT_EQ(p.app->calls(), calls);
  EXPECT_EQ(static_cast<int>(p.sales().size()), row.sales);
}

INSTANTIATE_TEST_SUITE_P(
    CardPayment, FaultDrill,
    ::testing::Values(FaultRow{Fault::gateway500, Outcome::Kind::declined, 1, true},
                      FaultRow{Fault::gatewayGarbage, Outcome::Kind::declined, 1, true},
                      FaultRow{Fault::gatewayStall, Outcome::Kind::declined, 1, true},
                      FaultRow{Fault::hostDeclines, Outcome::Kind::declined, 1, true},
                      FaultRow{Fault::silentReader, Outcome::Kind::error, 0, true},
                      FaultRow{Fault::corruptReply, Outcome::Kind::approved, 1, true},
                      FaultRow{Fault::linkLost, Outcome::Kind::error, 0, true},
                      FaultRow{Fault::linkLost, Outcome::Kind::error, 0, true, pos::Reader::halvek,
                               pos::Link::accessory},
                      FaultRow{Fault::corruptReply, Outcome::Kind::approved, 1, true, pos::Reader::halvek,
                               pos::Link::accessory},
                      FaultRow{Fault::hostDeclines, Outcome::Kind::declined, 1, true, pos::Reader::halvek,
                               pos::Link::accessory},
                      // A swipe has no EMV result to report, whatever the gateway says.
                      FaultRow{Fault::gateway500, Outcome::Kind::declined, 1, false, pos::Reader::halvek,
                               pos::Link::ble, pos::Card::swipe},
                      FaultRow{Fault::gatewayStall, Outcome::Kind::declined, 1, false, pos::Reader::halvek,
                               pos::Link::ble, pos::Card::swipe},
                      FaultRow{Fault::linkLost, Outcome::Kind::error, 0, true, pos::Reader::halvek, pos::Link::ble,
                               pos::Card::swipe},
                      FaultRow{Fault::gateway500, Outcome::Kind::declined, 1, true, pos::Reader::corvane},
                      FaultRow{Fault::hostDeclines, Outcome::Kind::declined, 1, true, pos::Reader::corvane},
                      FaultRow{Fault::linkLost, Outcome::Kind::error, 0, true, pos::Reader::corvane}),
    faultName);

}  // namespace
