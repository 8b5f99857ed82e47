// The card-reader sale end to end: a gateway dictionary becomes a posted "/txns" body, and the gateway's answer
// reaches the delegate as a flattened result record with its status.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <nlohmann/json.hpp>

#include "gateway_client/core/TelvoraRDRTransMgr.h"
#include "platform/http/Error.h"
#include "tests/gateway_client/core/GatewayTestSupport.h"

namespace {

using gatewaytest::GatewayTest;
using gatewaytest::runMainUntil;
using platform::Dictionary;
using platform::Value;
using testsupport::ScriptedReply;
using toolgateway::GatewaySimulator;

// One delegate call as the recorder saw it: the flag tells which of the two callbacks ran, and the
// thread check is taken inside that callback.
struct Outcome {
  bool success = false;
  std::shared_ptr<TelvoraTransResponse> response;
  std::vector<std::string> errors;
  CoreStatus status;
  bool onMain = false;
};

// Appends one entry per callback and judges nothing itself, so a test can count calls as well as
// read them. A repeated callback shows up as an extra entry instead of overwriting the first.
class RecordingDelegate : public TelvoraRDRTransMgrDelegate {
 public:
  void didCompleteRDRTransaction(std::shared_ptr<TelvoraTransResponse> transResponse, CoreStatus status) override {
    // The success callback carries no error list, so an empty one is stored to keep both kinds of
    // entry in the same shape.
    outcomes.push_back({true, std::move(transResponse), {}, status, platform::isMainThread()});
  }
  void didFailRDRTransaction(std::shared_ptr<TelvoraTransResponse> transResponse, std::vector<std::string> errors,
                             CoreStatus status) override {
    outcomes.push_back({false, std::move(transResponse), std::move(errors), status, platform::isMainThread()});
  }
  std::vector<Outcome> outcomes;
};

// The manager is one shared instance for the whole process, so it is reset before and after each
// test; otherwise state from one sale could reach the next test.
class ReaderSaleTest : public GatewayTest {
 protected:
  void SetUp() override {
    GatewayTest::SetUp();
    TelvoraRDRTransMgr::sharedInstance().resetForTesting();
    // Comes after the reset, so whatever the reset does to the manager cannot undo it. The
    // fixture's own shared pointer keeps the recorder alive for the whole test.
    TelvoraRDRTransMgr::sharedInstance().setDelegate(delegate);
  }
  void TearDown() override {
    // Runs before the base teardown, in the reverse order of the setup.
    TelvoraRDRTransMgr::sharedInstance().resetForTesting();
    GatewayTest::TearDown();
  }

  // A chip sale with its card data.
  static Dictionary sale(Dictionary extra = {}) {
    // These defaults form a complete sale for mode "5", so a case needs to name only what it
    // changes.
    Dictionary d{{"total", 10.0},
                 {"merchant", "M1"},
                 {"posentrymode", "5"},
                 {"payment", Dictionary{{"ksn", "K"}, {"emv", "E"}, {"encrypted", "dukpt"}}}};
    // An extra key replaces the whole value: a new "payment" is not merged with the default one.
    // Nothing can be removed this way, so tests that need a key to be absent erase it afterwards
    // or build their own dictionary.
    for (auto& [k, v] : extra) d[k] = v;
    return d;
  }

  // Runs one sale; returns the posted body (null when nothing was sent).
  nlohmann::json run(const Dictionary& dict, const std::string& sessionKey = "SK-READER") {
    // The count is taken first because a test may call this several times on the same recorder;
    // success means exactly one entry more than this.
    const size_t before = delegate->outcomes.size();
    // Without this, the last request in the log could belong to an earlier sale, and a refused
    // sale would seem to have been posted.
    gateway.clearRequests();
    TelvoraRDRTransMgr::sharedInstance().doCardRDRTransaction(dict, sessionKey, "https://ignored.example/xyz");
    // Checked before the main loop gets a chance to run, so a callback made from within the call
    // itself would be caught here.
    EXPECT_EQ(delegate->outcomes.size(), before) << "the sale runs later, on the main thread";
    EXPECT_TRUE(runMainUntil([&] { return delegate->outcomes.size() > before; }));
    // Waiting for the first callback would miss a second one; this leaves time for a late
    // duplicate before the exact count is checked.
    gatewaytest::settle();
    EXPECT_EQ(delegate->outcomes.size(), before + 1) << "one delegate call per sale";
    auto log = gateway.requests();
    // The null value is the sign for "nothing posted" that the refusal tests look for with
    // is_null().
    return log.empty() ? nlohmann::json() : nlohmann::json::parse(log.back().body);
  }

  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

// Several inputs here differ on purpose from what must be posted: currency "EUR" goes out as
// "USD", type 2 goes out as the payment method, a true "encrypted" becomes "dukpt", and the tip is
// left out without failing the sale.
TEST_F(ReaderSaleTest, SwipedSaleIsPostedWithCardDataAndCents) {
  auto body = run(Dictionary{{"total", 19.99},
                             {"tax", 1},
                             {"tip", 2.5},
                             {"currency", "EUR"},
                             {"merchant", "M1"},
                             {"type", 2},
                             {"posentrymode", "4"},
                             {"origin", "creditCardTerminal"},
                             {"payment", Dictionary{{"ksn", "KSN1"}, {"track", "TRACK1"}, {"encrypted", true}}}});
  auto sent = onlyRequest();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/txns") << "the URL argument plays no part";
  EXPECT_EQ(sent.header("SESSIONKEY"), "SK-READER");
  // The key passed for one sale also becomes the client's current session key, not just a header
  // on this request.
  EXPECT_EQ(TelvoraGetSessionKey(), "SK-READER");

  // In doubles 19.99 * 100 is 1998.9999999999998, so cutting off the fraction would lose a cent;
  // the amount has to be rounded.
  EXPECT_EQ(body["total"], 1999) << "19.99 dollars is 1999 cents, not 1998";
  // A whole number in the dictionary still means dollars: the integer 1 is 100 cents.
  EXPECT_EQ(body["tax"], 100);
  EXPECT_EQ(body["merchant"], "M1");
  EXPECT_EQ(body["entryMode"], "4");
  EXPECT_EQ(body["currency"], "USD");
  // The body's own type is 1 although the dictionary said 2; that 2 is found below as the payment
  // method.
  EXPECT_EQ(body["type"], 1);
  // The dictionary gives the origin as the name "creditCardTerminal"; the gateway gets its number.
  EXPECT_EQ(body["origin"], 1);
  // Flags travel to the gateway as 0 or 1 but come back in the result record as the texts "false"
  // and "true", as checked further down.
  EXPECT_EQ(body["allowPartial"], 0);
  EXPECT_EQ(body["inactive"], 0);
  EXPECT_EQ(body["frozen"], 0);
  EXPECT_EQ(body["signature"], 1);
  EXPECT_FALSE(body.contains("tip"));
  const auto& payment = body["payment"];
  EXPECT_EQ(payment["method"], 2);
  EXPECT_EQ(payment["ksn"], "KSN1");
  EXPECT_EQ(payment["track"], "TRACK1");
  // A member that is absent and one that is null both count as not sent.
  EXPECT_TRUE(!payment.contains("emv") || payment["emv"].is_null());
  EXPECT_EQ(payment["encrypted"], "dukpt");
  EXPECT_TRUE(console->contains("\n\nposEntryMode: 4 \n"));

  const auto& outcome = delegate->outcomes.back();
  EXPECT_TRUE(outcome.success);
  EXPECT_TRUE(outcome.onMain);
  EXPECT_EQ(outcome.status, CoreStatus::transactionSuccessful);
  // A fatal check, because the lines below dereference the record.
  ASSERT_TRUE(outcome.response);
  EXPECT_TRUE(outcome.response->idString && !outcome.response->idString->empty());
  // The record holds the total as text and the approved amount as a number, both in cents.
  EXPECT_EQ(outcome.response->total, "1999");
  EXPECT_EQ(outcome.response->approved, 1999);
  EXPECT_EQ(outcome.response->merchant, "M1");
  EXPECT_EQ(outcome.response->allowPartial, "false");
  EXPECT_EQ(outcome.response->signature, "true");
  EXPECT_EQ(outcome.response->status, "1");
  EXPECT_FALSE(outcome.response->tax) << "tax never reaches the result record";
  ASSERT_TRUE(outcome.response->payments);
  EXPECT_EQ(outcome.response->payments->method, "2");
  EXPECT_TRUE(console->contains("\n\nTransaction Success Trans ID: " + *outcome.response->idString));
}

// Shows which card members go with which mode: track for "3", ksn and track for "4", ksn and emv
// for "5" and "6". One member is enough, as the "6" row with a ksn alone shows.
TEST_F(ReaderSaleTest, EntryModeSelectsTheCardData) {
  struct Case {
    std::string mode;
    // No value means the "payment" key is left out altogether, which differs from an empty
    // dictionary.
    std::optional<Value> payment;
    std::optional<std::string> ksn, track, emv, encrypted;
  };
  // Once there is card data, "encrypted" is posted as "dukpt" even if the dictionary had true or
  // nothing there. On its own it is no card data, so the "05" row posts none of the four members.
  const std::vector<Case> cases = {
      {"5", Dictionary{{"ksn", "K"}, {"emv", "E"}, {"encrypted", "dukpt"}}, "K", std::nullopt, "E", "dukpt"},
      // Members that are no card data never cost the card data its sale.
      {"5", Dictionary{{"ksn", "K"}, {"emv", "E"}, {"seq", 1}, {"encrypted", true}}, "K", std::nullopt, "E", "dukpt"},
      {"6", Dictionary{{"ksn", "K"}}, "K", std::nullopt, std::nullopt, "dukpt"},
      {"3", Dictionary{{"track", "T"}}, std::nullopt, "T", std::nullopt, "dukpt"},
      {"4", Dictionary{{"ksn", "K"}, {"track", "T"}, {"note", platform::Bytes{1}}}, "K", "T", std::nullopt, "dukpt"},
      // Codes that take no card data post as they are when "payment" holds none.
      {"05", Dictionary{{"encrypted", "dukpt"}}, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"1", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    Dictionary dict = sale({{"posentrymode", c.mode}});
    // Removes the default payment, since otherwise the row without one would be run with the card
    // data from sale().
    dict.erase("payment");
    if (c.payment) dict["payment"] = *c.payment;
    auto body = run(dict);
    EXPECT_EQ(body["entryMode"], c.mode);
    const auto& payment = body["payment"];
    // Turns absent and null alike into an empty optional, so each member compares directly with
    // the expected one. The payment itself may be missing too: contains() is false on a null
    // value.
    auto field = [&](const char* key) -> std::optional<std::string> {
      if (!payment.contains(key) || payment[key].is_null()) return std::nullopt;
      return payment[key].get<std::string>();
    };
    EXPECT_EQ(field("ksn"), c.ksn);
    EXPECT_EQ(field("track"), c.track);
    EXPECT_EQ(field("emv"), c.emv);
    EXPECT_EQ(field("encrypted"), c.encrypted);
    EXPECT_TRUE(delegate->outcomes.back().success);
  }
}

// The card-reader manager hands on the reader's own entry mode ("05" after a chip read): card data under a code
// that takes none would be dropped and an empty payment approved, so the sale is refused instead.
TEST_F(ReaderSaleTest, CardDataUnderAnEntryModeThatTakesNoneIsRefused) {
  // The tail of the message, starting with the quote that closes the mode. For "05" the full text
  // reads: posentrymode "05" takes none: card data is sent only with posentrymode 3, 4, 5 or 6.
  const std::string only = "\" takes none: card data is sent only with posentrymode 3, 4, 5 or 6";
  struct Case {
    std::string mode;
    Value payment;
  };
  // The match is on the exact text, so "05" is not "5". An empty mode is still text and is refused
  // here for its card data, not as an invalid mode. In the "90" row the track is a number, yet it
  // counts as card data: being present is what matters, not its type.
  const std::vector<Case> cases = {
      {"05", Dictionary{{"ksn", "K"}, {"emv", "E"}, {"encrypted", "dukpt"}}},
      {"07", Dictionary{{"emv", "E"}}},
      {"", Dictionary{{"track", "T"}}},
      {"1", Dictionary{{"ksn", "K"}}},
      {"90", Dictionary{{"track", 5}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // The row's payment replaces the default one completely, so no ksn or emv from sale() slips
    // into the case.
    auto body = run(sale({{"posentrymode", c.mode}, {"payment", c.payment}}));
    EXPECT_TRUE(body.is_null());
    EXPECT_EQ(gateway.requests().size(), 0u);
    const auto& outcome = delegate->outcomes.back();
    EXPECT_FALSE(outcome.success);
    // A sale refused before sending is reported on the same thread as one the gateway answered, so
    // a delegate needs no separate handling for it.
    EXPECT_TRUE(outcome.onMain);
    EXPECT_EQ(outcome.status, CoreStatus::transactionFailed);
    EXPECT_EQ(outcome.errors, std::vector<std::string>{"Gateway dictionary has card data but posentrymode \"" +
                                                       c.mode + only});
  }
}

// A card entry mode ("3" to "6") posts the card data it was given or nothing at all: a sale posted without it
// would be approved with an empty payment.
TEST_F(ReaderSaleTest, ACardSaleIsNeverPostedWithoutItsCardData) {
  struct Case {
    std::string mode;
    std::optional<Value> payment;
    std::string message;
  };
  const std::string none5 = "Gateway dictionary has no card data for posentrymode \"5\"";
  const std::string none4 = "Gateway dictionary has no card data for posentrymode \"4\"";
  // Three groups of refusal: no card member found, a member that is not text, and a member the
  // mode does not take. A good dictionary wrapped in an array is not unpacked, and "encrypted" or
  // "seq" alone does not count as card data. A surplus member refuses the sale even when the
  // needed ones are there, as with ksn, emv and track under "5".
  const std::vector<Case> cases = {
      {"5", std::nullopt, none5},
      {"4", std::nullopt, none4},
      {"4", Value("not a dictionary"), none4},
      {"5", Value(platform::Array{Value(Dictionary{{"ksn", "K"}, {"emv", "E"}})}), none5},
      {"5", Dictionary{}, none5},
      {"5", Dictionary{{"encrypted", "dukpt"}, {"seq", 1}}, none5},
      {"5", Dictionary{{"ksn", "K"}, {"emv", 5}}, "Gateway dictionary has payment \"emv\" that is not text"},
      {"6", Dictionary{{"ksn", "K"}, {"emv", platform::Bytes{0x9F, 0x02}}},
       "Gateway dictionary has payment \"emv\" that is not text"},
      {"3", Dictionary{{"ksn", true}, {"track", "T"}}, "Gateway dictionary has payment \"ksn\" that is not text"},
      {"5", Dictionary{{"ksn", "K"}, {"track", "T"}},
       "Gateway dictionary has payment \"track\" but posentrymode \"5\" does not take it"},
      {"5", Dictionary{{"ksn", "K"}, {"emv", "E"}, {"track", "T"}},
       "Gateway dictionary has payment \"track\" but posentrymode \"5\" does not take it"},
      {"4", Dictionary{{"ksn", "K"}, {"track", "T"}, {"emv", "E"}},
       "Gateway dictionary has payment \"emv\" but posentrymode \"4\" does not take it"},
  };
  for (const auto& c : cases) {
    // Many rows share a mode, so the payment's description is added to tell them apart in a
    // failure report.
    SCOPED_TRACE(c.mode + " " + (c.payment ? c.payment->description() : std::string("no payment")));
    Dictionary dict = sale({{"posentrymode", c.mode}});
    dict.erase("payment");
    if (c.payment) dict["payment"] = *c.payment;
    auto body = run(dict);
    EXPECT_TRUE(body.is_null());
    EXPECT_EQ(gateway.requests().size(), 0u);
    const auto& outcome = delegate->outcomes.back();
    EXPECT_FALSE(outcome.success);
    EXPECT_TRUE(outcome.onMain);
    EXPECT_EQ(outcome.status, CoreStatus::transactionFailed);
    // Compares the whole list: one refusal gives one message, not a collection of all that was
    // wrong.
    EXPECT_EQ(outcome.errors, std::vector<std::string>{c.message});
  }
}

// Several amounts fall just under a cent once multiplied: 0.29 * 100 is 28.999999999999996 and
// 1.15 * 100 is 114.99999999999999, which must give 29 and 115. Negative totals are posted as
// well, and -1.999 rounds to -200 rather than stopping at -199.
TEST_F(ReaderSaleTest, AmountsBecomeRoundedCents) {
  struct Case {
    std::optional<Value> total;
    std::optional<Value> tax;
    int64_t totalCents;
    int64_t taxCents;
  };
  const std::vector<Case> cases = {
      {19.99, std::nullopt, 1999, 0}, {0.29, 0.07, 29, 7},        {10.5, 2, 1050, 200},
      {-1.999, 0.0, -200, 0},         {12, std::nullopt, 1200, 0}, {3.4499999999999997, 1.15, 345, 115},
      // The cents the card reader is sent for the same totals ("12.34", "0.01").
      {12.34, std::nullopt, 1234, 0}, {0.01, std::nullopt, 1, 0},
  };
  for (const auto& c : cases) {
    // Mode "1" takes no card data, so these sales need no payment.
    Dictionary dict{{"merchant", "M1"}, {"posentrymode", "1"}};
    if (c.total) dict["total"] = *c.total;
    // A missing tax is allowed and posted as 0, unlike a tax of the wrong type, which is refused.
    if (c.tax) dict["tax"] = *c.tax;
    SCOPED_TRACE(c.totalCents);
    auto body = run(dict);
    EXPECT_EQ(body["total"], c.totalCents);
    EXPECT_EQ(body["tax"], c.taxCents);
  }
}

// The number 1 is not accepted as an origin, even though 1 is what "creditCardTerminal" is posted
// as.
TEST_F(ReaderSaleTest, OriginIsTakenOnlyByName) {
  auto body = run(sale({{"origin", 1}}));
  EXPECT_FALSE(body.contains("origin") && !body["origin"].is_null());
  body = run(sale({{"origin", "applePay"}}));
  EXPECT_EQ(body["origin"], 4);
  // Type 2 is posted as method 2 in the swiped sale; type 6 yields no method key at all.
  body = run(sale({{"type", 6}}));
  EXPECT_FALSE(body["payment"].contains("method"));
}

// Types are strict and nothing is converted: mode 5 as a number, type "2" as text and a total of
// true are all refused. The first row also lacks a payment, yet reports the merchant, so that
// check takes precedence over the one for card data.
TEST_F(ReaderSaleTest, InputThatCannotBePostedFailsWithoutSending) {
  struct Case {
    Dictionary dict;
    std::string message;
  };
  // NaN, infinity and 1e300 are numbers, so they pass the type check and fail as amounts instead;
  // 1e300 is finite but far too large for a 64-bit count of cents. Text, booleans and null fail
  // earlier, with the message for the total or the tax.
  const std::vector<Case> cases = {
      {Dictionary{{"total", 1.0}, {"posentrymode", "5"}}, kTelvoraMessageInvalidMerchant},
      {sale({{"merchant", 42}}), kTelvoraMessageInvalidMerchant},
      {Dictionary{{"total", 1.0}, {"merchant", "M1"}}, kTelvoraMessageInvalidEntryMode},
      {sale({{"posentrymode", 5}}), kTelvoraMessageInvalidEntryMode},
      {sale({{"type", "2"}}), kTelvoraMessageInvalidPaymentType},
      {sale({{"total", std::nan("")}}), kTelvoraMessageInvalidAmount},
      {sale({{"total", std::numeric_limits<double>::infinity()}}), kTelvoraMessageInvalidAmount},
      {sale({{"tax", 1e300}}), kTelvoraMessageInvalidAmount},
      // A total that is no number would be posted as 0 cents: a sale for the wrong amount.
      {Dictionary{{"merchant", "M1"}, {"posentrymode", "1"}}, kTelvoraMessageInvalidTotal},
      {sale({{"total", "12.34"}}), kTelvoraMessageInvalidTotal},
      {sale({{"total", true}}), kTelvoraMessageInvalidTotal},
      {sale({{"total", Value()}}), kTelvoraMessageInvalidTotal},
      {sale({{"tax", "1.00"}}), kTelvoraMessageInvalidTax},
      {sale({{"tax", false}}), kTelvoraMessageInvalidTax},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto body = run(c.dict);
    EXPECT_TRUE(body.is_null());
    EXPECT_EQ(gateway.requests().size(), 0u);
    const auto& outcome = delegate->outcomes.back();
    EXPECT_FALSE(outcome.success);
    EXPECT_TRUE(outcome.onMain);
    EXPECT_EQ(outcome.status, CoreStatus::transactionFailed);
    EXPECT_EQ(outcome.errors, std::vector<std::string>{c.message});
  }
}

// A 200 answer is no proof of success: errors beside a record, or a record without an id, still
// fail the sale.
TEST_F(ReaderSaleTest, GatewayFailuresReachTheDelegate) {
  struct Case {
    std::string name;
    ScriptedReply reply;
    std::vector<std::string> errors;
    std::optional<std::string> idString;
  };
  const nlohmann::json txn = {{"id", "t1"}, {"creator", "l"}, {"modifier", "l"}, {"total", 5}};
  const nlohmann::json noId = {{"creator", "l"}, {"modifier", "l"}};
  // In "record with errors" the entry without "msg" adds no text, and the id "t1" is still handed
  // on. "Record without id" fails with an empty error list, so a delegate cannot count on finding
  // a message.
  const std::vector<Case> cases = {
      {"declined", ScriptedReply::json(200, GatewaySimulator::errorEnvelope("Declined")), {"Declined"}, std::nullopt},
      {"record with errors",
       ScriptedReply::json(200, GatewaySimulator::envelope(nlohmann::json::array({txn}),
                                                           {{{"msg", "Held"}}, {{"field", "total"}}})),
       {"Held"},
       "t1"},
      {"record without id", ScriptedReply::json(200, GatewaySimulator::envelope(nlohmann::json::array({noId}))), {},
       std::nullopt},
      {"no data", ScriptedReply::json(200, ""), {"Request returned no data"}, std::nullopt},
      {"server error", ScriptedReply::json(500, "{}"), {"Request returned HTTP Status Code 500"}, std::nullopt},
      {"undecodable", ScriptedReply::text(200, "not json"), {"Response could not be decoded"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the previous row's scripted reply, so that it cannot answer this sale.
    gateway.clearScripts();
    gateway.script("POST", "/txns", c.reply);
    run(sale());
    const auto& outcome = delegate->outcomes.back();
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(outcome.status, CoreStatus::transactionFailed);
    EXPECT_EQ(outcome.errors, c.errors);
    // Even when the answer could not be decoded there is a record, with its payments and the
    // allowPartial text filled in.
    ASSERT_TRUE(outcome.response);
    EXPECT_EQ(outcome.response->idString, c.idString);
    EXPECT_EQ(outcome.response->allowPartial, "false");
    EXPECT_TRUE(outcome.response->payments);
  }
}

// What the delegate hears of a declined card and of a lost network (TelvoraRDRTransMgrDelegate.h): the same status
// and an empty record either way; the error texts tell them apart. A gateway that answered gives its own messages,
// or the HTTP status in the client's text; a sale that got no answer gives the transport's sentence.
TEST_F(ReaderSaleTest, ADeclineAndALostNetworkDifferInTheErrorTextsOnly) {
  using platform::http::Error;
  using platform::http::ErrorCode;
  struct Case {
    std::string name;
    std::optional<ScriptedReply> reply;  // none: nothing listens where the gateway was
    std::vector<std::string> errors;
  };
  // With HTTP 402 the issuer's message in the body does not reach the delegate, just the status
  // text; the same kind of envelope in a 200 answer does deliver its message. The "gateway down"
  // row has to stay last, because it stops the server and the loop does not start it again.
  const std::vector<Case> cases = {
      {"declined with HTTP 402, as the simulated gateway declines",
       ScriptedReply::json(402, GatewaySimulator::errorEnvelope("Transaction declined by the issuer", 402)),
       {"Request returned HTTP Status Code 402"}},
      {"declined in a 200 answer", ScriptedReply::json(200, GatewaySimulator::errorEnvelope("Declined")), {"Declined"}},
      {"connection closed before the answer", ScriptedReply::close(),
       {Error::describe(ErrorCode::NetworkConnectionLost)}},
      {"connection reset before the answer", ScriptedReply::reset(),
       {Error::describe(ErrorCode::NetworkConnectionLost)}},
      {"no answer in time", ScriptedReply::stall(), {Error::describe(ErrorCode::TimedOut)}},
      {"gateway down", std::nullopt, {Error::describe(ErrorCode::CannotConnectToHost)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool stalls = c.reply && c.reply->action == ScriptedReply::Action::Stall;
    // Set anew for each row: the stalled reply runs into its timeout after half a second, and the
    // rows after it go back to the normal limit.
    TelvoraNetworkRequest::setTimeoutIntervalForTesting(
        stalls ? std::optional<platform::Duration>(std::chrono::milliseconds(500)) : std::nullopt);
    gateway.clearScripts();
    if (c.reply) {
      gateway.script("POST", "/txns", *c.reply);
    } else {
      gateway.server().stop();  // the host still resolves to it
    }
    run(sale());
    const auto& outcome = delegate->outcomes.back();
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(outcome.status, CoreStatus::transactionFailed);
    EXPECT_EQ(outcome.errors, c.errors);
    ASSERT_TRUE(outcome.response);
    // No id and no approved amount are what make the record empty here, also for a decline the
    // gateway answered properly.
    EXPECT_FALSE(outcome.response->idString);
    EXPECT_FALSE(outcome.response->approved);
  }
}

// The sentences the delegate's header names for a sale that got no answer, as they stand there (copied from
// TelvoraRDRTransMgrDelegate.h and the README, not from the transport), an unknown gateway host among them.
TEST_F(ReaderSaleTest, ANetworkFailureGivesTheSentenceTheHeaderNames) {
  using platform::http::Error;
  using platform::http::ErrorCode;
  // The test above compares with Error::describe and would follow a change of wording unnoticed;
  // the literal texts here make such a change fail.
  const std::pair<ErrorCode, std::string> sentences[] = {
      {ErrorCode::NetworkConnectionLost, "The network connection was lost."},
      {ErrorCode::TimedOut, "The request timed out."},
      {ErrorCode::CannotConnectToHost, "Could not connect to the server."},
      {ErrorCode::CannotFindHost, "A server with the specified hostname could not be found."},
  };
  for (const auto& [code, sentence] : sentences) EXPECT_EQ(Error::describe(code), sentence);

  // The "invalid" top-level domain is reserved and does not resolve, so the sale fails at the name
  // lookup, before there is a server to connect to.
  TelvoraSetAPIHostname("no-such-gateway.invalid");
  run(sale());
  const auto& outcome = delegate->outcomes.back();
  EXPECT_FALSE(outcome.success);
  EXPECT_EQ(outcome.status, CoreStatus::transactionFailed);
  EXPECT_EQ(outcome.errors, std::vector<std::string>{"A server with the specified hostname could not be found."});
  ASSERT_TRUE(outcome.response);
  EXPECT_FALSE(outcome.response->idString);
  EXPECT_FALSE(outcome.response->approved);
}

// Both calls are made before the main loop runs, so each sale has to keep its own dictionary. If
// the second overwrote the first, the set would hold just "SECOND".
TEST_F(ReaderSaleTest, TwoQuickCallsPostTheirOwnSales) {
  gateway.clearRequests();
  TelvoraRDRTransMgr::sharedInstance().doCardRDRTransaction(sale({{"merchant", "FIRST"}}), "SK1", "");
  TelvoraRDRTransMgr::sharedInstance().doCardRDRTransaction(sale({{"merchant", "SECOND"}}), "SK2", "");
  ASSERT_TRUE(runMainUntil([&] { return delegate->outcomes.size() == 2; }));
  gatewaytest::settle();
  // A set, because the order in which the two requests arrive is not part of the check.
  std::set<std::string> merchants;
  for (const auto& r : gateway.requests()) merchants.insert(nlohmann::json::parse(r.body)["merchant"]);
  EXPECT_EQ(merchants, (std::set<std::string>{"FIRST", "SECOND"}));
}

TEST_F(ReaderSaleTest, WithoutDelegateTheResultIsDropped) {
  TelvoraRDRTransMgr::sharedInstance().setDelegate(nullptr);
  TelvoraRDRTransMgr::sharedInstance().doCardRDRTransaction(sale({{"merchant", "DROPPED"}}), "SK", "");
  // The completion step writes its last line right before it looks for a delegate.
  ASSERT_TRUE(runMainUntil([&] { return console->contains("\nTransResponse - EMVIssuerS2: "); }));
  gatewaytest::settle();
  // The missing delegate loses the result but does not hold back the sale: it was still posted,
  // and once.
  EXPECT_EQ(gateway.requests().size(), 1u);

  // A delegate set afterwards hears of its own sale only: the dropped result was not kept for it.
  TelvoraRDRTransMgr::sharedInstance().setDelegate(delegate);
  run(sale({{"merchant", "KEPT"}}));
  // Exactly one entry since the start of the test; a result held back from the first sale would
  // make it two.
  ASSERT_EQ(delegate->outcomes.size(), 1u);
  ASSERT_TRUE(delegate->outcomes[0].response);
  EXPECT_EQ(delegate->outcomes[0].response->merchant, "KEPT");
}

TEST(ReaderTransactionRecords, StartEmpty) {
  TelvoraTransResponse response;
  EXPECT_FALSE(response.approved);
  EXPECT_FALSE(response.payments);
  EXPECT_FALSE(response.reserverd);
  EXPECT_FALSE(response.emvIssuerScript2);
  TelvoraPaymentObject payment;
  // Joined with "or", so a single member with a starting value fails the check.
  EXPECT_FALSE(payment.bin || payment.method || payment.payment || payment.routing || payment.number ||
               payment.cvv || payment.track || payment.ksn || payment.encrypted);
  // Pins the numeric values at compile time: renumbering one of these statuses breaks the build
  // rather than a test run.
  static_assert(CoreStatus::transactionSuccessful.value == 3 && CoreStatus::transactionFailed.value == 4);
  static_assert(CoreStatus::waitingForSwipe.value == 0 && CoreStatus::transactionProcessing.value == 9);
}

}  // namespace
