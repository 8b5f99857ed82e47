// The facade end to end: log-in, session check, merchant look-up, keyed sale, signature, lists, refund and
// chargebacks against the simulated gateway.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "gateway_client/core/TelvoraMaster.h"
#include "gateway_client/model/TelvoraChargeback.h"
#include "gateway_client/model/TelvoraMerchant.h"
#include "gateway_client/model/TelvoraTxn.h"
#include "tests/gateway_client/core/GatewayTestSupport.h"

namespace {

using gatewaytest::CallRecord;
using gatewaytest::GatewayTest;
using gatewaytest::runMainUntil;
using testsupport::ScriptedReply;
using toolgateway::GatewaySimulator;

// Drives TelvoraMaster the way an application would and checks both ends of each call. A test
// prepares stored records or scripted replies in the simulated gateway, calls the facade, runs the
// main loop through wait, and then compares the callback's values with the request the gateway
// recorded. Callbacks write into locals by reference, so a test has to wait before those locals go
// out of scope. Table rows clear scripts and requests first, because both would otherwise carry
// over from the row before.
class FacadeTest : public GatewayTest {
 protected:
  // Waits for the completion, then lets anything else queued run so that a second call would show.
  bool wait(const CallRecord& record) {
    bool arrived = runMainUntil([&] { return record.calls > 0; });
    gatewaytest::settle();
    // Checked after settling, so a late second completion fails here. These checks are not fatal;
    // callers put ASSERT_TRUE around the returned flag to stop when nothing arrived.
    EXPECT_EQ(record.calls, 1);
    EXPECT_TRUE(record.allOnMain);
    return arrived;
  }
  // Takes the record by value and adds the two members to the copy. Records placed in scripted
  // envelopes go through here because a record without a creator does not decode.
  static nlohmann::json base(nlohmann::json record) {
    record["creator"] = "l1";
    record["modifier"] = "l1";
    return record;
  }
  // One instance serves the whole process, and calls such as verifySessionKey change settings that
  // outlive them.
  TelvoraMaster& master = TelvoraMaster::sharedInstance();
};

TEST_F(FacadeTest, LogInReturnsTheSessionKey) {
  gateway.addLogin("ann", "secret", "SK-ANN");
  // A leftover key from an earlier user, planted to show that log-in neither sends it nor leaves
  // it stored.
  TelvoraSetSessionKey("OLD");
  CallRecord record;
  bool success = false;
  std::optional<std::string> key;
  master.validateLoginCredentials("ann", "secret", [&](bool ok, std::optional<std::string> k) {
    record.hit();
    success = ok;
    key = k;
  });
  ASSERT_TRUE(wait(record));
  EXPECT_TRUE(success);
  EXPECT_EQ(key, "SK-ANN");
  EXPECT_EQ(TelvoraGetSessionKey(), "") << "the key is the caller's to store";
  auto sent = onlyRequest();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/sessions");
  EXPECT_EQ(sent.body, "{}");
  EXPECT_EQ(sent.header("USERNAME"), "ann");
  EXPECT_EQ(sent.header("PASSWORD"), "secret");
  // header yields an optional, so comparing equal to an empty string means that the header was
  // sent with no value, not that it was absent.
  EXPECT_EQ(sent.header("SESSIONKEY"), "") << "never a previous user's session";
  EXPECT_FALSE(console->contains("secret"));
}

TEST_F(FacadeTest, LogInFailures) {
  gateway.addLogin("ann", "secret", "SK-ANN");
  struct Case {
    std::string name, user, password;
    // nullopt leaves the answer to the simulator, which checks the password against the login
    // added above.
    std::optional<ScriptedReply> reply;
  };
  const std::vector<Case> cases = {
      {"wrong password", "ann", "nope", std::nullopt},
      {"session without key", "ann", "secret",
       ScriptedReply::json(200, GatewaySimulator::envelope(nlohmann::json::array({base({{"login", "l1"}})})))},
      {"no session", "ann", "secret", ScriptedReply::json(200, GatewaySimulator::envelope(nlohmann::json::array()))},
      {"reset", "ann", "secret", ScriptedReply::reset()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the script of an earlier row could answer in place of the simulator or the next
    // reply.
    gateway.clearScripts();
    if (c.reply) gateway.script("POST", "/sessions", *c.reply);
    CallRecord record;
    // Both values start as the opposite of what is expected, so a callback that leaves them
    // unchanged cannot pass.
    bool success = true;
    std::optional<std::string> key = "x";
    master.validateLoginCredentials(c.user, c.password, [&](bool ok, std::optional<std::string> k) {
      record.hit();
      success = ok;
      key = k;
    });
    ASSERT_TRUE(wait(record));
    EXPECT_FALSE(success);
    EXPECT_FALSE(key);
  }
}

// Gives each of six calls one required argument that is empty or absent. The answers must come
// from inside the call, with all results unset and nothing sent to the gateway.
TEST_F(FacadeTest, EmptyArgumentsAreAnsweredAtOnce) {
  TelvoraSetSessionKey("KEEP");
  int calls = 0;
  master.validateLoginCredentials("ann", "", [&](bool ok, auto key) {
    ++calls;
    EXPECT_FALSE(ok || key);
  });
  master.verifySessionKey("", [&](bool ok) {
    ++calls;
    EXPECT_FALSE(ok);
  });
  master.getMerchantId("", [&](bool ok, auto id, auto name) {
    ++calls;
    EXPECT_FALSE(ok || id || name);
  });
  // The argument that stops this sale is the twelfth, the expiration. Card type, tax and zip are
  // unset too, but KeyedSaleVariants shows sales going through without them.
  master.processTransaction("M1", "SK", 10.0, std::nullopt, std::nullopt, std::nullopt, 10.0, "Ann", "4111", std::nullopt,
                            "123", std::nullopt, std::nullopt, [&](bool ok, auto id, auto auth, auto messages) {
                              ++calls;
                              EXPECT_FALSE(ok || id || auth || messages);
                            });
  // The empty argument here is the signature. An empty session key would be accepted, as the
  // signature test shows.
  master.addSignatureToTransaction("T1", "", "SK", [&](bool ok, auto messages) {
    ++calls;
    EXPECT_FALSE(ok || messages);
  });
  master.processRefund("", "SK", 1.0, std::make_shared<TelvoraTxn>("T1"), [&](bool ok, auto refund, auto messages) {
    ++calls;
    EXPECT_FALSE(ok || refund || messages);
  });
  // The main loop has not run since the first call, so a completion that was merely queued would
  // leave the count below six.
  EXPECT_EQ(calls, 6) << "answered before returning";
  // Checking an empty session key must not store it, although checking a non-empty one does.
  EXPECT_EQ(TelvoraGetSessionKey(), "KEEP");
  // Gives a request sent by mistake time to reach the gateway before the log is read.
  gatewaytest::settle();
  EXPECT_EQ(gateway.requests().size(), 0u);
}

TEST_F(FacadeTest, SessionKeyCheck) {
  // The space in the key shows that the value is percent-encoded in the SEARCH header, as a%20b.
  gateway.addRecord("/sessions", {{"key", "a b"}, {"login", "l1"}});
  for (const auto& [key, valid] : std::vector<std::pair<std::string, bool>>{{"a b", true}, {"unknown", false}}) {
    SCOPED_TRACE(key);
    gateway.clearRequests();
    CallRecord record;
    // Starts as the opposite of the expected answer, so the callback has to set it.
    bool result = !valid;
    master.verifySessionKey(key, [&](bool ok) {
      record.hit();
      result = ok;
    });
    ASSERT_TRUE(wait(record));
    EXPECT_EQ(result, valid);
    // The key is stored whatever the answer: the unknown one is in the settings after its check
    // has failed.
    EXPECT_EQ(TelvoraGetSessionKey(), key);
    auto sent = onlyRequest();
    EXPECT_EQ(sent.target, "/sessions");
    EXPECT_EQ(sent.header("SEARCH"), key == "a b" ? "key[equals]=a%20b" : "key[equals]=unknown");
  }
}

TEST_F(FacadeTest, MerchantLookUp) {
  struct Case {
    std::string name;
    nlohmann::json merchants;
    bool success;
    std::optional<std::string> id, merchantName;
  };
  // The expanded form of an entity, an object with a name. Rows that give the entity as a plain id
  // offer no name to fall back on.
  const nlohmann::json entity = base({{"id", "e1"}, {"login", "l1"}, {"name", "Entity Name"}});
  // The name comes from dba, or from the expanded entity when dba is empty or absent, and may stay
  // unset without failing the call. Only the first merchant counts: when it has no id the look-up
  // fails, even though the second one has an id.
  const std::vector<Case> cases = {
      // Lists are spelled json::array(...): a braced list of one json value is that value, not an array, under
      // some compilers.
      {"dba wins", nlohmann::json::array({base({{"id", "m1"}, {"dba", "Shop"}, {"entity", entity}})}), true, "m1",
       "Shop"},
      {"empty dba falls back to the entity",
       nlohmann::json::array({base({{"id", "m1"}, {"dba", ""}, {"entity", entity}})}), true, "m1", "Entity Name"},
      {"no dba, no expanded entity", nlohmann::json::array({base({{"id", "m1"}, {"entity", "e9"}})}), true, "m1",
       std::nullopt},
      {"first merchant only",
       nlohmann::json::array({base({{"id", "m1"}, {"dba", "One"}, {"entity", "e1"}}),
                              base({{"id", "m2"}, {"dba", "Two"}, {"entity", "e1"}})}),
       true,
       "m1",
       "One"},
      {"first merchant without id",
       nlohmann::json::array({base({{"dba", "One"}, {"entity", "e1"}}), base({{"id", "m2"}, {"entity", "e1"}})}),
       false, std::nullopt, std::nullopt},
      {"no merchant", nlohmann::json::array(), false, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gateway.clearScripts();
    gateway.clearRequests();
    // A script answers whatever the query asks for, so the filter and the expansion are checked on
    // the request itself, further down.
    gateway.script("GET", "/merchants", ScriptedReply::json(200, GatewaySimulator::envelope(c.merchants)));
    CallRecord record;
    bool success = !c.success;
    std::optional<std::string> id, merchantName;
    master.getMerchantId("SK-M", [&](bool ok, auto i, auto n) {
      record.hit();
      success = ok;
      id = i;
      merchantName = n;
    });
    ASSERT_TRUE(wait(record));
    EXPECT_EQ(success, c.success);
    EXPECT_EQ(id, c.id);
    EXPECT_EQ(merchantName, c.merchantName);
    auto sent = onlyRequest();
    EXPECT_EQ(sent.target, "/merchants?expand[entity][]&");
    EXPECT_EQ(sent.header("SEARCH"), "inactive[equals]=0");
    EXPECT_EQ(sent.header("SESSIONKEY"), "SK-M");
  }
}

TEST_F(FacadeTest, MerchantLookUpAgainstStoredRecords) {
  gateway.addRecord("/entities", {{"id", "e1"}, {"name", "Acme Holdings"}, {"login", GatewaySimulator::kSystemLoginId}});
  // Stored first, so it would be the one returned if the inactive filter were not applied.
  gateway.addRecord("/merchants", {{"id", "m-old"}, {"inactive", 1}, {"dba", "Closed"}, {"entity", "e1"}});
  // Has no dba, so the expected name can only come from the entity e1 expanded into the record.
  gateway.addRecord("/merchants", {{"id", "m-live"}, {"inactive", 0}, {"entity", "e1"}});
  CallRecord record;
  std::optional<std::string> id, merchantName;
  master.getMerchantId("SK", [&](bool, auto i, auto n) {
    record.hit();
    id = i;
    merchantName = n;
  });
  ASSERT_TRUE(wait(record));
  EXPECT_EQ(id, "m-live");
  EXPECT_EQ(merchantName, "Acme Holdings");
}

// Collects what a sale's callback delivers. The lambdas hold it by reference, so it has to live
// until the completion has arrived.
struct SaleResult {
  CallRecord record;
  bool success = false;
  std::optional<std::string> id, authorization;
  TelvoraMaster::Messages messages;
};

TEST_F(FacadeTest, KeyedSaleBody) {
  SaleResult r;
  // The name has runs of several spaces. The split takes the first word as first name and joins
  // the rest with single spaces, giving "Ann" and "Marie Smith" with an empty middle name.
  master.processTransaction("M1", "SK-SALE", 19.99, 0.1, 15, 3.0, 19.99, "Ann  Marie   Smith", "6011000990139424",
                            TelvoraCCType::Discover, "012", "1228", "94105",
                            [&](bool ok, auto id, auto auth, auto messages) {
                              r.record.hit();
                              r.success = ok;
                              r.id = id;
                              r.authorization = auth;
                              r.messages = messages;
                            });
  ASSERT_TRUE(wait(r.record));
  EXPECT_TRUE(r.success);
  // Fatal when unset, because the next line dereferences the id. The simulator's authorization is
  // "A" followed by that id.
  ASSERT_TRUE(r.id);
  EXPECT_EQ(r.authorization, "A" + *r.id);
  EXPECT_FALSE(r.messages);
  auto sent = onlyRequest();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/txns");
  EXPECT_EQ(sent.header("SESSIONKEY"), "SK-SALE");
  auto body = nlohmann::json::parse(sent.body);
  // Amounts go in as dollars and travel as whole cents, so 19.99 becomes 1999.
  EXPECT_EQ(body["total"], 1999);
  EXPECT_EQ(body["tax"], 200) << "19.99 x 0.1 = 1.999 dollars, 200 cents to the nearest cent";
  EXPECT_EQ(body["merchant"], "M1");
  EXPECT_EQ(body["first"], "Ann");
  EXPECT_EQ(body["middle"], "");
  EXPECT_EQ(body["last"], "Marie Smith");
  EXPECT_EQ(body["expiration"], "1228");
  EXPECT_EQ(body["zip"], "94105");
  EXPECT_EQ(body["currency"], "USD");
  EXPECT_EQ(body["type"], 1);
  EXPECT_EQ(body["origin"], 1);
  EXPECT_EQ(body["allowPartial"], 0);
  EXPECT_EQ(body["signature"], 1);
  EXPECT_EQ(body["payment"]["number"], "6011000990139424");
  EXPECT_EQ(body["payment"]["cvv"], 12) << "CVV travels as an integer";
  EXPECT_EQ(body["payment"]["method"], 5);
  EXPECT_EQ(body["payment"]["routing"], "0");
  EXPECT_FALSE(console->contains("6011000990139424"));
}

TEST_F(FacadeTest, KeyedSaleVariants) {
  struct Case {
    std::string name;
    std::string ccName;
    std::optional<double> taxPercent;
    std::optional<double> total;
    std::optional<TelvoraCCType> cardType;
    // Text that is read as a signed integer: "123" is sent as 123 and "-7" as -7, while "abc"
    // leaves the member out and the sale still goes ahead.
    std::string cvv;
    // Assertions of the row's own on the request body, run after the sale has succeeded.
    std::function<void(const nlohmann::json&)> check;
  };
  // Treats a member that is not there and one that is null alike. contains has to come first,
  // since operator[] on a const object is not defined for a key it lacks.
  auto absent = [](const nlohmann::json& o, const char* key) { return !o.contains(key) || o[key].is_null(); };
  const std::vector<Case> cases = {
      {"one word name", "Cher", std::nullopt, 5.0, std::nullopt, "123",
       [&](const nlohmann::json& b) {
         EXPECT_EQ(b["first"], "Cher");
         EXPECT_EQ(b["last"], "");
         EXPECT_TRUE(absent(b, "tax"));
         EXPECT_TRUE(absent(b["payment"], "method"));
       }},
      {"comma closed up", "Smith , John", std::nullopt, std::nullopt, TelvoraCCType::Visa, "abc",
       [&](const nlohmann::json& b) {
         // The space before the comma is dropped before the name is split. Split as written, the
         // last name would come out as ", John".
         EXPECT_EQ(b["first"], "Smith,");
         EXPECT_EQ(b["last"], "John");
         EXPECT_TRUE(absent(b, "total"));
         EXPECT_TRUE(absent(b["payment"], "cvv")) << "a CVV that is no number is left out";
         EXPECT_EQ(b["payment"]["method"], 2);
       }},
      {"tax rounds to the cent", "A B", 0.0825, 0.29, TelvoraCCType::AmericanExpress, "-7",
       [&](const nlohmann::json& b) {
         // The tax is taken on the third argument, 10.0, and not on the total of 0.29, which would
         // give 2 cents. 82.5 cents round up to 83.
         EXPECT_EQ(b["tax"], 83);  // 10 x 0.0825 = 0.825 dollars
         EXPECT_EQ(b["total"], 29);
         EXPECT_EQ(b["payment"]["cvv"], -7);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gateway.clearRequests();
    SaleResult r;
    // The empty session key and the short card number are accepted on the client side, and the
    // sale is still expected to succeed.
    master.processTransaction("M1", "", 10.0, c.taxPercent, std::nullopt, std::nullopt, c.total, c.ccName, "4111",
                              c.cardType, c.cvv, "0130", std::nullopt, [&](bool ok, auto, auto, auto) {
                                r.record.hit();
                                r.success = ok;
                              });
    ASSERT_TRUE(wait(r.record));
    EXPECT_TRUE(r.success);
    auto body = nlohmann::json::parse(onlyRequest().body);
    EXPECT_TRUE(absent(body, "zip"));
    c.check(body);
  }
}

TEST_F(FacadeTest, KeyedSaleFailures) {
  // Decodes as a transaction but carries no id, so the sale cannot be reported as a success.
  const nlohmann::json noId = base({{"total", 1}});
  struct Case {
    std::string name;
    ScriptedReply reply;
    // The callback passes on the reply's own distinction: an empty error list arrives as an empty
    // vector, and no error list as nullopt.
    TelvoraMaster::Messages messages;
  };
  const std::vector<Case> cases = {
      {"declined", ScriptedReply::json(200, GatewaySimulator::errorEnvelope("Card declined")),
       std::vector<std::string>{"Card declined"}},
      {"record without id, empty error list",
       ScriptedReply::json(200, R"({"response":{"data":[{"creator":"l","modifier":"l"}]},"errors":[]})"),
       std::vector<std::string>{}},
      {"record without id, no error list",
       ScriptedReply::json(200, GatewaySimulator::envelope(nlohmann::json::array({noId}))), std::nullopt},
      {"time-out", ScriptedReply::stall(), std::vector<std::string>{"The request timed out."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the stalled reply needs a short idle time-out; the others keep the default.
    TelvoraNetworkRequest::setTimeoutIntervalForTesting(
        c.name == "time-out" ? std::optional<platform::Duration>(std::chrono::milliseconds(500)) : std::nullopt);
    gateway.clearScripts();
    gateway.script("POST", "/txns", c.reply);
    SaleResult r;
    master.processTransaction("M1", "SK", 1.0, std::nullopt, std::nullopt, std::nullopt, 1.0, "A", "4111", std::nullopt,
                              "1", "0130", std::nullopt, [&](bool ok, auto id, auto auth, auto messages) {
                                r.record.hit();
                                r.success = ok;
                                r.id = id;
                                r.authorization = auth;
                                r.messages = messages;
                              });
    ASSERT_TRUE(wait(r.record));
    EXPECT_FALSE(r.success);
    EXPECT_FALSE(r.id || r.authorization);
    EXPECT_EQ(r.messages, c.messages);
  }
}

TEST_F(FacadeTest, AmountsWithoutCentsAreRefused) {
  // None of the three can be turned into whole cents: NaN and infinity have no integer value, and
  // 1e300 times 100 is far beyond 64 bits.
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), 1e300}) {
    SaleResult r;
    master.processTransaction("M1", "SK", 1.0, std::nullopt, std::nullopt, std::nullopt, bad, "A", "4", std::nullopt,
                              "1", "0130", std::nullopt, [&](bool ok, auto, auto, auto messages) {
                                r.record.hit();
                                r.success = ok;
                                r.messages = messages;
                              });
    // Read without running the main loop, so the refusal has to come before processTransaction
    // returns.
    EXPECT_EQ(r.record.calls, 1);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.messages, std::vector<std::string>{kTelvoraMessageInvalidAmount});
    // Starts true, so a refund whose callback did not run at once would fail the check below.
    bool refunded = true;
    master.processRefund("M1", "SK", bad, std::make_shared<TelvoraTxn>("T1"), [&](bool ok, auto, auto) { refunded = ok; });
    EXPECT_FALSE(refunded);
  }
  // Any request that was sent in spite of the refusals gets time to arrive before the log is
  // counted.
  gatewaytest::settle();
  EXPECT_EQ(gateway.requests().size(), 0u);
}

TEST_F(FacadeTest, SignatureIsPostedAsTransactionData) {
  CallRecord record;
  bool success = false;
  // Filled beforehand so that the later check proves the callback cleared it.
  TelvoraMaster::Messages messages = std::vector<std::string>{"x"};
  master.addSignatureToTransaction("T1", "U0lH", "", [&](bool ok, auto m) {
    record.hit();
    success = ok;
    messages = m;
  });
  ASSERT_TRUE(wait(record));
  EXPECT_TRUE(success);
  EXPECT_FALSE(messages);
  auto sent = onlyRequest();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/txnDatas");
  EXPECT_EQ(sent.header("SESSIONKEY"), "") << "an empty session key is accepted";
  auto body = nlohmann::json::parse(sent.body);
  EXPECT_EQ(body["txn"], "T1");
  EXPECT_EQ(body["signature"], "U0lH");
}

TEST_F(FacadeTest, TransactionListIsPagedAndExpanded) {
  // Three records for M1 and one for another merchant. At two per page the second page holds just
  // the third, with total 102; an unfiltered list would put two records there.
  for (int i = 0; i < 3; ++i) gateway.addRecord("/txns", {{"merchant", "M1"}, {"total", 100 + i}});
  gateway.addRecord("/txns", {{"merchant", "OTHER"}, {"total", 1}});
  TelvoraSetApiKey("AK");
  CallRecord record;
  TelvoraMaster::TxnList txns;
  std::shared_ptr<TelvoraResponseDetails> details;
  master.retrieveTransactionsFor("M1", 2, 2, [&](auto t, auto d, auto) {
    record.hit();
    txns = t;
    details = d;
  });
  ASSERT_TRUE(wait(record));
  auto sent = onlyRequest();
  EXPECT_EQ(sent.target, "/txns?expand[payment][]&expand[fortxn][]&page[number]=2&page[limit]=2&");
  EXPECT_EQ(sent.header("SEARCH"), "merchant[equals]=M1");
  EXPECT_EQ(sent.header("APIKEY"), "AK");
  ASSERT_TRUE(txns);
  ASSERT_EQ(txns->size(), 1u);
  EXPECT_EQ(txns->front()->total, 102);
  // Fatal when either pointer is null, because the lines below read through both.
  ASSERT_TRUE(details && details->page);
  EXPECT_EQ(details->page->current, 2);
  // Three matching records at two per page make two pages. The reply's details carry this count,
  // not the list.
  EXPECT_EQ(details->page->last, 2);
}

TEST_F(FacadeTest, RefundIsPostedAgainstTheOriginal) {
  struct Result {
    CallRecord record;
    bool success = false;
    std::shared_ptr<TelvoraTxn> refund;
  };
  // 0.29 times 100 falls just under 29 in binary floating point, so cutting off the fraction would
  // give 28. The second round gives no amount at all.
  for (auto amount : std::vector<std::optional<double>>{0.29, std::nullopt}) {
    gateway.clearRequests();
    Result r;
    master.processRefund("M1", "SK-R", amount, std::make_shared<TelvoraTxn>("T-ORIG"), [&](bool ok, auto refund, auto) {
      r.record.hit();
      r.success = ok;
      r.refund = refund;
    });
    ASSERT_TRUE(wait(r.record));
    EXPECT_TRUE(r.success);
    ASSERT_TRUE(r.refund);
    EXPECT_EQ(r.refund->type, TelvoraTxnType::refundTransaction);
    auto body = nlohmann::json::parse(onlyRequest().body);
    EXPECT_EQ(body["type"], 5);
    // The original is referred to by its id alone, not as a nested record.
    EXPECT_EQ(body["fortxn"], "T-ORIG");
    EXPECT_EQ(body["merchant"], "M1");
    if (amount) {
      EXPECT_EQ(body["total"], 29);
    } else {
      // operator[] on this non-const object yields null for a key it lacks, so the check accepts
      // both a null total and none.
      EXPECT_TRUE(body["total"].is_null());
    }
  }
}

TEST_F(FacadeTest, FollowingTransactionsAndChargebackQueries) {
  gateway.addRecord("/txns", {{"id", "R1"}, {"fortxn", "T1"}, {"type", 5}, {"status", 0}});
  // Refers to a different sale, so it must not turn up in the result.
  gateway.addRecord("/txns", {{"id", "R2"}, {"fortxn", "T2"}, {"type", 5}, {"status", 0}});
  gateway.addRecord("/chargebacks", {{"id", "C1"}, {"merchant", "M1"}, {"txn", "T1"}, {"cycle", "first"}, {"status", "open"}});
  // Matches the transaction and the status but has a cycle that is not in the list sent, so only
  // C1 may come back.
  gateway.addRecord("/chargebacks", {{"id", "C2"}, {"merchant", "M1"}, {"txn", "T1"}, {"cycle", "retrieval"}, {"status", "open"}});
  auto original = std::make_shared<TelvoraTxn>("T1");

  CallRecord following;
  TelvoraMaster::TxnList txns;
  master.retrieveSubsequentTransactionsFor("M1", std::nullopt, original, [&](auto t, auto, auto) {
    following.hit();
    txns = t;
  });
  ASSERT_TRUE(wait(following));
  auto sent = onlyRequest();
  EXPECT_EQ(sent.target, "/txns");
  // The merchant passed in plays no part in the filter; the original's id alone selects the
  // records.
  EXPECT_EQ(sent.header("SEARCH"), "fortxn[equals]=T1");
  ASSERT_TRUE(txns);
  ASSERT_EQ(txns->size(), 1u);
  EXPECT_EQ(txns->front()->id, "R1");

  gateway.clearRequests();
  CallRecord chargebackCall;
  TelvoraMaster::ChargebackList chargebacks;
  master.retrieveChargebacksFor(original, [&](auto c, auto, auto) {
    chargebackCall.hit();
    chargebacks = c;
  });
  ASSERT_TRUE(wait(chargebackCall));
  sent = onlyRequest();
  EXPECT_EQ(sent.target, "/chargebacks");
  EXPECT_EQ(sent.header("SEARCH"),
            "txn[equals]=T1&cycle[in]=first,arbitration,reversal,representment,preArbitration,arbitrationLost,"
            "arbitrationSplit,arbitrationWon,issuerAcceptPreArbitration,issuerDeclinedPreArbitration,"
            "responseToIssuerPreArbitration&status[in]=open,closed,lost");
  ASSERT_TRUE(chargebacks);
  ASSERT_EQ(chargebacks->size(), 1u);
  EXPECT_EQ(chargebacks->front()->id, "C1");
}

TEST_F(FacadeTest, QueriesAboutATransactionWithoutIdFailLocally) {
  // Built without an id, so there is nothing to put into either filter.
  auto noId = std::make_shared<TelvoraTxn>();
  CallRecord following, chargebacks;
  TelvoraErrors followingErrors, chargebackErrors;
  master.retrieveSubsequentTransactionsFor("M1", "SK", noId, [&](auto, auto, auto e) {
    following.hit();
    followingErrors = e;
  });
  master.retrieveChargebacksFor(noId, [&](auto, auto, auto e) {
    chargebacks.hit();
    chargebackErrors = e;
  });
  // Unlike the empty arguments above, this failure is delivered later through the main loop, so
  // neither callback may have run yet.
  EXPECT_EQ(following.calls + chargebacks.calls, 0);
  ASSERT_TRUE(wait(following));
  ASSERT_TRUE(wait(chargebacks));
  const std::vector<TelvoraError> expected{TelvoraError::local(std::nullopt, kTelvoraMessageMissingTransactionId)};
  EXPECT_EQ(followingErrors, expected);
  EXPECT_EQ(chargebackErrors, expected);
  EXPECT_EQ(gateway.requests().size(), 0u);
}

}  // namespace
